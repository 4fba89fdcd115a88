// The preview path: every picture the preview shows is copied into the
// view's buffer, run through the picture chain and given its overlays here.
// While playing, the draw thread takes the readers' frames from the state's m_DrawQue;
// when idle, dispCurFrame fetches the frame at the current position.
// The drawing reads the settings from the preview's copy of the published
// ones (m_PreviewSettings, under m_Mutex), taken anew at the start of each
// frame when a change was published: the picture dialogs (crop, filters,
// telop) are seen while they are open, and the draw thread never reads the
// record they write.

#include "PreviewRender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AppDelegate.h"
#include "AvfClipReader.h"
#include "AviFile.h"
#include "BmpUtil.h"
#include "EditorDrawing.h"
#include "EditorSound.h"
#include "EditorState.h"
#include "MutexLock.h"
#include "MyCGContext.h"
#include "PictureChain.h"
#include "Que.h"
#include "TransitionReader.h"
#include "VideoQue.h"
#include "VolumeMeter.h"

namespace zemcut {

namespace {

// The largest frame the preview takes (8K by 8K): a damaged size from a
// reader or the settings is shown as the name card instead.
constexpr int64_t kMaxPreviewPixels = 8192LL * 8192LL;

bool UsableSize(int32_t cx, int32_t cy)
{
    return cx > 0 && cy > 0 && static_cast<int64_t>(cx) * cy <= kMaxPreviewPixels;
}

constexpr int32_t kCardCX = 640;
constexpr int32_t kCardCY = 480;

}  // namespace

// ---------------------------------------------------------------- buffer

uint32_t* PreviewBuffer::resize(int32_t cx, int32_t cy)
{
    if (!UsableSize(cx, cy)) {
        m_RawData.reset();
        m_RawDataCX = m_RawDataCY = 0;
        return nullptr;
    }
    if (!m_RawData || cx != m_RawDataCX || cy != m_RawDataCY) {
        m_RawData.reset(new uint32_t[static_cast<size_t>(cx) * static_cast<size_t>(cy)]);
        ++m_Allocations;
        m_RawDataCX = cx;
        m_RawDataCY = cy;
    }
    return m_RawData.get();
}

// ---------------------------------------------------------------- pictures

void TextShadowOffset(int32_t h, int32_t* dx, int32_t* dy)
{
    const int32_t d = h / 5;
    *dx = static_cast<int32_t>(d * 0.7071063120935576);
    *dy = static_cast<int32_t>(d * 0.7071072502792263);
}

uint32_t* makeTextRawData(const char* text, int32_t fontHeight, int32_t* width, int32_t* height)
{
    *width = *height = 0;
    if (!text || fontHeight <= 0 || fontHeight > 4096) return nullptr;
    const int32_t big = fontHeight * 3;
    uint32_t probe = 0;
    tagMyCGContextRef* measure = CreateMyCGContextEx(1, 1, &probe, big);
    if (!measure) return nullptr;
    int tw = 0;
    int th = 0;
    GetMyCGContextTextSize(measure, text, &tw, &th);
    DeleteMyCGContext(measure);
    int32_t dx = 0;
    int32_t dy = 0;
    TextShadowOffset(fontHeight, &dx, &dy);
    const int32_t cw = tw + 6 * std::abs(dx);
    const int32_t ch = th + 6 * std::abs(dy);
    const int32_t w = cw / 3;
    const int32_t h = ch / 3;
    if (w <= 0 || h <= 0 || !UsableSize(cw, ch)) return nullptr;

    std::vector<uint32_t> canvas(static_cast<size_t>(cw) * static_cast<size_t>(ch));
    tagMyCGContextRef* ctx = CreateMyCGContextEx(cw, ch, canvas.data(), big);
    if (!ctx) return nullptr;
    FillMyCGContextRect(ctx, 0, 0, cw, ch, 0xFF000000u);
    SetMyCGContextTextColor(ctx, 0xFFFFFFFFu);
    DrawMyCGContextTextTop(ctx, 3 * dx, 3 * dy, text);
    DeleteMyCGContext(ctx);

    std::vector<uint32_t> small(static_cast<size_t>(w) * static_cast<size_t>(h));
    CBmpUtil::Raw_Stretch(canvas.data(), cw, ch, small.data(), w, h);
    // The shadow: the glyphs' grey as a faint black alpha, offset by (dx, dy).
    std::vector<uint32_t> shadow(small.size(), 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int64_t sx = static_cast<int64_t>(x) + dx;
            const int64_t sy = static_cast<int64_t>(y) + dy;
            if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            const uint32_t g = small[static_cast<size_t>(y) * w + x] & 0xFF;
            shadow[static_cast<size_t>(sy) * w + sx] = (g * 3289800u) & 0x3F000000u;
        }
    }
    auto* out = new uint32_t[small.size()];
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = out + static_cast<size_t>(h - 1 - y) * w;
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint32_t g = small[i] & 0xFF;
            const uint32_t colour = g >= 32 ? 0xFFFFFFu : ((g * 255) / 256) * 0x010101u;
            const uint32_t alpha = std::max(g, shadow[i] >> 24);
            row[x] = (alpha << 24) | colour;
        }
    }
    *width = w;
    *height = h;
    return out;
}

