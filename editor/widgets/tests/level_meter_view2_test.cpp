// The stereo level meter: blank until the editor has started, the bars'
// pixels at scales 1 and 2, and a bitmap made again only for a new size.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "AppDelegate.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"
#include "LevelMeterView2.h"
#include "LevelView.h"

using namespace zemcut;

namespace {

class LevelMeter2 : public EditorTestHome {};

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kClear = 0x00000000;

QImage Paint(LevelMeterView2& view)
{
    QImage img(view.size(), QImage::Format_ARGB32);
    img.fill(0x12345678);
    view.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

TEST_F(LevelMeter2, BlankUntilStartedThenReusesItsBitmap)
{
    FakeEditorHost host;
    AppDelegate app(&host);
    AppDelegate* const before = EditorState().m_AppDelegate;
    EditorState().m_AppDelegate = &app;
    app.m_InitEnd = false;
    LevelMeterView2 view;
    view.resize(40, 100);
    view.setLevel(1.0, 0.5);
    EXPECT_EQ(Paint(view).pixel(15, 50), 0x12345678u);
    EXPECT_EQ(view.contextsMade(), 0);

    app.m_InitEnd = true;
    const QImage shown = Paint(view);
    EXPECT_EQ(view.contextsMade(), 1);
    // Left bar x 9..20, right bar x 22..33; the level inset by one pixel.
    EXPECT_EQ(shown.pixel(9, 50), kBlack);
    EXPECT_EQ(shown.pixel(10, 1), kGreen);
    EXPECT_EQ(shown.pixel(19, 98), kGreen);
    EXPECT_EQ(shown.pixel(10, 0), kBlack);
    EXPECT_EQ(shown.pixel(10, 99), kBlack);
    EXPECT_EQ(shown.pixel(23, 50), kBlack);
    EXPECT_EQ(shown.pixel(23, 51), kGreen);
    EXPECT_EQ(shown.pixel(5, 50), kClear);

    view.setLevel(0.0, 0.0);
    EXPECT_EQ(Paint(view).pixel(10, 50), kBlack);
    EXPECT_EQ(view.contextsMade(), 1);
    view.resize(60, 100);
    Paint(view);
    EXPECT_EQ(view.contextsMade(), 2);
    EXPECT_EQ(view.memCtx().width(), 60);
    EditorState().m_AppDelegate = before;
}

// At scale 2 every coordinate doubles and the inset is two pixels.
TEST(LevelMeter2Bitmap, ScaleTwo)
{
    QImage img(80, 200, QImage::Format_ARGB32);
    LevelView::DrawBars(img, 40, 100, 2.0, 1.0, 0.5);
    struct Case {
        int x, y;
        QRgb want;
    } cases[] = {
        {18, 100, kBlack}, {19, 1, kBlack},   {20, 2, kGreen},   {39, 197, kGreen}, {40, 197, kBlack},
        {20, 198, kBlack}, {46, 101, kBlack}, {46, 102, kGreen}, {17, 100, kClear}, {70, 100, kClear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(img.pixel(c.x, c.y), c.want);
    }
}

}  // namespace
