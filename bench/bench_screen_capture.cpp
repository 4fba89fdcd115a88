// Display capture and recording on the X display of DISPLAY, beside ffmpeg's
// x11grab (a timing program; run it inside scripts/xsession.sh):
//   1. capture at 60 frames per second for SECONDS, pictures handed on as
//      read and made opaque: pictures per second and the CPU share of our
//      capture thread, beside
//      `ffmpeg -f x11grab -framerate 60 -i :N -f null -` (its whole process);
//   2. a SECONDS long MP4 recording of display 0 at 30 frames per second,
//      quality 90, through the recording control: dropped slots and the
//      process's CPU share, beside ffmpeg x11grab + libx264 veryfast at
//      12.9 Mbit/s;
//   3. latency from a numbered picture painted by this program (an
//      override-redirect window over the screen) to our capture callback
//      receiving it: median and 95th percentile;
//   4. window capture: pictures per second of a window of the display's
//      size, half covered by another, read as fast as possible through our
//      Composite path, beside `ffmpeg -f x11grab -window_id ID -framerate 60`;
//   5. the CPU (ours plus the X server's) of a 30 frames per second display
//      capture with the own-window exclusion off and on, over the bare
//      screen and again with a desktop picture and another window.
//
//   bench_screen_capture [SECONDS] [capture|all] [WxH]
//     SECONDS per run (default 10); "capture": only 1.; WxH: display 0 is
//     first switched to a mode of that size, added as a custom mode when
//     the server lacks it (Xorg's dummy driver has no 4K mode).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "ScreenRec.h"
#include "ScreenRecControl.h"
#include "ScreenWindows.h"
#include "ScrenvoHost.h"
#include "rec_host_support.h"

extern char** environ;

using Clock = std::chrono::steady_clock;
using namespace zem::screen;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CPU seconds of one thread of this process.
double ThreadCpu(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string w;
    unsigned long long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && in >> w; ++field) {
        if (field == 14) utime = std::stoull(w);
        if (field == 15) stime = std::stoull(w);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double ProcessCpu()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct ToolRun {
    double cpu = 0;
    double wall = 0;
    long frames = -1;
};

// Runs ffmpeg (no shell), its CPU from wait4 and its frame count from the
// last "frame=" of its progress output.
ToolRun RunFfmpeg(const std::vector<std::string>& args)
{
    ToolRun r;
    std::vector<std::string> words = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "info"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char logName[] = "/tmp/bench_screen_capture.XXXXXX";
    const int log = mkstemp(logName);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, log, 2);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    if (posix_spawnp(&pid, "ffmpeg", &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        close(log);
        unlink(logName);
        return r;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.wall = Seconds(t0);
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::ifstream f(logName);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t at = text.rfind("frame="); at != std::string::npos;) {
        r.frames = atol(text.c_str() + at + 6 + strspn(text.c_str() + at + 6, " "));
        break;
    }
    close(log);
    unlink(logName);
    return r;
}

// CPU seconds of another process (the X server), 0 when unknown.
double OtherProcessCpu(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    if (pid <= 0 || close == std::string::npos) return 0;
    std::istringstream in(s.substr(close + 2));
    std::string w;
    unsigned long long ticks = 0;
    for (int field = 3; field <= 15 && in >> w; ++field)
        if (field == 14 || field == 15) ticks += std::stoull(w);
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// The X server's process id: the peer of the connection's local socket.
pid_t XServerPid(xcb_connection_t* c)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
    return cred.pid;
}

// A plain window of one colour (override-redirect: placed exactly).
xcb_window_t PlainWindow(xcb_connection_t* c, int x, int y, int w, int h, uint32_t pixel)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, win);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return win;
}

