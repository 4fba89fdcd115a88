// The recording control over synthetic displays: output names, sizes,
// refused starts, limits and loop mode, failures while recording, the
// statistics and the sound router. Timers and the tick are driven by the
// test; the capture and the recorder run for real.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ScreenDisplays.h"
#include "ScreenRec.h"
#include "ScreenRecControl.h"
#include "ScrenvoHost.h"
#include "TestSupport.h"
#include "avf_test_support.h"
#include "rec_host_support.h"

using namespace screnvo;

using namespace zem::screen;
using namespace std::chrono_literals;
using namespace zemtest;

namespace {

// Display 0: a HiDPI display of 2880 x 1800 pixels; display 1: 1440 x 900;
// display 2: a small one the recordings use to stay quick.
const char kDisplays[] = "output 11 MAIN primary=1 w=1440 h=900 pw=2880 ph=1800\n"
                         "mode 2880 1800 density=2\n"
                         "output 12 SIDE x=1440 w=1440 h=900\n"
                         "mode 1440 900\n"
                         "output 13 SMALL x=2880 w=160 h=90\n"
                         "mode 160 90\n";

// One synthetic machine per test. A test fills mode, links and machine first, then calls Make or
// Start. The control keeps working on this mode object: after an area is chosen, the dialog test
// reads the new startx and width back from rig.mode. Recording limits run on the test's tick,
// while pictures are captured and written in real time, so tests need both RunFor and
// WaitForPictures.
struct Rig {
    RecHost host;
    tagRecMode mode{};
    std::unique_ptr<IScreenDisplays> displays;
    std::vector<tagDisplayTableItem> table;
    // Starts at a round value that the date clock subtracts again, so a fresh rig stands at
    // 14:00:00. It is atomic because the recording's threads run beside the test.
    std::atomic<uint32_t> tick{1000000};
    TempDir dir;
    std::unique_ptr<ScreenRecControl> ctl;
    FakeRecMachine machine;
    ScreenRecControlLinks links;

    Rig()
    {
        std::string error;
        displays = CreateSyntheticDisplays(kDisplays, &error);
        EXPECT_TRUE(displays) << error;
        // The last number ties a row to its output in kDisplays. The main display fills the first
        // two rows, so display n of the tests is row n + 1: displayno 2 leads to output 13 with
        // 160 x 90.
        table = {{0, 0, 2880, 1800, 1, 11},
                 {0, 900, 2880, 1800, 1, 11},
                 {1440, 900, 1440, 900, 0, 12},
                 {2880, 90, 160, 90, 0, 13}};
        // The small display is the default, and tests that need real proportions or fast growing
        // files pick display 1 or 0 themselves.
        mode.displayno = 2;
        mode.framerate = 30;
        mode.quality = 50;
        mode.limitsize = 1;
        mode.maxfilenum = 2;
        SetPath("rec.mp4");
        machine.screens = displays.get();
        machine.table = &table;
        machine.clock = &tick;
        // The folder is named here but not made; OutputFolders relies on that to see the control
        // create it.
        machine.folder = dir / "Desktop";
        links.machine = &machine;
        // The date stamps follow the test's tick in whole seconds.
        SetRecDateClock([this] {
            std::tm t{};
            t.tm_year = 2024 - 1900;
            t.tm_mon = 4;
            t.tm_mday = 3;
            // Whole seconds since the rig was made: at tick 1003100 this is 3100 / 1000 = 3, which
            // gives the stamp 20240503_140003.
            const uint32_t s = (tick.load() - 1000000) / 1000;
            t.tm_hour = 14;
            t.tm_min = int(s / 60);
            t.tm_sec = int(s % 60);
            return t;
        });
    }
    ~Rig()
    {
        // The control must go first. machine and links are declared after ctl, so the implicit
        // member destruction would remove them while the control still exists.
        ctl.reset();
        // The installed clock captures this rig, so it has to be taken out before the rig's memory
        // goes. With nested rigs this also removes the outer rig's clock, which the inner
        // constructor had already replaced.
        SetRecDateClock(nullptr);
    }

    // Changes only the setting. Without loop mode the file is written under exactly this path; in
    // loop mode each file gets a date stamp, so tests ask outputPath() there.
    void SetPath(const std::string& name) { snprintf(mode.path, sizeof mode.path, "%s", (dir / name).c_str()); }
    ScreenRecControl& Make()
    {
        // Replaces an earlier control, if there is one. Sound, monitor, controller and window
        // links are set before this call in the tests that use them.
        ctl = std::make_unique<ScreenRecControl>(host, mode, links);
        return *ctl;
    }
    // Arms the start timer and fires it: true when the recording runs.
    bool Start()
    {
        // Lets a test prepare the control itself, or leave it to the first Start. Later calls
        // reuse the same control, which is how the router tests record several times.
        if (!ctl) Make();
        ctl->screenRec_StartDisplayRec();
        host.FireTimers();
        return ctl->isRecording();
    }
    // Until the running recording has written `n` picture slots (on its
    // thread, at its frame rate).
    void WaitForPictures(uint32_t n, const std::string& what)
    {
        // recState() is null when nothing records, so the condition tests it before reading the
        // counter. A timeout is reported but does not stop the calling test.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const tagScreenRecState* st = ctl->recState();
                return st != nullptr && st->writtenSlots.load() >= n;
            },
            kWaitLimit, what + ": the recording writes pictures"));
    }
    // The tick advances in the timers' 100 ms steps, each firing them.
    void RunFor(int ms)
    {
        // The tick moves before the timers fire, so a handler sees the new time. A part step
        // counts as a full one: RunFor(250) fires three times and advances 300 ms.
        for (int t = 0; t < ms; t += 100) {
            tick += 100;
            host.FireTimers();
        }
    }
};

