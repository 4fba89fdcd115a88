// The control bar: layout and parts, drawing against goldens, pointer,
// drag polls, wheel and the three mended faults (long text, dropped
// commands of the seek poll, a bar narrower than its seek margins).

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "CFileObj.h"
#include "ControlView.h"
#include "IThumbnailView.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "view_test_support.h"
#include "winport.h"

using namespace zemplayer;

namespace {

// Pointer events at a position in backing-store pixels (the bar's units).
void SendMouse(ControlView& bar, QEvent::Type type, double r, int x, int y)
{
    // Qt positions are in points, so the pixel position is divided by the ratio: pixel 984 at
    // ratio 2 becomes point 492.
    const QPointF pos(x / r, y / r);
    // Follows Qt's convention: a release no longer lists its own button as held, and a move names
    // no button but lists those held. A Move sent here therefore reports the left button down even
    // when no Press came before it.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                                                        : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, bar.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    // Delivered synchronously, so a test can check the bar's state and the posted commands on the
    // next line.
    QApplication::sendEvent(&bar, &event);
}

void Press(ControlView& bar, double r, int x, int y) { SendMouse(bar, QEvent::MouseButtonPress, r, x, y); }
void Release(ControlView& bar, double r, int x, int y) { SendMouse(bar, QEvent::MouseButtonRelease, r, x, y); }
void Move(ControlView& bar, double r, int x, int y) { SendMouse(bar, QEvent::MouseMove, r, x, y); }

// Common ground of the tests: a bar that is never shown, a fixed draw ratio and a command queue
// emptied before and after each use. Timers are not waited for; the tests call onTimer0 (seek
// drag) and onTimer1 (volume drag) themselves.
class ControlBar : public testing::Test {
protected:
    // A bar of width points at ratio r, laid out as its first paint does.
    std::unique_ptr<ControlView> MakeBar(int width, double r)
    {
        // A plain assignment would build the new ratio while the old one still stood, and the old
        // one's destructor would then put its saved ratio back over the new one.
        ratio.reset();  // the old one restores its ratio first
        ratio = std::make_unique<ScopedDrawRatio>(r);
        auto bar = std::make_unique<ControlView>(nullptr);
        bar->resize(width, 64);
        bar->LayoutNow();
        // Empties the queue, so that a test counts only the commands of its own input.
        TakePosted();
        return bar;
    }
    // Runs when the locals of the test body, the bar among them, are already gone, but ratio is
    // still in force.
    void TearDown() override
    {
        TakePosted();
        QCoreApplication::processEvents();
    }
    // Held by the fixture rather than by MakeBar, so that the ratio lasts as long as the test uses
    // the bar.
    std::unique_ptr<ScopedDrawRatio> ratio;
};

}  // namespace

namespace {

// The command thread's controller with the real bar as its control view
// (the rest the recording fake's), installed as PlayerState().m_AppDelegate while it lives.
class BarAppDelegate final : public IAppDelegate {
public:
    // The type is written ::ControlView because inside this class the plain name means the member
    // function ControlView().
    explicit BarAppDelegate(::ControlView* bar) : m_Fake(&m_FakeStore), m_Bar(bar)
    {
        // The pointer is set after Install, so that this object and not the fake is the one left
        // in place.
        m_FakeStore.Install();
        PlayerState().m_AppDelegate = this;
    }
    // Members are destroyed after this body, so the fake is the installed delegate again by the
    // time m_FakeStore itself goes.
    ~BarAppDelegate() override { PlayerState().m_AppDelegate = m_Fake; }
    // The one view that is not the fake's: commands run through this delegate act on the bar under
    // test.
    IControlView* ControlView() override { return m_Bar; }
    IVideoView* VideoView() override { return m_Fake->VideoView(); }
    IThumbnailView* ThumbnailView() override { return m_Fake->ThumbnailView(); }
    int open(CFileObj* file) override { return m_Fake->open(file); }
    void play() override { m_Fake->play(); }
    void stop() override { m_Fake->stop(); }
    void close() override { m_Fake->close(); }
    void seekto(double seconds) override { m_Fake->seekto(seconds); }
    void ExeSeek(double seconds) override { m_Fake->ExeSeek(seconds); }
    void draw(bool decode) override { m_Fake->draw(decode); }
    void setTargetView(int view) override { m_Fake->setTargetView(view); }
    void setMyTitle() override { m_Fake->setMyTitle(); }
    void ClearCmdQue() override { m_Fake->ClearCmdQue(); }
    bool IsLibraryWindowOpen() override { return m_Fake->IsLibraryWindowOpen(); }
    void InvalidateLibraryWindow() override { m_Fake->InvalidateLibraryWindow(); }
    int ShowMessageBox(const char* text, uint32_t flags) override { return m_Fake->ShowMessageBox(text, flags); }
    // Records the key with the modifier state last reported. The bar has to call setM_ShiftOn and
    // setM_CtrlOn before exeKeyOp, or the entry carries the state of the key before.
    void exeKeyOp(int32_t keyCode) override { m_Keys.push_back({keyCode, m_Shift, m_Ctrl}); }
    void setM_ShiftOn(bool on) override { m_Shift = on; }
    void setM_CtrlOn(bool on) override { m_Ctrl = on; }

