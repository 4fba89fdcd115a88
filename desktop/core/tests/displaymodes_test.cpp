// Mode switching by shortcut, the menu filter, the shortcut table, the
// disable list and the screen, sleep and wake handlers, over synthetic
// displays.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DisplayModes.h"
#include "Displays.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "displays_support.h"

using namespace screnvo;

namespace {

// Records the calls the handlers make into the rest of the program.
struct Recorder {
    // Kept in call order, as the tests compare the whole sequence. The question about recording
    // and the cancelling of the timer are not noted here.
    std::vector<std::string> calls;
    bool recording = false;
    std::vector<bool> deviceAnswers;  // answers of the output-device selection, in order
    // Holds the retry instead of running it, so a test fires it by hand without waiting. It is
    // empty when no timer is pending.
    std::function<void()> timer;
    double timerSeconds = 0;

    // The functions capture `this`, so the Recorder must outlive the CDisplayModes that uses them
    // and must not move. applyCustomModes is left empty, and the handlers have to cope with that.
    DisplayModesCalls Calls()
    {
        DisplayModesCalls c;
        auto note = [this](const char* what) { return [this, what] { calls.push_back(what); }; };
        c.isScreenRecording = [this] { return recording; };
        c.screenRecEnd = note("screenRec_End");
        // Takes the answers from the front, one for each attempt. With none left the device counts
        // as missing.
        c.recMonSelectOutDevByName = [this](const char* name) {
            calls.push_back(std::string("select ") + name);
            if (deviceAnswers.empty()) return false;
            const bool ok = deviceAnswers.front();
            deviceAnswers.erase(deviceAnswers.begin());
            return ok;
        };
        c.recMonStart = [this](const char* in) {
            calls.push_back(std::string("start ") + in);
            // 0 means that the monitor started: RecMon stays 1 after it.
            return 0;
        };
        c.recMonStop = note("stop");
        c.endVideoMonitor = note("endVideoMonitor");
        c.startVideoMonitor = note("startVideoMonitor");
        c.updateMenu = note("updateMenu");
        c.startTimer = [this](double seconds, std::function<void()> fire) {
            calls.push_back("timer");
            timerSeconds = seconds;
            timer = std::move(fire);
        };
        c.cancelTimer = [this] { timer = nullptr; };
        return c;
    }
};

// Reads the live displays rather than the tables, so it needs no rebuild after a switch.
std::vector<uint32_t> ActiveIds()
{
    std::vector<uint32_t> ids;
    for (const auto& o : zem::screen::Displays().ListOutputs())
        if (o.active) ids.push_back(o.id);
    return ids;
}

std::vector<uint32_t> ListedIds()
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < g_Screnvo.Displays.DisabledNum; ++i) ids.push_back(g_Screnvo.Displays.Disabled[i].displayid);
    return ids;
}

// The displays stand side by side without gaps: 1920, then 1920 + 1280 = 3200, then 3200 + 1280 =
// 4480. Ids start at 1 while the handlers take positions from 0, so addDisableDisplay(1) switches
// off id 2.
const char kFourDisplays[] =
    "output 1 A primary=1 w=1920 h=1080 edid=00ffffffffffff0010ac0100\n mode 1920 1080\n mode 1280 720\n"
    "output 2 B x=1920 w=1280 h=720\n mode 1280 720\n"
    "output 3 C x=3200 w=1280 h=720\n mode 1280 720\n"
    "output 4 D x=4480 w=1280 h=720\n mode 1280 720\n";

}  // namespace

