#include "MirrorCapture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "BmpUtil.h"
#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "winport.h"

namespace screnvo {

MirrorDisplays MirrorDisplaysNow(zem::screen::IScreenDisplays& layer)
{
    MirrorDisplays d;
    d.num = std::clamp(g_Screnvo.Displays.TableNum, 0, kDisplayMax);
    memcpy(d.table, g_Screnvo.Displays.Table, sizeof(d.table));
    d.hiDpiCapture = g_Screnvo.Mirror.HiDPICapture != 0;
    const auto outputs = layer.ListOutputs();
    for (int n = 0; n < d.num; ++n) {
        for (const auto& o : outputs) {
            if (o.id != d.table[n + 1].displayid || o.width == 0 || o.height == 0) continue;
            // Root pixels of the display's corner (points differ from pixels
            // only on the synthetic HiDPI displays).
            d.rootX[n] = int32_t(int64_t(o.x) * o.pixelWidth / o.width);
            d.rootY[n] = int32_t(int64_t(o.y) * o.pixelHeight / o.height);
            if (o.id == d.table[0].displayid) {
                d.mainRootX = o.x;
                d.mainRootY = o.y;
                d.mainHeight = int32_t(o.height);
            }
        }
    }
    return d;
}

struct CMirrorCapture::State {
    std::unique_ptr<zem::screen::IRectCapture> reader;
    MirrorCaptureParams params;
    Notify notify;

    std::atomic<int32_t> viewWidth{0};
    std::atomic<int32_t> viewHeight{0};
    std::atomic<double> ratio{1.0};
    std::atomic<double> freeZone{0.0};

    std::mutex lock;  // guards the members below
    std::condition_variable wake;
    bool stop = false;
    bool exited = false;
    std::shared_ptr<const MirrorPicture> newest;
    bool fresh = false;     // newest not taken yet
    bool notified = false;  // a notice is out and not answered
    uint64_t serial = 0;

    std::atomic<uint64_t> failed{0};

    // The capture thread's own.
    MirrorFollow follow;
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    std::vector<uint8_t> scratch;

    void Run();
    std::shared_ptr<MirrorPicture> Tick();
    void Publish(std::shared_ptr<MirrorPicture> picture);
};

std::shared_ptr<MirrorPicture> CMirrorCapture::State::Tick()
{
    const int32_t W = viewWidth.load();
    const int32_t H = viewHeight.load();
    const double r = ratio.load();
    if (W < 1 || H < 1) return nullptr;
    int32_t rootX = 0;
    int32_t rootY = 0;
    if (!reader->PointerPosition(rootX, rootY)) return nullptr;
    const MirrorDisplays& ds = params.displays;
    // The desktop's y axis runs upwards from the main display's bottom edge.
    const double px = double(rootX) - ds.mainRootX;
    const double py = double(ds.mainHeight) - (double(rootY) - ds.mainRootY);
    const int d = MirrorGetPointerDisplay(ds, px, py, pointerX, pointerY);
    int32_t dw = 0;
    int32_t dh = 0;
    MirrorDisplaySize(ds, d, dw, dh);
    auto pic = std::make_shared<MirrorPicture>();
    pic->rect = MirrorArea(follow, W, H, r, freeZone.load(), pointerX, pointerY, dw, dh);
    pic->display = d;
    pic->viewWidth = W;
    pic->viewHeight = H;
    pic->ratio = r;
    g_Screnvo.Controller.MirrorAreaLeft = pic->rect.areaLeft;
    g_Screnvo.Controller.MirrorAreaTop = pic->rect.areaTop;
    if (pic->rect.empty()) return pic;
    const MirrorAreaRect& a = pic->rect;
    const int32_t w = a.tx1 - a.tx0;
    const int32_t h = a.ty1 - a.ty0;
    pic->pixels.resize(size_t(w) * size_t(h) * 4);
    // A HiDPI display captured at its size in points is read in pixels and
    // halved.
    const tagDisplayTableItem& e = ds.table[d + 1];
    const int k = e.hidpi && !ds.hiDpiCapture ? 2 : 1;
    const int32_t x = ds.rootX[d] + a.tx0 * k;
    const int32_t y = ds.rootY[d] + a.ty0 * k;
    if (k == 1) {
        if (!reader->CaptureRect(x, y, w, h, pic->pixels.data())) return nullptr;
    } else {
        scratch.resize(size_t(w) * size_t(h) * 4 * size_t(k * k));
        if (!reader->CaptureRect(x, y, w * k, h * k, scratch.data())) return nullptr;
        CBmpUtil::StretchRGB32(scratch.data(), w * k, h * k, pic->pixels.data(), w, h);
    }
    return pic;
}

void CMirrorCapture::State::Publish(std::shared_ptr<MirrorPicture> picture)
{
    // A thread left behind by a bounded stop touches nothing of the
    // program's after it was stopped.
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stop) return;
    }
    // Under the magnifier's mutex, so closing the magnifier (which takes it
    // once after stopping the capture) never overlaps a hand-over.
    HANDLE mutex = g_Screnvo.Controller.MirrorMutex;
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    bool tell = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!stop) {
            picture->serial = ++serial;
            newest = std::move(picture);
            fresh = true;
            tell = !notified;
            notified = true;
        }
    }
    if (mutex) ReleaseMutex(mutex);
    if (tell && notify) notify();
}

void CMirrorCapture::State::Run()
{
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(std::max(1, params.intervalMs));
    auto next = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stop) break;
        }
        // A failed tick keeps the last picture and says nothing.
        if (auto pic = Tick())
            Publish(std::move(pic));
        else if (viewWidth.load() > 0)
            ++failed;
        next += interval;
        const auto now = Clock::now();
        if (next < now) next = now;
        std::unique_lock<std::mutex> guard(lock);
        if (wake.wait_until(guard, next, [this] { return stop; })) break;
    }
    std::lock_guard<std::mutex> guard(lock);
    exited = true;
    wake.notify_all();
}

CMirrorCapture::CMirrorCapture(std::unique_ptr<zem::screen::IRectCapture> reader, const MirrorCaptureParams& params,
                               Notify notify)
    : m_state(std::make_shared<State>())
{
    m_state->reader = std::move(reader);
    m_state->params = params;
    m_state->notify = std::move(notify);
    std::thread([s = m_state] { s->Run(); }).detach();
}

CMirrorCapture::~CMirrorCapture() { stop(); }

void CMirrorCapture::stop(int waitMs)
{
    std::unique_lock<std::mutex> guard(m_state->lock);
    m_state->stop = true;
    m_state->wake.notify_all();
    // The thread holds the state itself: one that is still blocked after
    // the wait ends later without touching anything of ours.
    m_state->wake.wait_for(guard, std::chrono::milliseconds(waitMs), [this] { return m_state->exited; });
}

void CMirrorCapture::setView(int32_t width, int32_t height, double ratio, double freeZone)
{
    m_state->viewWidth = width;
    m_state->viewHeight = height;
    m_state->ratio = ratio;
    m_state->freeZone = freeZone;
}

std::shared_ptr<const MirrorPicture> CMirrorCapture::takePicture(bool* isNew)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (isNew) *isNew = m_state->fresh;
    m_state->fresh = false;
    m_state->notified = false;
    return m_state->newest;
}

uint64_t CMirrorCapture::pictures() const
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->serial;
}

uint64_t CMirrorCapture::failedReads() const { return m_state->failed.load(); }

}  // namespace screnvo
