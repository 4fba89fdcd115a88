// Milliseconds per frame of the frame scalers (on the worker pool, the
// pool's bands on the calling thread, and on one worker), the calling-thread
// RGB32 stretch and the table-driven shrink,
// beside libswscale scaling the same frames in the same run with its
// bilinear and area filters (single-threaded, as libswscale runs by default).
// The ratio column is libswscale bilinear time / ours (above 1: ours faster).
//
// Usage: bench_pixel_scale [seconds per row]
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "BmpUtil.h"
#include "CpuLevel.h"

namespace {

double g_Seconds = 0.5;

// Best time per call over repeated timed batches, in ms.
double Ms(const std::function<void()>& fn)
{
    using Clock = std::chrono::steady_clock;
    fn();  // warm caches, start the pool
    double best = 1e30;
    const auto stop = Clock::now() + std::chrono::duration<double>(g_Seconds);
    do {
        const auto t0 = Clock::now();
        int n = 0;
        do {
            fn();
            ++n;
        } while (Clock::now() - t0 < std::chrono::milliseconds(30));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
        if (ms < best) best = ms;
    } while (Clock::now() < stop);
    return best;
}

struct Sws {
    Sws(int sw, int sh, int dw, int dh, AVPixelFormat fmt, int flags)
        : ctx(sws_getContext(sw, sh, fmt, dw, dh, fmt, flags, nullptr, nullptr, nullptr)), sh(sh), fmt(fmt)
    {
    }
    ~Sws() { sws_freeContext(ctx); }
    void Run(const uint8_t* src, int sw, uint8_t* dst, int dw, int dh) const
    {
        const uint8_t* sp[4] = {src, nullptr, nullptr, nullptr};
        uint8_t* dp[4] = {dst, nullptr, nullptr, nullptr};
        int ss[4] = {sw * 4, 0, 0, 0};
        int ds[4] = {dw * 4, 0, 0, 0};
        if (fmt == AV_PIX_FMT_YUV420P) {
            sp[1] = src + size_t(sw) * sh;
            sp[2] = sp[1] + size_t(sw / 2) * (sh / 2);
            dp[1] = dst + size_t(dw) * dh;
            dp[2] = dp[1] + size_t(dw / 2) * (dh / 2);
            ss[0] = sw, ss[1] = ss[2] = sw / 2;
            ds[0] = dw, ds[1] = ds[2] = dw / 2;
        }
        sws_scale(ctx, sp, ss, 0, sh, dp, ds);
    }
    SwsContext* ctx;
    int sh;
    AVPixelFormat fmt;
};

struct Size {
    const char* name;
    int sw, sh, dw, dh;
};

void Row(const char* what, const Size& s, double ours, double here, double one, double bil, double area)
{
    std::printf("%-26s %-16s %9.3f %9.3f %9.3f %11.3f %9.3f %7.2fx\n", what, s.name, ours, here, one, bil, area,
                bil / ours);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) g_Seconds = std::atof(argv[1]);
    // The small sizes find where the pool starts to beat its own bands run
    // on the calling thread (CBmpUtil::kYV12ScaleCallerPixels).
    const Size sizes[] = {{"1080p->720p", 1920, 1080, 1280, 720},   {"2160p->1080p", 3840, 2160, 1920, 1080},
                          {"720p->1080p", 1280, 720, 1920, 1080},   {"640x360->320x180", 640, 360, 320, 180},
                          {"720p->640x360", 1280, 720, 640, 360},   {"320x180->640x360", 320, 180, 640, 360},
                          {"1080p->640x480", 1920, 1080, 640, 480}, {"1080p->960x540", 1920, 1080, 960, 540},
                          {"320x180->160x90", 320, 180, 160, 90},   {"160x90->320x180", 160, 90, 320, 180},
                          {"480x270->320x180", 480, 270, 320, 180}, {"400x240->640x360", 400, 240, 640, 360}};
    std::mt19937 rng(1);
    std::printf("SIMD level %s; pool of %s workers\n", SimdLevelName(GetSimdLevel()), "all");
    std::printf("%-26s %-16s %9s %9s %9s %11s %9s %8s\n", "operation (ms/frame)", "size", "pool", "caller", "1 worker",
                "sws bilin", "sws area", "ratio");
    for (const Size& s : sizes) {
        std::vector<uint8_t> rgb(size_t(s.sw) * s.sh * 4), yv12(size_t(s.sw) * s.sh * 3 / 2);
        for (auto& b : rgb) b = uint8_t(rng());
        for (auto& b : yv12) b = uint8_t(rng());
        std::vector<uint8_t> out(size_t(s.dw) * s.dh * 4);
        Sws rb(s.sw, s.sh, s.dw, s.dh, AV_PIX_FMT_BGRA, SWS_BILINEAR),
            ra(s.sw, s.sh, s.dw, s.dh, AV_PIX_FMT_BGRA, SWS_AREA);
        Sws yb(s.sw, s.sh, s.dw, s.dh, AV_PIX_FMT_YUV420P, SWS_BILINEAR),
            ya(s.sw, s.sh, s.dw, s.dh, AV_PIX_FMT_YUV420P, SWS_AREA);
        const double rgbBil = Ms([&] { rb.Run(rgb.data(), s.sw, out.data(), s.dw, s.dh); });
        const double rgbArea = Ms([&] { ra.Run(rgb.data(), s.sw, out.data(), s.dw, s.dh); });
        const double yBil = Ms([&] { yb.Run(yv12.data(), s.sw, out.data(), s.dw, s.dh); });
        const double yArea = Ms([&] { ya.Run(yv12.data(), s.sw, out.data(), s.dw, s.dh); });

        // The pool's bands on the pool, the same bands on the calling
        // thread, and one band on one worker.
        auto pooled = [&](const std::function<void()>& fn, double& all, double& here, double& one) {
            CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
            CBmpUtil::YV12SetCallerPixelsForTest(0);
            all = Ms(fn);
            CBmpUtil::YV12SetCallerPixelsForTest(INT64_MAX);
            here = Ms(fn);
            CBmpUtil::YV12SetCallerPixelsForTest(0);
            CBmpUtil::YV12CommandThread_SetWorkersForTest(1);
            one = Ms(fn);
            CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
            CBmpUtil::YV12SetCallerPixelsForTest(-1);
        };
        double all = 0, here = 0, one = 0;
        pooled([&] { CBmpUtil::StretchRGB32(rgb.data(), s.sw, s.sh, out.data(), s.dw, s.dh); }, all, here, one);
        Row(s.dh < s.sh ? "StretchRGB32 (area)" : "StretchRGB32 (bilinear)", s, all, here, one, rgbBil, rgbArea);
        pooled([&] { CBmpUtil::StretchYV12(yv12.data(), s.sw, s.sh, out.data(), s.dw, s.dh); }, all, here, one);
        Row(s.dh < s.sh ? "StretchYV12 (area)" : "StretchYV12 (bilinear)", s, all, here, one, yBil, yArea);

        if (s.dw > s.sw) continue;  // the table shrinks and the stretch rows are downscales
        tagShrinkDatYV12* ty = nullptr;
        CBmpUtil::Raw_SetShrinkDatYV12(s.sw, s.sh, s.dw, s.dh, &ty);
        pooled([&] { CBmpUtil::Raw_ShrinkYV12(yv12.data(), out.data(), ty); }, all, here, one);
        Row("Raw_ShrinkYV12 (table)", s, all, here, one, yBil, yArea);
        CBmpUtil::Raw_DelShrinkDatYV12(ty);

        const auto* px = reinterpret_cast<const uint32_t*>(rgb.data());
        auto* po = reinterpret_cast<uint32_t*>(out.data());
        const double st = Ms([&] { CBmpUtil::Raw_Stretch(px, s.sw, s.sh, po, s.dw, s.dh); });
        Row("Raw_Stretch (thread)", s, st, st, st, rgbBil, rgbArea);
        const double stc = Ms([&] { CBmpUtil::NOSIMD_Raw_Stretch(px, s.sw, s.sh, po, s.dw, s.dh); });
        Row("NOSIMD_Raw_Stretch", s, stc, stc, stc, rgbBil, rgbArea);
        tagShrinkDat* t = nullptr;
        CBmpUtil::Raw_SetShrinkDat(s.sw, s.sh, s.dw, s.dh, &t);
        const double sh = Ms([&] { CBmpUtil::Raw_Shrink(px, po, t); });
        Row("Raw_Shrink (thread)", s, sh, sh, sh, rgbBil, rgbArea);
        CBmpUtil::Raw_DelShrinkDat(t);
    }
    return 0;
}