    struct Key {
        int32_t code;
        bool shift;
        bool ctrl;
    };
    std::vector<Key> m_Keys;
    bool m_Shift = false;
    bool m_Ctrl = false;

    // Declared before m_FakeStore, which takes its address: it is built first and destroyed last.
    CQue m_Que;
    FakeAppDelegate m_FakeStore{&m_Que};

private:
    // Points at m_FakeStore, a member of this same object, so there is nothing to delete.
    FakeAppDelegate* m_Fake;
    ::ControlView* m_Bar;
};

// Tells whether the text ends at a character boundary. It steps from lead byte to lead byte and
// fails when the last character needs more bytes than are left: "a" followed by E3 81 has 3 bytes,
// but the character at 1 would need to reach 4.
bool IsWholeUtf8(const char* s)
{
    const size_t n = std::strlen(s);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length: 110 means 2 bytes, 1110 means 3,
        // anything else from 0x80 up counts as 4. For E3, E3 >> 4 is 14, so 3.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        if (i + len > n) return false;
        i += len;
    }
    return true;
}

}  // namespace

TEST_F(ControlBar, LayoutFollowsTheTableAtBothRatios)
{
    struct Row {
        double r;
        int width;
        int barCY, sliderX, sliderY, vsliderY, speedTextY, seekWidth;
    };
    // The seek width is what remains of the bar in pixels after SliderX on the left and 10 points
    // on the right: 580 - 70 - 10 = 500 at ratio 1, 600 - 105 - 15 = 480 at 1.5. The speed text's
    // y has a column of its own because it does not simply scale: 48 at ratio 1, but 102 at 2 and
    // 75 at 1.5.
    const Row rows[] = {
        {1.0, 580, 64, 70, 24, 48, 48, 500},
        {2.0, 580, 128, 140, 48, 96, 102, 1160 - 140 - 20},
        {1.5, 400, 96, 105, 36, 72, 75, 600 - 105 - 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.r);
        auto bar = MakeBar(row.width, row.r);
        EXPECT_EQ(bar->GetWndControlCY(), row.barCY);
        EXPECT_EQ(bar->SliderX(), row.sliderX);
        EXPECT_EQ(bar->SliderY(), row.sliderY);
        EXPECT_EQ(bar->VSliderY(), row.vsliderY);
        EXPECT_EQ(bar->SpeedTextY(), row.speedTextY);
        EXPECT_EQ(bar->GetSeekWidth(), row.seekWidth);
    }
}

