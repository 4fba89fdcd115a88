/*
 * Draws a playback control bar into an off-screen pixel buffer and turns mouse, wheel and key
 * input into player commands. A layout pass converts the draw ratio into pixel positions, which
 * the drawing code and the hit test both read, so a change to one usually needs the same change in
 * the other. State arrives through setters, most of which redraw on the calling thread and post
 * the repaint to the main thread. A press on a slider starts a drag mode, a timer posts the
 * dragged value while it changes, and the release ends the drag with a last command.
 */
#include "ControlView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "BmpUtil.h"
#include "FrameworkServices.h"
#include "IAppDelegate.h"
#include "MainQueue.h"
#include "MyCGContext.h"
#include "PlayerCommands.h"
#include "PlayerState.h"
#include "StrUtil.h"

namespace zemplayer {

namespace {

// Shared by the two drag polls and the preview poll. A drag posts from its timer and not from
// mouse moves, so fast motion yields about ten commands a second at most.
constexpr int kTimerMs = 100;
constexpr int kPngCapacity = 100;
// A seek drag drops the waiting commands once this many have gathered.
constexpr int32_t kSeekDropQueued = 5;
// The wheel steps only while fewer commands than this wait.
constexpr int32_t kWheelMaxQueued = 4;

// Cuts toward zero, so -0.5 gives 0. The value must fit 32 bits, as the cast is undefined outside
// that range.
int32_t Trunc(double v) { return static_cast<int32_t>(v); }

// Hours, minutes and seconds as the bar and the sound-only picture show them.
void SplitTime(double t, int* h, int* m, int* s)
{
    *h = static_cast<int>(t / 3600.0);
    // 3725.9 s gives h = 1 and a rest of 125.9, then m = 2 and s = 5. Fractions are cut and not
    // rounded.
    const double rest = t - 3600.0 * *h;
    *m = static_cast<int>(rest) / 60;
    *s = static_cast<int>(rest - 60.0 * *m);
}

}  // namespace

ControlView::ControlView(QWidget* parent) : QWidget(parent)
{
    initVars();
    // Without tracking, Qt sends move events only while a button is held, and neither the
    // highlight nor the seek preview would follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (QTimer* t : {&m_Timer0, &m_Timer1, &m_Timer2}) {
        t->setInterval(kTimerMs);
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_Timer0, &QTimer::timeout, this, &ControlView::onTimer0);
    connect(&m_Timer1, &QTimer::timeout, this, &ControlView::onTimer1);
    connect(&m_Timer2, &QTimer::timeout, this, &ControlView::onTimer2);
    // Only the preview poll runs from the start; a press starts the timer of its drag and the
    // release stops it.
    m_Timer2.start();
}

ControlView::~ControlView()
{
    m_Timer0.stop();
    m_Timer1.stop();
    m_Timer2.stop();
    m_Preview.Destroy();
    // Waits for a draw under way on another thread, which uses the context freed here. The pixel
    // buffer is a member and goes after this body, so the context never outlives its pixels.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    DeleteMyCGContext(m_MemCtx);
    m_MemCtx = nullptr;
}

void ControlView::initVars()
{
    m_Text[0] = 0;
    m_DrawSpeed = false;
    m_SpeedVal = 1.0;
    m_Enable = true;
    m_AllLen = 0.0;
    m_Volume = 1.0;
    // Leaves the layout to the first paint, when the widget has its size. Until then pointer input
    // is ignored.
    m_ResInitEnd = false;
    m_LButtonOn = false;
    m_InPlay = false;
}

// The ratio in force now. Drawing and hit tests use m_LayoutRatio instead, so that they match the
// bitmap that exists even if this value has changed since.
double ControlView::DrawRatio() const { return AppControllerState().hiDpiRatio; }

// The same expression as the bitmap width in makeLayoutLocked, so hit tests measure from the same
// right edge as the drawing.
int32_t ControlView::BitmapWidth() const { return Trunc(m_LayoutRatio * m_Cx); }

