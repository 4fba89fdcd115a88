/*
 * Draws the editor's control bar into an off-screen bitmap and tells which part of it lies under a
 * point. Model setters change fields under one recursive mutex, then call exeDraw, which renders
 * on the calling thread and posts a repaint to the main thread. The paint handler builds the
 * layout and the bitmap context when the width or scale setup calls for it, renders again and
 * copies the result to the widget. Layout, drawing and hit tests share device-pixel coordinates,
 * and the hit test for the knob relies on the track width stored by the last render. Until a first
 * successful paint there is no context, so a render request leads to nothing but the repaint.
 */
#include "ControlView.h"

#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AppDelegate.h"
#include "EditorConfig.h"
#include "EditorDrawing.h"
#include "EditorState.h"
#include "MainQueue.h"
#include "MovieImageGrabber.h"
#include "MyCGContext.h"
#include "TransparentWindow.h"

namespace zemcut {

// The ids are written as plain numbers in initRes and in the draw methods, so renumbering an entry
// here means changing those lists too. The entry with id -1 and a null name ends the table.
const tagPngResDat g_EditorPngResTable[] = {
    {0, "before_disable.png"},
    {1, "before_highlight.png"},
    {2, "before_normal.png"},
    {3, "before_push.png"},
    {4, "end_disable.png"},
    {5, "end_highlight1.png"},
    {6, "end_highlight2.png"},
    {7, "end_normal1.png"},
    {8, "end_normal2.png"},
    {9, "end_push1.png"},
    {10, "end_push2.png"},
    {11, "next_disable.png"},
    {12, "next_highlight.png"},
    {13, "next_normal.png"},
    {14, "next_push.png"},
    {15, "play_disable.png"},
    {16, "play_highlight.png"},
    {17, "play_normal.png"},
    {18, "play_push.png"},
    {19, "speaker_highlight1.png"},
    {20, "speaker_highlight2.png"},
    {21, "speaker_normal1.png"},
    {22, "speaker_normal2.png"},
    {23, "start_disable.png"},
    {24, "start_highlight1.png"},
    {25, "start_highlight2.png"},
    {26, "start_normal1.png"},
    {27, "start_normal2.png"},
    {28, "start_push1.png"},
    {29, "start_push2.png"},
    {30, "stop_disable.png"},
    {31, "stop_highlight.png"},
    {32, "stop_normal.png"},
    {33, "stop_push.png"},
    {-1, nullptr},
};

namespace {

constexpr int kMaxImages = 100;
constexpr uint32_t kMarkGrey = 0xFF606060;   // (96, 96, 96)
constexpr uint32_t kTrackGrey = 0xFF808080;  // (128, 128, 128)

// Positions come from list files too (a zoom start of NaN or -1e300): they
// are pinned far outside any bar, where the difference of two still fits in
// 32 bits, and NaN counts as 0.
int32_t Trunc(double v)
{
    constexpr double kFar = 1 << 28;
    // Only NaN differs from itself. It has to be caught before the clamp, which would hand it
    // through unchanged, and converting NaN to an integer is undefined. Other values lose their
    // fraction towards zero, so 2.9 gives 2 and -2.9 gives -2.
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -kFar, kFar));
}

}  // namespace

ControlView::ControlView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("controlBar"));
    // Qt skips erasing the background for this widget, so paintEvent has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt delivers move events only while a button is held, and hovering could
    // not highlight a part.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    initVars();
    // The seek-preview timer runs for the program's life.
    setTimer(2);
}

ControlView::~ControlView()
{
    // The timers call slots on this object, so they go first, before the members those slots may
    // use are torn down.
    for (auto& t : m_Timers) t.reset();
    m_SeekPreviewWnd.reset();
    // The controller may already be gone at the program's end; the grabber
    // holds nothing of it.
    delete m_SeekPreviewObj;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_MemCtx) DeleteMyCGContext(m_MemCtx);
    m_MemCtx = nullptr;
}

