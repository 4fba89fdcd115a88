// The RandR backend on Xvfb's single output: modes added by the test,
// switching to a larger and a smaller mode with the screen fitted, the
// change event, and the refusal to switch off the last output. Skipped
// where Xvfb is not installed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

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
                   (char*)nullptr);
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

TEST(ScreenXvfb, ModesSwitchingAndChangeEvents)
{
    if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb not installed";
    XvfbServer server;
    ASSERT_NE(server.display(), "") << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("SCRENVO_SCREEN");

    auto displays = OpenScreenDisplays();
    auto outputs = displays->ListOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    const uint32_t id = outputs[0].id;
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