void ControlView::initRes(double r)
{
    m_LayoutRatio = r;
    // The order matters: later values build on TEXTAREA_CY, SLIDER_CY, SPACE_CX and VSLIDER_X. At
    // r = 1 the text line is 16 high, the bar 64 and SLIDER_Y is 24; at r = 2 they are 32, 128 and
    // 48.
    TEXTAREA_CY = Trunc(16 * r);
    WNDCONTROL_CY = Trunc(TEXTAREA_CY + 48 * r);
    SLIDER_X = Trunc(70 * r);
    SLIDER_Y = Trunc(TEXTAREA_CY + 8 * r);
    SLIDER_CY = Trunc(4 * r);
    BAR_CX = Trunc(6 * r);
    BAR_CY = Trunc(3 * r);
    SPACE_CX = Trunc(10 * r);
    PLAYBUTTON_X = SPACE_CX;
    PLAYBUTTON_Y = TEXTAREA_CY;
    PLAYBUTTON_CX = Trunc(48 * r);
    PLAYBUTTON_CY = PLAYBUTTON_CX;
    SPEEDTEXT_CX = Trunc(45 * r);
    SPEEDOFFSET = Trunc(90 * r);
    SPEEDOFFSET2 = Trunc(80 * r);
    VSLIDER_X = Trunc(330 * r);
    VSLIDER_Y = Trunc(TEXTAREA_CY + 32 * r);
    VSLIDER_CX = Trunc(50 * r);
    VSLIDER_CY = SLIDER_CY;
    VBAR_CX = SLIDER_CY;
    VBAR_CY = Trunc(2 * r);
    SPEAKER_CX = TEXTAREA_CY;
    SPEAKER_CY = TEXTAREA_CY;
    SPEAKER_X = VSLIDER_X - SPEAKER_CX;
    SPEAKER_Y = Trunc(TEXTAREA_CY + 28 * r);
    SEEKTEXT_X = SLIDER_X;
    SEEKTEXT_Y = Trunc(TEXTAREA_CY + 38 * r - 6);
    SPEEDTEXT_Y = SEEKTEXT_Y;
    SPEEDTEXT_CY = Trunc(20 * r);
    SPEEDUP_CX = SPACE_CX;
    SPEEDDOWN_CX = SPACE_CX;
    SPEEDOFFSET1 = Trunc(100 * r);

    m_PngRes.Init(g_PlayerPngResTable, kPngCapacity, r);
    // makeBitmap picks 2, 1 or 3 while stopped and 10, 9 or 11 while playing (plain, pointed at,
    // pressed), and 0 when there is no length.
    for (int id : {0, 2, 1, 3, 8, 10, 9, 11}) m_PngRes.LoadPng(id, PLAYBUTTON_X, PLAYBUTTON_Y);
    // The speaker images are small line art: scaled by the nearest pixel so
    // that they stay sharp at r = 2.
    CBmpUtil::m_NoSmoothing = 1;
    for (int id : {6, 4, 7, 5}) m_PngRes.LoadPng(id, SPEAKER_X, SPEAKER_Y);
    // The flag belongs to the class and not to these loads, so it is cleared before other images
    // are handled.
    CBmpUtil::m_NoSmoothing = 0;
}

// The caller holds m_Mutex, since the context and pixels replaced here may be in use by a draw on
// another thread.
void ControlView::makeLayoutLocked()
{
    const double r = DrawRatio();
    initRes(r);
    // The context draws into m_Bits, so it is deleted before the buffer is released. If the new
    // size is empty both stay null, which makeBitmap and paintEvent check for.
    DeleteMyCGContext(m_MemCtx);
    m_MemCtx = nullptr;
    m_Cx = width();
    m_Cy = height();
    const int32_t w = Trunc(r * m_Cx);
    const int32_t h = Trunc(r * m_Cy);
    m_Bits.reset();
    if (w > 0 && h > 0) {
        // Widening before the multiplication keeps the pixel count from overflowing 32 bits.
        m_Bits = std::make_unique<uint32_t[]>(static_cast<size_t>(w) * static_cast<size_t>(h));
        m_MemCtx = CreateMyCGContext(w, h, m_Bits.get());
    }
    // At r = 1 a bitmap 800 wide gives 800 - 70 - 10 = 720. A very narrow bar gives zero or less,
    // which the users of this value treat as no track.
    m_SeekWidth = w - SLIDER_X - SPACE_CX;
    m_ResInitEnd = true;
}

void ControlView::LayoutNow()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    makeLayoutLocked();
    makeBitmap();
}

QImage ControlView::GetBitmapImage()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_MemCtx) return QImage();
    // A deep copy, so the caller's picture is not changed by later draws.
    return m_MemCtx->image->copy();
}