// The process-wide smoothing flag stays as it is: frame scalers on other
// threads read it, and the speaker images ask the image loader directly.
void ControlView::initVars()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Text[0] = '\0';
    m_HighLightParts = PARTS_NONE;
    m_InPlay = m_Mute = m_LButtonOn = m_ResInitEnd = false;
    m_Enable = true;
    m_BlockMark.clear();
    m_TelopPicMark.reset();
    m_TelopPicMarkNum = 0;
    m_ZoomMark.reset();
    m_ZoomMarkNum = 0;
    if (m_MemCtx) DeleteMyCGContext(m_MemCtx);
    m_MemCtx = nullptr;
    // A widget's width is never -1, so this forces prepareBitmap to build the layout and the
    // context at the next paint.
    m_Cx = m_Cy = -1;
    m_AllLen = m_CurPos = 0.0;
    m_CurMode = 0;
    // A negative mark position means that the mark is not set; the drawing and checkEnable test
    // for >= 0, which makes 0.0 a valid mark.
    m_MarkPosS = m_MarkPosE = -1.0;
    m_Volume = 1.0;
    // Far enough from any real position that the first setCurPos is not held back by its 0.2
    // second threshold.
    m_LastDrawPos = -1000.0;
    m_SeekPreviewCurPos = m_SeekPreviewDrawPos = -1.0;
    m_SeekPreviewTick = 0;
}

// Device pixels per logical pixel. Falls back to 1.0 without an application object or with a ratio
// that is not positive, so the layout never collapses to zero size or turns negative.
double ControlView::drawRatio() const
{
    const double r = m_App ? m_App->m_HiDpiRatio : 1.0;
    return r > 0.0 ? r : 1.0;
}

bool ControlView::acceptsMouseInput() const { return !(m_App && m_App->m_ModelessDlgExist); }

// ---- model ----

void ControlView::setAllLen(double length)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_AllLen = length;
    }
    exeDraw();
}

void ControlView::setCurPos(double seconds)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // In mode 1 the position is owned by someone other than the caller, so the update is
        // dropped entirely: neither the stored position nor the redraw threshold moves.
        if (m_CurMode == 1) return;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires; a negative length pins the position to 0.
        m_CurPos = std::clamp(seconds, 0.0, std::max(m_AllLen, 0.0));
        // The command thread moves the position too: the display switches
        // come from the published settings, never the record the menus write.
        if (!EditorState().m_PublishedConfig.Get()->m_TimeSec && std::fabs(m_LastDrawPos - seconds) < 0.2) return;
        m_LastDrawPos = seconds;
    }
    exeDraw();
}

// Cut at 255 bytes, backing off to the start of a character that would be
// split, so a Japanese caption never ends in half a character.
void ControlView::setText(const char* utf8)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        const char* s = utf8 ? utf8 : "";
        size_t n = std::strlen(s);
        // Example: one ASCII letter followed by three-byte characters. Byte 255 is then the last
        // byte of the character that starts at 253, so the loop steps back twice and 253 bytes are
        // kept. If byte 255 starts a character, all 255 bytes before it stay.
        if (n > kTextSize - 1) {
            n = kTextSize - 1;
            while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        }
        std::memcpy(m_Text, s, n);
        m_Text[n] = '\0';
    }
    exeDraw();
}

std::string ControlView::text()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Text;
}

void ControlView::setPlayStat(int32_t playing)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_InPlay = playing != 0;
    }
    exeDraw();
}

// Zero selects the start mark and any other value the end mark. A negative time removes the mark.
void ControlView::setMark(int32_t which, double seconds)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        (which != 0 ? m_MarkPosE : m_MarkPosS) = seconds;
    }
    exeDraw();
}

// The arrays are replaced under the mutex: a render on another thread may
// be walking the old ones.
void ControlView::setBlockMark(int32_t n, const double* table)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (n > 0 && table)
            m_BlockMark.assign(table, table + n);
        else
            m_BlockMark.clear();
    }
    exeDraw();
}

// Takes ownership of the array: the caller must not free it afterwards. The previous array is
// released here, and a null pointer forces the count to 0 so that the drawing loop never indexes
// it.
void ControlView::setTelopPicMark(uint32_t n, tagTelopPicMark* marks)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_TelopPicMark.reset(marks);
        m_TelopPicMarkNum = marks ? n : 0;
    }
    exeDraw();
}

// Ownership and the null case work as in setTelopPicMark.
void ControlView::setZoomMark(uint32_t n, tagZoomMark* marks)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_ZoomMark.reset(marks);
        m_ZoomMarkNum = marks ? n : 0;
    }
    exeDraw();
}

void ControlView::setMute(int32_t mute)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_Mute = mute != 0;
    }
    exeDraw();
}

void ControlView::setEnable(int32_t enable)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_Enable = enable != 0;
        // Disabling the bar also asks for the seek preview to be removed. Enabling it again does
        // not withdraw the request.
        if (!m_Enable) m_SeekPreviewDeleteReq = 1;
    }
    exeDraw();
}

