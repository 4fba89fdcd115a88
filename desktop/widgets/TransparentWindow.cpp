/*
 * Shows click rings in a floating window that takes no input. The rings object drives the view
 * through three callbacks: resize the frame, run or stop the timer, and ask for a redraw; the
 * timer in turn ticks the rings. Each paint must go with exactly one advance of the rings, and
 * m_Advanced keeps that count, since the shaped mode has to advance before painting in order to
 * cut the window's mask.
 */
#include "TransparentWindow.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace screnvo {

namespace {

QColor StrokeColor(const RingStroke& s, bool withAlpha)
{
    return QColor::fromRgbF(s.color.red, s.color.green, s.color.blue, withAlpha ? s.alpha : 1.0f);
}

// The pixels a stroke covers: the ellipse grown and shrunk by half the line
// width, a pixel of margin outside for the antialiased edge.
QRegion StrokeRegion(const RingStroke& s)
{
    // For a line width of 4 and an ellipse at (10, 10) sized 40 x 40, half is 2, the outer ellipse
    // is (7, 7, 46, 46) and the inner one (13, 13, 34, 34).
    const double half = s.lineWidth / 2;
    const QRectF outer(s.x - half - 1, s.y - half - 1, s.width + 2 * half + 2, s.height + 2 * half + 2);
    QRegion region(outer.toAlignedRect(), QRegion::Ellipse);
    const QRectF inner(s.x + half + 1, s.y + half + 1, s.width - 2 * half - 2, s.height - 2 * half - 2);
    // A small ring with a thick line leaves no usable hole; its inner size can even be negative.
    // The region then stays a filled ellipse.
    if (inner.width() > 2 && inner.height() > 2) region -= QRegion(inner.toRect(), QRegion::Ellipse);
    return region;
}

}  // namespace

// The callbacks capture `this` and use m_Timer, which is declared before m_Rings, so it is built
// before the rings and destroyed after them.
TransparentView::TransparentView(bool translucent)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::Tool),
      m_Translucent(translucent), m_Rings(ClickRingsCalls{
                                      [this](int side) { setFrameSide(side); },
                                      [this](bool run) {
                                          if (run)
                                              m_Timer.start();
                                          else
                                              m_Timer.stop();
                                      },
                                      [this] { needsDisplay(); },
                                  })
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    setAttribute(Qt::WA_NoSystemBackground, translucent);
    setFocusPolicy(Qt::NoFocus);
    m_Timer.setTimerType(Qt::PreciseTimer);
    m_Timer.setInterval(kFrameTimerMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { m_Rings.onTimer(); });
}

TransparentView::~TransparentView() { m_Timer.stop(); }

void TransparentView::setFrameSide(int side)
{
    const QRect g = geometry();
    // The centre in whole pixels, so the frame does not creep.
    const int cx = g.x() + g.width() / 2;
    const int cy = g.y() + g.height() / 2;
    // From x = 100 and width 60 the centre is 130. A side of 81 gives x = 130 - 40 = 90, and the
    // next call finds 90 + 40 = 130 again.
    setGeometry(cx - side / 2, cy - side / 2, side, side);
    if (!isVisible()) return;
    // This must follow setGeometry, because the strokes are computed from the view's new width and
    // height.
    if (!m_Translucent) prepareShapedRedraw();
    // repaint() paints before returning, so the new size and its rings appear together;
    // needsDisplay only schedules a paint.
    repaint();
}

void TransparentView::needsDisplay()
{
    if (!m_Translucent) prepareShapedRedraw();
    update();
}

void TransparentView::prepareShapedRedraw()
{
    // Several requests can come before one paint. The flag lets only the first of them advance the
    // rings.
    if (!m_Advanced) m_Rings.advance();
    m_Advanced = true;
    QRegion shape;
    for (const RingStroke& s : m_Rings.strokes(width(), height())) shape += StrokeRegion(s);
    // An empty mask would mean no mask: keep one pixel instead until the
    // overlay closes.
    if (shape.isEmpty()) shape = QRegion(0, 0, 1, 1);
    // The mask is set only when it differs, which spares the window system needless shape changes.
    if (shape != mask()) setMask(shape);
}

void TransparentView::paintEvent(QPaintEvent*)
{
    ++m_Redraws;
    if (!m_Advanced) m_Rings.advance();
    // Cleared here so that the next redraw, shaped or not, advances the rings again.
    m_Advanced = false;
    const std::vector<RingStroke> strokes = m_Rings.strokes(width(), height());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_Translucent) {
        // Source mode overwrites the old pixels with transparent ones. Under SourceOver, filling
        // with a transparent colour would change nothing and old rings would remain.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    for (const RingStroke& s : strokes) {
        QPen pen(StrokeColor(s, m_Translucent));
        pen.setWidthF(s.lineWidth);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(s.x, s.y, s.width, s.height));
    }
}

TransparentWindow::TransparentWindow(int32_t x, int32_t y, bool translucent)
    : m_TransparentView(std::make_unique<TransparentView>(translucent))
{
    m_TransparentView->setGeometry(x - kOverlayRingSide / 2, y - kOverlayRingSide / 2, kOverlayRingSide,
                                   kOverlayRingSide);
    // Set before show(), so that the unblended window does not appear as a full square before the
    // first rings cut its shape.
    if (!translucent) m_TransparentView->setMask(QRegion(0, 0, 1, 1));
    m_TransparentView->show();
    m_TransparentView->raise();
}

TransparentWindow::~TransparentWindow() { m_TransparentView->close(); }

void TransparentWindow::moveCentreTo(int32_t x, int32_t y)
{
    // The current size is used, not kOverlayRingSide, because the rings may have resized the frame
    // since it opened.
    const QSize s = m_TransparentView->size();
    m_TransparentView->move(x - s.width() / 2, y - s.height() / 2);
}

}  // namespace screnvo
