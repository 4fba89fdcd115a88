// Hot keys over the synthetic input layer: registration of the three
// tables, the table operations, dispatch by identifier and the built-in
// functions with recording fakes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "HotKeys.h"
#include "KeyCodeTables.h"
#include "MemoryDefaultsStore.h"
#include "ScrenvoState.h"

using namespace screnvo;

using zem::input::SyntheticInput;

namespace {

using CallLog = std::vector<std::string>;

// Records every call a function makes; answers from its fields.
struct Recorder : IHotKeyHost, IHotKeyDisplays, IHotKeyController, IHotKeyTools, IHotKeyMacros {
    CallLog calls;
    int dialogs = 0;
    int64_t now = 1000;
    int displayNo = 0;
    bool recording = false;
    bool macroRecording = false;
    bool macroPlaying = false;
    bool mouseWindow = false;
    bool clickTimer = false;
    int32_t originX = 0;
    int32_t originY = 0;
    std::deque<std::function<void()>> mainQueue;

    // One object stands in for all five interfaces, so calls made through different ones land in a
    // single log whose order can be compared. The recorder has to outlive the CHotKeys that is
    // given these pointers.
    HotKeyCalls Calls() { return {this, this, this, this, this}; }

    // Nothing runs here. The function waits until RunMainQueue, which lets a test look at the
    // state between the post and its execution.
    void postToMainThread(std::function<void()> fn) override { mainQueue.push_back(std::move(fn)); }
    int dialogCount() override { return dialogs; }
    int64_t nowSeconds() override { return now; }
    int getCurrentDisplayNo() override { return displayNo; }
    int setDisplayModeNo(uint32_t id, int mode) override
    {
        calls.push_back("setDisplayModeNo " + std::to_string(id) + " " + std::to_string(mode));
        return 0;
    }
    void mainDisplayOrigin(int32_t& x, int32_t& y) override
    {
        x = originX;
        y = originY;
    }
    void changeDisplayMode(const tagShortCutResDef* s) override
    {
        // The logged number is the entry's index, found by pointer subtraction. This holds only
        // when the argument points into the global table itself and not at a copy.
        calls.push_back("changeDisplayMode " + std::to_string(s - g_Screnvo.Shortcut.Res));
    }
    void delAllDisableDisplay() override { calls.push_back("delAllDisableDisplay"); }
    void updateStatusItem() override { calls.push_back("updateStatusItem"); }
    void updateMenu() override { calls.push_back("updateMenu"); }
    void saveConfig() override { calls.push_back("saveConfig"); }
    void startSetupDialog() override { calls.push_back("startSetupDialog"); }
    void mirrorWindowStart() override
    {
        calls.push_back("mirrorWindowStart");
        // The flag is kept up to date as the window would do it, so a second press of the
        // magnifier key finds the window open and ends it.
        g_Screnvo.Basic.Mirror = 1;
    }
    void mirrorWindowEnd() override
    {
        calls.push_back("mirrorWindowEnd");
        g_Screnvo.Basic.Mirror = 0;
    }
    void mirrorUpdateDisplay() override { calls.push_back("updateDisplay"); }
    void mirrorMoveToNext() override { calls.push_back("mirrorMoveToNext"); }
    void setMouseClickMonitor(bool on) override { calls.push_back("setMouseClickMonitor " + std::to_string(on)); }
    bool mouseWindowExists() override { return mouseWindow; }
    // Only logged: mouseWindow stays as the test set it, so a row chooses by that field whether
    // the overlay exists.
    void mouseWindowStart() override { calls.push_back("mouseWindowStart"); }
    void startEffectTimer() override { calls.push_back("startEffectTimer"); }
    void setClick(int kind, int stat) override
    {
        calls.push_back("setClick " + std::to_string(kind) + " " + std::to_string(stat));
    }
    bool clickTimerRunning() override { return clickTimer; }
    void startClickTimer() override { calls.push_back("startClickTimer"); }
    bool isMacroRecording() override { return macroRecording; }
    bool isMacroPlaying() override { return macroPlaying; }
    void endKeyRecord(int i, bool from) override
    {
        calls.push_back("endKeyRecord " + std::to_string(i) + " " + std::to_string(from));
    }
    void startKeyRecord(bool from) override { calls.push_back("startKeyRecord " + std::to_string(from)); }
    void endKeyMacro() override { calls.push_back("endKeyMacro"); }
    void startKeyMacro(int i) override { calls.push_back("startKeyMacro " + std::to_string(i)); }
    bool isScreenRecording() override { return recording; }
    void screenRecStart() override { calls.push_back("screenRec_Start"); }
    void screenRecEnd() override { calls.push_back("screenRec_End"); }
    void recVideoWindowStart() override { calls.push_back("recVideoWindowStart"); }
    void recVideoWindowEnd() override { calls.push_back("recVideoWindowEnd"); }
    void audioMonStart() override { calls.push_back("audioMonStart"); }
    void audioMonEnd() override { calls.push_back("audioMonEnd"); }
    void webCameraStart() override { calls.push_back("webCameraStart"); }
    void webCameraEnd() override { calls.push_back("webCameraEnd"); }
    void screenkeyon() override { calls.push_back("screenkeyon"); }
    void screenkeyoff() override { calls.push_back("screenkeyoff"); }
    bool clipViewerShow(bool on) override
    {
        // Returns the requested state, as if showing or hiding had succeeded.
        calls.push_back("clipViewer show " + std::to_string(on));
        return on;
    }
    bool toolBoxShow(bool on) override
    {
        calls.push_back("toolBox show " + std::to_string(on));
        return on;
    }
    void exeScript(int i) override { calls.push_back("exeScript " + std::to_string(i)); }
    // Each function is taken off the queue before it runs, so it may post further ones; those run
    // in the same call.
    void RunMainQueue()
    {
        while (!mainQueue.empty()) {
            auto fn = std::move(mainQueue.front());
            mainQueue.pop_front();
            fn();
        }
    }
};

// The keycode also goes into the name, so entries made with different codes can be told apart.
tagShortCutScript Script(int keycode, uint8_t enable = 1)
{
    tagShortCutScript s{};
    snprintf(s.def.name, sizeof(s.def.name), "script %d", keycode);
    s.def.modekey = zem::input::kMaskControl;
    s.def.keycode = keycode;
    s.def.enable = enable;
    return s;
}

// The keycode of the grab of `id` in the synthetic log, 0 when none.
uint32_t GrabbedKeycode(const SyntheticInput& in, int id)
{
    // The space after the number keeps id 200 from matching the line of id 2002. The first match
    // decides, which is why a test clears the log before it installs again.
    const std::string prefix = "grab " + std::to_string(id) + " ";
    for (const auto& line : in.Log())
        if (line.rfind(prefix, 0) == 0) return uint32_t(std::stoul(line.substr(prefix.size())));
    return 0;
}

class HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override { ScrenvoStateInit(); }
    void TearDown() override
    {
        // The hook of a test has gone with the test's locals.
        GlobalHotKey::setKeyboardGrabHook(nullptr);
        // The disabled state belongs to GlobalHotKey and not to one object, so a test that stops
        // halfway could leave it set for the next. Enabling comes after the hook is removed,
        // because the hook may be a lambda that refers to locals already destroyed.
        GlobalHotKey::enableAllHotKeys();
        ScrenvoStateShutdown();
    }
    Recorder rec;
    SyntheticInput input;
};

