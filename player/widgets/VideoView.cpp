/*
 * Shows the player's pictures in a Qt widget and turns pointer, key, menu and drop input into
 * commands on the player's queue. A frame enters through one of the DrawRawData methods, becomes
 * m_RawData under the buffer mutex, is decorated in place by composeRawData and is painted later
 * on the main thread, by the OpenGL child or by PaintFrame. The undecorated picture can be kept in
 * m_LastRawData, so a still can be composed again with fresh overlays. Painting also stores the
 * viewport in m_CurViewPort; the overlay hit test needs it to map the pointer back into the
 * picture, and it must therefore match what is on the screen.
 */
#include "VideoView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "BmpUtil.h"
#include "CFileObj.h"
#include "ControlView.h"
#include "FrameworkServices.h"
#include "GLFrameQuad.h"
#include "IAppDelegate.h"
#include "IVideoFile.h"
#include "ImageHelpers.h"
#include "MainQueue.h"
#include "MyCGContext.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "StrUtil.h"
#include "VideoOverlay.h"
#include "VolumeMeter.h"
#include "ZEMPlayerJNI.h"
#include "winport.h"

namespace zemplayer {

namespace {

constexpr int32_t kPicW = VideoView::kSoundPictureCX;
constexpr int32_t kPicH = VideoView::kSoundPictureCY;
constexpr uint32_t kSoundBackground = 0xFF000080;
constexpr int32_t kMaxTextWidth = 1350;  // pixels at triple size

// The factors are widened before the multiplication, so a large picture does not overflow 32 bits.
// Words(width, y) also serves as the offset of row y.
size_t Words(int32_t cx, int32_t cy) { return static_cast<size_t>(cx) * static_cast<size_t>(cy); }

constexpr int kOverlayTimerMs = 33;
// The buttons vanish this long after the last movement unless one is
// pointed at; the overlay timer ends itself a little later.
constexpr uint32_t kButtonsShownMs = 1999;
constexpr uint32_t kOverlayTimerIdleMs = 2201;
// Seeks of the end button stop short of the end, where nothing is left to show.
constexpr double kEndMargin = 0.2;
constexpr double kSkipSeconds = 10.0;
// The window fitted to its picture stays large enough for the bar.
constexpr int kFitMinWidth = 450;
constexpr int kFitMinHeight = 64;
// A longer dropped path names another file once cut: CMD_OPEN without a
// file reports it instead.
constexpr size_t kMaxDropPathBytes = 1023;

void PostSeek(double seconds)
{
    // Two separate allocations, because each command carries its own parameter. The start command
    // has to be queued before the seek it announces.
    PostCmd(g_PlayerCmdQue, CMD_SEEK_START, CmdParam(new double(seconds)));
    PostCmd(g_PlayerCmdQue, CMD_SEEK, CmdParam(new double(seconds)));
}

// Resizes a frame buffer only when the size changes.
void Reserve(std::unique_ptr<uint32_t[]>& buf, int32_t& bufCX, int32_t& bufCY, int32_t cx, int32_t cy)
{
    if (buf && bufCX == cx && bufCY == cy) return;
    buf = std::make_unique<uint32_t[]>(Words(cx, cy));
    bufCX = cx;
    bufCY = cy;
}

// Pixel (x, y) of the 640 x 360 work picture, y measured upwards from its
// bottom line.
uint32_t& PicAt(uint32_t* pic, int32_t x, int32_t y) { return pic[Words(kPicW, kPicH - 1 - y) + x]; }

void FillUp(uint32_t* pic, int32_t x0, int32_t y0, int32_t w, int32_t h, uint32_t color)
{
    for (int32_t y = y0; y < y0 + h; ++y) {
        // Rows outside the picture are skipped and columns are clamped, so a rectangle may lie
        // partly or wholly outside.
        if (y < 0 || y >= kPicH) continue;
        for (int32_t x = std::max(x0, 0); x < std::min(x0 + w, kPicW); ++x) PicAt(pic, x, y) = color;
    }
}

// Colour adjustment in row bands on the pixel library's worker pool: the
// adjustment is per pixel, so the bands give the same picture as one pass,
// and all four at 1080p fit a 30 fps frame. Code 230 of the pool's free
// command codes.
constexpr int32_t kCmdAdjustColor = 230;
constexpr int32_t kMinPooledRows = 64;

struct tagAdjustArgs {
    int32_t bOn, b, cOn, c, sOn, s, tOn, t;
};

void AdjustBand(tagYV12Cmd* cmd)
{
    const auto* a = static_cast<const tagAdjustArgs*>(cmd->table);
    // A band covers the rows from firstRow to lastRow inclusive, hence the + 1 in the row count
    // below. Rows 90 to 179, for example, are 90 rows.
    uint32_t* rows = static_cast<uint32_t*>(cmd->dst) + Words(cmd->dstW, cmd->firstRow);
    CZEMPlayerJNI::AdjustColor(rows, cmd->dstW, cmd->lastRow - cmd->firstRow + 1, a->bOn, a->b, a->cOn, a->c, a->sOn,
                               a->s, a->tOn, a->t);
}

void AdjustColorBanded(uint32_t* pixels, int32_t cx, int32_t cy, const tagAdjustArgs& a)
{
    // A picture of fewer than 64 rows is adjusted in one pass on the calling thread, without the
    // pool.
    if (cy < kMinPooledRows) {
        CZEMPlayerJNI::AdjustColor(pixels, cx, cy, a.bOn, a.b, a.cOn, a.c, a.sOn, a.s, a.tOn, a.t);
        return;
    }
    CBmpUtil::YV12CommandRegister(kCmdAdjustColor, &AdjustBand);
    tagYV12Cmd args{};
    args.command = kCmdAdjustColor;
    args.dst = pixels;
    args.dstW = cx;
    args.dstH = cy;
    // The cast just fits the field's type; AdjustBand reads the values and does not write them.
    // The pointer leads to the caller's struct, which has to stay alive until the last band is
    // done.
    args.table = const_cast<tagAdjustArgs*>(&a);
    CBmpUtil::YV12RunBanded(args, cy);
}

}  // namespace

VideoView::VideoView(QWidget* parent) : QWidget(parent)
{
    // The work picture for sound-only movies whose frames are not 640 x 360; drawAudioVideo draws
    // here and stretches the result.
    m_NoVideoEffectBuf = std::make_unique<uint32_t[]>(Words(kPicW, kPicH));
    // Qt need not erase the background first, because painting covers the whole view with picture
    // and black bars.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports moves just while a button is held, and the overlay buttons
    // would not appear when the pointer merely passes over.
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::ClickFocus);
    m_Strip = std::make_unique<uint32_t[]>(Words(kOverlayStripCX, kOverlayStripCY));
    m_Timer0 = new QTimer(this);
    m_Timer0->setInterval(kOverlayTimerMs);
    connect(m_Timer0, &QTimer::timeout, this, [this] { onTimer0(); });
    // A software renderer is accepted when the flag allows it; otherwise the context has to be a
    // hardware one. If the test fails, paintEvent draws with QPainter instead.
    if (PlayerState().m_SoftwareOpenGL.load() ? GLFrameQuad::contextAvailable()
                                              : GLFrameQuad::hardwareContextAvailable()) {
        // The OpenGL surface: one BGRA texture drawn as one quad into the
        // viewport. It fills the view and leaves the input to it.
        m_GL = new GLFrameSurface(this, [this](GLFrameQuad& quad, int32_t W, int32_t H) {
            // The lock is held for the whole draw, so the frame cannot be replaced or freed while
            // the quad reads it. ApplyViewport and TakeUpdateRawData lock the same mutex again,
            // which is why it is recursive.
            std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
            GLFrameQuad::clear(W, H, 0.0f, 0.0f, 0.0f);
            const uint32_t* raw = m_RawData.get();
            if (!raw) return;
            const Viewport vp = ApplyViewport(W, H);
            // The last argument passes on the mark that the pixels have changed since the previous
            // draw, and clears it.
            quad.draw(reinterpret_cast<const uint8_t*>(raw), m_RawDataCX, m_RawDataCY, vp.x, vp.y, vp.cx, vp.cy,
                      TakeUpdateRawData());
        });
    }
}

