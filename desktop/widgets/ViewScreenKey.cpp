/*
 * Paints an on-screen keyboard that scales with its window and feeds pointer presses to the key
 * logic. Painting, hit testing and key shapes all derive from the current width, so a resize needs
 * no stored layout. Key states live in the global g_Screnvo.ScreenKeys and are read at paint time,
 * while the view itself holds only the highlighted key. The timer has two jobs on each tick: it
 * drives key repeat and then follows the pointer.
 */
#include "ViewScreenKey.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <vector>

#include "ScreenKeyTable.h"
#include "ScrenvoState.h"
#include "winport.h"

namespace screnvo {

namespace {

// Appends a closed outline through `corners`, each corner rounded by
// `radius` (at most half the shorter edge beside it), starting at the middle
// of the edge from the last corner to the first.
QPainterPath RoundedOutline(const std::vector<QPointF>& corners, double radius)
{
    // `corners` must not be empty, since the starting point uses index n - 1.
    constexpr double kKappa = 0.5523;  // cubic approximation of a quarter circle
    QPainterPath path;
    const size_t n = corners.size();
    path.moveTo((corners[n - 1] + corners[0]) / 2);
    for (size_t i = 0; i < n; ++i) {
        const QPointF a = corners[(i + n - 1) % n];
        const QPointF p = corners[i];
        const QPointF b = corners[(i + 1) % n];
        const double la = std::hypot(a.x() - p.x(), a.y() - p.y());
        const double lb = std::hypot(b.x() - p.x(), b.y() - p.y());
        // Half of each edge is the limit, so the arcs at both ends of an edge cannot overlap. With
        // edges of 100 and 20 and a radius of 15, r is min(15, 50, 10) = 10.
        const double r = std::min({radius, la / 2, lb / 2});
        // A zero radius or zero-length edge gives a sharp corner; going on could divide by a zero
        // length below.
        if (!(r > 0)) {
            path.lineTo(p);
            continue;
        }
        const QPointF p1 = p + (a - p) * (r / la);
        const QPointF p2 = p + (b - p) * (r / lb);
        path.lineTo(p1);
        // The curve works from directions along the two edges, so it rounds the inward corner of
        // the return key as well as the outward ones.
        path.cubicTo(p1 + (p - p1) * kKappa, p2 + (p - p2) * kKappa, p2);
    }
    path.closeSubpath();
    return path;
}

QRectF Scaled(const ScreenKeyRect& r, double ratio) { return {r.x * ratio, r.y * ratio, r.w * ratio, r.h * ratio}; }

QColor Grey(double v) { return QColor::fromRgbF(float(v), float(v), float(v), 1); }

}  // namespace

ViewScreenKey::ViewScreenKey(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("スクリーンキーボード"));
    m_Timer.setInterval(50);
    connect(&m_Timer, &QTimer::timeout, this, &ViewScreenKey::onTimer);
}

void ViewScreenKey::timerTask(bool on)
{
    if (on) {
        m_CurMouseKeyNo = -1;
        m_Timer.start();
    } else {
        m_Timer.stop();
    }
}

void ViewScreenKey::onTimer()
{
    // Key repeat runs even when highlighting is off.
    ScreenKeyRepeatTick(GetTickCount());
    // Stays -1, meaning no key, when highlighting is off, so switching the setting off clears the
    // old highlight at the next tick.
    int key = -1;
    if (g_Screnvo.Keyboard.Highlight) {
        const QPoint at = mapFromGlobal(QCursor::pos());
        key = getKeyNo(at.x(), at.y(), width());
    }
    if (key != m_CurMouseKeyNo) {
        m_CurMouseKeyNo = key;
        update();
    }
}

QFont ViewScreenKey::labelFont(int key, double rectHeight)
{
    QFont font(QStringLiteral("Arial"));
    const int size = ScreenKeyFontSize(key, rectHeight);
    // Qt warns about a pixel size below 1; such a label is not drawn.
    if (size >= 1) font.setPixelSize(size);
    // A font that was given no pixel size reports pixelSize() as -1, which is what drawLabel tests
    // for.
    return font;
}

void ViewScreenKey::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    drawKeyBoard(p);
}

void ViewScreenKey::drawKeyBoard(QPainter& p)
{
    const double w = width();
    // Key rectangles are in hundredths of the window's width. At 1000 pixels the ratio is 10, so a
    // key at x = 20 is drawn at 200, with a corner radius of 5.
    const double ratio = w / 100;
    const double radius = w / 200;
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Grey(0.85));
    // The return key is left out of the loop because it is not a rectangle; it is joined from two.
    for (int k = 0; k < kScreenKeyReturn; ++k) drawKey(p, k, ratio, radius);
    drawReturnKey(p, Scaled(g_ScreenReturnRect1, ratio), Scaled(g_ScreenReturnRect2, ratio), radius);
}

