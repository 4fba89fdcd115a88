#include "SeekPreview.h"

#include <algorithm>
#include <cstdio>

#include "FrameworkServices.h"
#include "MyCGContext.h"
#include "SeekPreviewBitmap.h"
#include "TransparentWindow.h"
#include "winport.h"

namespace zemplayer {

namespace {

// The picture's box inside the 160 x 90 window; without a picture the
// whole window.
constexpr int kBoxCX = kSeekPreviewBoxCX;

double Ratio() { return AppControllerState().hiDpiRatio; }

}  // namespace

SeekPreview::SeekPreview() = default;

SeekPreview::~SeekPreview() { Destroy(); }

uint32_t SeekPreview::Now() const { return m_Tick ? m_Tick() : GetTickCount(); }

void SeekPreview::Pointed(double seconds)
{
    if (seconds == m_CurPos) return;
    m_CurPos = seconds;
    m_PosTick = Now();
}

void SeekPreview::Poll(int px, double length, const tagPlace& place)
{
    if (m_CurPos < 0.0) return;
    if (m_Wnd) {
        if (m_CurPos == m_DrawPos) return;
        m_DrawPos = m_CurPos;
        Draw(m_DrawPos, px, place);
        return;
    }
    if (Now() - m_PosTick < kRestMs) return;
    m_DrawPos = m_CurPos;
    // An attempt that opens nothing is repeated at the next poll.
    Create(m_DrawPos, px, length, place);
}

bool SeekPreview::MakePicture(double seconds, std::unique_ptr<uint32_t[]>* out, int32_t* pw, int32_t* ph)
{
    if (!m_Obj || !m_Source.image) return false;
    const double r = Ratio();
    for (auto it = m_Shown.begin(); it != m_Shown.end(); ++it) {
        if (it->seconds != seconds || it->ratio != r) continue;
        out->reset(new uint32_t[it->pixels.size()]);
        std::copy(it->pixels.begin(), it->pixels.end(), out->get());
        *pw = it->w;
        *ph = it->h;
        // The newest last: the oldest goes first when the list is full.
        std::rotate(it, it + 1, m_Shown.end());
        return true;
    }
    int32_t w = 0;
    int32_t h = 0;
    std::unique_ptr<uint32_t[]> raw(m_Source.image(m_Obj, seconds, &w, &h));
    *out = ScaleSeekPreviewPicture(raw.get(), w, h, r, pw, ph);
    if (*out == nullptr) return false;
    if (m_Shown.size() >= kShownPictures) m_Shown.erase(m_Shown.begin());
    const size_t count = static_cast<size_t>(*pw) * static_cast<size_t>(*ph);
    m_Shown.push_back({seconds, r, *pw, *ph, std::vector<uint32_t>(out->get(), out->get() + count)});
    return true;
}

void SeekPreview::Place(int px, bool picture, const tagPlace& place)
{
    const int width = picture ? kBoxCX : kWindowCX;
    const int bottom = picture ? place.bottomWithPicture : place.bottomWithoutPicture;
    m_Wnd->move(place.trackLeftX + px - width / 2, bottom - kWindowCY);
}

bool SeekPreview::Create(double seconds, int px, double length, const tagPlace& place)
{
    const int mode = m_Source.mode ? m_Source.mode() : 0;
    if (m_Creating || length <= 0.0 || mode == 0) return false;
    m_Creating = true;
    std::unique_ptr<uint32_t[]> pic;
    int32_t pw = 0;
    int32_t ph = 0;
    bool picture = false;
    if (mode & 2) {
        if (!m_Obj && m_Source.make) m_Obj = m_Source.make();
        picture = MakePicture(seconds, &pic, &pw, &ph);
        if (!picture && !(mode & 1)) {
            // No window: the source made for it goes at once.
            if (m_Obj && m_Source.free) m_Source.free(m_Obj);
            m_Obj = nullptr;
            m_Shown.clear();
            m_Creating = false;
            return false;
        }
    }
    m_Wnd = std::make_unique<TransparentWindow>();
    // Left to the window manager, the preview gets a frame window of its
    // own, which takes the clicks its content lets through: the bar under
    // the preview would never see them.
    m_Wnd->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
    m_Wnd->setSize(kWindowCX, kWindowCY);
    DrawSeekPreviewBitmap(m_Wnd->getMemCtx(), Ratio(), picture ? pic.get() : nullptr, pw, ph, (mode & 1) != 0, seconds);
    ++m_DrawCount;
    Place(px, picture, place);
    m_Wnd->show();
    m_Wnd->raise();
    m_Wnd->exeDraw();
    m_Creating = false;
    return true;
}

void SeekPreview::Draw(double seconds, int px, const tagPlace& place)
{
    if (!m_Wnd) return;
    const int mode = m_Source.mode ? m_Source.mode() : 0;
    std::unique_ptr<uint32_t[]> pic;
    int32_t pw = 0;
    int32_t ph = 0;
    const bool picture = (mode & 2) && MakePicture(seconds, &pic, &pw, &ph);
    if (!picture && !(mode & 1)) return;
    // Not cleared: the new frame and time box cover the old ones.
    DrawSeekPreviewBitmap(m_Wnd->getMemCtx(), Ratio(), picture ? pic.get() : nullptr, pw, ph, (mode & 1) != 0, seconds);
    ++m_DrawCount;
    Place(px, picture, place);
    m_Wnd->raise();
    m_Wnd->exeDraw();
}

void SeekPreview::Destroy()
{
    if (m_Destroying) return;
    m_Destroying = true;
    m_Wnd.reset();
    if (m_Obj && m_Source.free) m_Source.free(m_Obj);
    m_Obj = nullptr;
    m_Shown.clear();
    m_DrawPos = -1.0;
    m_CurPos = -1.0;
    m_PosTick = Now();
    m_Destroying = false;
}

}  // namespace zemplayer
