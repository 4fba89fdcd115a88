/*
 * Drives the editor's controller through launch, use and quit against a fake host that records
 * what the window was told to do. The test's thread acts as the main thread, so blocks posted by
 * the command thread wait until a test runs them. The settings file in the test's home carries
 * state from one quit to the next launch, and several tests launch repeatedly to check it. The
 * layout, auto-hide and thread-stack rules are checked at the end without a controller, by tables
 * of inputs and expected results.
 */
#include "AppDelegate.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "CommandThread.h"
#include "EditCmdItem.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"
#include "Que.h"
#include "RingBuf.h"
#include "ThreadJoin.h"

using namespace zemcut;

namespace fs = std::filesystem;

namespace {

// Runs within one test share the same settings file, so what one quit saves is what the next
// launch reads.
class Controller : public EditorTestHome {
protected:
    // One whole run of the program: fresh globals, launch, then the quit.
    void Run(FakeEditorHost& host, const std::function<void(AppDelegate&)>& during = {})
    {
        // The globals left by an earlier run are dropped before new ones are made, and both steps
        // come before the controller, which uses them from its launch on.
        EditorStateShutdown();
        EditorStateInit();
        AppDelegate app(&host);
        app.applicationDidFinishLaunching();
        // An empty function converts to false, so a run without a callback is just launch and
        // quit.
        if (during) during(app);
        app.applicationWillTerminate();
        // Checked while the controller still exists: the quit itself has to end the thread, not
        // the destructor.
        EXPECT_FALSE(app.commandThreadRunning());
    }
};

tagWindowFrame Frame(int x, int y, int cx, int cy) { return {x, y, cx, cy}; }
bool Same(const tagWindowFrame& a, const tagWindowFrame& b)
{
    return a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy;
}

// Asks the running thread for its real attributes, so the size is the one the system gave and not
// the one requested. If the query fails, 0 is still sent, because the test is blocked on the
// future and would otherwise never end.
void* ReportStack(void* arg)
{
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    static_cast<std::promise<size_t>*>(arg)->set_value(size);
    return nullptr;
}

}  // namespace

TEST_F(Controller, LaunchDocumentsGoToTheListOrTheMovieReaderAfterTheSettings)
{
    struct Case {
        const char* name;
        const char* call;
    };
    // The ending has to be ".mvl" with its dot, in upper or lower case. "amvl" has no dot,
    // "a.mvl2" goes on after it, and "mv" is shorter than the ending, so a check from the back
    // must not run off the front. A bare ".mvl" counts as a list.
    const Case cases[] = {
        {"movie.mvl", "listOpen"}, {"MOVIE.MVL", "listOpen"}, {"/x/a.Mvl", "listOpen"}, {"a.mvl2", "fileOpen"},
        {"amvl", "fileOpen"},      {"mv", "fileOpen"},        {".mvl", "listOpen"},     {"a.mv", "fileOpen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorStateShutdown();
        EditorStateInit();
        // The name is stored before the controller exists and handed on during the launch, so it
        // has to be set first.
        ASSERT_TRUE(SetLaunchDocument(c.name));
        FakeEditorHost host;
        std::vector<std::string> calls;
        AppDelegate app(&host);
        // The observer is attached before the launch because the document is opened within it. Its
        // checks run at the moment of the call, which proves that the settings were already loaded
        // then.
        app.m_OpenObserver = [&](const char* call, const char* path) {
            EXPECT_TRUE(app.configLoaded());
            const uint32_t magic = EditorState().m_Config.m_Magic;  // by value: packed field
            EXPECT_EQ(magic, 0x12345678u);
            EXPECT_STREQ(path, c.name);
            calls.push_back(call);
        };
        app.applicationDidFinishLaunching();
        app.applicationWillTerminate();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.call);
        // The std::string makes this compare text; two plain char pointers would compare
        // addresses.
        EXPECT_FALSE(c.call == std::string("listOpen") ? app.listOpen(c.name) : app.fileOpen(c.name));
    }
    // 1024 characters need 1025 bytes with the terminator, and a name of that length is refused.
    std::string tooLong(1024, 'a');
    EXPECT_FALSE(SetLaunchDocument(tooLong.c_str()));
}

