// The player window's rules that need no window: the two key tables, the
// Qt key map, the control-bar and placement arithmetic, the menu enabling
// and the web audio format.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <Qt>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AppKeys.h"
#include "AppLayout.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "RecordingQueue.h"
#include "TestSupport.h"

using namespace zemplayer;

namespace {

// Gives each test default settings and a context with a movie of length 100 at position 40, volume
// 0.5 and an empty queue. The length of 100 makes the expected seek targets easy to read: digit 5
// means 50. The settings come from PlayerState(), outside the fixture, so SetUp puts them back
// before each test.
class KeyTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDefaultConfig();
        m_Ctx.length = 100.0;
        m_Ctx.position = 40.0;
        m_Control.SetVolume(0.5);
        m_Ctx.que = &m_Que;
        m_Ctx.control = &m_Control;
        m_Ctx.movieOpen = true;
        m_Ctx.speedShown = true;
    }
    // Items still queued when an assertion ends a test early are taken here, so their parameters
    // are released.
    void TearDown() override { TakePosted(&m_Que); }

    // Declared before m_Control, whose initialiser takes its address: members are built in this
    // order and destroyed in reverse, so the log outlives the control.
    CallLog m_Log;
    FakeControlView m_Control{&m_Log};
    CQue m_Que;
    tagKeyOpContext m_Ctx;
};

