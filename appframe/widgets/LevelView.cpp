/*
 * Draws a two-channel level meter: black bars with a green fill rising from the bottom. setLevel
 * stores the levels and requests a repaint; paintEvent then renders a device-pixel image through
 * MakeBitmap and DrawBars and copies it to the widget.
 */
#include "LevelView.h"

#include <QPainter>
#include <cmath>

LevelView::LevelView(QWidget* parent) : QWidget(parent) { initVar(); }

void LevelView::initVar()
{
    m_MemCtx = QImage();
    m_Cx = 0;
    m_Cy = 0;
    m_LevelL = 0;
    m_LevelR = 0;
    m_HiDPIRatio = 0;
}

void LevelView::setLevel(double left, double right)
{
    m_LevelL = left;
    m_LevelR = right;
    update();
}

QImage LevelView::MakeBitmap(int w, int h, double scale, double left, double right)
{
    const int pw = static_cast<int>(w * scale);
    const int ph = static_cast<int>(h * scale);
    // At least 1x1, because a QImage of zero size is null and cannot be painted on.
    QImage img(std::max(pw, 1), std::max(ph, 1), QImage::Format_ARGB32);
    DrawBars(img, w, h, scale, left, right);
    return img;
}

void LevelView::DrawBars(QImage& img, int w, int h, double scale, double left, double right)
{
    if (img.isNull()) return;
    const int ph = static_cast<int>(h * scale);
    img.fill(Qt::transparent);
    const int r = static_cast<int>(scale);
    // Truncated in points first, then scaled: w = 55 at scale 2 gives bars 32 pixels wide at 24
    // and 62.
    const int barW = static_cast<int>(static_cast<int>(0.3 * w) * scale);
    const int xs[2] = {static_cast<int>(static_cast<int>(0.23 * w) * scale),
                       static_cast<int>(static_cast<int>(0.57 * w) * scale)};
    const double levels[2] = {left, right};
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < 2; ++i) {
        p.fillRect(xs[i], 0, barW, ph, QColor(0, 0, 0, 255));
        // Written as a negation so that NaN is skipped as well.
        if (!(levels[i] > 0)) continue;
        const double level = std::min(levels[i], 1.0);
        // With ph = 100 and r = 2, level 0.25 fills rows 77 to 97. Very low levels put top past
        // bottom and leave the bar black.
        const int top = static_cast<int>((1.0 - level) * ph + r);
        const int bottom = ph - r;
        if (bottom > top && barW > 2 * r)
            p.fillRect(xs[i] + r, top, barW - 2 * r, bottom - top, QColor(0, 255, 0, 255));
    }
}

void LevelView::paintEvent(QPaintEvent*)
{
    const double scale = devicePixelRatioF();
    if (width() != m_Cx || height() != m_Cy || scale != m_HiDPIRatio || m_MemCtx.isNull()) {
        m_Cx = width();
        m_Cy = height();
        m_HiDPIRatio = scale;
    }
    m_MemCtx = MakeBitmap(m_Cx, m_Cy, m_HiDPIRatio, m_LevelL, m_LevelR);
    // Makes drawImage show the device pixels at the widget's size in points.
    m_MemCtx.setDevicePixelRatio(m_HiDPIRatio);
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), m_MemCtx);
}
