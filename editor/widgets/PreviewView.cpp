/*
 * Shows the controller's current frame scaled and centred in the widget, and turns mouse, wheel,
 * menu and drop input into setting changes, controller calls or posted commands. Both paint paths
 * take the buffer's lock, let frameToShow fit the frame and pick the plain or tinted pixels, draw,
 * and only then unlock. Trimming is a small state machine: setTrimmingSetup arms it, a left press
 * anchors the rectangle, moves resize it, and the release stores it in the settings and ends the
 * mode. Settings changed here are written to the shared editor state and then published with
 * PublishEditorConfig.
 */
#include "PreviewView.h"

#include <QColorDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "AppDelegate.h"
#include "CommandThread.h"
#include "EditList.h"
#include "EditorState.h"
#include "EditorWheel.h"
#include "GLFrameQuad.h"
#include "PreviewRender.h"

namespace zemcut {

// ---------------------------------------------------------------- plain functions

tagPreviewViewport FitPreviewFrame(int32_t cx, int32_t cy, const tagEditorConfig& cfg, double bw, double bh)
{
    // Written as !(bw > 0) so that a NaN size is refused along with zero and negative ones.
    if (cx <= 0 || cy <= 0 || !(bw > 0) || !(bh > 0)) return {};
    double a = static_cast<double>(cx) / cy;
    // A forced aspect from a damaged settings file (zero, negative, not a
    // number) falls back to the frame's own.
    if (cfg.m_AspectUse && cfg.m_AspectV != 0.0) {
        const double forced = cfg.m_AspectH / cfg.m_AspectV;
        if (std::isfinite(forced) && forced > 0.0 && forced < 100.0) a = forced;
    }
    const double h = cy;
    // A 720x480 frame forced to 16:9 gets w = trunc(853.33) = 853. In a 1280x720 view s =
    // min(1.5006, 1.5) = 1.5, which gives 1279x720 at x = trunc(0.5) = 0, y = 0.
    const double w = std::trunc(a * h);
    // A very narrow forced aspect can truncate w to 0, which would be the divisor in the next
    // step.
    if (!(w >= 1.0)) return {};
    double s = std::min(bw / w, bh / h);
    if (cfg.m_NoEnlarge) s = std::min(s, 1.0);
    tagPreviewViewport v;
    v.cx = static_cast<int32_t>(std::trunc(s * w));
    v.cy = static_cast<int32_t>(std::trunc(s * h));
    v.x = static_cast<int32_t>(std::trunc((bw - v.cx) * 0.5));
    v.y = static_cast<int32_t>(std::trunc((bh - v.cy) * 0.5));
    return v;
}

QPointF PreviewClientToBitmap(QPointF p, double fw, double fh, int32_t cx, int32_t cy, bool noEnlarge)
{
    if (cx <= 0 || cy <= 0 || !(fw > 0) || !(fh > 0)) return {};
    // A 640x480 frame in a 1280x1080 view has s = min(2, 2.25) = 2 and bars of (1080 - 960) / 2 =
    // 60 above and below, so the point (100, 160) maps to (50, 50).
    double s = std::min(fw / cx, fh / cy);
    if (noEnlarge) s = std::min(s, 1.0);
    const double ox = std::trunc((fw - std::trunc(s * cx)) * 0.5);
    const double oy = std::trunc((fh - std::trunc(s * cy)) * 0.5);
    double bx = (p.x() - ox) / s;
    double by = (p.y() - oy) / s;
    bx = bx < 0 ? 0 : bx >= cx ? cx - 1 : bx;
    by = by < 0 ? 0 : by >= cy ? cy - 1 : by;
    return {bx, by};
}

void DrawTrimmingTint(const uint32_t* src, uint32_t* out, int32_t cx, int32_t cy, const QRectF& rect)
{
    if (!src || !out || cx <= 0 || cy <= 0) return;
    // The whole frame is copied first, so out holds a complete picture even when the rectangle is
    // not finite and no tint is drawn.
    std::memcpy(out, src, static_cast<size_t>(cx) * static_cast<size_t>(cy) * 4);
    const double fx = std::floor(rect.x());
    const double fy = std::floor(rect.y());
    // The last column is inclusive: x 10 with width 5 covers 10 to 14.
    const double fx1 = std::floor(fx + rect.width() - 1);
    const double fy1 = std::floor(fy + rect.height() - 1);
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fx1) || !std::isfinite(fy1)) return;
    // Clamped while still double, because casting a value outside the int32_t range is undefined.
    // A rectangle wholly outside the frame tints pixels on the nearest edge.
    const auto x0 = static_cast<int32_t>(std::clamp(fx, 0.0, cx - 1.0));
    const auto y0 = static_cast<int32_t>(std::clamp(fy, 0.0, cy - 1.0));
    const auto x1 = static_cast<int32_t>(std::clamp(fx1, 0.0, cx - 1.0));
    const auto y1 = static_cast<int32_t>(std::clamp(fy1, 0.0, cy - 1.0));
    for (int32_t y = y0; y <= y1; ++y) {
        uint32_t* row = out + static_cast<size_t>(y) * cx;
        for (int32_t x = x0; x <= x1; ++x) {
            const uint32_t p = row[x];
            // Red is lifted into 128 to 255: 50 becomes 178, and 127 or more becomes 255. Green
            // and blue keep their values, so the picture stays visible under the tint.
            const uint32_t red = std::min<uint32_t>((p >> 16) & 0xFF, 127) + 128;
            row[x] = 0xFF000000u | (red << 16) | (p & 0xFFFFu);
        }
    }
}