TEST_F(ControlBar, PartsAreFoundInTheirOrder)
{
    // r = 1, W = 580: seek track 70..569 at y 24..27, thumb of 6 x (3+4+3),
    // volume track 520..569 at y 48, speaker at 504, speed text at 424.
    auto bar = MakeBar(580, 1.0);
    bar->setM_AllLen(600.0);
    bar->setM_CurPos(120.0);  // thumb at 170
    bar->SetVolume(0.5);      // volume thumb at max(330, 25 - 10 + 530) = 545
    bar->SetDrawSpeed(true);
    struct Row {
        int x, y, part;
    };
    // The points sit on both sides of the borders, and where parts overlap the inner one wins:
    // thumb before track, track before band. The thumb covers x 170 to 175, so 176 is track again.
    // The track answers a little above and below its drawn height (y 23 and 29), the band from 20
    // to 35.
    const Row rows[] = {
        {170, 22, ControlView::kPartSeekThumb},   {175, 29, ControlView::kPartSeekThumb},
        {176, 26, ControlView::kPartSeekTrack},   {70, 23, ControlView::kPartSeekTrack},
        {569, 29, ControlView::kPartSeekTrack},   {570, 26, ControlView::kPartNone},
        {100, 20, ControlView::kPartSeekBand},    {100, 35, ControlView::kPartSeekBand},
        {100, 36, ControlView::kPartNone},        {545, 47, ControlView::kPartVolumeThumb},
        {548, 54, ControlView::kPartVolumeThumb}, {549, 50, ControlView::kPartVolumeTrack},
        {520, 47, ControlView::kPartVolumeTrack}, {504, 44, ControlView::kPartSpeaker},
        {519, 59, ControlView::kPartSpeaker},     {503, 50, ControlView::kPartNone},
        {10, 16, ControlView::kPartPlay},         {57, 63, ControlView::kPartPlay},
        {424, 48, ControlView::kPartSpeedText},   {468, 67, ControlView::kPartSpeedText},
        {469, 50, ControlView::kPartSpeedUp},     {479, 50, ControlView::kPartSpeedDown},
        {489, 50, ControlView::kPartNone},        {424, 47, ControlView::kPartNone},
    };
    for (const Row& row : rows)
        EXPECT_EQ(bar->checkPartsArea(row.x, row.y), row.part) << "at " << row.x << "," << row.y;

    bar->SetDrawSpeed(false);
    EXPECT_EQ(bar->checkPartsArea(469, 50), ControlView::kPartNone) << "no arrows while the speed is hidden";
    // Without a length there is nothing to play or seek, while volume, speaker and speed stay
    // enabled. The speed arrow counts as enabled even though the speed is hidden at this point:
    // hiding acts through checkPartsArea, not through checkEnable.
    bar->setM_AllLen(0.0);
    for (int part : {ControlView::kPartPlay, ControlView::kPartSeekThumb, ControlView::kPartSeekTrack})
        EXPECT_FALSE(bar->checkEnable(part)) << part << " responds without a length";
    for (int part : {ControlView::kPartVolumeThumb, ControlView::kPartSpeaker, ControlView::kPartSpeedUp})
        EXPECT_TRUE(bar->checkEnable(part)) << part;
}

TEST_F(ControlBar, RendersEqualTheirGoldens)
{
    struct Row {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*set)(ControlView&);
    };
    const Row rows[] = {
        {"nomovie", [](ControlView&) {}},
        {"playing",
         [](ControlView& b) {
             b.SetText("movie.zem");
             b.setM_AllLen(600.0);
             b.SetCurPos(120.0);
             b.SetPlayStat(1);
         }},
        {"muted",
         [](ControlView& b) {
             b.setM_AllLen(600.0);
             b.SetVolume(0.6);
             b.SetMute(true);
         }},
        {"speed100",
         [](ControlView& b) {
             b.setM_AllLen(600.0);
             b.SetDrawSpeed(true);
             b.SetSpeedVal(1.0);
         }},
        {"speed999",
         [](ControlView& b) {
             b.setM_AllLen(600.0);
             b.SetDrawSpeed(true);
             b.SetSpeedVal(9.99);
         }},
        {"speed10",
         [](ControlView& b) {
             b.setM_AllLen(600.0);
             b.SetDrawSpeed(true);
             b.SetSpeedVal(10.0);
         }},
    };
    // Whole ratios only, as int(r) goes into the golden's name: "controlbar_muted_r2.png".
    for (double r : {1.0, 2.0}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " r" + std::to_string(int(r)));
            auto bar = MakeBar(600, r);
            row.set(*bar);
            // The bar is not shown and gets no paint event, so the bitmap is brought up to date by
            // hand.
            bar->updateBitmap();
            const std::string name = std::string("controlbar_") + row.name + "_r" + std::to_string(int(r)) + ".png";
            // An empty string means the picture matches; otherwise the returned text appears in
            // the failure.
            EXPECT_EQ(CompareGolden(bar->GetBitmapImage(), name), "");
        }
        // The up arrow pointed at (W = 600r: speed text at 444r, arrow 489r).
        auto bar = MakeBar(600, r);
        bar->setM_AllLen(600.0);
        bar->SetDrawSpeed(true);
        // Three points inside the arrow, which begins at 489. updateBitmap is not called here: the
        // move itself has to redraw the bitmap with the highlight.
        Move(*bar, r, static_cast<int>(492 * r), static_cast<int>(56 * r));
        ASSERT_EQ(bar->GetHighLightParts(), ControlView::kPartSpeedUp);
        EXPECT_EQ(CompareGolden(bar->GetBitmapImage(), "controlbar_arrow_r" + std::to_string(int(r)) + ".png"), "");
    }
}

