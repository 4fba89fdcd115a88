// The control bar's seek preview: the picture and time of the pointed
// moment in a small click-through window over the bar. It opens once the
// pointer has rested on the seek track for 201 ms, follows it at each 0.1 s
// tick whose time changed, and closes at the first tick after the pointer
// left the track or a button was pressed. The pictures come from the
// controller's frame grabber, which keeps its reader open while the pointer
// stays within one edit-list item.

#include <cstring>

#include "AppDelegate.h"
#include "ControlView.h"
#include "MovieImageGrabber.h"
#include "MyCGContext.h"
#include "SeekPreviewBitmap.h"
#include "TransparentWindow.h"

namespace zemcut {

namespace {

int32_t Trunc(double v) { return static_cast<int32_t>(v); }

}  // namespace

uint32_t ControlView::tickNow() const { return m_TickSource ? m_TickSource() : GetTickCount(); }

void ControlView::onTimer2()
{
    if (m_InTimer2) return;
    m_InTimer2 = true;
    bool destroy = false;
    double pos;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (m_SeekPreviewDeleteReq) {
            m_SeekPreviewDeleteReq = 0;
            destroy = true;
        }
    }
    if (destroy) DestroySeekPreviewWnd();
    bool draw = false;
    bool create = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        pos = m_SeekPreviewCurPos;
        if (m_SeekPreviewWnd) {
            draw = pos >= 0 && pos != m_SeekPreviewDrawPos;
        } else {
            create = static_cast<uint32_t>(tickNow() - m_SeekPreviewTick) >= 201 && pos >= 0;
        }
        if (draw || create) m_SeekPreviewDrawPos = pos;
    }
    if (draw || create) {
        if (QTimer* t = timer(2)) t->stop();
        if (draw)
            DrawSeekPreviewWnd(pos, Trunc(m_MouseCurX), SLIDER_Y);
        else
            CreateSeekPreviewWnd(pos, Trunc(m_MouseCurX), SLIDER_Y);
        if (QTimer* t = timer(2)) t->start();
    }
    m_InTimer2 = false;
}

bool ControlView::seekPreviewPicture(double s, std::unique_ptr<uint32_t[]>* out, int32_t* pw, int32_t* ph)
{
    if (!m_App || !m_SeekPreviewObj) return false;
    int32_t w = 0;
    int32_t h = 0;
    std::unique_ptr<uint32_t[]> raw(m_App->getMovieImage(m_SeekPreviewObj, s, &w, &h));
    *out = ScaleSeekPreviewPicture(raw.get(), w, h, drawRatio(), pw, ph);
    return *out != nullptr;
}

void ControlView::freeSeekPreviewObj()
{
    if (!m_SeekPreviewObj) return;
    if (m_App)
        m_App->deleteGetMovieImageObj(m_SeekPreviewObj);
    else
        delete m_SeekPreviewObj;
    m_SeekPreviewObj = nullptr;
}

// Clears the window's bitmap, draws the picture (or none) and the time into
// it, and puts the window over the pointer: its lower edge a fixed lift
// above the main window's lower edge (46 points at r = 1 and 44 at r = 2
// with a picture, 40 without), centred on the pointer's x.
void ControlView::drawSeekPreview(double s, int32_t posX, int32_t posY, const uint32_t* picture, int32_t pw, int32_t ph)
{
    TransparentWindow* wnd = m_SeekPreviewWnd.get();
    tagMyCGContextRef* ctx = wnd->getMemCtx();
    if (!ctx) return;
    const double r = drawRatio();
    const int mode = m_App ? m_App->getSeekPreviewMode() : 0;
    std::memset(GetMyCGContextData(ctx), 0, static_cast<size_t>(ctx->width) * static_cast<size_t>(ctx->height) * 4);
    DrawSeekPreviewBitmap(ctx, r, picture, pw, ph, (mode & 1) != 0, s, true);
    ++m_SeekPreviewDrawCount;

    const int inner = picture ? kSeekPreviewBoxCX : kSeekPreviewWindowCX;
    int32_t lift;
    if (picture)
        lift = Trunc(WNDCONTROL_CY - posY * r + Trunc(1.5 * SLIDER_CY));
    else if (r != 1.0)
        lift = Trunc(WNDCONTROL_CY - posY * r + SLIDER_CY);
    else
        lift = Trunc(WNDCONTROL_CY - posY * r);
    const QPoint barLeft = mapToGlobal(QPoint(0, 0));
    const QWidget* top = window();
    const int bottom = top->geometry().y() + top->geometry().height();
    wnd->move(Trunc(barLeft.x() + posX - inner / 2), bottom - lift - kSeekPreviewWindowCY);
    wnd->exeDraw();
}

void ControlView::CreateSeekPreviewWnd(double s, int32_t posX, int32_t posY)
{
    if (m_InCreate) return;
    m_InCreate = true;
    const int mode = m_App ? m_App->getSeekPreviewMode() : 0;
    double len;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        len = m_AllLen;
    }
    std::unique_ptr<uint32_t[]> pic;
    int32_t pw = 0;
    int32_t ph = 0;
    bool picture = false;
    bool open = len != 0 && mode != 0;
    if (open && (mode & 2)) {
        freeSeekPreviewObj();
        m_SeekPreviewObj = m_App->makeGetMovieImageObj(s);
        picture = seekPreviewPicture(s, &pic, &pw, &ph);
        if (!picture && !(mode & 1)) open = false;
    }
    if (open) {
        m_SeekPreviewWnd.reset();
        auto wnd = std::make_unique<TransparentWindow>();
        // Left to the window manager, the preview would get a frame window
        // of its own that takes the clicks its content lets through.
        wnd->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
        wnd->setSize(kSeekPreviewWindowCX, kSeekPreviewWindowCY, drawRatio());
        m_SeekPreviewWnd = std::move(wnd);
        drawSeekPreview(s, posX, posY, picture ? pic.get() : nullptr, pw, ph);
        m_SeekPreviewWnd->show();
        m_SeekPreviewWnd->raise();
    }
    m_InCreate = false;
}

void ControlView::DrawSeekPreviewWnd(double s, int32_t posX, int32_t posY)
{
    if (!m_SeekPreviewWnd) return;
    const int mode = m_App ? m_App->getSeekPreviewMode() : 0;
    std::unique_ptr<uint32_t[]> pic;
    int32_t pw = 0;
    int32_t ph = 0;
    bool picture = false;
    if (mode & 2) {
        picture = seekPreviewPicture(s, &pic, &pw, &ph);
        if (!picture && m_App) {
            // The time now lies in another item: a grabber for that one.
            freeSeekPreviewObj();
            m_SeekPreviewObj = m_App->makeGetMovieImageObj(s);
            picture = seekPreviewPicture(s, &pic, &pw, &ph);
        }
        if (!picture && !(mode & 1)) return;
    }
    drawSeekPreview(s, posX, posY, picture ? pic.get() : nullptr, pw, ph);
    m_SeekPreviewWnd->raise();
}

void ControlView::DestroySeekPreviewWnd()
{
    if (m_InDestroy) return;
    m_InDestroy = true;
    m_SeekPreviewWnd.reset();
    freeSeekPreviewObj();
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_SeekPreviewDrawPos = m_SeekPreviewCurPos = -1.0;
        m_SeekPreviewTick = tickNow();
    }
    m_InDestroy = false;
}

}  // namespace zemcut
