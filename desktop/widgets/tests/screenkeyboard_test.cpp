// The on-screen keyboard window, offscreen: clicks on its keys post key
// events through the synthetic input backend, hiding and showing release
// and press again what it holds, closing clears its setting, and the
// drawing (highlight, labels, a very narrow window).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <string>
#include <vector>

#include "InputLayer.h"
#include "ScreenKeyTable.h"
#include "ScreenKeyboard.h"
#include "ScrenvoState.h"
#include "ViewScreenKey.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

using zem::input::SyntheticInput;
using Log = std::vector<std::string>;

// Goes from Mac key code to key name to evdev keycode with the input layer's own lookups, then
// writes the line as the synthetic backend logs it, such as "key N down".
std::string KeyLine(int macCode, bool down)
{
    const uint32_t keycode = zem::input::EvdevKeycodeOfKeyName(zem::input::KeyNameOfMacCode(macCode));
    return "key " + std::to_string(keycode) + (down ? " down" : " up");
}

Log Typed(int macCode) { return {KeyLine(macCode, true), KeyLine(macCode, false)}; }

Log Join(std::initializer_list<Log> parts)
{
    Log all;
    for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Key rectangles are in hundredths of the window's width, for y as well as x: at width 1000 each
// unit is 10 pixels. Return is looked up in a rectangle of its own instead of the table.
QPoint CentreOf(int key, int width)
{
    const double ratio = width / 100.0;
    const ScreenKeyRect r = key == kScreenKeyReturn ? g_ScreenReturnRect1
                                                    : ScreenKeyRect{g_ScreenKeyTable[key].x, g_ScreenKeyTable[key].y,
                                                                    g_ScreenKeyTable[key].w, g_ScreenKeyTable[key].h};
    return QPoint(int((r.x + r.w / 2) * ratio), int((r.y + r.h / 2) * ratio));
}

class ScreenKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ScrenvoStateInit();
        auto input = std::make_unique<SyntheticInput>();
        // The input layer takes ownership in the next step, so the plain pointer is kept first.
        // The backend is in place before the keyboard is made, so whatever it posts is logged.
        synthetic = input.get();
        zem::input::ReplaceInput(std::move(input));
        keyboard = std::make_unique<ScreenKeyboard>([this] { ++menuUpdates; });
        ASSERT_TRUE(keyboard->show(true));
        view = keyboard->view();
        ASSERT_NE(view, nullptr);
        // The height asked for does not stick: the view sets it from the width, giving 380.
        view->resize(1000, 100);
    }
    void TearDown() override
    {
        // The keyboard goes first: destroying it releases the keys it holds, and those events need
        // the synthetic backend still in place.
        keyboard.reset();
        zem::input::ReplaceInput(nullptr);
        ScrenvoStateShutdown();
    }

    void Click(int key, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(view, button, {}, CentreOf(key, view->width()));
    }
    // Empties the log after copying it, so each check sees only the events since the last one.
    Log TakeLog()
    {
        Log log = synthetic->Log();
        synthetic->ClearLog();
        return log;
    }

    // Owned by the input layer and valid until TearDown replaces the input.
    SyntheticInput* synthetic = nullptr;
    std::unique_ptr<ScreenKeyboard> keyboard;
    ViewScreenKey* view = nullptr;
    int menuUpdates = 0;
};