// The return value is copied while the guard is still alive, so a reader on another thread cannot
// see a half-written double.
#define ZEM_BAR_LOCKED_READ(expr)                                                                                      \
    do {                                                                                                               \
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);                                                           \
        return expr;                                                                                                   \
    } while (0)

double ControlView::getCurPos() { ZEM_BAR_LOCKED_READ(m_CurPos); }
double ControlView::getAllLen() { ZEM_BAR_LOCKED_READ(m_AllLen); }
double ControlView::getSeekPos() { ZEM_BAR_LOCKED_READ(m_SeekPos); }
double ControlView::getVolume() { ZEM_BAR_LOCKED_READ(m_Volume); }
double ControlView::getMark(int32_t which) { ZEM_BAR_LOCKED_READ(which != 0 ? m_MarkPosE : m_MarkPosS); }
int32_t ControlView::getMute() { ZEM_BAR_LOCKED_READ(m_Mute ? 1 : 0); }
#undef ZEM_BAR_LOCKED_READ

// These setters change the field and nothing else. Unlike setCurPos or setMute they do not redraw,
// so a caller that wants the change on screen has to call exeDraw.
#define ZEM_BAR_LOCKED_SET(field)                                                                                      \
    do {                                                                                                               \
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);                                                           \
        field = v;                                                                                                     \
    } while (0)

void ControlView::setM_ResInitEnd(bool v) { ZEM_BAR_LOCKED_SET(m_ResInitEnd); }
void ControlView::setM_LButtonOn(bool v) { ZEM_BAR_LOCKED_SET(m_LButtonOn); }
void ControlView::setM_HighLightParts(int32_t v) { ZEM_BAR_LOCKED_SET(m_HighLightParts); }
void ControlView::setM_CurMode(int32_t v) { ZEM_BAR_LOCKED_SET(m_CurMode); }
void ControlView::setM_Volume(double v) { ZEM_BAR_LOCKED_SET(m_Volume); }
void ControlView::setM_SeekPos(double v) { ZEM_BAR_LOCKED_SET(m_SeekPos); }
#undef ZEM_BAR_LOCKED_SET

// ---- layout ----

void ControlView::initRes(double r)
{
    // Computes every coordinate in device pixels from the top left corner. Order matters, because
    // later values use earlier ones: nearly all need TEXTAREA_CY, the volume bar needs SLIDER_CY,
    // and SPEAKER_X needs VSLIDER_X and SPEAKER_CX. At a ratio of 1.5, TEXTAREA_CY is 24, SLIDER_Y
    // is 12 + 24 = 36 and WNDCONTROL_CY is 24 + 72 = 96.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Ratio = r;
    TEXTAREA_CY = Trunc(16 * r);
    const int32_t T = TEXTAREA_CY;
    WNDCONTROL_CY = Trunc(T + 48 * r);
    m_TextHeight = Trunc(12 * r);
    SLIDER_X = Trunc(70 * r);
    SLIDER_Y = Trunc(8 * r + T);
    SLIDER_CY = Trunc(4 * r);
    BAR_CX = Trunc(6 * r);
    BAR_CY = Trunc(3 * r);
    SPACE_CX = Trunc(10 * r);
    PLAYBUTTON_X = SPACE_CX;
    PLAYBUTTON_Y = T;
    PLAYBUTTON_CX = PLAYBUTTON_CY = Trunc(48 * r);
    NEXTBUTTON_X = Trunc(90 * r);
    NEXTBUTTON_Y = Trunc(T + 26 * r);
    NEXTBUTTON_CX = Trunc(24 * r);
    NEXTBUTTON_CY = T;
    BEFOREBUTTON_X = Trunc(60 * r);
    BEFOREBUTTON_Y = Trunc(T + 26 * r);
    BEFOREBUTTON_CX = Trunc(24 * r);
    BEFOREBUTTON_CY = T;
    STARTBUTTON_X = Trunc(120 * r);
    STARTBUTTON_Y = Trunc(T + 22 * r);
    STARTBUTTON_CX = STARTBUTTON_CY = Trunc(24 * r);
    ENDBUTTON_X = Trunc(150 * r);
    ENDBUTTON_Y = Trunc(T + 22 * r);
    ENDBUTTON_CX = ENDBUTTON_CY = Trunc(24 * r);
    SEEKTEXT_X = Trunc(200 * r);
    SEEKTEXT_Y = Trunc(T + 28 * r);
    VSLIDER_X = Trunc(330 * r);
    VSLIDER_Y = Trunc(32 * r + T);
    VSLIDER_CX = Trunc(50 * r);
    VSLIDER_CY = SLIDER_CY;
    SPEAKER_CX = SPEAKER_CY = T;
    SPEAKER_X = VSLIDER_X - SPEAKER_CX;
    SPEAKER_Y = Trunc(T + 28 * r);
    VBAR_CX = SLIDER_CY;
    VBAR_CY = Trunc(2 * r);

    m_PngRes.Init(g_EditorPngResTable, kMaxImages, r);
    const struct {
        int x, y;
        std::initializer_list<int> ids;
    } groups[] = {
        {PLAYBUTTON_X, PLAYBUTTON_Y, {15, 17, 16, 18, 30, 32, 31, 33}},
        {NEXTBUTTON_X, NEXTBUTTON_Y, {11, 13, 12, 14}},
        {BEFOREBUTTON_X, BEFOREBUTTON_Y, {0, 2, 1, 3}},
        {STARTBUTTON_X, STARTBUTTON_Y, {23, 26, 27, 24, 25, 28, 29}},
        {ENDBUTTON_X, ENDBUTTON_Y, {4, 7, 8, 5, 6, 9, 10}},
    };
    // The images of one button share a position, so switching its state swaps the picture in
    // place.
    for (const auto& g : groups)
        for (int id : g.ids) m_PngRes.LoadPng(id, g.x, g.y);
    // The speaker's thin lines stay crisp when enlarged.
    for (int id : {21, 19, 22, 20}) m_PngRes.LoadPng(id, SPEAKER_X, SPEAKER_Y, true);
}

