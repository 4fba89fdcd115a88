// The RandR backend on Xvfb's single output: modes added by the test,
// switching to a larger and a smaller mode with the screen fitted, the
// change event, and the refusal to switch off the last output; the display
// capture over X shared memory. Skipped where Xvfb is not installed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScreenCapture.h"
#include "ScreenDisplays.h"

using namespace zem::screen;

namespace {

// Xvfb on a display number of its own choosing, ended with the object.
class XvfbServer {
public:
    XvfbServer()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                   "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        ssize_t n = 0;
        size_t got = 0;
        // Xvfb writes its number once it accepts connections; an end of
        // file means it could not start.
        while (got < sizeof(buf) - 1 && (n = read(fds[0], buf + got, sizeof(buf) - 1 - got)) > 0) {
            got += size_t(n);
            if (memchr(buf, '\n', got)) break;
        }
        close(fds[0]);
        if (got && buf[0] >= '0' && buf[0] <= '9') m_display = ":" + std::string(buf, strcspn(buf, "\n"));
    }
    ~XvfbServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Adds a mode with a real clock to the output, as xrandr --newmode/--addmode.
void AddMode(xcb_connection_t* c, xcb_window_t root, xcb_randr_output_t output, uint16_t w, uint16_t h, uint32_t clock,
             uint16_t htotal, uint16_t vtotal, const char* name)
{
    xcb_randr_mode_info_t info{};
    info.width = w;
    info.height = h;
    info.dot_clock = clock;
    info.hsync_start = uint16_t(w + 8);
    info.hsync_end = uint16_t(w + 16);
    info.htotal = htotal;
    info.vsync_start = uint16_t(h + 2);
    info.vsync_end = uint16_t(h + 4);
    info.vtotal = vtotal;
    info.name_len = uint16_t(strlen(name));
    auto* reply = xcb_randr_create_mode_reply(c, xcb_randr_create_mode(c, root, info, info.name_len, name), nullptr);
    ASSERT_TRUE(reply);
    xcb_randr_add_output_mode(c, output, reply->mode);
    free(reply);
    xcb_flush(c);
}

struct Posted {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::function<void()>> work;  // guarded by lock

    // Runs the first posted call, waiting at most 5 s for it.
    bool RunOne()
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!ready.wait_for(hold, std::chrono::seconds(5), [this] { return !work.empty(); })) return false;
        auto f = std::move(work.front());
        work.pop_front();
        hold.unlock();
        f();
        return true;
    }
};

}  // namespace

// A fresh Xvfb with the displays backend over it: its one output.
class ScreenXvfb : public testing::Test {
protected:
    void SetUp() override
    {
        if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb not installed";
        server = std::make_unique<XvfbServer>();
        ASSERT_NE(server->display(), "") << "Xvfb did not start";
        setenv("DISPLAY", server->display().c_str(), 1);
        unsetenv("SCRENVO_SCREEN");
        displays = OpenScreenDisplays();
        outputs = displays->ListOutputs();
        ASSERT_EQ(outputs.size(), 1u);
        id = outputs[0].id;
    }

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<IScreenDisplays> displays;
    std::vector<ScreenOutput> outputs;
    uint32_t id = 0;
};