TEST(DisplayModes, MenuFilterRanges)
{
    ScrenvoStateInit();
    // The N ranges apply below density 2.0 and the D ranges at 2.0. They are set apart on purpose,
    // so that a mode can pass one set and fail the other.
    g_Screnvo.Basic.ResMenuWNL = 800, g_Screnvo.Basic.ResMenuWNH = 1920, g_Screnvo.Basic.ResMenuHNL = 600,
    g_Screnvo.Basic.ResMenuHNH = 1200;
    g_Screnvo.Basic.ResMenuRNL = 50, g_Screnvo.Basic.ResMenuRNH = 60;
    g_Screnvo.Basic.ResMenuWDL = 1280, g_Screnvo.Basic.ResMenuWDH = 1440, g_Screnvo.Basic.ResMenuHDL = 800,
    g_Screnvo.Basic.ResMenuHDH = 900;
    g_Screnvo.Basic.ResMenuRDL = 60, g_Screnvo.Basic.ResMenuRDH = 60;
    struct Case {
        uint32_t w, h;
        uint16_t hz;
        float density;
        bool pass;
    };
    // 1920x1080 at 60 shows the choice of ranges: with density 1.5 it passes the N ranges, with
    // 2.0 it fails because the D width ends at 1440. A rate of 0 skips the rate check, but size
    // still counts.
    const Case cases[] = {
        {800, 600, 50, 1.0f, true},          {1920, 1200, 60, 1.0f, true},  // bounds included
        {799, 600, 50, 1.0f, false},         {1921, 600, 50, 1.0f, false},  {800, 1201, 50, 1.0f, false},
        {800, 600, 49, 1.0f, false},         {800, 600, 61, 1.0f, false},   {800, 600, 0, 1.0f, true},  // no rate
        {1280, 800, 60, 2.0f, true},         {1920, 1080, 60, 2.0f, false},  // D ranges for 2.0
        {1280, 800, 50, 2.0f, false},        {1280, 800, 0, 2.0f, true},    {1920, 1080, 60, 1.5f, true},
        {1280, 800, 61, 1.5f, false},         // N ranges for exactly 1.5
        {4294967295u, 600, 50, 1.0f, false},  // unsigned compare
    };
    CDisplayModes modes(DisplayModesCalls{});
    for (const auto& c : cases) {
        tagDisplayModeDesc m{};
        m.width = c.w;
        m.height = c.h;
        m.freq = c.hz;
        m.density = c.density;
        EXPECT_EQ(modes.isDispRes(&m), c.pass) << c.w << "x" << c.h << "@" << c.hz << " x" << c.density;
    }
}

