// The click-effect overlay offscreen: its window never takes input or
// focus, and its view drawn into an image redraw by redraw shows the held
// dot and the growing, fading ring in the kind's colour, blended (with a
// compositing manager) or cut to the ring's shape (without one); the
// program's glue drops presses on its own windows and ends the overlay on
// its timers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "ControllerEffects.h"
#include "FakeScrenvoHost.h"
#include "InputLayer.h"

#include "MouseEffects.h"
#include "ScrenvoState.h"
#include "TransparentWindow.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

using screnvo::TransparentView;
using screnvo::TransparentWindow;

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ScrenvoStateInit();
        g_Screnvo.Basic.Effect = 1;
        g_Screnvo.Effect.Color[kEffectLeft] = 1;  // red
        g_Screnvo.Effect.Speed[kEffectLeft] = 2;  // n = 20
        g_Screnvo.Effect.Size[kEffectLeft] = 2;   // 0.2
        g_Screnvo.Effect.Color[kEffectRight] = 6;
        g_Screnvo.Effect.Speed[kEffectRight] = 2;
        g_Screnvo.Effect.Size[kEffectRight] = 2;
    }
    void TearDown() override { ScrenvoStateShutdown(); }

    // One redraw of the view into a transparent image.
    static QImage Redraw(TransparentView& v)
    {
        QImage img(v.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // render() draws a shaped widget's shape from the target's corner:
        // put it back where it is in the window.
        const QPoint at = v.mask().isEmpty() ? QPoint() : v.mask().boundingRect().topLeft();
        v.render(&img, at, QRegion(), QWidget::DrawChildren);
        return img;
    }
};

TEST_F(OverlayTest, WindowLetsClicksThroughAndFollowsThePointer)
{
    TransparentWindow w(500, 400, true);
    TransparentView* v = w.view();
    const Qt::WindowFlags f = v->windowFlags();
    for (Qt::WindowType flag : {Qt::WindowTransparentForInput, Qt::WindowDoesNotAcceptFocus, Qt::WindowStaysOnTopHint,
                                Qt::X11BypassWindowManagerHint, Qt::FramelessWindowHint})
        EXPECT_TRUE(f.testFlag(flag)) << flag;
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(v->geometry(), QRect(300, 200, 400, 400));
    w.moveCentreTo(510, 420);
    EXPECT_EQ(v->geometry(), QRect(310, 220, 400, 400));
    // A press shrinks the frame about its centre, a release grows it back.
    w.rings().setClick(kEffectLeft, true);
    EXPECT_EQ(v->geometry(), QRect(500, 410, 20, 20));
    EXPECT_TRUE(v->frameTimerActive());
    w.rings().setClick(kEffectLeft, false);
    EXPECT_EQ(v->geometry(), QRect(310, 220, 400, 400));
}

TEST_F(OverlayTest, DotThenRingInTheKindsColourBlended)
{
    TransparentView v(true);
    v.setGeometry(0, 0, 20, 20);
    v.rings().setClick(kEffectLeft, true);
    QImage img = Redraw(v);
    // A full dot 20 pixels across: solid red inside, nothing at the corners.
    for (QPoint p : {QPoint(10, 10), QPoint(3, 10), QPoint(16, 10), QPoint(10, 3)}) {
        const QColor c = img.pixelColor(p);
        EXPECT_EQ(c.alpha(), 255) << p.x() << "," << p.y();
        EXPECT_EQ(c.red(), 255);
        EXPECT_EQ(c.blue(), 0);
    }
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
    v.rings().setClick(kEffectLeft, false);
    ASSERT_EQ(v.size(), QSize(400, 400));
    // Redraw 9 after the release: k = 10, a ring of 40 pixels across (radius
    // 20 around the centre 200, 200), line 10 wide, at alpha 0.5.
    for (int i = 0; i < 9; ++i) img = Redraw(v);
    EXPECT_EQ(v.rings().m_ClickCount[kEffectLeft], 10);
    const QColor on = img.pixelColor(220, 200);
    EXPECT_NEAR(on.alpha(), 128, 3);
    EXPECT_EQ(on.green(), 0);
    EXPECT_GT(on.red(), 200);  // unpremultiplied by pixelColor
    EXPECT_EQ(img.pixelColor(200, 200).alpha(), 0);
    EXPECT_EQ(img.pixelColor(232, 200).alpha(), 0);
    EXPECT_EQ(img.pixelColor(200, 180).alpha(), img.pixelColor(220, 200).alpha());
    // The ring ends: idle, frame timer stopped, nothing drawn.
    for (int i = 0; i < 11; ++i) img = Redraw(v);
    EXPECT_EQ(v.rings().m_ClickCount[kEffectLeft], 0);
    EXPECT_FALSE(v.rings().isBusy());
    EXPECT_FALSE(v.frameTimerActive());
    EXPECT_EQ(img.pixelColor(220, 200).alpha(), 0);
}

