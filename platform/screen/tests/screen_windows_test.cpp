// The window layer: titles from hostile bytes, the synthetic windows the
// recorder tests run on, and the X backend on an Xvfb of the test's own
// (list, covered windows read whole, the end of a capture on a resize or
// close, and the visible part without Composite).

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ScreenWindows.h"
#include "XvfbServer.h"
#include "detail/ScreenGrabber.h"

namespace zem::screen {
namespace {

bool ValidUtf8(const std::string& s) { return WindowTitleUtf8(s, s.size() + 1) == s; }

TEST(WindowTitle, KeepsValidUtf8CutOnACharacterBoundary)
{
    const std::string kana = "\xE3\x81\x82";  // one 3-byte character
    std::string many;
    for (int i = 0; i < 100; ++i) many += kana;
    struct Row {
        const char* what;
        std::string in;
        size_t max;
        std::string want;
    } rows[] = {
        {"plain", "rec-target", 255, "rec-target"},
        {"japanese", kana + "b", 255, kana + "b"},
        {"cut before a character that does not fit", many, 255, many.substr(0, 255)},
        {"cut inside the limit", "a" + kana, 3, "a"},
        {"lone continuation bytes dropped", "a\x80\x80z", 255, "az"},
        {"overlong slash dropped", "a\xC0\xAFz", 255, "az"},
        {"surrogate dropped", "a\xED\xA0\x80z", 255, "az"},
        {"truncated sequence at the end", "ab\xE3\x81", 255, "ab"},
        {"above U+10FFFF dropped", "a\xF4\x90\x80\x80z", 255, "az"},
        {"ends at a zero byte", std::string("ab\0cd", 5), 255, "ab"},
    };
    for (const Row& r : rows) {
        const std::string got = WindowTitleUtf8(r.in, r.max);
        EXPECT_EQ(got, r.want) << r.what;
        EXPECT_LE(got.size(), r.max) << r.what;
    }
    // 64 KB of bytes that are no UTF-8 at all, and random bytes.
    std::string junk(65536, '\xFF');
    EXPECT_EQ(WindowTitleUtf8(junk), "");
    srand(7);
    for (char& c : junk) c = char(rand());
    const std::string t = WindowTitleUtf8(junk);
    EXPECT_LE(t.size(), kWindowNameBytes);
    EXPECT_TRUE(ValidUtf8(t));
    EXPECT_EQ(Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
}

TEST(SyntheticWindows, ListsPicksReadsAndEndsAsAUserChangesThem)
{
    auto ws = CreateSyntheticWindows({{10, 0, "back", 1, 0, 0, 400, 300}, {20, 0, "front", 2, 200, 100, 300, 200}}, 2);
    EXPECT_EQ(ws->List().size(), 2u);
    struct {
        int32_t x, y;
        uint32_t want;
    } at[] = {{5, 5, 10}, {250, 150, 20}, {399, 299, 20}, {450, 50, 0}, {-1, 0, 0}};
    for (const auto& a : at) EXPECT_EQ(ws->WindowAt(a.x, a.y), a.want) << a.x << "," << a.y;

    EXPECT_EQ(ws->OpenGrabber(99, nullptr), nullptr);
    auto g = ws->OpenGrabber(10, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->pixelWidth(), 800);  // scale 2
    std::vector<uint8_t> px;
    int32_t w = 0, h = 0;
    const int32_t rect[4] = {100, 40, 400, 200};
    ASSERT_TRUE(g->Grab(rect, px, w, h));
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(px[1], 100);  // green = x, red = y of the window's picture
    EXPECT_EQ(px[2], 40);
    const int32_t outside[4] = {700, 0, 200, 10};
    EXPECT_FALSE(ws->OpenGrabber(10, nullptr)->Grab(outside, px, w, h)) << "a rectangle past the window";

    // A move keeps the capture; a resize or a close ends it for good.
    ASSERT_TRUE(SyntheticMoveWindow(*ws, 10, 50, 50));
    EXPECT_TRUE(g->Grab(nullptr, px, w, h));
    auto g2 = ws->OpenGrabber(20, nullptr);
    ASSERT_TRUE(SyntheticResizeWindow(*ws, 10, 401, 300));
    EXPECT_FALSE(g->Grab(nullptr, px, w, h));
    ASSERT_TRUE(SyntheticResizeWindow(*ws, 10, 400, 300));
    EXPECT_FALSE(g->Grab(nullptr, px, w, h)) << "back to the old size: still ended";
    EXPECT_TRUE(g2->Grab(nullptr, px, w, h));
    ASSERT_TRUE(SyntheticCloseWindow(*ws, 20));
    EXPECT_FALSE(g2->Grab(nullptr, px, w, h));
    EXPECT_EQ(ws->List().size(), 1u);

    // Clicks reach the watch only while it runs.
    int clicks = 0;
    EXPECT_FALSE(SyntheticClick(*ws, 1, 1, false));
    ASSERT_TRUE(ws->StartClickWatch([&](int32_t x, int32_t, bool shift) { clicks += x + (shift ? 100 : 0); }));
    EXPECT_TRUE(SyntheticClick(*ws, 3, 1, true));
    ws->StopClickWatch();
    EXPECT_FALSE(SyntheticClick(*ws, 1, 1, false));
    EXPECT_EQ(clicks, 103);
}

// ---- The X backend ----

class XWindows : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& args = {})
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
        std::vector<std::string> a = {"-screen", "0", "640x480x24"};
        a.insert(a.end(), args.begin(), args.end());
        server = std::make_unique<zemtest::XvfbServer>(a);
        if (server->Display().empty()) GTEST_SKIP() << "Xvfb did not start";
        setenv("DISPLAY", server->Display().c_str(), 1);
        c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        ws = CreateXcbWindows();
    }
    void TearDown() override
    {
        ws.reset();
        if (c) xcb_disconnect(c);
    }

