/*
 * Carries frames from the recorder thread to the paint through three buffers that change hands by
 * swapping. DrawRawData fills the spare one, publishes it and posts a redraw. Either the OpenGL
 * callback or paintEvent then calls preparePaint, which takes the newest frame and fits the
 * viewport. The fitted size goes back to DrawRawData, which shrinks later frames to it. The pixels
 * may be drawn only after preparePaint returned true, since an idle view has emptied them.
 */
#include "RecVideoView.h"

#include <QPainter>
#include <QPointer>
#include <cstring>

#include "BmpUtil.h"
#include "GLFrameQuad.h"
#include "MainQueue.h"
#include "WebCameraView.h"

namespace screnvo {

RecVideoView::RecVideoView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // On a software renderer QPainter draws the same rectangle for less.
    if (GLFrameQuad::hardwareContextAvailable()) {
        // The grey clear comes first, so it is the whole picture when preparePaint returns false
        // and the bars around the quad otherwise. The stale flag is reset only after the draw, so
        // a redraw without a new frame does not ask for another upload.
        m_GL = new GLFrameSurface(this, [this](GLFrameQuad& quad, int32_t W, int32_t H) {
            GLFrameQuad::clear(W, H, 0.5f, 0.5f, 0.5f);
            QRect vp;
            if (!preparePaint(vp)) return;
            quad.draw(m_RawData.data(), m_RawPixCX, m_RawPixCY, vp.x(), vp.y(), vp.width(), vp.height(),
                      m_TextureStale);
            m_TextureStale = false;
        });
    }
}

void RecVideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The surface is in no layout, so it has to follow the view's size by hand.
    if (m_GL) m_GL->setGeometry(rect());
}

void RecVideoView::DrawRawData(const uint8_t* pixels, int width, int height)
{
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    ShrinkTarget to;
    {
        // The target is copied out so that m_Lock is not held during the slow copy or stretch
        // below.
        std::lock_guard<std::mutex> lock(m_Lock);
        to = m_ShrinkTo;
    }
    // Shrinking needs a paint that fitted exactly this frame size and a viewport smaller in both
    // directions. A 1920 x 1080 frame last drawn at 960 x 540 is stored in 2,073,600 bytes instead
    // of 8,294,400.
    const bool shrink = to.frameCX == width && to.frameCY == height && to.viewCX > 0 && to.viewCY > 0 &&
                        to.viewCX < width && to.viewCY < height;
    const int pixCX = shrink ? to.viewCX : width;
    const int pixCY = shrink ? to.viewCY : height;
    const size_t bytes = size_t(pixCX) * size_t(pixCY) * 4;
    {
        std::lock_guard<std::mutex> spare(m_SpareLock);
        // Resized (and so reallocated) only when the size changed since this
        // buffer last held a frame.
        if (m_Spare.size() != bytes) m_Spare.resize(bytes);
        if (shrink)
            CBmpUtil::Raw_Stretch(reinterpret_cast<const uint32_t*>(pixels), width, height,
                                  reinterpret_cast<uint32_t*>(m_Spare.data()), pixCX, pixCY);
        else
            std::memcpy(m_Spare.data(), pixels, bytes);
        // m_Lock is taken inside m_SpareLock, and the other methods take m_Lock alone, so the two
        // cannot deadlock. Keep that order.
        std::lock_guard<std::mutex> lock(m_Lock);
        // The spare buffer becomes the one the paint last gave back or a frame no paint has taken;
        // the latter is simply overwritten next time, so a slow paint skips frames rather than
        // queueing them.
        m_Shared.swap(m_Spare);
        m_SharedCX = width;
        m_SharedCY = height;
        m_SharedPixCX = pixCX;
        m_SharedPixCY = pixCY;
        m_UpdateRawData = true;
        ++m_FramesIn;
    }
    repaint();
}

uint64_t RecVideoView::framesIn() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_FramesIn;
}

