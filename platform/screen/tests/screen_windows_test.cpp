// The window layer: titles from hostile bytes, the synthetic windows the
// recorder tests run on, and the X backend on an Xvfb of the test's own
// (list, covered windows read whole, the end of a capture on a resize or
// close, and the visible part without Composite).

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "ScreenWindows.h"
#include "XvfbServer.h"
#include "detail/ScreenGrabber.h"

namespace zem::screen {
namespace {

// The filter drops invalid bytes, so a string that passes through unchanged is valid. The limit of
// one more than its length keeps the length cut out of the answer.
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
    // The byte 0xFF occurs nowhere in valid UTF-8, so nothing is left.
    EXPECT_EQ(WindowTitleUtf8(junk), "");
    srand(7);
    for (char& c : junk) c = char(rand());
    const std::string t = WindowTitleUtf8(junk);
    EXPECT_LE(t.size(), kWindowNameBytes);
    EXPECT_TRUE(ValidUtf8(t));
    // 0xE9 becomes two bytes, as each Latin-1 character from 0x80 up does.
    EXPECT_EQ(Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
}

TEST(SyntheticWindows, ListsPicksReadsAndEndsAsAUserChangesThem)
{
    // The second window lies above the first and overlaps it at x 200 to 399, y 100 to 299. The
    // last argument is the scale, two pixels per unit of window size.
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
    // The rectangle is x, y, width, height in pixels of the scaled picture, not in window units,
    // so the result is 400 by 200 and its first pixel is (100, 40) of the window.
    const int32_t rect[4] = {100, 40, 400, 200};
    ASSERT_TRUE(g->Grab(rect, px, w, h));
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(px[1], 100);  // green = x, red = y of the window's picture
    EXPECT_EQ(px[2], 40);
    // 700 + 200 is past the 800 pixels of width. The read is refused, not cut to fit.
    const int32_t outside[4] = {700, 0, 200, 10};
    EXPECT_FALSE(ws->OpenGrabber(10, nullptr)->Grab(outside, px, w, h)) << "a rectangle past the window";

    // A move keeps the capture; a resize or a close ends it for good.
    ASSERT_TRUE(SyntheticMoveWindow(*ws, 10, 50, 50));
    EXPECT_TRUE(g->Grab(nullptr, px, w, h));
    // This second grabber is open while window 10 is resized, which shows that an end concerns
    // only the window's own grabbers.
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
    // The callback adds x, and 100 for shift, so the one click delivered gives 3 + 100. Each click
    // outside the watch would have added 1.
    EXPECT_EQ(clicks, 103);
}

// ---- The X backend ----

class XWindows : public ::testing::Test {
protected:
    // Tests call this themselves because each picks its own server arguments. A skip or failed
    // assertion returns only from this function, so every caller must check HasFailure() and
    // IsSkipped() before it goes on; c and ws may still be null.
    void Start(const std::vector<std::string>& args = {})
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
        // Test windows and rectangles are laid out for this 640 by 480 screen, and the colour
        // constants for its depth of 24.
        std::vector<std::string> a = {"-screen", "0", "640x480x24"};
        a.insert(a.end(), args.begin(), args.end());
        server = std::make_unique<zemtest::XvfbServer>(a);
        if (server->Display().empty()) GTEST_SKIP() << "Xvfb did not start";
        // xcb_connect(nullptr) finds the server through DISPLAY, so this must come before it.
        setenv("DISPLAY", server->Display().c_str(), 1);
        // The test's own connection, used to create and change windows as another client would.
        c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        ws = CreateXcbWindows();
    }
    void TearDown() override
    {
        // This runs after a skipped Start() as well, when ws and c can be null. The server is
        // still up here, since the fixture's members are destroyed later.
        ws.reset();
        if (c) xcb_disconnect(c);
    }