void ControlView::FormatTimeText(double pos, double len, char* out, size_t size)
{
    int h0 = 0;
    int m0 = 0;
    int s0 = 0;
    int h1 = 0;
    int m1 = 0;
    int s1 = 0;
    SplitTime(pos, &h0, &m0, &s0);
    SplitTime(len, &h1, &m1, &s1);
    // Hours are not limited to two digits: 100 hours takes three. snprintf cuts the text to size
    // and still ends it.
    std::snprintf(out, size, "%02d:%02d:%02d/%02d:%02d:%02d", h0, m0, s0, h1, m1, s1);
}

void ControlView::makeBitmap()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_MemCtx) return;
    // Counted after the check for a context, so calls made before a layout leave the count alone.
    ++m_DrawCount;
    tagMyCGContextRef* ctx = m_MemCtx;
    const double r = m_LayoutRatio;
    const int32_t ri = Trunc(r);
    const int32_t W = m_MemCtx->width;
    const int32_t H = m_MemCtx->height;
    // Length and position are read once, so the played part, the thumb and the time text of one
    // picture agree even if another thread moves the position meanwhile.
    const double len = m_AllLen;
    const double pos = m_CurPos;

    // Text line.
    FillMyCGContextRect(ctx, 0, 0, W, TEXTAREA_CY, 0xFF404040);
    SetMyCGContextTextColor(ctx, 0xFFC0C0C0);
    DrawMyCGContextText(ctx, Trunc(10 * r), Trunc(6 * r), m_Text);

    // Background gradient.
    const int32_t n = H - TEXTAREA_CY;
    for (int32_t i = 0; i < n; ++i) {
        // Runs from 128 at the top towards 32: with n = 48, row 0 gets 128, row 24 gets 80 and row
        // 47 gets 34. With n at zero or below the loop does not run, so nothing is divided by
        // zero.
        const uint32_t g = static_cast<uint32_t>(Trunc(128.0 - 96.0 * i / n));
        FillMyCGContextRect(ctx, 0, TEXTAREA_CY + i, W, 1, MakeRGBColor(g, g, g));
    }

    // Seek slider and thumb.
    m_SeekWidth = W - SLIDER_X - SPACE_CX;
    const bool seekable = len > 0.0 && m_SeekWidth > 0;
    // With a track of 720 pixels, 30 s of 120 s fills 180. Without a length or a track the fill is
    // 0 and the thumb rests at SLIDER_X.
    const int32_t played = seekable ? Trunc(m_SeekWidth * pos / len) : 0;
    FillMyCGContextRect(ctx, SLIDER_X, SLIDER_Y, m_SeekWidth, Trunc(4 * r), MakeRGBColor(128, 128, 128));
    FillMyCGContextRect(ctx, SLIDER_X, SLIDER_Y, played, Trunc(4 * r), MakeRGBColor(0, 192, 0));
    SetMyCGContextStrokeColor(ctx, 0xFF000000);
    DrawMyCGContextLine(ctx, SLIDER_X, SLIDER_Y, SLIDER_X + m_SeekWidth, SLIDER_Y, static_cast<float>(r));
    // checkPartsArea computes the thumb with the same formula; the two must change together or the
    // thumb is grabbed beside where it is drawn.
    const int32_t tx = seekable ? Trunc(m_SeekWidth * pos / len + SLIDER_X) : SLIDER_X;
    FillMyCGContextRect(ctx, tx, SLIDER_Y - BAR_CY, BAR_CX, 2 * BAR_CY + SLIDER_CY,
                        len > 0.0 ? 0xFFFFFFFF : MakeRGBColor(224, 224, 224));
    // The drag mode is tested as well because moveTo does not update m_HighLightParts during a
    // drag, and the thumb stays red when the pointer leaves it.
    const bool seekHot = m_CurMode == kModeSeekDrag || (m_HighLightParts == kPartSeekThumb && len > 0.0);
    const uint32_t seekCap = seekHot ? MakeRGBColor(224, 0, 0) : MakeRGBColor(0, 192, 0);
    FillMyCGContextRect(ctx, tx, SLIDER_Y - BAR_CY, BAR_CX, Trunc(2 * r), seekCap);
    FillMyCGContextRect(ctx, tx, SLIDER_Y + SLIDER_CY + BAR_CY, BAR_CX, Trunc(2 * r), seekCap);

    // Volume slider and thumb.
    const int32_t vx = std::max(VSLIDER_X, Trunc(W - 10 * r - VSLIDER_CX));
    // The slider ends 10 * r short of the right edge, but vx is never less than VSLIDER_X. At r =
    // 1 a width of 800 gives 740, and 380 gives 330 instead of 320.
    FillMyCGContextRect(ctx, vx, VSLIDER_Y, VSLIDER_CX, 4 * ri, MakeRGBColor(128, 128, 128));
    FillMyCGContextRect(ctx, vx, VSLIDER_Y, Trunc(VSLIDER_CX * m_Volume), 4 * ri,
                        m_Mute ? MakeRGBColor(128, 128, 128) : MakeRGBColor(192, 192, 0));
    DrawMyCGContextLine(ctx, vx, VSLIDER_Y, vx + VSLIDER_CX, VSLIDER_Y, 1.0f);
    const int32_t vt = Trunc(VSLIDER_CX * m_Volume + vx);
    FillMyCGContextRect(ctx, vt, VSLIDER_Y - VBAR_CY, VBAR_CX, 2 * VBAR_CY + VSLIDER_CY, 0xFFFFFFFF);
    const bool volHot = m_CurMode == kModeVolumeDrag || m_HighLightParts == kPartVolumeThumb;
    const uint32_t volCap = volHot ? MakeRGBColor(224, 0, 0) : MakeRGBColor(192, 192, 0);
    FillMyCGContextRect(ctx, vt, VSLIDER_Y - VBAR_CY, VBAR_CX, 2 * ri, volCap);
    FillMyCGContextRect(ctx, vt, VSLIDER_Y + VSLIDER_CY + VBAR_CY, VBAR_CX, 2 * ri, volCap);

    // Play button.
    const bool playHot = m_HighLightParts == kPartPlay;
    int playId = 0;
    // checkEnable uses the same condition, so the button shown as id 0 also ignores clicks.
    if (len > 0.0) {
        if (m_InPlay)
            playId = playHot ? (m_LButtonOn ? 11 : 9) : 10;
        else
            playId = playHot ? (m_LButtonOn ? 3 : 1) : 2;
    }
    m_PngRes.Draw(playId, ctx);

    // Speaker.
    const bool speakerHot = m_HighLightParts == kPartSpeaker;
    const int speakerId = speakerHot ? (m_Mute ? 5 : 4) : (m_Mute ? 7 : 6);
    // The place depends on the bar's width, so it is set before each draw. At r = 1 and W = 800 it
    // is 800 - 10 - 50 - 16 = 724.
    m_PngRes.SetPos(speakerId, std::max(SPEAKER_X, Trunc(W - 10 * r - VSLIDER_CX - SPEAKER_CX)), -1);
    m_PngRes.Draw(speakerId, ctx);

    // Speed display.
    if (m_DrawSpeed) {
        int32_t sx = W - (VSLIDER_CX + SPEAKER_CX + SPEEDOFFSET);
        // At r = 1, W = 800 gives 644. W = 360 gives 204, which is below 314 - 100 = 214, so the
        // text goes to 314 - 80 = 234.
        if (sx < SPEAKER_X - SPEEDOFFSET1) sx = SPEAKER_X - SPEEDOFFSET2;
        char speed[32];
        // 9.5 shows as "x 9.50" and 12.5 as "x 12.5": one decimal less keeps the text from growing
        // into the arrows beside it.
        std::snprintf(speed, sizeof speed, m_SpeedVal < 10.0 ? "x %.2f" : "x %.1f", m_SpeedVal);
        const auto colorOf = [this](int32_t part) { return m_HighLightParts == part ? 0xFFFF0000u : 0xFFC0C0C0u; };
        SetMyCGContextTextColor(ctx, colorOf(kPartSpeedText));
        DrawMyCGContextText(ctx, sx, SEEKTEXT_Y, speed);
        SetMyCGContextTextColor(ctx, colorOf(kPartSpeedUp));
        DrawMyCGContextText(ctx, sx + SPEEDTEXT_CX, SEEKTEXT_Y, "\xE2\x96\xB3");
        SetMyCGContextTextColor(ctx, colorOf(kPartSpeedDown));
        DrawMyCGContextText(ctx, sx + SPEEDTEXT_CX + SPEEDUP_CX, SEEKTEXT_Y, "\xE2\x96\xBD");
    }

    // Time.
    char time[64];
    FormatTimeText(pos, len, time, sizeof time);
    SetMyCGContextTextColor(ctx, 0xFFC0C0C0);
    DrawMyCGContextText(ctx, SEEKTEXT_X, SEEKTEXT_Y, time);
}

