// Window recording over synthetic displays and windows: the click and its
// lookup, the confirmation, the sizes and the cut of a HiDPI window and of
// an area of it, the end when the window changes, a window gone before the
// start, and the sound chosen for the window. The controller's timers and
// main queue are driven by the test; the capture thread and the recorder
// run for real.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ScreenDisplays.h"
#include "ScreenRec.h"
#include "ScreenRecControl.h"
#include "ScreenWindows.h"
#include "TestSupport.h"
#include "WindowRec.h"
#include "avf_test_support.h"
#include "rec_host_support.h"

using namespace screnvo;

using namespace zem::screen;
using namespace zemtest;

namespace {

// Display 0: HiDPI, 1440 x 900 points; display 1 right of it.
const char kDisplays[] = "output 11 MAIN primary=1 w=1440 h=900 pw=2880 ph=1800\n"
                         "mode 2880 1800 density=2\n"
                         "output 12 SIDE x=1440 w=1440 h=900\n"
                         "mode 1440 900\n";

// Window 10 on the HiDPI display (600 x 400 points), window 20 on the
// second display, a small one (30) covering part of 10.
std::vector<ScreenWindow> Windows()
{
    return {{10, 110, "rec-target", 500, 100, 50, 600, 400},
            {20, 120, "second", 0, 1500, 10, 200, 100},
            {30, 130, "cover", 600, 400, 60, 100, 100},
            {40, 140, "straddling", 0, 1340, 500, 200, 100}};
}

struct Rig {
    RecHost host;
    tagRecMode mode{};
    std::unique_ptr<IScreenDisplays> displays;
    std::unique_ptr<IScreenWindows> windows;
    std::vector<tagDisplayTableItem> table;
    std::atomic<uint32_t> tick{1000000};
    TempDir dir;
    std::unique_ptr<ScreenRecControl> ctl;
    std::unique_ptr<WindowRec> win;
    int osMajor = 13;
    std::vector<std::string> sounds;  // the sound starts, in order
    FakeRecMachine machine;
    // The recording control's window target: the rig's WindowRec.
    struct Target : IRecWindowTarget {
        Rig& rig;
        explicit Target(Rig& r) : rig(r) {}
        void setMouseClickMonitorforWindowCapture(bool on) override
        {
            rig.win->setMouseClickMonitorforWindowCapture(on);
        }
        bool startWindowRec() override { return rig.win->startWindowRec(); }
        void endWindowRec() override { rig.win->endWindowRec(); }
        bool windowChanged() override { return rig.win->windowChanged(); }
        void clearWindowSoundOnly() override { rig.win->clearWindowSoundOnly(); }
        void startWindowAreaRec(const double r[4]) override { rig.win->screenRec_StartWindowAreaRec(r); }
    } target{*this};
    // The sound starts, logged in `sounds`.
    struct Sound : IRecSound {
        std::vector<std::string>& sounds;
        explicit Sound(std::vector<std::string>& s) : sounds(s) {}
        bool startScreenSound(const char* name, int32_t, int32_t) override
        {
            sounds.push_back(std::string("device ") + name);
            return true;
        }
        bool startWindowSound(uint32_t window, int32_t, int32_t) override
        {
            sounds.push_back("system " + std::to_string(window));
            return true;
        }
    } sound{sounds};

    // The pictures the capture hands over (the first one kept).
    std::mutex frameLock;
    int frames = 0;
    int32_t frameW = 0, frameH = 0;
    std::vector<uint8_t> first;

    explicit Rig(double scale = 2)
    {
        std::string error;
        displays = CreateSyntheticDisplays(kDisplays, &error);
        EXPECT_TRUE(displays) << error;
        windows = CreateSyntheticWindows(Windows(), scale);
        table = {{0, 0, 2880, 1800, 1, 11}, {0, 0, 2880, 1800, 1, 11}, {1440, 0, 1440, 900, 0, 12}};
        mode.displayno = -1;
        mode.framerate = 30;
        mode.quality = 50;
        mode.hidpi = 1;
        mode.onlypreview = 1;
        snprintf(mode.curaudioname, sizeof mode.curaudioname, "%s", "内部音声");
        snprintf(mode.path, sizeof mode.path, "%s", (dir / "win.mp4").c_str());

        machine.screens = displays.get();
        machine.table = &table;
        machine.clock = &tick;
        machine.osMajor = &osMajor;
        machine.folder = dir / "Desktop";
        ScreenRecControlLinks l;
        l.machine = &machine;
        l.window = &target;
        l.sound = &sound;
        ctl = std::make_unique<ScreenRecControl>(host, mode, l);

        WindowRecLinks wl;
        wl.windows = windows.get();
        wl.displays = displays.get();
        wl.putFrame = [this](tagScreenRecState* st, const uint8_t* px, int32_t stride, uint32_t t, int32_t w,
                             int32_t h) {
            {
                std::lock_guard<std::mutex> lock(frameLock);
                if (frames++ == 0) {
                    first.assign(px, px + size_t(stride) * size_t(h));
                    frameW = w;
                    frameH = h;
                }
            }
            ScreenRec_PutFrame(st, px, stride, t, w, h);
        };
        win = std::make_unique<WindowRec>(host, *ctl, wl);
    }
    ~Rig()
    {
        ctl.reset();
        win.reset();
    }

