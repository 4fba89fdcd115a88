/*
 * Draws the level bars into a bitmap held in device pixels and copies it to the widget. The bars
 * are redrawn at each paint, while the image is replaced only after a change of size or scale.
 */
#include "LevelMeterView2.h"

#include <QPainter>

#include "AppDelegate.h"
#include "EditorState.h"

namespace zemcut {

void LevelMeterView2::makeBitmap() { LevelView::DrawBars(m_MemCtx, m_Cx, m_Cy, m_HiDPIRatio, m_LevelL, m_LevelR); }

void LevelMeterView2::paintEvent(QPaintEvent*)
{
    const double scale = devicePixelRatioF();
    // Until the editor has started, the dialogs' meters show nothing.
    if (!EditorState().m_AppDelegate || !EditorState().m_AppDelegate->m_InitEnd) return;
    const int w = width();
    const int h = height();
    if (w != m_Cx || h != m_Cy || scale != m_HiDPIRatio || m_MemCtx.isNull()) {
        m_Cx = w;
        m_Cy = h;
        m_HiDPIRatio = scale;
        const int pw = static_cast<int>(w * scale);
        const int ph = static_cast<int>(h * scale);
        // 100 points at scale 1.5 make 150 pixels; the minimum of 1 keeps an empty view from
        // getting a null image.
        m_MemCtx = QImage(std::max(pw, 1), std::max(ph, 1), QImage::Format_ARGB32);
        ++m_ContextsMade;
    }
    makeBitmap();
    QImage shown = m_MemCtx;
    // Set on the copy, which leaves the ratio of m_MemCtx itself untouched.
    shown.setDevicePixelRatio(m_HiDPIRatio);
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), shown);
}

}  // namespace zemcut