void ControlView::exeDraw()
{
    makeBitmap();
    // Widgets may be updated only on the main thread. The posted call can run after the bar is
    // gone; the QPointer is null by then and the call does nothing.
    PostToMainThread([view = QPointer<ControlView>(this)] {
        if (view) view->update();
    });
}

void ControlView::paintEvent(QPaintEvent*)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Only the width is compared. After a change of height or draw ratio alone,
    // setM_ResInitEnd(false) brings about the new layout.
    if (width() != m_Cx || !m_ResInitEnd) makeLayoutLocked();
    // Draws again because some setters, such as setM_AllLen and SetPlayStat, store a value without
    // drawing.
    makeBitmap();
    QPainter painter(this);
    if (!m_MemCtx) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    QImage image = m_MemCtx->image->copy();
    // Set on a copy, so the image the context draws into keeps its own ratio. At r = 2 a bitmap
    // 1600 wide then covers 800 points.
    image.setDevicePixelRatio(m_LayoutRatio);
    // Replaces the target pixels, alpha included, instead of blending with what was there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(0, 0, m_Cx, m_Cy), image);
}

// ---- state from the command thread ----

void ControlView::SetCurPos(double seconds)
{
    // During a drag the pointer owns the position; a report from playback would pull the thumb
    // back.
    if (m_CurMode == kModeSeekDrag) return;
    const double len = m_AllLen;
    // The upper bound is raised to at least 0 because std::clamp needs its bounds in order.
    m_CurPos = std::clamp(seconds, 0.0, std::max(len, 0.0));
    m_SeekWidth = Trunc(m_LayoutRatio * m_Cx - SLIDER_X - SPACE_CX);
    const auto pixelOf = [this, len](double t) {
        return (len > 0.0 && m_SeekWidth > 0) ? Trunc(m_SeekWidth * t / len) : 0;
    };
    // Redraws only when the picture would change: on a 720 pixel track a 72 s film moves the thumb
    // 10 pixels a second, a 7200 s film one pixel in 10 s, where the one second rule keeps the
    // time text going. m_LastCurSec moves only with a redraw, so small steps add up.
    if (std::fabs(m_LastCurSec - seconds) >= 1.0 || pixelOf(m_CurPos) != pixelOf(m_LastCurSec)) {
        m_LastCurSec = seconds;
        exeDraw();
    }
}