TEST_F(ScreenXvfb, ModesSwitchingAndChangeEvents)
{
    EXPECT_TRUE(outputs[0].active);
    ASSERT_EQ(outputs[0].modes.size(), 1u);
    EXPECT_EQ(outputs[0].modes[0].refresh, 0);  // Xvfb's mode has no clock
    EXPECT_EQ(outputs[0].currentMode, 0);
    EXPECT_TRUE(outputs[0].edid.empty());

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Xvfb's screen cannot grow beyond its start size: the modes are smaller.
    AddMode(c, root, id, 1024, 768, 65000000, 1344, 806, "1024x768_60");
    AddMode(c, root, id, 800, 600, 40000000, 1056, 628, "800x600_60");
    AddMode(c, root, id, 720, 480, 13500000, 858, 525, "720x480_30");

    Posted posted;
    int changes = 0;
    displays->SetChangeCallback([&] { ++changes; },
                                [&](std::function<void()> f) {
                                    std::lock_guard<std::mutex> hold(posted.lock);
                                    posted.work.push_back(std::move(f));
                                    posted.ready.notify_all();
                                });
    outputs = displays->ListOutputs();
    ASSERT_EQ(outputs[0].modes.size(), 4u);
    EXPECT_EQ(outputs[0].modes[1].width, 1024u);
    EXPECT_EQ(outputs[0].modes[1].refresh, 60);
    EXPECT_EQ(outputs[0].modes[2].refresh, 60);
    EXPECT_EQ(outputs[0].modes[3].refresh, 30);

    // Smaller: the screen shrinks afterwards; larger again: it grows first.
    struct Step {
        int mode;
        uint16_t width, height;
    };
    for (const Step& step : {Step{2, 800, 600}, Step{1, 1024, 768}}) {
        SCOPED_TRACE(step.mode);
        const int before = changes;
        ASSERT_EQ(displays->SetMode(id, step.mode), 0);
        ASSERT_TRUE(posted.RunOne()) << "no change event within 5 s";
        EXPECT_GT(changes, before);
        outputs = displays->ListOutputs();
        EXPECT_EQ(outputs[0].currentMode, step.mode);
        EXPECT_EQ(outputs[0].width, step.width);
        auto* geom = xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr);
        ASSERT_TRUE(geom);
        EXPECT_EQ(geom->width, step.width);
        EXPECT_EQ(geom->height, step.height);
        free(geom);
    }

    // The last output keeps its picture; switching on an active output
    // needs nothing.
    EXPECT_EQ(displays->SetEnabled(id, false), -1);
    EXPECT_EQ(displays->SetEnabled(id, true), 0);
    EXPECT_TRUE(displays->SwitchedOffByUs().empty());
    int32_t x = -1, y = -1;
    EXPECT_TRUE(displays->PointerPosition(x, y));
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);

    displays->SetChangeCallback(nullptr, nullptr);  // the watcher ends before the server
    xcb_disconnect(c);
}