// bgra holds width * height * 4 bytes without row padding. Width and height stay 0 when the file
// has no video stream.
struct Picture {
    int32_t width = 0, height = 0;
    std::string bgra;
};

// The first decoded frame, B, G, R, A.
Picture FirstFrame(const std::string& path)
{
    Picture pic;
    const avftest::Probe p = avftest::ProbeFile(path);
    const auto* v = p.First("video");
    if (!v) return pic;
    pic.width = std::atoi(v->at("width").c_str());
    pic.height = std::atoi(v->at("height").c_str());
    // Writes raw video to standard output, which lands in pic.bgra. Size and pixels come from two
    // separate tools, so a caller compares bgra.size() with the dimensions before indexing.
    RunTool({FindTool("ffmpeg"), "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra",
             "-"},
            &pic.bgra);
    return pic;
}

}  // namespace

// A fixed clock makes the stamps comparable as text. The stamp goes before the extension, and only
// a dot in the last path component starts one.
TEST(ScreenRecNames, DateStampsAndFrameIntervals)
{
    SetRecDateClock([] {
        std::tm t{};
        t.tm_year = 124;
        t.tm_mon = 4;
        t.tm_mday = 3;
        t.tm_hour = 14;
        t.tm_min = 5;
        t.tm_sec = 9;
        return t;
    });
    EXPECT_STREQ(GetDateTimeString(), "20240503_140509");
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/u/Desktop/Screnvo.mp4", "/home/u/Desktop/Screnvo_20240503_140509.mp4"},
        {"/home/u/my.films/take", "/home/u/my.films/take_20240503_140509"},
        {"/home/u/take", "/home/u/take_20240503_140509"},
        {"/home/u/a.b.c.zem", "/home/u/a.b.c_20240503_140509.zem"},
        {"Screnvo.mp4", "Screnvo_20240503_140509.mp4"},
    };
    // In /home/u/my.films/take the only dot belongs to the folder, so the stamp is appended at the
    // end. In a.b.c.zem the last dot counts and the stamp lands between c and .zem.
    for (const auto& c : cases) EXPECT_STREQ(AddDateToFileName(c.in), c.out) << c.in;
    SetRecDateClock(nullptr);
    // With the test clock removed the date is the real one, so only the shape can be checked: 8
    // digits, an underscore and 6 digits make 15 characters.
    EXPECT_EQ(strlen(GetDateTimeString()), 15u);
    // The interval is 1000 / fps with the fraction cut off: 1000 / 29.97 = 33.4 gives 33 and 1000
    // / 60 = 16.7 gives 16. Rounding to nearest would give 17 for the last.
    EXPECT_EQ(MinFrameIntervalMs(29.97), 33);
    EXPECT_EQ(MinFrameIntervalMs(30), 33);
    EXPECT_EQ(MinFrameIntervalMs(60), 16);
}

// The current rate covers the time since the last update, the average the time since the start.
// For 5 of 30 dropped: 1000 ms at 30 fps are 30 slots, less 5 leaves 25 a second; over 10000 ms,
// 300 slots less 5 make 29.5. A rate whose time span is 0 keeps its old value, which avoids a
// division by zero.
TEST(ScreenRecStatistics, RatesFollowSlotsAndTicks)
{
    const struct {
        const char* what;
        RecStatistics before;
        double fps;
        uint32_t now, last, start, dropped, droppedAtLast;
        RecStatistics after;
    } cases[] = {
        {"nothing dropped", {30, 30, 0, 30}, 30, 11000, 10000, 0, 0, 0, {30, 30, 30, 30}},
        {"5 of 30 dropped in the last second", {30, 30, 30, 30}, 30, 11000, 10000, 1000, 5, 0, {25, 25, 30, 29.5}},
        {"more dropped than slots: current 0", {30, 20, 30, 30}, 30, 10500, 10000, 500, 40, 0, {0, 0, 30, 26}},
        {"dt 0 and T 0 keep the rates", {12, 10, 14, 13}, 30, 5000, 5000, 5000, 3, 1, {12, 10, 14, 13}},
        {"dt 0 only keeps current, worst and best", {12, 10, 14, 13}, 60, 7000, 7000, 5000, 20, 1, {12, 10, 14, 50}},
    };
    for (const auto& c : cases) {
        RecStatistics s = c.before;
        // In the case with 40 drops, 500 ms hold only 15 slots. The result is held at 0 and
        // becomes the worst rate too, while the average is (300 - 40) / 10 = 26.
        UpdateRecStatistics(s, c.fps, c.now, c.last, c.start, c.dropped, c.droppedAtLast);
        EXPECT_DOUBLE_EQ(s.current, c.after.current) << c.what;
        EXPECT_DOUBLE_EQ(s.worst, c.after.worst) << c.what;
        EXPECT_DOUBLE_EQ(s.best, c.after.best) << c.what;
        EXPECT_DOUBLE_EQ(s.average, c.after.average) << c.what;
    }
}