// One row per key of the video view's table; each row states the position,
// the modifiers and the state it runs in and what must be posted.
TEST_F(KeyTableTest, VideoViewTable)
{
    struct Row {
        const char* name;
        int32_t code;
        double pos;
        bool shift;
        bool movieOpen;
        bool speedShown;
        bool playAll;
        bool fullScreen;
        bool mute;
        std::vector<int32_t> codes;
        // Rows that post no seek leave this at 0, and it is compared only when codes equals the
        // seek pair.
        double seek;  // both seek doubles, when codes is the seek pair
        int step;     // the CMD_STEP int
    };
    // A seek is two commands in this order, both carrying the same target. The loop also compares
    // each row's codes with this vector to know whether the seek doubles are to be checked.
    const std::vector<int32_t> seek = {CMD_SEEK_START, CMD_SEEK};
    // The arrows move by 5 and J and L by 10, held between 0 and 99.8 for the length of 100: left
    // from 3 gives 0 rather than -2, and right from 99 gives 99.8 rather than 104. A digit takes
    // its tenth of the length whatever the position, so 9 gives 90. Rows with empty codes are keys
    // that must do nothing in that state, such as N without shift or a step without a movie.
    const Row rows[] = {
        {"left", KEY_LEFT, 40, false, true, true, false, false, false, seek, 35.0, 0},
        {"left near start", KEY_LEFT, 3, false, true, true, false, false, false, seek, 0.0, 0},
        {"right", KEY_RIGHT, 40, false, true, true, false, false, false, seek, 45.0, 0},
        {"right at L-1", KEY_RIGHT, 99, false, true, true, false, false, false, seek, 99.8, 0},
        {"J", KEY_J, 40, false, true, true, false, false, false, seek, 30.0, 0},
        {"J near start", KEY_J, 4, false, true, true, false, false, false, seek, 0.0, 0},
        {"L", KEY_L, 40, false, true, true, false, false, false, seek, 50.0, 0},
        {"L near end", KEY_L, 95, false, true, true, false, false, false, seek, 99.8, 0},
        {"digit 0", 29, 40, false, true, true, false, false, false, seek, 0.0, 0},
        {"digit 5", 23, 40, false, true, true, false, false, false, seek, 50.0, 0},
        {"digit 9", 25, 40, false, true, true, false, false, false, seek, 90.0, 0},
        {"space", KEY_SPACE, 40, false, true, true, false, false, false, {CMD_TOGGLE_PLAY}, 0, 0},
        {"K", KEY_K, 40, false, true, true, false, false, false, {CMD_TOGGLE_PLAY}, 0, 0},
        {"comma shifted", KEY_COMMA, 40, true, true, true, false, false, false, {CMD_SPEED_DOWN}, 0, 0},
        {"comma shifted, no speed", KEY_COMMA, 40, true, true, false, false, false, false, {}, 0, 0},
        {"comma", KEY_COMMA, 40, false, true, true, false, false, false, {CMD_STEP}, 0, -1},
        {"comma without movie", KEY_COMMA, 40, false, false, true, false, false, false, {}, 0, 0},
        {"period shifted", KEY_PERIOD, 40, true, true, true, false, false, false, {CMD_SPEED_UP}, 0, 0},
        {"period", KEY_PERIOD, 40, false, true, true, false, false, false, {CMD_STEP}, 0, 1},
        {"period without movie", KEY_PERIOD, 40, false, false, true, false, false, false, {}, 0, 0},
        {"M muted", KEY_M, 40, false, true, true, false, false, true, {CMD_MUTE_OFF}, 0, 0},
        {"M", KEY_M, 40, false, true, true, false, false, false, {CMD_MUTE_ON}, 0, 0},
        {"N play-all shifted", KEY_N, 40, true, true, true, true, false, false, {CMD_PLAY_NEXT}, 0, 0},
        {"N without play-all", KEY_N, 40, true, true, true, false, false, false, {}, 0, 0},
        {"N unshifted", KEY_N, 40, false, true, true, true, false, false, {}, 0, 0},
        {"P play-all shifted", KEY_P, 40, true, true, true, true, false, false, {CMD_PLAY_PREV}, 0, 0},
        {"tab", KEY_TAB, 40, false, true, true, false, false, false, {CMD_SHOW_LIBRARY}, 0, 0},
        {"escape", KEY_ESCAPE, 40, false, true, true, false, false, false, {CMD_FULLSCREEN_OFF}, 0, 0},
        {"F windowed", KEY_F, 40, false, true, true, false, false, false, {CMD_FULLSCREEN_ON}, 0, 0},
        {"F full screen", KEY_F, 40, false, true, true, false, true, false, {CMD_FULLSCREEN_OFF}, 0, 0},
        {"F10 unshifted", KEY_F10, 40, false, true, true, false, false, false, {}, 0, 0},
        {"other", 99, 40, false, true, true, false, false, false, {}, 0, 0},
    };
    // The rows share one context and one configuration, so each value a row names is set again
    // here; otherwise a row would run with what the row before it left behind.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m_Ctx.position = r.pos;
        m_Ctx.shift = r.shift;
        m_Ctx.movieOpen = r.movieOpen;
        m_Ctx.speedShown = r.speedShown;
        PlayerState().m_Config.m_PlayAll = r.playAll;
        PlayerState().m_Config.m_FullScreen = r.fullScreen;
        PlayerState().m_Config.m_Sound.m_Mute = r.mute;
        // The return value tells whether the key was used. In this table that is the same as
        // having posted something, which does not hold for the volume keys or for shifted F10,
        // tested below.
        EXPECT_EQ(ExeKeyOpTable(m_Ctx, r.code), !r.codes.empty());
        std::vector<tagPosted> posted = TakePosted(&m_Que);
        // Ends the test on a mismatch, because the checks below index posted and rely on its
        // having the expected number of items.
        ASSERT_EQ(Codes(posted), r.codes);
        if (r.codes == seek) {
            EXPECT_NEAR(posted[0].d, r.seek, 1e-9);
            EXPECT_NEAR(posted[1].d, r.seek, 1e-9);
            // Each command frees its own double.
            EXPECT_NE(posted[0].pointer, posted[1].pointer);
        }
        // Comma and period post the same command and differ only in the sign of its int, so the
        // code alone would not tell a step back from a step forward.
        if (!r.codes.empty() && r.codes[0] == CMD_STEP) {
            ASSERT_TRUE(posted[0].hasInt);
            EXPECT_EQ(posted[0].i, r.step);
        }
    }
}

