// What lies over the video picture: the overlay buttons and the volume
// meter (pixel goldens), and the view's pointer, buttons, wheel, menu and
// drops (the commands they post).

#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "CFileObj.h"
#include "ControlView.h"
#include "ImageHelpers.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "VideoOverlay.h"
#include "VideoView.h"
#include "VolumeMeter.h"
#include "view_test_support.h"

using namespace zemplayer;

namespace {

// The view below gets this same size, so one picture pixel is one view pixel. Coordinates written
// as plain numbers further down, such as 506 and 343, hold only for 640 x 360.
constexpr int32_t kW = 640;
constexpr int32_t kH = 360;
// Opaque, with three different colour channels, so blending over it or swapping channels changes
// the value that the comparisons see.
constexpr uint32_t kBack = 0xFF203040;

std::vector<uint32_t> Flat(int32_t cx, int32_t cy)
{
    // The cast comes before the product, so the pixel count is computed in size_t and not in 32
    // bits.
    return std::vector<uint32_t>(static_cast<size_t>(cx) * cy, kBack);
}

// Copies the decoded picture into a vector and frees the decoder's buffer, so callers own nothing
// raw. The EXPECTs do not stop a test, so after a failed load the result is empty and each caller
// asserts that it is not.
std::vector<uint32_t> ControlImage()
{
    int w = 0;
    int h = 0;
    uint32_t* px = LoadPngResource("control.png", &w, &h);
    EXPECT_TRUE(px != nullptr);
    EXPECT_EQ(w, kControlImageCX);
    EXPECT_EQ(h, kControlImageCY);
    std::vector<uint32_t> out;
    if (px) out.assign(px, px + static_cast<size_t>(w) * h);
    std::free(px);
    return out;
}

// The w x h rectangles at (x, y) of 640 x 360 pictures, stacked top to
// bottom in one image, so that one small golden holds a table of cases.
struct tagCrop {
    int x, y, w, h;
};
// Each picture must be kW pixels wide and needs a crop at the same index that lies inside it. The
// height is the sum of the crops and the width that of the widest, so narrower crops leave
// transparent pixels on their right. The nine overlay cases give 340 x (6 x 36 + 3 x 72) = 340 x
// 432.
QImage Sheet(const std::vector<std::vector<uint32_t>>& pics, const std::vector<tagCrop>& crops)
{
    int w = 0;
    int h = 0;
    for (const tagCrop& c : crops) {
        w = std::max(w, c.w);
        h += c.h;
    }
    QImage sheet(w, h, QImage::Format_ARGB32);
    sheet.fill(0);
    int top = 0;
    for (size_t i = 0; i < pics.size(); ++i) {
        const tagCrop& c = crops[i];
        // Rows are copied one at a time because source and sheet have different strides: the
        // source advances by kW pixels, while the sheet's rows are found through scanLine. Here
        // c.y counts from the top of the picture.
        for (int y = 0; y < c.h; ++y)
            std::memcpy(sheet.scanLine(top + y), pics[i].data() + static_cast<size_t>(c.y + y) * kW + c.x,
                        static_cast<size_t>(c.w) * 4);
        top += c.h;
    }
    return sheet;
}

}  // namespace