void ViewScreenKey::fillAndStroke(QPainter& p, int key, const QPainterPath& path)
{
    static constexpr double kShade[3] = {1, 0.8, 0.6};
    // State 0 fills with 1, state 1 with 0.8 and state 2 with 0.6. The clamp keeps other values
    // inside the table.
    const double v = kShade[std::clamp(g_Screnvo.ScreenKeys.State[key], 0, 2)];
    // The highlight drops blue to zero, which gives yellow, and keeps the state's shade: state 1
    // becomes (0.8, 0.8, 0).
    const QColor fill = key == m_CurMouseKeyNo ? QColor::fromRgbF(float(v), float(v), 0, 1) : Grey(v);
    p.setPen(QPen(Grey(0.7), 1));
    p.setBrush(fill);
    p.drawPath(path);
}

void ViewScreenKey::drawKey(QPainter& p, int key, double ratio, double radius)
{
    const auto& d = g_ScreenKeyTable[key];
    const QRectF r = Scaled({d.x, d.y, d.w, d.h}, ratio);
    fillAndStroke(p, key, RoundedOutline({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}, radius));
    drawLabel(p, key, r, r.height());
}

void ViewScreenKey::drawReturnKey(QPainter& p, const QRectF& r1, const QRectF& r2, double radius)
{
    // Six corners clockwise from the top left. The right edge comes from r1 alone and r2 adds its
    // left and bottom, so the two rectangles are expected to share a right edge and to meet at
    // r1's bottom.
    const std::vector<QPointF> corners = {
        {r1.left(), r1.top()},    {r1.right(), r1.top()},   {r1.right(), r2.bottom()},
        {r2.left(), r2.bottom()}, {r2.left(), r1.bottom()}, {r1.left(), r1.bottom()},
    };
    fillAndStroke(p, kScreenKeyReturn, RoundedOutline(corners, radius));
    drawLabel(p, kScreenKeyReturn, r1, r1.height());
}

void ViewScreenKey::drawLabel(QPainter& p, int key, const QRectF& rect, double fontRectHeight)
{
    const QFont font = labelFont(key, fontRectHeight);
    if (font.pixelSize() < 1) return;
    QString text = QString::fromUtf8(ScreenKeyLabel(key));
    // Control characters have no glyph to show; a label made only of them ends up empty and is
    // skipped.
    text.removeIf([](QChar c) { return c.unicode() < 0x20; });
    if (text.isEmpty()) return;
    p.setFont(font);
    p.setPen(Qt::black);
    const QFontMetricsF fm(font);
    const double tw = fm.horizontalAdvance(text);
    const double th = fm.height();
    // trunc rounds toward zero on both sides: a key 40 wide with text 25.5 wide gives an offset of
    // 7, and text 45 wide gives -2.
    const double x = rect.x() + std::trunc((rect.width() - tw) / 2);
    const double y = rect.y() + std::trunc((rect.height() - th) / 2);
    // drawText takes the baseline, not the top, hence the added ascent.
    p.drawText(QPointF(x, y + fm.ascent()), text);
}

void ViewScreenKey::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    const int h = ScreenKeyboardHeight(width());
    // This resize brings a second event with the same width, whose height already matches, so it
    // ends there. A width of 501 settles at a height of 190.
    if (height() != h) resize(width(), h);
}

void ViewScreenKey::closeEvent(QCloseEvent* e)
{
    QWidget::closeEvent(e);
    if (onClose) onClose();
}

void ViewScreenKey::mousePressEvent(QMouseEvent* e)
{
    const QPointF at = e->position();
    const int key = getKeyNo(at.x(), at.y(), width());
    bool redraw = false;
    if (e->button() == Qt::LeftButton) redraw = ScreenKeyMouseDown(key, GetTickCount());
    if (e->button() == Qt::RightButton) redraw = ScreenKeyRightMouseDown(key);
    if (redraw) update();
}

void ViewScreenKey::mouseReleaseEvent(QMouseEvent* e)
{
    // No position is checked: Qt sends the release to the widget that got the press, even if the
    // pointer has left it. The right button acts on its press alone.
    if (e->button() == Qt::LeftButton && ScreenKeyMouseUp()) update();
}

}  // namespace screnvo
