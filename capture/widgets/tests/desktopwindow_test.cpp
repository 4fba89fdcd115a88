// The area overlay: its frame from the display table, the selection drawn
// with the pointer (either direction, clamped at the edges, a click without
// movement), the selection set from numbers with and without a window's
// rectangle, the colours over a known backdrop, and the close from a
// dialog thread.

#include <QApplication>
#include <QImage>
#include <QThread>
#include <gtest/gtest.h>

#include "DesktopWindow.h"
#include "DesktopWindowView.h"
#include "widgets_support.h"

using namespace screnvo;

using namespace widgets_test;

namespace {

// Size of the fake display. Several expected values follow from it: a drag is held to pixel 639
// across and 479 down, while a rectangle given in numbers may reach 640 and 480.
constexpr int kW = 640;
constexpr int kH = 480;

// A 640 x 480 display at the origin, the main one.
DesktopWindowLinks Links(bool* soundOnly = nullptr, int* confirms = nullptr, QImage backdrop = {})
{
    // The lambdas keep the two raw pointers, not the values behind them, so the caller's variables
    // must outlive the DesktopWindow built from these links. A test can change the sound flag
    // later and the overlay sees it at its next query. The backdrop is held by value.
    DesktopWindowLinks l;
    l.displayEntry = [](int32_t no, tagDisplayTableItem& e) {
        // Only display 0 exists; another number reports failure and leaves the entry unfilled.
        if (no != 0) return false;
        e = {0, 0, kW, kH, 0, 1};
        return true;
    };
    l.mainDisplayHeight = [] { return kH; };
    l.translucent = [] { return false; };
    l.stillPicture = [backdrop](const QRect&) { return backdrop; };
    l.windowSoundOnly = [soundOnly] { return soundOnly != nullptr && *soundOnly; };
    l.desktopWindow = [confirms] {
        // Counts how often the overlay reports back, so a test can tell one confirmation from none
        // or from two. Tests that pass no counter ignore the call.
        if (confirms) ++*confirms;
    };
    return l;
}

struct Rect {
    double x, y, w, h;
};

void ExpectRect(const QRectF& r, Rect e)
{
    // The comparison is exact although the values are doubles: the tests use whole numbers, which
    // come through the additions and clamping without rounding. Each side is checked on its own,
    // so a failure names the one that differs.
    EXPECT_EQ(r.x(), e.x);
    EXPECT_EQ(r.y(), e.y);
    EXPECT_EQ(r.width(), e.w);
    EXPECT_EQ(r.height(), e.h);
}

TEST(OverlayFrame, FromTheDisplayTable)
{
    // Table entries count y from the bottom of the main display, while the frame counts from its
    // top, so y becomes main height - entry y - entry height. The right-hand display gives 1080 -
    // 0 - 720 = 360, and the one above gives 1080 - 1080 - 768 = -768. The fifth entry value is
    // the HiDPI flag: 2880 x 1800 with it set becomes 1440 x 900.
    const struct {
        const char* what;
        tagDisplayTableItem entry;
        int32_t mainHeight;
        QRect frame;
    } rows[] = {
        {"main display", {0, 0, 1920, 1080, 0, 1}, 1080, {0, 0, 1920, 1080}},
        {"HiDPI halves the size", {0, 0, 2880, 1800, 1, 1}, 900, {0, 0, 1440, 900}},
        {"right of the main one, bottoms aligned", {1920, 0, 1280, 720, 0, 2}, 1080, {1920, 360, 1280, 720}},
        {"above the main one", {0, 1080, 1024, 768, 0, 3}, 1080, {0, -768, 1024, 768}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(OverlayFrame(r.entry, r.mainHeight), r.frame);
    }
}

TEST(DesktopWindowTest, HiDpiEntryGivesHalfTheSize)
{
    DesktopWindowLinks l = Links();
    // Replaces the plain display with a HiDPI one. The main height is 900 and not 1800 because it
    // is given in the halved units that the frame uses.
    l.displayEntry = [](int32_t, tagDisplayTableItem& e) {
        e = {0, 0, 2880, 1800, 1, 1};
        return true;
    };
    l.mainDisplayHeight = [] { return 900; };
    // Records which rectangle the overlay asks a picture of. It is declared ahead of the window
    // because the link writes to it by reference.
    QRect asked;
    l.stillPicture = [&asked](const QRect& root) {
        asked = root;
        return QImage();
    };
    DesktopWindow dw(l);
    dw.createWindow(0);
    // Stops the test here if no window was made, since the lines below go through the pointer.
    ASSERT_NE(dw.window(), nullptr);
    EXPECT_EQ(dw.window()->geometry(), QRect(0, 0, 1440, 900));
    EXPECT_EQ(dw.m_DesktopWindowView()->size(), QSize(1440, 900));
    // The picture under it holds every pixel of the display.
    EXPECT_EQ(asked, QRect(0, 0, 2880, 1800));
    EXPECT_EQ(dw.level(), kOverlayLevelAbove);
    dw.killWindow();
    EXPECT_EQ(dw.window(), nullptr);
}

// A drag: the pointer moves, goes down, drags, comes up.
struct Drag {
    const char* what;
    std::vector<QPointF> before;  // moves before the button
    // All positions are in the view's own coordinates with y counted from the top, and so is the
    // expected rectangle, because these drags have no window rectangle to be relative to.
    QPointF down;
    std::vector<QPointF> drag;
    Rect expected;
};

TEST(DesktopWindowTest, DraggingSelects)
{
    // The first three rows cover the same area from different corners, so the result must not
    // depend on direction. In the clamped rows the pointer stops at the last pixel: from (600,
    // 400) it reaches (639, 479), which gives 39 x 79; from (20, 30) it reaches (0, 0), which
    // gives 20 x 30.
    const Drag rows[] = {
        {"left to right, top to bottom", {}, {100, 50}, {{200, 80}, {300, 200}}, {100, 50, 200, 150}},
        {"right to left, bottom to top", {}, {300, 200}, {{200, 80}, {100, 50}}, {100, 50, 200, 150}},
        {"right to left only", {}, {300, 50}, {{100, 200}}, {100, 50, 200, 150}},
        {"beyond the bottom-right edge", {}, {600, 400}, {{5000, 5000}}, {600, 400, kW - 1 - 600, kH - 1 - 400}},
        {"beyond the top-left edge", {}, {20, 30}, {{-50, -70}}, {0, 0, 20, 30}},
        {"moves before the button are forgotten", {{600, 10}, {5, 400}}, {100, 50}, {{300, 200}}, {100, 50, 200, 150}},
    };
    for (const Drag& r : rows) {
        SCOPED_TRACE(r.what);
        int confirms = 0;
        DesktopWindow dw(Links(nullptr, &confirms));
        dw.createWindow(0);
        DesktopWindowView* v = dw.m_DesktopWindowView();
        ASSERT_NE(v, nullptr);
        dw.startSelect();
        // Mode 0 is waiting for the button and mode 1 is dragging. The timer exists only while a
        // selection is being made, and the native window must stop passing input through for that
        // time or the pointer events would go to what lies beneath.
        EXPECT_TRUE(v->m_InSelect());
        EXPECT_EQ(v->m_InSelectMode(), 0);
        ASSERT_NE(v->m_Timer(), nullptr);
        EXPECT_EQ(v->m_Timer()->interval(), 100);
        EXPECT_FALSE(dw.window()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
        // These moves already stretch a provisional rectangle. Pressing the button has to start
        // afresh from its own position, or the last row would keep a corner from them.
        for (QPointF p : r.before) v->mouseMovedTo(p);
        v->mouseDownAt(r.down);
        EXPECT_EQ(v->m_InSelectMode(), 1);
        for (QPointF p : r.drag) v->mouseMovedTo(p);
        // The release repeats the last dragged position, so it adds no movement of its own to the
        // result.
        v->mouseUpAt(r.drag.back());
        EXPECT_FALSE(v->m_InSelect());
        EXPECT_EQ(v->m_Timer(), nullptr);
        EXPECT_TRUE(dw.window()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
        EXPECT_EQ(confirms, 1);
        double got[4];
        dw.getSelectRect(got);
        ExpectRect(QRectF(got[0], got[1], got[2], got[3]), r.expected);
        dw.killWindow();
    }
}

TEST(DesktopWindowTest, AWindowsOverlayTakesTheDragAndLetsClicksThroughAfterIt)
{
    // The window-area flow: the overlay is lowered among ordinary windows
    // (its flags re-applied) before the drag; the widget and its native
    // window agree on taking the pointer at every step, so nothing that
    // re-applies the widget's flags can make the overlay ignore the drag.
    int confirms = 0;
    DesktopWindow dw(Links(nullptr, &confirms));
    dw.createWindow(0);
    const double sub[4] = {100, 50, 400, 300};
    dw.setSubArea(sub);
    DesktopWindowView* v = dw.m_DesktopWindowView();
    ASSERT_NE(v, nullptr);
    // Reads the flag from both the widget and its native window, fails if they differ, and returns
    // the native one, which decides where the pointer events go.
    const auto passesThrough = [&dw] {
        const bool widget = dw.window()->windowFlags().testFlag(Qt::WindowTransparentForInput);
        const bool native = dw.window()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput);
        EXPECT_EQ(widget, native);
        return native;
    };
    EXPECT_TRUE(passesThrough());
    dw.startSelect();
    EXPECT_FALSE(passesThrough());
    // A show after a hide hands the widget's flags to the native window.
    dw.window()->hide();
    dw.window()->show();
    EXPECT_FALSE(passesThrough());
    v->mouseDownAt({150, 80});
    v->mouseMovedTo({250, 130});
    v->mouseUpAt({250, 130});
    EXPECT_TRUE(passesThrough());
    EXPECT_EQ(confirms, 1);
    double got[4];
    dw.getSelectRect(got);
    // The drag covers (150, 80) to (250, 130) on the display. The result is relative to the
    // window's corner at (100, 50), hence 150 - 100 = 50 and 80 - 50 = 30, with the size
    // unchanged.
    ExpectRect(QRectF(got[0], got[1], got[2], got[3]), {50, 30, 100, 50});
    dw.killWindow();
}

TEST(DesktopWindowTest, ClickWithoutMovementKeepsTheOriginOfTheLastMove)
{
    DesktopWindow dw(Links());
    dw.createWindow(0);
    DesktopWindowView* v = dw.m_DesktopWindowView();
    dw.startSelect();
    // From the previous origin (0, 0): the selection spans to the pointer.
    v->mouseMovedTo({40, 30});
    ExpectRect(v->m_SelectRect(), {0, 0, 40, 30});
    v->mouseDownAt({40, 30});
    v->mouseUpAt({40, 30});
    ExpectRect(v->m_SelectRect(), {0, 0, 0, 0});
    // The next drawing starts from the origin of the last button.
    dw.startSelect();
    v->mouseMovedTo({10, 100});
    // The earlier click left the origin at (40, 30). The pointer at (10, 100) is left of it and
    // below it, so the rectangle is normalised: x runs from 10 to 40 and y from 30 to 100.
    ExpectRect(v->m_SelectRect(), {10, 30, 30, 70});
    v->mouseDownAt({10, 100});
    v->mouseUpAt({10, 100});
    ExpectRect(v->m_SelectRect(), {10, 30, 0, 0});
}

TEST(DesktopWindowTest, SelectRectFromNumbers)
{
    // `stored` is in display coordinates and `got` is relative to the window when there is one.
    // With a window the input is relative too: (10, 20) is stored as (110, 70) and read back as
    // (10, 20). A negative origin keeps the far edge, so -10 with width 50 becomes 0 with width
    // 40. Width 0 turns into 1 only when the stored x lies on the left limit, be that the
    // display's or the window's.
    const struct {
        const char* what;
        Rect sub;  // width 0: none
        Rect in;
        Rect stored;
        Rect got;
    } rows[] = {
        {"inside the display", {0, 0, 0, 0}, {100, 50, 200, 150}, {100, 50, 200, 150}, {100, 50, 200, 150}},
        {"past the display", {0, 0, 0, 0}, {600, 400, 100, 100}, {600, 400, 40, 80}, {600, 400, 40, 80}},
        {"negative origin", {0, 0, 0, 0}, {-10, -20, 50, 50}, {0, 0, 40, 30}, {0, 0, 40, 30}},
        {"clipped to the window", {100, 50, 400, 300}, {0, 0, 1000, 1000}, {100, 50, 400, 300}, {0, 0, 400, 300}},
        {"inside the window", {100, 50, 400, 300}, {10, 20, 30, 40}, {110, 70, 30, 40}, {10, 20, 30, 40}},
        {"width 0 stays 0", {0, 0, 0, 0}, {100, 50, 0, 10}, {100, 50, 0, 10}, {100, 50, 0, 10}},
        {"width 0 at the left edge becomes 1", {0, 0, 0, 0}, {0, 50, 0, 10}, {0, 50, 1, 10}, {0, 50, 1, 10}},
        {"width 0 at the window's left edge", {100, 50, 400, 300}, {0, 0, 0, 10}, {100, 50, 1, 10}, {0, 0, 1, 10}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        DesktopWindow dw(Links());
        dw.createWindow(0);
        if (r.sub.w > 0) {
            const double sub[4] = {r.sub.x, r.sub.y, r.sub.w, r.sub.h};
            dw.setSubArea(sub);
            EXPECT_EQ(dw.level(), kOverlayLevelNormal);
            EXPECT_EQ(dw.subRectWidth(), r.sub.w);
        }
        const double in[4] = {r.in.x, r.in.y, r.in.w, r.in.h};
        dw.setRect(in);
        ExpectRect(dw.m_DesktopWindowView()->m_SelectRect(), r.stored);
        double got[4];
        dw.getSelectRect(got);
        ExpectRect(QRectF(got[0], got[1], got[2], got[3]), r.got);
        dw.killWindow();
        // Closing also drops the window's rectangle, so a later overlay does not start out
        // confined to it.
        EXPECT_EQ(dw.subRectWidth(), 0);
    }
}

TEST(DesktopWindowTest, DragInsideTheWindowStaysInIt)
{
    DesktopWindow dw(Links());
    dw.createWindow(0);
    const double sub[4] = {100, 50, 400, 300};
    dw.setSubArea(sub);
    DesktopWindowView* v = dw.m_DesktopWindowView();
    dw.startSelect();
    v->mouseDownAt({10, 10});
    v->mouseMovedTo({620, 470});
    v->mouseUpAt({620, 470});
    // Both ends are clamped to the window's rectangle. The press at (10, 10) becomes (100, 50),
    // and the far end stops at the last pixel inside, (499, 349), which gives 399 x 299.
    ExpectRect(v->m_SelectRect(), {100, 50, 399, 299});
    double got[4];
    dw.getSelectRect(got);
    ExpectRect(QRectF(got[0], got[1], got[2], got[3]), {0, 0, 399, 299});
}

// Backdrop: a gradient, so a wrong offset or scale shows.
QImage Backdrop()
{
    QImage img(kW, kH, QImage::Format_ARGB32);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    return img;
}

// The backdrop pixel with `c` at alpha 0.5 over it.
QRgb Blend(QRgb under, const QColor& c)
{
    // Integer halving drops the fraction, so 150 mixed with 255 gives 202, while a painter may
    // round to 203. The tolerance of 2 per channel in Near absorbs such differences.
    const auto mix = [](int a, int b) { return (a + b) / 2; };
    return qRgb(mix(qRed(under), c.red()), mix(qGreen(under), c.green()), mix(qBlue(under), c.blue()));
}

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

// What a point shows: nothing, or one of the fills.
enum class Shows { Backdrop, Grey, Red, Yellow, Cyan };

QRgb Expected(QRgb under, Shows s)
{
    switch (s) {
    case Shows::Backdrop: return under;
    case Shows::Grey: return Blend(under, DesktopWindowView::kGrey);
    case Shows::Red: return Blend(under, DesktopWindowView::kRed);
    case Shows::Yellow: return Blend(under, DesktopWindowView::kYellow);
    case Shows::Cyan: return Blend(under, DesktopWindowView::kCyan);
    }
    return under;
}

TEST(DesktopWindowTest, DrawsTheFillsOverTheDisplay)
{
    // The selection is the same in each row, x 100 to 300 and y 50 to 200, with the far edges
    // excluded: (299, 199) is filled and (300, 200) is not. The idle frame lies wholly outside the
    // selection and is 8 pixels wide, so (92, 42) is coloured and (91, 41) is bare. With a window,
    // grey gives way to red inside its rectangle and to nothing outside it.
    const QImage backdrop = Backdrop();
    const struct {
        const char* what;
        bool drawing;
        bool soundOnly;
        Rect sub;
        std::vector<std::pair<QPoint, Shows>> points;
    } rows[] = {
        {"drawing on a display",
         true,
         false,
         {0, 0, 0, 0},
         {{{5, 5}, Shows::Grey},
          {{150, 100}, Shows::Yellow},
          {{299, 199}, Shows::Yellow},
          {{300, 200}, Shows::Grey},
          {{639, 479}, Shows::Grey}}},
        {"drawing on a window",
         true,
         false,
         {50, 40, 400, 300},
         {{{5, 5}, Shows::Backdrop},
          {{60, 45}, Shows::Red},
          {{150, 100}, Shows::Yellow},
          {{500, 400}, Shows::Backdrop}}},
        {"idle: the frame",
         false,
         false,
         {0, 0, 0, 0},
         {{{150, 100}, Shows::Backdrop},
          {{100, 50}, Shows::Backdrop},
          {{95, 45}, Shows::Yellow},
          {{92, 42}, Shows::Yellow},
          {{91, 41}, Shows::Backdrop},
          {{150, 45}, Shows::Yellow},
          {{150, 205}, Shows::Yellow},
          {{305, 100}, Shows::Yellow},
          {{309, 100}, Shows::Backdrop},
          {{5, 5}, Shows::Backdrop}}},
        {"idle: the frame with the window's sound only",
         false,
         true,
         {0, 0, 0, 0},
         {{{150, 100}, Shows::Backdrop}, {{95, 45}, Shows::Cyan}, {{305, 100}, Shows::Cyan}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A copy that can be pointed to without const, declared before the window so that the
        // link's pointer stays valid for as long as the overlay may draw.
        bool soundOnly = r.soundOnly;
        DesktopWindow dw(Links(&soundOnly, nullptr, backdrop));
        dw.createWindow(0);
        DesktopWindowView* v = dw.m_DesktopWindowView();
        if (r.sub.w > 0) {
            const double sub[4] = {r.sub.x, r.sub.y, r.sub.w, r.sub.h};
            dw.setSubArea(sub);
        }
        if (r.drawing) {
            // The button is left down on purpose: releasing it would end the selection, and the
            // grab below would show the idle frame in place of the fills.
            dw.startSelect();
            v->mouseDownAt({100, 50});
            v->mouseMovedTo({300, 200});
        } else {
            const double sel[4] = {100, 50, 200, 150};
            dw.setRect(sel);
        }
        const QImage shot = v->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Points are compared pixel for pixel with the backdrop, so the grab must have the same
        // size. A screen scale other than 1 would make it larger, and the test stops here.
        ASSERT_EQ(shot.size(), QSize(kW, kH));
        for (const auto& [p, s] : r.points) {
            const QRgb want = Expected(backdrop.pixel(p), s);
            const QRgb got = shot.pixel(p);
            EXPECT_TRUE(Near(got, want)) << "at " << p.x() << "," << p.y() << ": got " << std::hex << got << " want "
                                         << want;
        }
        dw.killWindow();
    }
}

TEST(DesktopWindowTest, KillWindowFromAnotherThreadReturnsWhenClosed)
{
    DesktopWindow dw(Links());
    dw.createWindow(0);
    ASSERT_NE(VisibleWindow("DesktopWindow"), nullptr);
    // Set on the worker straight after killWindow returns. A check made only later on the main
    // thread would also pass if the close had merely been queued and ran in the meantime.
    bool goneWhenReturned = false;
    RunOnWorker(
        [&] {
            dw.killWindow();
            // Read on the main thread's behalf: the worker only looks once
            // killWindow has come back.
            goneWhenReturned = dw.window() == nullptr;
            return 0;
        },
        [] { return true; }, [] {});
    EXPECT_TRUE(goneWhenReturned);
    EXPECT_EQ(VisibleWindow("DesktopWindow"), nullptr);
}

}  // namespace