    // Picks window `id` (as a click on it would) and answers the question.
    bool Record(uint32_t id, bool shift = false)
    {
        if (!win->pickWindow(id, shift)) return false;
        host.RunPosted();  // the question, answered 1, then the arming
        host.FireTimers();
        return ctl->isRecording();
    }
    int Frames()
    {
        std::lock_guard<std::mutex> lock(frameLock);
        return frames;
    }
    bool WaitFrames(int n)
    {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> lock(frameLock);
                if (frames >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Runs the recording timer for `ms` of the test's clock.
    void RunFor(int ms)
    {
        for (int t = 0; t < ms; t += 100) {
            tick += 100;
            host.FireTimers();
        }
    }
    uint8_t At(int32_t x, int32_t y, int c)
    {
        std::lock_guard<std::mutex> lock(frameLock);
        return first[(size_t(y) * size_t(frameW) + size_t(x)) * 4 + size_t(c)];
    }
};

}  // namespace

TEST(WindowRecLookup, IsOnDisplayAtTheEdges)
{
    Rig rig;
    // Entry 0 is HiDPI (2880 x 1800 pixels: 1440 x 900 points), entry 1
    // starts at x 1440.
    struct {
        double r[4];
        int32_t display;
        bool want;
    } rows[] = {
        {{0, 0, 1440, 900}, 0, true},   {{0, 0, 1440.5, 900}, 0, false}, {{-0.5, 0, 10, 10}, 0, false},
        {{1430, 890, 10, 10}, 0, true}, {{1430, 891, 10, 10}, 0, false}, {{1440, 0, 1440, 900}, 1, true},
        {{1439, 0, 10, 10}, 1, false},  {{2870, 890, 10, 10}, 1, true},  {{2871, 0, 10, 10}, 1, false},
        {{0, 0, 10, 10}, 5, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rig.win->isOnDisplay(row.r, row.display), row.want)
            << row.r[0] << "," << row.r[1] << " " << row.r[2] << "x" << row.r[3] << " on " << row.display;
}

TEST(WindowRecLookup, AClickFindsTheWindowAndItsDisplayOrNothing)
{
    Rig rig;
    const tagMyWindowInfo* info = rig.win->getMyWindowInfo(1510, 20);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "second");
    EXPECT_EQ(info->windowId, 20u);
    EXPECT_EQ(info->displayNo, 1);
    EXPECT_EQ(info->windowRect[0], 60);  // relative to the second display
    EXPECT_EQ(info->windowRect[1], 10);
    EXPECT_EQ(info->areaRect[2], 200);
    EXPECT_EQ(rig.win->getMyWindowInfo(450, 100)->windowId, 30u) << "the top window at the point";
    EXPECT_EQ(rig.win->getMyWindowInfo(5, 5), nullptr);
    double r[4];
    EXPECT_TRUE(rig.win->getWindowRectFromID(20, r));
    EXPECT_EQ(r[0], 1500);
    EXPECT_FALSE(rig.win->getWindowRectFromID(99, r));
    EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 0);
}

TEST(WindowRecFlow, PickingByClickThenConfirmingStartsTheRecording)
{
    Rig rig;
    int statusRefreshes = 0;
    rig.win.reset();
    WindowRecLinks wl;
    wl.windows = rig.windows.get();
    wl.displays = rig.displays.get();
    wl.setupStatusItem = [&] { ++statusRefreshes; };
    rig.win = std::make_unique<WindowRec>(rig.host, *rig.ctl, wl);

    // A click on the bare desktop: the message, the watcher gone, nothing armed.
    rig.win->setMouseClickMonitorforWindowCapture(true);
    EXPECT_TRUE(rig.win->isPicking());
    EXPECT_EQ(statusRefreshes, 1);
    ASSERT_TRUE(SyntheticClick(*rig.windows, 5, 5, false));
    rig.host.RunPosted();
    EXPECT_FALSE(rig.win->isPicking());
    EXPECT_EQ(statusRefreshes, 2);
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    EXPECT_EQ(rig.host.boxes[0], kWindowNotFound);
    EXPECT_FALSE(SyntheticClick(*rig.windows, 600, 100, false)) << "no watcher after the click";
    EXPECT_FALSE(rig.ctl->timerRunning(0));

    // A click on a window: the question, then the start timer starts it.
    rig.win->setMouseClickMonitorforWindowCapture(true);
    ASSERT_TRUE(SyntheticClick(*rig.windows, 1510, 20, false));
    rig.host.RunPosted();
    ASSERT_EQ(rig.host.boxes.size(), 2u);
    EXPECT_EQ(rig.host.boxes[1], kWindowStartQuestion);
    EXPECT_TRUE(rig.ctl->timerRunning(0));
    EXPECT_EQ(rig.ctl->timerMode(), 2);
    EXPECT_EQ(rig.ctl->recKind(), 0);
    rig.host.FireTimers();
    ASSERT_TRUE(rig.ctl->isRecording());
    EXPECT_EQ(rig.ctl->recState()->srcWidth, 200);
    rig.ctl->screenRec_End();
    EXPECT_FALSE(rig.ctl->isRecording());
}

TEST(WindowRecSizes, HiDpiWindowAndAreaAreCutFromTheDoubledPicture)
{
    struct {
        const char* what;
        uint32_t window;
        bool area;
        uint8_t hidpi;
        int32_t srcW, srcH;
        uint8_t x0, y0;  // green and red of the first pixel
        int32_t winW;    // the window's picture width
        double rect[4];
    } rows[] = {
        {"whole window, hidpi", 10, false, 1, 1200, 800, 0, 0, 1200, {}},
        {"area, hidpi", 10, true, 1, 400, 200, 100, 40, 1200, {50, 20, 200, 100}},
        {"area, hidpi off: halved", 10, true, 0, 200, 100, 100, 40, 1200, {50, 20, 200, 100}},
        // Its area reaches past the display: cut from the whole picture.
        {"area off the display", 40, true, 1, 200, 100, 100, 40, 400, {50, 20, 100, 50}},
    };
    for (const auto& row : rows) {
        Rig rig;
        rig.mode.hidpi = row.hidpi;
        if (row.area) {
            ASSERT_TRUE(rig.win->pickWindow(row.window, false)) << row.what;
            rig.host.posted.clear();  // the question is not answered
            rig.win->screenRec_StartWindowAreaRec(row.rect);
            rig.host.FireTimers();
            ASSERT_TRUE(rig.ctl->isRecording()) << row.what;
            EXPECT_EQ(rig.ctl->recKind(), 1);
        } else {
            ASSERT_TRUE(rig.Record(10)) << row.what;
        }
        tagScreenRecState* st = rig.ctl->recState();
        EXPECT_EQ(st->srcWidth, row.srcW) << row.what;
        EXPECT_EQ(st->srcHeight, row.srcH) << row.what;
        EXPECT_EQ(st->outWidth, row.srcW) << row.what;
        EXPECT_EQ(st->windowWidth, row.winW) << row.what;
        EXPECT_EQ(st->hiDpi, 1) << row.what;
        ASSERT_TRUE(rig.WaitFrames(2)) << row.what;
        EXPECT_EQ(rig.frameW, row.srcW);
        EXPECT_EQ(rig.frameH, row.srcH);
        EXPECT_NEAR(rig.At(0, 0, 1), row.x0, 1) << row.what;
        EXPECT_NEAR(rig.At(0, 0, 2), row.y0, 1) << row.what;
        EXPECT_EQ(rig.At(0, 0, 3), 255) << row.what;
        rig.ctl->screenRec_End();
        EXPECT_EQ(st->windowCaptureActive.load(), 0) << row.what;
    }
}

TEST(WindowRecSizes, OutputResolutionStretchesIntoAWrittenMovie)
{
    Rig rig(1);
    rig.mode.onlypreview = 0;
    rig.mode.outres = 1;
    rig.mode.outwidth = 320;
    rig.mode.outheight = 240;
    ASSERT_TRUE(rig.Record(20));  // 200 x 100: 320 x 160 in 320 x 240
    tagScreenRecState* st = rig.ctl->recState();
    EXPECT_EQ(st->srcWidth, 320);
    EXPECT_EQ(st->srcHeight, 160);
    ASSERT_TRUE(rig.WaitFrames(10));
    const std::string path = rig.ctl->outputPath();
    rig.ctl->screenRec_End();
    const avftest::Probe p = avftest::ProbeFile(path);
    const auto* v = p.First("video");
    ASSERT_NE(v, nullptr) << path;
    EXPECT_EQ(v->at("width"), "320");
    EXPECT_EQ(v->at("height"), "240");
}

TEST(WindowRecEnd, AResizedOrClosedWindowEndsTheRecordingAMovedOneDoesNot)
{
    struct {
        const char* what;
        std::function<void(IScreenWindows&)> change;
        bool ends;
    } rows[] = {
        {"moved", [](IScreenWindows& w) { SyntheticMoveWindow(w, 20, 1600, 300); }, false},
        {"resized", [](IScreenWindows& w) { SyntheticResizeWindow(w, 20, 250, 100); }, true},
        {"closed", [](IScreenWindows& w) { SyntheticCloseWindow(w, 20); }, true},
    };
    for (const auto& row : rows) {
        for (bool area : {false, true}) {
            Rig rig(1);
            ASSERT_TRUE(rig.win->pickWindow(20, false));
            rig.host.RunPosted();
            if (area) {
                const double r[4] = {10, 10, 50, 40};
                rig.win->screenRec_StartWindowAreaRec(r);
            }
            rig.host.FireTimers();
            ASSERT_TRUE(rig.ctl->isRecording()) << row.what;
            ASSERT_TRUE(rig.WaitFrames(1));
            row.change(*rig.windows);
            const int before = rig.Frames();
            // The capture notices at its next slot; the timer at its next tick.
            for (int i = 0; i < 50 && rig.ctl->isRecording(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                rig.RunFor(100);
            }
            EXPECT_EQ(!rig.ctl->isRecording(), row.ends) << row.what << (area ? " (area)" : "");
            const bool told = !rig.host.boxes.empty() && rig.host.boxes.back() == kRecWindowChanged;
            EXPECT_EQ(told, row.ends) << row.what;
            if (!row.ends) {
                EXPECT_TRUE(rig.WaitFrames(before + 3)) << "still recording after the move";
                rig.ctl->screenRec_End();
            }
        }
    }
}

TEST(WindowRecEnd, AWindowGoneBeforeTheStartStartsNothing)
{
    Rig rig(1);
    rig.mode.onlypreview = 0;
    ASSERT_TRUE(rig.win->pickWindow(20, false));
    rig.host.RunPosted();
    SyntheticCloseWindow(*rig.windows, 20);
    rig.host.FireTimers();
    EXPECT_FALSE(rig.ctl->isRecording());
    ASSERT_FALSE(rig.host.boxes.empty());
    EXPECT_EQ(rig.host.boxes.back(), kRecCaptureStartFailed);
    EXPECT_FALSE(std::filesystem::exists(rig.mode.path)) << "no file left behind";
    EXPECT_TRUE(rig.sounds.empty());
}

TEST(WindowRecSound, ShiftLimitsTheSystemSoundToTheWindowsApplication)
{
    struct {
        const char* what;
        bool shift;
        int os;
        const char* device;
        std::string want;
    } rows[] = {
        {"shift", true, 13, "内部音声", "system 120"},
        {"no shift", false, 13, "内部音声", "system 0"},
        {"shift without system sound capture", true, 12, "内部音声", "system 0"},
        {"a named input", true, 13, "USB Mic", "device USB Mic"},
    };
    for (const auto& row : rows) {
        Rig rig(1);
        rig.osMajor = row.os;
        rig.mode.audio = 1;
        snprintf(rig.mode.curaudioname, sizeof rig.mode.curaudioname, "%s", row.device);
        ASSERT_TRUE(rig.Record(20, row.shift)) << row.what;
        ASSERT_EQ(rig.sounds.size(), 1u) << row.what;
        EXPECT_EQ(rig.sounds[0], row.want) << row.what;
        rig.ctl->screenRec_End();
    }
}