TEST(DisplayModes, ShortcutSwitchesOnlyAnExactMode)
{
    // The modes get the indexes 0, 1 and 2. The last two differ in refresh alone, 60 by default
    // against 50, so the shortcut has to compare it to arrive at 2. The EDID bytes 02 00 give
    // model 2, low byte first.
    UseSyntheticDisplays("output 1 A w=1920 h=1080 edid=00ffffffffffff0010ac0200\n mode 1920 1080\n mode 1280 720\n"
                         " mode 1280 720 hz=50\n");
    RebuildDisplayTables();
    CDisplayModes modes(DisplayModesCalls{});
    tagShortCutResDef base{};
    base.vendorid = 0x10AC;
    base.productid = 2;
    base.width = 1280;
    base.height = 720;
    base.freq = 50;
    // Depth 4 and density 1.0 are what the synthetic displays give a mode line that names neither,
    // so `base` matches mode 2 in all fields.
    base.depth = 4;
    base.density = 1.0f;
    base.flags = kDisplayModeUsable;
    struct Case {
        const char* what;
        void (*change)(tagShortCutResDef&);
        int curmode;  // the display's mode afterwards
    };
    // The exact mode comes last: the refused cases before it must leave the display at mode 0, and
    // an earlier switch would hide a wrong one later.
    const Case cases[] = {
        {"a flags word differing in one bit", [](tagShortCutResDef& s) { s.flags |= 2; }, 0},
        {"another model", [](tagShortCutResDef& s) { s.productid = 3; }, 0},
        {"another density", [](tagShortCutResDef& s) { s.density = 2.0f; }, 0},
        {"another refresh", [](tagShortCutResDef& s) { s.freq = 75; }, 0},
        {"the exact mode", [](tagShortCutResDef&) {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tagShortCutResDef s = base;
        c.change(s);
        modes.ChangeDisplayMode(&s);
        EXPECT_EQ(zem::screen::Displays().ListOutputs()[0].currentMode, c.curmode);
    }
    // An empty catalog switches nothing.
    SetDisplayModeNo(1, 0);
    // The entries are still in the array, but the count alone says what is valid. The shortcut
    // that matched a moment ago now finds nothing, and the display stays at mode 0.
    g_Screnvo.Displays.ModeInfoNum = 0;
    modes.ChangeDisplayMode(&base);
    EXPECT_EQ(zem::screen::Displays().ListOutputs()[0].currentMode, 0);
}

TEST(DisplayModes, ShortcutTableUpkeep)
{
    ScrenvoStateInit();
    CDisplayModes modes(DisplayModesCalls{});
    // Empties the table whatever the initialisation put in, so that the widths below match the
    // positions.
    g_Screnvo.Shortcut.ResNum = 0;
    tagShortCutResDef s{};
    for (int i = 0; i < kShortcutTableMax + 1; ++i) {  // the last is refused
        s.width = uint32_t(i);
        modes.addShortcutRes(&s);
    }
    ASSERT_EQ(g_Screnvo.Shortcut.ResNum, kShortcutTableMax);
    // The refused entry had width kShortcutTableMax; the last slot still holds one less, so
    // nothing was overwritten.
    EXPECT_EQ(g_Screnvo.Shortcut.Res[kShortcutTableMax - 1].width, uint32_t(kShortcutTableMax - 1));

    // Positions just outside both ends, -1 and the count itself, are ignored.
    modes.delShortcutRes(-1);
    modes.delShortcutRes(kShortcutTableMax);
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, kShortcutTableMax);
    modes.delShortcutRes(kShortcutTableMax - 1);  // the last: only the count drops
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, kShortcutTableMax - 1);
    // The old entry remains in memory behind the count, so code that reads the table must stop at
    // ResNum.
    EXPECT_EQ(g_Screnvo.Shortcut.Res[kShortcutTableMax - 1].width, uint32_t(kShortcutTableMax - 1));
    // Later entries move down by one and keep their order: widths 0, 1, 2 become 0, 2.
    modes.delShortcutRes(1);
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, kShortcutTableMax - 2);
    EXPECT_EQ(g_Screnvo.Shortcut.Res[0].width, 0u);
    EXPECT_EQ(g_Screnvo.Shortcut.Res[1].width, 2u);
}

