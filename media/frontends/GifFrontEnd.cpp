#include "GifFrontEnd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "FrontEndFile.h"
#include "GifObj.h"
#include "Que.h"
#include "winport.h"

namespace {
// Shown delay of a frame marked 0: browsers and viewers show such frames
// for about a tenth of a second; taken literally the rate would be infinite.
constexpr int32_t kZeroDelay = 10;
}  // namespace

// Times are kept in whole hundredths, as the file gives them, so that movie
// frame k lands exactly on k x the shortest delay: summed floating-point
// seconds would put some pages one frame early.
struct tagGIFReadObj {
    CGifObj gif;
    int64_t shortest = 0;         // hundredths; the movie's frame time
    int64_t totalCs = 0;          // sum of all shown delays
    std::vector<int64_t> starts;  // hundredths at which each frame comes on screen
    double fps = 0;
    double total = 0;
    double position = 0;  // movie frames taken so far (a count)
    int32_t mode = 0;

    double TimeCs() const { return position * static_cast<double>(shortest); }
};

// Frames are coded (colour look-up, dithering, LZW) and written on a coder
// thread of the writer's own, in call order, while the caller fetches and
// scales the next picture. Two picture copies bound what it holds; without
// the thread (the system would not start it) the caller codes each frame.
struct tagGIFWriteObj {
    CGifObj gif;  // the coder thread's while it runs
    int32_t delay = 0;
    int32_t dither = 1;
    int32_t mode = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::atomic<bool> failed{false};
    HANDLE coder = nullptr;  // the coder thread, joined by the close
    std::vector<uint32_t> copies[2];
    CQue freeCopies;  // copies the caller may fill
    CQue coded;       // copies for the coder; NULL ends it
};

namespace {

// Codes and writes one frame; false when the write failed.
bool CodeFrame(tagGIFWriteObj* h, uint32_t* px)
{
    tagImageObj* img = h->gif.AddImageObj();
    const int32_t frame = h->gif.GetImageNum() - 1;
    h->gif.MakeImageCodeFromRawData(frame, px, h->width, h->height, h->dither, 0);
    img->disposal = 8;
    img->delay = h->delay;
    const int32_t r = h->gif.Save_ImageObj();
    h->gif.ClearImageObj();
    return r == 0;
}

void* GifCoderThread(void* param)
{
    auto* h = static_cast<tagGIFWriteObj*>(param);
    while (auto* copy = static_cast<std::vector<uint32_t>*>(h->coded.GetContent(INFINITE))) {
        if (!h->failed.load() && !CodeFrame(h, copy->data())) h->failed.store(true);
        h->freeCopies.SetContent(copy);
    }
    return nullptr;
}

void StartCoder(tagGIFWriteObj* h)
{
    const size_t count = static_cast<size_t>(h->width) * static_cast<size_t>(h->height);
    for (auto& c : h->copies) {
        c.assign(count, 0);
        h->freeCopies.SetContent(&c);
    }
    h->coder = CreateJoinableThread(GifCoderThread, h);
}

}  // namespace

int32_t GifShownDelay(int32_t delay) { return delay <= 0 ? kZeroDelay : delay; }

tagGIFReadObj* GIF_ReadOpen(const char* path)
{
    if (!FrontEndIsPlainFile(path) || !CGifObj::IsGif(path)) return nullptr;
    auto* h = new (std::nothrow) tagGIFReadObj;
    if (!h) return nullptr;
    if (h->gif.LoadFile(path) != 0 || h->gif.m_screenWidth <= 0 || h->gif.m_screenHeight <= 0 ||
        int64_t(h->gif.m_screenWidth) * h->gif.m_screenHeight > CGifObj::kMaxFramePixels) {
        delete h;
        return nullptr;
    }
    const int32_t n = h->gif.GetImageNum();
    h->starts.resize(static_cast<size_t>(n));
    int64_t sum = 0;
    int64_t shortest = 0x7fffffff;
    for (int32_t i = 0; i < n; ++i) {
        h->starts[static_cast<size_t>(i)] = sum;
        const int32_t d = GifShownDelay(h->gif.GetImageObj(i)->delay);
        sum += d;
        if (d < shortest) shortest = d;
    }
    h->shortest = shortest;
    h->totalCs = sum;
    h->total = static_cast<double>(sum) / 100.0;
    h->fps = 100.0 / static_cast<double>(shortest);
    return h;
}

int32_t GIF_GetVideoParam(tagGIFReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps)
{
    if (codec) *codec = 254;
    if (width) *width = static_cast<uint32_t>(h->gif.m_screenWidth);
    if (height) *height = static_cast<uint32_t>(h->gif.m_screenHeight);
    if (fps) *fps = h->fps;
    return 0;
}

