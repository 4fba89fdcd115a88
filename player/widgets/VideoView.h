#pragma once
// VideoView: the picture of the main window above the control bar. The draw
// thread hands it every decoded frame (DrawRawDataTake: the view keeps the
// draw record's buffer and gives its previous one back, or DrawRawData: the
// view copies the frame), applies the colour adjustment of the settings,
// replaces the still of a sound-only file by its own picture (sound icon,
// file name, play time and a two-channel spectrum), and shows the result
// scaled into the view by the ratio and aspect settings.
//
// The picture is drawn by an OpenGL child (QOpenGLWidget, one BGRA texture)
// where a GL context can be made, and by QPainter on the view itself where
// none exists (the offscreen platform); both use ComputeViewport.
//
// Frames are 0xAARRGGBB words, rows top-down, stride = width.
//
// Threads: DrawRawData(Take) runs on the draw thread (and the command thread for
// a still); paint on the main thread. They meet only through m_BufferMutex
// (m_RawData, its size, m_UpdateRawData). repaint only posts to the main
// thread. UpdateSpectrum runs on the sound thread; the band values it
// writes are atomics read by the composing thread without a lock.

#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "IVideoView.h"
#include "SoundBands.h"

class QMenu;
class QPainter;
class QTimer;
class GLFrameSurface;

namespace zemplayer {

class ControlView;

// What the view asks of the window program (each may be empty).
struct tagVideoViewHooks {
    // The pointer moved over the view in full screen (global position): the
    // program shows the hidden control bar.
    std::function<void(QPoint global)> fullScreenPointer;
    // A menu is being tracked (the pointer is never hidden then).
    std::function<bool()> menuTracking;
    // The volume meter was switched: rebuild the display and draw again.
    std::function<void()> displayChanged;
    // The web remote-control mode is on: the library items are disabled
    // and drops refused.
    std::function<bool()> webRemoteOn;
};

// The picture a video view shows is a buffer made by new[], or the pixels
// of a reader's picture record kept without a copy (freed with FreeVideoQue).
struct VideoViewRawDataFree {
    tagVideoQUE* record = nullptr;
    void operator()(uint32_t* pixels) const
    {
        if (record != nullptr)
            FreeVideoQue(record);
        else
            delete[] pixels;
    }
};

class VideoView : public QWidget, public IVideoView {
    Q_OBJECT
public:
    // The picture's rectangle in backing-store pixels, origin at the bottom
    // left of the view.
    struct Viewport {
        int32_t x = 0;
        int32_t y = 0;
        int32_t cx = 0;
        int32_t cy = 0;
        bool operator==(const Viewport&) const = default;
    };
    static constexpr int32_t kSoundPictureCX = 640;
    static constexpr int32_t kSoundPictureCY = 360;

    explicit VideoView(QWidget* parent);
    ~VideoView() override;

    // ---- IVideoView ----
    void ClearRawData() override;
    void repaint() override;
    void DrawRawData(const uint32_t* pixels, int32_t cx, int32_t cy, bool save) override;
    void DrawRawDataTake(uint32_t*& pixels, size_t words, int32_t cx, int32_t cy, bool save) override;
    void DrawRawDataTakeRecord(tagVideoQUE*& record, int32_t cx, int32_t cy, bool save) override;
    bool RedrawLastRawData() override;
    void FreeRawData() override;
    void UpdateSpectrum(int32_t channels, const int16_t* pcm, int32_t bytes) override;
    void SetVolumeLevel(int32_t left, int32_t right) override;

    // ---- overlay buttons, pointer, menu (main thread) ----
    // The overlay timer (id 0 only): 33 ms, reposts the still picture while
    // the buttons may change. Other ids do nothing.
    void setTimer(int id);
    void killTimer(int id);
    bool Timer0Busy() const { return m_Timer0Busy; }
    void onTimer0();
    // Stops the overlay timer at quit.
    void Finish() { killTimer(0); }
    // A new context menu for the current settings; the caller owns it.
    std::unique_ptr<QMenu> makePopupMenu();
    // Pops the context menu up at the view's top-left (keyboard).
    void ExePopupMenu();
    // Hides the pointer in full screen with the bar hidden, shows it
    // otherwise.
    void ResetCursor();
    void SetHooks(tagVideoViewHooks hooks) { m_Hooks = std::move(hooks); }
    const tagVideoViewHooks& Hooks() const { return m_Hooks; }
    // The clock of the overlay (ms, wraps); tests set their own.
    void SetTickSource(std::function<uint32_t()> tick) { m_Tick = std::move(tick); }
    // The button found at the last composition: 0..4, 5 on the overlay's
    // right edge, -1 none.
    int32_t PointedButton() const { return m_Pointed; }
    bool ButtonsDrawn() const { return m_ButtonsDrawn; }
    // Loads PNG/control.png from the resource folder (also done on first
    // use); false when it cannot be read.
    bool LoadControlImage();