// Positions count upwards from the bottom of the picture. Mode 0 takes a fifth of the width and
// sits near the top right: 640 - 128 - 6 = 506 and 360 - 23 - 5 = 332. Mode 1 takes half the width
// and is centred: (640 - 320) / 2 = 160 and (360 - 58) / 2 = 151. Mode 2 has width 0, so there is
// no overlay.
TEST(VideoOverlay, LayoutAndPointedButton)
{
    const tagOverlayLayout small = ComputeOverlayLayout(0, kW, kH);
    EXPECT_EQ(small.ow, 128);
    EXPECT_EQ(small.oh, 23);  // int(128 / 1408 x 256)
    EXPECT_EQ(small.ox, 640 - 128 - 6);
    EXPECT_EQ(small.oy, 360 - 23 - 5);
    const tagOverlayLayout large = ComputeOverlayLayout(1, kW, kH);
    EXPECT_EQ(large.ow, 320);
    EXPECT_EQ(large.oh, 58);
    EXPECT_EQ(large.ox, 160);
    EXPECT_EQ(large.oy, 151);
    EXPECT_EQ(ComputeOverlayLayout(2, kW, kH).ow, 0);

    struct Row {
        const char* what;
        // The wanted value is a button from 0 to 4, -1 outside the overlay, or 5 on the right
        // edge, which counts as inside the overlay but belongs to no button.
        int32_t px, py, want;
    };
    // The hit test includes both of these edges: x = right still gives 5 and y = top still gives a
    // button, while one pixel further gives -1. Each button is 128 / 5 = 25 pixels wide in whole
    // numbers, so offset 24 is button 0, 25 is button 1, 124 is button 4 and 128 is 5.
    const int32_t right = small.ox + small.ow;
    const int32_t top = small.oy + small.oh;
    const Row rows[] = {
        {"left edge, bottom line", small.ox, small.oy, 0},
        {"one left of the overlay", small.ox - 1, small.oy, -1},
        {"last pixel of button 0", small.ox + 24, top, 0},
        {"first pixel of button 1", small.ox + 25, top, 1},
        {"inside button 4", right - 4, small.oy + 5, 4},
        {"the right edge itself is no button", right, small.oy + 5, 5},
        {"one right of the overlay", right + 1, small.oy + 5, -1},
        {"above the top line", small.ox + 30, top + 1, -1},
    };
    for (const Row& row : rows) EXPECT_EQ(OverlayButtonAt(small, row.px, row.py), row.want) << row.what;
}

// Samples single pixels of the full-size strip. Icons are 256 wide with a gap of 32, so icon k
// starts at 288 x k: x = 270 falls into the first gap, and 576 is the left edge of the middle
// icon.
TEST(VideoOverlay, StripKeepsSymbolsAndColoursTheBackground)
{
    ScopedDrawRatio ratio{1.0};
    const std::vector<uint32_t> image = ControlImage();
    ASSERT_FALSE(image.empty());
    std::vector<uint32_t> strip(static_cast<size_t>(kOverlayStripCX) * kOverlayStripCY);
    tagOverlayState state;
    state.pointed = 1;
    state.pressed = true;
    BuildOverlayStrip(image.data(), state, strip.data());
    // Captures the strip by reference, so the same lambda reads the new pixels after each later
    // build.
    const auto at = [&](int x, int y) { return strip[static_cast<size_t>(y) * kOverlayStripCX + x]; };
    EXPECT_EQ(at(0, 0), 0u) << "outside the icon's shape";
    EXPECT_EQ(at(270, 128), 0u) << "the gap after icon 0";
    EXPECT_EQ(at(20, 128), 0xD0404040u) << "background of an unpointed button";
    EXPECT_EQ(at(288 + 20, 128), 0xD0A0A000u) << "pressed button";
    EXPECT_EQ(at(80, 128), 0xD0FFFFFFu) << "the start symbol's bar keeps its colour";
    // Playing shows the pause icon (two bars) in the middle; stopped the play icon.
    state = {};
    BuildOverlayStrip(image.data(), state, strip.data());
    EXPECT_EQ(at(576 + 128, 128), 0xD0FFFFFFu) << "play triangle in the middle";
    EXPECT_EQ(at(576 + 128, 70), 0xD0404040u);
    state.playing = true;
    // Builds into the same buffer again, so the old icon has to be overwritten completely: pixel
    // (704, 128) was white in the play triangle and must now be the grey between the bars.
    BuildOverlayStrip(image.data(), state, strip.data());
    EXPECT_EQ(at(576 + 100, 76), 0xD0FFFFFFu) << "left pause bar";
    EXPECT_EQ(at(576 + 128, 128), 0xD0404040u) << "between the pause bars";
}