TEST(DisplayModes, DisableListOperations)
{
    UseSyntheticDisplays(kFourDisplays);
    RebuildDisplayTables();
    CDisplayModes modes(DisplayModesCalls{});
    // The numbers are positions in the tables built above. The tables are not rebuilt between the
    // calls, so 1, 2 and 3 still mean the ids 2, 3 and 4.
    for (int d : {1, 2, 3}) modes.addDisableDisplay(d);
    EXPECT_EQ(ListedIds(), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_STREQ(g_Screnvo.Displays.Disabled[1].name, "C");
    EXPECT_EQ(ActiveIds(), std::vector<uint32_t>{1});
    modes.addDisableDisplay(0);  // the last picture stays, and is not listed
    EXPECT_EQ(ActiveIds(), std::vector<uint32_t>{1});
    EXPECT_EQ(g_Screnvo.Displays.DisabledNum, 3);

    // This index counts in the disable list, not in the display table: entry 1 of {2, 3, 4} is id
    // 3, which is switched on again as it leaves the list.
    modes.delDisableDisplay(1);  // the middle one
    EXPECT_EQ(ListedIds(), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(zem::screen::Displays().ListOutputs()[2].x, 3200);  // back where it was

    // Refusals leave everything as it was.
    for (int i : {-1, 2, 99}) modes.delDisableDisplay(i);
    // With four displays 4 is the first position past the end. A refused call neither lists nor
    // switches anything.
    for (int d : {-1, 4, 16}) modes.addDisableDisplay(d);
    EXPECT_EQ(ListedIds(), (std::vector<uint32_t>{2, 4}));
    const int saved = g_Screnvo.Displays.DisabledNum;
    // Just the count is raised; the slots behind the two real entries hold nothing useful. The
    // refusal has to come before the switching off, or display 3 would go dark without an entry to
    // bring it back.
    g_Screnvo.Displays.DisabledNum = kDisplayMax;  // a full list takes no 17th entry
    modes.addDisableDisplay(2);
    EXPECT_EQ(g_Screnvo.Displays.DisabledNum, kDisplayMax);
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{1, 3}));
    // The real count must return before delAllDisableDisplay() goes through the list.
    g_Screnvo.Displays.DisabledNum = saved;

    modes.delAllDisableDisplay();
    EXPECT_EQ(g_Screnvo.Displays.DisabledNum, 0);
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(DisplayModes, ScreenChangeKeepsListedDisplaysOff)
{
    UseSyntheticDisplays(kFourDisplays);
    RebuildDisplayTables();
    Recorder rec;
    CDisplayModes modes(rec.Calls());
    // Wired as in use: a change of the displays runs screenChanged(), so the replug below needs no
    // direct call.
    zem::screen::Displays().SetChangeCallback([&] { modes.screenChanged(); }, nullptr);
    modes.addDisableDisplay(1);
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{1, 3, 4}));

    // The display comes back (replugged): switched off again, tables rebuilt.
    ASSERT_TRUE(zem::screen::SyntheticExternalEnable(zem::screen::Displays(), 2, true));
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{1, 3, 4}));
    // Three and not four: the tables were made after the returning display had been switched off
    // again.
    EXPECT_EQ(g_Screnvo.Displays.TableNum, 3);
    EXPECT_EQ(g_Screnvo.Displays.ModeInfoNum, 3);
    // A single menu update covers the whole sequence: the first switching off, the replug and the
    // second switching off inside the handler.
    EXPECT_EQ(rec.calls, std::vector<std::string>{"updateMenu"});

    // With the magnifier on its capture restarts over the new layout.
    rec.calls.clear();
    g_Screnvo.Basic.Mirror = 1;
    // Called directly, as the layout itself has not changed. The capture has to end before it
    // starts again.
    modes.screenChanged();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"updateMenu", "endVideoMonitor", "startVideoMonitor"}));
}

TEST(DisplayModes, OnlyWirelessDisplaysLeftSwitchesAllOn)
{
    // The wireless display is known by this name, so the description is built from the constant
    // rather than from a copy of the text.
    const std::string airplay = kAirPlayDisplayName;
    UseSyntheticDisplays("output 1 A primary=1 w=1920 h=1080\n mode 1920 1080\n"
                         "output 2 B x=1920 w=1280 h=720\n mode 1280 720\n"
                         "output 3 " +
                         airplay +
                         " x=3200 w=1280 h=720\n mode 1280 720\n"
                         "output 4 E x=4480 w=1280 h=720 edid=00ffffffffffff00ffff0000\n mode 1280 720\n");
    RebuildDisplayTables();
    // No callbacks are set, so screenChanged() also has to work with all of them empty.
    CDisplayModes modes(DisplayModesCalls{});
    modes.addDisableDisplay(0);
    modes.addDisableDisplay(1);
    ASSERT_EQ(ActiveIds(), (std::vector<uint32_t>{3, 4}));
    // E's vendor (the largest an EDID can hold) is below 65536: a real
    // display is left and nothing changes.
    modes.screenChanged();
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(g_Screnvo.Displays.DisabledNum, 2);

    modes.delAllDisableDisplay();
    // The earlier screenChanged() rebuilt the tables with just the ids 3 and 4 in them. Without a
    // new rebuild the positions 0, 1 and 3 would not mean the ids 1, 2 and 4.
    RebuildDisplayTables();
    for (int d : {0, 1, 3}) modes.addDisableDisplay(d);  // all but the wireless display
    ASSERT_EQ(ActiveIds(), std::vector<uint32_t>{3});
    // The user would be left without a real screen, so the handler drops the whole list and
    // switches all displays on instead of keeping the listed ones off.
    modes.screenChanged();
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(g_Screnvo.Displays.DisabledNum, 0);
    EXPECT_EQ(g_Screnvo.Displays.TableNum, 4);
}