// ---- rendering ----

void ControlView::exeDraw()
{
    // Renders at once on the caller's thread, while widget updates belong to the main thread and
    // are posted there. The QPointer turns the posted call into a no-op if the widget is destroyed
    // before it runs.
    makeBitmap();
    PostToMainThread([view = QPointer<ControlView>(this)] {
        if (view) view->update();
    });
}

// Returns false until the application has finished its start-up. True does not promise a context:
// a width or height of zero leaves m_MemCtx null, which paintEvent checks separately.
bool ControlView::prepareBitmap()
{
    if (!m_App || !m_App->m_InitEnd) return false;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Clearing m_ResInitEnd from outside forces a rebuild at the same width, for instance to pick
    // up a new ratio.
    if (width() != m_Cx || !m_ResInitEnd) {
        const double r = drawRatio();
        initRes(r);
        // The old context was given a pointer into m_Pixels, so it must go before assign() may
        // move that buffer. For the same reason m_Pixels must not be resized while a context
        // exists.
        if (m_MemCtx) DeleteMyCGContext(m_MemCtx);
        m_MemCtx = nullptr;
        m_Cx = width();
        m_Cy = height();
        const int w = Trunc(m_Cx * r);
        const int h = Trunc(m_Cy * r);
        if (w > 0 && h > 0) {
            m_Pixels.assign(static_cast<size_t>(w) * h, 0);
            m_MemCtx = CreateMyCGContextEx(w, h, m_Pixels.data(), Trunc(11 * r));
        }
        m_ResInitEnd = true;
    }
    makeBitmap();
    return true;
}

void ControlView::paintEvent(QPaintEvent*)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!prepareBitmap() || !m_MemCtx) return;
    QImage image = m_MemCtx->image->copy();
    // The bitmap is in device pixels; tagging it with the ratio makes Qt draw it at logical size.
    // A bar 800 wide at 1.5 has 1200 pixels per row and still fills 800 units.
    image.setDevicePixelRatio(m_Ratio);
    QPainter painter(this);
    // Source mode replaces what is underneath instead of blending with it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), image);
}

// Returns a deep copy that later renders do not touch, or a null image while there is no context.
QImage ControlView::bitmapImage()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_MemCtx ? m_MemCtx->image->copy() : QImage();
}

void ControlView::FormatTimeText(double pos, double len, bool secondsDisplay, bool loop, char* out, size_t size)
{
    const char* tail = loop ? "L" : "";
    if (secondsDisplay) {
        std::snprintf(out, size, "%.2lf / %.2lf%s", pos, len, tail);
        return;
    }
    const auto hms = [](double t, int* h, int* m, int* s) {
        *h = Trunc(t / 3600);
        const int rest = Trunc(t - *h * 3600.0);
        *m = rest / 60;
        *s = rest % 60;
    };
    int h0, m0, s0, h1, m1, s1;
    hms(pos, &h0, &m0, &s0);
    hms(len, &h1, &m1, &s1);
    std::snprintf(out, size, "%02d:%02d:%02d/%02d:%02d:%02d%s", h0, m0, s0, h1, m1, s1, tail);
}