TEST_F(HotKeysTest, TablesHoldTheBuiltInKeysAndNames)
{
    // The position in this list is the function number: entry 1 is keycode 46, entry 25 is keycode
    // 0. Moving a line would give a key to another function.
    const int keys[kShortcutNormalMax] = {29, 46, 18,  19,  25,  28,  14,  13, 6,  7, 15, 122, 120, 99, 118, 96,
                                          97, 98, 100, 101, 109, 103, 111, 9,  17, 0, 8,  40,  35,  1,  2,   11};
    for (int i = 0; i < kShortcutNormalMax; ++i) {
        EXPECT_EQ(g_Screnvo.Shortcut.Normal[i].keycode, keys[i]) << i;
        EXPECT_EQ(g_Screnvo.Shortcut.Normal[i].modekey, 0x300u) << i;
        EXPECT_EQ(g_Screnvo.Shortcut.Normal[i].enable, 1) << i;
    }
    // Names by code: the first record wins; unknown codes have none.
    const std::pair<uint32_t, const char*> names[] = {{0, "A"},   {49, "SPC"}, {93, "¥"}, {122, "F1"},
                                                      {126, "↑"}, {53, ""},    {999, ""}};
    // A code without a name yields an empty string and not null. Code 53 is such a case, although
    // the label table begins with it, so the two tables cannot replace each other.
    for (auto [code, name] : names) EXPECT_STREQ(getKeyCodeStr(code), name) << code;
    EXPECT_EQ(g_KeyCodeLabelTable[0].keycode, 53u);
    EXPECT_STREQ(g_KeyCodeLabelTable[kKeyCodeLabelCount - 1].name, "Return");
    // Every key a shortcut or the key labels name has a key position, but fn.
    for (const auto& k : g_KeyCodeNameTable) EXPECT_NE(zem::input::KeyNameOfMacCode(k.keycode), nullptr) << k.name;
    for (const auto& k : g_KeyCodeLabelTable)
        EXPECT_EQ(zem::input::KeyNameOfMacCode(int(k.keycode)) == nullptr, k.keycode == 63) << k.name;

    // Defaults restore the entries in use whole.
    g_Screnvo.Shortcut.Normal[3].keycode = 5;
    g_Screnvo.Shortcut.Normal[3].enable = 0;
    strcpy(g_Screnvo.Shortcut.Normal[3].name, "x");
    SetToDefaultShortCutNormal();
    // Comparing the bytes also covers the part of the name behind its terminator. Resetting the
    // keycode and the flag alone, or writing a shorter name over the old one, would not be enough.
    EXPECT_EQ(memcmp(&g_Screnvo.Shortcut.Normal[3], &g_ShortcutDefault[3], sizeof(tagShorcutNormalDef)), 0);
}