uint32_t BackColorFromPanel(double r, double g, double b)
{
    // Clamped before scaling so that no channel can spill into the next one; 0.5 gives
    // trunc(127.5) = 127.
    auto byte = [](double v) { return static_cast<uint32_t>(std::trunc(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return 0xFF000000u + (byte(r) << 16) + (byte(g) << 8) + byte(b);
}

// ---------------------------------------------------------------- the view

namespace {

// A switch of the state's settings, published for the worker threads.
void Toggle(int32_t& setting)
{
    setting = setting == 0 ? 1 : 0;
    PublishEditorConfig();
}

}  // namespace

OpenGLVideoView::OpenGLVideoView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("preview"));
    setAcceptDrops(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt will not erase the background before a paint, so the QPainter path has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_ShowMessage = [this](const QString& text) { QMessageBox::warning(this, QStringLiteral("ZEMCut"), text); };
    makePopupMenu();
    if (GLFrameQuad::contextAvailable()) {
        m_GL = new GLFrameSurface(this, [this](GLFrameQuad& quad, int32_t W, int32_t H) { paintGL(quad, W, H); });
    }
}

// Left to QWidget, the child would be deleted only after this class's own members, m_RawDataOut
// among them, were gone.
OpenGLVideoView::~OpenGLVideoView()
{
    // The surface reads the controller's buffer while it paints: it goes first.
    delete m_GL;
    m_GL = nullptr;
}

QOpenGLWidget* OpenGLVideoView::glSurface() const { return m_GL; }

void OpenGLVideoView::makePopupMenu()
{
    m_PopupMenu = new QMenu(QStringLiteral("Contextual Menu"), this);
    struct Entry {
        const char* title;
        std::function<void()> act;
    };
    auto post = [](int32_t cmd) { PostEditCmd(cmd); };
    // The positions matter: updateMenuState addresses entries by index, so inserting or moving one
    // means renumbering its table. A null title marks a separator, which takes an index as well.
    const Entry entries[kMenuEntries] = {
        {"ドロップで追加", [] { Toggle(EditorState().m_Config.m_DropAdd); }},
        {"ホイールで1秒移動", [] { Toggle(EditorState().m_Config.m_WheelSec); }},
        {"時間を秒で表示",
         [post] {
             Toggle(EditorState().m_Config.m_TimeSec);
             post(kEditCmdRedrawBar);
         }},
        {"ループ再生",
         [post] {
             Toggle(EditorState().m_Config.m_LoopPlay);
             post(kEditCmdRedrawBar);
         }},
        {nullptr, nullptr},
        {"拡大表示を禁止",
         [this] {
             Toggle(EditorState().m_Config.m_NoEnlarge);
             if (m_App) m_App->dispCurFrame();
             update();
         }},
        {"シンプルな進捗表示", [] { Toggle(EditorState().m_Config.m_SimpleProgress); }},
        {"音量のテロップ表示",
         [this] {
             Toggle(EditorState().m_Config.m_VolumeTelop);
             if (m_App) m_App->dispCurFrame();
         }},
        {nullptr, nullptr},
        {"音量の自動調整", [] { Toggle(EditorState().m_Config.m_AutoVolume); }},
        {"擬似ステレオ再生", [] { Toggle(EditorState().m_Config.m_PseudoStereo); }},
        {nullptr, nullptr},
        {"シンプル表示", [this, post] { post(m_App && m_App->m_FullWindow ? kEditCmdSimpleOff : kEditCmdSimpleOn); }},
        {"全画面表示", [this, post] { post(windowFullScreen() ? kEditCmdFullScreenOff : kEditCmdFullScreenOn); }},
        {nullptr, nullptr},
        {"背景色設定",
         [this] {
             const uint32_t c = EditorState().m_Config.m_BackColor;
             const QColor chosen = QColorDialog::getColor(QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF), this);
             if (chosen.isValid()) changeColor(chosen);
         }},
        {nullptr, nullptr},
        {"再生開始/終了",
         [this] {
             if (!m_App) return;
             if (m_App->m_PlayStat == 1)
                 m_App->playStop(false);
             else
                 m_App->playStart(false);
         }},
    };
    for (int i = 0; i < kMenuEntries; ++i) {
        if (!entries[i].title) {
            m_Entries[i] = m_PopupMenu->addSeparator();
            continue;
        }
        m_Entries[i] = m_PopupMenu->addAction(QString::fromUtf8(entries[i].title));
        // connect keeps its own copy of act, so the local table may go away when this method
        // returns.
        connect(m_Entries[i], &QAction::triggered, this, entries[i].act);
    }
}

QMenu* OpenGLVideoView::popupMenu()
{
    updateMenuState();
    return m_PopupMenu;
}

void OpenGLVideoView::updateMenuState()
{
    const std::pair<int, int32_t> checks[] = {
        {0, EditorState().m_Config.m_DropAdd},
        {1, EditorState().m_Config.m_WheelSec},
        {2, EditorState().m_Config.m_TimeSec},
        {3, EditorState().m_Config.m_LoopPlay},
        {5, EditorState().m_Config.m_NoEnlarge},
        {6, EditorState().m_Config.m_SimpleProgress},
        {7, EditorState().m_Config.m_VolumeTelop},
        {9, EditorState().m_Config.m_AutoVolume},
        {10, EditorState().m_Config.m_PseudoStereo},
        {12, m_App && m_App->m_FullWindow},
        {13, windowFullScreen()},
    };
    for (auto [index, on] : checks) {
        // A click on a checkable action flips its mark by itself; the next call sets it again from
        // the real state. That matters for entries 12 and 13, which only post a command.
        m_Entries[index]->setCheckable(true);
        m_Entries[index]->setChecked(on != 0);
    }
    m_Entries[12]->setEnabled(!windowFullScreen());
    m_Entries[17]->setEnabled(m_App && m_App->editListCount() != 0);
}

bool OpenGLVideoView::windowFullScreen() const { return window() && window()->isFullScreen(); }

bool OpenGLVideoView::inputBlocked() const { return m_App && m_App->m_ModelessDlgExist; }

void OpenGLVideoView::resetCursorRects()
{
    if (EditorState().m_MenuTracking) return;
    if (m_TrimmingSetup)
        setCursor(Qt::CrossCursor);
    else if (windowFullScreen() && m_App && m_App->m_ControlHide)
        setCursor(Qt::BlankCursor);
    else
        unsetCursor();
}

void OpenGLVideoView::setTrimmingSetup(bool on)
{
    m_TrimmingSetup = on;
    m_TrimmingSetupPhase = 0;
    resetTrimmingArea();
    resetCursorRects();
}

void OpenGLVideoView::setTrimmingArea(const QRectF& rect)
{
    m_TrimmingRect = rect;
    m_TrimmingArea = true;
    update();
}

void OpenGLVideoView::resetTrimmingArea()
{
    m_TrimmingArea = false;
    // The texture may still hold the tinted copy, so the next OpenGL paint has to upload the plain
    // frame even if the buffer has not changed.
    m_UploadReq = true;
    update();
}

QPointF OpenGLVideoView::clientToBitmap(QPointF p)
{
    int32_t cx = 0;
    int32_t cy = 0;
    if (m_App) {
        // Both sizes are read under one lock so that they belong to the same frame. Without a
        // controller they stay 0 and the result is the point (0, 0).
        PreviewBuffer* b = m_App->previewBuffer();
        b->lockBuffer();
        cx = b->m_RawDataCX;
        cy = b->m_RawDataCY;
        b->unlockBuffer();
    }
    return PreviewClientToBitmap(p, width(), height(), cx, cy, EditorState().m_Config.m_NoEnlarge != 0);
}

void OpenGLVideoView::changeColor(const QColor& c)
{
    EditorState().m_Config.m_BackColor = BackColorFromPanel(c.redF(), c.greenF(), c.blueF());
    PublishEditorConfig();
    update();
}

const uint32_t* OpenGLVideoView::frameToShow(PreviewBuffer& b, double bw, double bh)
{
    const int32_t cx = b.m_RawDataCX;
    const int32_t cy = b.m_RawDataCY;
    if (!b.m_RawData || cx <= 0 || cy <= 0) return nullptr;
    m_CurViewPort = FitPreviewFrame(cx, cy, EditorState().m_Config, bw, bh);
    // This is the buffer's own memory, not a copy, so the caller may use it only until it unlocks.
    if (!m_TrimmingArea) return b.m_RawData.get();
    if (!m_RawDataOut || m_RawDataOutCX != cx || m_RawDataOutCY != cy) {
        m_RawDataOut.reset(new uint32_t[static_cast<size_t>(cx) * static_cast<size_t>(cy)]);
        m_RawDataOutCX = cx;
        m_RawDataOutCY = cy;
    }
    DrawTrimmingTint(b.m_RawData.get(), m_RawDataOut.get(), cx, cy, m_TrimmingRect);
    return m_RawDataOut.get();
}

void OpenGLVideoView::paintGL(GLFrameQuad& quad, int32_t W, int32_t H)
{
    const uint32_t back = EditorState().m_Config.m_BackColor;
    GLFrameQuad::clear(W, H, static_cast<float>((back >> 16) & 0xFF) / 255.0f,
                       static_cast<float>((back >> 8) & 0xFF) / 255.0f, static_cast<float>(back & 0xFF) / 255.0f);
    if (!m_App) return;
    PreviewBuffer* b = m_App->previewBuffer();
    b->lockBuffer();
    if (const uint32_t* pixels = frameToShow(*b, W, H)) {
        // The tint copy changes with every move of the pointer, so it is
        // uploaded at every paint while it is shown.
        const bool upload = b->m_UpdateRawData || m_TrimmingArea || m_UploadReq;
        // With H 101, a picture 50 high at y 25 from the top starts 101 - 25 - 50 = 26 from the
        // bottom.
        const tagPreviewViewport& vp = m_CurViewPort;
        // The view port's y counts from the bottom of the backing.
        quad.draw(reinterpret_cast<const uint8_t*>(pixels), b->m_RawDataCX, b->m_RawDataCY, vp.x, H - vp.y - vp.cy,
                  vp.cx, vp.cy, upload);
        // Both flags drop only after a draw, so a paint without a frame leaves the upload pending.
        // m_UpdateRawData belongs to the buffer and is changed under its lock.
        b->m_UpdateRawData = false;
        m_UploadReq = false;
    }
    b->unlockBuffer();
}

void OpenGLVideoView::paintEvent(QPaintEvent*)
{
    // The OpenGL child covers the view and keeps its last picture until it
    // is updated itself.
    if (m_GL) {
        m_GL->update();
        return;
    }
    QPainter painter(this);
    const uint32_t back = EditorState().m_Config.m_BackColor;
    painter.fillRect(rect(), QColor((back >> 16) & 0xFF, (back >> 8) & 0xFF, back & 0xFF));
    if (!m_App) return;
    PreviewBuffer* b = m_App->previewBuffer();
    b->lockBuffer();
    const double dpr = devicePixelRatioF();
    // The fit runs in device pixels and the target is divided by dpr again, because QPainter works
    // in logical units here. At dpr 2 a view 400 wide is fitted as 800.
    if (const uint32_t* pixels = frameToShow(*b, width() * dpr, height() * dpr)) {
        // QImage wraps the pixels without copying them, so the drawing has to finish before the
        // unlock.
        const QImage image(reinterpret_cast<const uchar*>(pixels), b->m_RawDataCX, b->m_RawDataCY, b->m_RawDataCX * 4,
                           QImage::Format_RGB32);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const QRectF target(m_CurViewPort.x / dpr, m_CurViewPort.y / dpr, m_CurViewPort.cx / dpr,
                            m_CurViewPort.cy / dpr);
        painter.drawImage(target, image);
        b->m_UpdateRawData = false;
    }
    b->unlockBuffer();
}

void OpenGLVideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_GL) m_GL->setGeometry(rect());
}