void ControlView::makeBitmap()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    tagMyCGContextRef* ctx = m_MemCtx;
    if (!ctx) return;
    ++m_MakeBitmapCount;
    const double r = m_Ratio;
    const int32_t W = Trunc(m_Cx * r);
    const int32_t H = Trunc(m_Cy * r);
    const int32_t T = TEXTAREA_CY;

    FillMyCGContextRect(ctx, 0, 0, W, T, 0xFF404040);
    SetMyCGContextTextColor(ctx, 0xFFC0C0C0);
    DrawMyCGContextTextTop(ctx, Trunc(10 * r), Trunc(2 * r), m_Text);

    // The gradient below the text strip runs from (192, 192, 255) at the top towards (96, 96,
    // 160). Blue starts at 256, one more than a colour channel holds, hence the min. When the bar
    // is no taller than the strip the loop does not run, so there is no division by zero.
    const int32_t n = H - T;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(Trunc(192 - 96.0 * i / n));
        const uint32_t b = static_cast<uint32_t>(std::min(255, Trunc(256 - 96.0 * i / n)));
        FillMyCGContextRect(ctx, 0, T + i, W, 1, MakeRGBColor(c, c, b));
    }

    // The slider stores m_SeekWidth, which knobX and through it checkPartsArea read.
    drawPlaySlider(ctx);
    drawVolume(ctx);
    drawPlayButton(ctx);
    drawNextButton(ctx);
    drawBeforeButton(ctx);
    drawStartButton(ctx);
    drawEndButton(ctx);
    drawSpeaker(ctx);

    char time[kTextSize];
    // Drawn on the caller's thread (the command thread among them): the
    // published settings.
    const std::shared_ptr<const tagEditorConfig> settings = EditorState().m_PublishedConfig.Get();
    FormatTimeText(m_CurPos, m_AllLen, settings->m_TimeSec != 0, settings->m_LoopPlay != 0, time, sizeof time);
    SetMyCGContextTextColor(ctx, 0xFF404040);
    DrawMyCGContextTextTop(ctx, SEEKTEXT_X, SEEKTEXT_Y, time);
}

// Left edge of the seek knob in device pixels. Callers must make sure that m_AllLen is above 0. At
// ratio 1 and width 800 the track is 720 wide from x = 70, so 30 s of 120 s gives 180 + 70 = 250.
int32_t ControlView::knobX() const { return Trunc(m_SeekWidth * m_CurPos / m_AllLen + SLIDER_X); }