TEST_F(HotKeysTest, RegistrationOfTheThreeTables)
{
    // Function 5 drops out because it is disabled, function 1 further down because its key is
    // taken; the two cases must look the same in the reference array.
    g_Screnvo.Shortcut.Normal[5].enable = 0;
    tagShortCutResDef res{};
    res.def.keycode = 20;
    res.def.modekey = zem::input::kMaskOption;
    res.def.enable = 1;
    g_Screnvo.Shortcut.Res[0] = res;
    res.def.enable = 0;
    // The second entry has the same key as the first but is disabled, so installing must leave it
    // out and dispatch can still be asked for it by number.
    g_Screnvo.Shortcut.Res[1] = res;
    g_Screnvo.Shortcut.ResNum = 2;
    // The scripts get keycodes 30 to 34, so an entry's code shows its original place after the
    // table has shifted.
    for (int i = 0; i < 5; ++i) {
        const tagShortCutScript script = Script(30 + i);
        ASSERT_TRUE(addShortcutScript(&script));
    }
    // Another holder has this combination before the installation, so the grab for function 1
    // fails while the remaining ones must still go through.
    input.HoldElsewhere(46, 0x300);  // function 1's Super+Shift+M

    CHotKeys hot(rec.Calls(), input);
    hot.installHotkey();
    for (int i = 0; i < kShortcutNormalMax; ++i) EXPECT_EQ(hot.m_hotKeyNormalRef[i], i != 1 && i != 5) << i;
    EXPECT_TRUE(hot.m_hotKeyResRef[0]);
    EXPECT_FALSE(hot.m_hotKeyResRef[1]);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(hot.m_hotKeyScriptRef[i]) << i;
    // Of the 32 built-in functions, 1 and 5 are missing, which leaves 30; one resolution and five
    // scripts make 36 identifiers.
    EXPECT_EQ(input.GrabbedIds().size(), 30u + 1 + 5);
    // Four lock variants per entry.
    EXPECT_EQ(input.Log().size(), 4 * input.GrabbedIds().size());

    // Uninstalling has to release the grabs in the input layer and also clear the flags, otherwise
    // a later installation would start from wrong references.
    hot.uninstallHotkey();
    EXPECT_TRUE(input.GrabbedIds().empty());
    EXPECT_EQ(std::count(std::begin(hot.m_hotKeyNormalRef), std::end(hot.m_hotKeyNormalRef), true), 0);

    // Deleting script 2 of 5: former entry 3 answers to 2002.
    const uint32_t former3 = zem::input::EvdevKeycodeOfKeyName(zem::input::KeyNameOfMacCode(33));
    // Removing index 2 from keycodes 30, 31, 32, 33, 34 leaves 30, 31, 33, 34. Code 33 moves from
    // index 3 to 2, and index 4 no longer exists.
    delShortcutScript(2);
    ASSERT_EQ(g_Screnvo.Shortcut.ScriptNum, 4);
    // Without this the lines of the first installation would still be found, and 2002 would appear
    // to have its old key.
    input.ClearLog();
    hot.installHotkey();
    EXPECT_EQ(GrabbedKeycode(input, 2002), former3);
    EXPECT_EQ(GrabbedKeycode(input, 2004), 0u);
    // Identifiers from 2000 address the scripts and those from 1000 the resolutions, each plus the
    // index, so 2002 runs script 2. The index is checked against the current count: 2004 gives
    // index 4 with four scripts left and does nothing.
    hot.dispatch(2002);
    hot.dispatch(2004);  // the table shrank: nothing
    hot.dispatch(1000);
    hot.dispatch(1001);  // disabled but present: its mode is still switched
    hot.dispatch(1002);
    EXPECT_EQ(rec.calls, (CallLog{"exeScript 2", "changeDisplayMode 0", "changeDisplayMode 1"}));
    hot.uninstallHotkey();

    // The table refuses a 129th entry.
    while (g_Screnvo.Shortcut.ScriptNum < kShortcutTableMax)
        ASSERT_TRUE(addShortcutScript(&g_Screnvo.Shortcut.Script[0]));
    EXPECT_FALSE(addShortcutScript(&g_Screnvo.Shortcut.Script[0]));
    // A refused entry must leave the count alone, since the count is what loops and range checks
    // go by.
    EXPECT_EQ(g_Screnvo.Shortcut.ScriptNum, kShortcutTableMax);
    delShortcutScript(kShortcutTableMax);  // outside: ignored
    EXPECT_EQ(g_Screnvo.Shortcut.ScriptNum, kShortcutTableMax);
}