void ControlView::SetText(const char* utf8)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // m_Text holds 255 bytes and its end: a longer line (a long file
        // name with "(n/m)") is cut at the last whole UTF-8 character.
        if (utf8)
            StrSubCopyUTF8(utf8, 0, static_cast<int>(sizeof m_Text) - 2, m_Text);
        else
            m_Text[0] = 0;
    }
    exeDraw();
}

// Volume, mute and the speed value are kept. The zero length also disables the play and seek parts
// through checkEnable.
void ControlView::Reset()
{
    m_CurPos = 0.0;
    m_AllLen = 0.0;
    m_InPlay = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_Text[0] = 0;
    }
    m_DrawSpeed = false;
    exeDraw();
}

void ControlView::SetMute(bool mute)
{
    m_Mute = mute;
    exeDraw();
}

void ControlView::SetVolume(double volume)
{
    // Not limited here: the drawing scales the slider's width by it, so it is expected between 0
    // and 1.
    m_Volume = volume;
    exeDraw();
}

void ControlView::SetSpeedVal(double speed)
{
    m_SpeedVal = speed;
    exeDraw();
}

// ---- parts ----

int32_t ControlView::checkPartsArea(int32_t x, int32_t y) const
{
    const double r = m_LayoutRatio;
    const int32_t W = BitmapWidth();
    // A track of no length (a bar narrower than its margins, or no layout
    // yet) has no seek parts: nothing may be divided by its width.
    if (m_SeekWidth > 0) {
        // The areas overlap and the first match wins, so the thumb is tested before the track
        // under it, and the track before the wider band.
        const int32_t tx = m_AllLen > 0.0 ? Trunc(m_SeekWidth * m_CurPos / m_AllLen + SLIDER_X) : SLIDER_X;
        if (x >= tx && x < tx + BAR_CX && y > SLIDER_Y - BAR_CY && y < SLIDER_Y + BAR_CY + SLIDER_CY)
            return kPartSeekThumb;
        const bool inTrackX = x >= SLIDER_X && x < W - SPACE_CX;
        // At r = 1 the track takes rows 23 to 29 and the band below rows 17 to 35.
        if (inTrackX && y > SLIDER_Y - 2 * r && y < SLIDER_Y + SLIDER_CY + 2 * r) return kPartSeekTrack;
        if (inTrackX && y > SLIDER_Y - 2 * SLIDER_CY && y < SLIDER_Y + 3 * SLIDER_CY) return kPartSeekBand;
    }
    const int32_t vt = std::max(VSLIDER_X, Trunc(VSLIDER_CX * m_Volume - 10 * r + W - VSLIDER_CX));
    if (x >= vt && x < vt + VBAR_CX && y > VSLIDER_Y - VBAR_CY && y < VSLIDER_Y + VSLIDER_CY + BAR_CY)
        return kPartVolumeThumb;
    const int32_t vx = std::max(VSLIDER_X, Trunc(W - 10 * r - VSLIDER_CX));
    if (x >= vx && x < vx + VSLIDER_CX && y > VSLIDER_Y - 2 && y < VSLIDER_Y + VSLIDER_CY + 2 * r)
        return kPartVolumeTrack;
    const int32_t s = Trunc(W - VSLIDER_CX - SPEAKER_CX - 10 * r);
    if (x >= s && x < s + SPEAKER_CX && y >= SPEAKER_Y && y < SPEAKER_Y + SPEAKER_CY) return kPartSpeaker;
    if (x >= PLAYBUTTON_X && x < PLAYBUTTON_X + PLAYBUTTON_CX && y >= PLAYBUTTON_Y && y < PLAYBUTTON_Y + PLAYBUTTON_CY)
        return kPartPlay;
    if (m_DrawSpeed && y >= SPEEDTEXT_Y - SPEEDTEXT_CY + 20 * r && y < SPEEDTEXT_Y + 20 * r) {
        const int32_t sx = W - (VSLIDER_CX + SPEAKER_CX + SPEEDOFFSET);
        if (x >= sx && x < sx + SPEEDTEXT_CX) return kPartSpeedText;
        if (x >= sx + SPEEDTEXT_CX && x < sx + SPEEDTEXT_CX + SPEEDUP_CX) return kPartSpeedUp;
        if (x >= sx + SPEEDTEXT_CX + SPEEDUP_CX && x < sx + SPEEDTEXT_CX + SPEEDUP_CX + SPEEDDOWN_CX)
            return kPartSpeedDown;
    }
    return kPartNone;
}

