#include "RecVideoView.h"

#include <QPainter>
#include <QPointer>
#include <cstring>

#include "MainQueue.h"
#include "WebCameraView.h"

RecVideoView::RecVideoView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RecVideoView::DrawRawData(const uint8_t* pixels, int width, int height)
{
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    {
        std::lock_guard<std::mutex> spare(m_SpareLock);
        // Resized (and so reallocated) only when the size changed since this
        // buffer last held a frame.
        if (m_Spare.size() != bytes) m_Spare.resize(bytes);
        std::memcpy(m_Spare.data(), pixels, bytes);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Shared.swap(m_Spare);
        m_SharedCX = width;
        m_SharedCY = height;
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
    QPointer<RecVideoView> self(this);
    PostToMainThread([self] {
        if (self) self->update();
    });
}

void RecVideoView::takeNewFrame()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_UpdateRawData) return;
    m_Texture = QImage();  // it wraps the buffer given away below
    m_RawData.swap(m_Shared);
    m_RawDataCX = m_SharedCX;
    m_RawDataCY = m_SharedCY;
    m_UpdateRawData = false;
    ++m_Uploads;
}

void RecVideoView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    const qreal dpr = devicePixelRatioF();
    const int bw = int(width() * dpr);
    const bool retina = width() != bw;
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
        m_UpdateRawData = false;
        return;
    }
    takeNewFrame();
    if (m_RawDataCX <= 0 || m_RawDataCY <= 0) return;

    const int bh = int(height() * dpr);
    const QRect vp = WebCameraView::FitViewport(bw, bh, m_RawDataCX, m_RawDataCY);
    m_CurViewPortX = vp.x();
    m_CurViewPortY = vp.y();
    m_CurViewPortCX = vp.width();
    m_CurViewPortCY = vp.height();
    if (m_Texture.isNull())
        m_Texture = QImage(m_RawData.data(), m_RawDataCX, m_RawDataCY, m_RawDataCX * 4, QImage::Format_RGB32);
    // The viewport counts y from the bottom; the painter from the top.
    const QRectF target(vp.x() / dpr, (bh - vp.y() - vp.height()) / dpr, vp.width() / dpr, vp.height() / dpr);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_Texture);
}