// Runs the whole path from state to strip to picture for both modes. In each row the number inside
// the state is the pointed button, with -1 for none.
TEST(VideoOverlay, CompositionGoldens)
{
    ScopedDrawRatio ratio{1.0};
    const std::vector<uint32_t> image = ControlImage();
    ASSERT_FALSE(image.empty());
    std::vector<uint32_t> strip(static_cast<size_t>(kOverlayStripCX) * kOverlayStripCY);
    struct Row {
        int32_t mode;
        tagOverlayState state;
    };
    const Row rows[] = {
        {0, {false, -1, false, false}}, {1, {false, -1, false, false}}, {0, {false, 0, false, false}},
        {0, {false, 1, false, false}},  {0, {true, 2, false, false}},   {0, {false, 3, false, false}},
        {0, {false, 4, false, false}},  {1, {false, 2, true, false}},   {1, {false, 4, true, true}},
    };
    std::vector<std::vector<uint32_t>> pics;
    std::vector<tagCrop> crops;
    for (const Row& row : rows) {
        // The strip is blended into the picture in place, so every case starts from a fresh
        // background. The strip buffer can be shared because it is rebuilt before each use.
        std::vector<uint32_t> pic = Flat(kW, kH);
        BuildOverlayStrip(image.data(), row.state, strip.data());
        AddOverlayStrip(strip.data(), ComputeOverlayLayout(row.mode, kW, kH), pic.data(), kW, kH);
        pics.push_back(std::move(pic));
        // The overlay with a margin: mode 0 at the top right, mode 1 centred.
        crops.push_back(row.mode == 0 ? tagCrop{480, 0, 160, 36} : tagCrop{150, 144, 340, 72});
    }
    // CompareGolden returns an empty string on a match, so on a failure the text it returned
    // appears in the test output.
    EXPECT_EQ(CompareGolden(Sheet(pics, crops), "overlay_buttons.png"), "");
    // The overlay lies bottom-up: mode 0's strip ends a quarter of its height
    // below the top, so the top rows and the bottom half stay untouched.
    for (int x = 0; x < kW; ++x) {
        // Picture rows are stored from the top down: row 0 lies above the strip, which covers
        // about rows 5 to 28, and row 200 lies well below it.
        EXPECT_EQ(pics[0][static_cast<size_t>(x)], kBack);
        EXPECT_EQ(pics[0][static_cast<size_t>(200) * kW + x], kBack);
    }
}

TEST(VideoOverlay, VolumeMeterGoldensAndBars)
{
    std::vector<std::vector<uint32_t>> pics;
    // The two bars get opposite levels, 0/100, 50/50 and 100/0, so the first and last pictures
    // would trade places if left and right were mixed up.
    for (int level : {0, 50, 100}) {
        std::vector<uint32_t> pic = Flat(kW, kH);
        AddVolumeMeter(pic.data(), kW, kH, level, 100 - level);
        pics.push_back(std::move(pic));
    }
    // The bottom-left corner holds the meter; the rest stays as it was.
    const tagCrop corner{0, kH - 100, 40, 100};
    EXPECT_EQ(CompareGolden(Sheet(pics, {corner, corner, corner}), "volume_meter.png"), "");
    for (const std::vector<uint32_t>& pic : pics) {
        // Paints the meter's rectangle, columns 2 to 33 and rows 268 to 357 from the top, back to
        // the background in a copy. If the copy then equals a flat picture, not one pixel outside
        // the rectangle was touched.
        std::vector<uint32_t> rest = pic;
        for (int y = kH - 2 - 90; y < kH - 2; ++y)
            for (int x = 2; x < 2 + 32; ++x) rest[static_cast<size_t>(y) * kW + x] = kBack;
        EXPECT_EQ(rest, Flat(kW, kH)) << "only the 32 x 90 meter at (2, 2) from the bottom left is drawn";
    }

    // The bars seen from below: mw = 32, mh = 90, e = 88, green up to 44
    // rows, yellow 26, red the last 18; lit up to the level.
    std::vector<uint32_t> meter(33 * 90);
    // The buffer is 33 wide on purpose: the meter is drawn at the even width 32, but rows still
    // advance by 33, which is also the stride used when reading below. At 50 % the left bar lights
    // 88 x 50 / 100 = 44 rows, rows 1 to 44, so row 45 is its first dark one.
    DrawVolumeMeterBitmap(meter.data(), 33, 90, 50, 100);
    const auto row = [&](int r, int x) { return meter[static_cast<size_t>(r) * 33 + x]; };
    EXPECT_EQ(row(0, 0), 0xA0FFFFFFu) << "white outline";
    EXPECT_EQ(row(0, 31), 0xA0FFFFFFu) << "the outline's right side at the even width";
    EXPECT_EQ(row(0, 32), 0x80000000u) << "right of the even width is half-transparent black";
    EXPECT_EQ(row(1, 2), 0xA000FF00u) << "left bar, first green row";
    EXPECT_EQ(row(44, 2), 0xA000FF00u) << "left bar, last lit row at 50 %";
    EXPECT_EQ(row(45, 2), 0x80000000u) << "left bar above its level";
    EXPECT_EQ(row(45, 17), 0xA0FFFF00u) << "right bar, first yellow row";
    EXPECT_EQ(row(88, 17), 0xA0FF0000u) << "right bar, top red row at 100 %";
    EXPECT_EQ(row(89, 17), 0xA0FFFFFFu) << "top outline";
}