TEST_F(ScreenKeyboardTest, WindowKeepsItsProportionsAndNeverTakesTheFocus)
{
    EXPECT_EQ(view->width(), 1000);
    // 0.38 of the width, whatever height SetUp asked for.
    EXPECT_EQ(view->height(), 380);
    EXPECT_TRUE(view->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(view->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(view->timerRunning());
}

TEST_F(ScreenKeyboardTest, ClicksPostKeysThroughTheInputLayer)
{
    // Positions in the key table, not key codes: clicking 41 posts Mac code 0 and clicking 58
    // posts 11. Likewise 53 is the shift that posts 56.
    constexpr int kA = 41, kB = 58;
    // Hold and release go into the keyboard settings before the clicks. With both on, a left click
    // on shift and then on a gives shift down, a down, a up, shift up. A right click locks shift
    // instead, so it stays down through a and b until a left click frees it.
    struct Case {
        const char* name;
        bool hold, release;
        std::vector<std::pair<int, Qt::MouseButton>> clicks;
        Log want;
    } cases[] = {
        {"a", false, false, {{kA, Qt::LeftButton}}, Typed(0)},
        {"toggled shift released after a",
         true,
         true,
         {{53, Qt::LeftButton}, {kA, Qt::LeftButton}},
         Join({{KeyLine(56, true)}, Typed(0), {KeyLine(56, false)}})},
        {"locked shift through a and b, then freed",
         true,
         true,
         {{53, Qt::RightButton}, {kA, Qt::LeftButton}, {kB, Qt::LeftButton}, {53, Qt::LeftButton}},
         Join({{KeyLine(56, true)}, Typed(0), Typed(11), {KeyLine(56, false)}})},
        {"caps lock: a press and release at each change, the lock carries the letter",
         false,
         false,
         {{66, Qt::LeftButton}, {kA, Qt::LeftButton}, {66, Qt::LeftButton}},
         Join({Typed(57), Typed(0), Typed(57)})},
        {"fn posts nothing; the arrows, return and delete become navigation keys",
         true,
         false,
         {{73, Qt::LeftButton},
          {74, Qt::LeftButton},
          {75, Qt::LeftButton},
          {76, Qt::LeftButton},
          {77, Qt::LeftButton},
          {78, Qt::LeftButton},
          {26, Qt::LeftButton}},
         Join({Typed(115), Typed(116), Typed(121), Typed(119), Typed(76), Typed(117)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetScreenKeyboardState();
        synthetic->ClearLog();
        g_Screnvo.Keyboard.Hold = c.hold;
        g_Screnvo.Keyboard.Release = c.release;
        for (auto [key, button] : c.clicks) Click(key, button);
        // The whole log is compared, so an extra event fails the case as much as a missing one.
        EXPECT_EQ(TakeLog(), c.want);
        // Undo what the case left on the synthetic server.
        keyboard->show(false);
        // Between hiding and showing on purpose: hiding needs the key states to know what to
        // release, and showing would press the same keys again if the states were kept.
        ResetScreenKeyboardState();
        keyboard->show(true);
    }
}

TEST_F(ScreenKeyboardTest, HidingReleasesHeldKeysAndShowingPressesThemAgain)
{
    Click(53, Qt::RightButton);
    TakeLog();
    keyboard->show(false);
    EXPECT_EQ(TakeLog(), Log{KeyLine(56, false)});
    EXPECT_FALSE(view->timerRunning());
    // The state stays at 2, locked, although the key itself was let go; showing the window relies
    // on it to press shift again.
    EXPECT_EQ(g_Screnvo.ScreenKeys.State[53], 2);
    keyboard->show(true);
    EXPECT_EQ(TakeLog(), Log{KeyLine(56, true)});
    Click(41);
    // No shift line here: a locked shift is not let go after a letter.
    EXPECT_EQ(TakeLog(), Typed(0));

    // Closed by the user: the setting goes off, the menu is rebuilt, the
    // shift is let go.
    g_Screnvo.Basic.ScreenKey = 1;
    view->close();
    EXPECT_EQ(g_Screnvo.Basic.ScreenKey, 0);
    // The hiding and showing above did not count, so this one update comes from the close.
    EXPECT_EQ(menuUpdates, 1);
    EXPECT_EQ(TakeLog(), Log{KeyLine(56, false)});
    keyboard->show(true);
    EXPECT_EQ(TakeLog(), Log{KeyLine(56, true)});
    // Quitting lets it go too.
    keyboard.reset();
    EXPECT_EQ(TakeLog(), Log{KeyLine(56, false)});
}

TEST_F(ScreenKeyboardTest, TimerHighlightsTheKeyUnderThePointer)
{
    constexpr int kA = 41;
    QCursor::setPos(view->mapToGlobal(CentreOf(kA, view->width())));
    // Called directly, so the test does not wait for the timer.
    view->onTimer();
    EXPECT_EQ(view->curMouseKeyNo(), -1) << "highlight off";
    g_Screnvo.Keyboard.Highlight = 1;
    view->onTimer();
    EXPECT_EQ(view->curMouseKeyNo(), kA);
    // A point in the margin, outside the keys, so the highlight must be dropped.
    QCursor::setPos(view->mapToGlobal(QPoint(5, 5)));
    view->onTimer();
    EXPECT_EQ(view->curMouseKeyNo(), -1);
}

QImage Render(ViewScreenKey* view)
{
    // QImage leaves its pixels uninitialised, so a pixel read later means something only where
    // drawKeyBoard paints.
    QImage img(view->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    view->drawKeyBoard(p);
    return img;
}

// Pixels darker than the keys' greys: label text.
int DarkPixels(const QImage& img, const QRect& r)
{
    // Below 100 lies under the fills these tests check: grey 153, and the pressed yellow (153,
    // 153, 0), which qGray turns into 129. The rectangle must lie inside the image.
    int dark = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 100) ++dark;
    return dark;
}

TEST_F(ScreenKeyboardTest, DrawsKeysLabelsAndTheHighlightedKey)
{
    constexpr int kA = 41;
    const QPoint a = CentreOf(kA, 1000);
    const QPoint inA = a + QPoint(-20, 20);  // inside the key, clear of its label
    g_Screnvo.ScreenKeys.State[kA] = 0;
    view->setCurMouseKeyNo(kA);
    QImage img = Render(view);
    EXPECT_EQ(img.pixel(inA), qRgb(255, 255, 0));
    // The next key stays white, so the highlight colours one key only.
    EXPECT_EQ(img.pixel(CentreOf(kA + 1, 1000) + QPoint(-20, 20)), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(5, 5), qRgb(217, 217, 217));  // background grey 0.85
    g_Screnvo.ScreenKeys.State[kA] = 2;
    img = Render(view);
    // A key in state 2 is drawn at 0.6 of its brightness, 255 becoming 153, and the highlight
    // keeps its yellow tint.
    EXPECT_EQ(img.pixel(inA), qRgb(153, 153, 0));
    view->setCurMouseKeyNo(-1);
    img = Render(view);
    EXPECT_EQ(img.pixel(inA), qRgb(153, 153, 153));
    // A low count rather than exact pixels, since the shape of the letter depends on the font
    // found.
    EXPECT_GT(DarkPixels(img, QRect(a - QPoint(15, 15), QSize(30, 30))), 10) << "the label of \"a\"";

    // Label fonts: pixel sizes from the key's drawn height.
    EXPECT_EQ(ViewScreenKey::labelFont(0, 30).pixelSize(), 20);
    // Key 70 gets half its height, 30 of 60, while key 0 above gets two thirds, 20 of 30. Return's
    // 40 gives 26, cut down to a whole number.
    EXPECT_EQ(ViewScreenKey::labelFont(70, 60).pixelSize(), 30);
    EXPECT_EQ(ViewScreenKey::labelFont(kScreenKeyReturn, 40).pixelSize(), 26);
}

TEST_F(ScreenKeyboardTest, NarrowWindowDrawsKeysWithoutLabelsOrWarnings)
{
    // Static because the message handler is a plain function pointer, so its lambda cannot
    // capture. It is set to 0 again below for repeated runs in one process.
    static int warnings = 0;
    warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&,
                                                                const QString&) {
        if (type != QtDebugMsg && type != QtInfoMsg) ++warnings;
    });
    view->resize(40, 100);
    const QImage img = Render(view);
    // Put back before the checks, so the counter covers only the resize and the drawing.
    qInstallMessageHandler(previous);
    // 40 x 0.38 is 15.2, cut down to 15.
    EXPECT_EQ(view->height(), 15);
    EXPECT_EQ(warnings, 0);
    // The top row's labels would be below one pixel: none is drawn (the
    // taller keys still get one-pixel labels).
    EXPECT_LT(ViewScreenKey::labelFont(0, 1.2).pixelSize(), 1);
    EXPECT_EQ(DarkPixels(img, QRect(0, 0, 40, 3)), 0);
    EXPECT_EQ(img.pixel(CentreOf(70, 40)), qRgb(255, 255, 255));  // the space bar's fill
}

}  // namespace