void OpenGLVideoView::mousePressEvent(QMouseEvent* event)
{
    if (inputBlocked()) return;
    m_ClickCount = 1;
    if (m_TrimmingSetup && event->button() == Qt::LeftButton) {
        const QPointF p = clientToBitmap(event->position());
        setTrimmingArea(QRectF(p.x(), p.y(), 1, 1));
        m_TrimmingSetupPhase = 1;
    }
}

void OpenGLVideoView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (inputBlocked()) return;
    mousePressEvent(event);
    // Set after mousePressEvent, which writes 1. Qt sends press, release, double click, release,
    // so it is the second release that finds 2 and switches full screen.
    m_ClickCount = 2;
}

void OpenGLVideoView::mouseMoveEvent(QMouseEvent* event)
{
    if (inputBlocked() || !m_TrimmingSetup || m_TrimmingSetupPhase < 1) return;
    const QPointF b = clientToBitmap(event->position());
    // The pointer's own pixel is included: from 10.6 to 20.2 the width is trunc(10.6) = 10.
    // Dragging left of or above the anchor leaves 1.
    m_TrimmingRect.setWidth(std::max(1.0, std::trunc(b.x() - m_TrimmingRect.x() + 1)));
    m_TrimmingRect.setHeight(std::max(1.0, std::trunc(b.y() - m_TrimmingRect.y() + 1)));
    update();
}