// ---- the view ----

namespace {

// Drives a real VideoView with events while the application, engine and clock behind it are under
// the test's control. Tests set the state, move the pointer, compose a picture and then read the
// posted commands.
class OverlayViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The configuration is shared by the whole process, so it is kept here and put back in
        // TearDown, which also runs after a failed assertion.
        saved = PlayerState().m_Config;
        app.Install();
        // Empties the queue, so commands left from earlier work are not counted as this test's
        // own.
        TakePosted();
        // Selects the small layout at the top right, the one that ButtonX and kButtonY are
        // computed for.
        PlayerState().m_Config.m_OverlayButton = 0;
        PlayerState().m_Config.m_PlayAll = 0;
        PlayerState().m_Config.m_FullScreen = 0;
        PlayerState().m_Config.m_ControlOn = 0;
        PlayerState().m_Config.m_VolumeTelop = 0;
        PlayerState().m_Config.m_VideoRatio = 0;
        PlayerState().m_Config.m_VideoAspect = 0;
        window.resize(kW, kH);
        // The window is the parent and deletes the view, so the plain pointer is never deleted
        // here.
        view = new VideoView(&window);
        view->setGeometry(0, 0, kW, kH);
        view->SetControlView(&bar);
        // Time is read from the member, so a test lets seconds pass by adding to `now` instead of
        // waiting.
        view->SetTickSource([this] { return now; });
        tagVideoViewHooks hooks;
        // The flag is read at the moment of the call, so a test can switch it without setting the
        // hooks again.
        hooks.webRemoteOn = [this] { return webRemote; };
        view->SetHooks(hooks);
        frame = Flat(kW, kH);
        // Gives the view a frame to compose on; Compose later redraws this same frame with the
        // current overlay and meter.
        view->DrawRawData(frame.data(), kW, kH, true);
        view->ApplyViewport(kW, kH);
    }
    void TearDown() override
    {
        view->Finish();
        TakePosted();
        PlayerState().m_Config = saved;
        // Delivers events still waiting while the view and the other members exist.
        QCoreApplication::processEvents();
    }
    // Moves the pointer to picture pixel (px, py), y upwards, and composes.
    void PointAt(int px, int py)
    {
        // Qt counts y from the top, so the height is turned round: picture y 343 becomes view y
        // 17.
        QMouseEvent move(QEvent::MouseMove, QPointF(px, kH - py), QPointF(px, kH - py), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        Compose();
    }
    void Compose() { view->RedrawLastRawData(); }
    // Clicks are sent here wherever the pointer was moved. The button that acts is the one pointed
    // at by the last PointAt, not one under the click's own position.
    QPoint Where() const { return QPoint(1, 1); }
    // As a window system sends it: click, then a press that Qt reports as
    // a double click, then its release.
    void DoubleClick(QPoint at)
    {
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
    }
    // A click of `heldMs` on the pointed place; the commands except redraws.
    std::vector<PostedCmd> Click(uint32_t heldMs)
    {
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, Where());
        // The hold time exists only on the test clock, so it must advance between press and
        // release for the view to see a long press.
        now += heldMs;
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, Where());
        return WithoutRedraws();
    }
    // Takes everything out of the queue, redraws included, so a second call returns only what was
    // posted since.
    static std::vector<PostedCmd> WithoutRedraws()
    {
        std::vector<PostedCmd> out;
        for (const PostedCmd& c : TakePosted())
            if (c.code != CMD_REDRAW) out.push_back(c);
        return out;
    }
    // The small overlay starts at 506 and its buttons are 25 wide; adding 12 hits the middle.
    // Button 4 gives 506 + 100 + 12 = 618.
    int ButtonX(int k) const { return 506 + 25 * k + 12; }
    // Near the middle of the strip, which reaches from 332 to 355 counted upwards.
    static constexpr int kButtonY = 343;

    tagPlayerConfig saved{};
    // Declared before the application, which is given its address when it is constructed.
    CQue que;
    FakeAppDelegate app{&que};
    ScopedDrawRatio ratio{1.0};
    QWidget window;
    ControlView bar{nullptr};
    VideoView* view = nullptr;
    std::vector<uint32_t> frame;
    uint32_t now = 100000;
    bool webRemote = false;
};

}  // namespace

