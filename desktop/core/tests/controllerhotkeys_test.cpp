// The hot-key functions reach the controller: a press posted through the
// host, recording through the controller's calls, the setup dialog on a
// dialog thread (not while a dialog is shown), the menu rebuilt; the
// controller's own hot keys registered at start-up and released by a new
// reading of the settings and by the controller's end.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ControllerHotKeys.h"
#include "FakeScrenvoHost.h"
#include "MemoryDefaultsStore.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

// A recorder that is never recording and notes its starts.
struct StartingRecorder : ProgramRecorder {
    // Held by reference, so the vector has to outlive the recorder; the tests declare it first.
    std::vector<std::string>& steps;
    explicit StartingRecorder(std::vector<std::string>& s) : steps(s) {}
    bool isScreenRecording() override { return false; }
    void screenRecStart() override { steps.push_back("screenRecStart"); }
};

// Runs one controller through its hot-key functions in sequence. Later steps build on the state in
// g_Screnvo and on the tools set earlier, so the order of the blocks matters.
TEST(ControllerHotKeys, FunctionsReachTheController)
{
    ScrenvoStateInit();
    MemoryDefaultsStore store;
    FakeScrenvoHost host;
    std::vector<std::string> steps;
    struct Mouse : IAppMouse {
        std::vector<std::string>& steps;
        explicit Mouse(std::vector<std::string>& s) : steps(s) {}
        void setMouseClickMonitor(bool on) override { steps.push_back(on ? "monitor on" : "monitor off"); }
    } mouse(steps);
    StartingRecorder recorder(steps);
    // Starts from the default calls and replaces just the recorder and the mouse, the two whose
    // effects are noted in steps.
    AppCalls calls = AppCalls::Defaults();
    calls.recorder = &recorder;
    calls.mouse = &mouse;
    AppDelegate app(store, host, calls);
    zem::input::SyntheticInput input;
    ControllerHotKeyCalls hotCalls(app, host, calls);
    // Declared after app, input and hotCalls, so it is destroyed before the objects it was built
    // on.
    CHotKeys hot(hotCalls.calls(), input);
    hot.installHotkeyHandler();
    hot.installHotkey();

    zem::input::InputEvent press;
    press.id = 23;
    input.Inject(press);
    // Injecting the press must not start the recording by itself; the work waits in the host's
    // queue until runPosted(). This keeps the input callback apart from the controller's calls.
    EXPECT_TRUE(steps.empty());
    host.runPosted();
    EXPECT_EQ(steps, (std::vector<std::string>{"screenRecStart"}));

    // Taken as a baseline, because the earlier steps may already have built the menu; the check
    // asks for at least one more build.
    const int builds = host.menuBuilds;
    // Calls the function directly, past the injected input, so its effect is checked without
    // runPosted().
    hot.exeNormalHotkeyFunc(6, true);
    EXPECT_EQ(steps.back(), "monitor on");
    EXPECT_GT(host.menuBuilds, builds);

    // The on-screen keyboard's key shows and hides the keyboard set later.
    struct Keyboard : IScreenKeyboard {
        std::vector<bool> shows;
        bool show(bool on) override
        {
            shows.push_back(on);
            return true;
        }
    } keyboard;
    // By position, the first argument is the keyboard, the second the recording monitor, the
    // fourth the clip viewer and the fifth the tool box. Null marks a tool that is not set.
    app.setTools(&keyboard, nullptr, nullptr, nullptr, nullptr);
    hot.exeNormalHotkeyFunc(27, true);
    hot.exeNormalHotkeyFunc(27, true);
    EXPECT_EQ(keyboard.shows, (std::vector<bool>{true, false}));
    EXPECT_EQ(g_Screnvo.Basic.ScreenKey, 0);

    // So does the tool box's key with the tool box.
    struct ToolBox : IToolBox {
        std::vector<bool> shows;
        bool show(bool on) override
        {
            shows.push_back(on);
            return true;
        }
    } toolBox;
    app.setTools(&keyboard, nullptr, nullptr, nullptr, &toolBox);
    hot.exeNormalHotkeyFunc(31, true);
    hot.exeNormalHotkeyFunc(31, true);
    EXPECT_EQ(toolBox.shows, (std::vector<bool>{true, false}));

    // The recording monitor's key (24) and the clip viewer's (28) open and
    // close the windows set later, as the tool box's rows do.
    struct Monitor : IRecVideoWindow {
        std::vector<std::string> calls;
        void recVideoWindowStart() override
        {
            calls.push_back("start");
            g_Screnvo.Basic.RecVideoMon = 1;
        }
        void recVideoWindowEnd() override
        {
            calls.push_back("end");
            g_Screnvo.Basic.RecVideoMon = 0;
        }
    } monitor;
    struct Clip : IClipViewer {
        std::vector<bool> shows;
        bool show(bool on) override
        {
            shows.push_back(on);
            g_Screnvo.Basic.ClipViewer = on;
            return true;
        }
    } clip;
    app.setTools(&keyboard, &monitor, nullptr, &clip, &toolBox);
    // The two keys alternate (24, 28, 24, 28), so each tool must keep its own open state: a press
    // for one must not flip the other.
    for (int i = 0; i < 2; ++i) {
        hot.exeNormalHotkeyFunc(24, true);
        hot.exeNormalHotkeyFunc(28, true);
    }
    EXPECT_EQ(monitor.calls, (std::vector<std::string>{"start", "end"}));
    EXPECT_EQ(clip.shows, (std::vector<bool>{true, false}));
    app.setTools(&keyboard, nullptr, nullptr, nullptr, &toolBox);

    // A nonzero count stands for a dialog already on screen, and function 29 then starts no
    // thread. After the count returns to 0, the next press gives exactly one, which also shows
    // that the refused press was not kept for later.
    host.dialogs = 1;
    hot.exeNormalHotkeyFunc(29, true);
    EXPECT_TRUE(host.dialogThreads.empty());
    host.dialogs = 0;
    hot.exeNormalHotkeyFunc(29, true);
    EXPECT_EQ(host.dialogThreads.size(), 1u);
    // Done while the input, the controller and the shared state still exist.
    hot.uninstallHotkey();
    ScrenvoStateShutdown();
}