void ControlView::drawPlaySlider(tagMyCGContextRef* ctx)
{
    const double r = m_Ratio;
    const int32_t W = Trunc(m_Cx * r);
    m_SeekWidth = W - (SLIDER_X + SPACE_CX);
    const int32_t S = m_SeekWidth;
    const int32_t X0 = SLIDER_X;
    const int32_t Y0 = SLIDER_Y;
    const int32_t t = Trunc(2 * r);
    const bool hasLen = m_AllLen > 0;
    // Times past the end are pinned to the right end of the track. With a length of 120 s on that
    // 720 pixel track, a mark from 60 s to 200 s runs from 430 to 790. The division is reached
    // only under hasLen.
    const auto xOf = [&](double s) { return s > m_AllLen ? X0 + S : Trunc(s / m_AllLen * S + X0); };

    if (hasLen) {
        for (uint32_t i = 0; i < m_TelopPicMarkNum; ++i) {
            const tagTelopPicMark& m = m_TelopPicMark[i];
            const int32_t x0 = xOf(m.m_StartSec);
            const bool movie = m.m_Kind != 0;
            // The two kinds sit at different heights above the track, 3 and 5 units, so that
            // overlapping marks both stay visible. Zoom marks go below the track.
            FillMyCGContextRect(ctx, x0, Trunc(Y0 - (movie ? 3 : 5) * r), xOf(m.m_EndSec) - x0, t,
                                movie ? MakeRGBColor(255, 96, 96) : MakeRGBColor(96, 96, 255));
        }
        for (uint32_t i = 0; i < m_ZoomMarkNum; ++i) {
            const int32_t x0 = xOf(m_ZoomMark[i].m_StartSec);
            FillMyCGContextRect(ctx, x0, Y0 + SLIDER_CY, xOf(m_ZoomMark[i].m_EndSec) - x0, t,
                                MakeRGBColor(96, 96, 255));
        }
        const int32_t strokeY = Trunc(Y0 + SLIDER_CY + r);
        const int32_t footY = Trunc(Y0 + SLIDER_CY + 3 * r);
        if (m_MarkPosS >= 0) {
            const double xm = m_MarkPosS * S / m_AllLen + X0;
            // The start mark is an upright stroke with a foot pointing right, into the marked
            // range.
            FillMyCGContextRect(ctx, Trunc(xm), strokeY, t, Trunc(6 * r), kMarkGrey);
            FillMyCGContextRect(ctx, Trunc(xm), footY, Trunc(6 * r), t, kMarkGrey);
        }
        if (m_MarkPosE >= 0) {
            const int32_t xe = Trunc(m_MarkPosE * S / m_AllLen + X0);
            FillMyCGContextRect(ctx, xe, strokeY, t, Trunc(6 * r), kMarkGrey);
            // The end mark mirrors it: the foot starts 4 units left of the stroke and is 6 wide,
            // so at ratio 1 it ends flush with the right edge of the 2 pixel stroke.
            FillMyCGContextRect(ctx, Trunc(xe - 4 * r), footY, Trunc(6 * r), t, kMarkGrey);
        }
        for (double b : m_BlockMark)
            FillMyCGContextRect(ctx, Trunc(b * S / m_AllLen + X0), Trunc(Y0 - 5 * r), t, Trunc(4 * r), kMarkGrey);
    }

    FillMyCGContextRect(ctx, X0, Y0, S, Trunc(4 * r), kTrackGrey);
    const int32_t p = hasLen ? Trunc(S * m_CurPos / m_AllLen) : 0;
    FillMyCGContextRect(ctx, X0, Y0, p, Trunc(4 * r), m_Enable ? MakeRGBColor(0, 192, 0) : kTrackGrey);
    DrawMyCGContextLine(ctx, X0, Y0, X0 + S, Y0, static_cast<float>(r));

    // Later lines override earlier ones: green, then red while active or highlighted, then grey
    // when disabled, whatever the mode.
    uint32_t knob = MakeRGBColor(0, 192, 0);
    if (hasLen && (m_CurMode == 1 || m_HighLightParts == PARTS_SLIDERBAR)) knob = MakeRGBColor(224, 0, 0);
    if (!m_Enable) knob = MakeRGBColor(192, 192, 192);
    const int32_t kx = hasLen ? knobX() : X0;
    FillMyCGContextRect(ctx, kx, Y0 - BAR_CY, BAR_CX, 2 * BAR_CY + SLIDER_CY,
                        hasLen ? 0xFFFFFFFF : MakeRGBColor(224, 224, 224));
    FillMyCGContextRect(ctx, kx, Y0 - BAR_CY, BAR_CX, t, knob);
    FillMyCGContextRect(ctx, kx, Y0 + SLIDER_CY + BAR_CY, BAR_CX, t, knob);
}

// Keeps the volume bar at the right edge, but never left of VSLIDER_X, so that a narrow window
// does not push it over the time text. At ratio 1 a width of 800 gives 790 - 50 = 740, while a
// width of 350 would give 290 and is held at 330.
int32_t ControlView::volumeLeft() const
{
    const int32_t ri = Trunc(m_Ratio);
    return std::max(VSLIDER_X, (m_Cx - 10) * ri - VSLIDER_CX);
}

void ControlView::drawVolume(tagMyCGContextRef* ctx)
{
    const int32_t ri = Trunc(m_Ratio);
    const int32_t L = volumeLeft();
    FillMyCGContextRect(ctx, L, VSLIDER_Y, VSLIDER_CX, 4 * ri, kTrackGrey);
    FillMyCGContextRect(ctx, L, VSLIDER_Y, Trunc(VSLIDER_CX * m_Volume), 4 * ri,
                        m_Mute ? kTrackGrey : MakeRGBColor(192, 192, 0));
    DrawMyCGContextLine(ctx, L, VSLIDER_Y, L + VSLIDER_CX, VSLIDER_Y, 1.0f);
    const int32_t kx = Trunc(VSLIDER_CX * m_Volume + L);
    const bool hot = m_Enable && (m_CurMode == 2 || m_HighLightParts == PARTS_VBAR);
    const uint32_t cap = hot ? MakeRGBColor(224, 0, 0) : MakeRGBColor(192, 192, 0);
    FillMyCGContextRect(ctx, kx, VSLIDER_Y - VBAR_CY, VBAR_CX, 2 * VBAR_CY + VSLIDER_CY, 0xFFFFFFFF);
    FillMyCGContextRect(ctx, kx, VSLIDER_Y - VBAR_CY, VBAR_CX, 2 * ri, cap);
    FillMyCGContextRect(ctx, kx, VSLIDER_Y + VSLIDER_CY + VBAR_CY, VBAR_CX, 2 * ri, cap);
}