// The command thread is the window's: the quit joins it, so it is not
// still returning when the program's objects go.
TEST_F(Controller, QuitJoinsTheCommandThread)
{
    // Read again after three whole runs: had any of them started a detached thread, the count
    // would have grown.
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    for (int round = 0; round < 3; ++round) {
        FakeEditorHost host;
        Run(host);
    }
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
}

TEST_F(Controller, FirstLaunchUsesTheDefaultFrameAndNormalLayout)
{
    FakeEditorHost host;
    Run(host, [&](AppDelegate& app) {
        // The default frame is centred on a 1024 x 768 screen: (1024 - 800) / 2 = 112 and (768 -
        // 600) / 2 = 84. The bar takes the bottom 64 rows, from 600 - 64 = 536, and the preview
        // the rest.
        EXPECT_TRUE(Same(host.frame, Frame(112, 84, 800, 600)));
        EXPECT_EQ(host.minCx, 450);
        EXPECT_EQ(host.minCy, 64);
        EXPECT_TRUE(Same(host.bar, Frame(0, 536, 800, 64)));
        EXPECT_TRUE(Same(host.preview, Frame(0, 0, 800, 536)));
        EXPECT_TRUE(host.barVisible);
        EXPECT_EQ(host.level, 0);
        EXPECT_TRUE(app.m_InitEnd);
        EXPECT_EQ(app.m_PlayStat.load(), 3);
        EXPECT_STREQ(app.m_EncodeTempFileName, "ZEMCutTmp");
        EXPECT_EQ(std::string(app.m_WorkDir), home.string());
        for (const tagEncodeParam& slot : app.m_EncodeParam) {
            EXPECT_NE(slot.m_Event, nullptr);
            // The encode slots share one mutex, while each has an event.
            EXPECT_EQ(slot.m_Mutex, app.m_EncodeMutex);
            // A wait of 0 ms returns at once, and the timeout shows that the event starts
            // unsignalled.
            EXPECT_EQ(WaitForSingleObject(slot.m_Event, 0), WAIT_TIMEOUT);
        }
        // An empty ring offers one byte less than its size.
        EXPECT_EQ(EditorState().m_SoundRingBuf->GetFreeSize(), AppDelegate::kSoundRingBytes - 1);
    });
    // The file is written by the quit, so it is looked at only after Run has returned.
    EXPECT_EQ(fs::file_size(settingsFile()), 698u);
}

