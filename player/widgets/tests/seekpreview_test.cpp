// The seek preview over the control bar: the picture box for a movie's
// size, the bitmap at ratios 1 and 2 (goldens), when the window opens,
// redraws and closes, and that every picture source made is freed.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "ControlView.h"
#include "MyCGContext.h"
#include "SeekPreview.h"
#include "TransparentWindow.h"
#include "view_test_support.h"

#include "seekpreview_support.h"

using namespace zemplayer;

TEST(SeekPreviewSize, PictureBoxFollowsTheMovieShape)
{
    struct Row {
        int32_t w, h;
        double r;
        int32_t pw, ph;
    };
    const Row rows[] = {
        {1920, 1080, 1.0, 152, 86}, {640, 480, 1.0, 114, 86},  {1920, 1080, 2.0, 304, 172},
        {640, 480, 2.0, 228, 172},  {1000, 100, 1.0, 156, 15},
    };
    for (const Row& row : rows) {
        int32_t pw = 0;
        int32_t ph = 0;
        SeekPreviewPictureSize(row.w, row.h, row.r, &pw, &ph);
        EXPECT_EQ(pw, row.pw) << row.w << "x" << row.h << " r " << row.r;
        EXPECT_EQ(ph, row.ph) << row.w << "x" << row.h << " r " << row.r;
    }
}

TEST_F(SeekPreviewTest, BitmapGoldensAtBothRatios)
{
    for (double r : {1.0, 2.0}) {
        ScopedDrawRatio scoped(r);
        source.w = 1920;
        source.h = 1080;
        RestAt(3725.0);  // 01:02:05
        ASSERT_TRUE(preview.IsOpen());
        const QImage image = Bitmap(preview);
        ASSERT_EQ(image.width(), static_cast<int>(160 * r));
        ASSERT_EQ(image.height(), static_cast<int>(90 * r));
        EXPECT_EQ(CompareGolden(image, r == 1.0 ? "seek_preview_r1.png" : "seek_preview_r2.png"), "");
        // The picture framed by two points of black from the top left: the
        // box x0 = (156 - 152) / 2 = 2, y0 = 0 points.
        const int b = static_cast<int>(2 * r);
        const int x0 = static_cast<int>(2 * r);
        EXPECT_EQ(image.pixel(x0 - 1, b), 0u) << "left of the frame is transparent";
        EXPECT_EQ(image.pixel(x0, 0), 0xFF000000u) << "frame";
        EXPECT_EQ(image.pixel(x0 + b - 1, b), 0xFF000000u) << "frame";
        EXPECT_TRUE(IsPicture(image.pixel(x0 + b, b))) << "picture's top-left pixel";
        EXPECT_TRUE(IsPicture(image.pixel(x0 + b + static_cast<int>(152 * r) - 1, b))) << "picture's top-right";
        EXPECT_EQ(image.pixel(x0 + b + static_cast<int>(152 * r), b), 0xFF000000u) << "frame on the right";
        preview.Destroy();
    }
}

TEST_F(SeekPreviewTest, ModesPicturesAndSources)
{
    struct Row {
        const char* what;
        int mode;
        int32_t w, h;
        bool opens;
        bool pictureShown;
    };
    const Row rows[] = {
        {"4:3 picture and time", 3, 640, 480, true, true},
        {"time only", 1, 640, 480, true, false},
        {"picture only, none can be made", 2, 0, 0, false, false},
        {"picture and time, none can be made", 3, 0, 0, true, false},
    };
    for (const Row& row : rows) {
        source = FakeSource{};
        source.mode = row.mode;
        source.w = row.w;
        source.h = row.h;
        preview.SetSource(source.Make());
        RestAt(65.0);
        EXPECT_EQ(preview.IsOpen(), row.opens) << row.what;
        if (row.mode == 1) {
            EXPECT_EQ(source.made, 0) << row.what << ": no source without the picture bit";
        }
        if (preview.IsOpen()) {
            const QImage image = Bitmap(preview);
            // 640 x 480 gives 114 x 86: x0 = (156 - 114) / 2 = 21, framed from x 21.
            EXPECT_EQ(IsPicture(image.pixel(23, 2)), row.pictureShown) << row.what;
            // The time box sits near the bottom, centred.
            bool boxSeen = false;
            for (int y = 60; y < 90; ++y) boxSeen = boxSeen || image.pixel(80, y) == 0xFF000000u;
            EXPECT_EQ(boxSeen, row.mode != 2) << row.what;
            if (row.mode == 1) {
                EXPECT_EQ(image.pixel(2, 2), 0u) << row.what << ": no frame";
            }
        }
        preview.Destroy();
        EXPECT_EQ(source.made, source.freed) << row.what;
    }
}