void ControlView::drawImage(int id, tagMyCGContextRef* ctx)
{
    if (m_ImageDrawHook) m_ImageDrawHook(id);
    m_PngRes.Draw(id, ctx);
}

// The ids are ordered disabled, normal, highlighted, pushed. The pushed picture needs both the
// highlight and the held button, so a press that wanders off the part shows it as normal again.
int ControlView::buttonImage(int32_t part, const int (&ids)[4])
{
    if (!checkEnable(part)) return ids[0];
    if (m_HighLightParts != part) return ids[1];
    return m_LButtonOn ? ids[3] : ids[2];
}

void ControlView::drawPlayButton(tagMyCGContextRef* ctx)
{
    static constexpr int kPlay[4] = {15, 17, 16, 18};
    static constexpr int kStop[4] = {15, 32, 31, 33};
    drawImage(buttonImage(PARTS_PLAYBUTTON, m_InPlay ? kStop : kPlay), ctx);
}

void ControlView::drawNextButton(tagMyCGContextRef* ctx)
{
    static constexpr int kIds[4] = {11, 13, 12, 14};
    drawImage(buttonImage(PARTS_NEXTBUTTON, kIds), ctx);
}

void ControlView::drawBeforeButton(tagMyCGContextRef* ctx)
{
    static constexpr int kIds[4] = {0, 2, 1, 3};
    drawImage(buttonImage(PARTS_BEFOREBUTTON, kIds), ctx);
}

void ControlView::drawStartButton(tagMyCGContextRef* ctx)
{
    // A set mark has its own pictures for the normal, highlighted and pushed states; the disabled
    // one is shared. The end button works the same way.
    static constexpr int kUnset[4] = {23, 26, 24, 28};
    static constexpr int kSet[4] = {23, 27, 25, 29};
    drawImage(buttonImage(PARTS_STARTBUTTON, m_MarkPosS >= 0 ? kSet : kUnset), ctx);
}

void ControlView::drawEndButton(tagMyCGContextRef* ctx)
{
    static constexpr int kUnset[4] = {4, 7, 5, 9};
    static constexpr int kSet[4] = {4, 8, 6, 10};
    drawImage(buttonImage(PARTS_ENDBUTTON, m_MarkPosE >= 0 ? kSet : kUnset), ctx);
}

void ControlView::drawSpeaker(tagMyCGContextRef* ctx)
{
    const bool hot = m_HighLightParts == PARTS_SPEAKER;
    const int id = m_Mute ? (hot ? 20 : 22) : (hot ? 19 : 21);
    const int32_t ri = Trunc(m_Ratio);
    // The speaker follows the right edge of the window, so its picture is moved before each draw.
    // At ratio 1 and width 800 it lands at 790 - 66 = 724.
    m_PngRes.SetPos(id, std::max(SPEAKER_X, (m_Cx - 10) * ri - (VSLIDER_CX + SPEAKER_CX)), -1);
    drawImage(id, ctx);
}

// ---- hit areas and usability ----