TEST_F(KeyTableTest, VolumeStepsStayWithinZeroAndOne)
{
    struct Row {
        double from;
        int32_t code;
        double to;
    };
    // One press moves the volume by 0.05 and stops at the ends: 0.03 down would be -0.02 and
    // becomes 0, 0.98 up would be 1.03 and becomes 1. The rows that start at 0 and 1 show that a
    // press at the end still counts as used.
    const Row rows[] = {
        {0.03, KEY_DOWN, 0.0}, {0.5, KEY_DOWN, 0.45}, {0.0, KEY_DOWN, 0.0},
        {0.98, KEY_UP, 1.0},   {0.5, KEY_UP, 0.55},   {1.0, KEY_UP, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.from);
        m_Control.SetVolume(r.from);
        EXPECT_TRUE(ExeKeyOpTable(m_Ctx, r.code));
        // The new volume must reach both the control and the configuration, and it does so
        // directly: the queue has to stay empty. A change that updated just one of the two would
        // leave them apart.
        EXPECT_DOUBLE_EQ(m_Control.GetVolume(), r.to);
        EXPECT_DOUBLE_EQ(PlayerState().m_Config.m_Sound.m_Volume, r.to);
        EXPECT_TRUE(TakePosted(&m_Que).empty());
    }
}

TEST_F(KeyTableTest, ShiftedF10OpensThePopupMenuOnly)
{
    int popups = 0;
    // The table calls this function itself, before it returns, so the count can be checked
    // straight after the key without a queue or an event loop.
    m_Ctx.popupMenu = [&] { ++popups; };
    m_Ctx.shift = true;
    EXPECT_TRUE(ExeKeyOpTable(m_Ctx, KEY_F10));
    EXPECT_EQ(popups, 1);
    EXPECT_TRUE(TakePosted(&m_Que).empty());
}

TEST(QtKeyMap, EveryTableKeyAndTheDigits)
{
    struct Row {
        int qtKey;
        int32_t code;
    };
    // The codes on the right are written as numbers, not as the KEY_ names, so a changed constant
    // fails here. The digit codes do not run in order (5 is 23, 6 is 22, 7 is 26), which rules out
    // working them out by adding to the code of 0. The last two rows are keys outside the map and
    // must give KEY_NONE.
    const Row rows[] = {
        {Qt::Key_Left, 123},   {Qt::Key_Right, 124},   {Qt::Key_Down, 125},   {Qt::Key_Up, 126},
        {Qt::Key_Space, 49},   {Qt::Key_K, 40},        {Qt::Key_J, 38},       {Qt::Key_L, 37},
        {Qt::Key_0, 29},       {Qt::Key_1, 18},        {Qt::Key_2, 19},       {Qt::Key_3, 20},
        {Qt::Key_4, 21},       {Qt::Key_5, 23},        {Qt::Key_6, 22},       {Qt::Key_7, 26},
        {Qt::Key_8, 28},       {Qt::Key_9, 25},        {Qt::Key_Comma, 43},   {Qt::Key_Period, 47},
        {Qt::Key_M, 46},       {Qt::Key_N, 45},        {Qt::Key_P, 35},       {Qt::Key_Tab, 48},
        {Qt::Key_Escape, 53},  {Qt::Key_F, 3},         {Qt::Key_F10, 109},    {Qt::Key_Return, 36},
        {Qt::Key_Home, 115},   {Qt::Key_End, 119},     {Qt::Key_PageUp, 116}, {Qt::Key_PageDown, 121},
        {Qt::Key_A, KEY_NONE}, {Qt::Key_F9, KEY_NONE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.qtKey);
        EXPECT_EQ(KeyCodeOfQtKey(r.qtKey), r.code);
    }
    // Takes each digit to its key code and back. Qt numbers Key_0 to Key_9 in sequence, so adding
    // d is right on the Qt side. The line after it checks that a key which is no digit gives -1,
    // not 0, since 0 is itself a digit.
    for (int d = 0; d <= 9; ++d) EXPECT_EQ(DigitOfKeyCode(KeyCodeOfQtKey(Qt::Key_0 + d)), d);
    EXPECT_EQ(DigitOfKeyCode(KEY_LEFT), -1);
}