VideoView::~VideoView()
{
    // The surface reads the frame while it paints: it goes first.
    delete m_GL;
    m_GL = nullptr;
}

// The constructor reads this flag when it chooses the surface, so set it before the view is made.
void VideoView::AllowSoftwareOpenGLForTest(bool on) { PlayerState().m_SoftwareOpenGL.store(on); }

double VideoView::BackingRatio() const { return devicePixelRatioF(); }

// ---- frames ----

void VideoView::DrawRawData(const uint32_t* pixels, int32_t cx, int32_t cy, bool save)
{
    if (!pixels || cx <= 0 || cy <= 0) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
        // The still has to be taken from the incoming pixels: composeRawData below draws the
        // overlays into m_RawData, and a still with old buttons in it would get new ones on top at
        // each redraw.
        if (save) keepRawData(pixels, cx, cy);
        // A frame of the same size reuses the buffer. Otherwise the assignment frees the old
        // buffer, or the old record, through its deleter.
        if (!m_RawData || m_RawDataCX != cx || m_RawDataCY != cy) {
            m_RawData = RawBuffer(new uint32_t[Words(cx, cy)](), RawDataFree{});
            m_RawDataWords = Words(cx, cy);
            m_RawDataCX = cx;
            m_RawDataCY = cy;
        }
        std::memcpy(m_RawData.get(), pixels, Words(cx, cy) * 4);
        composeRawData(cx, cy);
    }
    repaint();
}

// Shows the caller's buffer without copying it and gives another of the same length back in the
// same variable, so a decoder can go on filling what it gets. The caller owns whatever pixels
// points to on return.
void VideoView::DrawRawDataTake(uint32_t*& pixels, size_t words, int32_t cx, int32_t cy, bool save)
{
    if (!pixels || cx <= 0 || cy <= 0 || words < Words(cx, cy)) {
        DrawRawData(pixels, cx, cy, save);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
        // The buffer given back is the one shown until now, when it has the
        // caller's length; otherwise a new one (once per size change).
        std::unique_ptr<uint32_t[]> given;
        // Three conditions for handing back the old buffer: there is one, it has the caller's
        // length, and it is not part of a record. A record's pixels lie inside the record, so the
        // caller could not free them as an array.
        if (m_RawData && m_RawDataWords == words && m_RawData.get_deleter().record == nullptr)
            given.reset(m_RawData.release());
        else
            given.reset(new (std::nothrow) uint32_t[words]());
        // Without memory for an exchange the caller keeps its own buffer and the picture is
        // copied.
        if (!given) {
            DrawRawData(pixels, cx, cy, save);
            return;
        }
        // The still is kept as decoded, before the overlays are drawn into
        // the taken buffer.
        if (save) keepRawData(pixels, cx, cy);
        m_RawData = RawBuffer(pixels, RawDataFree{});
        m_RawDataWords = words;
        m_RawDataCX = cx;
        m_RawDataCY = cy;
        // This follows the takeover above: from here on the caller's variable names the returned
        // buffer and no longer the one being composed.
        pixels = given.release();
        composeRawData(cx, cy);
    }
    repaint();
}

// The same exchange for whole records: the view keeps the given one, and record comes back as the
// one shown before. It comes back null when the view was showing nothing or a buffer of its own,
// so the caller must be ready to get a new one.
void VideoView::DrawRawDataTakeRecord(tagVideoQUE*& record, int32_t cx, int32_t cy, bool save)
{
    if (!record || cx <= 0 || cy <= 0) return;
    const size_t room = videoque_detail::Room(record);
    if (room < Words(cx, cy) * 4) {
        // A record of another allocator is copied from as the caller says;
        // one known to be too small for the size is not read at all.
        if (room == 0) DrawRawData(reinterpret_cast<const uint32_t*>(record->Pixels()), cx, cy, save);
        return;
    }
    auto* pixels = reinterpret_cast<uint32_t*>(record->Pixels());
    {
        std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
        // The record shown until now goes back to the caller; a buffer of
        // the view's own is freed (once, when the records begin).
        tagVideoQUE* given = m_RawData ? m_RawData.get_deleter().record : nullptr;
        // Released so that the deleter does not free a record that is about to go back to the
        // caller.
        if (given != nullptr) static_cast<void>(m_RawData.release());
        // Frees a buffer of the view's own. After a release it also clears the deleter, which
        // would otherwise still name the record given back.
        m_RawData = RawBuffer();
        // The still is kept as decoded, before the overlays are drawn into
        // the taken record.
        if (save) keepRawData(pixels, cx, cy);
        m_RawData = RawBuffer(pixels, RawDataFree{record});
        m_RawDataWords = Words(cx, cy);
        m_RawDataCX = cx;
        m_RawDataCY = cy;
        record = given;
        composeRawData(cx, cy);
    }
    repaint();
}