void OpenGLVideoView::mouseReleaseEvent(QMouseEvent* event)
{
    if (inputBlocked()) return;
    if (event->button() == Qt::RightButton) {
        if (!m_TrimmingSetup) popupMenu()->popup(event->globalPosition().toPoint());
        return;
    }
    if (m_TrimmingSetup) {
        // A release whose press came before the mode was armed must not store a rectangle.
        if (m_TrimmingSetupPhase < 1) return;
        EditorState().m_Config.m_TrimmingX = static_cast<int32_t>(m_TrimmingRect.x());
        EditorState().m_Config.m_TrimmingY = static_cast<int32_t>(m_TrimmingRect.y());
        EditorState().m_Config.m_TrimmingCX = static_cast<int32_t>(m_TrimmingRect.width());
        EditorState().m_Config.m_TrimmingCY = static_cast<int32_t>(m_TrimmingRect.height());
        PublishEditorConfig();
        resetTrimmingArea();
        // Cleared before resetCursorRects, or the crosshair would stay. The mode is off and the
        // new settings are published by the time the callback runs, so it may arm a new drag at
        // once.
        m_TrimmingSetup = false;
        resetCursorRects();
        if (m_OnTrimmingDone) m_OnTrimmingDone();
    } else if (m_ClickCount == 2) {
        PostEditCmd(windowFullScreen() ? kEditCmdFullScreenOff : kEditCmdFullScreenOn);
    }
    m_ClickCount = 0;
    if (m_App) m_App->host()->SetFocusTo(EditorFocus::ControlBar);
}