// The library table over a folder of 10 entries shown 4 to a row.
TEST(LibraryKeys, CursorMoves)
{
    struct Row {
        const char* name;
        int32_t code;
        int current;
        int expected;
    };
    // The rows of the folder hold entries 0 to 3, 4 to 7, and 8 and 9. Down from 7 would be 11 and
    // stops at the last entry, 9; up from 3 would be -1 and stops at 0, so it changes the column.
    // Both -1 and -1000 stand for no highlight, and the first arrow press from there goes to entry
    // 0.
    const Row rows[] = {
        {"home", KEY_HOME, 6, 0},
        {"end", KEY_END, 2, 9},
        {"left from none", KEY_LEFT, -1000, 0},
        {"left", KEY_LEFT, 5, 4},
        {"left at first", KEY_LEFT, 0, 0},
        {"right from none", KEY_RIGHT, -1, 0},
        {"right", KEY_RIGHT, 5, 6},
        {"right at last entry", KEY_RIGHT, 9, 9},
        {"down", KEY_DOWN, 1, 5},
        {"down into the short last row", KEY_DOWN, 7, 9},
        {"down from the last row", KEY_DOWN, 9, 9},
        {"down from none", KEY_DOWN, -1000, 0},
        {"up", KEY_UP, 6, 2},
        {"up in the first row", KEY_UP, 3, 0},
        {"up from none", KEY_UP, -1000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(LibCursorTarget(r.code, r.current, 10, 4), r.expected);
    }
}

// Writes each action down as text, so that a test compares the calls and their order in one step.
// The functions made by Actions() capture this recorder by pointer, so it must stay alive and in
// place while they are in use.
struct LibRecorder {
    std::vector<std::string> calls;
    std::vector<std::function<void()>> mainQueue;
    tagLibKeyActions Actions()
    {
        tagLibKeyActions a;
        a.setCurrent = [this](int c) { calls.push_back("current " + std::to_string(c)); };
        a.openCurrent = [this] { calls.push_back("open"); };
        a.scroll = [this](int d) { calls.push_back("scroll " + std::to_string(d)); };
        a.setCursor = [this](int c) { calls.push_back("cursor " + std::to_string(c)); };
        // Keeps the function instead of running it, which lets a test look at the state before the
        // main thread's part and then run that part by hand.
        a.postToMain = [this](std::function<void()> fn) { mainQueue.push_back(std::move(fn)); };
        return a;
    }
};

TEST(LibraryKeys, TableActions)
{
    struct Row {
        const char* name;
        int32_t code;
        bool shift;
        bool libraryWindow;
        std::vector<std::string> calls;
        std::vector<int32_t> codes;
    };
    // Calls and codes are both compared in full, so a row also states what must not happen: tab
    // posts the switch to the video only while no separate library window is open, and return
    // opens the entry without posting a command.
    const Row rows[] = {
        {"tab", KEY_TAB, false, false, {}, {CMD_SHOW_VIDEO}},
        {"tab with library window", KEY_TAB, false, true, {}, {}},
        {"return", KEY_RETURN, false, false, {"open"}, {}},
        {"escape", KEY_ESCAPE, false, false, {"current -1000"}, {}},
        {"page up", KEY_PAGE_UP, false, false, {"scroll -32"}, {}},
        {"page down", KEY_PAGE_DOWN, false, false, {"scroll 32"}, {}},
        {"down", KEY_DOWN, false, false, {"current 9"}, {}},
        {"other", 99, false, false, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The queue and the recorder are new for each row, so nothing recorded for one key can
        // show up under the next.
        CQue que;
        LibRecorder rec;
        tagLibKeyContext c;
        c.que = &que;
        // Entry 9 is the last of 10, so the down row expects the highlight to be set to 9 again:
        // the action is called even when the target is the entry already highlighted.
        c.current = 9;
        c.count = 10;
        c.columns = 4;
        c.shift = r.shift;
        c.libraryWindowOpen = r.libraryWindow;
        ExeKeyOpLibTable(c, rec.Actions(), r.code);
        EXPECT_EQ(rec.calls, r.calls);
        EXPECT_EQ(Codes(TakePosted(&que)), r.codes);
    }
}

TEST(LibraryKeys, ShiftedEscapeGoesUpAndWaitsOnTheMainQueue)
{
    CQue que;
    LibRecorder rec;
    tagLibKeyContext c;
    c.que = &que;
    c.shift = true;
    // At the top there is no folder to go up to, so the key must report itself unused and post
    // nothing.
    c.depth = 0;
    EXPECT_FALSE(ExeKeyOpLibTable(c, rec.Actions(), KEY_ESCAPE));
    EXPECT_TRUE(TakePosted(&que).empty());

    c.depth = 2;
    EXPECT_TRUE(ExeKeyOpLibTable(c, rec.Actions(), KEY_ESCAPE));
    // Nothing waited yet: the wait is queued for the main thread.
    EXPECT_EQ(rec.calls, std::vector<std::string>{"cursor 3"});
    // Checked before the queue is taken and before element 0 is called below; an empty list would
    // make that call invalid.
    ASSERT_EQ(rec.mainQueue.size(), 1u);
    std::vector<tagPosted> posted = TakePosted(&que);  // sets the CMD_SYNC event, as the thread would
    ASSERT_EQ(Codes(posted), (std::vector<int32_t>{CMD_UP_FOLDER, CMD_SYNC}));
    // The parameter of CMD_UP_FOLDER is read as a plain number here, not as a pointer to one.
    EXPECT_EQ(posted[0].param, 1);
    // Runs only after TakePosted has set the event of CMD_SYNC. Called earlier, the queued wait
    // would block this thread, because no command thread runs in the test.
    rec.mainQueue[0]();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"cursor 3", "cursor 2"}));
}