// A drag posts CMD_SEEK_START at the press and at a poll, and CMD_SEEK at the release. The release
// carries -1 when the last position was already sent, and the position itself when it was not.
// With 600 s over 500 pixels a pixel is 1.2 s, so x = 170 gives (170 - 70) x 1.2 = 120.
TEST_F(ControlBar, SeekPressesPostTheirPositions)
{
    auto bar = MakeBar(580, 1.0);  // seek width 500
    bar->setM_AllLen(600.0);

    // On the track 100 pixels right of the slider start: 120 s at once.
    Press(*bar, 1.0, 170, 26);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, CMD_SEEK_START);
    EXPECT_DOUBLE_EQ(posted[0].value, 120.0);
    Release(*bar, 1.0, 170, 26);
    posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, CMD_SEEK);
    EXPECT_EQ(posted[0].value, -1.0) << "the press already sent the position";

    // On the thumb without moving: the position, then -1.
    Press(*bar, 1.0, 172, 25);
    // Pixel 172 is two pixels into the thumb at 170. The position stays at 120, where a press on
    // bare track at 172 would mean 122.4.
    Release(*bar, 1.0, 172, 25);
    posted = TakePosted();
    ASSERT_EQ(Codes(posted), (std::vector<int32_t>{CMD_SEEK_START, CMD_SEEK}));
    EXPECT_DOUBLE_EQ(posted[0].value, 120.0);
    EXPECT_EQ(posted[1].value, -1.0);

    // Dragged beyond either end: 0 or the length.
    struct Row {
        int x;
        double want;
    };
    for (const Row& row : {Row{-300, 0.0}, Row{2000, 600.0}, Row{69, 0.0}, Row{575, 600.0}}) {
        // Puts the thumb back at 170 after the previous row moved it to an end; otherwise the
        // press at 172 would miss it.
        bar->SetCurPos(120.0);
        Press(*bar, 1.0, 172, 25);
        Move(*bar, 1.0, row.x, 40);
        EXPECT_EQ(bar->GetCurPos(), row.want);
        // Stands in for the drag timer: sends the position reached by the move, which leaves -1
        // for the release.
        bar->onTimer0();
        Release(*bar, 1.0, row.x, 40);
        posted = TakePosted();
        ASSERT_EQ(Codes(posted), (std::vector<int32_t>{CMD_SEEK_START, CMD_SEEK_START, CMD_SEEK}));
        EXPECT_EQ(posted[1].value, row.want);
        EXPECT_EQ(posted[2].value, -1.0) << "the poll sent it";
    }
    // Moved after the last poll: the release carries the position.
    Press(*bar, 1.0, 70, 26);
    // No poll follows this move, so (320 - 70) x 1.2 = 300 has not been sent when the button goes
    // up.
    Move(*bar, 1.0, 320, 26);
    Release(*bar, 1.0, 320, 26);
    posted = TakePosted();
    ASSERT_EQ(Codes(posted), (std::vector<int32_t>{CMD_SEEK_START, CMD_SEEK}));
    EXPECT_DOUBLE_EQ(posted[1].value, 300.0);
}

