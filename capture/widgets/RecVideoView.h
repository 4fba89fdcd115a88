#pragma once
// RecVideoView: the recording monitor's picture. Shows the newest recorded
// frame fitted on grey (0.5, 0.5, 0.5), keeping its aspect ratio. Where an
// OpenGL context on graphics hardware can be made an OpenGL surface covering
// the view uploads the frame as a texture and draws it as one quad into the
// viewport; elsewhere (the offscreen platform, or Mesa's software renderers,
// where it would cost ten times the processor) the view paints with
// QPainter. Both compute the
// same viewport (backing pixels, single-precision ratio, y from the bottom).
//
// Threads: DrawRawData runs on the recorder thread (one at a time),
// everything else on the main thread. The recorder copies a frame into a
// spare buffer of its own without holding the lock, then swaps it with the
// shared one under m_Lock; the paint swaps the shared buffer with the one it
// draws from under the same lock. So the lock is held only for swaps and
// each side reads only a buffer it owns.
//
// A frame larger than the viewport is shrunk on the recorder thread to the
// size the last paint drew (a 1080p frame shown at half size costs a quarter
// of the copy and no scaling in the paint); the first frame and any frame
// of another size are kept whole until a paint has fitted the viewport.
// rawDataCX/CY stay the frame's own size, which the layout follows.

#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace screnvo {

class RecVideoView : public QWidget {
public:
    explicit RecVideoView(QWidget* parent = nullptr);

    // Copies a width x height frame (B, G, R, A; rows top first) and asks
    // for a repaint. Recorder thread (or any one thread at a time).
    void DrawRawData(const uint8_t* pixels, int width, int height);
    // Posts a redraw to the main queue, so many frames coalesce into one
    // paint. Any thread.
    void repaint();

    // Whether a recording runs (the paint frees the frame when not); set by
    // the window. Main thread.
    std::function<bool()> m_IsRecording;

    // What the last paint saw (main thread).
    int rawDataCX() const { return m_RawDataCX; }
    int rawDataCY() const { return m_RawDataCY; }
    bool isRetina() const { return m_IsRetina; }
    // The viewport of the last drawn frame in backing pixels, y from the
    // bottom.
    QRect curViewPort() const { return {m_CurViewPortX, m_CurViewPortY, m_CurViewPortCX, m_CurViewPortCY}; }
    // Frames that reached the view and paints that showed a new frame.
    uint64_t framesIn() const;
    uint64_t uploads() const { return m_Uploads; }
    // Tells the window when the device pixel ratio changed since the last
    // paint (it nudges its frame so the backing store follows).
    std::function<void()> m_RetinaChanged;

    // Whether the OpenGL surface draws the picture (main thread).
    bool usesOpenGL() const { return m_GL != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Main thread: takes the newest frame, if one came, into m_RawData.
    void takeNewFrame();
    // The part of every paint shared by both paths: follows the pixel ratio,
    // frees the frame when idle, takes a new frame and fits the viewport
    // (backing pixels, y from the bottom) into vp. False when there is no
    // frame to draw.
    bool preparePaint(QRect& vp);

    // Guards m_Shared, m_SharedCX, m_SharedCY, m_UpdateRawData, m_FramesIn.
    mutable std::mutex m_Lock;
    std::vector<uint8_t> m_Shared;
    int m_SharedCX = 0;
    int m_SharedCY = 0;
    int m_SharedPixCX = 0;  // the stored pixels' size (shrunk or the frame's)
    int m_SharedPixCY = 0;
    bool m_UpdateRawData = false;
    uint64_t m_FramesIn = 0;
    // The recorder's buffer; m_SpareLock keeps a second caller out.
    std::mutex m_SpareLock;
    std::vector<uint8_t> m_Spare;

    // Main thread only.
    std::vector<uint8_t> m_RawData;
    int m_RawDataCX = 0;
    int m_RawDataCY = 0;
    int m_RawPixCX = 0;
    int m_RawPixCY = 0;
    QImage m_Texture;  // wraps m_RawData
    // The viewport the last paint drew, in backing pixels, and the frame
    // size it was fitted to (all 0 before the first paint); under m_Lock.
    struct ShrinkTarget {
        int frameCX = 0, frameCY = 0, viewCX = 0, viewCY = 0;
    };
    ShrinkTarget m_ShrinkTo;
    bool m_IsRetina = false;
    bool m_RetinaKnown = false;
    int m_CurViewPortX = 0;
    int m_CurViewPortY = 0;
    int m_CurViewPortCX = 0;
    int m_CurViewPortCY = 0;
    uint64_t m_Uploads = 0;
    // Set when m_RawData holds a frame the OpenGL texture has not seen.
    bool m_TextureStale = false;
    QWidget* m_GL = nullptr;
};

}  // namespace screnvo