    xcb_atom_t Atom(const char* name)
    {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r->atom;
        free(r);
        return a;
    }

    // A window filled with `pixel` (0xRRGGBB) by the server; a menu-like
    // one (override-redirect) with `popup`.
    xcb_window_t Window(int x, int y, int w, int h, uint32_t pixel, bool popup = false)
    {
        const xcb_window_t win = xcb_generate_id(c);
        const uint32_t values[] = {pixel, popup ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, win);
        return win;
    }
    void SetPid(xcb_window_t win, uint32_t pid)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }

    void Sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    static uint32_t Pixel(const std::vector<uint8_t>& px, int32_t w, int32_t x, int32_t y)
    {
        uint32_t p;
        memcpy(&p, px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4, 4);
        return p;
    }

    std::unique_ptr<zemtest::XvfbServer> server;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    std::unique_ptr<IScreenWindows> ws;
};

TEST_F(XWindows, ListsHostileWindowsAndReadsACoveredOneWhole)
{
    Start();
    if (HasFailure() || IsSkipped()) return;
    const xcb_window_t target = Window(20, 30, 200, 100, 0xFF0000);
    const xcb_window_t cover = Window(120, 0, 300, 300, 0x0000FF);
    const std::string junk(65536, '\xFE');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8,
                        uint32_t(junk.size()), junk.data());
    const uint32_t pid = 4242;
    SetPid(cover, pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, cover, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 4, "caf\xE9");
    Sync();

    EXPECT_TRUE(ws->ReadsCoveredWindows());
    const auto list = ws->List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, target);
    EXPECT_EQ(list[0].name, "");
    EXPECT_EQ(list[0].pid, 0u);
    EXPECT_EQ(list[0].x, 20);
    EXPECT_EQ(list[0].width, 200);
    EXPECT_EQ(list[1].name, "caf\xC3\xA9");
    EXPECT_EQ(list[1].pid, pid);
    EXPECT_EQ(ws->WindowAt(25, 35), target);
    EXPECT_EQ(ws->WindowAt(150, 35), cover);
    EXPECT_EQ(ws->WindowAt(500, 400), 0u);

    auto g = ws->OpenGrabber(target, nullptr);
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> px;
    int32_t w = 0, h = 0;
    bool red = false;
    // The server paints the redirected window's background shortly after.
    for (int i = 0; i < 100 && !red; ++i) {
        ASSERT_TRUE(g->Grab(nullptr, px, w, h));
        red = Pixel(px, w, 150, 50) == 0xFFFF0000u;
        if (!red) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(w, 200);
    ASSERT_EQ(h, 100);
    EXPECT_TRUE(red) << "the covered half is the window's own";
    EXPECT_EQ(Pixel(px, w, 10, 10), 0xFFFF0000u);
    const int32_t rect[4] = {150, 20, 40, 30};
    ASSERT_TRUE(g->Grab(rect, px, w, h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(Pixel(px, w, 39, 29), 0xFFFF0000u);

    // Moving keeps the capture; resizing ends it; so does closing.
    const uint32_t pos[] = {60, 60};
    xcb_configure_window(c, target, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
    Sync();
    EXPECT_TRUE(g->Grab(nullptr, px, w, h));
    auto g2 = ws->OpenGrabber(cover, nullptr);
    ASSERT_NE(g2, nullptr);
    const uint32_t size[] = {210, 100};
    xcb_configure_window(c, target, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_destroy_window(c, cover);
    Sync();
    bool ended = false, closed = false;
    for (int i = 0; i < 100 && !(ended && closed); ++i) {
        ended = ended || !g->Grab(nullptr, px, w, h);
        closed = closed || !g2->Grab(nullptr, px, w, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(closed);
    EXPECT_EQ(ws->OpenGrabber(cover, nullptr), nullptr);
}

TEST_F(XWindows, OwnWindowsAreLeftOutOfAComposedDisplayPicture)
{
    Start();
    if (HasFailure() || IsSkipped()) return;
    SetPid(Window(0, 0, 300, 200, 0x0000FF), uint32_t(getpid()) + 1);
    SetPid(Window(50, 50, 100, 100, 0xFF0000), uint32_t(getpid()));
    SetPid(Window(200, 20, 50, 50, 0x00FF00, true), uint32_t(getpid()));  // an own menu
    Sync();
    ASSERT_TRUE(detail::XcbCanExcludeOwnWindows());
    std::vector<uint8_t> px(300 * 200 * 4);
    auto composed = detail::OpenXcbExcludingGrabber(0, 0, 300, 200, nullptr);
    ASSERT_NE(composed, nullptr);
    bool blue = false;
    for (int i = 0; i < 100 && !blue; ++i) {
        ASSERT_TRUE(composed->Grab(px.data()));
        blue = Pixel(px, 300, 100, 100) == 0xFF0000FFu && Pixel(px, 300, 220, 40) == 0xFF0000FFu;
        if (!blue) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(blue) << "what the own windows cover shows";
    EXPECT_EQ(Pixel(px, 300, 10, 10), 0xFF0000FFu);
    auto plain = detail::OpenXcbGrabber(0, 0, 300, 200, false, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plain->Grab(px.data()));
    EXPECT_EQ(Pixel(px, 300, 100, 100), 0xFFFF0000u) << "without the option the window is in the picture";
    EXPECT_EQ(Pixel(px, 300, 220, 40), 0xFF00FF00u);
}

TEST_F(XWindows, WithoutCompositeReadsWhatTheScreenShows)
{
    Start({"-extension", "Composite"});
    if (HasFailure() || IsSkipped()) return;
    const xcb_window_t target = Window(20, 30, 200, 100, 0xFF0000);
    Window(120, 0, 300, 300, 0x0000FF);
    Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ws->ReadsCoveredWindows());
    EXPECT_FALSE(detail::XcbCanExcludeOwnWindows()) << "no exclusion without Composite";
    auto g = ws->OpenGrabber(target, nullptr);
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> px;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(g->Grab(nullptr, px, w, h));
    EXPECT_EQ(Pixel(px, w, 10, 10), 0xFFFF0000u);
    EXPECT_EQ(Pixel(px, w, 150, 50), 0xFF0000FFu) << "the cover is in the picture";
}

}  // namespace
}  // namespace zem::screen
