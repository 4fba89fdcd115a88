// The magnifier window, offscreen: stored frames against Qt geometry, the
// placement at load, the context menu, the drawn picture with its black
// strip off the display, and the window's own close button.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <memory>

#include "DesktopFrame.h"
#include "Displays.h"
#include "MirrorCore.h"
#include "MirrorView.h"
#include "MirrorWindow.h"
#include "MyOpenGLView.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

// Runs the event loop until the condition holds or the time is up. The condition is asked once
// more at the end, so the result tells what is true on return, even if it came true in the last
// round.
template <typename Pred>
bool Pump(Pred pred, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// Runs the real controller and window on a synthetic display. The two counters record how often
// the controller asked for the settings to be saved and for the menu to be updated.
class MirrorWindowTest : public ::testing::Test {
protected:
    // The order matters: the synthetic display has to be in place before the display tables are
    // built, and the tables before the controller that uses them. A failed ASSERT in SetUp keeps
    // the test body from running.
    void SetUp() override
    {
        App();
        ScrenvoStateInit();
        // One display the size of the offscreen screen.
        const QRect main = MainScreenGeometry();
        // The display gets the size of Qt's own screen, so that window positions and display
        // positions agree. The pointer is put on the left edge, at x 0, which the drawing test
        // needs for its black strip.
        const std::string text = "output 1 MAIN primary=1 x=0 y=0 w=" + std::to_string(main.width()) +
                                 " h=" + std::to_string(main.height()) + "\n mode " + std::to_string(main.width()) +
                                 " " + std::to_string(main.height()) + "\npointer 0 300\n";
        std::string error;
        auto displays = zem::screen::CreateSyntheticDisplays(text, &error);
        ASSERT_TRUE(displays) << error;
        zem::screen::ReplaceDisplays(std::move(displays));
        GetDisplayInfo();
        makeDisplayInfo();
        mirror = MakeMirrorController([this] { ++saves; }, [this] { ++menus; });
    }
    void TearDown() override
    {
        // The controller goes first, while the displays it takes its pictures from still exist.
        mirror.reset();
        zem::screen::ReplaceDisplays(nullptr);
    }
    // Null when no magnifier is open, so tests assert it after each start. The cast gives access
    // to the widget behind the interface.
    MirrorWindow* Window() { return dynamic_cast<MirrorWindow*>(mirror->window()); }

    std::unique_ptr<CMirrorController> mirror;
    int saves = 0;
    int menus = 0;
};

}  // namespace

// Desktop frames count y upwards from the bottom left corner of the main screen, Qt downwards from
// the top. In the first case y is 1080 - (200 + 300) = 580; in the second, a window below the
// screen, it is 1080 - (1080 + 300) = -300. The third has a main screen that does not start at
// 0,0, and its own frame becomes 0,0.
TEST(DesktopFrame, ConvertsBothWays)
{
    struct Case {
        QRect main, qt;
        int32_t x, y, w, h;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), QRect(100, 200, 400, 300), 100, 580, 400, 300},
        {QRect(0, 0, 1920, 1080), QRect(-500, 1080, 400, 300), -500, -300, 400, 300},
        {QRect(100, 50, 800, 600), QRect(100, 50, 800, 600), 0, 0, 800, 600},
    };
    for (const auto& c : cases) {
        int32_t x, y, w, h;
        QtToDesktopFrame(c.qt, c.main, x, y, w, h);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(DesktopFrameToQt(c.x, c.y, c.w, c.h, c.main), c.qt);
    }
}

