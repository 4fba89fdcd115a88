#pragma once
// ZEMCut's control bar: the strip under the preview with the seek slider
// (marks, item ticks, composition and zoom ranges), the volume slider, five
// image buttons, the speaker, the status text and the time. The bar keeps a
// small model that the controller and the command thread set from any
// thread; every change renders the whole bar into one 32-bit bitmap on the
// calling thread and asks the main thread to show it.
//
// Layout values and positions are backing pixels (points x the controller's
// whole-number HiDPI ratio r), y from the top unless said otherwise.

#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CPngRes.h"
#include "EditCommandTargets.h"

class CQue;
class QMouseEvent;
class TransparentWindow;
struct tagMyCGContextRef;

namespace zemcut {

class AppDelegate;
struct tagGetMovieImageObj;

// The editor's button images: id and file name, ending with id -1.
extern const tagPngResDat g_EditorPngResTable[];

// clang-format off
// The layout fields, in their order (getters NAME_(), setters setNAME).
#define ZEM_EDITOR_BAR_LAYOUT(X) \
    X(WNDCONTROL_CY) \
    X(SLIDER_X) \
    X(SLIDER_Y) \
    X(SLIDER_CY) \
    X(BAR_CX) \
    X(BAR_CY) \
    X(SPACE_CX) \
    X(PLAYBUTTON_X) \
    X(PLAYBUTTON_Y) \
    X(PLAYBUTTON_CX) \
    X(PLAYBUTTON_CY) \
    X(NEXTBUTTON_X) \
    X(NEXTBUTTON_Y) \
    X(NEXTBUTTON_CX) \
    X(NEXTBUTTON_CY) \
    X(BEFOREBUTTON_X) \
    X(BEFOREBUTTON_Y) \
    X(BEFOREBUTTON_CX) \
    X(BEFOREBUTTON_CY) \
    X(STARTBUTTON_X) \
    X(STARTBUTTON_Y) \
    X(STARTBUTTON_CX) \
    X(STARTBUTTON_CY) \
    X(ENDBUTTON_X) \
    X(ENDBUTTON_Y) \
    X(ENDBUTTON_CX) \
    X(ENDBUTTON_CY) \
    X(SEEKTEXT_X) \
    X(SEEKTEXT_Y) \
    X(VSLIDER_X) \
    X(VSLIDER_Y) \
    X(VSLIDER_CX) \
    X(VSLIDER_CY) \
    X(SPEAKER_CX) \
    X(SPEAKER_CY) \
    X(SPEAKER_X) \
    X(SPEAKER_Y) \
    X(VBAR_CX) \
    X(VBAR_CY) \
    X(TEXTAREA_CY) \
    X(m_TextHeight)
// clang-format on

class ControlView : public QWidget, public IControlBarModel {
    Q_OBJECT
public:
    enum : int32_t {
        PARTS_NONE = -1,
        PARTS_PLAYBUTTON = 0,
        PARTS_NEXTBUTTON = 1,
        PARTS_BEFOREBUTTON = 2,
        PARTS_SLIDERBAR = 3,
        PARTS_SLIDER = 4,
        PARTS_VBAR = 5,
        PARTS_VSLIDER = 6,
        PARTS_SPEAKER = 7,
        PARTS_STARTBUTTON = 8,
        PARTS_ENDBUTTON = 9,
    };
    static constexpr int kTimerMs = 100;
    static constexpr size_t kTextSize = 256;

    explicit ControlView(QWidget* parent = nullptr);
    ~ControlView() override;

    // The controller whose ratio, start-up state and modeless-dialog flag
    // the bar follows; none: ratio 1 and nothing drawn.
    void setController(AppDelegate* app) { m_App = app; }

    // ---- model (any thread) ----
    void setAllLen(double length) override;
    void setCurPos(double seconds) override;
    void setText(const char* utf8) override;
    void setPlayStat(int32_t playing) override;
    void setMark(int32_t which, double seconds) override;
    void setBlockMark(int32_t n, const double* table) override;
    void setMute(int32_t mute) override;
    // Both take ownership of an array made with new[]; NULL with 0 clears.
    void setTelopPicMark(uint32_t n, tagTelopPicMark* marks) override;
    void setZoomMark(uint32_t n, tagZoomMark* marks) override;
    void setEnable(int32_t enable);
    double getCurPos() override;
    double getAllLen() override;
    double getSeekPos() override;
    double getVolume() override;
    double getMark(int32_t which) override;
    int32_t getMute() override;