TEST_F(ControlBar, SetCurPosIsIgnoredDuringASeekDrag)
{
    auto bar = MakeBar(580, 1.0);
    bar->setM_AllLen(600.0);
    Press(*bar, 1.0, 170, 26);
    // Stands for playback reporting its position in the middle of a drag; accepting it would pull
    // the thumb away from the pointer.
    bar->SetCurPos(42.0);
    EXPECT_DOUBLE_EQ(bar->GetCurPos(), 120.0);
    Release(*bar, 1.0, 170, 26);
    bar->SetCurPos(42.0);
    EXPECT_DOUBLE_EQ(bar->GetCurPos(), 42.0);
}

// The volume is (x - 520) / 50, kept within 0 and 1: x = 545 gives 0.5, x = 530 gives 0.2 and x =
// 400 gives 0.
TEST_F(ControlBar, VolumeDragPostsAtPressPollsWhileChangingAndRelease)
{
    auto bar = MakeBar(580, 1.0);  // volume track 520..569, thumb at 570 for 1.0
    Press(*bar, 1.0, 571, 50);
    EXPECT_EQ(Codes(TakePosted()), std::vector<int32_t>{CMD_VOLUME}) << "at the press";
    // The first poll after a press posts even though the volume is unchanged; later polls post
    // only after a change.
    bar->onTimer1();
    EXPECT_EQ(Codes(TakePosted()), std::vector<int32_t>{CMD_VOLUME}) << "at the first poll";
    bar->onTimer1();
    EXPECT_TRUE(TakePosted().empty()) << "no change, no command";
    for (int x : {560, 550, 545}) Move(*bar, 1.0, x, 50);
    EXPECT_DOUBLE_EQ(bar->GetVolume(), 0.5);
    EXPECT_TRUE(TakePosted().empty()) << "moves alone post nothing";
    bar->onTimer1();
    EXPECT_EQ(Codes(TakePosted()), std::vector<int32_t>{CMD_VOLUME}) << "one per poll";
    Move(*bar, 1.0, 400, 50);
    EXPECT_EQ(bar->GetVolume(), 0.0);
    // No poll has run since the move to 0, so the release is what delivers the final volume.
    Release(*bar, 1.0, 400, 50);
    EXPECT_EQ(Codes(TakePosted()), std::vector<int32_t>{CMD_VOLUME}) << "at the release";
    bar->onTimer1();
    // This move still reports the left button as held (see SendMouse), so the bar has to go by its
    // own drag state, which the release ended, and not by the event's buttons.
    Move(*bar, 1.0, 560, 50);
    bar->onTimer1();
    EXPECT_TRUE(TakePosted().empty()) << "none once the button is up";
    EXPECT_EQ(bar->GetVolume(), 0.0);

    // A press on the track sets the volume there.
    Press(*bar, 1.0, 530, 49);
    EXPECT_DOUBLE_EQ(bar->GetVolume(), 0.2);
    Release(*bar, 1.0, 530, 49);
    EXPECT_EQ(Codes(TakePosted()), (std::vector<int32_t>{CMD_VOLUME, CMD_VOLUME}));
}