TEST(ControlBarFrame, OnAndOffKeepTheTopEdge)
{
    struct Row {
        const char* name;
        QRect frame;
        int barPixels;
        double ratio;
        QRect on;
    };
    // The first row shows the scaling and the minimum together: 48 pixels at ratio 2 are 24
    // points, so the height becomes 124, while the width of 300 is raised to 450. In the last row
    // the bar adds nothing and both sides come from the minimum alone.
    const Row rows[] = {
        {"small window at scale 2", QRect(100, 200, 300, 100), 48, 2.0, QRect(100, 200, 450, 124)},
        {"800 x 600", QRect(10, 20, 800, 600), 64, 1.0, QRect(10, 20, 800, 664)},
        {"tiny window", QRect(0, 0, 10, 0), 0, 1.0, QRect(0, 0, 450, 64)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ControlOnFrame(r.frame, r.barPixels, r.ratio), r.on);
    }
    // Off then on: the same frame again.
    const QRect frame(30, 40, 800, 600);
    // 600 goes down to 536 and back to 600. This holds because the frame is above both minimums;
    // one 300 wide would come back 450 wide, since only switching on applies that width.
    EXPECT_EQ(ControlOnFrame(ControlOffFrame(frame, 64, 1.0), 64, 1.0), frame);
    // 96 pixels at ratio 1.5 are 64 points, so the height drops to 536. Taking off the pixels
    // unscaled would give 504.
    EXPECT_EQ(ControlOffFrame(frame, 96, 1.5), QRect(30, 40, 800, 536));
}