// Called with the buffer mutex held. Nothing is copied when the source is the kept picture itself.
void VideoView::keepRawData(const uint32_t* pixels, int32_t cx, int32_t cy)
{
    Reserve(m_LastRawData, m_LastRawDataCX, m_LastRawDataCY, cx, cy);
    if (m_LastRawData.get() != pixels) std::memcpy(m_LastRawData.get(), pixels, Words(cx, cy) * 4);
}

// Decorates m_RawData in place; the caller holds the buffer mutex. The order matters: colours are
// adjusted first so that buttons and meter keep their own, and the sound-only picture, which
// overwrites the whole frame, comes before both.
void VideoView::composeRawData(int32_t cx, int32_t cy)
{
    const tagPlayerConfig& cfg = PlayerState().m_Config;
    if (cfg.m_BrightOn || cfg.m_ContrastOn || cfg.m_SaturationOn || cfg.m_TempOn) {
        const tagAdjustArgs adjust{static_cast<int32_t>(cfg.m_BrightOn),     cfg.m_Bright,
                                   static_cast<int32_t>(cfg.m_ContrastOn),   cfg.m_Contrast,
                                   static_cast<int32_t>(cfg.m_SaturationOn), cfg.m_Saturation,
                                   static_cast<int32_t>(cfg.m_TempOn),       cfg.m_Temp};
        AdjustColorBanded(m_RawData.get(), cx, cy, adjust);
    }
    bool audioOnly = false;
    if (g_VideoFile && cfg.m_AudioVideo) {
        // The draw thread's pictures: the engine is read under the movie lock.
        std::unique_lock<std::mutex> movie;
        // The movie lock is taken while the buffer mutex is held, so a thread that holds the movie
        // lock must not wait for the buffer mutex. The lock ends with this block because addVolume
        // takes it again, and one thread cannot lock a std::mutex twice.
        if (PlayerState().m_AppDelegate) movie = PlayerState().m_AppDelegate->LockMovie();
        audioOnly = g_VideoFile->IsAudioOnly();
    }
    if (audioOnly) drawAudioVideo(m_RawData.get(), cx, cy);
    addControl(m_RawData.get(), cx, cy);
    addVolume(m_RawData.get(), cx, cy);
    m_UpdateRawData = true;
}

// Composes the kept still again with the present settings, buttons and meter. The mutex stays
// locked over the call so the still cannot be replaced while it is read, and save is false because
// it is already the kept picture. False means there is no still.
bool VideoView::RedrawLastRawData()
{
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    if (!m_LastRawData) return false;
    DrawRawData(m_LastRawData.get(), m_LastRawDataCX, m_LastRawDataCY, false);
    return true;
}

// Drops both the shown picture and the still, so the next paint is black.
void VideoView::FreeRawData()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
        m_RawData = RawBuffer();
        m_RawDataWords = 0;
        m_LastRawData.reset();
        m_RawDataCX = m_RawDataCY = 0;
        m_LastRawDataCX = m_LastRawDataCY = 0;
        m_UpdateRawData = true;
    }
    repaint();
}

// Drops just the still. The picture on the screen stays, but RedrawLastRawData returns false until
// a frame is saved again.
void VideoView::ClearRawData()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
        m_LastRawData.reset();
        m_LastRawDataCX = m_LastRawDataCY = 0;
        m_UpdateRawData = true;
    }
    repaint();
}

bool VideoView::TakeUpdateRawData()
{
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    const bool update = m_UpdateRawData;
    m_UpdateRawData = false;
    return update;
}

void VideoView::repaint()
{
    // Frames may come from the draw thread, while widgets may be updated on the main thread alone.
    // The view can be gone when the posted function runs; the QPointer is null then.
    PostToMainThread([view = QPointer<VideoView>(this)] {
        if (!view) return;
        view->update();
        if (view->m_GL) view->m_GL->update();
    });
}

// ---- overlay buttons and volume meter ----

uint32_t VideoView::Now() const { return m_Tick ? m_Tick() : GetTickCount(); }

// A bar set on the view itself goes before the application's. The result is null when there is
// neither, or when the application's widget is of another type, so callers test it.
ControlView* VideoView::Bar() const
{
    if (m_ControlView) return m_ControlView;
    return PlayerState().m_AppDelegate ? dynamic_cast<ControlView*>(PlayerState().m_AppDelegate->ControlView())
                                       : nullptr;
}

bool VideoView::LoadControlImage()
{
    // Marked before the attempt, so that a missing or misfit picture is not loaded again for each
    // frame.
    m_ControlImageTried = true;
    int w = 0;
    int h = 0;
    uint32_t* px = LoadPngResource("control.png", &w, &h);
    if (!px) return false;
    // BuildOverlayStrip reads at fixed offsets for this size, so a picture of any other size is
    // refused.
    const bool fits = w == kControlImageCX && h == kControlImageCY;
    if (fits) {
        m_ControlImage = std::make_unique<uint32_t[]>(Words(w, h));
        std::memcpy(m_ControlImage.get(), px, Words(w, h) * 4);
    }
    std::free(px);
    return fits;
}