bool ControlView::checkEnable(int32_t part) const
{
    if (part == kPartNone || !m_Enable) return false;
    // Relies on the play, seek thumb and seek track values being consecutive. Volume, mute and
    // speed respond without a film.
    if (part >= kPartPlay && part <= kPartSeekTrack) return m_AllLen > 0.0;
    return true;
}

bool ControlView::SeekPosAt(int32_t x, double* pos) const
{
    // Written as a negation so that a NaN length is refused too. On false *pos is left as it was.
    // With a width of 720 and 120 s, x = 250 gives 180 * 120 / 720 = 30 s.
    if (m_SeekWidth <= 0 || !(m_AllLen > 0.0)) return false;
    *pos = std::clamp(static_cast<double>(x - SLIDER_X) * m_AllLen / m_SeekWidth, 0.0, m_AllLen);
    return true;
}

double ControlView::VolumeAt(int32_t x) const
{
    // Before the first layout the width is 0, and the current volume is returned instead of
    // dividing by it.
    if (VSLIDER_CX <= 0) return m_Volume;
    const int32_t left = Trunc(BitmapWidth() - VSLIDER_CX - 10 * m_LayoutRatio);
    // At r = 1 and a width of 800, left is 740, so x = 765 gives 0.5. A drag past either end stays
    // at 0 or 1.
    return std::clamp(static_cast<double>(x - left) / VSLIDER_CX, 0.0, 1.0);
}

// The value goes on the heap and is handed over in the CmdParam; nothing here keeps or frees it.
void ControlView::PostDouble(int32_t code, double value) { PostCmd(g_PlayerCmdQue, code, CmdParam(new double(value))); }

void ControlView::ShowSeekPreview(double seconds) { m_Preview.Pointed(seconds); }
void ControlView::DestroySeekPreviewWnd() { m_Preview.Destroy(); }

SeekPreview::tagPlace ControlView::PreviewPlace()
{
    // Just above the track: with a picture one and a half track heights
    // higher, without one level with it (a track height higher at r > 1).
    const double r = DrawRatio();
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const int trackTop = origin.y() + static_cast<int>(SLIDER_Y / r);
    SeekPreview::tagPlace place;
    place.trackLeftX = origin.x();
    // Pixels are divided by r because global positions are in points. At r = 2 the picture case
    // lies 12 / 2 = 6 points above the track top and the other 4; at r = 1 they are 6 and 0.
    place.bottomWithPicture = trackTop - static_cast<int>(static_cast<int>(1.5 * SLIDER_CY) / r);
    place.bottomWithoutPicture = trackTop - (r == 1.0 ? 0 : static_cast<int>(SLIDER_CY / r));
    return place;
}