TEST_F(OverlayViewTest, ButtonsPostTheirSeeksAndCommands)
{
    // Sets the upper limit of the seeks: 60 - 0.2 = 59.8. Forward from 55 would reach 65 and is
    // cut to 59.8, and back from 4 would reach -6 and is cut to 0.
    app.m_Engine.m_AllSec = 60.0;
    struct Row {
        const char* what;
        int button;
        double pos;
        uint32_t heldMs;
        uint32_t playAll;
        // An empty list means that the click posts nothing: a long press on start or end with
        // play-all off does not fall back to the short press's seek.
        std::vector<PostedCmd> want;
    };
    const Row rows[] = {
        {"start", 0, 30.0, 100, 0, {{CMD_SEEK_START, 0.0}, {CMD_SEEK, 0.0}}},
        {"back 10 s at 4 s stops at 0", 1, 4.0, 100, 0, {{CMD_SEEK_START, 0.0}, {CMD_SEEK, 0.0}}},
        {"back 10 s", 1, 25.5, 100, 0, {{CMD_SEEK_START, 15.5}, {CMD_SEEK, 15.5}}},
        {"play while stopped", 2, 3.0, 100, 0, {{CMD_PLAY}}},
        {"forward near the end stops 0.2 s short", 3, 55.0, 100, 0, {{CMD_SEEK_START, 59.8}, {CMD_SEEK, 59.8}}},
        {"forward", 3, 20.0, 100, 0, {{CMD_SEEK_START, 30.0}, {CMD_SEEK, 30.0}}},
        {"end", 4, 1.0, 100, 0, {{CMD_SEEK_START, 59.8}, {CMD_SEEK, 59.8}}},
        {"long press on end, play-all off", 4, 1.0, 1200, 0, {}},
        {"long press on end, play-all on", 4, 1.0, 1200, 1, {{CMD_PLAY_NEXT}}},
        {"long press on start, play-all off", 0, 1.0, 1200, 0, {}},
        {"long press on start, play-all on", 0, 1.0, 1200, 1, {{CMD_PLAY_PREV}}},
        {"long press on back is a plain click", 1, 12.0, 1500, 1, {{CMD_SEEK_START, 2.0}, {CMD_SEEK, 2.0}}},
    };
    for (const Row& row : rows) {
        app.m_Engine.m_CurSec = row.pos;
        PlayerState().m_Config.m_PlayAll = row.playAll;
        PointAt(ButtonX(row.button), kButtonY);
        ASSERT_EQ(view->PointedButton(), row.button) << row.what;
        const std::vector<PostedCmd> got = Click(row.heldMs);
        // Must be an ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(got.size(), row.want.size()) << row.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, row.want[i].code) << row.what;
            EXPECT_DOUBLE_EQ(got[i].value, row.want[i].value) << row.what;
        }
    }
    // Only the bar's play state changes, not the engine's, and that alone turns button 2 from
    // CMD_PLAY into CMD_STOP.
    bar.SetPlayStat(1);
    PointAt(ButtonX(2), kButtonY);
    EXPECT_EQ(Codes(Click(100)), std::vector<int32_t>{CMD_STOP}) << "pause while playing";
}