TEST(ControlBarFrame, ViewLayout)
{
    struct Row {
        const char* name;
        bool fullScreen;
        bool controlOn;
        bool barShown;
        QRect video;
    };
    // The bar shows only when it is on and the window is not full screen; the third row has it on
    // and still expects the video to get the whole height.
    const Row rows[] = {
        {"windowed with bar", false, true, true, QRect(0, 0, 800, 536)},
        {"windowed without bar", false, false, false, QRect(0, 0, 800, 600)},
        {"full screen", true, true, false, QRect(0, 0, 800, 600)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tagViewLayout l = LayoutVideoAndBar(QSize(800, 600), r.fullScreen, r.controlOn);
        // The same rectangle is expected in each row, also where the bar is hidden, so a hidden
        // bar does not change where it would stand.
        EXPECT_EQ(l.controlBar, QRect(0, 536, 800, 64));
        EXPECT_EQ(l.controlBarShown, r.barShown);
        EXPECT_EQ(l.video, r.video);
    }
}

TEST(WindowPlacement, DamagedFramesComeOnScreen)
{
    const std::vector<QRect> screens = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)};
    struct Row {
        const char* name;
        QRect stored;
        QRect expected;  // null: must lie inside the primary screen and be at least the minimum
    };
    // The frame at 1400 lies on the second screen and must not be pulled to the first. The
    // far-away frame overlaps the first screen but is far too large, so it is cut to that screen's
    // size and centred. The one at 5000 keeps its 640 x 480 and is centred. The 5 x 5 and the
    // negative one grow to 450 x 64, which fits at their own place.
    const Row rows[] = {
        {"fits", QRect(100, 100, 640, 480), QRect(100, 100, 640, 480)},
        {"on the second screen", QRect(1400, 50, 600, 400), QRect(1400, 50, 600, 400)},
        {"far away", QRect(-5000, -5000, 100000, 100000), QRect()},
        {"off every screen", QRect(5000, 5000, 640, 480), QRect()},
        {"larger than the screen", QRect(0, 0, 3000, 2000), QRect(0, 0, 1280, 800)},
        {"below the minimum", QRect(10, 10, 5, 5), QRect()},
        {"negative size", QRect(10, 10, -300, -200), QRect()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QRect got = FitWindowFrame(r.stored, screens, kMinSizeWithBar);
        // QRect() has zero width and height, which is what isNull tests; such a row states only
        // the bounds checked below and leaves the exact place open.
        if (!r.expected.isNull()) {
            EXPECT_EQ(got, r.expected);
            continue;
        }
        EXPECT_TRUE(screens[0].contains(got)) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
        EXPECT_GE(got.width(), kMinSizeWithBar.width());
        EXPECT_GE(got.height(), kMinSizeWithBar.height());
    }
}