TEST_F(ScreenXvfb, CaptureReadsTheScreenAndStopsWhenItShrinks)
{
    // A window of one colour at 100, 100.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {0x3366CC, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 100, 100, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, win);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    struct Case {
        const char* what;
        tagStartDisplayRecParam p;
        int32_t sampleX, sampleY;  // in the stream
    } cases[] = {
        {"the window's area with the pointer", {id, 30, 1, 100, 100, 200, 100, 200, 100, 0, true}, 150, 50},
        {"the whole screen scaled to a quarter", {id, 30, 0, 0, 0, 0, 0, 400, 300}, 50, 30},
    };
    for (const Case& k : cases) {
        std::mutex lock;
        std::vector<uint8_t> pixel;
        std::atomic<int> frames{0};
        std::string error;
        auto cap = StartDisplayCapture(
            *displays, k.p,
            [&](const uint8_t* px, int32_t stride, int32_t, int32_t, uint32_t) {
                std::lock_guard<std::mutex> l(lock);
                const uint8_t* p = px + size_t(k.sampleY) * size_t(stride) + size_t(k.sampleX) * 4;
                pixel.assign(p, p + 4);
                ++frames;
            },
            &error);
        ASSERT_TRUE(cap) << k.what << ": " << error;
        for (int i = 0; i < 200 && frames < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cap.reset();
        ASSERT_GE(frames, 3) << k.what;
        EXPECT_EQ(pixel, (std::vector<uint8_t>{0xCC, 0x66, 0x33, 0xFF})) << k.what;
    }

    // An area near the bottom right corner, then the screen shrinks under it.
    auto cap = StartDisplayCapture(
        *displays, {id, 30, 1, 1400, 1000, 100, 100, 100, 100}, [](auto...) {}, nullptr);
    ASSERT_TRUE(cap);
    AddMode(c, screen->root, id, 800, 600, 40000000, 1056, 628, "800x600_60");
    outputs = displays->ListOutputs();
    int small = -1;
    for (size_t m = 0; m < outputs[0].modes.size(); ++m)
        if (outputs[0].modes[m].width == 800) small = int(m);
    ASSERT_GE(small, 0);
    ASSERT_EQ(displays->SetMode(id, small), 0);
    for (int i = 0; i < 300 && !cap->failed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(cap->failed()) << "reading outside the smaller screen fails";
    xcb_disconnect(c);
}

namespace {

// An override-redirect window of colour 0x3366CC at 100, 100 (200 x 100).
void MapColourWindow(xcb_connection_t* c, xcb_screen_t* screen)
{
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {0x3366CC, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 100, 100, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, win);
}

}  // namespace

TEST_F(ScreenXvfb, RectangleReadsFollowTheirRectangleAndThePointer)
{
    // The same window of one colour at 100, 100 (200 x 100), the rest of the root black.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    MapColourWindow(c, screen);
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, 321, 123);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    std::string error;
    auto reader = OpenRectCapture(*displays, false, &error);
    ASSERT_TRUE(reader) << error;
    int32_t px = 0, py = 0;
    ASSERT_TRUE(reader->PointerPosition(px, py));
    EXPECT_EQ(px, 321);
    EXPECT_EQ(py, 123);
    struct Case {
        const char* what;
        int32_t x, y, w, h;
        bool ok;
        int32_t insideFrom;  // first column of the window in the rectangle, -1 none
    } cases[] = {
        {"straddling the window's left edge", 90, 120, 20, 10, true, 10},
        {"inside, a different size", 150, 150, 7, 3, true, 0},
        {"outside the root", 30000, 30000, 20, 10, false, -1},
        {"larger than the root", 0, 0, 4000, 10, false, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> pixels(size_t(std::max(k.w, 1)) * std::max(k.h, 1) * 4, 0x55);
        ASSERT_EQ(reader->CaptureRect(k.x, k.y, k.w, k.h, pixels.data()), k.ok);
        if (!k.ok) continue;
        for (int32_t i = 0; i < k.w; ++i) {
            const uint8_t* p = &pixels[size_t(k.h / 2) * k.w * 4 + size_t(i) * 4];
            const std::vector<uint8_t> got(p, p + 4);
            const bool inside = i >= k.insideFrom;
            EXPECT_EQ(got,
                      inside ? (std::vector<uint8_t>{0xCC, 0x66, 0x33, 0xFF}) : (std::vector<uint8_t>{0, 0, 0, 0xFF}))
                << "column " << i;
        }
    }
    // A failed read leaves the reader usable.
    std::vector<uint8_t> one(4);
    EXPECT_TRUE(reader->CaptureRect(150, 150, 1, 1, one.data()));
    xcb_disconnect(c);
}

TEST_F(ScreenXvfb, PicturesAreOpaqueUnlessTheConsumerTakesThemRaw)
{
    // The capture hands on the shared segment the server wrote: alpha is set
    // in place for consumers that need it, left alone for those that take
    // the pictures raw, and always set before a picture is scaled.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    MapColourWindow(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // The first frames of a capture of the area 50, 50, 320 x 200.
    auto firstFrames = [&](bool raw, int32_t sw, int32_t sh) {
        tagStartDisplayRecParam p{id, 30, 1, 50, 50, 320, 200, sw, sh};
        p.rawAlpha = raw;
        std::mutex lock;
        std::vector<std::vector<uint8_t>> frames;
        auto cap = StartDisplayCapture(
            *displays, p,
            [&](const uint8_t* px, int32_t stride, int32_t w, int32_t h, uint32_t) {
                std::vector<uint8_t> f(size_t(w) * h * 4);
                for (int32_t y = 0; y < h; ++y) memcpy(&f[size_t(y) * w * 4], px + size_t(y) * stride, size_t(w) * 4);
                std::lock_guard<std::mutex> l(lock);
                if (frames.size() < 3) frames.push_back(std::move(f));
            },
            nullptr);
        EXPECT_TRUE(cap);
        for (int i = 0; i < 300 && cap; ++i) {
            {
                std::lock_guard<std::mutex> l(lock);
                if (frames.size() >= 3) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        cap.reset();
        return frames;
    };
    auto colours = [](std::vector<uint8_t> f) {
        for (size_t i = 3; i < f.size(); i += 4) f[i] = 0;
        return f;
    };
    auto opaque = [](const std::vector<uint8_t>& f) {
        for (size_t i = 3; i < f.size(); i += 4)
            if (f[i] != 0xFF) return false;
        return true;
    };
    struct Case {
        const char* what;
        bool raw;
        int32_t sw, sh;
        bool wantOpaque;
    } cases[] = {
        {"as read", false, 320, 200, true},
        {"taken raw", true, 320, 200, false},
        {"scaled, taken raw", true, 160, 100, true},
    };
    const auto reference = firstFrames(false, 320, 200);
    ASSERT_EQ(reference.size(), 3u);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto frames = firstFrames(k.raw, k.sw, k.sh);
        ASSERT_EQ(frames.size(), 3u);
        for (const auto& f : frames) {
            if (k.wantOpaque) {
                EXPECT_TRUE(opaque(f));
            }
            // Same size: the colours are those of the opaque capture, in
            // every frame (a later read does not disturb the one delivered).
            if (k.sw == 320) {
                EXPECT_TRUE(colours(f) == colours(reference[0]));
            }
        }
    }
    // The window's colour at its place, the rest black.
    const uint8_t* in = &reference[0][(size_t(100) * 320 + 100) * 4];
    EXPECT_EQ(std::vector<uint8_t>(in, in + 4), (std::vector<uint8_t>{0xCC, 0x66, 0x33, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(reference[0].begin(), reference[0].begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 0xFF}));
    xcb_disconnect(c);
}