// Drives functions 7 and 9 directly, with no keys registered, and compares the exact order of
// mouse calls for each starting state.
TEST(ControllerHotKeys, ShortcutRingAndMiddleClickReachTheMouseTools)
{
    ScrenvoStateInit();
    MemoryDefaultsStore store;
    FakeScrenvoHost host;
    std::vector<std::string> steps;
    bool overlay = false;
    bool waiting = false;
    struct Mouse : IAppMouse {
        std::vector<std::string>& steps;
        // References to the test's locals, so each row can change what the fake answers without
        // building a new controller.
        bool& overlay;
        bool& waiting;
        Mouse(std::vector<std::string>& s, bool& o, bool& w) : steps(s), overlay(o), waiting(w) {}
        bool mouseWindowExists() override { return overlay; }
        void mouseWindowStart() override { steps.push_back("mouseWindowStart"); }
        void startEffectTimer() override { steps.push_back("startEffectTimer"); }
        void setClick(int kind, int stat) override
        {
            steps.push_back("setClick " + std::to_string(kind) + " " + std::to_string(stat));
        }
        bool clickTimerRunning() override { return waiting; }
        void startClickTimer() override { steps.push_back("startClickTimer"); }
    } mouse(steps, overlay, waiting);
    AppCalls calls = AppCalls::Defaults();
    calls.mouse = &mouse;
    AppDelegate app(store, host, calls);
    zem::input::SyntheticInput input;
    ControllerHotKeyCalls hotCalls(app, host, calls);
    CHotKeys hot(hotCalls.calls(), input);
    struct Row {
        int function;
        uint8_t shortcutOn;
        bool overlay;
        bool waiting;
        std::vector<std::string> steps;
    };
    // Function 7 depends on Effect.On[3]: at 0 nothing happens, at 1 click kind 3 is set to 1 and
    // then to 0. The overlay window and its timer are started first, but only when the window does
    // not exist yet. Function 9 starts the click timer even with On[3] at 0, unless that timer is
    // already running.
    const Row rows[] = {
        {7, 1, false, false, {"mouseWindowStart", "startEffectTimer", "setClick 3 1", "setClick 3 0"}},
        {7, 1, true, false, {"setClick 3 1", "setClick 3 0"}},
        {7, 0, false, false, {}},
        {9, 0, false, false, {"startClickTimer"}},
        {9, 0, false, true, {}},
    };
    for (const Row& r : rows) {
        steps.clear();
        // Set for every row, since g_Screnvo keeps the value of the row before.
        g_Screnvo.Effect.On[3] = r.shortcutOn;
        overlay = r.overlay;
        waiting = r.waiting;
        hot.exeNormalHotkeyFunc(r.function, true);
        EXPECT_EQ(steps, r.steps) << r.function;
    }
    ScrenvoStateShutdown();
}