TEST(MenuValidation, EnablingAndCheckMarks)
{
    struct Row {
        const char* name;
        tagMenuState state;
        MenuItem item;
        bool enabled;
        bool checked;
    };
    // Each state below is a copy of the one with an open movie and the video shown, changed in one
    // respect, or in two check marks for the last. A failing row therefore points at the flag it
    // depends on.
    tagMenuState base;
    base.movieOpen = true;
    tagMenuState web = base;
    web.webRemoteOn = true;
    tagMenuState dlg = base;
    dlg.dialogThread = true;
    tagMenuState busy = base;
    busy.mainMenuEnable = false;
    tagMenuState closed = base;
    closed.movieOpen = false;
    tagMenuState lib = base;
    lib.videoShown = false;
    tagMenuState libFile = base;
    libFile.libraryFile = true;
    tagMenuState checks = base;
    checks.autoVolume = true;
    checks.virtualStereo = true;
    // The dialog and busy rows test the rule that comes before the single items: About and the
    // settings have no condition of their own and are still disabled, while help and quit stay
    // enabled. The add-to-library rows each break one of its conditions, since all of them must
    // hold together.
    const Row rows[] = {
        {"open", base, MenuItem::OpenFile, true, false},
        {"open, web remote", web, MenuItem::OpenFile, false, false},
        {"record, web remote", web, MenuItem::OpenRecord, false, false},
        {"add to library, web remote", web, MenuItem::FileAddToLib, false, false},
        {"add to library", base, MenuItem::FileAddToLib, true, false},
        {"add a library file", libFile, MenuItem::FileAddToLib, false, false},
        {"add from the library view", lib, MenuItem::FileAddToLib, false, false},
        {"close", base, MenuItem::FileClose, true, false},
        {"close, nothing open", closed, MenuItem::FileClose, false, false},
        {"info", base, MenuItem::FileInfo, true, false},
        {"info, library shown", lib, MenuItem::FileInfo, false, false},
        {"snapshot, nothing open", closed, MenuItem::FileSnapShot, false, false},
        {"network setup, video", base, MenuItem::FileSetupNet, false, false},
        {"network setup, library", lib, MenuItem::FileSetupNet, true, false},
        {"settings", closed, MenuItem::FileSetup, true, false},
        {"auto volume", checks, MenuItem::OptionAudioVolume, true, true},
        {"auto volume off", base, MenuItem::OptionAudioVolume, true, false},
        {"virtual stereo", checks, MenuItem::OptionVirtualStereo, true, true},
        {"web remote check", web, MenuItem::OptionWebRemocon, true, true},
        {"dialog: open", dlg, MenuItem::OpenFile, false, false},
        {"dialog: settings", dlg, MenuItem::FileSetup, false, false},
        {"dialog: about", dlg, MenuItem::About, false, false},
        {"dialog: help", dlg, MenuItem::OnlineHelp, true, false},
        {"dialog: quit", dlg, MenuItem::Terminate, true, false},
        {"busy: web remote", busy, MenuItem::OptionWebRemocon, false, false},
        {"busy: quit", busy, MenuItem::Terminate, true, false},
        {"busy: help", busy, MenuItem::OnlineHelp, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tagMenuValidation v = ValidateMenuItem(r.item, r.state);
        // Both results are compared in each row, so an item that is merely enabled must also come
        // back without a check mark.
        EXPECT_EQ(v.enabled, r.enabled);
        EXPECT_EQ(v.checked, r.checked);
    }
}

TEST(WebAudioFormat, SettingsByte)
{
    struct Row {
        uint8_t byte;
        int rate;
        int channels;
        bool adpcm;
    };
    // The byte splits into parts: 0x80 sets adpcm, 0x40 selects one channel, and the low values
    // select the rate. 0xC3 is 0x80 + 0x40 + 0x03, so it gives adpcm, one channel and 22050. 0x06
    // and 0x07 give 48000, the same as 0x00.
    const Row rows[] = {
        {0x00, 48000, 2, false}, {0x01, 44100, 2, false}, {0x05, 8000, 2, false}, {0x06, 48000, 2, false},
        {0x07, 48000, 2, false}, {0x41, 44100, 1, false}, {0x81, 44100, 2, true}, {0xC3, 22050, 1, true},
    };
    for (const Row& r : rows) {
        // The cast makes the trace print a number; a uint8_t would be written as a character.
        SCOPED_TRACE(static_cast<int>(r.byte));
        tagWebAudioFormat f = WebAudioFormatOf(r.byte);
        EXPECT_EQ(f.sampleRate, r.rate);
        EXPECT_EQ(f.channels, r.channels);
        EXPECT_EQ(f.bitsPerSample, 16);
        EXPECT_EQ(f.zeAdpcm, r.adpcm);
    }
}

// Without a session bus the menu bar stays in the window (no global menu is
// looked for, so no bus is started for the look-up); with an address or the
// user's bus socket the platform decides as before.
TEST(MenuBarPlace, InTheWindowOnlyWithoutASessionBus)
{
    zemtest::TempDir withSocket;
    zemtest::TempDir withFile;
    zemtest::TempDir empty;
    ASSERT_FALSE(withSocket.Dir().empty());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = withSocket / "bus";
    // Strictly less, because the copy below also takes the terminating zero and must fit in the
    // fixed array of the address.
    ASSERT_LT(socketPath.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // bind creates the socket file in the folder. No listen is needed, since the code under test
    // looks at the type of the file and does not connect.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_TRUE(zemtest::WriteFileText(withFile / "bus", "not a socket"));
    struct Row {
        const char* what;
        const char* address;
        const char* runtimeDir;
        bool inWindow;
    };
    // A non-empty address settles the matter without being tried, so one that leads nowhere still
    // counts. An empty address is treated like an unset one, and the runtime folder then decides.
    // The last row shows that a file named bus is not enough: it must be a socket.
    const Row rows[] = {
        {"an address", "unix:path=/nowhere", nullptr, false},
        {"an address beside a socket", "unix:path=/nowhere", withSocket.Dir().c_str(), false},
        {"the user's bus socket", nullptr, withSocket.Dir().c_str(), false},
        {"an empty address, the socket", "", withSocket.Dir().c_str(), false},
        {"nothing at all", nullptr, nullptr, true},
        {"an empty address", "", "", true},
        {"a runtime folder without the socket", nullptr, empty.Dir().c_str(), true},
        {"a plain file where the socket would be", nullptr, withFile.Dir().c_str(), true},
    };
    // The socket stays open until all rows have run and is closed afterwards.
    for (const Row& r : rows) EXPECT_EQ(MenuBarStaysInWindow(r.address, r.runtimeDir), r.inWindow) << r.what;
    ::close(fd);
}

}  // namespace