TEST_F(ControlBar, SetCurPosRedrawsOnlyForAPixelOrASecond)
{
    struct Row {
        const char* what;
        double len;
        double step;
        int steps;
        int draws;
    };
    const Row rows[] = {
        // 1.2 s per pixel: 0.3 .. 1.2 draws once, at the pixel.
        {"thumb moves a pixel at 1.2 s", 600.0, 0.3, 4, 1},
        // 72 s per pixel: a second passes at 1.2 (0.3 x 4), then at 2.4.
        {"a second passes first", 36000.0, 0.3, 8, 2},
        {"small steps below both", 36000.0, 0.3, 3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto bar = MakeBar(580, 1.0);
        bar->setM_AllLen(row.len);
        bar->SetCurPos(0.0);
        // Read after the length and the start position are set, so that the redraws of the setup
        // are not counted.
        const int before = bar->GetDrawCount();
        // Each position is computed from i instead of being added up, which keeps rounding errors
        // from piling up near the limits.
        for (int i = 1; i <= row.steps; ++i) bar->SetCurPos(row.step * i);
        EXPECT_EQ(bar->GetDrawCount() - before, row.draws);
    }
}

TEST_F(ControlBar, ButtonsAndSpeedArrowsPostTheirCommands)
{
    auto bar = MakeBar(580, 1.0);
    bar->setM_AllLen(600.0);
    struct Row {
        const char* what;
        bool drawSpeed;
        bool inPlay;
        bool mute;
        int x, y;
        std::vector<int32_t> codes;
    };
    const Row rows[] = {
        {"speed text hidden", false, false, false, 450, 50, {}},
        {"up arrow hidden", false, false, false, 472, 50, {}},
        {"speed reset", true, false, false, 450, 50, {CMD_SPEED_RESET}},
        {"speed up", true, false, false, 472, 50, {CMD_SPEED_UP}},
        {"speed down", true, false, false, 482, 50, {CMD_SPEED_DOWN}},
        {"play", false, false, false, 30, 40, {CMD_PLAY}},
        {"stop", false, true, false, 30, 40, {CMD_STOP}},
        {"mute", false, false, false, 510, 50, {CMD_MUTE_ON}},
        {"unmute", false, false, true, 510, 50, {CMD_MUTE_OFF}},
    };
    // One bar serves the whole table, so each row sets speed display, play state and mute anew.
    // The codes are compared as a full list: a press and its release together post exactly one
    // command, or none for a hidden part.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bar->SetDrawSpeed(row.drawSpeed);
        bar->SetPlayStat(row.inPlay ? 1 : 0);
        bar->SetMute(row.mute);
        Press(*bar, 1.0, row.x, row.y);
        Release(*bar, 1.0, row.x, row.y);
        EXPECT_EQ(Codes(TakePosted()), row.codes);
    }
    bar->setM_AllLen(0.0);
    Press(*bar, 1.0, 30, 40);
    Release(*bar, 1.0, 30, 40);
    EXPECT_TRUE(TakePosted().empty()) << "the play button does not respond without a movie";
}

TEST_F(ControlBar, FastWheelLeavesAtMostFourCommandsQueued)
{
    // Declared before app, which holds its address, so it is destroyed after it.
    CQue que;
    FakeAppDelegate app(&que);
    app.Install();
    auto bar = MakeBar(580, 1.0);
    // Sends one wheel event at a fixed point of the bar; 120 is one notch of an ordinary wheel in
    // Qt's units.
    const auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(100, 30), bar->mapToGlobal(QPointF(100, 30)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar.get(), &event);
    };
    wheel(120);
    EXPECT_TRUE(TakePosted().empty()) << "no movie open";

    CFileObj file("/tmp/wheel.zem");
    app.m_FileObj = &file;
    // Nothing takes commands out between the turns, so the queue fills to its limit of four and
    // the other 16 turns are dropped.
    for (int i = 0; i < 20; ++i) wheel(120);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 4u);
    for (const PostedCmd& p : posted) {
        EXPECT_EQ(p.code, CMD_STEP);
        EXPECT_EQ(p.step, -1) << "away from the user steps back";
    }
    // The queue was just emptied, so this notch gets through; a delta of 0 posts nothing, which
    // leaves a single command.
    wheel(-120);
    wheel(0);
    posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].step, 1);
    // file is declared after app and so destroyed before it; the pointer is cleared first so that
    // app does not outlive the object it points to.
    app.m_FileObj = nullptr;
}