uint32_t* makeFittedTextRawData(const char* text, int32_t cx, int32_t cy, int32_t* width, int32_t* height,
                                int32_t* fontHeight)
{
    uint32_t* best = nullptr;
    *width = *height = *fontHeight = 0;
    for (int32_t k = 10; k >= 1; --k) {
        const int32_t font = (cy / 15) * k / 10;
        int32_t w = 0;
        int32_t h = 0;
        uint32_t* pic = makeTextRawData(text, font, &w, &h);
        if (!pic) continue;
        delete[] best;
        best = pic;
        *width = w;
        *height = h;
        *fontHeight = font;
        if (w < cx) break;
    }
    return best;
}

void makeGraphRawData(int32_t w, int32_t h, int32_t percent, int32_t alpha, uint32_t color, uint32_t* out)
{
    if (!out || w <= 0 || h <= 0) return;
    // A progress outside 0..100 would paint over the border.
    const int64_t filled = static_cast<int64_t>(std::clamp(percent, 0, 100)) * std::max(w - 2, 0) / 100;
    const uint32_t a = static_cast<uint32_t>(alpha) << 24;
    for (int32_t y = 0; y < h; ++y) {
        // Rows bottom row first: canvas row y is output row h - 1 - y.
        uint32_t* row = out + static_cast<size_t>(h - 1 - y) * w;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t rgb = 0xFFFFFFu;
            if (y >= 1 && y < h - 1 && x >= 1 && x < w - 1) rgb = x - 1 < filled ? (color & 0xFFFFFFu) : 0;
            row[x] = rgb == 0 ? 0x80000000u : (rgb | a);
        }
    }
}

// ---------------------------------------------------------------- the controller's preview

void AppDelegate::PreviewDrawThreadProc(AppDelegate* self)
{
    for (;;) {
        // A NULL from an empty queue is a timeout; a NULL taken with items
        // queued is the end mark (this thread is the only consumer).
        if (EditorState().m_DrawQue->GetContentNum() == 0) {
            Sleep(2);
            continue;
        }
        auto* rec = static_cast<tagVideoQUE*>(EditorState().m_DrawQue->GetContent(0));
        if (!rec) break;
        // A frame that did not decode keeps the previous picture; a record
        // whose size does not match its pixels is not drawn either.
        const int64_t need = static_cast<int64_t>(rec->cx) * rec->cy * 4;
        if (rec->size > 0 && UsableSize(rec->cx, rec->cy) && rec->size >= need) {
            CMutexLock hold(self->m_Mutex);
            self->drawRawData(reinterpret_cast<const uint32_t*>(rec->Pixels()), rec->cx, rec->cy);
        }
        FreeVideoQue(rec);
    }
    EditorState().m_PreviewDrawRunning = false;
}