TEST_F(OverlayViewTest, RightEdgeAndIdleClicksDoNothing)
{
    app.m_FileObj = new CFileObj("/tmp/movie.mp4");
    PointAt(506 + 128, kButtonY);
    EXPECT_EQ(view->PointedButton(), 5);
    EXPECT_EQ(Click(100).size(), 0u) << "the right edge is no button";
    // Its strip draws no highlight: the same picture as with the pointer
    // off every button.
    std::vector<uint32_t> edge;
    {
        // The pixels are copied while the buffer is locked, since the next compose draws a new
        // picture.
        view->lockBuffer();
        edge.assign(view->GetRawData(), view->GetRawData() + kW * kH);
        view->unlockBuffer();
    }
    PointAt(300, 100);
    EXPECT_EQ(view->PointedButton(), -1);
    view->lockBuffer();
    EXPECT_TRUE(std::equal(edge.begin(), edge.end(), view->GetRawData()));
    view->unlockBuffer();

    // 2.2 s without movement: the overlay timer ends itself and clicks,
    // double clicks included, do nothing.
    PointAt(ButtonX(1), kButtonY);
    ASSERT_TRUE(view->Timer0Busy());
    // The idle time has passed, but nothing has been composed since, so the picture on show still
    // has the buttons and the timer must go on until they are gone.
    now += 2300;
    view->onTimer0();
    EXPECT_TRUE(view->Timer0Busy()) << "the last picture still shows the buttons";
    PointAt(300, 100);  // off the buttons, then still
    // One millisecond over the 2200 limit, counted from the pointer move just before. Composing
    // now draws no buttons, which lets the next timer call end the timer.
    now += 2201;
    Compose();
    EXPECT_FALSE(view->ButtonsDrawn());
    // Drops redraws posted up to here, so the check after the timer call covers that call alone.
    TakePosted();
    view->onTimer0();
    EXPECT_FALSE(view->Timer0Busy());
    EXPECT_EQ(TakePosted().size(), 0u);
    // A double click would otherwise resize the window, so an unchanged size shows that it was
    // ignored as well.
    const QSize before = window.size();
    DoubleClick(Where());
    EXPECT_EQ(WithoutRedraws().size(), 0u);
    EXPECT_EQ(window.size(), before);
}

// The window shrinks to the picture inside its black bars: in 640 x 480 the picture is 640 x 360
// with 60 rows free above and below. In the last row the width 200 is raised to the minimum of
// 450, while the height 112 is already above 64.
TEST_F(OverlayViewTest, DoubleClickFitsTheWindowToThePicture)
{
    app.m_FileObj = new CFileObj("/tmp/movie.mp4");
    struct Row {
        const char* what;
        int winW, winH;
        uint32_t controlOn;
        QSize want;
    };
    // A 640 x 360 picture letterboxed in a taller or wider view.
    const Row rows[] = {
        {"black bars above and below", 640, 480, 0, QSize(640, 360)},
        {"black bars left and right", 800, 360, 0, QSize(640, 360)},
        {"small window with the bar keeps 450 x 64", 200, 300, 1, QSize(450, 112)},
    };
    for (const Row& row : rows) {
        PlayerState().m_Config.m_ControlOn = row.controlOn;
        window.setGeometry(40, 50, row.winW, row.winH);
        view->setGeometry(0, 0, row.winW, row.winH);
        view->ApplyViewport(row.winW, row.winH);
        // The move has to come first, because a view whose pointer is idle ignores double clicks.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        Compose();
        DoubleClick(QPoint(5, 5));
        EXPECT_EQ(window.size(), row.want) << row.what;
        // The top left corner stays where it was; only the size changes.
        EXPECT_EQ(window.pos(), QPoint(40, 50)) << row.what;
    }
}