void OpenGLVideoView::wheelEvent(QWheelEvent* event)
{
    if (inputBlocked() || !m_App) return;
    PostWheelEvent(*m_App, *event);
}

void OpenGLVideoView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void OpenGLVideoView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void OpenGLVideoView::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only local files can be handed on as a path; with none left the drop stays unaccepted.
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    window()->activateWindow();
    dropPaths(paths);
}

void OpenGLVideoView::dropPaths(const QStringList& paths)
{
    if (paths.isEmpty()) return;
    // The limit counts UTF-8 bytes, not characters, and a path of exactly kEditCmdPathBytes is
    // refused too, as it would leave no room for the terminating zero.
    const QByteArray utf8 = paths.front().toUtf8();
    // The command carries the path in a buffer of kEditCmdPathBytes: a
    // longer one would arrive cut into another file's name.
    if (utf8.size() >= kEditCmdPathBytes) {
        if (m_ShowMessage) m_ShowMessage(QString::fromStdString(RefusedFileMessage(utf8.constData())));
        return;
    }
    // The parentheses zero the buffer, which supplies the terminator that memcpy does not copy. It
    // is not freed here: the pointer leaves with the command.
    auto* buf = new char[kEditCmdPathBytes]();
    std::memcpy(buf, utf8.constData(), static_cast<size_t>(utf8.size()));
    PostEditCmd(kEditCmdDrop, 0, buf);
}

}  // namespace zemcut
