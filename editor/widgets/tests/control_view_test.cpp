/*
 * Checks the control bar widget without showing it, by building its bitmap and reading back
 * pixels, drawn image ids, hit-test results and render counts. Each bar comes from the fixture's
 * Make, which first sets up an AppDelegate with the wanted ratio and then has the bar build its
 * bitmap; tests change the model through the setters and look at the result. Drawing and hit
 * testing are held against each other, so a layout change has to reach both. Bitmap rows count
 * from the top, while hit-test heights count from the bottom, so tests convert between them. The
 * last tests cover timers, image scaling and use from several threads.
 */
#include "ControlView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "BmpUtil.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"

using namespace zemcut;

namespace {

// Cuts toward zero to get a whole pixel row from a sum with the ratio in it: 24 - 4 * 1.0 gives
// 20, 48 - 4 * 2.0 gives 40.
int Trunc(double v) { return static_cast<int>(v); }

// Owns the host and the AppDelegate that a bar points to, while the bar itself belongs to the
// test. A bar is a local of the test or loop body, so it is gone before the fixture's members are.
class ControlBar : public EditorTestHome {
protected:
    // A bar of `width` x 64 points laid out at ratio r, its bitmap built.
    std::unique_ptr<ControlView> Make(double r, int width = 800)
    {
        // Destroys the AppDelegate of an earlier call, to which the earlier bar was given a
        // pointer. Tests that loop declare the bar inside the loop body, so the old one is gone by
        // then.
        app = std::make_unique<AppDelegate>(&host);
        app->m_HiDpiRatio = r;
        // Has to be set before prepareBitmap, which returns false and builds nothing while it is
        // off.
        app->m_InitEnd = true;
        auto view = std::make_unique<ControlView>();
        view->setController(app.get());
        view->resize(width, 64);
        // Has to be an EXPECT: the fatal ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_TRUE(view->prepareBitmap());
        return view;
    }
    // Ids of the images one render draws.
    static std::vector<int> DrawnIds(ControlView& v)
    {
        std::vector<int> ids;
        // The hook holds a reference to the local list, so it is taken off again before returning;
        // a later render would otherwise write through a dangling reference.
        v.m_ImageDrawHook = [&ids](int id) { ids.push_back(id); };
        v.makeBitmap();
        v.m_ImageDrawHook = nullptr;
        return ids;
    }
    // Takes bitmap pixels, not points. Alpha is forced to 255 so that the result compares equal to
    // qRgb values, which are opaque.
    static QRgb Pixel(ControlView& v, int x, int y) { return v.bitmapImage().pixel(x, y) | 0xFF000000u; }
    // Runs the event loop for at least `ms` milliseconds. Plain sleeping would not do, as QTimer
    // timeouts are delivered by the event loop of this thread.
    static void Settle(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Declared before app, so it is destroyed after it; app keeps working with a valid host
    // pointer during its own destruction.
    FakeEditorHost host;
    std::unique_ptr<AppDelegate> app;
};

}  // namespace

TEST_F(ControlBar, LayoutFollowsTheRatio)
{
    struct Row {
        const char* name;
        // A pointer to a const getter lets one table drive all the checks; the name is there for
        // the failure message.
        int32_t (ControlView::*get)() const;
        int32_t at1, at2;
    };
    const Row rows[] = {
        {"TEXTAREA_CY", &ControlView::TEXTAREA_CY_, 16, 32},
        {"WNDCONTROL_CY", &ControlView::WNDCONTROL_CY_, 64, 128},
        {"SLIDER_X", &ControlView::SLIDER_X_, 70, 140},
        {"SLIDER_Y", &ControlView::SLIDER_Y_, 24, 48},
        {"SLIDER_CY", &ControlView::SLIDER_CY_, 4, 8},
        {"BAR_CX", &ControlView::BAR_CX_, 6, 12},
        {"BAR_CY", &ControlView::BAR_CY_, 3, 6},
        {"SPACE_CX", &ControlView::SPACE_CX_, 10, 20},
        {"PLAYBUTTON_X", &ControlView::PLAYBUTTON_X_, 10, 20},
        {"PLAYBUTTON_Y", &ControlView::PLAYBUTTON_Y_, 16, 32},
        {"PLAYBUTTON_CX", &ControlView::PLAYBUTTON_CX_, 48, 96},
        {"NEXTBUTTON_X", &ControlView::NEXTBUTTON_X_, 90, 180},
        {"NEXTBUTTON_Y", &ControlView::NEXTBUTTON_Y_, 42, 84},
        {"NEXTBUTTON_CX", &ControlView::NEXTBUTTON_CX_, 24, 48},
        {"NEXTBUTTON_CY", &ControlView::NEXTBUTTON_CY_, 16, 32},
        {"BEFOREBUTTON_X", &ControlView::BEFOREBUTTON_X_, 60, 120},
        {"BEFOREBUTTON_Y", &ControlView::BEFOREBUTTON_Y_, 42, 84},
        {"STARTBUTTON_X", &ControlView::STARTBUTTON_X_, 120, 240},
        {"STARTBUTTON_Y", &ControlView::STARTBUTTON_Y_, 38, 76},
        {"ENDBUTTON_X", &ControlView::ENDBUTTON_X_, 150, 300},
        {"ENDBUTTON_Y", &ControlView::ENDBUTTON_Y_, 38, 76},
        {"SEEKTEXT_X", &ControlView::SEEKTEXT_X_, 200, 400},
        {"SEEKTEXT_Y", &ControlView::SEEKTEXT_Y_, 44, 88},
        {"VSLIDER_X", &ControlView::VSLIDER_X_, 330, 660},
        {"VSLIDER_Y", &ControlView::VSLIDER_Y_, 48, 96},
        {"VSLIDER_CX", &ControlView::VSLIDER_CX_, 50, 100},
        {"VSLIDER_CY", &ControlView::VSLIDER_CY_, 4, 8},
        {"SPEAKER_CX", &ControlView::SPEAKER_CX_, 16, 32},
        {"SPEAKER_X", &ControlView::SPEAKER_X_, 314, 628},
        {"SPEAKER_Y", &ControlView::SPEAKER_Y_, 44, 88},
        {"VBAR_CX", &ControlView::VBAR_CX_, 4, 8},
        {"VBAR_CY", &ControlView::VBAR_CY_, 2, 4},
        {"m_TextHeight", &ControlView::m_TextHeight_, 12, 24},
    };
    for (double r : {1.0, 2.0}) {
        auto v = Make(r);
        for (const Row& row : rows)
            EXPECT_EQ(((*v).*row.get)(), r == 1.0 ? row.at1 : row.at2) << row.name << " r=" << r;
        // The bitmap is in pixels: 800 x 64 points become 1600 x 128 at ratio 2.
        EXPECT_EQ(v->bitmapImage().size(), QSize(800 * int(r), 64 * int(r)));
    }
}

TEST_F(ControlBar, NothingIsBuiltBeforeTheControllerHasStarted)
{
    // Called for the AppDelegate it creates; the bar under test is `fresh`, which meets the
    // controller with its start flag off.
    auto v = Make(1.0);
    app->m_InitEnd = false;
    ControlView fresh;
    fresh.setController(app.get());
    fresh.resize(800, 64);
    EXPECT_FALSE(fresh.prepareBitmap());
    EXPECT_TRUE(fresh.bitmapImage().isNull());
    fresh.setAllLen(10.0);  // no context: nothing rendered, no crash
    EXPECT_EQ(fresh.m_MakeBitmapCount.load(), 0);
}

TEST_F(ControlBar, RenderingDrawsTheImagesOfTheModel)
{
    for (double r : {1.0, 2.0}) {
        SCOPED_TRACE(r);
        auto v = Make(r);
        const int T = v->TEXTAREA_CY_();
        const int X0 = v->SLIDER_X_();
        const int Y0 = v->SLIDER_Y_();

        // The list is in drawing order and the checks below rely on it: entry 0 changes with the
        // play state, entry 3 with the start button, and the last with the mute.
        EXPECT_EQ(DrawnIds(*v), (std::vector<int>{15, 11, 0, 23, 4, 21}));
        EXPECT_EQ(Pixel(*v, 2, 2), 0xFF404040u);
        // Row T is the first one below the text strip, row 16 at ratio 1 and 32 at ratio 2.
        EXPECT_EQ(Pixel(*v, 2, T), qRgb(192, 192, 255));
        // Empty list: the grey knob body at the track start, no ticks.
        EXPECT_EQ(Pixel(*v, X0 + 1, Y0 + v->SLIDER_CY_() + 1), qRgb(224, 224, 224));
        // Four points above the track, still below the text strip: row 20 at ratio 1. Equal red
        // and green show a grey without fixing its exact shade.
        const QRgb gradientAboveTrack = Pixel(*v, X0 + 100 * int(r), Trunc(Y0 - 4 * r));
        EXPECT_EQ(qRed(gradientAboveTrack), qGreen(gradientAboveTrack));

        v->setAllLen(180.0);
        v->setMark(0, 10.0);
        v->setMark(1, 20.0);
        v->setCurPos(15.0);
        // Height is given from the bottom: at ratio 1 the start button's row 40 from the top
        // becomes 64 - 40 = 24.
        v->exeHighLight(v->STARTBUTTON_X_() + 2, 64 * r - (v->STARTBUTTON_Y_() + 2));
        EXPECT_EQ(v->m_HighLightParts_(), ControlView::PARTS_STARTBUTTON);
        EXPECT_EQ(DrawnIds(*v), (std::vector<int>{17, 13, 2, 25, 8, 21}));
        // State builds up from here: marks, position and highlight stay as set, so each following
        // check sees one more change.
        v->setPlayStat(1);
        EXPECT_EQ(DrawnIds(*v)[0], 32);
        v->setMute(1);
        EXPECT_EQ(DrawnIds(*v).back(), 22);
        // The start button is still highlighted, so holding the left button turns its image from
        // 25 into 29.
        v->setM_LButtonOn(true);
        EXPECT_EQ(DrawnIds(*v)[3], 29);
    }
}

TEST_F(ControlBar, KnobFollowsThePositionWithinTheTrack)
{
    auto v = Make(1.0);
    v->setAllLen(180.0);
    const int X0 = v->SLIDER_X_();
    const int Y0 = v->SLIDER_Y_();
    // At 800 points the track is 720 pixels wide, from 70 to 790. Position 500 of 180 s stops at
    // 790, -3 at 70, and 90 lands halfway at 430.
    const int end = X0 + v->m_SeekWidth_();
    const struct {
        double pos;
        int knobX;
    } rows[] = {{500.0, end}, {-3.0, X0}, {90.0, X0 + v->m_SeekWidth_() / 2}};
    for (const auto& row : rows) {
        v->setCurPos(row.pos);
        EXPECT_EQ(Pixel(*v, row.knobX + 1, Y0 + 1), qRgb(255, 255, 255)) << row.pos;
        EXPECT_EQ(v->checkPartsArea(row.knobX + 1, 64 - (Y0 + 1)), ControlView::PARTS_SLIDERBAR) << row.pos;
    }
    // Mode 1 is the seek drag, during which a position from outside must not move the knob. The 90
    // expected below is left over from the last table row, so the row order matters.
    v->setM_CurMode(1);
    v->setCurPos(10.0);
    EXPECT_DOUBLE_EQ(v->getCurPos(), 90.0);
}

TEST_F(ControlBar, PositionRedrawsOnlyOnLargeStepsUnlessSecondsShow)
{
    for (int secs : {0, 1}) {
        EditorState().m_Config.m_TimeSec = secs;
        // The bar reads the published settings, so changing the record alone would have no effect
        // on the counts.
        PublishEditorConfig();
        auto v = Make(1.0);
        v->setAllLen(180.0);
        const int before = v->m_MakeBitmapCount.load();
        // Steps of 0.125 are exact in binary, so sixteen of them end at exactly 2.0. With seconds
        // shown each step redraws; without, one in two does, giving 8. Skipped redraws must not
        // lose the position, which is checked after the count.
        for (int i = 1; i <= 16; ++i) v->setCurPos(0.125 * i);
        EXPECT_EQ(v->m_MakeBitmapCount.load() - before, secs ? 16 : 8) << secs;
        EXPECT_DOUBLE_EQ(v->getCurPos(), 2.0);
    }
}

// The command thread moves the position (a wheel step, a mark) while the
// preview menu may be changing the record: the bar goes by the published
// settings, a change not yet published is not seen.
TEST_F(ControlBar, PositionFromAnotherThreadFollowsThePublishedSettings)
{
    for (int secs : {0, 1}) {
        EditorState().m_Config.m_TimeSec = secs;
        PublishEditorConfig();
        // Turns the record the other way after publishing. A bar reading the record directly would
        // give 8 and 16 swapped.
        EditorState().m_Config.m_TimeSec = secs ? 0 : 1;
        auto v = Make(1.0);
        v->setAllLen(180.0);
        const int before = v->m_MakeBitmapCount.load();
        std::thread worker([&v] {
            for (int i = 1; i <= 16; ++i) v->setCurPos(0.125 * i);
        });
        // Joined before the counter is read, so all sixteen calls are in the difference.
        worker.join();
        EXPECT_EQ(v->m_MakeBitmapCount.load() - before, secs ? 16 : 8) << secs;
    }
}

TEST_F(ControlBar, TimeTextFollowsTheDisplaySettings)
{
    const struct {
        bool secs, loop;
        const char* text;
    } rows[] = {
        {false, false, "00:01:05/00:03:00"},
        {false, true, "00:01:05/00:03:00L"},
        {true, false, "65.00 / 180.00"},
        {true, true, "65.00 / 180.00L"},
    };
    for (const auto& row : rows) {
        char out[256];
        ControlView::FormatTimeText(65.0, 180.0, row.secs, row.loop, out, sizeof out);
        EXPECT_STREQ(out, row.text);
    }
    char out[256];
    // Fractions are cut, not rounded: 3725.9 s is 1 h 2 min 5.9 s and shows as 01:02:05.
    ControlView::FormatTimeText(3725.9, 7322.0, false, false, out, sizeof out);
    EXPECT_STREQ(out, "01:02:05/02:02:02");
}

TEST_F(ControlBar, RangesAreCappedAtTheTrackEnd)
{
    auto v = Make(1.0);
    v->setAllLen(180.0);
    const int X0 = v->SLIDER_X_();
    const int Y0 = v->SLIDER_Y_();
    const int end = X0 + v->m_SeekWidth_();
    // The range runs past the 180 s length. Uncapped, 200 s would lie at 70 + 800 = 870; it must
    // stop at 790, so pixel 789 is coloured and 791 is not. The array is handed over with the call
    // and not touched here again.
    v->setTelopPicMark(1, new tagTelopPicMark[1]{{1, 170.0, 200.0}});
    v->setZoomMark(1, new tagZoomMark[1]{{0.0, 90.0}});
    // The two kinds of range have their own rows: this one three pixels above the track, the zoom
    // ranges directly below it.
    const int movieY = Y0 - 3;
    EXPECT_EQ(Pixel(*v, end - 1, movieY), qRgb(255, 96, 96));
    EXPECT_NE(Pixel(*v, end + 1, movieY), qRgb(255, 96, 96));
    EXPECT_EQ(Pixel(*v, X0 + 20, Y0 + v->SLIDER_CY_()), qRgb(96, 96, 255));
    // A count of 0 with a null list removes the ranges.
    v->setTelopPicMark(0, nullptr);
    EXPECT_NE(Pixel(*v, end - 1, movieY), qRgb(255, 96, 96));
}

TEST_F(ControlBar, RangesFromDamagedListsAreDrawnWithinTheBar)
{
    // A zoom list file may hold any number: the ranges are drawn without
    // undefined conversions (the sanitizer build checks) and the others stay.
    auto v = Make(1.0);
    v->setAllLen(180.0);
    const int X0 = v->SLIDER_X_();
    const int Y0 = v->SLIDER_Y_();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Converting NaN or an out-of-range double to int is undefined in C++, so limits have to be
    // applied before the conversion. The middle range spans the whole track once limited, so the
    // pixel checked below must be blue.
    v->setZoomMark(3, new tagZoomMark[3]{{nan, 90.0}, {-1e300, 1e300}, {-1e12, nan}});
    v->setTelopPicMark(1, new tagTelopPicMark[1]{{0, -1e300, -1e299}});
    EXPECT_EQ(Pixel(*v, X0 + 20, Y0 + v->SLIDER_CY_()), qRgb(96, 96, 255));
}

TEST_F(ControlBar, MarkButtonsFollowTheMarks)
{
    auto v = Make(1.0);
    v->setAllLen(180.0);
    // A mark of -1 is not set. The rows show that a button is usable when its own mark is set, or
    // when the position is on the right side of the other mark. In the first row 12 lies after the
    // end mark 10, so no start can be set; in the second the start exists already, so its button
    // stays usable.
    const struct {
        double s, e, pos;
        bool startUsable, endUsable;
    } rows[] = {
        {-1.0, 10.0, 12.0, false, true},
        {5.0, 10.0, 12.0, true, true},
        {30.0, -1.0, 20.0, true, false},
        {-1.0, -1.0, 20.0, true, true},
    };
    for (const auto& row : rows) {
        v->setMark(0, row.s);
        v->setMark(1, row.e);
        v->setCurPos(row.pos);
        EXPECT_EQ(v->checkEnable(ControlView::PARTS_STARTBUTTON), row.startUsable) << row.s << " " << row.e;
        EXPECT_EQ(v->checkEnable(ControlView::PARTS_ENDBUTTON), row.endUsable) << row.s << " " << row.e;
    }
    // Disabling the bar overrides the marks and the length, and also raises the request to close
    // the seek preview.
    v->setEnable(0);
    EXPECT_FALSE(v->checkEnable(ControlView::PARTS_PLAYBUTTON));
    EXPECT_EQ(v->m_SeekPreviewDeleteReq_(), 1u);
}

TEST_F(ControlBar, HitAreasMatchTheDrawing)
{
    for (double r : {1.0, 2.0}) {
        for (int width : {450, 800, 1920}) {
            SCOPED_TRACE(std::to_string(r) + " " + std::to_string(width));
            auto v = Make(r, width);
            v->setAllLen(180.0);
            v->setCurPos(90.0);
            const double H = 64 * r;
            // Turns a row counted from the top, as in the drawing, into the height from the bottom
            // that checkPartsArea takes.
            const auto at = [&](int x, int yTop) { return v->checkPartsArea(x, H - yTop); };
            const auto centre = [&](int x, int y, int cx, int cy) { return at(x + cx / 2, y + cy / 2); };
            const int X0 = v->SLIDER_X_();
            const int Y0 = v->SLIDER_Y_();
            if (width == 800) {
                EXPECT_EQ(centre(v->PLAYBUTTON_X_(), v->PLAYBUTTON_Y_(), v->PLAYBUTTON_CX_(), v->PLAYBUTTON_CY_()), 0);
                EXPECT_EQ(centre(v->NEXTBUTTON_X_(), v->NEXTBUTTON_Y_(), v->NEXTBUTTON_CX_(), v->NEXTBUTTON_CY_()), 1);
                EXPECT_EQ(centre(v->BEFOREBUTTON_X_(), v->BEFOREBUTTON_Y_(), v->BEFOREBUTTON_CX_(),
                                 v->BEFOREBUTTON_CY_()),
                          2);
                EXPECT_EQ(centre(v->STARTBUTTON_X_(), v->STARTBUTTON_Y_(), v->STARTBUTTON_CX_(), v->STARTBUTTON_CY_()),
                          8);
                EXPECT_EQ(centre(v->ENDBUTTON_X_(), v->ENDBUTTON_Y_(), v->ENDBUTTON_CX_(), v->ENDBUTTON_CY_()), 9);
                // Plain numbers pin the part ids themselves: 4 is the bare track, 3 the knob on
                // it, and -1 means nothing was hit.
                EXPECT_EQ(at(X0 + 5, Y0 + 1), 4);
                EXPECT_EQ(at(X0 + 5, Trunc(Y0 - 3 * r)), -1);
                EXPECT_EQ(at(X0 + v->m_SeekWidth_() / 2 + 1, Y0 + 1), 3);
            }
            // Find the drawn volume knob and speaker in the bitmap and hit them.
            const QImage img = v->bitmapImage();
            // Comes to VSLIDER_Y + 1, row 49 at ratio 1, which runs through both the volume track
            // and its knob.
            const int vy = v->VSLIDER_Y_() - v->VBAR_CY_() + v->VBAR_CY_() + 1;
            int knob = -1;
            // Searching from the right makes the first white pixel the right edge of the volume
            // knob, wherever the width has put it.
            for (int x = img.width() - 1; x >= 0 && knob < 0; --x)
                if ((img.pixel(x, vy) | 0xFF000000u) == qRgb(255, 255, 255)) knob = x;
            ASSERT_GE(knob, 0);
            EXPECT_EQ(at(knob, vy), 5);
            // Half a track left of the knob must still be track, which needs the knob to stand far
            // enough to the right.
            EXPECT_EQ(at(knob - v->VSLIDER_CX_() / 2, v->VSLIDER_Y_() + 1), 6);
            // Volume track and speaker keep to the right edge but never go left of SPEAKER_X. At
            // 800 points and ratio 1 this is 790 - 66 = 724, at 450 it is 374; both lie beyond the
            // lower limit of 314.
            const int sx = std::max(v->SPEAKER_X_(), (width - 10) * int(r) - (v->VSLIDER_CX_() + v->SPEAKER_CX_()));
            EXPECT_EQ(at(sx + v->SPEAKER_CX_() / 2, v->SPEAKER_Y_() + v->SPEAKER_CY_() / 2), 7);
            EXPECT_EQ(at(sx - 1 - 2 * int(r), v->SPEAKER_Y_() + v->SPEAKER_CY_() / 2), -1);
        }
    }
}

TEST_F(ControlBar, RestartedTimerReplacesTheRunningOne)
{
    auto v = Make(1.0);
    int ticks0 = 0;
    int ticks2 = 0;
    for (int i = 0; i < 10; ++i) {
        // Each call puts a new timer in the slot, so the counter is connected anew each time. If
        // the replaced timers ran on, their ticks would add up to about ten times the count.
        v->setTimer(0);
        QObject::connect(v->timer(0), &QTimer::timeout, [&ticks0] { ++ticks0; });
    }
    // Timer 2 is running already, without a setTimer call here.
    QObject::connect(v->timer(2), &QTimer::timeout, [&ticks2] { ++ticks2; });
    Settle(1000);
    // The wide bounds leave room for a loaded machine: they accept a period of about 83 to 200 ms.
    EXPECT_GE(ticks0, 5);
    EXPECT_LE(ticks0, 12);
    v->setTimer(7);  // no such timer: nothing happens
    v->killTimer(0);
    EXPECT_EQ(v->timer(0), nullptr);
    const int stopped = ticks0;
    const int before2 = ticks2;
    Settle(400);
    EXPECT_EQ(ticks0, stopped);
    EXPECT_GT(ticks2, before2);
    // Any number but 0 stops the volume poll; timer 2 runs on.
    v->setTimer(1);
    v->killTimer(5);
    EXPECT_EQ(v->timer(1), nullptr);
    EXPECT_NE(v->timer(2), nullptr);
}

TEST_F(ControlBar, ModelessDialogTakesTheMouseAway)
{
    auto v = Make(1.0);
    EXPECT_TRUE(v->acceptsMouseInput());
    // Changed after the bar was built, so the flag has to be read at each question and not
    // remembered.
    app->m_ModelessDlgExist = true;
    EXPECT_FALSE(v->acceptsMouseInput());
}

TEST_F(ControlBar, CaptionIsCutAtACharacterBoundary)
{
    auto v = Make(1.0);
    std::string kana;
    for (int i = 0; i < 100; ++i) kana += "\xE3\x81\x82";  // 300 bytes
    // The limit is 255 bytes. Pure kana fits it exactly with 85 characters of three bytes. The
    // third row has a broken character in the middle, 254 bytes and then "ab", but its cut falls
    // after the "a", so 255 bytes stay.
    const struct {
        std::string in;
        size_t len;
    } rows[] = {{kana, 255}, {std::string(256, 'a'), 255}, {kana.substr(0, 254) + "ab", 255}, {"short", 5}};
    for (const auto& row : rows) {
        v->setText(row.in.c_str());
        const std::string got = v->text();
        EXPECT_EQ(got.size(), row.len);
        EXPECT_EQ(got, row.in.substr(0, row.len));
    }
    // 254 bytes of kana then a three-byte character: cut back to 254 + 0.
    std::string split = std::string(253, 'a') + "\xE3\x81\x82";
    // 253 letters and a three-byte character make 256 bytes. A cut at 255 would keep two bytes of
    // that character, so it is dropped whole and 253 remain.
    v->setText(split.c_str());
    EXPECT_EQ(v->text(), std::string(253, 'a'));
}

TEST_F(ControlBar, SpeakerImagesKeepTheirColoursWhenEnlarged)
{
    auto v = Make(2.0);
    CPngRes& res = v->pngRes();
    const auto colours = [](const uint32_t* px, int n) { return std::set<uint32_t>(px, px + n); };
    // The source colours as the loader decodes them, unscaled.
    CPngRes plain;
    // Ratio 1.0 gives the reference colours, against which the bar's images at ratio 2 are
    // compared.
    plain.Init(g_EditorPngResTable, 100, 1.0);
    const auto source = [&](int id) {
        plain.LoadPng(id, 0, 0);
        const int i = plain.GetIndex(id);
        return std::set<uint32_t>(plain.m_RawData[i], plain.m_RawData[i] + plain.m_Width[i] * plain.m_Height[i]);
    };
    for (int id : {19, 20, 21, 22}) {
        const int i = res.GetIndex(id);
        // Guards the array accesses below against an image that was not loaded.
        ASSERT_GE(i, 0);
        EXPECT_EQ(res.m_Width[i], 32);
        const auto got = colours(res.m_RawData[i], res.m_Width[i] * res.m_Height[i]);
        const auto src = source(id);
        // Enlarging by repeating pixels adds no colours, while smoothing mixes new ones.
        // std::includes needs sorted ranges, which std::set provides.
        EXPECT_TRUE(std::includes(src.begin(), src.end(), got.begin(), got.end())) << id;
    }
    // The counter-check: the play image is smoothed and so must contain colours its source lacks.
    // Without it, the test above would also pass if smoothing never happened.
    const int play = res.GetIndex(17);
    const auto got = colours(res.m_RawData[play], res.m_Width[play] * res.m_Height[play]);
    const auto src = source(17);
    EXPECT_FALSE(std::includes(src.begin(), src.end(), got.begin(), got.end()));
    // The switch is shared by all scaling, so it must be back at 0 once the speaker images are
    // done.
    EXPECT_EQ(CBmpUtil::m_NoSmoothing, 0);
}

TEST_F(ControlBar, WorkersAndPaintsShareTheBarSafely)
{
    auto v = Make(2.0);
    v->setAllLen(180.0);
    // Ends both the scaler and the main loop; it is atomic because three threads use it.
    std::atomic<bool> done{false};
    std::thread setter([&] {
        // 10,000 calls: five a round.
        for (int i = 0; i < 2000; ++i) {
            const double t = (i % 180) * 1.0;
            const double ticks[3] = {t, t / 2, t / 3};
            // The count runs from 1 to 3 and so stays within the three ticks of the array.
            v->setBlockMark(1 + i % 3, ticks);
            v->setTelopPicMark(1, new tagTelopPicMark[1]{{i & 1, t, t + 5}});
            // Alternates between one range and none, so the list is replaced and removed while
            // renders are under way.
            v->setZoomMark(i % 2, (i % 2) ? new tagZoomMark[1]{{t, t + 1}} : nullptr);
            v->setMark(i & 1, t);
            v->setCurPos(t);
        }
        done = true;
    });
    std::thread scaler([&] {
        // The buffers are the thread's own, so what it can share with the image loading is the
        // state inside CBmpUtil, such as the smoothing switch.
        std::vector<uint32_t> src(64 * 48, 0xFF336699u), dst(100 * 70);
        while (!done) CBmpUtil::Raw_Stretch(src.data(), 64, 48, dst.data(), 100, 70);
    });
    while (!done) {
        // Clearing the flag before each prepareBitmap makes the main thread go through the
        // preparation repeatedly while the setter changes the model.
        v->setM_ResInitEnd(false);
        v->prepareBitmap();
        QApplication::processEvents();
    }
    // Both threads use locals of this test, and destroying a std::thread that was not joined ends
    // the program.
    setter.join();
    scaler.join();
    EXPECT_FALSE(v->bitmapImage().isNull());
}