TEST_F(SeekPreviewTest, RestMovesAndRedraws)
{
    preview.Pointed(10.0);
    now += SeekPreview::kRestMs - 1;
    preview.Poll(80, 3600.0, place);
    EXPECT_FALSE(preview.IsOpen()) << "200 ms of rest are not enough";
    now += 1;
    preview.Poll(80, 3600.0, place);
    ASSERT_TRUE(preview.IsOpen());
    EXPECT_EQ(preview.DrawCount(), 1);
    // Within one time step: nothing drawn again.
    preview.Pointed(10.0);
    preview.Poll(81, 3600.0, place);
    EXPECT_EQ(preview.DrawCount(), 1);
    preview.Pointed(11.0);
    preview.Poll(90, 3600.0, place);
    EXPECT_EQ(preview.DrawCount(), 2);
    EXPECT_EQ(preview.DrawPos(), 11.0);
    // Its window stands above the track, centred on the pointer.
    EXPECT_EQ(preview.Window()->geometry(), QRect(100 + 90 - 78, 500 - 90, 160, 90));
    preview.Destroy();
    EXPECT_FALSE(preview.IsOpen());
    EXPECT_EQ(preview.CurPos(), -1.0);
    // A closed preview needs a new pointed time and a new rest.
    now += 1000;
    preview.Poll(90, 3600.0, place);
    EXPECT_FALSE(preview.IsOpen());
    EXPECT_EQ(source.made, source.freed);
}

TEST_F(SeekPreviewTest, ATimeShownBeforeIsDrawnAgainWithoutDecoding)
{
    RestAt(10.0);
    ASSERT_TRUE(preview.IsOpen());
    const QImage at10 = Bitmap(preview);
    for (double t : {11.0, 12.0}) {
        preview.Pointed(t);
        preview.Poll(90, 3600.0, place);
    }
    EXPECT_EQ(source.pictures, 3);
    // Back over the track: the same picture, the source not asked.
    preview.Pointed(10.0);
    preview.Poll(80, 3600.0, place);
    EXPECT_EQ(preview.DrawCount(), 4);
    EXPECT_EQ(source.pictures, 3);
    EXPECT_EQ(Bitmap(preview), at10);
    // A new movie may be open after the closing: its pictures are asked for.
    preview.Destroy();
    RestAt(10.0);
    EXPECT_EQ(source.pictures, 4);
    // Only the newest pictures are kept: the first of 33 is asked again.
    for (int i = 0; i <= static_cast<int>(SeekPreview::kShownPictures); ++i) {
        preview.Pointed(100.0 + i);
        preview.Poll(90, 3600.0, place);
    }
    const int asked = source.pictures;
    preview.Pointed(101.0);
    preview.Poll(90, 3600.0, place);
    EXPECT_EQ(source.pictures, asked) << "kept";
    preview.Pointed(10.0);
    preview.Poll(90, 3600.0, place);
    EXPECT_EQ(source.pictures, asked + 1) << "dropped";
    preview.Destroy();
    EXPECT_EQ(source.made, source.freed);
}

TEST_F(SeekPreviewTest, NoLengthOrModeOpensNothing)
{
    preview.Pointed(3.0);
    now += 500;
    preview.Poll(10, 0.0, place);
    EXPECT_FALSE(preview.IsOpen());
    source.mode = 0;
    preview.Poll(10, 60.0, place);
    EXPECT_FALSE(preview.IsOpen());
    EXPECT_EQ(source.made, 0);
}

TEST_F(SeekPreviewTest, OpeningAndClosingRepeatedlyFreesEverything)
{
    // The thousand-fold run is in the slow tests.
    for (int i = 0; i < 20; ++i) {
        RestAt(1.0 + i);
        ASSERT_TRUE(preview.IsOpen()) << i;
        preview.Destroy();
    }
    EXPECT_EQ(source.made, 20);
    EXPECT_EQ(source.freed, 20);
}

TEST(SeekPreviewBar, APressOnTheBarClosesThePreview)
{
    ScopedDrawRatio ratio{1.0};
    FakeSource source;
    // Outlives the bar: the bar's destructor still asks the preview's clock.
    uint32_t now = 1000;
    ControlView bar(nullptr);
    bar.resize(480, 64);
    bar.LayoutNow();
    bar.setM_AllLen(60.0);
    bar.Preview().SetSource(source.Make());
    bar.Preview().SetTickSource([&now] { return now; });
    bar.Preview().Pointed(12.0);
    now += 300;
    bar.onTimer2();
    ASSERT_TRUE(bar.Preview().IsOpen());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), bar.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &press);
    EXPECT_FALSE(bar.Preview().IsOpen());
    EXPECT_EQ(source.made, source.freed);
    TakePosted();
}
