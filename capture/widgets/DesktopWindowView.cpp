// The area overlay's view.

#include "DesktopWindowView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace screnvo {

const QColor DesktopWindowView::kGrey = QColor::fromRgbF(0.85f, 0.85f, 0.85f, 0.5f);
const QColor DesktopWindowView::kRed = QColor::fromRgbF(0.85f, 0.0f, 0.0f, 0.5f);
const QColor DesktopWindowView::kYellow = QColor::fromRgbF(0.85f, 0.85f, 0.0f, 0.5f);
const QColor DesktopWindowView::kCyan = QColor::fromRgbF(0.0f, 0.85f, 0.85f, 0.5f);

DesktopWindowView::DesktopWindowView(QWidget* parent) : QWidget(parent)
{
    // The pointer is followed before the button goes down too.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

DesktopWindowView::~DesktopWindowView() = default;

void DesktopWindowView::initStat()
{
    m_Select = QRectF();
    m_Sub = QRectF();
    m_Selecting = false;
    m_Mode = 0;
    m_CursorTimer.reset();
    setInputPassThrough(true);
}

void DesktopWindowView::setSubRect(const QRectF& rect)
{
    m_Sub = rect;
    update();
}

QPointF DesktopWindowView::adjustPoint(QPointF p) const
{
    const QRectF b = m_Sub.width() > 0 ? m_Sub : QRectF(0, 0, width(), height());
    if (p.x() < b.x()) p.setX(b.x());
    if (p.x() >= b.x() + b.width()) p.setX(b.x() + b.width() - 1);
    if (p.y() < b.y()) p.setY(b.y());
    if (p.y() >= b.y() + b.height()) p.setY(b.y() + b.height() - 1);
    return p;
}

void DesktopWindowView::setSelectRect(const QRectF& rect)
{
    double x = rect.x();
    double y = rect.y();
    if (m_Sub.width() > 0) {
        x += m_Sub.x();
        y += m_Sub.y();
    }
    const QPointF a = adjustPoint({x, y});
    const QPointF b = adjustPoint({x + rect.width() - 1, y + rect.height() - 1});
    m_Select = QRectF(a.x(), a.y(), b.x() - a.x() + 1, b.y() - a.y() + 1);
    update();
}

QRectF DesktopWindowView::getSelectRect() const
{
    if (m_Sub.width() > 0) return m_Select.translated(-m_Sub.x(), -m_Sub.y());
    return m_Select;
}

void DesktopWindowView::setInputPassThrough(bool passThrough)
{
    QWidget* top = window();
    // The widget keeps the same flag without telling the window system:
    // Qt hands the widget's flags to the native window again whenever it
    // re-applies them (a stacking change, a show after a hide), and a stale
    // pass-through flag would then make the overlay let the drag through.
    Qt::WindowFlags flags = top->windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, passThrough);
    top->overrideWindowFlags(flags);
    // On the native window, so the overlay is neither recreated nor
    // remapped: X only changes its input shape.
    if (QWindow* w = top->windowHandle()) w->setFlag(Qt::WindowTransparentForInput, passThrough);
}

void DesktopWindowView::startSelect()
{
    m_Mode = 0;
    m_Selecting = true;
    setInputPassThrough(false);
    // The window picked with a click is raised by the window manager on that
    // click, possibly after the overlay was raised over it; the drag must
    // reach the overlay, not the window under it.
    window()->raise();
    window()->setCursor(Qt::CrossCursor);
    // Other windows may set their own cursor while the pointer crosses them.
    m_CursorTimer = std::make_unique<QTimer>();
    m_CursorTimer->setInterval(100);
    QObject::connect(m_CursorTimer.get(), &QTimer::timeout, this, [this] { onTimer(); });
    m_CursorTimer->start();
}

void DesktopWindowView::onTimer()
{
    window()->setCursor(Qt::CrossCursor);
    update();
}

void DesktopWindowView::startConfirm(const char* name)
{
    (void)name;
    if (onConfirm) onConfirm();
}

void DesktopWindowView::mouseMovedTo(QPointF pointer)
{
    if (!m_Selecting) return;
    const QPointF p = adjustPoint(pointer);
    m_Select = QRectF(std::min(p.x(), m_AreaOrigin.x()), std::min(p.y(), m_AreaOrigin.y()),
                      std::fabs(p.x() - m_AreaOrigin.x()), std::fabs(p.y() - m_AreaOrigin.y()));
    update();
}

void DesktopWindowView::mouseDownAt(QPointF pointer)
{
    if (!m_Selecting) return;
    m_AreaOrigin = adjustPoint(pointer);
    m_Select.setSize(QSizeF(0, 0));
    m_Mode = 1;
}

void DesktopWindowView::mouseUpAt(QPointF pointer)
{
    (void)pointer;
    if (!m_Selecting) return;
    m_CursorTimer.reset();
    window()->setCursor(Qt::ArrowCursor);
    setInputPassThrough(true);
    m_Selecting = false;
    update();
    startConfirm(nullptr);
}

void DesktopWindowView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) mouseDownAt(event->position());
}

void DesktopWindowView::mouseMoveEvent(QMouseEvent* event) { mouseMovedTo(event->position()); }

void DesktopWindowView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) mouseUpAt(event->position());
}

void DesktopWindowView::paintEvent(QPaintEvent* event)
{
    (void)event;
    // The fills replace what is under them, so the selection inside a
    // tinted area shows only its own colour. They are drawn on a layer that goes over the still picture,
    // or straight onto the translucent window.
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        const QRectF sel = m_Select;
        if (m_Selecting) {
            if (m_Sub.width() > 0)
                p.fillRect(m_Sub, kRed);
            else
                p.fillRect(rect(), kGrey);
            if (m_Mode >= 1) p.fillRect(sel, kYellow);
        } else {
            if (m_Sub.width() > 0) p.fillRect(m_Sub, kRed);
            const QColor frame = (windowSoundOnly && windowSoundOnly()) ? kCyan : kYellow;
            const double x = sel.x();
            const double y = sel.y();
            const double w = sel.width();
            const double h = sel.height();
            const double b = kBarPoints;
            p.fillRect(QRectF(x - b, y - b, w + 2 * b, b), frame);
            p.fillRect(QRectF(x - b, y + h, w + 2 * b, b), frame);
            p.fillRect(QRectF(x - b, y, b, h), frame);
            p.fillRect(QRectF(x + w, y, b, h), frame);
        }
    }
    QPainter p(this);
    if (m_Backdrop.isNull()) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
    } else {
        p.drawImage(rect(), m_Backdrop);
    }
    p.drawImage(QPointF(0, 0), layer);
}

}  // namespace screnvo