// The stream is what the capture delivers, the output what the file holds. They differ only for a
// fixed output size, where the stream keeps the display's proportions inside it. 1440 x 900 into
// 854 x 480 is bound by the height: 480 * 1440 / 900 = 768. Into 480 x 854 the width binds: 480 *
// 900 / 1440 = 300.
TEST(ScreenRecControlStart, StreamAndOutputSizes)
{
    const struct {
        const char* what;
        int32_t displayno;
        uint8_t hidpi, outres, areaset;
        // The meaning follows the flags: with outres set, a and b are the output size and c and d
        // are unused; otherwise the four are startx, starty, width and height, which matter once
        // areaset is 1.
        int32_t a, b, c, d;  // outwidth, outheight or the area
        // Zeros mark a case whose start is expected to be refused; the loop derives that from
        // streamW alone.
        int32_t streamW, streamH, outW, outH;
    } cases[] = {
        {"HiDPI display in points", 0, 0, 0, 0, 0, 0, 0, 0, 1440, 900, 1440, 900},
        {"HiDPI display in pixels", 0, 1, 0, 0, 0, 0, 0, 0, 2880, 1800, 2880, 1800},
        {"hidpi on an ordinary display", 1, 1, 0, 0, 0, 0, 0, 0, 1440, 900, 1440, 900},
        {"fixed output 854 x 480", 1, 0, 1, 0, 854, 480, 0, 0, 768, 480, 854, 480},
        {"fixed output taller than wide", 1, 0, 1, 0, 480, 854, 0, 0, 480, 300, 480, 854},
        {"area", 1, 0, 0, 1, 100, 50, 320, 200, 320, 200, 320, 200},
        {"area of width 0", 1, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0},
        {"display number beyond the table", 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"display number of a window", -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.mode.displayno = c.displayno;
        rig.mode.hidpi = c.hidpi;
        rig.mode.outres = c.outres;
        rig.mode.areaset = c.areaset;
        if (c.outres) {
            rig.mode.outwidth = c.a;
            rig.mode.outheight = c.b;
        } else {
            rig.mode.startx = c.a;
            rig.mode.starty = c.b;
            rig.mode.width = c.c;
            rig.mode.height = c.d;
        }
        rig.Make();
        if (c.displayno < 0) {
            // A window target is the window recording's; the display start refuses it.
            EXPECT_FALSE(rig.ctl->startDisplayRec()) << c.what;
            continue;
        }
        // All cases with displayno 0 or more go through the start timer, as a real start does, so
        // a refusal shows up as a message box and not as a return value.
        const bool started = rig.Start();
        EXPECT_EQ(started, c.streamW > 0) << c.what;
        if (!started) {
            EXPECT_EQ(rig.host.boxes, std::vector<std::string>{kRecCaptureStartFailed}) << c.what;
            EXPECT_FALSE(FileExists(rig.dir / "rec.mp4")) << c.what;
            // Timer 1 runs while a recording does. A refused start must not leave it behind, or it
            // would tick without a recording.
            EXPECT_FALSE(rig.ctl->timerRunning(1)) << c.what;
            continue;
        }
        tagScreenRecState* st = rig.ctl->recState();
        // The state belongs to the running recording and is gone after screenRec_End, as the last
        // check shows, so its sizes are read before the end.
        ASSERT_TRUE(st);
        EXPECT_EQ(st->srcWidth, c.streamW) << c.what;
        EXPECT_EQ(st->srcHeight, c.streamH) << c.what;
        EXPECT_EQ(st->outWidth, c.outW) << c.what;
        EXPECT_EQ(st->outHeight, c.outH) << c.what;
        EXPECT_TRUE(rig.ctl->timerRunning(1)) << c.what;
        rig.ctl->screenRec_End();
        EXPECT_FALSE(rig.ctl->isRecording());
        EXPECT_EQ(rig.ctl->recState(), nullptr);
    }
}

// Looks at the encoded pixels, since the sizes alone don't show where the picture sits. The 768
// wide stream in 854 columns leaves 86, split into 43 on each side: columns 0 to 42 and 811 to 853
// are black, 43 to 810 hold the picture.
TEST(ScreenRecControlStart, FittedOutputHasBlackColumns)
{
    if (FindTool("ffprobe").empty() || FindTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
    Rig rig;
    rig.mode.displayno = 1;
    rig.mode.outres = 1;
    rig.mode.outwidth = 854;
    rig.mode.outheight = 480;
    // A high quality keeps compression from smearing the bright picture far into the black
    // columns.
    rig.mode.quality = 90;
    ASSERT_TRUE(rig.Start());
    rig.WaitForPictures(3, "fitted output");
    rig.ctl->screenRec_End();
    const Picture pic = FirstFrame(rig.dir / "rec.mp4");
    ASSERT_EQ(pic.width, 854);
    ASSERT_EQ(pic.height, 480);
    ASSERT_EQ(pic.bgra.size(), size_t(854) * 480 * 4);
    // The synthetic picture is bright everywhere (each byte 0x80 or more).
    auto level = [&](int x) {
        // Takes row 240, halfway down, and averages blue, green and red; the alpha byte is left
        // out because it says nothing about brightness.
        const size_t at = (size_t(240) * 854 + size_t(x)) * 4;
        return (uint8_t(pic.bgra[at]) + uint8_t(pic.bgra[at + 1]) + uint8_t(pic.bgra[at + 2])) / 3;
    };
    // The closest samples, 40 and 814, lie 3 columns outside the picture's edges, and 46 and 807
    // below lie 3 inside. That leaves room for blur at the border, as do the thresholds 40 and 90.
    for (int x : {0, 20, 40, 814, 833, 853}) EXPECT_LT(level(x), 40) << "column " << x;
    for (int x : {46, 200, 427, 600, 807}) EXPECT_GT(level(x), 90) << "column " << x;
}

// Only the desktop folder is created on demand. A path in another missing folder is refused with
// the write message, and nothing is left on disk.
TEST(ScreenRecControlStart, OutputFolders)
{
    const struct {
        const char* what;
        const char* name;  // under the test folder
        bool starts;
    } cases[] = {
        {"a missing folder", "missing/rec.mp4", false},
        {"the desktop folder, made when missing", "Desktop/rec.mp4", true},
        {"an existing file is replaced", "old.mp4", true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.SetPath(c.name);
        // Written in each case, though only the last one records over it. Its text is no MP4, so
        // finding a proper header afterwards proves that the old content was replaced.
        ASSERT_TRUE(WriteFileText(rig.dir / "old.mp4", "not a movie"));
        EXPECT_EQ(rig.Start(), c.starts) << c.what;
        if (!c.starts) {
            EXPECT_EQ(rig.host.boxes, std::vector<std::string>{kRecWriteFailedAtStart}) << c.what;
            EXPECT_FALSE(FileExists(rig.mode.path)) << c.what;
            continue;
        }
        EXPECT_TRUE(rig.host.boxes.empty()) << c.what;
        rig.WaitForPictures(2, c.what);
        rig.ctl->screenRec_End();
        const std::vector<uint8_t> head = ReadFileBytes(rig.mode.path);
        ASSERT_GE(head.size(), 8u) << c.what;
        // An MP4 file begins with a four byte box size followed by the box type, so the type is at
        // bytes 4 to 7.
        EXPECT_EQ(std::string(head.begin() + 4, head.begin() + 8), "ftyp") << c.what;
    }
}

// A stored file count below the options' range (1, 0, a damaged settings
// file) is taken as 2, like 2 itself.
class ScreenRecControlLoop : public testing::TestWithParam<int32_t> {};

// Three files of 3 seconds with room for two: when the third starts, the first is deleted. Then
// the capture refuses a fourth, and that failed start must neither delete another file nor leave a
// timer running.
TEST_P(ScreenRecControlLoop, KeepsTheNewestFilesAndEndsOnARefusedStart)
{
    Rig rig;
    rig.SetPath("loop.mp4");
    rig.mode.limitloop = 1;
    rig.mode.deloldfile = 1;
    rig.mode.maxfilenum = GetParam();
    rig.mode.timelimit = 1;
    rig.mode.limitsec = 3;
    std::vector<std::string> files;
    ASSERT_TRUE(rig.Start());
    files.push_back(rig.ctl->outputPath());
    // Each round waits for real pictures, lets the test's time reach the 3 second limit, and gives
    // one more step for timer 0 to start the next file.
    for (int n = 0; n < 2; ++n) {
        rig.WaitForPictures(2, "file " + std::to_string(n + 1));
        rig.RunFor(3000);
        EXPECT_FALSE(rig.ctl->isRecording()) << "the limit ended file " << n;
        rig.RunFor(100);  // the start timer
        ASSERT_TRUE(rig.ctl->isRecording()) << "file " << n + 2 << " started";
        files.push_back(rig.ctl->outputPath());
    }
    // The writer makes the file on its thread.
    EXPECT_TRUE(WaitUntil([&] { return FileExists(files[2]); }, kWaitLimit, "the last file is made"));
    EXPECT_NE(files[0], files[1]);
    EXPECT_NE(files[1], files[2]);
    // The second file starts at tick 1003100, 3.1 seconds in, so its stamp reads 14:00:03.
    EXPECT_EQ(files[1], (rig.dir / "loop_20240503_140003.mp4"));
    EXPECT_FALSE(FileExists(files[0]));
    EXPECT_TRUE(FileExists(files[1]));
    EXPECT_TRUE(FileExists(files[2]));
    EXPECT_EQ(rig.ctl->oldFiles(), (std::vector<std::string>{files[1], files[2]}));

    // The refusal is set while the third file still records, so it meets the next start. The 3100
    // ms are that file's 3 seconds plus the step that fires the start timer.
    ASSERT_TRUE(SyntheticRefuseCaptures(*rig.displays, 1));
    rig.RunFor(3100);
    EXPECT_FALSE(rig.ctl->isRecording());
    EXPECT_EQ(rig.host.boxes, std::vector<std::string>{kRecCaptureStartFailed});
    // The old file may go only once its successor runs. Deleting it before the refused start would
    // leave one file instead of the two that are to be kept.
    EXPECT_TRUE(FileExists(files[1]));
    EXPECT_TRUE(FileExists(files[2]));
    EXPECT_EQ(rig.ctl->oldFiles(), (std::vector<std::string>{files[1], files[2]}));
    EXPECT_FALSE(rig.ctl->timerRunning(0));
    EXPECT_FALSE(rig.ctl->timerRunning(1));
}

// The expectations are the same for all three values, which shows that 1 and -5 behave like 2.
INSTANTIATE_TEST_SUITE_P(FileCounts, ScreenRecControlLoop, testing::Values(2, 1, -5));

// Reaching the time limit runs the sleep command once, but in loop mode the next file starts
// instead. The command is a script that appends a line to a marker file, so a second run would
// show as a second line.
TEST(ScreenRecControlLimits, SleepOnlyWithoutLoop)
{
    // Supplies just the folder for script and marker, which must outlive the rigs made inside the
    // loop.
    Rig outer;
    const std::string marker = outer.dir / "slept";
    const std::string script = outer.dir / "sleep.sh";
    ASSERT_TRUE(WriteFileText(script, "#!/bin/sh\necho slept >> '" + marker + "'\n"));
    // The environment case names the script itself as the command, so it needs the execute
    // permission; the other case passes it to /bin/sh.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const struct {
        const char* what;
        uint8_t loop;
        bool viaEnvironment;  // else the setting names "/bin/sh SCRIPT"
    } cases[] = {
        {"the test's program in the environment", 0, true},
        {"a setting of two words, run without a shell", 0, false},
        {"a loop never sleeps", 1, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.mode.timelimit = 1;
        rig.mode.limitsec = 1;
        rig.mode.limitsleep = 1;
        rig.mode.limitloop = c.loop;
        if (c.viaEnvironment)
            setenv("ZEMPLAYER_SUSPEND_COMMAND", script.c_str(), 1);
        else
            rig.machine.sleepCommand = "/bin/sh " + script;
        ASSERT_TRUE(rig.Start());
        rig.RunFor(1000);
        EXPECT_FALSE(rig.ctl->isRecording()) << c.what;
        if (c.loop) {
            rig.RunFor(100);
            EXPECT_TRUE(rig.ctl->isRecording()) << c.what << ": the next file started";
            // An absence can't be waited for, so a wrongly started command gets 300 ms of real
            // time to leave its mark.
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(FileExists(marker)) << c.what;
        } else {
            // The result is not used here: on a timeout the comparison below fails and reports the
            // content. The pause in between gives a second run time to add its line.
            WaitUntil([&] { return ReadFileText(marker) == "slept\n"; }, kWaitLimit, c.what);
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(ReadFileText(marker), "slept\n") << c.what << ": once";
            // The next case must start without a marker, above all the loop case, which expects
            // none.
            std::filesystem::remove(marker);
        }
        // The variable belongs to the whole process and would otherwise still be set for the next
        // case, which is to be served by the setting.
        unsetenv("ZEMPLAYER_SUSPEND_COMMAND");
    }
}

// Loop mode is on so that a failure mistaken for a reached limit would show itself by starting
// another file. Both failures have to end the recording with one message and leave timer 0 idle.
TEST(ScreenRecControlLimits, FailuresWhileRecordingEndWithoutANextFile)
{
    if (FindTool("ffprobe").empty()) GTEST_SKIP() << "ffprobe is needed";
    const struct {
        const char* what;
        bool captureFails;  // else the writer fails
        const char* message;
    } cases[] = {
        {"the capture stops", true, kRecCaptureStopped},
        {"the writer fails", false, kRecWriteFailed},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.mode.limitloop = 1;
        rig.mode.sizelimit = 1;
        // This is 10 million bytes, far more than a few pictures of 160 x 90 need, so the size
        // limit does not end the recording before the failure.
        rig.mode.limitsize = 0.01;
        ASSERT_TRUE(rig.Start()) << c.what;
        rig.WaitForPictures(8, c.what);
        if (c.captureFails) {
            // The capture's thread sees its stop: the timer tick after that
            // ends the recording.
            ASSERT_TRUE(SyntheticFailRunningCaptures(*rig.displays));
            // The condition itself advances the timers: how soon the capture's thread notices the
            // stop is not known, so ticks go on until one sees it.
            EXPECT_TRUE(WaitUntil(
                [&] {
                    rig.RunFor(100);
                    return !rig.ctl->isRecording();
                },
                kWaitLimit, std::string(c.what) + ": the recording ends"));
        } else {
            // Sets the flag in the recording's state directly in place of a real disk error; the
            // timer handler picks it up at the next tick.
            rig.ctl->recState()->writeFailed = 1;
            rig.RunFor(100);
            EXPECT_FALSE(rig.ctl->isRecording()) << c.what << ": ended at the next timer tick";
        }
        EXPECT_EQ(rig.host.boxes, std::vector<std::string>{c.message}) << c.what;
        EXPECT_FALSE(rig.ctl->timerRunning(0)) << c.what << ": no next file";
        // Five more ticks, where a single one is enough to start a next file in loop mode.
        rig.RunFor(500);
        EXPECT_FALSE(rig.ctl->isRecording()) << c.what;
        if (c.captureFails) {
            const avftest::Probe p = avftest::ProbeFile(rig.ctl->outputPath());
            const auto* v = p.First("video");
            ASSERT_TRUE(v) << "what was recorded plays";
            // Eight slots were written before the failure; asking for more than 5 frames leaves
            // some slack and still proves that the file was finished properly.
            EXPECT_GT(std::atoi(v->at("nb_frames").c_str()), 5);
        }
    }
}

// Measures two things: how many steps pass between reaching the limit and the end, and how far the
// finished file is from the limit.
TEST(ScreenRecControlLimits, SizeLimitEndsTheFile)
{
    // 1440 x 900 of uncompressed pictures grows fast. A small MP4 movie
    // grows by a few kB a second, far less than the writer's output buffers
    // hold: its size counts what the writer was given, so the file ends
    // about a second after the limit, not once the buffers reach the disk.
    // The finished MP4 is rewritten with one index in place of the
    // recording's fragments, whose boxes are a tenth of so small a movie:
    // it may end that much below the size that reached the limit.
    const struct {
        const char* name;
        int32_t displayno;
        uint8_t zem;
        double limitGB;
        int64_t maxOver;   // bytes the file may end above the limit; -1: any
        int64_t maxUnder;  // bytes the finished file may end below it
    } cases[] = {{"big.zem", 1, 1, 0.01, -1, 0}, {"small.mp4", 2, 0, 0.00005, 25000, 10000}};
    for (const auto& c : cases) {
        Rig rig;
        rig.mode.displayno = c.displayno;
        rig.mode.zemout = c.zem;
        rig.mode.zemtype = 1;  // ZEM-RGB
        rig.mode.sizelimit = 1;
        rig.mode.limitsize = c.limitGB;
        rig.SetPath(c.name);
        ASSERT_TRUE(rig.Start()) << c.name;
        const auto limit = int64_t(c.limitGB * 1e9);
        // Steps of 100 ms (real and timer time): when the file reached the
        // limit and when the recording ended. A slow build (the thread
        // sanitizer's) may take most of a minute to reach the limit; the
        // steps go on long enough after it for the end to be seen.
        int reachedAt = -1, endedAt = -1;
        // Up to 1200 steps, at least two minutes, are allowed for reaching the limit. Once it is
        // reached at step i, the loop runs at most to step i + 39, about 4 seconds more.
        for (int i = 0; endedAt < 0 && i < (reachedAt < 0 ? 1200 : reachedAt + 40); ++i) {
            std::this_thread::sleep_for(100ms);
            // The size must be read before RunFor, because that call may end the recording and
            // take its state away.
            if (reachedAt < 0 && ScreenRec_GetFileSize(rig.ctl->recState()) >= limit) reachedAt = i;
            rig.RunFor(100);
            if (!rig.ctl->isRecording()) endedAt = i;
        }
        ASSERT_GE(reachedAt, 0) << c.name;
        ASSERT_GE(endedAt, reachedAt) << c.name;
        // A check each second is 10 steps apart; the eleventh allows for the size being sampled
        // just before a timer step.
        EXPECT_LE(endedAt - reachedAt, 11) << c.name << ": the size is looked at once a second";
        EXPECT_GE(int64_t(std::filesystem::file_size(rig.mode.path)), limit - c.maxUnder) << c.name;
        if (c.maxOver >= 0) {
            EXPECT_LE(int64_t(std::filesystem::file_size(rig.mode.path)), limit + c.maxOver) << c.name;
        }
    }
}

// Source 1 reaches the recorder only while recording, and delivery too when the video monitor is
// delivered. Source 2 goes to the monitor alone, source 3 to the camera and, with camera delivery
// on, to delivery as well. Source 4 goes to delivery in any case; 0 and 5 are dropped.
TEST(ScreenRecRouter, SourcesReachTheirReceivers)
{
    struct Got {
        int rec = 0, mon = 0, cam = 0, delivered = 0;
    } got;
    bool videoMonDelivery = false, camDelivery = false;
    struct Receivers : IRecSound, IRecMonitorSound {
        Got& got;
        // References, so that the loop can switch delivery between cases without making new
        // receivers.
        bool &videoMon, &cam;
        Receivers(Got& g, bool& v, bool& c) : got(g), videoMon(v), cam(c) {}
        bool recPutSound(tagScreenRecState*, const void*, int32_t) override { return ++got.rec, true; }
        void recMonPutSound(const void*, uint32_t) override { ++got.mon; }
        void cameraWriteAudio(const void*, uint32_t) override { ++got.cam; }
        void deliveryPutSound(int source, const uint8_t*, int bytes, int rate, int ch, int bits) override
        {
            EXPECT_EQ(bytes, 16);
            // Packs three checks into one number: 44100 * 1000 + 2 * 100 + 16 = 44100216, that is
            // 44.1 kHz, two channels, 16 bits.
            EXPECT_EQ(rate * 1000 + ch * 100 + bits, 44100216);
            // Keeps the source number and not a count, so the table can tell which source was
            // delivered; 0 means none.
            got.delivered = source;
        }
        bool deliveryVideoMon() override { return videoMon; }
        bool deliveryWebCam() override { return cam; }
    } receivers(got, videoMonDelivery, camDelivery);
    Rig rig;  // made last: the control goes before its receivers
    rig.links.sound = &receivers;
    rig.links.monitor = &receivers;
    rig.Make();
    const struct {
        int source;
        bool recording, videoMon, cam;
        Got want;
    } cases[] = {
        {1, false, true, true, {0, 0, 0, 0}},  {1, true, false, false, {1, 0, 0, 0}},
        {1, true, true, false, {1, 0, 0, 1}},  {2, false, true, true, {0, 1, 0, 0}},
        {2, true, false, false, {0, 1, 0, 0}}, {3, false, false, false, {0, 0, 1, 0}},
        {3, true, false, true, {0, 0, 1, 3}},  {4, false, false, false, {0, 0, 0, 4}},
        {5, true, true, true, {0, 0, 0, 0}},   {0, true, true, true, {0, 0, 0, 0}},
    };
    const uint8_t pcm[16] = {};
    for (const auto& c : cases) {
        // The recording is started or ended only where the wanted state changes, so neighbouring
        // cases share one recording.
        if (c.recording != rig.ctl->isRecording()) {
            if (c.recording)
                ASSERT_TRUE(rig.Start());
            else
                rig.ctl->screenRec_End();
        }
        videoMonDelivery = c.videoMon;
        camDelivery = c.cam;
        // Clears the counters of the previous case; starting or stopping in between can't disturb
        // them either, as this comes after it.
        got = {};
        // The free function is given no control, so this also covers its way to the rig's one. The
        // last check below calls the control's own method instead.
        xferSound(c.source, pcm, sizeof pcm);
        const std::string what = "source " + std::to_string(c.source) + (c.recording ? " recording" : "");
        EXPECT_EQ(got.rec, c.want.rec) << what;
        EXPECT_EQ(got.mon, c.want.mon) << what;
        EXPECT_EQ(got.cam, c.want.cam) << what;
        EXPECT_EQ(got.delivered, c.want.delivered) << what;
    }
    rig.ctl->screenRec_End();
    got = {};
    rig.ctl->xferSound(1, pcm, sizeof pcm);
    EXPECT_EQ(got.rec, 0) << "source 1 after the recording ended is dropped";
}

// Four threads, one for each source from 1 to 4, push sound while the main thread starts and stops
// recordings. It checks that each start succeeds; a thread sanitizer would show races between the
// router and a recording that is going away.
TEST(ScreenRecRouter, ThreadsFeedWhileRecordingsStartAndStop)
{
    Rig rig;
    rig.mode.audio = 1;
    rig.Make();
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int source = 1; source <= 4; ++source)
        feeders.emplace_back([&, source] {
            // 1764 bytes are 10 ms of sound at 44.1 kHz, stereo, 16 bits: 441 frames of 4 bytes.
            std::vector<uint8_t> pcm(1764, uint8_t(source));
            while (!stop) {
                xferSound(source, pcm.data(), uint32_t(pcm.size()));
                std::this_thread::sleep_for(1ms);
            }
        });
    // The environment variable allows a longer soak; without it the loop lasts 3 seconds, or
    // longer if four recordings take more.
    const int seconds = std::getenv("ZEM_REC_ROUTER_SECONDS") ? std::atoi(std::getenv("ZEM_REC_ROUTER_SECONDS")) : 3;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // At least four recordings start and stop under the feeders, however
    // long a loaded machine (or a sanitizer) makes each one take.
    constexpr int kLeastRecordings = 4;
    int recordings = 0;
    while (recordings < kLeastRecordings || std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(rig.Start());
        std::this_thread::sleep_for(20ms);
        rig.ctl->screenRec_End();
        ++recordings;
    }
    stop = true;
    // The feeders use stop and the router, so they are joined before the rig and its control are
    // destroyed.
    for (auto& t : feeders) t.join();
    EXPECT_GE(recordings, kLeastRecordings);
}

namespace {

// The area overlay: records what the control asks of it.
class FakeOverlay : public IRecAreaOverlay {
public:
    // The log belongs to the test case, because the control owns the overlay and drops it before
    // the calls are compared.
    explicit FakeOverlay(std::vector<std::string>& log) : m_Log(log) {}
    void setM_DisplayNo(int32_t no) override { m_Log.push_back("display " + std::to_string(no)); }
    void createWindow(int32_t no) override { m_Log.push_back("create " + std::to_string(no)); }
    void killWindow() override { m_Log.push_back("kill"); }
    // Logs only the third value, the width, which is enough to recognise the preset: 64 gives
    // "rect 64".
    void setRect(const double r[4]) override { m_Log.push_back("rect " + std::to_string(int(r[2]))); }
    void startConfirm(const std::string& name) override { m_Log.push_back("confirm " + name); }
    void startSelect() override { m_Log.push_back("select"); }
    void getSelectRect(double r[4]) const override
    {
        // The fractions show that the control cuts them off: 10.7 becomes startx 10 and 64.9
        // becomes width 64, where rounding would give 11 and 65.
        const double sel[4] = {10.7, 20.2, 64.9, 48.5};
        std::copy(sel, sel + 4, r);
    }
    double subRectWidth() const override { return 0; }

private:
    std::vector<std::string>& m_Log;
};

}  // namespace

// Follows a start from the options dialog to the recording. A window target ends in a prompt with
// click monitoring on; a whole display records at once; an area first goes through the saved areas
// and the overlay, and records after the user's confirmation.
TEST(ScreenRecControlStart, DialogWindowPromptsAndAreaChoice)
{
    const struct {
        const char* what;
        int32_t displayno;
        uint8_t areaset;
        const char* audioName;
        bool dialogOk;
        // An empty choice means the dialog was cancelled. An accepted one without a name lets the
        // user draw the area, and one with a name shows the preset's rectangle for confirmation.
        RecAreaChoice choice;
        std::vector<std::string> boxes;
        std::vector<std::string> overlay;
        bool records;
    } cases[] = {
        {"cancelled dialog", 2, 0, "mic", false, {}, {}, {}, false},
        {"window target with system sound", -1, 0, "内部音声", true, {}, {kRecWindowPromptAudio}, {}, false},
        {"window target with a microphone", -1, 0, "mic", true, {}, {kRecWindowPrompt}, {}, false},
        {"whole display", 2, 0, "mic", true, {}, {}, {}, true},
        {"area, saved areas cancelled", 2, 1, "mic", true, {}, {}, {"display 2", "kill"}, false},
        {"area drawn by the user",
         2,
         1,
         "mic",
         true,
         {true, "", {}},
         {},
         {"display 2", "kill", "create 2", "select", "kill"},
         true},
        {"area from a preset",
         2,
         1,
         "mic",
         true,
         {true, "left", {0, 0, 64, 48}},
         {},
         {"display 2", "kill", "create 2", "rect 64", "confirm left", "kill"},
         true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> overlay;
        bool clickMonitor = false;
        // One object plays both the dialogs and the window target, answering at once with the
        // case's values, so no real window is needed.
        struct Controller : IRecController, IRecWindowTarget {
            bool dialogOk;
            RecAreaChoice choice;
            std::vector<std::string>& overlay;
            bool& clickMonitor;
            Controller(bool ok, const RecAreaChoice& ch, std::vector<std::string>& o, bool& m)
                : dialogOk(ok), choice(ch), overlay(o), clickMonitor(m)
            {
            }
            int recDialog(tagRecMode&) override { return dialogOk ? 1 : 0; }
            std::unique_ptr<IRecAreaOverlay> makeOverlay() override { return std::make_unique<FakeOverlay>(overlay); }
            RecAreaChoice areaSelDialog(IRecAreaOverlay*) override { return choice; }
            void setMouseClickMonitorforWindowCapture(bool on) override { clickMonitor = on; }
        } controller(c.dialogOk, c.choice, overlay, clickMonitor);
        Rig rig;  // made last: the control goes before its controller
        rig.mode.displayno = c.displayno;
        rig.mode.areaset = c.areaset;
        snprintf(rig.mode.curaudioname, sizeof rig.mode.curaudioname, "%s", c.audioName);
        rig.links.controller = &controller;
        rig.links.window = &controller;
        rig.Make().screenRec_Start();
        // screenRec_Start posts its work to the host, so nothing of the dialog has happened until
        // the posted calls run.
        rig.host.RunPosted();
        // An overlay exists at this point only when an area was accepted and awaits confirmation;
        // in the other cases this step is skipped.
        if (rig.ctl->overlay()) {
            // The user confirms the area: the trimming dialog answers OK.
            rig.ctl->desktopWindow();
            rig.host.RunPosted();
        }
        // Fires the start timer if the path so far armed one. For a cancelled dialog or a window
        // target it must change nothing.
        rig.host.FireTimers();
        EXPECT_EQ(rig.host.boxes, c.boxes) << c.what;
        EXPECT_EQ(overlay, c.overlay) << c.what;
        EXPECT_EQ(clickMonitor, c.displayno < 0) << c.what;
        EXPECT_EQ(rig.ctl->isRecording(), c.records) << c.what;
        if (c.records && c.areaset) {
            EXPECT_EQ(rig.ctl->recKind(), 3) << c.what;
            // Holds for the preset as well, whose own rectangle starts at 0: the area is read back
            // from the overlay at confirmation, not taken from the preset.
            EXPECT_EQ(rig.mode.startx, 10) << c.what;
            EXPECT_EQ(rig.mode.width, 64) << c.what;
            EXPECT_EQ(rig.ctl->recState()->srcWidth, 64) << c.what;
            EXPECT_EQ(rig.ctl->recState()->srcHeight, 48) << c.what;
        }
    }
}