// Decides whether the buttons show, finds the one under the pointer and draws them. The hit test
// happens here and not in the mouse events: m_Pointed is as fresh as the last composed picture,
// and ReleaseButton acts on it.
void VideoView::addControl(uint32_t* pixels, int32_t cx, int32_t cy)
{
    const int32_t mode = PlayerState().m_Config.m_OverlayButton;
    const uint32_t now = Now();
    const uint32_t lastMove = m_LastMoveTick;
    const int32_t pointed = m_Pointed;
    // A pointed value of 5, from the strip's right edge, does not count as resting on a button.
    const bool resting = pointed >= 0 && pointed < kOverlayButtons;
    // A lastMove of 0 means that the pointer is not over the view. The unsigned difference stays
    // right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it is 32 ms.
    const bool recent = lastMove != 0 && now - lastMove <= kButtonsShownMs;
    if (mode == 2 || (!resting && !recent)) {
        m_ButtonsDrawn = false;
        return;
    }
    if (!m_ControlImageTried) LoadControlImage();
    const tagOverlayLayout layout = ComputeOverlayLayout(mode, cx, cy);
    const Viewport vp = m_CurViewPort;
    int32_t found = -1;
    if (vp.cx > 0 && vp.cy > 0) {
        // From viewport pixels to picture pixels. With a 1920 x 1080 picture in a 960 x 540
        // viewport at (0, 0), the pointer at (800, 510) becomes (1600, 1020). In mode 0 the strip
        // starts at (1517, 994) with parts of 76, so this is button 83 / 76 = 1.
        const auto px = static_cast<int32_t>(static_cast<double>(cx) / vp.cx * (m_PointerX - vp.x));
        const auto py = static_cast<int32_t>(static_cast<double>(cy) / vp.cy * (m_PointerY - vp.y));
        found = OverlayButtonAt(layout, px, py);
    }
    m_Pointed = found;
    // Set even when the image could not be loaded: the buttons then work without being seen, and
    // the timer goes on.
    m_ButtonsDrawn = true;
    if (!m_ControlImage) return;
    tagOverlayState state;
    ControlView* bar = Bar();
    state.playing = bar && bar->InPlay();
    state.pointed = found;
    state.pressed = m_Pressed;
    state.longPress = state.pressed && now - m_PressTick >= kOverlayLongPressMs && (found == 0 || found == 4) &&
                      PlayerState().m_Config.m_PlayAll != 0;
    BuildOverlayStrip(m_ControlImage.get(), state, m_Strip.get());
    AddOverlayStrip(m_Strip.get(), layout, pixels, cx, cy);
}

// These levels reach the meter while the draw thread is busy; otherwise addVolume replaces them
// with the engine's own.
void VideoView::SetVolumeLevel(int32_t left, int32_t right)
{
    m_LastVolumeL = left;
    m_LastVolumeR = right;
}

void VideoView::addVolume(uint32_t* pixels, int32_t cx, int32_t cy)
{
    if (!PlayerState().m_Config.m_VolumeTelop) return;
    if (!(PlayerState().m_AppDelegate && PlayerState().m_AppDelegate->m_DrawThreadBusy) && g_VideoFile) {
        // Stopped: the level at the current position, kept for the next picture.
        uint32_t l = 0;
        uint32_t r = 0;
        {
            std::unique_lock<std::mutex> movie;
            if (PlayerState().m_AppDelegate) movie = PlayerState().m_AppDelegate->LockMovie();
            g_VideoFile->GetLevels(&l, &r);
        }
        // Limited to 100 before the conversion to a signed value; a level of 130 becomes 100.
        m_LastVolumeL = static_cast<int32_t>(std::min<uint32_t>(l, 100));
        m_LastVolumeR = static_cast<int32_t>(std::min<uint32_t>(r, 100));
    }
    AddVolumeMeter(pixels, cx, cy, m_LastVolumeL, m_LastVolumeR);
}

// ---- overlay timer ----

void VideoView::setTimer(int id)
{
    // Timer 0 is the one timer there is; other ids are ignored.
    if (id != 0) return;
    m_Timer0->start();
    m_Timer0Busy = true;
}

void VideoView::killTimer(int id)
{
    if (id != 0) return;
    m_Timer0->stop();
    m_Timer0Busy = false;
}

void VideoView::onTimer0()
{
    // The buttons go after 1999 ms and the timer at 2201 ms, which leaves about six ticks of 33 ms
    // for a redraw without them. If the timer ended while m_ButtonsDrawn is still set, the buttons
    // would stay on the still picture.
    if (Now() - m_LastMoveTick >= kOverlayTimerIdleMs && !m_ButtonsDrawn) {
        killTimer(0);
        return;
    }
    // The still picture is composed again with the current buttons and meter.
    PostCmd(g_PlayerCmdQue, CMD_REDRAW);
}

// ---- pointer ----

void VideoView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    m_LastMoveTick = 0;
    if (pos.x() >= 0 && pos.x() <= width() && pos.y() >= 0 && pos.y() <= height()) {
        // At least 1, because 0 stands for a pointer that is not over the view.
        m_LastMoveTick = std::max<uint32_t>(Now(), 1);
        if (!m_Timer0Busy) setTimer(0);
        // Backing-store pixels with the origin at the bottom left, as the
        // viewport is kept.
        const double r = BackingRatio();
        m_PointerX = static_cast<int32_t>(pos.x() * r);
        // In a view 400 points high with two pixels per point, y = 100 gives (400 - 100) * 2 = 600
        // pixels from the bottom.
        m_PointerY = static_cast<int32_t>((height() - pos.y()) * r);
    } else {
        m_Pointed = -1;
    }
    if (PlayerState().m_Config.m_FullScreen && m_Hooks.fullScreenPointer)
        m_Hooks.fullScreenPointer(event->globalPosition().toPoint());
}

void VideoView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    m_ClickCount = 1;
    m_PressTick = Now();
    m_Pressed = true;
    // The pressed colour shows at once.
    PostCmd(g_PlayerCmdQue, CMD_REDRAW);
}

void VideoView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this event in place of the second press, so the press is handled first. The count
    // is raised afterwards because mousePressEvent sets it to 1.
    mousePressEvent(event);
    if (event->button() == Qt::LeftButton) m_ClickCount = 2;
}

void VideoView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        ShowPopupMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    if (ControlView* bar = Bar()) bar->setFocus();
    m_Pressed = false;
    // The timer keeps the picture, and with it m_Pointed, up to date. While it is stopped, neither
    // a button nor a double click acts.
    if (!m_Timer0Busy) return;
    ReleaseButton(Now() - m_PressTick);
    // A double click beside the buttons, in a window with an open movie, fits the window. On a
    // button it is simply two clicks.
    if (m_Pointed == -1 && m_ClickCount == 2 && !PlayerState().m_Config.m_FullScreen && PlayerState().m_AppDelegate &&
        PlayerState().m_AppDelegate->IsMovieOpen())
        FitWindowToPicture();
}

