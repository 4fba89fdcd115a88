#include "WebCameraView.h"

#include <QPainter>
#include <QPointer>
#include <cstring>
#include <memory>

#include "CaptureState.h"
#include "MainQueue.h"
#include "ServerGlue.h"
#include "WebCameraLinks.h"

namespace screnvo {

tagWebCamLinks& WebCamLinks()
{
    static tagWebCamLinks links = [] {
        static bool delivery = false;
        tagWebCamLinks l;
        l.deliveryOn = [] { return delivery; };
        l.setDeliveryOn = [](bool on) { delivery = on; };
        l.putFrame = DeliveryServer_PutFrame;
        l.cameraHidden = [] {};
        return l;
    }();
    return links;
}

namespace {

// One frame on its way to channel 1 at a time, for the whole program; the
// delivery runs on the main thread like every caller, so no lock.
tagCaptureWindows& Windows() { return CaptureState().m_Windows; }

}  // namespace

WebCameraView::WebCameraView(QWidget* parent) : QWidget(parent)
{
    initVars();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void WebCameraView::initVars()
{
    m_RawData.clear();
    m_RawDataCX = 0;
    m_RawDataCY = 0;
    m_UpdateRawData = false;
    m_OriginX = 0;
    m_OriginY = 0;
    m_IsRetina = false;
    m_Texture = QImage();
}

uint64_t WebCameraView::DeliveredFrames() { return Windows().m_Delivered; }

std::function<void(uint64_t)>& WebCameraView::PaintedHook()
{
    static std::function<void(uint64_t)> hook;
    return hook;
}
bool WebCameraView::DeliveryPending() { return Windows().m_DeliveryPending; }

void WebCameraView::DrawRawData(const uint32_t* pixels, int width, int height)
{
    if (pixels == nullptr || width <= 0 || height <= 0) {
        m_Texture = QImage();  // it wraps the copy
        m_RawData.clear();
        m_RawDataCX = 0;
        m_RawDataCY = 0;
        repaint();
        return;
    }
    const size_t count = size_t(width) * size_t(height);
    if (width != m_RawDataCX || height != m_RawDataCY) {
        m_Texture = QImage();
        m_RawData.assign(count, 0);
        m_RawDataCX = width;
        m_RawDataCY = height;
    }
    std::memcpy(m_RawData.data(), pixels, count * 4);

    tagWebCamLinks& links = WebCamLinks();
    if (!links.deliveryOn()) {
        links.putFrame(1, nullptr, 0, 0);
    } else if (!Windows().m_DeliveryPending) {
        Windows().m_DeliveryPending = true;
        auto buffer = std::make_shared<std::vector<uint32_t>>(pixels, pixels + count);
        PostToMainThread([buffer, width, height] {
            WebCamLinks().putFrame(1, buffer->data(), width, height);
            ++Windows().m_Delivered;
            Windows().m_DeliveryPending = false;
        });
    }
    m_UpdateRawData = true;
    repaint();
}

void WebCameraView::repaint()
{
    QPointer<WebCameraView> self(this);
    PostToMainThread([self] {
        if (self) self->update();
    });
}

QRect WebCameraView::FitViewport(int bw, int bh, int cx, int cy)
{
    if (cx <= 0 || cy <= 0) return {};
    const float rx = float(bw) / float(cx);
    const float ry = float(bh) / float(cy);
    const float r = rx < ry ? rx : ry;
    const int w = int(float(cx) * r);
    const int h = int(float(cy) * r);
    return {int(float(bw - w) * 0.5f), int(float(bh - h) * 0.5f), w, h};
}

void WebCameraView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const qreal dpr = devicePixelRatioF();
    // The backing store follows the screen by itself here; the flag only
    // records what the last draw saw.
    m_IsRetina = dpr > 1.0;
    if (m_RawData.empty()) return;
    const int bw = int(width() * dpr);
    const int bh = int(height() * dpr);
    const QRect vp = FitViewport(bw, bh, m_RawDataCX, m_RawDataCY);
    m_CurViewPortX = vp.x();
    m_CurViewPortY = vp.y();
    m_CurViewPortCX = vp.width();
    m_CurViewPortCY = vp.height();
    m_OriginX = 0;
    m_OriginY = 0;
    // The "texture" is the copy itself, wrapped without another copy; it
    // is rewrapped only when a new frame came.
    const bool uploaded = m_UpdateRawData || m_Texture.isNull();
    if (uploaded) {
        m_Texture = QImage(reinterpret_cast<const uchar*>(m_RawData.data()), m_RawDataCX, m_RawDataCY,
                           QImage::Format_RGB32);
        m_UpdateRawData = false;
    }
    // The viewport counts y from the bottom; the painter from the top.
    const QRectF target(vp.x() / dpr, (bh - vp.y() - vp.height()) / dpr, vp.width() / dpr, vp.height() / dpr);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_Texture);
    if (uploaded && PaintedHook()) PaintedHook()(m_FrameCaptureMs);
}

}  // namespace screnvo
