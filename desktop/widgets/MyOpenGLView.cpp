/*
 * Each paint asks the m_Picture callback for a picture and draws it only when its texel rectangle
 * and view size are not empty; otherwise the widget is left black. The first paint, with or
 * without a picture, then sets m_InitEnd and runs m_FirstDraw once.
 */
#include "MyOpenGLView.h"

#include <QImage>
#include <QPainter>

#include "MirrorCapture.h"
#include "MirrorCore.h"

namespace screnvo {

MyOpenGLView::MyOpenGLView(std::function<std::shared_ptr<const MirrorPicture>()> picture,
                           std::function<void()> firstDraw, QWidget* parent)
    : QWidget(parent), m_Picture(std::move(picture)), m_FirstDraw(std::move(firstDraw))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

double MyOpenGLView::getCurMagRatio() { return CMirrorController::getCurMagRatio(); }

void MyOpenGLView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // Held until the end of the paint: the QImage below wraps the picture's pixels without copying
    // them.
    const auto pic = m_Picture ? m_Picture() : nullptr;
    if (pic && !pic->rect.empty() && pic->viewWidth > 0 && pic->viewHeight > 0) {
        const MirrorAreaRect& a = pic->rect;
        const int w = a.tx1 - a.tx0;
        const int h = a.ty1 - a.ty0;
        const QImage image(pic->pixels.data(), w, h, w * 4, QImage::Format_RGB32);
        // The picture's view rectangle is in the size the capture was given
        // (points, or pixels at pixel resolution): scaled to this widget.
        const double sx = double(width()) / pic->viewWidth;
        const double sy = double(height()) / pic->viewHeight;
        // For a 400 x 300 view on an 800 x 600 widget both scales are 2, so vx0 = 10 lands at 20.
        const QRectF target(a.vx0 * sx, a.vy0 * sy, (a.vx1 - a.vx0) * sx, (a.vy1 - a.vy0) * sy);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(target, image, QRectF(0, 0, w, h));
    }
    ++m_Paints;
    if (!m_InitEnd) {
        m_InitEnd = true;
        if (m_FirstDraw) m_FirstDraw();
    }
}

}  // namespace screnvo