void VideoView::ReleaseButton(uint32_t heldMs)
{
    // Counts as a movement, so the buttons stay for another two seconds after the click.
    m_LastMoveTick = std::max<uint32_t>(Now(), 1);
    const bool longPress = heldMs >= kOverlayLongPressMs;
    const bool playAll = PlayerState().m_Config.m_PlayAll != 0;
    double pos = 0.0;
    double end = 0.0;
    if (g_VideoFile) {
        // The command thread opens and closes the engine under the movie lock.
        std::unique_lock<std::mutex> movie;
        if (PlayerState().m_AppDelegate) movie = PlayerState().m_AppDelegate->LockMovie();
        pos = g_VideoFile->GetCurSec();
        // For a movie of 100 s the end is 99.8. Forward from 95 s then gives min(105, 99.8) =
        // 99.8, and back from 4 s gives max(0, -6) = 0.
        end = g_VideoFile->GetAllSec() - kEndMargin;
    }
    switch (m_Pointed) {
    case 0:
        // A long press without play-all does nothing, neither a seek nor a change of file.
        if (!longPress)
            PostSeek(0.0);
        else if (playAll)
            PostCmd(g_PlayerCmdQue, CMD_PLAY_PREV);
        break;
    case 1: PostSeek(std::max(0.0, pos - kSkipSeconds)); break;
    case 2: {
        ControlView* bar = Bar();
        // Without a bar the state is taken as stopped, and the click starts playback.
        PostCmd(g_PlayerCmdQue, bar && bar->InPlay() ? CMD_STOP : CMD_PLAY);
        break;
    }
    case 3: PostSeek(std::min(pos + kSkipSeconds, end)); break;
    case 4:
        if (!longPress)
            PostSeek(end);
        else if (playAll)
            PostCmd(g_PlayerCmdQue, CMD_PLAY_NEXT);
        break;
    default: break;
    }
}

void VideoView::FitWindowToPicture()
{
    QWidget* win = window();
    const double r = BackingRatio();
    const Viewport vp = m_CurViewPort;
    // The black margins around the picture, in points.
    const double sx = width() - vp.cx / r;
    // A view of 800 x 600 with a picture of 800 x 450 has 150 points of black, so the window gets
    // 150 lower. When the picture is cropped the margin is negative and the window grows.
    const auto sy = static_cast<int>(std::trunc(height() - vp.cy / r));
    int w = win->width() - static_cast<int>(std::trunc(sx));
    int h = win->height() - sy;
    if (PlayerState().m_Config.m_ControlOn) {
        w = std::max(w, kFitMinWidth);
        h = std::max(h, kFitMinHeight);
    }
    // The top-left corner stays where it is.
    win->resize(w, h);
}

void VideoView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu opens on the release of the right button.
    event->accept();
}

void VideoView::wheelEvent(QWheelEvent* event) { ControlView::PostWheelStep(event); }
void VideoView::keyPressEvent(QKeyEvent* event) { ControlView::ForwardKey(event, true); }
void VideoView::keyReleaseEvent(QKeyEvent* event) { ControlView::ForwardKey(event, false); }

// ---- context menu ----

std::unique_ptr<QMenu> VideoView::makePopupMenu()
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("Contextual Menu"), this);
    tagPlayerConfig& cfg = PlayerState().m_Config;
    const bool windowed = cfg.m_FullScreen == 0;
    const bool remote = WebRemoteOn();
    // A command of 0 adds an item that posts nothing; the caller connects its own handler. The
    // handler copies cmd, because it runs long after this function has returned.
    auto add = [&menu](const char* title, uint32_t cmd, bool enabled = true) {
        QAction* a = menu->addAction(QString::fromUtf8(title));
        a->setEnabled(enabled);
        if (cmd != 0) QObject::connect(a, &QAction::triggered, [cmd] { PostCmd(g_PlayerCmdQue, cmd); });
        return a;
    };
    add("ライブラリビュー", CMD_SHOW_LIBRARY, !remote);
    menu->addSeparator();
    QAction* lib = add("ファイルセレクタ", CMD_SHOW_LIBRARY_WINDOW, !remote);
    lib->setCheckable(true);
    lib->setChecked(PlayerState().m_AppDelegate && PlayerState().m_AppDelegate->IsLibraryWindowOpen());
    menu->addSeparator();
    if (windowed) {
        QAction* top = add("常に手前に表示", 0);
        top->setCheckable(true);
        top->setChecked(cfg.m_AlwaysOnTop != 0);
        QObject::connect(top, &QAction::triggered, this, [this] {
            PlayerState().m_Config.m_AlwaysOnTop = PlayerState().m_Config.m_AlwaysOnTop ? 0 : 1;
            QWidget* win = window();
            // Changing a window flag hides the window in Qt, so a visible one has to be shown
            // again.
            const bool shown = win->isVisible();
            win->setWindowFlag(Qt::WindowStaysOnTopHint, PlayerState().m_Config.m_AlwaysOnTop != 0);
            if (shown) win->show();
        });
        menu->addSeparator();
        if (cfg.m_ControlOn)
            add("コントロールを隠す", CMD_CONTROL_OFF);
        else
            add("コントロールを表示", CMD_CONTROL_ON);
        menu->addSeparator();
    }
    QAction* telop = add("音量テロップ", 0);
    telop->setCheckable(true);
    telop->setChecked(cfg.m_VolumeTelop != 0);
    QObject::connect(telop, &QAction::triggered, this, [this] {
        PlayerState().m_Config.m_VolumeTelop = PlayerState().m_Config.m_VolumeTelop ? 0 : 1;
        // With the hook set, the redraw is the hook's affair. Otherwise the still is composed
        // again so that the meter appears or goes at once.
        if (m_Hooks.displayChanged)
            m_Hooks.displayChanged();
        else
            RedrawLastRawData();
    });
    QAction* wheel = add("ホイールで1秒移動", 0);
    wheel->setCheckable(true);
    wheel->setChecked(cfg.m_WheelSeek != 0);
    QObject::connect(wheel, &QAction::triggered,
                     [] { PlayerState().m_Config.m_WheelSeek = PlayerState().m_Config.m_WheelSeek ? 0 : 1; });
    menu->addSeparator();
    // Taken from the window's real state, so the item below offers the opposite of what is on the
    // screen.
    cfg.m_FullScreen = window()->isFullScreen() ? 1 : 0;
    if (cfg.m_FullScreen)
        add("フルスクリーンを解除", CMD_FULLSCREEN_OFF);
    else
        add("フルスクリーン", CMD_FULLSCREEN_ON);
    menu->addSeparator();
    add("再生開始/一時停止", CMD_TOGGLE_PLAY);
    return menu;
}