TEST_F(Controller, PresentationsStoreTheirFramesAndComeBackAtTheNextLaunch)
{
    FakeEditorHost host;
    Run(host, [&](AppDelegate& app) {
        host.SetWindowFrame(Frame(30, 40, 700, 500));  // the user moved and sized it
        app.enterSimpleDisplay();
        // Entering the simple display first stores the normal frame; it could not be restored
        // later, because the window is resized right after.
        EXPECT_TRUE(Same(Frame(EditorState().m_Config.m_WindowX, EditorState().m_Config.m_WindowY,
                               EditorState().m_Config.m_WindowCX, EditorState().m_Config.m_WindowCY),
                         Frame(30, 40, 700, 500)));
        EXPECT_FALSE(host.barVisible);
        EXPECT_EQ(host.level, 25);
        EXPECT_EQ(host.minCx, 0);
        // The small window is centred as well: (1024 - 320) / 2 = 352 and (768 - 240) / 2 = 264.
        EXPECT_TRUE(Same(host.frame, Frame(352, 264, 320, 240)));
        EXPECT_TRUE(Same(host.preview, Frame(0, 0, 320, 240)));
        EXPECT_EQ(host.focus, EditorFocus::Preview);

        host.SetWindowFrame(Frame(5, 6, 160, 120));
        app.leaveSimpleDisplay();
        // Leaving stores the simple display's frame in its own fields before the normal frame is
        // put back, so neither overwrites the other.
        EXPECT_EQ(EditorState().m_Config.m_FullWindowCX, 160);
        EXPECT_TRUE(host.barVisible);
        EXPECT_EQ(host.level, 0);
        EXPECT_EQ(host.minCx, 450);
        EXPECT_EQ(host.minCy, 64);
        EXPECT_TRUE(Same(host.frame, Frame(30, 40, 700, 500)));

        app.fullScreen();
        EXPECT_TRUE(host.fullScreen);
        EXPECT_TRUE(host.timer);
    });
    // Quit in full screen: the flag set, both stored frames as they were.
    std::ifstream in(settingsFile(), std::ios::binary);
    tagEditorConfig saved;
    in.read(reinterpret_cast<char*>(&saved), sizeof(saved));
    EXPECT_EQ(saved.m_FullScreen, 1);
    EXPECT_EQ(saved.m_WindowX, 30);
    EXPECT_EQ(saved.m_WindowCX, 700);
    // These values date from leaving the simple display; going to full screen and quitting there
    // must not replace them with the screen's size.
    EXPECT_EQ(saved.m_FullWindowX, 5);
    EXPECT_EQ(saved.m_FullWindowCX, 160);

    FakeEditorHost next;
    Run(next, [&](AppDelegate&) {
        EXPECT_TRUE(next.fullScreen);
        // Exactly one switch: a second toggle during the launch would leave full screen again.
        EXPECT_TRUE(std::count(next.log.begin(), next.log.end(), "full-on") == 1);
        next.ToggleFullScreen();  // leave it: the normal frame is the stored one
        EXPECT_TRUE(Same(next.frame, Frame(30, 40, 700, 500)));
    });

    // Rounds of launch and quit in the normal presentation keep the frame.
    for (int round = 0; round < 3; ++round) {
        FakeEditorHost again;
        Run(again);
        EXPECT_TRUE(Same(again.frame, Frame(30, 40, 700, 500)));
    }
}

// The operation is only simulated: the flag is set by hand and a helper thread clears it after 300
// ms. Closing is refused meanwhile, the quit has to raise the stop request and wait for the flag,
// and a command already queued is still carried out before the thread ends.
TEST_F(Controller, QuitWaitsForTheRunningOperationThenSaves)
{
    FakeEditorHost host;
    AppDelegate app(&host);
    app.applicationDidFinishLaunching();
    std::vector<std::pair<int, int>> commands;
    app.m_CommandObserver = [&](int cmd, int arg) { commands.emplace_back(cmd, arg); };
    EditorState().m_CmdQue->SetContent(new tagEditCmdItem{7, 3, nullptr});
    app.m_InOperation = 1;
    bool sawStop = false;
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A plain bool is enough here, because it is read only after the helper thread has been
        // joined.
        sawStop = app.m_StopReq;
        app.m_InOperation = 0;
    });
    EXPECT_FALSE(app.windowShouldClose());
    EXPECT_EQ(host.quitRequests, 0);
    auto start = std::chrono::steady_clock::now();
    app.applicationWillTerminate();
    auto waited = std::chrono::steady_clock::now() - start;
    worker.join();
    EXPECT_TRUE(sawStop);
    // The helper's sleep begins before the clock is read, so the measured wait can be somewhat
    // shorter than 300 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_FALSE(app.commandThreadRunning());
    // The observer fills this list on the command thread. Reading it without a lock is possible
    // because the quit has ended that thread.
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{7, 3}}));
    EXPECT_EQ(fs::file_size(settingsFile()), 698u);
    // With the operation over, the same call now agrees and asks the host to quit, once.
    EXPECT_TRUE(app.windowShouldClose());
    EXPECT_EQ(host.quitRequests, 1);
}