TEST_F(ControlBar, SeekPollDropsFreesAndSignalsTheWaitingCommands)
{
    auto bar = MakeBar(580, 1.0);
    bar->setM_AllLen(600.0);
    Press(*bar, 1.0, 170, 26);  // posts CMD_SEEK_START 120
    // Auto-reset and not signalled at first, so the wait below succeeds only if the poll has
    // signalled it.
    HANDLE event = CreateEvent1(nullptr, 0, 0, nullptr);
    ASSERT_NE(event, nullptr);
    // Each double is allocated here and handed over with its command; whoever removes the command
    // has to free it.
    for (int i = 0; i < 4; ++i) PostCmd(g_PlayerCmdQue, CMD_SEEK_START, CmdParam(new double(i)));
    PostCmd(g_PlayerCmdQue, CMD_SYNC, CmdParam(event));
    // One from the press, four more seek starts and the CMD_SYNC.
    ASSERT_EQ(g_PlayerCmdQue->GetContentNum(), 6);
    Move(*bar, 1.0, 320, 26);
    bar->onTimer0();
    // The doubles are freed (the sanitizer build checks for leaks), the
    // CMD_SYNC poster is woken, and only the new position waits.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    auto posted = TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, CMD_SEEK_START);
    EXPECT_DOUBLE_EQ(posted[0].value, 300.0);
    CloseHandle(event);

    // Fewer than 5 waiting: kept.
    Move(*bar, 1.0, 270, 26);
    // Three waiting commands are below the limit, so the poll leaves them in their order and adds
    // its own behind them.
    for (int i = 0; i < 3; ++i) PostCmd(g_PlayerCmdQue, CMD_STOP);
    bar->onTimer0();
    EXPECT_EQ(Codes(TakePosted()), (std::vector<int32_t>{CMD_STOP, CMD_STOP, CMD_STOP, CMD_SEEK_START}));
    Release(*bar, 1.0, 270, 26);
}

TEST_F(ControlBar, NarrowBarHasNoSeekPartsAndPostsNoPosition)
{
    // Seek widths -30 (50 wide) and 0 (80 wide): a thumb at the old formula's
    // place, int(width x 300 / 600 + 70), would have been hit.
    for (int width : {50, 80}) {
        SCOPED_TRACE(width);
        auto bar = MakeBar(width, 1.0);
        bar->setM_AllLen(600.0);
        bar->setM_CurPos(300.0);
        const int oldThumb = static_cast<int>((width - 80) * 300.0 / 600.0 + 70);
        // Inside the loop oldThumb + 1 is 56 for the 50 wide bar (-15 + 70 + 1) and 71 for the 80
        // wide one.
        for (int x : {60, oldThumb + 1}) {
            const int part = bar->checkPartsArea(x, 26);
            // Compares against a range, so it relies on kPartSeekThumb and kPartSeekTrack being
            // the ends of the seek parts in the numbering; the band is checked separately.
            EXPECT_TRUE(part < ControlView::kPartSeekThumb || part > ControlView::kPartSeekTrack) << part;
            EXPECT_NE(part, ControlView::kPartSeekBand);
            Press(*bar, 1.0, x, 26);
            Move(*bar, 1.0, x + 30, 26);
            bar->onTimer0();
            Release(*bar, 1.0, x + 30, 26);
            // Only the seek commands are ruled out: x = 56 lies within the play button's columns,
            // so a play command may well be posted.
            for (const PostedCmd& p : TakePosted()) {
                EXPECT_NE(p.code, CMD_SEEK_START);
                EXPECT_NE(p.code, CMD_SEEK);
            }
            // With a seek width of 0, turning pixels into seconds would divide by zero and leave
            // an infinite or undefined position.
            EXPECT_TRUE(std::isfinite(bar->GetCurPos()));
        }
        bar->SetCurPos(200.0);
        EXPECT_DOUBLE_EQ(bar->GetCurPos(), 200.0);
    }
    // Before any layout nothing responds at all.
    ScopedDrawRatio r1(1.0);
    ControlView fresh(nullptr);
    fresh.setM_AllLen(600.0);
    EXPECT_EQ(fresh.checkPartsArea(72, 26), ControlView::kPartNone);
}