TEST_F(HotKeysTest, ReadingTheSettingsReleasesEveryRegistration)
{
    MemoryDefaultsStore store;
    SettingsStore settings(store);
    CHotKeys hot(rec.Calls(), input);
    // Ties the registrations to the settings: from here on, reading them releases the grabs
    // without a call from the test.
    hot.attachSettings(settings);
    hot.installHotkey();
    ASSERT_EQ(input.GrabbedIds().size(), size_t(kShortcutNormalMax));
    // An identifier holds just an index into the tables. A grab kept while the tables are read
    // anew could then run whatever entry has come to stand at that index.
    settings.initConfig();
    EXPECT_TRUE(input.GrabbedIds().empty());
    EXPECT_EQ(std::count(std::begin(hot.m_hotKeyNormalRef), std::end(hot.m_hotKeyNormalRef), true), 0);
}

TEST_F(HotKeysTest, AKeyMissingOnTheKeyboardIsReportedOnce)
{
    input.RemoveKey(0);  // function 25's A
    CHotKeys hot(rec.Calls(), input);
    testing::internal::CaptureStderr();
    hot.installHotkey();
    // The second installation meets the same missing key again and must stay silent; the reference
    // for function 25 remains false while its neighbour 24 is registered.
    hot.uninstallHotkey();
    hot.installHotkey();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(hot.m_hotKeyNormalRef[25]);
    EXPECT_TRUE(hot.m_hotKeyNormalRef[24]);
    // Each message ends with a line break, so counting the breaks counts the messages.
    size_t lines = std::count(err.begin(), err.end(), '\n');
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find("no key"), std::string::npos);
}