double GIF_GetAllSec(tagGIFReadObj* h) { return h->total; }

int32_t GIF_ReadSeek(tagGIFReadObj* h, double seconds)
{
    if (!(seconds >= 0) || seconds >= h->total) return 0;
    double position = seconds * 100.0 / static_cast<double>(h->shortest);
    // A time given on a frame boundary lands on that frame, not a hair
    // before it.
    const double whole = std::round(position);
    if (std::fabs(position - whole) < 1e-9) position = whole;
    h->position = position;
    return 1;
}

void GIF_StartDecode(tagGIFReadObj* h, int32_t mode) { h->mode = mode; }
void GIF_StopDecode(tagGIFReadObj*) {}

void GIF_GetDecodeStat(tagGIFReadObj* h, uint8_t* videoEnd, double* videoSec)
{
    const double t = h->TimeCs();
    const bool end = t >= static_cast<double>(h->totalCs);
    if (videoEnd) *videoEnd = end ? 1 : 0;
    if (videoSec) *videoSec = end ? h->total : t / 100.0;
}

int32_t GIF_GetVideo(tagGIFReadObj* h, void* frame)
{
    const double t = h->TimeCs();
    const int32_t n = static_cast<int32_t>(h->starts.size());
    int32_t page = n - 1;
    if (t < static_cast<double>(h->totalCs)) {
        // The frame before the first one that starts later than t.
        const auto later = std::upper_bound(h->starts.begin(), h->starts.end(), t,
                                            [](double v, int64_t start) { return static_cast<double>(start) > v; });
        if (later != h->starts.end()) page = static_cast<int32_t>(later - h->starts.begin()) - 1;
    }
    int32_t alpha = 0;
    if (page < 0 || h->gif.MakeDrawPage(page, 0, static_cast<uint32_t*>(frame), &alpha) != 0)
        std::memset(frame, 0, static_cast<size_t>(h->gif.m_screenWidth) * h->gif.m_screenHeight * 4);
    h->position += 1;
    return 1;
}

void GIF_ReadClose(tagGIFReadObj* h) { delete h; }

int32_t GifWriteDelay(double fps)
{
    if (!(fps > 0) || !std::isfinite(fps)) return -1;
    const double delay = std::trunc(1.0 / fps * 100.0);
    return delay <= 65535.0 ? static_cast<int32_t>(delay) : -1;
}

tagGIFWriteObj* GIF_WriteOpen(const char* path, int32_t width, int32_t height, int32_t loop, double fps)
{
    const int32_t delay = GifWriteDelay(fps);
    if (!path || width <= 0 || height <= 0 || delay < 0) return nullptr;
    auto* h = new (std::nothrow) tagGIFWriteObj;
    if (!h) return nullptr;
    h->gif.ClearAll();
    h->gif.m_screenWidth = width;
    h->gif.m_screenHeight = height;
    h->gif.m_loopCount = loop < 1 ? 0 : loop + 1;
    h->gif.MakeDefaultColorTbl(-1, 8, 0);
    h->delay = delay;
    h->width = width;
    h->height = height;
    if (h->gif.Save_Header(path) != 0) {
        delete h;
        return nullptr;
    }
    StartCoder(h);
    return h;
}

void GIF_StartEncode(tagGIFWriteObj* h, int32_t mode) { h->mode = mode; }
int32_t GIF_WriteVideoReady(tagGIFWriteObj*) { return 1; }
int32_t GIF_GetWriteDelay(tagGIFWriteObj* h) { return h->delay; }

int32_t GIF_WriteVideo(tagGIFWriteObj* h, void* pixels)
{
    auto* px = static_cast<uint32_t*>(pixels);
    const size_t count = static_cast<size_t>(h->width) * static_cast<size_t>(h->height);
    for (size_t i = 0; i < count; ++i) px[i] |= 0xFF000000u;
    if (!h->coder) {
        if (!CodeFrame(h, px)) h->failed.store(true);
        return h->failed.load() ? 0 : 1;
    }
    // A failed write shows at the next frame or at the close.
    if (h->failed.load()) return 0;
    auto* copy = static_cast<std::vector<uint32_t>*>(h->freeCopies.GetContent(INFINITE));
    std::memcpy(copy->data(), px, count * 4);
    h->coded.SetContent(copy);
    return 1;
}

int32_t GIF_WriteClose(tagGIFWriteObj* h)
{
    if (!h) return 0;
    if (h->coder) {
        h->coded.SetContent(nullptr);
        CloseHandle(h->coder);  // joins
        h->coder = nullptr;
    }
    const int32_t ok = h->gif.Save_Close() == 0 && !h->failed.load() ? 1 : 0;
    delete h;
    return ok;
}