void AppDelegate::exeFilterWithTelop(const tagEditorConfig& settings, void* frame, int32_t cx, int32_t cy, int32_t type,
                                     double sec)
{
    tagPictureChainInput in;
    in.config = &settings;
    in.zoom = &m_ZoomArea;
    in.telop = &m_TelopPic;
    in.telopAreaReq = m_TelopAreaReq.load();
    in.zoomTestNo = m_ZoomTestNo.load();
    in.mutex = m_Mutex;
    RunPictureChain(in, frame, cx, cy, type, sec);
}

void AppDelegate::drawRawData(const uint32_t* p, int32_t cx, int32_t cy)
{
    // A frame's chain and overlays all see one copy of the settings.
    m_PreviewSettings.Refresh();
    m_Preview.lockBuffer();
    if (!p || !UsableSize(cx, cy)) {
        if (cx != m_Preview.m_RawDataCX || cy != m_Preview.m_RawDataCY) m_Preview.resize(0, 0);
    } else if (uint32_t* buf = m_Preview.resize(cx, cy)) {
        std::memcpy(buf, p, static_cast<size_t>(cx) * static_cast<size_t>(cy) * 4);
        IControlBarModel* bar = controlBar();
        exeFilterWithTelop(*m_PreviewSettings, buf, cx, cy, kFrameRGB32TopDown, bar ? bar->getCurPos() : 0.0);
        if (m_TelopAreaReq) addTelopArea(buf, cx, cy);
        addVolume(buf, cx, cy);
        addProgress(buf, cx, cy);
    }
    m_Preview.m_UpdateRawData = true;
    m_Preview.unlockBuffer();
    m_Host->RedrawPreview();
}

void AppDelegate::addTelopArea(uint32_t* frame, int32_t cx, int32_t cy)
{
    // Only the part inside the frame is made: the dialogs' area may be far
    // larger than the frame. The blend of the cut piece is the same.
    const int64_t x0 = std::max<int64_t>(m_TelopAreaX.load(), 0);
    const int64_t y0 = std::max<int64_t>(m_TelopAreaY.load(), 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(m_TelopAreaX.load()) + m_TelopAreaCX.load(), cx);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(m_TelopAreaY.load()) + m_TelopAreaCY.load(), cy);
    if (x1 <= x0 || y1 <= y0) return;
    const auto w = static_cast<int32_t>(x1 - x0);
    const auto h = static_cast<int32_t>(y1 - y0);
    std::vector<uint32_t> area(static_cast<size_t>(w) * static_cast<size_t>(h), 0x80FFFF00u);
    BlendPictureTopDown(frame, cx, cy, area.data(), static_cast<int32_t>(x0), static_cast<int32_t>(y0), w, h, true,
                        1.0);
}

void AppDelegate::addVolume(uint32_t* frame, int32_t cx, int32_t cy)
{
    if (!m_PreviewSettings->m_VolumeTelop) return;
    AddVolumeMeter(frame, cx, cy, m_Sound->m_LastVolumeL, m_Sound->m_LastVolumeR);
}

void AppDelegate::addProgress(uint32_t* frame, int32_t cx, int32_t cy)
{
    if (!m_ProgressMode) return;
    if (!m_PreviewSettings->m_SimpleProgress) {
        exeFilter_Bright(frame, cx, cy, m_PreviewHasVideo ? -50 : -100);
        if (m_KeepProgressBase) {
            m_ProgressBase.assign(frame, frame + static_cast<size_t>(cx) * static_cast<size_t>(cy));
            m_ProgressBaseCX = cx;
            m_ProgressBaseCY = cy;
            m_ProgressBaseValid = true;
        }
    }
    addProgressOverlay(frame, cx, cy);
}