void VideoView::ShowPopupMenu(QPoint global)
{
    // popup returns at once, so the menu has to outlive this function. Ownership passes to Qt,
    // which deletes the menu when it closes.
    QMenu* menu = makePopupMenu().release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(global);
}

void VideoView::ExePopupMenu() { ShowPopupMenu(mapToGlobal(QPoint(0, 0))); }

// ---- hidden pointer ----

void VideoView::ResetCursor()
{
    const bool tracking = m_Hooks.menuTracking ? m_Hooks.menuTracking() : QApplication::activePopupWidget() != nullptr;
    // Full screen hides the bar by itself after a pause (the setting stays on).
    ControlView* bar = Bar();
    const bool barHidden = !PlayerState().m_Config.m_ControlOn || (bar && bar->isHidden());
    // The pointer is hidden just when full screen is on, the bar is out of sight and no menu is
    // open, since a menu needs a visible pointer.
    if (!tracking && PlayerState().m_Config.m_FullScreen && barHidden)
        setCursor(Qt::BlankCursor);
    else
        unsetCursor();
}

// ---- drops ----

namespace {

bool CarriesFiles(const QMimeData* mime) { return mime && mime->hasUrls(); }

}  // namespace

void VideoView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!CarriesFiles(event->mimeData())) return;
    // The source is told that its file is copied, so it has no reason to remove it after the drop.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void VideoView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!CarriesFiles(event->mimeData())) return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void VideoView::dropEvent(QDropEvent* event)
{
    // The web remote owns playback while it runs.
    if (WebRemoteOn() || !CarriesFiles(event->mimeData())) {
        event->ignore();
        return;
    }
    // Only the first file counts. For an empty list value(0) is an empty URL, which is not a local
    // file, and the drop is ignored.
    const QUrl first = event->mimeData()->urls().value(0);
    if (!first.isLocalFile()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (QWidget* win = window()) win->activateWindow();
    const QByteArray path = first.toLocalFile().toUtf8();
    // The limit is in bytes of UTF-8: 341 characters of three bytes each fit exactly.
    const bool tooLong = static_cast<size_t>(path.size()) > kMaxDropPathBytes;
    // The order matters: the open movie is closed, the dropped one opened and then played. The new
    // CFileObj travels with its command and is not touched here again.
    PostCmd(g_PlayerCmdQue, CMD_CLOSE);
    PostCmd(g_PlayerCmdQue, CMD_OPEN, tooLong ? 0 : CmdParam(new CFileObj(path.constData())));
    PostCmd(g_PlayerCmdQue, CMD_PLAY_OPENED);
}

// ---- viewport and painting ----

VideoView::Viewport VideoView::ComputeViewport(int32_t w, int32_t h, int32_t viewW, int32_t viewH, int32_t ratio,
                                               int32_t aspect)
{
    Viewport vp;
    if (w <= 0 || h <= 0) return vp;
    // A forced aspect keeps the height and replaces the width: 720 x 480 becomes 853 x 480 at 16:9
    // and 640 x 480 at 4:3.
    if (aspect == 2)
        w = static_cast<int32_t>(h * 16.0 / 9.0);
    else if (aspect == 1)
        w = static_cast<int32_t>(h * 4.0 / 3.0);
    const float fx = static_cast<float>(viewW) / static_cast<float>(w);
    const float fy = static_cast<float>(viewH) / static_cast<float>(h);
    float sx = 1.0f;
    float sy = 1.0f;
    // Ratio 0 shows the whole picture, 1 stretches it to the view, 2 fills the view and crops;
    // other values keep the picture's own size. For 1920 x 1080 in a 960 x 960 view, ratio 0 gives
    // 960 x 540 with y = 210.
    if (ratio == 0) {
        sx = sy = std::min(fx, fy);
    } else if (ratio == 1) {
        sx = fx;
        sy = fy;
    } else if (ratio == 2) {
        sx = sy = std::max(fx, fy);
    }
    vp.cx = static_cast<int32_t>(static_cast<float>(w) * sx);
    vp.cy = static_cast<int32_t>(static_cast<float>(h) * sy);
    // Negative when the picture is larger than the view and sticks out on both sides: ratio 2 in
    // the same example gives cx = 1706 and x = -373.
    vp.x = static_cast<int32_t>((viewW - vp.cx) * 0.5);
    vp.y = static_cast<int32_t>((viewH - vp.cy) * 0.5);
    return vp;
}

VideoView::Viewport VideoView::ApplyViewport(int32_t viewW, int32_t viewH)
{
    // Besides computing the viewport, this records it for the hit test and for FitWindowToPicture.
    // After a resize those two therefore see the old rectangle until the next paint.
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    // A page of the web remote may set the ratio and aspect meanwhile.
    const tagRemoteView options = LockedRemoteView();
    const Viewport vp = ComputeViewport(m_RawDataCX, m_RawDataCY, viewW, viewH, options.videoRatio,
                                        options.videoAspect);
    if (!(vp == m_CurViewPort)) {
        m_CurViewPort = vp;
        // The hidden pointer of full screen follows the picture: its
        // rectangle is set again with the cursor.
        ResetCursor();
    }
    return vp;
}

void VideoView::PaintFrame(QPainter& p, int32_t viewW, int32_t viewH, double scale)
{
    // viewW and viewH are backing-store pixels while the painter works in points, hence the
    // divisions by scale.
    const QRectF all(0, 0, viewW / scale, viewH / scale);
    // Held to the end, because the QImage below wraps the frame's memory without copying it.
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    if (!m_RawData || viewW <= 0 || viewH <= 0) {
        p.fillRect(all, Qt::black);
        return;
    }
    const Viewport vp = ApplyViewport(viewW, viewH);
    // The texture ignores alpha (an RGB texture): so does this path.
    const QImage frame(reinterpret_cast<const uchar*>(m_RawData.get()), m_RawDataCX, m_RawDataCY, m_RawDataCX * 4,
                       QImage::Format_RGB32);
    // Bottom-left origin of the viewport to Qt's top-left.
    const QRectF picture(vp.x / scale, (viewH - vp.y - vp.cy) / scale, vp.cx / scale, vp.cy / scale);
    // Black around the picture only: the picture's pixels are written once.
    QRegion bars(all.toAlignedRect());
    bars -= picture.toAlignedRect();
    for (const QRect& r : bars) p.fillRect(r, Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(picture, frame);
    m_UpdateRawData = false;
}

QImage VideoView::RenderImage(int32_t viewW, int32_t viewH)
{
    // A negative size becomes 0, which makes a null image and an early return. A real rendering
    // goes through PaintFrame and so also sets m_CurViewPort and clears the update mark.
    QImage out(std::max(viewW, 0), std::max(viewH, 0), QImage::Format_RGB32);
    if (out.isNull()) return out;
    QPainter p(&out);
    PaintFrame(p, viewW, viewH, 1.0);
    return out;
}

void VideoView::paintEvent(QPaintEvent*)
{
    if (m_GL) return;  // the OpenGL child covers the view
    // Straight into the window's backing store, scaled once: no picture of
    // the whole view in between.
    const double dpr = BackingRatio();
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    PaintFrame(p, static_cast<int32_t>(width() * dpr), static_cast<int32_t>(height() * dpr), dpr);
}

void VideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The child is in no layout, so it is resized by hand to go on covering the view.
    if (m_GL) m_GL->setGeometry(rect());
}

// ---- the sound-only picture ----

void VideoView::SetAudioIcon(const uint32_t* pixels, int32_t cx, int32_t cy)
{
    // Keeps a copy, so the caller may free its pixels. Null or an empty size removes the icon. The
    // lock keeps the icon from changing while a picture is composed with it.
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    m_AudioIcon.reset();
    m_AudioIconCX = m_AudioIconCY = 0;
    if (!pixels || cx <= 0 || cy <= 0) return;
    m_AudioIcon = std::make_unique<uint32_t[]>(Words(cx, cy));
    std::memcpy(m_AudioIcon.get(), pixels, Words(cx, cy) * 4);
    m_AudioIconCX = cx;
    m_AudioIconCY = cy;
}

bool VideoView::LoadAudioIcon()
{
    const std::string path = std::string(GetResourceFolder()) + "/PNG/audio.png";
    QImage image(QString::fromStdString(path));
    if (image.isNull()) return false;
    image = image.convertToFormat(QImage::Format_ARGB32)
                .scaled(image.width() / 4, image.height() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The quarter size is an integer division, so an icon under four pixels wide or high becomes 0
    // and the scaled image null.
    if (image.isNull()) return false;
    std::unique_ptr<uint32_t[]> px = std::make_unique<uint32_t[]>(Words(image.width(), image.height()));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(px.get() + Words(image.width(), y), image.constScanLine(y), Words(image.width(), 1) * 4);
    SetAudioIcon(px.get(), image.width(), image.height());
    return true;
}

// Draws the text at three times its size and shrinks it to a third, which smooths the edges. The
// result belongs to the caller and is null, with both sizes 0, when the text leaves nothing to
// draw. shownText, if given, receives the text as it was shortened.
std::unique_ptr<uint32_t[]> VideoView::MakeTextBitmap(const char* text, int32_t pointSize, int32_t* cx, int32_t* cy,
                                                      std::string* shownText)
{
    *cx = *cy = 0;
    const std::string given = text ? text : "";
    tagMyCGContextFont* font = CreateMyCGContextFont(3 * pointSize, false);
    // This canvas serves for measuring alone; the real one is made below, once the size is known.
    std::unique_ptr<uint32_t[]> probeBits = std::make_unique<uint32_t[]>(Words(2700, 6 * pointSize));
    tagMyCGContextRef* probe = CreateMyCGContext(2700, 6 * pointSize, probeBits.get());
    SelectMyCGContextFont(probe, font);
    int w = 0;
    int h = 0;
    const auto measure = [&](const std::string& s) {
        GetMyCGContextTextSize(probe, s.c_str(), &w, &h);
        h = static_cast<int>(h * 1.1);
    };
    // The measurement sees at most 1023 bytes of the text.
    std::string shown = given.substr(0, 1023);
    measure(shown);
    std::string buf(given.size() + 2, '\0');
    // Tries ever shorter beginnings with "..." until the width is at most 1350, or 450 after
    // shrinking. A title drawn at x = 150 then ends by 600, inside the 640 pixels of the work
    // picture. At n = 0 the loop ends, whatever the width.
    for (int n = static_cast<int>(given.size()) - 2; w > kMaxTextWidth && n >= 0; --n) {
        StrSubCopyUTF8(given.c_str(), 0, n, buf.data());
        shown = std::string(buf.c_str()) + "...";
        measure(shown);
    }
    DeleteMyCGContext(probe);
    if (shownText) *shownText = shown;

    std::unique_ptr<uint32_t[]> result;
    if (w > 0 && h > 0) {
        std::unique_ptr<uint32_t[]> big = std::make_unique<uint32_t[]>(Words(w, h));
        tagMyCGContextRef* ctx = CreateMyCGContext(w, h, big.get());
        SelectMyCGContextFont(ctx, font);
        FillMyCGContextRect(ctx, 0, 0, w, h, kSoundBackground);
        SetMyCGContextTextColor(ctx, 0xFFFFFFFF);
        DrawMyCGContextText(ctx, 0, 6 * pointSize / 5, shown.c_str());
        DeleteMyCGContext(ctx);
        // Rounded down; a width or height below 3 gives 0 and so no bitmap.
        const int32_t sw = w / 3;
        const int32_t sh = h / 3;
        if (sw > 0 && sh > 0) {
            std::unique_ptr<uint32_t[]> small = std::make_unique<uint32_t[]>(Words(sw, sh));
            CBmpUtil::Raw_Stretch(big.get(), w, h, small.get(), sw, sh);
            // Bottom-up: the first row is the bottom line of the text.
            result = std::make_unique<uint32_t[]>(Words(sw, sh));
            for (int32_t y = 0; y < sh; ++y)
                std::memcpy(result.get() + Words(sw, y), small.get() + Words(sw, sh - 1 - y), Words(sw, 1) * 4);
            *cx = sw;
            *cy = sh;
        }
    }
    DeleteMyCGContextFont(font);
    return result;
}

void VideoView::DrawTitleBmp(uint32_t* pixels, int32_t cx, int32_t cy, bool reverse)
{
    // A copy: the command thread's close frees the open movie's object.
    const std::unique_ptr<CFileObj> open = PlayerState().m_AppDelegate ? PlayerState().m_AppDelegate->CopyOpenFile()
                                                                       : nullptr;
    // name points into the copied object, which lives until the end of this function.
    const char* name = open ? open->GetPath() : "";
    // Keeps what follows the last separator: "/a/b.mp4" gives "b.mp4". Going byte by byte is right
    // for UTF-8, because neither separator can occur inside a longer character.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    // The bitmap is kept between frames and made again when the name changes. The comparison stops
    // at the length the stored title can hold; comparing everything would rebuild the bitmap of a
    // longer name for each frame.
    if (!m_TitleBmpRawData || std::strncmp(name, m_LastTitleStr, sizeof m_LastTitleStr - 1) != 0) {
        std::snprintf(m_LastTitleStr, sizeof m_LastTitleStr, "%s", name);
        m_TitleBmpRawData = MakeTextBitmap(m_LastTitleStr, 24, &m_TitleBmpCX, &m_TitleBmpCY);
    }
    if (!m_TitleBmpRawData) return;
    if (reverse)
        CBmpUtil::Raw_DrawMem32R(m_TitleBmpRawData.get(), m_TitleBmpCX, m_TitleBmpCY, 150, cy - 60, pixels, cx, cy);
    else
        CBmpUtil::Raw_DrawMem32(m_TitleBmpRawData.get(), m_TitleBmpCX, m_TitleBmpCY, 150, cy - 60, pixels, cx, cy);
}

void VideoView::DrawTimeBmp(uint32_t* pixels, int32_t cx, int32_t cy, bool reverse)
{
    ControlView* bar = m_ControlView;
    if (!bar && PlayerState().m_AppDelegate)
        bar = dynamic_cast<ControlView*>(PlayerState().m_AppDelegate->ControlView());
    char text[1024] = {};
    // Without a bar the text shows position 0 of length 0.
    ControlView::FormatTimeText(bar ? bar->GetCurPos() : 0.0, bar ? bar->GetAllLen() : 0.0, text, sizeof text);
    // Pictures come far more often than the text changes, so the bitmap is reused while the text
    // stays the same.
    if (!m_TimeBmpRawData || std::strcmp(text, m_LastTimeStr) != 0) {
        std::snprintf(m_LastTimeStr, sizeof m_LastTimeStr, "%s", text);
        m_TimeBmpRawData = MakeTextBitmap(m_LastTimeStr, 32, &m_TimeBmpCX, &m_TimeBmpCY);
    }
    if (!m_TimeBmpRawData) return;
    if (reverse)
        CBmpUtil::Raw_DrawMem32R(m_TimeBmpRawData.get(), m_TimeBmpCX, m_TimeBmpCY, 200, 250, pixels, cx, cy);
    else
        CBmpUtil::Raw_DrawMem32(m_TimeBmpRawData.get(), m_TimeBmpCX, m_TimeBmpCY, 200, 250, pixels, cx, cy);
}

void VideoView::DrawSpectrumPanel(uint32_t* pic, int32_t x0, int channel)
{
    constexpr int32_t y0 = 20;
    constexpr int32_t c = (250 - 10) / CSoundSpectrum::kBands;  // column width 7
    constexpr int32_t g = static_cast<int32_t>(0.2 * c);        // gap 1
    constexpr int32_t inner = g + CSoundSpectrum::kBands * c;
    FillUp(pic, x0, y0, inner + 10, 200, 0xFF000000);
    if (c - 2 * g > 0) {
        for (int i = 0; i < CSoundSpectrum::kBands; ++i) {
            // Between 1 and 190 rows: a level of 0.5 gives 95, and a silent band still shows a
            // line of one pixel.
            const int32_t len = std::clamp(static_cast<int32_t>(m_Spectrum.Band(channel, i) * 190), 1, 190);
            FillUp(pic, x0 + g + 5 + i * c, y0 + 5, c - 2 * g, len, 0xFF00FF00);
        }
    }
    constexpr uint32_t frame = 0xFFC0C0C0;
    // Drawn after the background and the bars, so the two-pixel frame lies on top. For y0 = 20 the
    // lines are at 20, 21, 219 and 220.
    for (int32_t y : {y0, y0 + 1, y0 + 199, y0 + 200}) FillUp(pic, x0, y, inner + 12, 1, frame);
    for (int32_t x : {x0, x0 + 1, x0 + inner + 10, x0 + inner + 11}) FillUp(pic, x, y0, 1, 200, frame);
}

void VideoView::drawAudioVideo(uint32_t* pixels, int32_t cx, int32_t cy)
{
    // A frame that is already 640 x 360 is drawn in place; any other size goes through the work
    // picture and is stretched at the end.
    const bool direct = cx == kPicW && cy == kPicH;
    uint32_t* pic = direct ? pixels : m_NoVideoEffectBuf.get();
    // Overwrites the whole picture, so nothing of the incoming frame remains; icon, texts and
    // panels follow on top of this colour.
    std::fill(pic, pic + Words(kPicW, kPicH), kSoundBackground);
    if (m_AudioIcon)
        CBmpUtil::Raw_DrawMem32(m_AudioIcon.get(), m_AudioIconCX, m_AudioIconCY, 10, 10, pic, kPicW, kPicH);
    DrawTitleBmp(pic, kPicW, kPicH, true);
    DrawTimeBmp(pic, kPicW, kPicH, true);
    if (m_Spectrum.HasBands()) {
        DrawSpectrumPanel(pic, 55, 0);
        DrawSpectrumPanel(pic, 345, 1);
    }
    if (!direct) CBmpUtil::Raw_Stretch(pic, kPicW, kPicH, pixels, cx, cy);
}

void VideoView::UpdateSpectrum(int32_t channels, const int16_t* pcm, int32_t bytes)
{
    // Nothing is repainted from here; the new bands show in the next sound-only picture that is
    // composed.
    m_Spectrum.Update(channels, pcm, bytes);
}

}  // namespace zemplayer