TEST_F(MirrorWindowTest, PlacementAtLoad)
{
    const QRect main = MainScreenGeometry();
    const int32_t cx = (main.width() - kMirrorDefaultWidth) / 2;
    // The centred top edge is computed in Qt's direction first and then turned over. With an odd
    // difference in height the halving rounds down, so the shorter form, half the difference,
    // could be one off.
    const int32_t cy = main.height() - (main.height() - kMirrorDefaultHeight) / 2 - kMirrorDefaultHeight;
    struct Case {
        const char* name;
        uint8_t position;
        int32_t x, y, w, h;
        uint8_t fullScreen;
        int32_t wantX, wantY, wantW;
        uint8_t wantF;
    };
    // A wanted width of 0 means the stored frame was thrown away and the default one centred. With
    // positions off, the stored frame is ignored but kept, hence 320. A stored full-screen flag is
    // cleared in both cases that set it.
    const Case cases[] = {
        {"stored frame", 1, 40, 60, 320, 240, 0, 40, 60, 320, 0},
        {"corner on no display", 1, 50000, 50000, 320, 240, 0, cx, cy, 0, 0},
        {"positions off", 0, 40, 60, 320, 240, 1, cx, cy, 320, 0},
        {"no stored frame", 1, 40, 60, 0, 0, 1, cx, cy, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Screnvo.Mirror.Position = c.position;
        g_Screnvo.Basic.MirrorX = c.x;
        g_Screnvo.Basic.MirrorY = c.y;
        g_Screnvo.Basic.MirrorW = c.w;
        g_Screnvo.Basic.MirrorH = c.h;
        g_Screnvo.Basic.MirrorF = c.fullScreen;
        mirror->mirrorWindowStart();
        ASSERT_TRUE(Window());
        int32_t x, y, w, h;
        Window()->frame(x, y, w, h);
        EXPECT_EQ(x, c.wantX);
        EXPECT_EQ(y, c.wantY);
        // Checked while the window is still open, because closing stores the frame again.
        EXPECT_EQ(g_Screnvo.Basic.MirrorW, c.wantW);
        EXPECT_EQ(g_Screnvo.Basic.MirrorF, c.wantF);
        g_Screnvo.Basic.MirrorF = 0;
        mirror->mirrorWindowEnd();
        // Stored at closing as it was shown: a second opening lands there again.
        if (c.position && c.wantW) {
            EXPECT_EQ(g_Screnvo.Basic.MirrorX, c.wantX);
            EXPECT_EQ(g_Screnvo.Basic.MirrorY, c.wantY);
            EXPECT_EQ(g_Screnvo.Basic.MirrorW, c.w);
            EXPECT_EQ(g_Screnvo.Basic.MirrorH, c.h);
        }
    }
}

TEST_F(MirrorWindowTest, ContextMenuEntries)
{
    // Set before the menu is made, as the tick of entry 6 is taken from it; triggering that entry
    // then turns the setting off.
    g_Screnvo.Basic.DeliveryMirror = 1;
    mirror->mirrorWindowStart();
    ASSERT_TRUE(Window());
    // The test owns the returned menu and deletes it below, while the window whose view made it is
    // still there.
    std::unique_ptr<QMenu> menu(Window()->controlView()->makeMenu());
    EXPECT_EQ(menu->title(), "Contextual Menu");
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 9);
    // A null title stands for a separator.
    const char* titles[] = {"フルスクリーン", nullptr,      "最小化", nullptr, "ウインドウ設定",
                            nullptr,          "映像を配信", nullptr,  "閉じる"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        if (!titles[i]) {
            EXPECT_TRUE(actions[i]->isSeparator());
            continue;
        }
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(titles[i]));
    }
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[6]->isChecked());
    EXPECT_TRUE(actions[4]->isEnabled());
    actions[6]->trigger();
    EXPECT_EQ(g_Screnvo.Basic.DeliveryMirror, 0);
    menu.reset();
    mirror->mirrorWindowEnd();
}

// With factor 2.0 the 400 pixel wide view shows 200 source pixels, centred on the pointer at x 0,
// so from -100 to 100. View pixel 100 falls on source x -50, off the display, and view pixel 300
// on source x 50, inside it.
TEST_F(MirrorWindowTest, DrawsThePictureWithABlackStripOffTheDisplay)
{
    g_Screnvo.Mirror.Ratio = 7;  // 2.0
    g_Screnvo.Mirror.Mode = 0;   // centred on the pointer
    g_Screnvo.Mirror.Position = 0;
    mirror->mirrorWindowStart();
    ASSERT_TRUE(Window());
    // Pictures reach the view while events are processed, so there is nothing to grab until the
    // loop has run.
    ASSERT_TRUE(Pump([&] { return mirror->picturesPut() >= 2; }));
    QImage shot = Window()->glView()->grab().toImage();
    ASSERT_EQ(shot.width(), kMirrorDefaultWidth);
    // Pointer at x 0: the area starts 100 source pixels left of the
    // display, so the left 200 view pixels stay black.
    EXPECT_EQ(shot.pixel(100, 150) & 0xFFFFFF, 0u);
    const QRgb inside = shot.pixel(300, 150);
    EXPECT_GE(qBlue(inside), 0x80);
    EXPECT_GE(qGreen(inside), 0x80);
    EXPECT_EQ(g_Screnvo.Controller.MirrorAreaLeft.load(), -100);

    // Pointer over the window: the title instead of the picture.
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(Window()->controlView(), &e);
    // isVisibleTo asks whether the child would show when its window does, so the check covers the
    // swap of title and picture only.
    EXPECT_TRUE(Window()->controlView()->titleText()->isVisibleTo(Window()));
    EXPECT_FALSE(Window()->glView()->isVisibleTo(Window()));
    // Leaving has to bring the picture back, or the magnifier would go on showing its title.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Window()->controlView(), &leave);
    EXPECT_TRUE(Window()->glView()->isVisibleTo(Window()));
    mirror->mirrorWindowEnd();
}

TEST_F(MirrorWindowTest, TheWindowsCloseButtonEndsTheMagnifier)
{
    mirror->mirrorWindowStart();
    ASSERT_TRUE(Window());
    ASSERT_EQ(g_Screnvo.Basic.Mirror, 1);
    const int menusBefore = menus;
    // The qualified name picks Qt's close, which sends a close event as the title bar's button
    // does, instead of the window's own close from IMirrorWindow.
    Window()->QWidget::close();
    // The magnifier is not taken down inside the close call but once events are processed. Only
    // then are the window pointer, the capture and the single menu update checked.
    ASSERT_TRUE(Pump([&] { return g_Screnvo.Basic.Mirror == 0; }));
    EXPECT_EQ(menus, menusBefore + 1);
    EXPECT_EQ(mirror->window(), nullptr);
    EXPECT_FALSE(mirror->capturing());
}