TEST(DisplayModes, SleepAndWake)
{
    // Output 5 is off from the start, which the program did not do, so sleep and wake must not
    // switch it on.
    UseSyntheticDisplays(kFourDisplays + std::string("output 5 OFF active=0\n mode 800 600\n"));
    RebuildDisplayTables();
    Recorder rec;
    CDisplayModes modes(rec.Calls());
    modes.addDisableDisplay(1);
    modes.addDisableDisplay(2);
    // Switched off by this program and since dropped from the list (as
    // after a screen change that listed it no more): still switched on.
    zem::screen::Displays().SetEnabled(4, false);

    rec.recording = true;
    g_Screnvo.Basic.RecMon = 1;
    // Sleep ends the recording first, then stops the monitor, and brings back what this program
    // switched off, listed or not.
    modes.receiveSleepNote();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"screenRec_End", "stop"}));
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{1, 2, 3, 4}));  // output 5 was off before: stays off
    EXPECT_EQ(g_Screnvo.Displays.DisabledNum, 0);

    // Wake with the output device missing: one retry after 5 s, which fails
    // and turns the monitor off.
    modes.addDisableDisplay(3);
    // The first name is the output device to select; the second is handed to the start call once
    // the selection has worked.
    strcpy(g_Screnvo.Basic.RecMonDevName, "Speakers");
    strcpy(g_Screnvo.Basic.RecMonInDevName, "Mic");
    rec.calls.clear();
    // The first answer is for the wake itself, the second for the retry.
    rec.deviceAnswers = {false, false};
    modes.receiveWakeNote();
    // No start is noted, since the selection failed. The menu is updated twice on wake whether or
    // not the device is found.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"select Speakers", "timer", "updateMenu", "updateMenu"}));
    EXPECT_EQ(rec.timerSeconds, kWakeRetrySeconds);
    EXPECT_TRUE(modes.wakeRetryPending());
    EXPECT_EQ(ActiveIds(), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(g_Screnvo.Displays.DisabledNum, 0);
    EXPECT_EQ(g_Screnvo.Displays.TableNum, 4);
    rec.calls.clear();
    ASSERT_TRUE(rec.timer);
    // Called through a copy: the retry cancels the timer while it runs, which empties rec.timer
    // and would destroy the function in the middle of its own call.
    auto fire = rec.timer;
    fire();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"select Speakers", "updateMenu"}));
    EXPECT_EQ(g_Screnvo.Basic.RecMon, 0);
    EXPECT_FALSE(modes.wakeRetryPending());
    // No second timer was started, so a failed retry is final.
    EXPECT_FALSE(rec.timer);

    // The device is back at the retry: the monitor starts.
    g_Screnvo.Basic.RecMon = 1;
    rec.calls.clear();
    rec.deviceAnswers = {false, true};
    modes.receiveWakeNote();
    // Drops what the wake noted, so the comparison covers the retry alone.
    rec.calls.clear();
    fire = rec.timer;
    fire();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"select Speakers", "start Mic", "updateMenu"}));
    EXPECT_EQ(g_Screnvo.Basic.RecMon, 1);

    // Found at once: no timer.
    rec.calls.clear();
    // Empties the slot beforehand, so the last check speaks of this wake alone.
    rec.timer = nullptr;
    rec.deviceAnswers = {true};
    modes.receiveWakeNote();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"select Speakers", "start Mic", "updateMenu", "updateMenu"}));
    EXPECT_FALSE(rec.timer);
}