// The host of the recording control here: timers on a plain loop.
class BenchHost : public QuietScrenvoHost {
public:
    void postToMainThread(std::function<void()> fn) override { fn(); }
    int messageBox(const char* text, int) override
    {
        fprintf(stderr, "message: %s\n", text);
        return 1;
    }
    void startDialogThread(std::function<void()> fn) override { fn(); }
    int startTimer(double seconds, std::function<void()> fn) override
    {
        timers.push_back(
            {next, Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
             std::move(fn)});
        return next++;
    }
    void cancelTimer(int id) override
    {
        std::erase_if(timers, [id](const Timer& t) { return t.id == id; });
    }
    void RunUntil(Clock::time_point end)
    {
        while (Clock::now() < end) {
            std::vector<Timer> due;
            for (auto it = timers.begin(); it != timers.end();) {
                if (it->at <= Clock::now()) {
                    due.push_back(std::move(*it));
                    it = timers.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto& t : due) t.fn();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    struct Timer {
        int id;
        Clock::time_point at;
        std::function<void()> fn;
    };
    std::vector<Timer> timers;
    int next = 1;
};

constexpr int kBits = 16;

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const bool onlyCapture = argc > 2 && strcmp(argv[2], "capture") == 0;
    const char* display = getenv("DISPLAY");
    if (!display) {
        fprintf(stderr, "bench_screen_capture: no DISPLAY (run it inside scripts/xsession.sh)\n");
        return 77;
    }
    IScreenDisplays& displays = Displays();
    auto outputs = displays.ListOutputs();
    if (outputs.empty()) {
        fprintf(stderr, "bench_screen_capture: no display\n");
        return 77;
    }
    // A size the server does not list (the dummy driver has no 4K mode):
    // display 0 is switched to a custom mode of it first.
    unsigned wantW = 0, wantH = 0;
    if (argc > 3 && sscanf(argv[3], "%ux%u", &wantW, &wantH) == 2 &&
        (outputs[0].width != wantW || outputs[0].height != wantH)) {
        if (displays.AddCustomMode(outputs[0].id, wantW, wantH) != 0) {
            fprintf(stderr, "bench_screen_capture: the server refuses a %ux%u mode\n", wantW, wantH);
            return 77;
        }
        outputs = displays.ListOutputs();
        int mode = -1;
        for (size_t m = 0; m < outputs[0].modes.size(); ++m)
            if (outputs[0].modes[m].width == wantW && outputs[0].modes[m].height == wantH) mode = int(m);
        if (mode < 0 || displays.SetMode(outputs[0].id, mode) != 0) {
            fprintf(stderr, "bench_screen_capture: display 0 cannot show %ux%u\n", wantW, wantH);
            return 77;
        }
        outputs = displays.ListOutputs();
    }
    const ScreenOutput& main0 = outputs.front();
    const int w = int(main0.width), h = int(main0.height);
    printf("display %dx%d, %d s per run, %u processors\n", w, h, seconds, std::thread::hardware_concurrency());

    // 1. Capture rate and CPU at 60 frames per second: pictures handed on as
    // read (what the recorder takes, which sets alpha in its own copy) and
    // made opaque in place (what the remote capture takes).
    double ourFps[2] = {0, 0}, ourCpu[2] = {0, 0};
    for (int raw = 1; raw >= 0; --raw) {
        std::atomic<pid_t> tid{0};
        std::atomic<long> frames{0};
        tagStartDisplayRecParam p;
        p.displayId = main0.id;
        p.frameRate = 60;
        p.streamWidth = w;
        p.streamHeight = h;
        p.rawAlpha = raw != 0;
        std::string error;
        auto cap = StartDisplayCapture(
            displays, p,
            [&](const uint8_t*, int32_t, int32_t, int32_t, uint32_t) {
                if (!tid) tid = pid_t(syscall(SYS_gettid));
                ++frames;
            },
            &error);
        if (!cap) {
            fprintf(stderr, "capture: %s\n", error.c_str());
            return 1;
        }
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = ThreadCpu(tid);
        const double wall = Seconds(t0);
        const long n = frames;
        cap.reset();
        ourFps[raw] = n / wall;
        ourCpu[raw] = cpu / wall;
    }
    {
        const ToolRun ff = RunFfmpeg({"-f", "x11grab", "-framerate", "60", "-video_size",
                                      std::to_string(w) + "x" + std::to_string(h), "-i", display, "-t",
                                      std::to_string(seconds), "-f", "null", "-"});
        const double ffFps = ff.frames > 0 && ff.wall > 0 ? ff.frames / ff.wall : 0;
        const double ffCpu = ff.wall > 0 ? ff.cpu / ff.wall : 0;
        // Our interval is trunc(1000 / 60) = 16 ms, so we take a few more
        // pictures: the CPU per picture is printed too.
        for (int raw = 1; raw >= 0; --raw)
            printf("capture 60 fps (%s): ours %.1f fps, CPU %.1f%% | ffmpeg x11grab %.1f fps, CPU %.1f%% | rate "
                   "ratio %.2f, CPU ratio %.2f, CPU per picture ratio %.2f\n",
                   raw ? "as read" : "made opaque", ourFps[raw], 100 * ourCpu[raw], ffFps, 100 * ffCpu,
                   ffFps > 0 ? ourFps[raw] / ffFps : 0, ffCpu > 0 ? ourCpu[raw] / ffCpu : 0,
                   ffCpu > 0 && ourFps[raw] > 0 ? (ourCpu[raw] / ourFps[raw]) / (ffCpu / ffFps) : 0);
    }
    if (onlyCapture) return 0;

    // 2. A recording of display 0 at 30 frames per second, quality 90.
    {
        BenchHost host;
        tagRecMode mode{};
        mode.displayno = 0;
        mode.framerate = 30;
        mode.quality = 90;
        mode.cursor = 1;
        snprintf(mode.path, sizeof mode.path, "/tmp/bench_screen_capture_%d.mp4", int(getpid()));
        // Display 0 only: the main output at the capture's size.
        const std::vector<tagDisplayTableItem> table = {{main0.x, main0.y, w, h, 0, main0.id},
                                                        {main0.x, main0.y, w, h, 0, main0.id}};
        FakeRecMachine machine;
        machine.screens = &displays;
        machine.table = &table;
        machine.sleepCommand = "systemctl suspend";
        ScreenRecControlLinks links;
        links.machine = &machine;
        ScreenRecControl rec(host, mode, links);
        const double cpu0 = ProcessCpu();
        const auto t0 = Clock::now();
        rec.screenRec_StartDisplayRec();
        host.RunUntil(Clock::now() + std::chrono::milliseconds(150));
        if (!rec.isRecording()) {
            fprintf(stderr, "recording did not start\n");
            return 1;
        }
        host.RunUntil(t0 + std::chrono::seconds(seconds));
        const uint32_t dropped = rec.recState()->droppedSlots.load();
        const uint32_t slots = rec.recState()->writtenSlots.load();
        rec.screenRec_End();
        const double wall = Seconds(t0);
        const double cpu = (ProcessCpu() - cpu0) / wall;
        unlink(mode.path);
        const std::string out = "/tmp/bench_screen_capture_ff_" + std::to_string(getpid()) + ".mp4";
        const ToolRun ff = RunFfmpeg({"-y",
                                      "-f",
                                      "x11grab",
                                      "-framerate",
                                      "30",
                                      "-video_size",
                                      std::to_string(w) + "x" + std::to_string(h),
                                      "-i",
                                      display,
                                      "-t",
                                      std::to_string(seconds),
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "veryfast",
                                      "-tune",
                                      "zerolatency",
                                      "-b:v",
                                      "12.9M",
                                      out});
        unlink(out.c_str());
        const double ffCpu = ff.wall > 0 ? ff.cpu / ff.wall : 0;
        printf("record 30 fps q90: ours %u slots, %u dropped, CPU %.1f%% | ffmpeg x11grab+libx264 %ld frames, "
               "CPU %.1f%% | CPU ratio %.2f\n",
               slots, dropped, 100 * cpu, ff.frames, 100 * ffCpu, ffCpu > 0 ? cpu / ffCpu : 0);
    }

    // 3. Latency: a numbered picture painted over the screen to our callback.
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t win = xcb_generate_id(c);
        const uint32_t values[] = {0, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, uint16_t(w), uint16_t(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, win);
        xcb_gcontext_t gc[2];
        for (int i = 0; i < 2; ++i) {
            gc[i] = xcb_generate_id(c);
            const uint32_t v[] = {i ? 0xEBEBEBu : 0x141414u, 0};
            xcb_create_gc(c, gc[i], win, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, v);
        }
        std::mutex lock;
        std::vector<Clock::time_point> painted(1 << kBits);
        std::vector<double> latencies;
        uint32_t lastSeen = 0;
        tagStartDisplayRecParam p;
        p.displayId = main0.id;
        p.frameRate = 60;
        p.streamWidth = w;
        p.streamHeight = h;
        auto cap = StartDisplayCapture(
            displays, p,
            [&](const uint8_t* px, int32_t stride, int32_t cw, int32_t ch, uint32_t) {
                const uint8_t* row = px + size_t(ch / 2) * size_t(stride);
                uint32_t n = 0;
                for (int bit = 0; bit < kBits; ++bit)
                    n = (n << 1) | (row[size_t((2 * bit + 1) * cw / (2 * kBits)) * 4 + 1] > 128 ? 1u : 0u);
                std::lock_guard<std::mutex> l(lock);
                if (n != lastSeen && n > 0 && painted[n] != Clock::time_point{}) {
                    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - painted[n]).count());
                    lastSeen = n;
                }
            },
            nullptr);
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        for (uint32_t n = 1; Clock::now() < end && n < (1u << kBits); ++n) {
            for (int bit = 0; bit < kBits; ++bit) {
                const xcb_rectangle_t r{int16_t(bit * w / kBits), 0, uint16_t(w / kBits + 1), uint16_t(h)};
                xcb_poly_fill_rectangle(c, win, gc[(n >> (kBits - 1 - bit)) & 1], 1, &r);
            }
            // The round trip: the server has drawn the picture when it answers.
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            {
                std::lock_guard<std::mutex> l(lock);
                painted[n] = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        cap.reset();
        xcb_disconnect(c);
        std::sort(latencies.begin(), latencies.end());
        if (latencies.empty()) {
            printf("latency: no picture seen\n");
        } else {
            printf("latency paint -> capture: median %.1f ms, 95th percentile %.1f ms (%zu pictures)\n",
                   latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100], latencies.size());
        }
    }

    // 4. A window of the display's size, half covered, read whole.
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_window_t target = PlainWindow(c, 0, 0, w, h, 0x3060A0);
        PlainWindow(c, w / 2, 0, w / 2, h, 0xA03030);
        auto grabber = Windows().OpenGrabber(target, nullptr);
        if (!grabber) {
            printf("window capture: the window cannot be read\n");
        } else {
            std::vector<uint8_t> px;
            int32_t gw = 0, gh = 0;
            long n = 0;
            const double cpu0 = ProcessCpu();
            const auto t0 = Clock::now();
            while (Seconds(t0) < seconds && grabber->Grab(nullptr, px, gw, gh)) ++n;
            const double wall = Seconds(t0);
            const double cpu = (ProcessCpu() - cpu0) / wall;
            grabber.reset();
            const ToolRun ff = RunFfmpeg({"-f", "x11grab", "-window_id", std::to_string(target), "-framerate", "60",
                                          "-i", display, "-t", std::to_string(seconds), "-f", "null", "-"});
            const double ffFps = ff.frames > 0 && ff.wall > 0 ? ff.frames / ff.wall : 0;
            printf("window %dx%d (covered half): ours %.1f pictures/s (CPU %.1f%%, %s) | ffmpeg x11grab -window_id "
                   "%.1f fps (asked for 60) | rate ratio %.2f\n",
                   gw, gh, n / wall, 100 * cpu, Windows().ReadsCoveredWindows() ? "Composite" : "screen", ffFps,
                   ffFps > 0 ? (n / wall) / ffFps : 0);
        }
        xcb_disconnect(c);
    }