    // m_BufferMutex (recursive): held while m_RawData, m_LastRawData and
    // their sizes are read or changed.
    void lockBuffer() { m_BufferMutex.lock(); }
    void unlockBuffer() { m_BufferMutex.unlock(); }

    // The view's own picture for sound-only files takes the sound icon (a
    // quarter-size copy of "audio.png", alpha used) from the controller; the
    // view keeps a copy. NULL removes it.
    void SetAudioIcon(const uint32_t* pixels, int32_t cx, int32_t cy);
    // Loads the quarter-size sound icon from the resource folder's
    // PNG/audio.png; false when it cannot be read.
    bool LoadAudioIcon();
    // The bar whose position and length the sound-only picture shows (the
    // controller's control view when not set).
    void SetControlView(ControlView* bar) { m_ControlView = bar; }

    // Reads under lockBuffer.
    const uint32_t* GetRawData() const { return m_RawData.get(); }
    int32_t GetRawDataCX() const { return m_RawDataCX; }
    int32_t GetRawDataCY() const { return m_RawDataCY; }
    const uint32_t* GetLastRawData() const { return m_LastRawData.get(); }
    int32_t GetLastRawDataCX() const { return m_LastRawDataCX; }
    int32_t GetLastRawDataCY() const { return m_LastRawDataCY; }
    bool GetUpdateRawData() const { return m_UpdateRawData; }
    // Takes and clears m_UpdateRawData (the texture upload); under lockBuffer.
    bool TakeUpdateRawData();
    const CSoundSpectrum& Spectrum() const { return m_Spectrum; }
    // The rectangle last applied (backing-store pixels, bottom-left origin).
    Viewport GetCurViewPort() const { return m_CurViewPort; }
    // Where the picture goes in a W x H view for the current frame and the
    // settings; also stores it as the current viewport (a change resets the
    // cursor). Main thread, under lockBuffer.
    Viewport ApplyViewport(int32_t viewW, int32_t viewH);
    // Draws the frame into a W x H image as the view shows it (black, the
    // picture in its rectangle): the QPainter path.
    QImage RenderImage(int32_t viewW, int32_t viewH);
    // true when the picture is drawn by the OpenGL child: only on graphics
    // hardware, since on Mesa's software renderers the texture upload and
    // the window's composition through OpenGL cost more of the processor
    // per picture than QPainter and leave a 1080p60 movie short of time.
    bool UsesOpenGL() const { return m_GL != nullptr; }
    // Tests: views made while on take the OpenGL child on a software
    // renderer too (its texture path is then testable under Xvfb).
    static void AllowSoftwareOpenGLForTest(bool on);