void AppDelegate::addProgressOverlay(uint32_t* frame, int32_t cx, int32_t cy)
{
    const int32_t step = m_ProgressStep.load();
    const int32_t percent = m_LastProgress.load();
    if (m_PreviewSettings->m_SimpleProgress) {
        if (step == 9) return;
        const int32_t bw = cx / 4;
        const int32_t bh = cx / 40;
        if (bw <= 0 || bh <= 0) return;
        if (step == 0 || !m_ProgressBar || m_ProgressBarCX != bw || m_ProgressBarCY != bh) {
            m_ProgressBar.reset(new uint32_t[static_cast<size_t>(bw) * bh]);
            m_ProgressBarCX = bw;
            m_ProgressBarCY = bh;
            makeGraphRawData(bw, bh, percent, 160, m_ProgressColor, m_ProgressBar.get());
        }
        // The picture is stored bottom row first: its top lands 2 rows below the frame's top.
        CBmpUtil::Raw_DrawMem32R(m_ProgressBar.get(), bw, bh, 2, cy - 2 - bh, frame, cx, cy);
        return;
    }
    if (step == 9) return;
    if (step == 0 || !m_ProgressText || m_ProgressCacheCY != cy || m_ProgressCacheCX != cx) {
        m_ProgressText.reset(makeFittedTextRawData(m_ProgressStr, cx, cy, &m_ProgressTextCX, &m_ProgressTextCY,
                                                   &m_ProgressTextFont));
        m_ProgressBarCX = 2 * cx / 3;
        m_ProgressBarCY = m_ProgressTextCY / 2;
        m_ProgressBar.reset();
        if (m_ProgressBarCX > 0 && m_ProgressBarCY > 0) {
            m_ProgressBar.reset(new uint32_t[static_cast<size_t>(m_ProgressBarCX) * m_ProgressBarCY]);
            makeGraphRawData(m_ProgressBarCX, m_ProgressBarCY, percent, 160, m_ProgressColor, m_ProgressBar.get());
        }
        m_ProgressCacheCX = cx;
        m_ProgressCacheCY = cy;
    }
    // Text, a gap of the bar's height, the bar: one block centred in the frame.
    const int32_t th = m_ProgressTextCY;
    const int32_t bh = m_ProgressBar ? m_ProgressBarCY : 0;
    const int32_t top = (cy - (th + 2 * bh)) / 2;
    if (m_ProgressText)
        CBmpUtil::Raw_DrawMem32R(m_ProgressText.get(), m_ProgressTextCX, th, (cx - m_ProgressTextCX) / 2, cy - top - th,
                                 frame, cx, cy);
    if (m_ProgressBar)
        CBmpUtil::Raw_DrawMem32R(m_ProgressBar.get(), m_ProgressBarCX, bh, (cx - m_ProgressBarCX) / 2,
                                 cy - (top + th + bh) - bh, frame, cx, cy);
}

void AppDelegate::progressBaseKey(int32_t cur, int32_t cx, int32_t cy, tagProgressBaseKey* key)
{
    IControlBarModel* bar = controlBar();
    key->item = cur;
    key->items = m_EditList.count();
    key->reader = m_AviFile ? static_cast<const void*>(m_AviFile.get())
                            : (m_AVFObj ? static_cast<const void*>(m_AVFObj) : static_cast<const void*>(m_VFObj));
    key->readerMoves = m_ReaderMoves;
    key->itemSec = readerItemSec();
    key->sec = bar ? bar->getCurPos() : 0.0;
    key->cx = cx;
    key->cy = cy;
    key->hasVideo = m_PreviewHasVideo;
    key->volumeL = m_Sound->m_LastVolumeL;
    key->volumeR = m_Sound->m_LastVolumeR;
    key->telopArea = m_TelopAreaReq;
    key->telopRect[0] = m_TelopAreaX;
    key->telopRect[1] = m_TelopAreaY;
    key->telopRect[2] = m_TelopAreaCX;
    key->telopRect[3] = m_TelopAreaCY;
    key->zoomTest = m_ZoomTestNo;
}

bool AppDelegate::drawKeptProgressBase(const tagProgressBaseKey& key)
{
    if (!m_ProgressMode || m_PreviewSettings->m_SimpleProgress || !m_ProgressBaseValid || !(key == m_ProgressBaseKey))
        return false;
    m_Preview.lockBuffer();
    if (uint32_t* buf = m_Preview.resize(m_ProgressBaseCX, m_ProgressBaseCY)) {
        // The whole buffer is overwritten: no clearing first.
        std::memcpy(buf, m_ProgressBase.data(), m_ProgressBase.size() * sizeof(uint32_t));
        addProgressOverlay(buf, m_ProgressBaseCX, m_ProgressBaseCY);
    }
    m_Preview.m_UpdateRawData = true;
    m_Preview.unlockBuffer();
    m_Host->RedrawPreview();
    return true;
}