// Follows the keys' whole life: saved setting, start-up, a press, a new reading of the settings, a
// second start-up and the controller's end. GrabbedIds() shows at each stage which keys are held.
TEST(ControllerHotKeys, TheControllerRegistersItsOwnAtStartup)
{
    ScrenvoStateInit();
    MemoryDefaultsStore store;
    {
        SettingsStore s(store);
        s.initConfig();
        // Asserted, because without the saved setting the later checks would not test what they
        // are meant to.
        ASSERT_TRUE(s.set("Basic_Shortcut", "1"));
        ASSERT_TRUE(s.saveConfig());
    }
    // Initialised again after saving, so that the controller gets the setting from the store and
    // not from what the block above left in memory.
    ScrenvoStateInit();
    FakeScrenvoHost host;
    std::vector<std::string> steps;
    StartingRecorder recorder(steps);
    AppCalls calls = AppCalls::Defaults();
    calls.recorder = &recorder;
    zem::input::SyntheticInput input;
    {
        // The inner scope ends the controller while the input, recorder and steps are still alive,
        // so the release of its keys can be checked afterwards.
        AppDelegate app(store, host, calls);
        app.useHotKeys(input);
        ASSERT_NE(app.hotKeys(), nullptr);
        app.applicationDidFinishLaunching();
        EXPECT_TRUE(input.GrabbedIds().empty());  // start-up registers them
        host.runAll();
        const std::vector<int> grabbed = input.GrabbedIds();
        // Looks for 23 alone, so other registered keys do not affect the test.
        EXPECT_NE(std::find(grabbed.begin(), grabbed.end(), 23), grabbed.end());

        zem::input::InputEvent press;
        press.id = 23;
        input.Inject(press);
        host.runPosted();
        EXPECT_EQ(steps, (std::vector<std::string>{"screenRecStart"}));

        // A new reading of the settings replaces the tables: no grab
        // outlives its entry.
        app.settings().initConfig();
        EXPECT_TRUE(input.GrabbedIds().empty());
        // Reading the settings only drops the keys; running the start-up again is what registers
        // them from the new tables.
        app.exeStartup();
        EXPECT_FALSE(input.GrabbedIds().empty());
    }
    EXPECT_TRUE(input.GrabbedIds().empty());
    // A press queued before the controller went runs nothing.
    zem::input::InputEvent late;
    late.id = 23;
    input.Inject(late);
    EXPECT_EQ(steps.size(), 1u);
    ScrenvoStateShutdown();
}

}  // namespace

// Presses functions 1 to 4 in order: open, ratio down, ratio up, move on. The ratio goes from 5 to
// 4 and back to 5.
TEST(ControllerHotKeys, MagnifierKeysReachTheMagnifier)
{
    ScrenvoStateInit();
    MemoryDefaultsStore store;
    FakeScrenvoHost host;
    std::vector<std::string> steps;
    struct Mirror : IAppMirror {
        std::vector<std::string>& steps;
        explicit Mirror(std::vector<std::string>& s) : steps(s) {}
        void mirrorWindowStart() override
        {
            // Marks the magnifier as open in the shared state, which the three presses after the
            // first then find.
            g_Screnvo.Basic.Mirror = 1;
            steps.push_back("start");
        }
        void mirrorWindowEnd() override { steps.push_back("end"); }
        // Reads the ratio at the moment of the call, so the noted step proves that the new value
        // was stored before the display was updated.
        void mirrorUpdateDisplay() override { steps.push_back("ratio " + std::to_string(g_Screnvo.Mirror.Ratio)); }
        void mirrorMoveToNext() override { steps.push_back("next"); }
    } mirror(steps);
    AppCalls calls = AppCalls::Defaults();
    calls.mirror = &mirror;
    AppDelegate app(store, host, calls);
    zem::input::SyntheticInput input;
    ControllerHotKeyCalls hotCalls(app, host, calls);
    CHotKeys hot(hotCalls.calls(), input);
    g_Screnvo.Mirror.Ratio = 5;
    for (int no : {1, 2, 3, 4}) hot.exeNormalHotkeyFunc(no, true);
    EXPECT_EQ(steps, (std::vector<std::string>{"start", "ratio 4", "ratio 5", "next"}));
}

// A screen change touches the capture only while Basic.Mirror is set, and then ends it before
// starting it again. The flag is set by hand here, with no window opened.
TEST(ControllerHotKeys, ScreenChangesRestartTheMagnifiersCapture)
{
    ScrenvoStateInit();
    MemoryDefaultsStore store;
    FakeScrenvoHost host;
    std::vector<std::string> steps;
    struct Mirror : IAppMirror {
        std::vector<std::string>& steps;
        explicit Mirror(std::vector<std::string>& s) : steps(s) {}
        void startVideoMonitor() override { steps.push_back("start"); }
        void endVideoMonitor() override { steps.push_back("end"); }
    } mirror(steps);
    AppCalls calls = AppCalls::Defaults();
    calls.mirror = &mirror;
    AppDelegate app(store, host, calls);
    app.screenChanged();
    EXPECT_TRUE(steps.empty());
    g_Screnvo.Basic.Mirror = 1;
    app.screenChanged();
    EXPECT_EQ(steps, (std::vector<std::string>{"end", "start"}));
}