TEST_F(ControlBar, SetTextKeepsWholeCharactersWithin255Bytes)
{
    auto bar = MakeBar(580, 1.0);
    std::string kana;
    // Three bytes per character, so 255 bytes hold exactly 85 of them.
    for (int i = 0; i < 100; ++i) kana += "\xE3\x81\x82";  // 300 bytes
    struct Row {
        const char* what;
        std::string text;
        std::string want;
    };
    // The cut falls on the last character boundary at or before 255. With one byte in front, 84
    // characters end at 1 + 252 = 253 and the next would need 256; with two in front they end at
    // 254.
    const Row rows[] = {
        {"short", "movie.zem", "movie.zem"},
        {"ASCII of 300 bytes", std::string(300, 'a'), std::string(255, 'a')},
        {"kana of 300 bytes", kana, kana.substr(0, 255)},
        {"kana shifted by one byte", "a" + kana, "a" + kana.substr(0, 252)},
        {"two bytes shifted", "ab" + kana, "ab" + kana.substr(0, 252)},
        {"1023 bytes", std::string(1023, 'x'), std::string(255, 'x')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bar->SetText(row.text.c_str());
        EXPECT_EQ(std::string(bar->GetText()), row.want);
    }
    bar->SetText(nullptr);
    EXPECT_STREQ(bar->GetText(), "");
}

TEST_F(ControlBar, LongFileNamesThroughOpenAndPlayEntryAreCutAtACharacter)
{
    auto bar = MakeBar(580, 1.0);
    BarAppDelegate app(bar.get());
    // The single leading byte moves the characters off the multiples of three, so that byte 255
    // falls inside one and a cut by bytes alone would split it.
    std::string name = "a";
    for (int i = 0; i < 100; ++i) name += "\xE6\x98\xA0";  // 301 bytes
    name += ".zem";

    // Command item and file object are both created for this call and not freed here. The text is
    // the name without "/tmp/", cut to 1 + 84 x 3 = 253 bytes.
    ExecuteCommand(&app.m_Que, new tagCmdQueItem(CMD_OPEN, CmdParam(new CFileObj(("/tmp/" + name).c_str()))));
    EXPECT_EQ(std::strlen(bar->GetText()), 253u);
    EXPECT_TRUE(IsWholeUtf8(bar->GetText()));
    EXPECT_EQ(std::string(bar->GetText()), name.substr(0, 253));

    // The configuration is shared by the whole test program, so the old value is put back right
    // after the command, before any check.
    const uint32_t oldContinue = PlayerState().m_Config.m_Continue;
    PlayerState().m_Config.m_Continue = 1;
    app.m_FakeStore.m_Library.m_Filer.AddEntry("/tmp", name);
    ExecuteCommand(&app.m_Que, new tagCmdQueItem(CMD_PLAY_ENTRY, CmdParam(new int32_t(0))));
    PlayerState().m_Config.m_Continue = oldContinue;
    EXPECT_LE(std::strlen(bar->GetText()), 255u);
    EXPECT_TRUE(IsWholeUtf8(bar->GetText()));
    // Only the start is compared here: 4 bytes are the "a" and one whole three-byte character.
    EXPECT_EQ(std::string(bar->GetText(), 4), name.substr(0, 4));
}

TEST_F(ControlBar, KeysGoToTheControllerWithShiftAndControl)
{
    auto bar = MakeBar(580, 1.0);
    BarAppDelegate app(bar.get());
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool shift, ctrl;
    };
    const Row rows[] = {
        {Qt::Key_Space, Qt::NoModifier, false, false},
        {Qt::Key_Right, Qt::ShiftModifier, true, false},
        {Qt::Key_Left, Qt::ControlModifier, false, true},
        {Qt::Key_F, Qt::ShiftModifier | Qt::ControlModifier, true, true},
    };
    for (const Row& row : rows) {
        QKeyEvent key(QEvent::KeyPress, row.key, row.mods);
        QApplication::sendEvent(bar.get(), &key);
        // Stops the test here if no key arrived, because back() on an empty vector is undefined.
        ASSERT_FALSE(app.m_Keys.empty());
        EXPECT_EQ(app.m_Keys.back().code, row.key);
        EXPECT_EQ(app.m_Keys.back().shift, row.shift);
        EXPECT_EQ(app.m_Keys.back().ctrl, row.ctrl);
    }
    // As the platform reports it: the state before the release (Qt takes
    // the released key out).
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    // The last row left shift on, so the cleared flag must come from this release. The release is
    // not passed on as a key, hence still four entries, and keys go straight to the delegate
    // without a queued command.
    QApplication::sendEvent(bar.get(), &up);
    EXPECT_FALSE(app.m_Shift) << "releasing shift clears it";
    EXPECT_EQ(app.m_Keys.size(), 4u);
    EXPECT_TRUE(TakePosted().empty());
}