    // The viewport rule: frame w x h into a view W x H with the ratio mode
    // (0 fit, 1 stretch, 2 fill, else 1:1) and aspect (1 4:3, 2 16:9).
    static Viewport ComputeViewport(int32_t w, int32_t h, int32_t viewW, int32_t viewH, int32_t ratio, int32_t aspect);
    // Text bitmap of a line at point size p: white on 0xFF000080 drawn at
    // three times the size, cut with "..." while wider than 1350 pixels,
    // scaled to a third, rows bottom-up; shown (optional) receives the text
    // drawn. Needs a QGuiApplication.
    static std::unique_ptr<uint32_t[]> MakeTextBitmap(const char* text, int32_t pointSize, int32_t* cx, int32_t* cy,
                                                      std::string* shown = nullptr);

protected:
    // The QPainter path into p: the W x H device pixels of the view, scale
    // device pixels to p's unit.
    void PaintFrame(QPainter& p, int32_t viewW, int32_t viewH, double scale);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // With m_BufferMutex held: keeps a frame as the still picture; applies
    // the colour adjustment and the overlays to m_RawData.
    void keepRawData(const uint32_t* pixels, int32_t cx, int32_t cy);
    void composeRawData(int32_t cx, int32_t cy);
    void drawAudioVideo(uint32_t* pixels, int32_t cx, int32_t cy);
    void DrawTitleBmp(uint32_t* pixels, int32_t cx, int32_t cy, bool reverse);
    void DrawTimeBmp(uint32_t* pixels, int32_t cx, int32_t cy, bool reverse);
    void DrawSpectrumPanel(uint32_t* pixels, int32_t x0, int channel);
    // Overlay buttons and the volume meter (a later part of the view).
    void addControl(uint32_t* pixels, int32_t cx, int32_t cy);
    void addVolume(uint32_t* pixels, int32_t cx, int32_t cy);
    double BackingRatio() const;
    uint32_t Now() const;
    void ReleaseButton(uint32_t heldMs);
    void FitWindowToPicture();
    void ShowPopupMenu(QPoint global);
    ControlView* Bar() const;
    bool WebRemoteOn() const { return m_Hooks.webRemoteOn && m_Hooks.webRemoteOn(); }

    std::unique_ptr<uint32_t[]> m_TitleBmpRawData;
    int32_t m_TitleBmpCX = 0;
    int32_t m_TitleBmpCY = 0;
    char m_LastTitleStr[1024] = {};
    std::unique_ptr<uint32_t[]> m_TimeBmpRawData;
    int32_t m_TimeBmpCX = 0;
    int32_t m_TimeBmpCY = 0;
    char m_LastTimeStr[1024] = {};
    bool m_UpdateRawData = false;
    int32_t m_LastRawDataCX = 0;
    int32_t m_LastRawDataCY = 0;
    int32_t m_RawDataCX = 0;
    int32_t m_RawDataCY = 0;
    Viewport m_CurViewPort;
    std::unique_ptr<uint32_t[]> m_LastRawData;
    using RawBuffer = std::unique_ptr<uint32_t[], VideoViewRawDataFree>;
    using RawDataFree = VideoViewRawDataFree;
    RawBuffer m_RawData;  // m_RawDataWords long (a draw record's length once taken)
    size_t m_RawDataWords = 0;
    std::unique_ptr<uint32_t[]> m_NoVideoEffectBuf;  // 640 x 360 work picture
    std::unique_ptr<uint32_t[]> m_AudioIcon;
    int32_t m_AudioIconCX = 0;
    int32_t m_AudioIconCY = 0;
    ControlView* m_ControlView = nullptr;
    // Guards m_RawData, m_LastRawData, their sizes and m_UpdateRawData (see
    // lockBuffer). Recursive: RedrawLastRawData and DrawRawDataTake hold it
    // and call DrawRawData, and the OpenGL paint holds it and calls
    // TakeUpdateRawData; each takes it again.
    std::recursive_mutex m_BufferMutex;
    CSoundSpectrum m_Spectrum;
    GLFrameSurface* m_GL = nullptr;  // child; NULL without OpenGL

    // Overlay state: written on the main thread, read by the composing
    // thread without a lock (single integers).
    std::atomic<int32_t> m_LastVolumeL{0};
    std::atomic<int32_t> m_LastVolumeR{0};
    std::atomic<int32_t> m_PointerX{0};  // backing-store pixels, bottom-left origin
    std::atomic<int32_t> m_PointerY{0};
    std::atomic<uint32_t> m_LastMoveTick{0};  // 0: the pointer last moved outside
    std::atomic<int32_t> m_Pointed{-1};
    std::atomic<bool> m_Pressed{false};
    std::atomic<uint32_t> m_PressTick{0};
    std::atomic<bool> m_ButtonsDrawn{false};
    int m_ClickCount = 0;
    bool m_Timer0Busy = false;
    QTimer* m_Timer0 = nullptr;                  // child
    std::unique_ptr<uint32_t[]> m_ControlImage;  // 1536 x 256, NULL until loaded
    std::unique_ptr<uint32_t[]> m_Strip;         // 1408 x 256
    bool m_ControlImageTried = false;
    tagVideoViewHooks m_Hooks;
    std::function<uint32_t()> m_Tick;
};

}  // namespace zemplayer
