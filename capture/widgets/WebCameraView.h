#pragma once
// WebCameraView: the camera window's preview. Shows the newest frame scaled
// to fit on black, and hands each frame it gets to picture channel 1 of the
// delivery server while camera delivery is on, at most one on its way at a
// time. Drawn with QPainter (the stand-in for the OpenGL view; the machines
// this runs on often have no GL context). Main thread only.

#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

namespace screnvo {

class WebCameraView : public QWidget {
public:
    explicit WebCameraView(QWidget* parent = nullptr);

    // A frame (B, G, R, A words, rows top first) or, with NULL, empties the
    // view without touching the delivery channel. The view copies.
    void DrawRawData(const uint32_t* pixels, int width, int height);
    // Posts a redraw to the main queue, so many frames coalesce.
    void repaint();
    void initVars();

    // The viewport of a cx x cy frame in a bw x bh backing store: fitted
    // with the single-precision ratio, centred, y counted from the bottom.
    static QRect FitViewport(int bw, int bh, int cx, int cy);

    int rawDataCX() const { return m_RawDataCX; }
    int rawDataCY() const { return m_RawDataCY; }
    const uint32_t* rawData() const { return m_RawData.empty() ? nullptr : m_RawData.data(); }
    QRect curViewPort() const { return {m_CurViewPortX, m_CurViewPortY, m_CurViewPortCX, m_CurViewPortCY}; }
    // Frames handed to the delivery server since start (all views).
    static uint64_t DeliveredFrames();
    // Timing: the capture time (steady clock, ms) of the frame given next,
    // and a hook told it after the paint that first shows that frame.
    void setFrameCaptureMs(uint64_t ms) { m_FrameCaptureMs = ms; }
    static std::function<void(uint64_t captureMs)>& PaintedHook();
    static bool DeliveryPending();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<uint32_t> m_RawData;
    int m_RawDataCX = 0;
    int m_RawDataCY = 0;
    bool m_UpdateRawData = false;
    QImage m_Texture;  // the uploaded copy
    bool m_IsRetina = false;
    int m_CurViewPortX = 0;
    int m_CurViewPortY = 0;
    int m_CurViewPortCX = 0;
    int m_CurViewPortCY = 0;
    int m_OriginX = 0;
    int m_OriginY = 0;
    uint64_t m_FrameCaptureMs = 0;
};

}  // namespace screnvo