TEST_F(HotKeysTest, PressedKeysReachTheMainThreadUnlessDisabled)
{
    CHotKeys hot(rec.Calls(), input);
    g_Screnvo.Basic.RecVideoMon = 0;
    // Grabbing a key and handling its press are separate steps; without the handler an injected
    // press would reach nobody.
    hot.installHotkeyHandler();
    hot.installHotkey();
    zem::input::InputEvent press;
    // The built-in functions use their number as identifier, so 24 is the monitor window. With
    // RecVideoMon at 0 it starts the window.
    press.id = 24;
    input.Inject(press);
    EXPECT_TRUE(rec.calls.empty());  // only posted so far
    rec.RunMainQueue();
    EXPECT_EQ(rec.calls, (CallLog{"recVideoWindowStart"}));

    // While a key is typed into our window: no dispatch, the keyboard held.
    std::vector<bool> grabs;
    // The hook logs each request and answers false, as if the keyboard could not be held.
    GlobalHotKey::setKeyboardGrabHook([&](bool on) {
        grabs.push_back(on);
        return false;
    });
    testing::internal::CaptureStderr();
    GlobalHotKey::disableAllHotKeys();
    // Disabling twice asks the hook twice, yet the failure is reported in one line only.
    GlobalHotKey::disableAllHotKeys();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The key is released before it is pressed again, here and below, as on a real keyboard.
    input.InjectHotKeyRelease(24);
    input.Inject(press);
    rec.RunMainQueue();
    // The queue was run as well, so the unchanged count shows that the press was dropped and not
    // merely delayed.
    EXPECT_EQ(rec.calls.size(), 1u);
    GlobalHotKey::enableAllHotKeys();
    // The two disable calls need a single enable: the state is a switch and not a counter. The
    // next press is dispatched again.
    EXPECT_EQ(grabs, (std::vector<bool>{true, true, false}));
    input.InjectHotKeyRelease(24);
    input.Inject(press);
    rec.RunMainQueue();
    EXPECT_EQ(rec.calls.size(), 2u);

    // A press posted before the hot keys went runs nothing.
    {
        CHotKeys gone(rec.Calls(), input);
        gone.installHotkeyHandler();
        input.InjectHotKeyRelease(24);
        input.Inject(press);
    }
    // The posted function is still in the queue although its CHotKeys was destroyed at the end of
    // the block. It has to notice this by itself and must not touch the object.
    rec.RunMainQueue();
    EXPECT_EQ(rec.calls.size(), 2u);
}

TEST_F(HotKeysTest, MagnifierRatioStepsStayInTheTable)
{
    struct Row {
        int32_t ratio;
        int function;
        bool open;
        int32_t expected;
    };
    // Function 3 steps up and 2 down, within 0 to 11. A stored value outside is first brought into
    // range and then stepped: 500 becomes 11 and goes down to 10, -7 becomes 0 and goes up to 1.
    // With the magnifier closed the ratio stays as it is.
    const Row rows[] = {
        {11, 3, true, 11}, {0, 2, true, 0}, {500, 3, true, 11}, {500, 2, true, 10}, {-7, 2, true, 0},
        {-7, 3, true, 1},  {5, 3, true, 6}, {5, 2, true, 4},    {5, 3, false, 5},   {5, 2, false, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.ratio) + " fn " + std::to_string(r.function));
        rec.calls.clear();
        CHotKeys hot(rec.Calls(), input);
        g_Screnvo.Mirror.Ratio = r.ratio;
        g_Screnvo.Basic.Mirror = r.open;
        hot.exeNormalHotkeyFunc(r.function, true);
        EXPECT_EQ(g_Screnvo.Mirror.Ratio, r.expected);
        // At either end the ratio cannot move, but an open magnifier is still redrawn and the
        // settings are saved.
        EXPECT_EQ(rec.calls, (r.open ? CallLog{"updateDisplay", "saveConfig"} : CallLog{}));
    }
}