// The queue is not read between the events, so the limit applies to commands still waiting: of 20
// notches 4 are queued and the other 16 are dropped.
TEST_F(OverlayViewTest, WheelKeepsAtMostFourCommandsQueued)
{
    app.m_FileObj = new CFileObj("/tmp/movie.mp4");
    for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }
    const std::vector<PostedCmd> got = TakePosted();
    ASSERT_EQ(got.size(), 4u);
    for (const PostedCmd& c : got) {
        EXPECT_EQ(c.code, CMD_STEP);
        EXPECT_EQ(c.step, 1) << "towards the user steps forward";
    }
}

TEST_F(OverlayViewTest, DropsOpenTheFirstLocalFileOnly)
{
    struct Row {
        const char* what;
        std::vector<QUrl> urls;
        bool remote;
        std::vector<int32_t> want;
    };
    const std::vector<QUrl> three = {QUrl::fromLocalFile("/tmp/a.mp4"), QUrl::fromLocalFile("/tmp/b.mp4"),
                                     QUrl::fromLocalFile("/tmp/c.mp4")};
    const Row rows[] = {
        {"three files", three, false, {CMD_CLOSE, CMD_OPEN, CMD_PLAY_OPENED}},
        {"an http address", {QUrl("http://127.0.0.1/a.mp4")}, false, {}},
        {"with the web remote on", three, true, {}},
    };
    for (const Row& row : rows) {
        // Set only around the events and cleared again below; the hook reads it when the view
        // asks.
        webRemote = row.remote;
        QMimeData mime;
        mime.setUrls(QList<QUrl>(row.urls.begin(), row.urls.end()));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        // Entering is accepted in every case, even for a web address or with the remote on. The
        // refusal shows only at the drop, as an empty command list.
        EXPECT_TRUE(enter.isAccepted()) << row.what;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
        webRemote = false;
        std::vector<int32_t> codes;
        std::string opened;
        // Reads the queue directly because the path inside the CMD_OPEN parameter is needed too.
        // GetContent has to take the item out, or the loop would not end, and the item is then
        // deleted here.
        while (g_PlayerCmdQue->GetContentNum() > 0) {
            auto* item = static_cast<tagCmdQueItem*>(g_PlayerCmdQue->GetContent(0));
            codes.push_back(item->m_Cmd);
            // The path is copied into a string before the parameter is released on the next line.
            if (item->m_Cmd == CMD_OPEN) opened = CmdParamPtr<CFileObj>(item)->GetPath();
            ReleaseCmdParam(item, false);
            delete item;
        }
        EXPECT_EQ(codes, row.want) << row.what;
        if (!row.want.empty()) {
            EXPECT_EQ(opened, "/tmp/a.mp4") << row.what;
        }
    }
}

TEST_F(OverlayViewTest, MenuListsItsItemsInOrder)
{
    // Turns each action into one string, so that order, separators, disabled and ticked items are
    // checked in a single comparison. An item that is both would read "(off) (ticked)", in that
    // order.
    const auto titles = [](QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* a : menu.actions()) {
            std::string t = a->isSeparator() ? "-" : a->text().toStdString();
            if (!a->isEnabled()) t += " (off)";
            if (a->isChecked()) t += " (ticked)";
            out.push_back(t);
        }
        return out;
    };
    PlayerState().m_Config.m_VolumeTelop = 1;
    PlayerState().m_Config.m_ControlOn = 1;
    app.m_LibraryWindowOpen = true;
    std::unique_ptr<QMenu> menu = view->makePopupMenu();
    EXPECT_EQ(menu->title().toStdString(), "Contextual Menu");
    const std::vector<std::string> windowed = {"ライブラリビュー",
                                               "-",
                                               "ファイルセレクタ (ticked)",
                                               "-",
                                               "常に手前に表示",
                                               "-",
                                               "コントロールを隠す",
                                               "-",
                                               "音量テロップ (ticked)",
                                               "ホイールで1秒移動",
                                               "-",
                                               "フルスクリーン",
                                               "-",
                                               "再生開始/一時停止"};
    EXPECT_EQ(titles(*menu), windowed);

    window.show();
    window.setWindowState(Qt::WindowFullScreen);
    // The menu looks at the configuration as well as the window, so both are set to full screen.
    // The items for staying on top and for the control bar then drop out of the list.
    PlayerState().m_Config.m_FullScreen = 1;
    webRemote = true;
    app.m_LibraryWindowOpen = false;
    menu = view->makePopupMenu();
    // The platform may not grant full screen, so the expected title of that item follows what the
    // window reports.
    const std::vector<std::string> full = {"ライブラリビュー (off)",
                                           "-",
                                           "ファイルセレクタ (off)",
                                           "-",
                                           "音量テロップ (ticked)",
                                           "ホイールで1秒移動",
                                           "-",
                                           window.isFullScreen() ? "フルスクリーンを解除" : "フルスクリーン",
                                           "-",
                                           "再生開始/一時停止"};
    EXPECT_EQ(titles(*menu), full);

    // The items post their commands.
    TakePosted();
    // Triggers the last item, play/pause, without showing the menu.
    menu->actions().back()->trigger();
    EXPECT_EQ(Codes(TakePosted()), std::vector<int32_t>{CMD_TOGGLE_PLAY});
}