// ---- pointer ----

void ControlView::ToPixels(const QPointF& pos, int32_t* x, int32_t* y) const
{
    *x = Trunc(pos.x() * m_LayoutRatio);
    *y = Trunc(pos.y() * m_LayoutRatio);
}

void ControlView::updateCursor()
{
    // Depends on the seek and volume parts being numbered in a row. A drag keeps the hand even
    // when the pointer is off the slider.
    const bool hand = m_CurMode != kModeIdle ||
                      (m_HighLightParts >= kPartSeekThumb && m_HighLightParts <= kPartVolumeTrack);
    if (hand)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void ControlView::exeHighLight(int32_t x, int32_t y)
{
    int32_t part = checkPartsArea(x, y);
    if (!((part >= kPartPlay && part <= kPartSpeedDown) || part == kPartSeekBand)) part = kPartNone;
    // Moves within one part cost no redraw.
    if (part != m_HighLightParts) {
        m_HighLightParts = part;
        updateCursor();
        exeDraw();
    }
    double t = 0.0;
    // The band around the track keeps an open preview but does not open one, so a pointer that
    // drifts slightly off the track does not make it flicker.
    const bool onTrack = part == kPartSeekTrack || (part == kPartSeekBand && m_Preview.IsOpen());
    if (onTrack && SeekPosAt(x, &t))
        ShowSeekPreview(t);
    else
        DestroySeekPreviewWnd();
}

void ControlView::moveTo(int32_t x, int32_t y)
{
    if (!m_ResInitEnd) return;
    // A drag only changes the value and the picture here; the commands come from onTimer0 and
    // onTimer1.
    if (m_CurMode == kModeSeekDrag) {
        double t = 0.0;
        if (SeekPosAt(x, &t)) m_CurPos = t;
        exeDraw();
    } else if (m_CurMode == kModeVolumeDrag) {
        m_Volume = VolumeAt(x);
        exeDraw();
    } else {
        exeHighLight(x, y);
    }
}

void ControlView::mouseMoveEvent(QMouseEvent* event)
{
    int32_t x = 0;
    int32_t y = 0;
    ToPixels(event->position(), &x, &y);
    // Kept in points, unlike x and y, because onTimer2 passes it on beside a place that is also in
    // points.
    m_MouseX = static_cast<int>(event->position().x());
    moveTo(x, y);
}

void ControlView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_ResInitEnd) return;
    int32_t x = 0;
    int32_t y = 0;
    ToPixels(event->position(), &x, &y);
    m_LButtonOn = true;
    DestroySeekPreviewWnd();
    const int32_t part = checkPartsArea(x, y);
    if (!checkEnable(part)) return;
    switch (part) {
    case kPartSeekThumb:
        m_CurMode = kModeSeekDrag;
        PostDouble(CMD_SEEK_START, m_CurPos);
        // Holds the position just posted, so onTimer0 stays silent until the pointer moves it.
        m_LastPos = m_CurPos;
        m_Timer0.start();
        break;
    case kPartSeekTrack: {
        double t = 0.0;
        if (!SeekPosAt(x, &t)) return;
        m_CurPos = t;
        m_CurMode = kModeSeekDrag;
        makeBitmap();
        PostDouble(CMD_SEEK_START, m_CurPos);
        m_LastPos = m_CurPos;
        m_Timer0.start();
        break;
    }
    case kPartVolumeThumb:
        m_CurMode = kModeVolumeDrag;
        PostCmd(g_PlayerCmdQue, CMD_VOLUME);
        // No volume from 0 to 1 equals -1, so the first tick of onTimer1 posts once more even
        // without a move.
        m_LastPos = -1.0;
        m_Timer1.start();
        break;
    case kPartVolumeTrack:
        m_Volume = VolumeAt(x);
        PostCmd(g_PlayerCmdQue, CMD_VOLUME);
        m_CurMode = kModeVolumeDrag;
        m_LastPos = -1.0;
        m_Timer1.start();
        break;
    case kPartSpeedText: PostCmd(g_PlayerCmdQue, CMD_SPEED_RESET); break;
    case kPartSpeedUp: PostCmd(g_PlayerCmdQue, CMD_SPEED_UP); break;
    case kPartSpeedDown: PostCmd(g_PlayerCmdQue, CMD_SPEED_DOWN); break;
    // Play and speaker act on release; the press only shows their pressed state.
    default: break;
    }
    updateCursor();
    exeDraw();
}