void AppDelegate::dispCurFrame()
{
    std::lock_guard<std::recursive_mutex> timeline(m_TimelineLock);
    if (m_EditList.empty()) {
        m_Sound->m_LastVolumeL = 0;
        m_Sound->m_LastVolumeR = 0;
        m_Preview.lockBuffer();
        m_Preview.resize(0, 0);
        m_Preview.m_UpdateRawData = true;
        m_Preview.unlockBuffer();
        m_Host->RedrawPreview();
        return;
    }
    const int32_t cur = std::clamp(m_PlayListNow, 0, m_EditList.count() - 1);
    const tagPlayList& item = m_EditList[cur];
    m_PreviewHasVideo = (item.m_StreamFlags & 1) != 0;
    if (m_PlayStat == 1 && m_PreviewHasVideo) return;

    CMutexLock hold(m_Mutex);
    if (m_PlayStat != 1) getCurVolumeLevel();
    m_PreviewSettings.Refresh();
    int32_t cx = item.m_Width;
    int32_t cy = item.m_Height;
    if (m_PreviewSettings->m_TrimmingUse) {
        cx = m_PreviewSettings->m_TrimmingCX;
        cy = m_PreviewSettings->m_TrimmingCY;
    }
    // The export's progress display darkens the same frame again and again:
    // the darkened frame is made once and only the text and bar go on it.
    const bool keepBase = m_ProgressMode && !m_PreviewSettings->m_SimpleProgress;
    if (keepBase) {
        tagProgressBaseKey key;
        progressBaseKey(cur, cx, cy, &key);
        if (drawKeptProgressBase(key)) return;
        m_ProgressBaseKey = key;
        m_ProgressBaseValid = false;
    }
    // Taken by addProgress (inside drawRawData) for the next redraws.
    struct KeepBase {
        bool& flag;
        ~KeepBase() { flag = false; }
    } keeping{m_KeepProgressBase};
    m_KeepProgressBase = keepBase;
    bool got = false;
    std::vector<uint32_t> frame;
    if (m_PreviewHasVideo && UsableSize(cx, cy) && (m_AviFile || m_AVFObj || m_VFObj)) {
        // Room for the item's full size too: a reader that refused the crop
        // delivers whole frames.
        const int64_t full = UsableSize(item.m_Width, item.m_Height)
                                 ? static_cast<int64_t>(item.m_Width) * item.m_Height
                                 : 0;
        frame.assign(static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(cx) * cy, full)), 0);
        if (m_AviFile)
            got = m_AviFile->GetVideoFrame32(reinterpret_cast<uint8_t*>(frame.data())) == 1;
        else if (m_AVFObj)
            got = AVF_GetVideoFrame(m_AVFObj, frame.data()) == 1;
        else
            got = VF_GetVideo(m_VFObj, frame.data()) == 1;
    }
    if (got) {
        drawRawData(frame.data(), cx, cy);
        return;
    }
    // No picture (a sound file, or a fetch that failed): the name on black.
    std::vector<uint32_t> card(static_cast<size_t>(kCardCX) * kCardCY, 0xFF000000u);
    char title[1024] = {};
    GetFileTitle(item.m_FilePath, title, sizeof(title));
    int32_t w = 0;
    int32_t h = 0;
    std::unique_ptr<uint32_t[]> text(makeTextRawData(title, 24, &w, &h));
    if (text)
        CBmpUtil::Raw_DrawMem32R(text.get(), w, h, (kCardCX - w) / 2, (kCardCY - h) / 2, card.data(), kCardCX, kCardCY);
    drawRawData(card.data(), kCardCX, kCardCY);
}

}  // namespace zemcut