    // 5. Display capture at 30 frames per second with the exclusion off and on.
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const pid_t server = XServerPid(c);
        // One of our own windows on the screen, as the recording monitor would be.
        const xcb_window_t own = PlainWindow(c, w / 4, h / 4, w / 2, h / 2, 0x30A030);
        const uint32_t pid = uint32_t(getpid());
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
        if (atom) xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        free(atom);
        xcb_flush(c);
        // Off and on over the same screen; false when the capture cannot run.
        auto measure = [&](const char* scene) {
            double total[2] = {0, 0};
            for (int exclude = 0; exclude < 2; ++exclude) {
                tagStartDisplayRecParam p;
                p.displayId = main0.id;
                p.frameRate = 30;
                p.streamWidth = w;
                p.streamHeight = h;
                p.excludeOwn = exclude != 0;
                if (exclude && !CanExcludeOwnWindows(displays)) {
                    printf("exclusion: not available on this server\n");
                    return false;
                }
                std::string error;
                const double cpu0 = ProcessCpu(), srv0 = OtherProcessCpu(server);
                const auto t0 = Clock::now();
                auto cap = StartDisplayCapture(
                    displays, p, [](const uint8_t*, int32_t, int32_t, int32_t, uint32_t) {}, &error);
                if (!cap) {
                    printf("capture: %s\n", error.c_str());
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::seconds(seconds));
                const uint64_t frames = cap->frames();
                cap.reset();
                const double wall = Seconds(t0);
                const double ours = (ProcessCpu() - cpu0) / wall, srv = (OtherProcessCpu(server) - srv0) / wall;
                total[exclude] = ours + srv;
                printf("display 30 fps%s, exclusion %s: %.1f fps, CPU ours %.1f%% + X server %.1f%%\n", scene,
                       exclude ? "on" : "off", frames / wall, 100 * ours, 100 * srv);
            }
            if (total[0] > 0 && total[1] > 0)
                printf("exclusion CPU ratio%s %.2f (target at most 1.5)\n", scene, total[1] / total[0]);
            return true;
        };
        if (measure("")) {
            // A desktop picture and another program's window over the lower
            // half: the server then copies both into every composed frame.
            xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            const xcb_pixmap_t desk = xcb_generate_id(c);
            xcb_create_pixmap(c, screen->root_depth, desk, screen->root, uint16_t(w), uint16_t(h));
            const xcb_gcontext_t gc = xcb_generate_id(c);
            const uint32_t colour = 0x204060;
            xcb_create_gc(c, gc, desk, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t all{0, 0, uint16_t(w), uint16_t(h)};
            xcb_poly_fill_rectangle(c, desk, gc, 1, &all);
            xcb_free_gc(c, gc);
            auto* rootPm = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_XROOTPMAP_ID"), nullptr);
            if (rootPm)
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, rootPm->atom, XCB_ATOM_PIXMAP, 32, 1,
                                    &desk);
            PlainWindow(c, 0, h / 2, w, h - h / 2, 0xA06020);
            measure(" (desktop picture, a window)");
            if (rootPm) xcb_delete_property(c, screen->root, rootPm->atom);
            free(rootPm);
            xcb_free_pixmap(c, desk);
        }
        xcb_disconnect(c);
    }
    return 0;
}