void RecVideoView::repaint()
{
    // The view may be destroyed before the posted call runs, so the call holds a guarded pointer
    // and checks it on the main thread.
    QPointer<RecVideoView> self(this);
    PostToMainThread([self] {
        if (!self) return;
        // The surface covers the view: only what it draws is seen.
        if (self->m_GL)
            self->m_GL->update();
        else
            self->update();
    });
}

void RecVideoView::takeNewFrame()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Without a new frame the buffer in m_RawData stays and is drawn again, for example after a
    // resize.
    if (!m_UpdateRawData) return;
    m_Texture = QImage();  // it wraps the buffer given away below
    m_RawData.swap(m_Shared);
    m_RawDataCX = m_SharedCX;
    m_RawDataCY = m_SharedCY;
    m_RawPixCX = m_SharedPixCX;
    m_RawPixCY = m_SharedPixCY;
    m_UpdateRawData = false;
    m_TextureStale = true;
    ++m_Uploads;
}

bool RecVideoView::preparePaint(QRect& vp)
{
    const qreal dpr = devicePixelRatioF();
    const int bw = int(width() * dpr);
    // The view counts as high density when its width in backing pixels differs from its own: 640
    // becomes 1280 at a ratio of 2, and stays 640 at 1.
    const bool retina = width() != bw;
    // The first paint only records the state; the callback needs an earlier value to compare with.
    if (m_RetinaKnown && retina != m_IsRetina && m_RetinaChanged) m_RetinaChanged();
    m_IsRetina = retina;
    m_RetinaKnown = true;

    const bool recording = m_IsRecording && m_IsRecording();
    if (!recording) {
        // An idle monitor shows plain grey and keeps no frame.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Texture = QImage();
        m_RawData.clear();
        m_RawData.shrink_to_fit();
        m_RawDataCX = 0;
        m_RawDataCY = 0;
        m_RawPixCX = 0;
        m_RawPixCY = 0;
        // Drops a frame still waiting in m_Shared, so the next recording does not begin with a
        // picture from the last one.
        m_UpdateRawData = false;
        m_TextureStale = false;
        // With the target zeroed, the next recording's first frame is stored whole.
        m_ShrinkTo = {};
        return false;
    }
    takeNewFrame();
    if (m_RawDataCX <= 0 || m_RawDataCY <= 0) return false;

    const int bh = int(height() * dpr);
    // The fit uses the frame's own size, not that of the stored pixels, so shrinking does not feed
    // back into the viewport.
    vp = WebCameraView::FitViewport(bw, bh, m_RawDataCX, m_RawDataCY);
    m_CurViewPortX = vp.x();
    m_CurViewPortY = vp.y();
    m_CurViewPortCX = vp.width();
    m_CurViewPortCY = vp.height();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ShrinkTo = {m_RawDataCX, m_RawDataCY, vp.width(), vp.height()};
    return true;
}

void RecVideoView::paintEvent(QPaintEvent*)
{
    if (m_GL) return;  // the OpenGL surface covers the view
    QPainter p(this);
    const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
    QRect vp;
    if (!preparePaint(vp)) {
        p.fillRect(rect(), grey);
        return;
    }
    // The image wraps m_RawData without copying, so it is built once per frame taken and must be
    // reset before that buffer is swapped or cleared.
    if (m_Texture.isNull())
        m_Texture = QImage(m_RawData.data(), m_RawPixCX, m_RawPixCY, m_RawPixCX * 4, QImage::Format_RGB32);
    // The viewport counts y from the bottom; the painter from the top.
    const qreal dpr = devicePixelRatioF();
    const int bh = int(height() * dpr);
    // Flips y and divides by the pixel ratio. At a ratio of 2, a viewport at y 40 and 720 high in
    // a view of 800 backing pixels gets its top at (800 - 40 - 720) / 2 = 20.
    const QRectF target(vp.x() / dpr, (bh - vp.y() - vp.height()) / dpr, vp.width() / dpr, vp.height() / dpr);
    // Grey only around the picture: it covers the rest (opaque paint).
    const QRegion around = QRegion(rect()) - target.toAlignedRect();
    for (const QRect& r : around) p.fillRect(r, grey);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_Texture);
}

}  // namespace screnvo