TEST_F(OverlayTest, WithoutACompositorTheShapeIsTheRingAtFullAlpha)
{
    TransparentView v(false);
    v.setGeometry(0, 0, 400, 400);
    v.rings().setClick(kEffectRight, true);
    v.rings().setClick(kEffectRight, false);
    // Each frame tick cuts the shape before the redraw it asks for.
    QImage img;
    for (int i = 0; i < 9; ++i) {
        v.rings().onTimer();
        img = Redraw(v);
    }
    EXPECT_EQ(v.rings().m_ClickCount[kEffectRight], 10);
    const QColor on = img.pixelColor(220, 200);
    EXPECT_EQ(on.alpha(), 255);
    EXPECT_EQ(on.blue(), 255);
    const QRegion shape = v.mask();
    EXPECT_TRUE(shape.contains(QPoint(220, 200)));
    EXPECT_TRUE(shape.contains(QPoint(200, 180)));
    EXPECT_FALSE(shape.contains(QPoint(200, 200)));
    EXPECT_FALSE(shape.contains(QPoint(260, 200)));
    EXPECT_FALSE(shape.contains(QPoint(5, 5)));
    // Once the ring has ended nearly nothing of the window is left.
    for (int i = 0; i < 11; ++i) {
        v.rings().onTimer();
        Redraw(v);
    }
    EXPECT_FALSE(v.rings().isBusy());
    EXPECT_EQ(v.mask(), QRegion(0, 0, 1, 1));
}

TEST_F(OverlayTest, ControllerGlueSkipsOwnWindowsAndClosesTheOverlayOnItsTimers)
{
    using zem::input::InputEvent;
    using zem::input::InputEventKind;
    zem::input::SyntheticInput input;
    FakeScrenvoHost host;
    ControllerEffects fx(input, host, std::make_unique<zem::input::FakePointerDevices>());
    IAppMouse& calls = fx;
    calls.setMouseClickMonitor(true);
    g_Screnvo.Effect.On[kEffectLeft] = 1;
    QWidget own;
    own.setGeometry(100, 100, 200, 200);
    own.show();
    auto click = [&](int32_t x, int32_t y, bool down) {
        input.SetPointer(x, y);
        InputEvent e;
        e.kind = down ? InputEventKind::RawButtonDown : InputEventKind::RawButtonUp;
        e.button = 1;
        e.x = x;
        e.y = y;
        input.Inject(e);
        host.runPosted();
    };
    click(150, 150, true);
    EXPECT_EQ(fx.overlay(), nullptr) << "a press on our own window draws nothing";
    click(150, 150, false);
    EXPECT_NE(fx.overlay(), nullptr) << "its release opens the overlay, which finds no ring";
    EXPECT_TRUE(QTest::qWaitFor([&] { return fx.overlay() == nullptr; }, 2000));

    click(500, 400, true);
    ASSERT_NE(fx.overlay(), nullptr);
    EXPECT_EQ(fx.overlay()->view()->geometry(), QRect(490, 390, 20, 20));
    EXPECT_TRUE(calls.mouseWindowExists());
    EXPECT_FALSE(calls.wheelReversalAvailable());
    click(500, 400, false);
    EXPECT_EQ(fx.overlay()->view()->geometry(), QRect(300, 200, 400, 400));
    // 20 redraws of 16 ms, then the effect timer closes it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fx.overlay() == nullptr; }, 3000));
    EXPECT_FALSE(fx.effects().effectTimerRunning());
    EXPECT_FALSE(calls.mouseWindowExists());

    // The middle click on its Qt timer, once.
    calls.startClickTimer();
    calls.startClickTimer();
    EXPECT_TRUE(calls.clickTimerRunning());
    input.ClearLog();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !calls.clickTimerRunning(); }, 2000));
    EXPECT_EQ(input.Log(), (std::vector<std::string>{"button 1 down 500 400", "button 1 up 500 400"}));
}

}  // namespace