// "ウインドウ設定" runs the position dialog on its own thread over the
// magnifier: while it is open the pointer does not swap picture and title
// and the window will not close; its buttons move the magnifier.
TEST_F(MirrorWindowTest, WindowSettingsRunsThePositionDialog)
{
    mirror->mirrorWindowStart();
    ASSERT_TRUE(Window());
    // A frame unlike the default one, so that the values saved and restored below can come only
    // from this window.
    Window()->setFrame(100, 100, 300, 200);
    g_Screnvo.Mirror.CurPos = 2;
    Window()->onMenuWindowPos();
    // The flag is set before the call returns, although the dialog itself appears later from its
    // own thread; the window is thus protected from the start.
    EXPECT_TRUE(Window()->controlView()->dialogOpen());
    QDialog* dlg = nullptr;
    // The test has no pointer to the dialog, so it looks through the top-level widgets by object
    // name until a visible one turns up.
    ASSERT_TRUE(Pump([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("DlgMagPos") && w->isVisible()) dlg = static_cast<QDialog*>(w);
        return dlg != nullptr;
    }));
    EXPECT_EQ(dlg->findChild<QComboBox*>(QStringLiteral("outletPopup"))->currentIndex(), 2);
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(Window()->controlView(), &e);
    EXPECT_FALSE(Window()->controlView()->titleText()->isVisibleTo(Window()));
    Window()->QWidget::close();
    // Gives an end that was merely queued the chance to run; without this the next check would
    // pass even if the close had been accepted.
    QCoreApplication::processEvents();
    EXPECT_EQ(g_Screnvo.Basic.Mirror, 1);

    // Store the window into position 2, move it away, move it back.
    dlg->findChild<QPushButton*>(QStringLiteral("PosSave"))->click();
    EXPECT_EQ(g_Screnvo.Mirror.W[2], 300);
    EXPECT_EQ(g_Screnvo.Mirror.H[2], 200);
    Window()->setFrame(10, 10, 150, 150);
    dlg->findChild<QPushButton*>(QStringLiteral("PosMove"))->click();
    int32_t x, y, w, h;
    Window()->frame(x, y, w, h);
    EXPECT_EQ(QRect(x, y, w, h), QRect(100, 100, 300, 200));
    dlg->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    // The dialog's thread ends some time after the click, and the magnifier may be closed only
    // when it no longer has a dialog over it.
    ASSERT_TRUE(Pump([&] { return !Window()->controlView()->dialogOpen(); }));
    mirror->mirrorWindowEnd();
}

// Run by its own test entry with QT_SCALE_FACTOR=2 (skipped otherwise): a
// window whose pixels are not its points copies at pixel size only with
// Mirror_HiDPIDisp on.
// Run by the CTest entry desktop_widgets_mirror_hidpi, with QT_SCALE_FACTOR=2
// for the whole process (a disabled child, never a test of its own).
class MirrorWindowHiDpiChild : public MirrorWindowTest {};

TEST_F(MirrorWindowHiDpiChild, DISABLED_WindowCopiesAtPixelSize)
{
    // The controller from SetUp has no receiver for delivered pictures, so it is replaced by one
    // that notes their sizes.
    mirror.reset();
    std::vector<std::pair<int, int>> frames;
    mirror = MakeMirrorController([] {}, [] {},
                                  [&](int channel, const uint32_t* pixels, int w, int h) {
                                      // Only channel 2, which carries the magnifier's picture, is
                                      // noted, and calls without pixels are passed over.
                                      if (channel == 2 && pixels) frames.emplace_back(w, h);
                                  });
    g_Screnvo.Mirror.Ratio = 7;  // 2.0
    g_Screnvo.Mirror.Position = 0;
    g_Screnvo.Basic.DeliveryMirror = 1;
    for (int hiDpiDisp : {0, 1}) {
        SCOPED_TRACE(hiDpiDisp);
        g_Screnvo.Mirror.HiDPIDisp = uint8_t(hiDpiDisp);
        // Sizes left from the first round would satisfy the wait below before the new setting had
        // any effect.
        frames.clear();
        mirror->mirrorWindowStart();
        ASSERT_TRUE(Window());
        if (Window()->glView()->devicePixelRatioF() != 2.0) {
            // FAIL leaves the function at once, so the magnifier has to be ended before it.
            mirror->mirrorWindowEnd();
            FAIL() << "needs QT_SCALE_FACTOR=2 (desktop_widgets_mirror_hidpi)";
        }
        ASSERT_TRUE(Pump([&] { return frames.size() >= 2; }));
        // The view is 400x300 points, which is 800x600 pixels at scale 2. Magnified by 2.0 it
        // takes 200x150 from the source when counted in points, and 400x300 when counted in
        // pixels.
        const auto want = hiDpiDisp ? std::make_pair(400, 300) : std::make_pair(200, 150);
        EXPECT_EQ(frames.back(), want);
        mirror->mirrorWindowEnd();
    }
}