    // ---- drawing ----
    void initVars();
    void initRes(double r);
    void makeBitmap();
    void exeDraw();
    // What a paint does before the blit: layout, images and bitmap for the
    // current width, then a fresh render. False until the controller has
    // finished starting up.
    bool prepareBitmap();
    int32_t checkPartsArea(double x, double y);
    bool checkEnable(int32_t part);
    void exeHighLight(double x, double y);
    // False while a modeless dialog is open: the bar then takes no mouse input.
    bool acceptsMouseInput() const;
    void setTimer(int32_t n);
    void killTimer(int32_t n);
    // The drag polls: post the dragged position (0) or volume (1) when it
    // changed since the last post; the seek preview's tick (2).
    void onTimer0();
    void onTimer1();
    void onTimer2();

    // ---- pointer (main thread; positions in points within the bar, y
    // from the top as Qt gives them) ----
    void mouseMoved(double px, double py);
    void mouseDown(double px, double py);
    void mouseUp(double px, double py);

    // ---- the seek preview (main thread) ----
    // s: timeline seconds; posX: the pointer's x in the bar, points; posY:
    // the track's y in backing pixels (SLIDER_Y).
    void CreateSeekPreviewWnd(double s, int32_t posX, int32_t posY);
    void DrawSeekPreviewWnd(double s, int32_t posX, int32_t posY);
    void DestroySeekPreviewWnd();
    TransparentWindow* seekPreviewWindow() const { return m_SeekPreviewWnd.get(); }
    tagGetMovieImageObj* seekPreviewObj() const { return m_SeekPreviewObj; }
    double m_SeekPreviewCurPos_() const { return m_SeekPreviewCurPos; }
    double m_SeekPreviewDrawPos_() const { return m_SeekPreviewDrawPos; }
    // Milliseconds for the preview's rest; GetTickCount unless a test sets it.
    std::function<uint32_t()> m_TickSource;
    // Openings and redraws of the preview's bitmap (watchers).
    int m_SeekPreviewDrawCount = 0;
    // The running timer of a number, or NULL.
    QTimer* timer(int32_t n) const { return (n >= 0 && n < 3) ? m_Timers[n].get() : nullptr; }

    // A copy of the bitmap (empty before the first layout).
    QImage bitmapImage();
    static void FormatTimeText(double pos, double len, bool secondsDisplay, bool loop, char* out, size_t size);

    // Watchers: each button or speaker image drawn, and each render.
    std::function<void(int id)> m_ImageDrawHook;
    std::atomic<int> m_MakeBitmapCount{0};