int32_t ControlView::checkPartsArea(double x, double y)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const double r = m_Ratio;
    const int32_t W = Trunc(m_Cx * r);
    const int32_t H = Trunc(m_Cy * r);
    const int32_t px = Trunc(x);
    const int32_t py = Trunc(H - y);
    const auto inRect = [&](int32_t x0, int32_t y0, int32_t cx, int32_t cy) {
        return x0 <= px && px < x0 + cx && y0 <= py && py < y0 + cy;
    };
    // Without a length the knob has no computable position, and knobX would divide by zero.
    if (m_AllLen > 0) {
        const int32_t kx = knobX();
        if (kx <= px && px < kx + BAR_CX && SLIDER_Y - BAR_CY < py && py < SLIDER_Y + BAR_CY + SLIDER_CY)
            return PARTS_SLIDERBAR;
    }
    if (SLIDER_X <= px && px < W - SPACE_CX && SLIDER_Y - 2 * r < py && py < SLIDER_Y + SLIDER_CY + 2 * r)
        return PARTS_SLIDER;
    const int32_t vx = std::max(VSLIDER_X, Trunc(VSLIDER_CX * m_Volume + (W - VSLIDER_CX) - 10 * r));
    if (vx <= px && px < vx + VBAR_CX && VSLIDER_Y - VBAR_CY < py && py < VSLIDER_Y + VSLIDER_CY + BAR_CY)
        return PARTS_VBAR;
    const int32_t lx = std::max(VSLIDER_X, Trunc((W - VSLIDER_CX) - 10 * r));
    if (lx <= px && px < lx + VSLIDER_CX && VSLIDER_Y - 2 < py && py < VSLIDER_Y + VSLIDER_CY + 2) return PARTS_VSLIDER;
    const int32_t sx = Trunc((W - (VSLIDER_CX + SPEAKER_CX)) - 10 * r);
    if (inRect(sx, SPEAKER_Y, SPEAKER_CX, SPEAKER_CY)) return PARTS_SPEAKER;
    if (inRect(PLAYBUTTON_X, PLAYBUTTON_Y, PLAYBUTTON_CX, PLAYBUTTON_CY)) return PARTS_PLAYBUTTON;
    if (inRect(NEXTBUTTON_X, NEXTBUTTON_Y, NEXTBUTTON_CX, NEXTBUTTON_CY)) return PARTS_NEXTBUTTON;
    if (inRect(BEFOREBUTTON_X, BEFOREBUTTON_Y, BEFOREBUTTON_CX, BEFOREBUTTON_CY)) return PARTS_BEFOREBUTTON;
    if (inRect(STARTBUTTON_X, STARTBUTTON_Y, STARTBUTTON_CX, STARTBUTTON_CY)) return PARTS_STARTBUTTON;
    if (inRect(ENDBUTTON_X, ENDBUTTON_Y, ENDBUTTON_CX, ENDBUTTON_CY)) return PARTS_ENDBUTTON;
    return PARTS_NONE;
}

// Tells whether a part may be used now. The range test depends on the order of the PARTS_ values.
// Parts not named here return true even when the bar is disabled.
bool ControlView::checkEnable(int32_t part)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const bool usable = m_Enable && m_AllLen != 0;
    if (part >= PARTS_PLAYBUTTON && part <= PARTS_SLIDER) return usable;
    // A mark that is already set keeps its button usable. An unset start mark must come before the
    // end mark: with the end at 50, position 40 is accepted and 50 or 60 is not. The next line is
    // the mirror image for the end mark.
    if (part == PARTS_STARTBUTTON) return usable && (m_MarkPosS >= 0 || m_MarkPosE < 0 || m_CurPos < m_MarkPosE);
    if (part == PARTS_ENDBUTTON) return usable && (m_MarkPosE >= 0 || m_MarkPosS < 0 || m_MarkPosS < m_CurPos);
    return true;
}

void ControlView::exeHighLight(double x, double y)
{
    int32_t part = checkPartsArea(x, y);
    if (part < PARTS_PLAYBUTTON || part > PARTS_ENDBUTTON) part = PARTS_NONE;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // Mouse moves within one part stop here, so a redraw happens only when the highlight
        // changes.
        if (part == m_HighLightParts) return;
        m_HighLightParts = part;
    }
    updateCursor();
    exeDraw();
}

void ControlView::updateCursor()
{
    // Copies both values under the mutex and releases it before calling into Qt. Modes 1 and 2
    // keep the hand cursor even when the pointer has left the sliders.
    int32_t part, mode;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        part = m_HighLightParts;
        mode = m_CurMode;
    }
    if ((part >= PARTS_SLIDERBAR && part <= PARTS_VSLIDER) || mode == 1 || mode == 2)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

// ---- timers (main thread) ----

// A timer of a number that is already running is stopped first: a second
// start (a press whose release went to another window) must not leave the
// first one polling for ever next to the new one.
void ControlView::setTimer(int32_t n)
{
    if (n < 0 || n > 2) return;
    // Destroying the old timer also drops its connection, so no tick of it can arrive alongside
    // the new one.
    m_Timers[n].reset();
    auto t = std::make_unique<QTimer>();
    t->setInterval(kTimerMs);
    t->setTimerType(Qt::PreciseTimer);
    void (ControlView::*slot)() = n == 0   ? &ControlView::onTimer0
                                  : n == 1 ? &ControlView::onTimer1
                                           : &ControlView::onTimer2;
    connect(t.get(), &QTimer::timeout, this, slot);
    t->start();
    m_Timers[n] = std::move(t);
}

// Any number other than 0 stops timer 1. Timer 2 cannot be stopped through this call, which keeps
// the seek preview polling.
void ControlView::killTimer(int32_t n) { m_Timers[n == 0 ? 0 : 1].reset(); }

}  // namespace zemcut