void ControlView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    int32_t x = 0;
    int32_t y = 0;
    ToPixels(event->position(), &x, &y);
    m_LButtonOn = false;
    if (m_CurMode == kModeSeekDrag) {
        m_Timer0.stop();
        // Idle again before the command goes out, since SetCurPos drops positions while the drag
        // mode is set.
        m_CurMode = kModeIdle;
        // -1: the last poll already sent this position.
        PostDouble(CMD_SEEK, m_CurPos == m_LastPos ? -1.0 : m_CurPos.load());
    } else if (m_CurMode == kModeVolumeDrag) {
        m_Timer1.stop();
        m_CurMode = kModeIdle;
        PostCmd(g_PlayerCmdQue, CMD_VOLUME);
    } else if (m_ResInitEnd) {
        // The part under the pointer at release decides, so sliding off a button before letting go
        // cancels the click.
        const int32_t part = checkPartsArea(x, y);
        if (checkEnable(part)) {
            if (part == kPartSpeaker) PostCmd(g_PlayerCmdQue, m_Mute ? CMD_MUTE_OFF : CMD_MUTE_ON);
            if (part == kPartPlay) PostCmd(g_PlayerCmdQue, m_InPlay ? CMD_STOP : CMD_PLAY);
        }
    }
    updateCursor();
    exeDraw();
}

void ControlView::onTimer0()
{
    if (m_CurMode != kModeSeekDrag || m_LastPos == m_CurPos) return;
    // Seeks pile up while the command thread decodes: the stale ones are
    // dropped (freed, a waiting CMD_SYNC poster woken) so the picture
    // follows the pointer.
    if (g_PlayerCmdQue->GetContentNum() >= kSeekDropQueued) DiscardQueuedCommands(g_PlayerCmdQue);
    PostDouble(CMD_SEEK_START, m_CurPos);
    m_LastPos = m_CurPos;
}

void ControlView::onTimer1()
{
    if (m_CurMode != kModeVolumeDrag || m_LastPos == m_Volume) return;
    PostCmd(g_PlayerCmdQue, CMD_VOLUME);
    // Both drags share m_LastPos, as seconds in one and as a volume here; m_CurMode allows only
    // one at a time.
    m_LastPos = m_Volume;
}

void ControlView::onTimer2()
{
    // A slow picture must not queue up ticks.
    m_Timer2.stop();
    m_Preview.Poll(m_MouseX, m_AllLen, PreviewPlace());
    // Restarting after the poll leaves a full interval before the next one, however long the poll
    // took.
    m_Timer2.start();
}

// ---- wheel and keys ----

void ControlView::PostWheelStep(QWheelEvent* event)
{
    const double dy = event->angleDelta().y() / 120.0;
    const int d = static_cast<int>(dy * 120.0);
    // Accepted before the checks below, so Qt does not pass an ignored turn on to the parent
    // widget.
    event->accept();
    if (d == 0 || !PlayerState().m_AppDelegate || !PlayerState().m_AppDelegate->IsMovieOpen()) return;
    // A turn that finds the queue this full is dropped and not kept, so stepping stops soon after
    // the wheel does.
    if (g_PlayerCmdQue->GetContentNum() >= kWheelMaxQueued) return;
    // The size of the turn does not count: -120 and -30 both post 1, and 120 posts -1.
    PostCmd(g_PlayerCmdQue, CMD_STEP, CmdParam(new int32_t(d < 1 ? 1 : -1)));
}

void ControlView::ForwardKey(QKeyEvent* event, bool press)
{
    if (!PlayerState().m_AppDelegate) return;
    // Set before exeKeyOp so that the key runs with the current modifiers. A release updates only
    // these two states.
    PlayerState().m_AppDelegate->setM_ShiftOn(event->modifiers() & Qt::ShiftModifier);
    PlayerState().m_AppDelegate->setM_CtrlOn(event->modifiers() & Qt::ControlModifier);
    if (press) PlayerState().m_AppDelegate->exeKeyOp(event->key());
}

void ControlView::wheelEvent(QWheelEvent* event) { PostWheelStep(event); }
void ControlView::keyPressEvent(QKeyEvent* event) { ForwardKey(event, true); }
void ControlView::keyReleaseEvent(QKeyEvent* event) { ForwardKey(event, false); }

}  // namespace zemplayer