    // ---- fields with their getters and setters ----
#define ZEM_BAR_FIELD_ACCESS(name)                                                                                     \
    int32_t name##_() const { return name; }                                                                           \
    void set##name(int32_t value) { name = value; }
    ZEM_EDITOR_BAR_LAYOUT(ZEM_BAR_FIELD_ACCESS)
#undef ZEM_BAR_FIELD_ACCESS
    bool m_ResInitEnd_() const { return m_ResInitEnd; }
    void setM_ResInitEnd(bool v);
    void setM_LButtonOn(bool v);
    void setM_HighLightParts(int32_t v);
    int32_t m_HighLightParts_() const { return m_HighLightParts; }
    void setM_CurMode(int32_t v);
    int32_t m_CurMode_() const { return m_CurMode; }
    void setM_Volume(double v);
    void setM_SeekPos(double v);
    void setM_CmdQue(CQue* q) { m_CmdQue = q; }
    bool m_InPlay_() const { return m_InPlay; }
    bool m_Enable_() const { return m_Enable; }
    int32_t m_SeekWidth_() const { return m_SeekWidth; }
    int32_t m_Cx_() const { return m_Cx; }
    uint32_t m_SeekPreviewDeleteReq_() const { return m_SeekPreviewDeleteReq; }
    double m_LastDrawPos_() const { return m_LastDrawPos; }
    double m_LastPos_() const { return m_LastPos; }
    CQue* m_CmdQue_() const { return m_CmdQue; }
    std::string text();
    CPngRes& pngRes() { return m_PngRes; }
    double drawRatio() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void drawPlaySlider(tagMyCGContextRef* ctx);
    void drawVolume(tagMyCGContextRef* ctx);
    void drawPlayButton(tagMyCGContextRef* ctx);
    void drawNextButton(tagMyCGContextRef* ctx);
    void drawBeforeButton(tagMyCGContextRef* ctx);
    void drawStartButton(tagMyCGContextRef* ctx);
    void drawEndButton(tagMyCGContextRef* ctx);
    void drawSpeaker(tagMyCGContextRef* ctx);
    void drawImage(int id, tagMyCGContextRef* ctx);
    // The image of a button by its look: unusable, usable, highlighted, pressed.
    int buttonImage(int32_t part, const int (&ids)[4]);
    int32_t knobX() const;  // seek knob's left edge, with a length only
    int32_t volumeLeft() const;
    void updateCursor();
    uint32_t tickNow() const;
    // A track time for a backing-pixel x: (x - SLIDER_X) x length / width.
    double trackTime(double x);
    // The picture for the preview scaled to its box (pw x ph pixels), from
    // the grabber; false without one.
    bool seekPreviewPicture(double s, std::unique_ptr<uint32_t[]>* out, int32_t* pw, int32_t* ph);
    void drawSeekPreview(double s, int32_t posX, int32_t posY, const uint32_t* picture, int32_t pw, int32_t ph);
    void freeSeekPreviewObj();

    AppDelegate* m_App = nullptr;
    // Guards the bar's model and its drawing: the fields below up to
    // m_Ratio (the layout, the marks, the text, m_MemCtx and m_Pixels) and
    // m_PngRes; the setters on any thread and the drawing take it.
    // Recursive: paintEvent holds it and calls prepareBitmap, which takes it
    // again and calls initRes and makeBitmap, which take it too.
    mutable std::recursive_mutex m_Mutex;

    bool m_ResInitEnd = false;
    bool m_LButtonOn = false;
    bool m_InPlay = false;
    bool m_Mute = false;
    bool m_Enable = true;
#define ZEM_BAR_FIELD(name) int32_t name = 0;
    ZEM_EDITOR_BAR_LAYOUT(ZEM_BAR_FIELD)
#undef ZEM_BAR_FIELD
    int32_t m_HighLightParts = PARTS_NONE;
    int32_t m_CurMode = 0;
    int32_t m_Cx = -1;
    int32_t m_Cy = -1;
    int32_t m_SeekWidth = 0;
    uint32_t m_SeekPreviewTick = 0;
    uint32_t m_SeekPreviewDeleteReq = 0;
    CQue* m_CmdQue = nullptr;
    tagMyCGContextRef* m_MemCtx = nullptr;
    std::vector<uint32_t> m_Pixels;  // the bitmap m_MemCtx draws into
    double m_AllLen = 0.0;
    double m_CurPos = 0.0;
    double m_LastPos = 0.0;
    double m_MarkPosS = -1.0;
    double m_MarkPosE = -1.0;
    double m_Volume = 1.0;
    double m_SeekPos = 0.0;
    char m_Text[kTextSize] = {};
    std::vector<double> m_BlockMark;
    std::unique_ptr<tagTelopPicMark[]> m_TelopPicMark;
    uint32_t m_TelopPicMarkNum = 0;
    std::unique_ptr<tagZoomMark[]> m_ZoomMark;
    uint32_t m_ZoomMarkNum = 0;
    double m_LastDrawPos = -1000.0;
    double m_SeekPreviewCurPos = -1.0;
    double m_SeekPreviewDrawPos = -1.0;
    double m_Ratio = 1.0;  // r of the current layout
    std::unique_ptr<QTimer> m_Timers[3];
    double m_MouseCurX = 0.0;  // the pointer in the bar, points
    std::unique_ptr<TransparentWindow> m_SeekPreviewWnd;
    tagGetMovieImageObj* m_SeekPreviewObj = nullptr;
    // Re-entry guards: a tick or call arriving during a slow decode is skipped.
    bool m_InTimer2 = false;
    bool m_InCreate = false;
    bool m_InDestroy = false;
    CPngRes m_PngRes;
};

}  // namespace zemcut