TEST_F(OverlayViewTest, VolumeMeterOffLeavesTheFrameAndOnDrawsTheEngineLevel)
{
    // Reads the pixel at column 4, row 350 from the top. In the meter that is column 2, row 7 from
    // below, inside the left bar's green part: lit at level 100, half-transparent black at level
    // 0. So even an empty meter differs from the plain background.
    const auto corner = [this] {
        view->lockBuffer();
        const uint32_t p = view->GetRawData()[static_cast<size_t>(kH - 10) * kW + 4];
        view->unlockBuffer();
        return p;
    };
    Compose();
    EXPECT_EQ(corner(), kBack);
    PlayerState().m_Config.m_VolumeTelop = 1;
    view->SetVolumeLevel(100, 100);
    Compose();
    // Stopped: the engine's level (the fake's 0) replaces the stored one.
    EXPECT_NE(corner(), kBack);
    // Stored again because composing while stopped has replaced the value with the engine's level.
    view->SetVolumeLevel(100, 100);
    // This flag is what makes the view count as playing here.
    app.m_DrawThreadBusy = true;
    Compose();
    const uint32_t playing = corner();
    app.m_DrawThreadBusy = false;
    Compose();
    EXPECT_NE(playing, corner()) << "playing shows the stored level, stopped the engine's";
}

// Hiding needs all three: full screen, a hidden bar and no menu being tracked. The two rows with
// the bar switched on differ only in whether it is hidden at the moment, and that decides the
// result.
TEST_F(OverlayViewTest, PointerHidesOnlyInFullScreenWithTheBarHidden)
{
    struct Row {
        const char* what;
        uint32_t fullScreen, controlOn;
        bool barHidden, menuTracking;
        bool hidden;
    };
    const Row rows[] = {
        {"windowed", 0, 0, true, false, false},
        {"full screen, bar off", 1, 0, true, false, true},
        {"full screen, bar hidden after a pause", 1, 1, true, false, true},
        {"full screen, bar shown", 1, 1, false, false, false},
        {"a menu is being tracked", 1, 0, true, true, false},
    };
    for (const Row& row : rows) {
        PlayerState().m_Config.m_FullScreen = row.fullScreen;
        PlayerState().m_Config.m_ControlOn = row.controlOn;
        bar.setHidden(row.barHidden);
        // Replaces the fixture's hooks as a whole, so only menuTracking is set from here on.
        tagVideoViewHooks hooks;
        hooks.menuTracking = [&row] { return row.menuTracking; };
        view->SetHooks(hooks);
        view->ResetCursor();
        // The attribute is checked too, because a widget without a cursor of its own reports its
        // parent's; only both together show that the view itself set the blank one.
        EXPECT_EQ(view->testAttribute(Qt::WA_SetCursor) && view->cursor().shape() == Qt::BlankCursor, row.hidden)
            << row.what;
    }
}