TEST_F(HotKeysTest, MarkedResolutionActsOnlyForItsOwnDisplay)
{
    // The catalog has two displays, so number 1 is the last valid one and 5 lies beyond it.
    g_Screnvo.Displays.ModeInfoNum = 2;
    g_Screnvo.Displays.ModeInfo[1].displayid = 77;
    g_Screnvo.Displays.ModeInfo[1].vendor = 0x10;
    g_Screnvo.Displays.ModeInfo[1].model = 0x20;
    struct Row {
        const char* what;
        int displayNo;
        int32_t mark;
        int32_t product;
        int32_t markAfter;
        CallLog calls;
    };
    // A mark counts only if vendor and product match the display. For a different product it is
    // reset to -1, the value for no mark, so it cannot set a mode on the wrong model. A display
    // number outside the catalog or the marks leaves the mark untouched, since there is nothing to
    // compare it with.
    const Row rows[] = {
        {"own model", 1, 3, 0x20, 3, {"setDisplayModeNo 77 3", "updateStatusItem", "saveConfig"}},
        {"another model", 1, 3, 0x21, -1, {}},
        {"no mark", 1, -1, 0x20, -1, {}},
        {"beyond the catalog", 5, 3, 0x20, 3, {}},
        {"beyond the marks", 40, 3, 0x20, 3, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        rec.calls.clear();
        rec.displayNo = r.displayNo;
        // Number 40 has no slot of its own. The test fills and checks the last one instead, which
        // shows that the function does not fall back to it.
        const int d = std::min(r.displayNo, kMarkDisplays - 1);
        g_Screnvo.Basic.MarkResNo[d] = r.mark;
        g_Screnvo.Basic.MarkVendor[d] = 0x10;
        g_Screnvo.Basic.MarkProduct[d] = r.product;
        CHotKeys hot(rec.Calls(), input);
        hot.exeNormalHotkeyFunc(0, true);
        EXPECT_EQ(g_Screnvo.Basic.MarkResNo[d], r.markAfter);
        EXPECT_EQ(rec.calls, r.calls);
    }
}

TEST_F(HotKeysTest, PointerGoesToTheMainDisplaysCentre)
{
    struct Row {
        int x, y, w, h;
        bool hidpi;
        int32_t originX, originY;
        const char* move;
    };
    // A HiDPI size is in pixels and is halved to points first: 2880 by 1800 becomes 1440 by 900,
    // with its centre at 720, 450. The origin is added to the half size, so 1920 plus 512 gives
    // 2432. Odd sizes round down: 1921 gives 960.
    const Row rows[] = {
        {0, 0, 2880, 1800, true, 0, 0, "move 720 450"},
        {0, 0, 1920, 1080, false, 0, 0, "move 960 540"},
        {0, 0, 1024, 768, false, 1920, 0, "move 2432 384"},
        {0, 0, 1921, 1081, false, 0, 0, "move 960 540"},
    };
    for (const Row& r : rows) {
        // The table's own position stays 0, 0 in these rows; the offset comes from
        // mainDisplayOrigin, which the recorder answers.
        g_Screnvo.Displays.Table[0] = tagDisplayTableItem{r.x, r.y, r.w, r.h, r.hidpi, 1};
        rec.originX = r.originX;
        rec.originY = r.originY;
        input.ClearLog();
        CHotKeys hot(rec.Calls(), input);
        hot.exeNormalHotkeyFunc(8, true);
        EXPECT_EQ(input.Log(), (std::vector<std::string>{r.move}));
    }
}

TEST_F(HotKeysTest, BuiltInFunctionsFollowTheirRules)
{
    struct Row {
        const char* what;
        int no;
        std::function<void(Recorder&)> setup;
        CallLog calls;
    };
    // Functions 11 to 22 are the twelve macros, with the number less 11 as index: 22 plays macro
    // index 11. While a macro is being recorded the same key stores the recording under its index,
    // so 12 ends it with 1, whereas function 10 ends it with -1 and drops it. Numbers outside 0 to
    // 31 do nothing.
    const Row rows[] = {
        {"recording starts", 23, [](Recorder&) {}, {"screenRec_Start"}},
        {"recording ends", 23, [](Recorder& r) { r.recording = true; }, {"screenRec_End"}},
        {"recording key under a dialog", 23, [](Recorder& r) { r.dialogs = 1; }, {}},
        {"monitor window", 24, [](Recorder&) { g_Screnvo.Basic.RecVideoMon = 1; }, {"recVideoWindowEnd"}},
        {"sound monitor", 25, [](Recorder&) { g_Screnvo.Basic.RecMon = 1; }, {"audioMonEnd"}},
        {"sound monitor under a dialog", 25, [](Recorder& r) { r.dialogs = 2; }, {}},
        {"camera", 26, [](Recorder&) {}, {"webCameraStart"}},
        {"camera under a dialog", 26, [](Recorder& r) { r.dialogs = 1; }, {}},
        {"keyboard", 27, [](Recorder&) {}, {"screenkeyon", "saveConfig", "updateMenu"}},
        {"clip viewer", 28, [](Recorder&) { g_Screnvo.Basic.ClipViewer = 1; }, {"clipViewer show 0", "saveConfig"}},
        {"preferences", 29, [](Recorder&) {}, {"startSetupDialog"}},
        {"preferences under a dialog", 29, [](Recorder& r) { r.dialogs = 1; }, {}},
        {"displays back", 30, [](Recorder&) {}, {"delAllDisableDisplay"}},
        {"tool box", 31, [](Recorder&) {}, {"toolBox show 1", "saveConfig", "updateMenu"}},
        {"effects", 6, [](Recorder&) {}, {"setMouseClickMonitor 1", "saveConfig", "updateMenu"}},
        {"shortcut effect off", 7, [](Recorder&) {}, {}},
        {"shortcut effect",
         7,
         [](Recorder&) { g_Screnvo.Effect.On[3] = 1; },
         {"mouseWindowStart", "startEffectTimer", "setClick 3 1", "setClick 3 0"}},
        {"shortcut effect with overlay",
         7,
         [](Recorder& r) {
             // With the overlay already there, neither the window nor the timer is started again;
             // just the press and the release of effect 3 remain.
             g_Screnvo.Effect.On[3] = 1;
             r.mouseWindow = true;
         },
         {"setClick 3 1", "setClick 3 0"}},
        {"middle click", 9, [](Recorder&) {}, {"startClickTimer"}},
        {"middle click running", 9, [](Recorder& r) { r.clickTimer = true; }, {}},
        {"macro record starts", 10, [](Recorder&) {}, {"startKeyRecord 1"}},
        {"macro record dropped", 10, [](Recorder& r) { r.macroRecording = true; }, {"endKeyRecord -1 1"}},
        {"macro play stopped", 10, [](Recorder& r) { r.macroPlaying = true; }, {"endKeyMacro"}},
        {"macro 1 plays", 11, [](Recorder&) {}, {"startKeyMacro 0"}},
        {"macro 12 replaces a playing one",
         22,
         [](Recorder& r) { r.macroPlaying = true; },
         {"endKeyMacro", "startKeyMacro 11"}},
        {"macro 2 stores the recording", 12, [](Recorder& r) { r.macroRecording = true; }, {"endKeyRecord 1 1"}},
        {"magnifier move closed", 4, [](Recorder&) {}, {}},
        {"magnifier move", 4, [](Recorder&) { g_Screnvo.Basic.Mirror = 1; }, {"mirrorMoveToNext"}},
        {"number 32", 32, [](Recorder&) {}, {}},
        {"number -1", -1, [](Recorder&) {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The setups write to the global state too, so it is reset before each of them; otherwise
        // a toggle switched in one row would turn the next one round.
        ScrenvoStateInit();
        Recorder fresh;
        r.setup(fresh);
        CHotKeys hot(fresh.Calls(), input);
        hot.exeNormalHotkeyFunc(r.no, true);
        EXPECT_EQ(fresh.calls, r.calls);
    }
    // The clip request only while the magnifier is open.
    CHotKeys hot(rec.Calls(), input);
    // The last row left a fresh state behind, so the magnifier is closed here and the request must
    // stay unset.
    hot.exeNormalHotkeyFunc(5, true);
    EXPECT_FALSE(g_Screnvo.Controller.MirrorClipRequest);
    g_Screnvo.Basic.Mirror = 1;
    hot.exeNormalHotkeyFunc(5, true);
    EXPECT_TRUE(g_Screnvo.Controller.MirrorClipRequest);
    // The tool box passes its own fromShortCut on.
    hot.exeNormalHotkeyFunc(10, false);
    // The clip requests set a flag in the shared state and call no host function, so the log holds
    // the macro call alone. Its 0 is the false given as second argument.
    EXPECT_EQ(rec.calls, (CallLog{"startKeyRecord 0"}));
}

TEST_F(HotKeysTest, MouseButtonHelpersMapTheirButtonNumbers)
{
    auto owned = std::make_unique<SyntheticInput>();
    // Ownership moves to the input module on the next line. The reference stays usable until the
    // layer is replaced at the end of the test.
    SyntheticInput& layer = *owned;
    zem::input::ReplaceInput(std::move(owned));
    PostMouseButtonDown(10, 20, 0);
    PostMouseButtonUp(10, 20, 0);
    PostMouseButtonDown(11, 21, 2);
    PostMouseButtonDown(12, 22, 1);
    // Numbers 0 and 2 are passed on as they are, while 7, which is no known button, arrives as
    // button 1 like 1 itself.
    PostMouseButtonDown(13, 23, 7);
    EXPECT_EQ(layer.Log(), (std::vector<std::string>{"button 0 down 10 20", "button 0 up 10 20", "button 2 down 11 21",
                                                     "button 1 down 12 22", "button 1 down 13 23"}));
    // Takes the test's layer out again, so later tests do not post into its log; the reference
    // must not be used after this.
    zem::input::ReplaceInput(nullptr);
}

TEST_F(HotKeysTest, FullScreenMagnifierKeyWaitsTwoSeconds)
{
    struct Row {
        bool fullScreen;
        std::vector<int64_t> presses;
        CallLog calls;
    };
    // In full screen a press one second after the start is ignored and one after two seconds ends
    // the window, so the limit itself already counts. In a window there is no wait, and two
    // presses in the same second start and end it.
    const Row rows[] = {
        {true, {1000, 1001}, {"mirrorWindowStart"}},
        {true, {1000, 1002}, {"mirrorWindowStart", "mirrorWindowEnd"}},
        {false, {1000, 1000}, {"mirrorWindowStart", "mirrorWindowEnd"}},
    };
    for (const Row& r : rows) {
        // Both the open flag and the time of the last start must begin anew, because the rows all
        // start at 1000.
        ScrenvoStateInit();
        Recorder fresh;
        g_Screnvo.Basic.MirrorF = r.fullScreen;
        CHotKeys hot(fresh.Calls(), input);
        for (int64_t t : r.presses) {
            // The recorder's clock is moved by hand, so the waiting time is tested without a real
            // delay.
            fresh.now = t;
            hot.exeNormalHotkeyFunc(1, true);
        }
        EXPECT_EQ(fresh.calls, r.calls);
    }
}

}  // namespace