TEST_F(Controller, CommandThreadRunsTheControllersCommands)
{
    FakeEditorHost host;
    Run(host, [&](AppDelegate& app) {
        PostEditCmd(kEditCmdSimpleOn);
        // The array holds x, then y, and is handed over by pointer with the command.
        PostEditCmd(kEditCmdTelopArea, 0, new int32_t[2]{40, 30});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waiting for the second command's effect also means that the first was handled, so
        // exactly one block is waiting below. X is read after Y was seen, which relies on the
        // handler storing X first.
        while (app.m_TelopAreaY.load() != 30 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(app.m_TelopAreaX.load(), 40);
        EXPECT_EQ(app.m_TelopAreaY.load(), 30);
        // The window block waits for the main thread, here the test's.
        EXPECT_FALSE(app.m_FullWindow);
        EXPECT_EQ(host.RunPosted(), 1);
        EXPECT_TRUE(app.m_FullWindow);
        EXPECT_EQ(host.level, 25);
        EXPECT_FALSE(host.barVisible);
        // Nothing plays until there is something to play.
        PostEditCmd(kEditCmdPlayToggle);
        EXPECT_FALSE(PostWheelEditCmd(app, -1.0));
    });
}

// Values are treated one by one. A load limit of 12 is reset to 0, while the rotation is taken
// over, and the window style and a byte in a reserved field come back from the quit unchanged. One
// bad value therefore does not discard the whole file.
TEST_F(Controller, DamagedSettingsAreRepairedAndTheBackingScaleIsFollowed)
{
    tagEditorConfig cfg;
    MakeDefaultConfig(cfg, 1024, 768);
    cfg.m_LoadLimit = 12;
    cfg.m_ForceRotation = 3;
    cfg.m_WindowStyle = 2;
    cfg.m_Reserved1C5[7] = 0x42;
    {
        std::ofstream out(settingsFile(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(&cfg), sizeof(cfg));
    }
    FakeEditorHost host;
    Run(host, [&](AppDelegate& app) {
        EXPECT_EQ(EditorState().m_Config.m_LoadLimit, 0);
        EXPECT_EQ(EditorState().m_ForceRotation.load(), 3);
        // Changing the host's scale alone reaches nobody; the notification makes the controller
        // read it. The log is cleared in between so that entries from the launch cannot satisfy
        // the checks.
        host.scale = 2.0;
        host.log.clear();
        app.windowDidChangeBackingProperties();
        EXPECT_EQ(app.m_HiDpiRatio, 2.0);
        EXPECT_NE(std::find(host.log.begin(), host.log.end(), "bar-resources"), host.log.end());
        EXPECT_NE(std::find(host.log.begin(), host.log.end(), "redraw-preview"), host.log.end());
    });
    std::ifstream in(settingsFile(), std::ios::binary);
    tagEditorConfig saved;
    in.read(reinterpret_cast<char*>(&saved), sizeof(saved));
    EXPECT_EQ(saved.m_LoadLimit, 0);
    EXPECT_EQ(saved.m_WindowStyle, 2);
    EXPECT_EQ(saved.m_Reserved1C5[7], 0x42);
}

TEST(EditorLayout, BarAtTheBottomOnlyInTheNormalPresentation)
{
    struct Case {
        bool full, simple;
        tagWindowFrame preview;
        bool bar;
        int level;
        EditorFocus focus;
    };
    // Simple display counts only in a window: with full screen also set, the row equals plain full
    // screen. There the preview covers all 600 rows and the bar lies over its lower part. The
    // bar's rectangle is the same in every row, even where it is hidden.
    const Case cases[] = {
        {false, false, {0, 0, 800, 536}, true, 0, EditorFocus::ControlBar},
        {false, true, {0, 0, 800, 600}, false, 25, EditorFocus::Preview},
        {true, false, {0, 0, 800, 600}, true, 0, EditorFocus::ControlBar},
        {true, true, {0, 0, 800, 600}, true, 0, EditorFocus::ControlBar},
    };
    for (const Case& c : cases) {
        tagEditorLayout l = ComputeEditorLayout(800, 600, c.full, c.simple);
        EXPECT_TRUE(Same(l.bar, Frame(0, 536, 800, 64)));
        EXPECT_TRUE(Same(l.preview, c.preview));
        EXPECT_EQ(l.barVisible, c.bar);
        EXPECT_EQ(l.level, c.level);
        EXPECT_EQ(l.focus, c.focus);
    }
    // 40 - 64 would be -24; the preview's height stops at 0.
    EXPECT_EQ(ComputeEditorLayout(450, 40, false, false).preview.cy, 0);
}

TEST(EditorAutoHide, HidesAfterTwoSecondsUnlessOverTheBarOrHeld)
{
    const tagWindowFrame f{100, 100, 800, 600};  // bar strip: y 636..699
    struct Step {
        int px, py;
        uint32_t now;
        bool held;
        AutoHideAction want;
        bool hidden;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The bar hides once 2000 ms have passed since the last movement: with movement at 1000 it
    // stays at 2999 and goes at 3000. Holding the button only delays this and does not restart the
    // count, so it hides at 9030, as soon as the button is up. Differences are taken in unsigned
    // 32-bit arithmetic: from 0xFFFFFF00 to 100 is 356 ms, and to 1800 it is 2056.
    const Case cases[] = {
        {"idle pointer hides after 2 s",
         {{400, 300, 1000, false, AutoHideAction::None, false},
          {400, 300, 2999, false, AutoHideAction::None, false},
          {400, 300, 3000, false, AutoHideAction::HideBar, true},
          {400, 300, 5000, false, AutoHideAction::None, true}}},
        {"first movement inside shows it, and it stays its 2 s",
         {{400, 300, 1000, false, AutoHideAction::None, false},
          {400, 300, 3000, false, AutoHideAction::HideBar, true},
          {401, 300, 3100, false, AutoHideAction::ShowBar, false},
          {401, 300, 3130, false, AutoHideAction::None, false},
          {401, 300, 5099, false, AutoHideAction::None, false},
          {401, 300, 5100, false, AutoHideAction::HideBar, true}}},
        {"movement outside the window does not show it",
         {{400, 300, 1000, false, AutoHideAction::None, false},
          {400, 300, 3000, false, AutoHideAction::HideBar, true},
          {50, 50, 3100, false, AutoHideAction::None, true}}},
        {"resting over the bar keeps it",
         {{400, 650, 1000, false, AutoHideAction::None, false},
          {400, 650, 9000, false, AutoHideAction::FocusBar, false},
          {400, 699, 9100, false, AutoHideAction::None, false},
          {400, 699, 20000, false, AutoHideAction::FocusBar, false}}},
        {"button held on the bar keeps it",
         {{400, 300, 1000, false, AutoHideAction::None, false},
          {400, 300, 9000, true, AutoHideAction::None, false},
          {400, 300, 9030, false, AutoHideAction::HideBar, true}}},
        {"tick wraps",
         {{400, 300, 0xFFFFFF00u, false, AutoHideAction::None, false},
          {400, 300, 100, false, AutoHideAction::None, false},
          {400, 300, 1800, false, AutoHideAction::HideBar, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagAutoHideState s;
        // The start position of -1 differs from every first step, so that step counts as movement
        // and the time runs from its tick.
        s.tick = c.steps[0].now;
        s.pointX = -1;
        s.pointY = -1;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& st = c.steps[i];
            SCOPED_TRACE(i);
            // The state is carried from step to step, so the order of the steps in a case matters.
            EXPECT_EQ(AutoHideStep(s, st.px, st.py, f, st.now, st.held), st.want);
            EXPECT_EQ(s.controlHide, st.hidden);
        }
    }
}

TEST(EditorThreads, ZemCutThreadsGetAnEightMegabyteStack)
{
    struct Case {
        ZemProgram program;
        size_t stack;
    };
    // The sizes are 8 * 1024 * 1024 and 32 * 1024 * 1024 bytes. CreateThread is given 0, which
    // leaves the size to the program that was set just before.
    for (Case c : {Case{ZemProgram::ZEMCut, 8388608}, Case{ZemProgram::ZEMPlayer, 33554432}}) {
        SetZemProgram(c.program);
        std::promise<size_t> got;
        auto f = got.get_future();
        ASSERT_NE(CreateThread(nullptr, 0, ReportStack, &got, 0, nullptr), nullptr);
        EXPECT_EQ(f.get(), c.stack);
    }
    // The program setting outlives this test, so it is moved off the last row's value for the
    // tests that follow.
    SetZemProgram(ZemProgram::ZEMConv);
}
