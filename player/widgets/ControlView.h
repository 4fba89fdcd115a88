#pragma once
// ControlView: the control bar under the video view. A text line with the
// open file's name, the seek slider with the play time, the play button,
// the speed display with its up and down arrows, the speaker (mute) button
// and the volume slider. The bar draws itself into its own bitmap with the
// drawing helpers and the button images, and turns presses, drags and the
// wheel into commands on g_PlayerCmdQue.
//
// Geometry is in backing-store pixels (r = AppControllerState().hiDpiRatio,
// the controller's m_HiDpiRatio), y from the top of the bar; the widget's
// own size is in points.
//
// Threads: the setters run on the command thread, the web application's
// threads and the main thread; a redraw (exeDraw) draws the bitmap on the
// calling thread under m_Mutex and posts the repaint to the main thread.
// Pointer, wheel, key and timer handling run on the main thread.

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CPngRes.h"
#include "IControlView.h"
#include "SeekPreview.h"

struct tagMyCGContextRef;

namespace zemplayer {

class ControlView : public QWidget, public IControlView {
    Q_OBJECT
public:
    // The parts of the bar (checkPartsArea), -1 for none.
    enum : int32_t {
        kPartNone = -1,
        kPartPlay = 1,
        kPartSeekThumb = 2,
        kPartSeekTrack = 3,
        kPartVolumeThumb = 4,
        kPartVolumeTrack = 5,
        kPartSpeaker = 6,
        kPartSpeedText = 7,
        kPartSpeedUp = 8,
        kPartSpeedDown = 9,
        kPartSeekBand = 12,
    };
    // m_CurMode
    enum : int32_t { kModeIdle = 0, kModeSeekDrag = 1, kModeVolumeDrag = 2 };

    explicit ControlView(QWidget* parent);
    ~ControlView() override;

    // ---- IControlView (command thread and others) ----
    void setM_AllLen(double seconds) override { m_AllLen = seconds; }
    double GetAllLen() const { return m_AllLen; }
    void SetCurPos(double seconds) override;
    void setM_CurPos(double seconds) override { m_CurPos = seconds; }
    double GetCurPos() override { return m_CurPos; }
    // Copies at most 255 bytes, cut back to a whole UTF-8 character; redraws.
    void SetText(const char* utf8) override;
    const char* GetText() const { return m_Text; }
    void updateBitmap() override { exeDraw(); }
    void SetPlayStat(int playing) override { m_InPlay = playing != 0; }
    bool InPlay() override { return m_InPlay; }
    void Reset() override;
    void SetMute(bool mute) override;
    bool GetMute() const { return m_Mute; }
    void SetVolume(double volume) override;
    double GetVolume() override { return m_Volume; }
    void SetSpeedVal(double speed) override;
    void SetDrawSpeed(bool enabled) override { m_DrawSpeed = enabled; }

    // The bar's height in pixels (valid after the first layout).
    int32_t GetWndControlCY() const { return WNDCONTROL_CY; }
    // false forces a new layout and bitmap at the next paint.
    void setM_ResInitEnd(bool done) { m_ResInitEnd = done; }
    // Draws the bitmap (when one exists) and asks the main thread to show it.
    void exeDraw();

    // Computes the layout for the draw ratio r and loads the button images.
    void initRes(double r);
    // The part under (x, y) in pixels from the top left, and whether it
    // responds now.
    int32_t checkPartsArea(int32_t x, int32_t y) const;
    bool checkEnable(int32_t part) const;

    // The bar's bitmap (int(r x width) x int(r x height) 0xAARRGGBB words)
    // as last drawn; NULL before the first layout. Main thread.
    QImage GetBitmapImage();
    // Makes the layout and bitmap for the widget's current size now (what
    // the first paint does), so a hidden bar can be drawn and inspected.
    void LayoutNow();

    // The drag polls (timers 0 and 1) and the seek-preview poll (timer 2),
    // each every 0.1 s; public so that tests can step them.
    void onTimer0();
    void onTimer1();
    void onTimer2();

    // State read by the tests and the window.
    int32_t GetCurMode() const { return m_CurMode; }
    int32_t GetHighLightParts() const { return m_HighLightParts; }
    int32_t GetSeekWidth() const { return m_SeekWidth; }
    // Layout values (pixels).
    int32_t SliderX() const { return SLIDER_X; }
    int32_t SliderY() const { return SLIDER_Y; }
    int32_t VSliderY() const { return VSLIDER_Y; }
    int32_t SpeedTextY() const { return SPEEDTEXT_Y; }
    // Counts the bitmaps drawn by exeDraw (tests of the redraw rule).
    int32_t GetDrawCount() const { return m_DrawCount; }