    xcb_atom_t Atom(const char* name)
    {
        // The 0 lets the server create an atom that does not exist yet, so a fresh server knows
        // the name too. The reply is allocated by xcb and has to be freed.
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
        // The values must stand in the order of their mask bits, background pixel before
        // override-redirect, whatever the order in the mask expression.
        const uint32_t values[] = {pixel, popup ? 1u : 0u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        // A new window is stacked above its siblings, so the order of the calls decides which
        // window covers which. The request may still be buffered when this returns; call Sync()
        // before another connection looks.
        xcb_map_window(c, win);
        return win;
    }
    void SetPid(xcb_window_t win, uint32_t pid)
    {
        // The property is only a claim: a test can give a window any process number, and so pose
        // as another program from within this process.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }

    // The server handles a connection's requests in order, so once this reply is in, all earlier
    // ones have been carried out. Without it the code under test could look at the old state.
    // Painting may still come later, which is why tests poll for colours.
    void Sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // Rows are w pixels of 4 bytes without padding. The bytes are blue, green, red, alpha, so on a
    // little-endian machine opaque red reads as 0xFFFF0000.
    static uint32_t Pixel(const std::vector<uint8_t>& px, int32_t w, int32_t x, int32_t y)
    {
        uint32_t p;
        memcpy(&p, px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4, 4);
        return p;
    }

    // Declared first so that it is destroyed last, after the objects that talk to it.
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
    // The cover starts at x 120 and the target at 20, so the target's columns from 100 on are
    // hidden.
    const xcb_window_t cover = Window(120, 0, 300, 300, 0x0000FF);
    const std::string junk(65536, '\xFE');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8,
                        uint32_t(junk.size()), junk.data());
    const uint32_t pid = 4242;
    SetPid(cover, pid);
    // The cover has no _NET_WM_NAME, so its title must come from this Latin-1 property and be
    // converted to UTF-8.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, cover, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 4, "caf\xE9");
    Sync();

    EXPECT_TRUE(ws->ReadsCoveredWindows());
    const auto list = ws->List();
    ASSERT_EQ(list.size(), 2u);
    // The list runs from the bottom window to the top one. A title with no valid byte becomes
    // empty, and a window without a process property reports 0.
    EXPECT_EQ(list[0].id, target);
    EXPECT_EQ(list[0].name, "");
    EXPECT_EQ(list[0].pid, 0u);
    EXPECT_EQ(list[0].x, 20);
    EXPECT_EQ(list[0].width, 200);
    EXPECT_EQ(list[1].name, "caf\xC3\xA9");
    EXPECT_EQ(list[1].pid, pid);
    EXPECT_EQ(ws->WindowAt(25, 35), target);
    // Both windows contain this point and the upper one is returned; the next point hits neither,
    // which gives 0.
    EXPECT_EQ(ws->WindowAt(150, 35), cover);
    EXPECT_EQ(ws->WindowAt(500, 400), 0u);

    auto g = ws->OpenGrabber(target, nullptr);
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> px;
    int32_t w = 0, h = 0;
    bool red = false;
    // The server paints the redirected window's background shortly after.
    for (int i = 0; i < 100 && !red; ++i) {
        // The grab itself must succeed every time; only the colour may take a while. Pixel (150,
        // 50) lies under the cover.
        ASSERT_TRUE(g->Grab(nullptr, px, w, h));
        red = Pixel(px, w, 150, 50) == 0xFFFF0000u;
        if (!red) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(w, 200);
    ASSERT_EQ(h, 100);
    EXPECT_TRUE(red) << "the covered half is the window's own";
    EXPECT_EQ(Pixel(px, w, 10, 10), 0xFFFF0000u);
    // This rectangle lies wholly in the covered part, and (39, 29) is its last pixel.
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
    // Only the width changes, from 200 to 210, which is enough to end the capture.
    const uint32_t size[] = {210, 100};
    xcb_configure_window(c, target, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_destroy_window(c, cover);
    Sync();
    bool ended = false, closed = false;
    for (int i = 0; i < 100 && !(ended && closed); ++i) {
        // Each flag stays set once a grab has failed, and that grabber is not called again. The
        // loop allows about a second for the end to be noticed.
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
    // Any process number but our own counts as another program, so ours plus one will do.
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
        // (100, 100) lies under the own red window and (220, 40) under the own menu, so blue at
        // both means that neither was drawn.
        blue = Pixel(px, 300, 100, 100) == 0xFF0000FFu && Pixel(px, 300, 220, 40) == 0xFF0000FFu;
        if (!blue) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(blue) << "what the own windows cover shows";
    EXPECT_EQ(Pixel(px, 300, 10, 10), 0xFF0000FFu);
    // The ordinary grabber reads the same rectangle and finds both own windows, which proves they
    // were on the screen while the composed picture left them out.
    auto plain = detail::OpenXcbGrabber(0, 0, 300, 200, false, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plain->Grab(px.data()));
    EXPECT_EQ(Pixel(px, 300, 100, 100), 0xFFFF0000u) << "without the option the window is in the picture";
    EXPECT_EQ(Pixel(px, 300, 220, 40), 0xFF00FF00u);
}

// A composed picture read as the capture thread takes it (from the shared
// segment, made opaque here); `until` is polled since the server paints
// newly mapped windows a little later.
class XComposed : public XWindows {
protected:
    // The rectangle starts away from the root's corner, so code that mixes up root and picture
    // coordinates gives wrong pixels.
    static constexpr int32_t kX = 40, kY = 30, kW = 300, kH = 200;

    // Separate from Start(), so a test can set up windows and the desktop picture before or after
    // the grabber exists.
    bool Open()
    {
        composed = detail::OpenXcbExcludingGrabber(kX, kY, kW, kH, nullptr);
        return composed != nullptr;
    }
    // Returns false only when a grab fails. If the condition is still unmet after 100 tries, about
    // 2 seconds, it returns true with the last picture, so callers must check the pixels
    // themselves. The default condition takes the first picture.
    bool Grab(const std::function<bool()>& until = [] { return true; })
    {
        for (int i = 0; i < 100; ++i) {
            bool opaque = true;
            const uint8_t* p = composed->GrabShared(scratch, size_t(kW) * kH * 4, opaque);
            if (!p) return false;
            // The copy lets At() go on reading this picture whatever happens to the grabber's
            // memory afterwards.
            px.assign(p, p + size_t(kW) * kH * 4);
            // The fourth byte is forced to 0xFF whatever `opaque` says, so pixels can be compared
            // with full 0xFFRRGGBB values.
            for (size_t j = 3; j < px.size(); j += 4) px[j] = 0xFF;
            if (until()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    uint32_t At(int32_t x, int32_t y) const { return Pixel(px, kW, x, y); }

    // A pixmap of the screen's depth filled with `pixel`, and `inner` (x, y,
    // w, h) of it with `innerPixel`.
    xcb_pixmap_t Pixmap(uint16_t w, uint16_t h, uint32_t pixel, std::array<int16_t, 4> inner = {},
                        uint32_t innerPixel = 0)
    {
        const xcb_pixmap_t pm = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pm, screen->root, w, h);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pm, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t all{0, 0, w, h};
        // A new pixmap has undefined contents, so all of it is filled before the inner part is
        // drawn.
        xcb_poly_fill_rectangle(c, pm, gc, 1, &all);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &innerPixel);
        const xcb_rectangle_t part{inner[0], inner[1], uint16_t(inner[2]), uint16_t(inner[3])};
        // The default inner rectangle has width 0 and is skipped.
        if (part.width) xcb_poly_fill_rectangle(c, pm, gc, 1, &part);
        // The context can go at once, as the fills queued before it are carried out first. The
        // pixmap belongs to the caller, and otherwise lasts until the connection closes.
        xcb_free_gc(c, gc);
        return pm;
    }
    void SetDesktop(xcb_pixmap_t pm)
    {
        // Programs that set the desktop background conventionally publish its pixmap in this root
        // property.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, Atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pm);
        Sync();
    }

    // A member of the derived fixture, so it is destroyed after TearDown() but before the server.
    std::unique_ptr<detail::IScreenGrabber> composed;
    std::vector<uint8_t> scratch, px;
};

TEST_F(XComposed, FollowsTheDesktopPictureFromGrabToGrab)
{
    Start();
    if (HasFailure() || IsSkipped()) return;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Grab());
    EXPECT_EQ(At(150, 100), 0xFF000000u) << "no desktop picture: black";

    // Screen-sized, with a mark at the rectangle's corner.
    const xcb_pixmap_t large = Pixmap(640, 480, 0x336699, {kX, kY, 10, 10}, 0xAA0000);
    SetDesktop(large);
    ASSERT_TRUE(Grab());
    // Picture (5, 5) is root (45, 35), inside the 10 by 10 mark. Reading the pixmap without the
    // offset would give the base colour.
    EXPECT_EQ(At(5, 5), 0xFFAA0000u);
    EXPECT_EQ(At(150, 100), 0xFF336699u);

    // Another id, smaller than the rectangle: the rest is black, not the
    // picture shown before.
    const xcb_pixmap_t small = Pixmap(100, 80, 0x00AA00);
    SetDesktop(small);
    ASSERT_TRUE(Grab());
    // The small pixmap ends at root (100, 80), so it reaches only picture columns 0 to 59 and rows
    // 0 to 49. It is not tiled, so (150, 100) is black.
    EXPECT_EQ(At(20, 20), 0xFF00AA00u);
    EXPECT_EQ(At(150, 100), 0xFF000000u);
    EXPECT_EQ(At(5, 5), 0xFF00AA00u);

    // The property still names a pixmap that is gone.
    xcb_free_pixmap(c, small);
    Sync();
    // The grab must still succeed with a dead pixmap id; the desktop just turns black.
    ASSERT_TRUE(Grab());
    EXPECT_EQ(At(20, 20), 0xFF000000u);

    // A pixmap of another depth cannot be the screen's picture.
    const xcb_pixmap_t shallow = xcb_generate_id(c);
    xcb_create_pixmap(c, 8, shallow, screen->root, 640, 480);
    SetDesktop(shallow);
    ASSERT_TRUE(Grab());
    EXPECT_EQ(At(150, 100), 0xFF000000u);

    // The first pixmap was never freed, so naming it again must bring the picture back after the
    // two unusable ones.
    SetDesktop(large);
    ASSERT_TRUE(Grab());
    EXPECT_EQ(At(150, 100), 0xFF336699u);
}

TEST_F(XComposed, FollowsWindowsMappedAndUnmappedBetweenGrabs)
{
    Start();
    if (HasFailure() || IsSkipped()) return;
    SetDesktop(Pixmap(640, 480, 0x336699));
    // One grabber serves the whole test, so each step also checks what it keeps from the grab
    // before.
    ASSERT_TRUE(Open());
    const uint32_t other = uint32_t(getpid()) + 1, self = uint32_t(getpid());
    const uint32_t desk = 0xFF336699u, blue = 0xFF0000FFu, yellow = 0xFFFFFF00u;

    // Picture coordinates (x, y) sit at root (kX + x, kY + y).
    const xcb_window_t low = Window(kX + 100, kY + 50, 100, 80, 0x0000FF);
    SetPid(low, other);
    Sync();
    ASSERT_TRUE(Grab([&] { return At(150, 90) == blue; }));
    EXPECT_EQ(At(150, 90), blue);
    EXPECT_EQ(At(50, 50), desk);

    // Own windows hide nothing, even one over the whole rectangle.
    SetPid(Window(kX + 90, kY + 40, 120, 100, 0xFF0000), self);
    SetPid(Window(kX - 10, kY - 10, kW + 20, kH + 20, 0xFF00FF), self);
    Sync();
    // No polling here: the picture is expected to stay as it was, so there is no new colour to
    // wait for.
    ASSERT_TRUE(Grab());
    EXPECT_EQ(At(150, 90), blue);
    EXPECT_EQ(At(10, 10), desk);

    // Another program's window over part of it, then one over all of it.
    const xcb_window_t part = Window(kX + 150, kY + 50, 100, 80, 0xFFFF00);
    SetPid(part, other);
    Sync();
    ASSERT_TRUE(Grab([&] { return At(170, 90) == yellow; }));
    // (120, 90) is left of the new window and still shows the low one; (170, 90) is where the two
    // overlap.
    EXPECT_EQ(At(120, 90), blue);
    EXPECT_EQ(At(170, 90), yellow);
    // This one covers x 95 to 204, the whole of the low window but only part of the yellow one,
    // which still shows at x 230.
    const xcb_window_t over = Window(kX + 95, kY + 45, 110, 90, 0x00FF00);
    SetPid(over, other);
    Sync();
    ASSERT_TRUE(Grab([&] { return At(120, 90) == 0xFF00FF00u; }));
    EXPECT_EQ(At(120, 90), 0xFF00FF00u);
    EXPECT_EQ(At(230, 90), yellow) << "the part sticking out stays";

    // Unmapped: what was under it shows again.
    xcb_unmap_window(c, over);
    Sync();
    // This grab is not repeated: unmapping must show in the very next picture.
    ASSERT_TRUE(Grab());
    EXPECT_EQ(At(120, 90), blue);
    xcb_unmap_window(c, low);
    xcb_unmap_window(c, part);
    Sync();
    ASSERT_TRUE(Grab());
    EXPECT_EQ(At(120, 90), desk);
    EXPECT_EQ(At(230, 90), desk);
    xcb_map_window(c, low);
    Sync();
    ASSERT_TRUE(Grab([&] { return At(120, 90) == blue; }));
    EXPECT_EQ(At(120, 90), blue);

    // A window moved about over the desktop picture: where it was shows the
    // picture again, on every side of where it is now.
    const xcb_window_t roam = Window(kX + 100, kY + 60, 100, 80, 0x00FFFF);
    SetPid(roam, other);
    Sync();
    ASSERT_TRUE(Grab([&] { return At(150, 100) == 0xFF00FFFFu; }));
    // The four corners, the starting place again, and two places where the window hangs over the
    // rectangle's edges.
    const struct {
        int32_t x, y;
    } places[] = {{0, 0}, {200, 120}, {200, 0}, {0, 120}, {100, 60}, {-50, -40}, {250, 170}};
    int32_t wasX = 100, wasY = 60;
    for (const auto& p : places) {
        // Coordinates may be negative, -50 + 40 = -10. The cast wraps, and the server reads the
        // value as signed again.
        const uint32_t to[] = {uint32_t(kX + p.x), uint32_t(kY + p.y)};
        xcb_configure_window(c, roam, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
        Sync();
        // The middle of the window, brought into the picture: at (250, 170) it would be (300, 210)
        // and becomes (299, 199), which the window still covers.
        const int32_t inX = std::clamp(p.x + 50, 0, kW - 1), inY = std::clamp(p.y + 40, 0, kH - 1);
        ASSERT_TRUE(Grab([&] { return At(inX, inY) == 0xFF00FFFFu; }));
        EXPECT_EQ(At(inX, inY), 0xFF00FFFFu) << p.x << "," << p.y;
        // Samples the area the window has just left, every 10 columns and 8 rows, skipping points
        // outside the picture or still under the window.
        for (int32_t y = wasY; y < wasY + 80; y += 8)
            for (int32_t x = wasX; x < wasX + 100; x += 10) {
                if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
                if (x >= p.x && x < p.x + 100 && y >= p.y && y < p.y + 80) continue;
                // Both blue and the desktop colour are accepted, so what fails here is a remnant
                // of the moved window or a black hole.
                const uint32_t want = At(x, y) == blue ? blue : desk;  // the low window may be there
                ASSERT_EQ(At(x, y), want)
                    << "left " << wasX << "," << wasY << " for " << p.x << "," << p.y << " at " << x << "," << y;
            }
        wasX = p.x;
        wasY = p.y;
    }
    xcb_unmap_window(c, roam);
    Sync();

    // Without a desktop picture: black wherever a window was a grab ago.
    const uint32_t black = 0xFF000000u;
    xcb_delete_property(c, screen->root, Atom("_XROOTPMAP_ID"));
    Sync();
    ASSERT_TRUE(Grab());
    // The low window is still mapped and must survive the loss of the desktop picture around it.
    EXPECT_EQ(At(120, 90), blue);
    EXPECT_EQ(At(10, 10), black);
    const uint32_t to[] = {uint32_t(kX), uint32_t(kY)};
    // The low window now covers picture x 0 to 99 and y 0 to 79, so (10, 10) turns blue and (120,
    // 90) is uncovered.
    xcb_configure_window(c, low, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    Sync();
    ASSERT_TRUE(Grab([&] { return At(10, 10) == blue; }));
    EXPECT_EQ(At(10, 10), blue);
    EXPECT_EQ(At(120, 90), black) << "where it was before the move";
    xcb_map_window(c, part);
    Sync();
    ASSERT_TRUE(Grab([&] { return At(170, 90) == yellow; }));
    xcb_unmap_window(c, low);
    xcb_unmap_window(c, part);
    Sync();
    // With nothing left beneath, both places must be cleared to black and not keep the last
    // window's pixels.
    ASSERT_TRUE(Grab());
    EXPECT_EQ(At(10, 10), black);
    EXPECT_EQ(At(170, 90), black);
}

TEST_F(XComposed, LeavesOutTheFramesThatHoldOwnClients)
{
    Start();
    if (HasFailure() || IsSkipped()) return;
    SetDesktop(Pixmap(640, 480, 0x336699));
    // Frames as a reparenting window manager makes them: one holding our
    // client directly, one through an inner window, one holding another
    // program's client. The clients are listed on the root.
    auto child = [&](xcb_window_t parent, uint32_t pixel) {
        // The position is relative to the parent, so 5 pixels of the parent stay visible at its
        // left and top.
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, 5, 5, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, &pixel);
        xcb_map_window(c, w);
        return w;
    };
    // The frames carry no process number themselves; whose they are can be told only from the
    // clients inside. They have their client's colour, so a frame left in by mistake would show.
    const xcb_window_t direct = Window(kX, kY, 60, 60, 0xFF0000);
    const xcb_window_t nested = Window(kX + 100, kY, 60, 60, 0xFF0000);
    const xcb_window_t foreign = Window(kX + 200, kY, 60, 60, 0x00FF00);
    const xcb_window_t clients[] = {child(direct, 0xFF0000), child(child(nested, 0xFF0000), 0xFF0000),
                                    child(foreign, 0x00FF00)};
    SetPid(clients[0], uint32_t(getpid()));
    SetPid(clients[1], uint32_t(getpid()));
    SetPid(clients[2], uint32_t(getpid()) + 1);
    // The list names the clients, not the frames, so a frame must be found by going up from the
    // client, two levels in the nested case.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 3,
                        clients);
    Sync();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Grab([&] { return At(230, 30) == 0xFF00FF00u; }));
    EXPECT_EQ(At(230, 30), 0xFF00FF00u);
    // (2, 2) is in the frame's border, outside the client, so the whole frame has to be left out.
    // (30, 30) and (130, 30) lie within the clients of the direct and nested frames.
    EXPECT_EQ(At(2, 2), 0xFF336699u);
    EXPECT_EQ(At(30, 30), 0xFF336699u);
    EXPECT_EQ(At(130, 30), 0xFF336699u);
    std::vector<uint8_t> copied(px.size());
    // px was made opaque by the fixture, so the two are equal only if this read sets the alpha
    // bytes to 0xFF itself.
    ASSERT_TRUE(composed->Grab(copied.data()));
    EXPECT_TRUE(copied == px) << "the copying read gives the same picture";
}

TEST_F(XComposed, WithoutSharedMemoryComposesTheSamePicture)
{
    // With the extension off, GrabShared() must still return a picture, though no segment can be
    // shared with the server.
    Start({"-extension", "MIT-SHM"});
    if (HasFailure() || IsSkipped()) return;
    SetDesktop(Pixmap(640, 480, 0x336699));
    SetPid(Window(kX + 100, kY + 50, 100, 80, 0x0000FF), uint32_t(getpid()) + 1);
    SetPid(Window(kX + 90, kY + 40, 120, 100, 0xFF0000), uint32_t(getpid()));
    Sync();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Grab([&] { return At(150, 90) == 0xFF0000FFu; }));
    EXPECT_EQ(At(150, 90), 0xFF0000FFu);
    // (95, 45) is inside the own window but left of and above the other program's, so the desktop
    // shows there.
    EXPECT_EQ(At(95, 45), 0xFF336699u);
    std::vector<uint8_t> copied(px.size());
    ASSERT_TRUE(composed->Grab(copied.data()));
    EXPECT_TRUE(copied == px);
}

TEST_F(XWindows, WithoutCompositeReadsWhatTheScreenShows)
{
    Start({"-extension", "Composite"});
    if (HasFailure() || IsSkipped()) return;
    const xcb_window_t target = Window(20, 30, 200, 100, 0xFF0000);
    Window(120, 0, 300, 300, 0x0000FF);
    Sync();
    // A fixed pause gives the server time to paint, because the grab below is made once and not
    // repeated.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ws->ReadsCoveredWindows());
    EXPECT_FALSE(detail::XcbCanExcludeOwnWindows()) << "no exclusion without Composite";
    // A grabber still opens without Composite, but it reads the window's area of the screen, with
    // whatever lies above it.
    auto g = ws->OpenGrabber(target, nullptr);
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> px;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(g->Grab(nullptr, px, w, h));
    EXPECT_EQ(Pixel(px, w, 10, 10), 0xFFFF0000u);
    // Window pixel (150, 50) is root (170, 80), under the cover that starts at x 120; (10, 10) is
    // root (30, 40), which nothing covers.
    EXPECT_EQ(Pixel(px, w, 150, 50), 0xFF0000FFu) << "the cover is in the picture";
}

}  // namespace
}  // namespace zem::screen
