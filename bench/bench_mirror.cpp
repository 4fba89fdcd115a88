// The magnifier's capture on the X display of DISPLAY (a timing program;
// run it inside scripts/xsession.sh --size 1920x1080): an 800 x 600 view at
// ratio 2.0 with the 60 pictures-per-second setting for SECONDS. Each new
// picture is taken on this (main) thread and scaled into the 800 x 600 view
// as the view draws it. Printed: pictures drawn per second and the
// process's CPU share of one core, first reading only the shown area per
// tick, then reading the whole display per tick and cutting the area out
// of it (what capturing whole displays would cost), and their ratio.
//
//   bench_mirror [SECONDS]     (default 30)

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "BmpUtil.h"
#include "Displays.h"
#include "MirrorCapture.h"
#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

// Reads the whole root at every tick and hands out the asked rectangle.
class WholeDisplayReader final : public zem::screen::IRectCapture {
public:
    WholeDisplayReader(std::unique_ptr<zem::screen::IRectCapture> inner, int32_t w, int32_t h)
        : m_inner(std::move(inner)), m_w(w), m_h(h), m_all(size_t(w) * size_t(h) * 4)
    {
    }
    bool CaptureRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* dst) override
    {
        if (!m_inner->CaptureRect(0, 0, m_w, m_h, m_all.data())) return false;
        if (x < 0 || y < 0 || x + w > m_w || y + h > m_h) return false;
        for (int32_t j = 0; j < h; ++j)
            memcpy(dst + size_t(j) * w * 4, m_all.data() + (size_t(y + j) * m_w + x) * 4, size_t(w) * 4);
        return true;
    }
    bool PointerPosition(int32_t& x, int32_t& y) override { return m_inner->PointerPosition(x, y); }

private:
    std::unique_ptr<zem::screen::IRectCapture> m_inner;
    const int32_t m_w;
    const int32_t m_h;
    std::vector<uint8_t> m_all;
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double perSecond = 0;
    double cpuShare = 0;
};

bool Run(bool whole, double seconds, Result& out)
{
    auto& layer = zem::screen::Displays();
    std::string error;
    auto reader = zem::screen::OpenRectCapture(layer, false, &error);
    if (!reader) {
        fprintf(stderr, "bench_mirror: %s\n", error.c_str());
        return false;
    }
    MirrorCaptureParams params;
    params.displays = MirrorDisplaysNow(layer);
    params.intervalMs = MirrorIntervalMs(0);
    int32_t dw = 0, dh = 0;
    MirrorDisplaySize(params.displays, 0, dw, dh);
    if (whole) reader = std::make_unique<WholeDisplayReader>(std::move(reader), dw, dh);

    std::mutex lock;
    std::condition_variable cv;
    bool ready = false;
    CMirrorCapture cap(std::move(reader), params, [&] {
        std::lock_guard<std::mutex> g(lock);
        ready = true;
        cv.notify_one();
    });
    const int32_t W = 800, H = 600;
    cap.setView(W, H, 2.0, 0.5);
    std::vector<uint8_t> view(size_t(W) * H * 4);
    uint64_t drawn = 0;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::unique_lock<std::mutex> g(lock);
            cv.wait_until(g, end, [&] { return ready; });
            ready = false;
        }
        bool isNew = false;
        auto pic = cap.takePicture(&isNew);
        if (!pic || !isNew || pic->rect.empty()) continue;
        const MirrorAreaRect& a = pic->rect;
        CBmpUtil::StretchRGB32(pic->pixels.data(), a.tx1 - a.tx0, a.ty1 - a.ty0, view.data(), W, H);
        ++drawn;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.perSecond = drawn / wall;
    out.cpuShare = 100.0 * (CpuSeconds() - cpu0) / wall;
    cap.stop();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, atof(argv[1])) : 30.0;
    ScrenvoStateInit();
    GetDisplayInfo();
    makeDisplayInfo();
    if (g_Screnvo.Displays.TableNum < 1) {
        fprintf(stderr, "bench_mirror: no X display\n");
        return 77;
    }
    Result area, whole;
    if (!Run(false, seconds, area) || !Run(true, seconds, whole)) return 1;
    printf("magnifier 800x600 view, ratio 2.0, 60/s setting, %.0f s on %dx%d\n", seconds,
           g_Screnvo.Displays.Table[1].width, g_Screnvo.Displays.Table[1].height);
    printf("  shown area per tick:     %6.1f pictures drawn/s  CPU %5.1f %% of one core\n", area.perSecond,
           area.cpuShare);
    printf("  whole display per tick:  %6.1f pictures drawn/s  CPU %5.1f %% of one core\n", whole.perSecond,
           whole.cpuShare);
    if (area.cpuShare > 0) printf("  CPU ratio whole/area: %.1f\n", whole.cpuShare / area.cpuShare);
    ScrenvoStateShutdown();
    return 0;
}