    // "%02d:%02d:%02d/%02d:%02d:%02d" of a position and a length in seconds.
    static void FormatTimeText(double pos, double len, char* out, size_t size);
    // The wheel and keys of the bar and of the video view alike: a wheel
    // turn posts CMD_STEP (+1 towards the user) while a movie is open and
    // fewer than 4 commands wait; keys go to the controller with the shift
    // and control state first (press true also runs the key).
    static void PostWheelStep(QWheelEvent* event);
    // The seek preview over the track (its picture source is set by the
    // program).
    SeekPreview& Preview() { return m_Preview; }
    static void ForwardKey(QKeyEvent* event, bool press);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void initVars();
    void makeBitmap();  // under m_Mutex
    void makeLayoutLocked();
    double DrawRatio() const;
    int32_t BitmapWidth() const;
    // x, y in pixels from the top from a widget position in points.
    void ToPixels(const QPointF& pos, int32_t* x, int32_t* y) const;
    void exeHighLight(int32_t x, int32_t y);
    void moveTo(int32_t x, int32_t y);
    void updateCursor();
    // The seek position at pixel x; false when the track has no length.
    bool SeekPosAt(int32_t x, double* pos) const;
    double VolumeAt(int32_t x) const;
    void PostDouble(int32_t code, double value);
    // The seek preview: the pointed time, and closing the window.
    void ShowSeekPreview(double seconds);
    void DestroySeekPreviewWnd();
    SeekPreview::tagPlace PreviewPlace();

    std::atomic<bool> m_InPlay{false};  // the web remote reads it (InPlay)
    bool m_ResInitEnd = false;
    bool m_LButtonOn = false;
    bool m_DrawSpeed = false;
    bool m_Mute = false;
    bool m_Enable = true;

    int32_t WNDCONTROL_CY = 0;
    int32_t TEXTAREA_CY = 0;
    int32_t SLIDER_X = 0;
    int32_t SLIDER_Y = 0;
    int32_t SLIDER_CY = 0;
    int32_t BAR_CX = 0;
    int32_t BAR_CY = 0;
    int32_t SPACE_CX = 0;
    int32_t PLAYBUTTON_X = 0;
    int32_t PLAYBUTTON_Y = 0;
    int32_t PLAYBUTTON_CX = 0;
    int32_t PLAYBUTTON_CY = 0;
    int32_t VSLIDER_X = 0;
    int32_t VSLIDER_Y = 0;
    int32_t VSLIDER_CX = 0;
    int32_t VSLIDER_CY = 0;
    int32_t VBAR_CX = 0;
    int32_t VBAR_CY = 0;
    int32_t SPEAKER_CX = 0;
    int32_t SPEAKER_CY = 0;
    int32_t SPEAKER_X = 0;
    int32_t SPEAKER_Y = 0;
    int32_t SEEKTEXT_X = 0;
    int32_t SEEKTEXT_Y = 0;
    int32_t SPEEDTEXT_X = 0;
    int32_t SPEEDTEXT_Y = 0;
    int32_t SPEEDTEXT_CX = 0;
    int32_t SPEEDTEXT_CY = 0;
    int32_t SPEEDUP_CX = 0;
    int32_t SPEEDDOWN_CX = 0;
    int32_t SPEEDOFFSET = 0;
    int32_t SPEEDOFFSET1 = 0;
    int32_t SPEEDOFFSET2 = 0;

    int32_t m_HighLightParts = kPartNone;
    int32_t m_CurMode = kModeIdle;
    int32_t m_Cx = 0;  // points
    int32_t m_Cy = 0;
    int32_t m_SeekWidth = 0;
    int32_t m_DrawCount = 0;
    double m_LayoutRatio = 1.0;  // r of the current layout

    double m_AllLen = 0.0;
    double m_Volume = 1.0;
    double m_SpeedVal = 1.0;
    // Read by the web remote's threads (GetCurPos).
    std::atomic<double> m_CurPos{0.0};
    double m_LastPos = 0.0;
    double m_LastCurSec = 0.0;
    char m_Text[256] = {};

    // Guards the bitmap and its context (drawn by exeDraw on any thread,
    // shown by paintEvent): m_Bits, m_MemCtx, m_PngRes, m_Text and the
    // layout makeLayoutLocked computes.
    // Recursive: paintEvent and LayoutNow hold it and call makeBitmap,
    // which takes it again.
    std::recursive_mutex m_Mutex;
    std::unique_ptr<uint32_t[]> m_Bits;
    tagMyCGContextRef* m_MemCtx = nullptr;
    CPngRes m_PngRes;

    QTimer m_Timer0;
    QTimer m_Timer1;
    QTimer m_Timer2;
    SeekPreview m_Preview;
    int m_MouseX = 0;  // the pointer's last x in the bar, points
};

}  // namespace zemplayer
