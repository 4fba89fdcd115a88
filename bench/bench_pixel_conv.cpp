// Mpixel/s of the pixel conversions, on one band (the calling thread) and on
// the worker pool, beside libswscale converting the same frames in the same
// run. libswscale has no packed 4:2:0 block layout nor the re-encode between
// the two YUV conventions, so each row is compared with its nearest
// libswscale conversion (named in the table).
//
// Usage: bench_pixel_conv [width height [seconds per row]]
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
#include <string>
#include <vector>

#include "BmpUtil.h"
#include "CpuLevel.h"
#include "PixelKernels.h"

namespace {

// Time budget of one Rate call, not of a table line: a row that times two conversions takes about
// twice this. At zero or below, Rate skips its measuring loop and returns 0.
double g_Seconds = 0.4;

// Best throughput over repeated timed batches, in Mpixel/s.
double Rate(int64_t pixels, const std::function<void()>& fn)
{
    using Clock = std::chrono::steady_clock;
    fn();  // warm caches, start the pool
    double best = 0;
    // The deadline is tested only between batches, so a call overruns it by up to one batch.
    const auto stop = Clock::now() + std::chrono::duration<double>(g_Seconds);
    while (Clock::now() < stop) {
        const auto t0 = Clock::now();
        int n = 0;
        // Repeating fn for at least 20 ms keeps the clock's resolution small beside the measured
        // time. A conversion slower than that still runs once, so n is never 0.
        do {
            fn();
            ++n;
        } while (Clock::now() - t0 < std::chrono::milliseconds(20));
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // For 1920x1080, 10 runs in 0.02 s give 2073600 * 10 / 0.02 / 1e6 = 1036.8 Mpixel/s.
        const double r = double(pixels) * n / s / 1e6;
        // The fastest batch is kept instead of the mean, so a batch held up by other load on the
        // machine does not lower the figure.
        if (r > best) best = r;
    }
    return best;
}

// Owns one conversion context between two formats at the same frame size. ctx is null when
// libswscale refuses the pair; sws_freeContext accepts that.
struct Sws {
    SwsContext* ctx = nullptr;
    Sws(int w, int h, AVPixelFormat from, AVPixelFormat to)
    {
        ctx = sws_getContext(w, h, from, w, h, to, SWS_BILINEAR, nullptr, nullptr, nullptr);
    }
    ~Sws() { sws_freeContext(ctx); }
};

// Callers run the timings inside the argument list, so a line appears only once its figures are
// complete. A ratio above 1 means the conversion beats libswscale; an sws of 0 stands for no
// figure and prints 0.00x instead of dividing by zero.
void Row(const char* name, const char* swsName, double single, double pooled, double sws)
{
    std::printf("%-28s %9.1f %9.1f   %-22s %9.1f   %5.2fx %5.2fx\n", name, single, pooled, swsName, sws,
                sws > 0 ? single / sws : 0.0, sws > 0 ? pooled / sws : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    int w = 1920, h = 1080;
    if (argc >= 3) {
        // Clearing the lowest bit makes the size even (1921 becomes 1920), because 4:2:0 chroma
        // has one sample per 2x2 pixels. Text that is not a number becomes 0 and ends at the size
        // check below.
        w = std::atoi(argv[1]) & ~1;
        h = std::atoi(argv[2]) & ~1;
    }
    if (argc >= 4) g_Seconds = std::atof(argv[3]);
    if (w < 2 || h < 2) return 2;
    const int64_t px = int64_t(w) * h;
    const int cw = w / 2, ch = h / 2;

    // The fixed seed gives the same pixels in each run, so figures from different runs compare
    // like with like.
    std::mt19937 rng(1);
    std::vector<uint32_t> rgb(static_cast<size_t>(px));
    for (auto& p : rgb) p = static_cast<uint32_t>(rng());
    // A packed 2x2 block takes 6 bytes, 4 luma and 2 chroma. At 1920x1080 that is 960 * 540 * 6 =
    // 3110400 bytes, the same as planes and a; the frame add at the end relies on packed and a
    // being equally long.
    std::vector<uint8_t> packed(size_t(cw) * ch * 6), planes(size_t(px) + 2 * size_t(cw) * ch),
        a(size_t(px) + 2 * size_t(cw) * ch), nv12(a.size()), out8(size_t(px) * 4);
    std::vector<uint32_t> out32(static_cast<size_t>(px));
    // The remainder is 0 to 219, so the bytes lie in 16 to 235, the limited luma range.
    for (auto& b : planes) b = uint8_t(16 + rng() % 220);
    for (auto& b : a) b = uint8_t(16 + rng() % 220);
    uint8_t* Y = planes.data();
    // Cb and Cr follow luma without padding: at 1920x1080 they start at bytes 2073600 and 2592000.
    uint8_t* Cb = Y + px;
    uint8_t* Cr = Cb + size_t(cw) * ch;
    CBmpUtil::Raw_YV12StoYV12(reinterpret_cast<uint32_t*>(planes.data()), w, h, packed.data(), 0);

    CBmpUtil::YV12CommandThread_Start();
    std::printf("frame %dx%d, %d pool workers, kernels for %s, libswscale %u.%u (one thread)\n", w, h,
                CBmpUtil::m_threadnum, pixk::PixelKernelsActive().name, LIBSWSCALE_VERSION_MAJOR,
                LIBSWSCALE_VERSION_MINOR);
    std::printf("%-28s %9s %9s   %-22s %9s   %6s %6s\n", "conversion (Mpixel/s)", "1 band", "pooled", "libswscale", "",
                "1/sws", "pool/sws");

    // libswscale frames: BGRA (our RGB32 byte order), YUV420P, NV12.
    uint8_t* bgra[4] = {reinterpret_cast<uint8_t*>(rgb.data()), nullptr, nullptr, nullptr};
    // Strides are in bytes, hence 4 per pixel here and 3 for the RGB24 frames further down.
    int bgraStride[4] = {w * 4, 0, 0, 0};
    uint8_t* yuv[4] = {Y, Cb, Cr, nullptr};
    int yuvStride[4] = {w, cw, cw, 0};
    // libswscale gets output planes of its own, because planes and a are inputs that later rows
    // read again.
    std::vector<uint8_t> sy(static_cast<size_t>(px)), su(size_t(cw) * ch), sv(su.size()),
        snv(size_t(px) + 2 * su.size());
    uint8_t* yuvOut[4] = {sy.data(), su.data(), sv.data(), nullptr};
    uint8_t* nvIn[4] = {a.data(), a.data() + px, nullptr, nullptr};
    // The chroma row is as wide as the luma row: w / 2 interleaved pairs of 2 bytes.
    int nvStride[4] = {w, w, 0, 0};
    uint8_t* nvOut[4] = {snv.data(), snv.data() + px, nullptr, nullptr};
    uint8_t* bgraOut[4] = {reinterpret_cast<uint8_t*>(out32.data()), nullptr, nullptr, nullptr};

    Sws toYuv(w, h, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P);
    Sws toBgra(w, h, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA);
    Sws nvToYuv(w, h, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P);
    Sws yuvToNv(w, h, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12);
    if (!toYuv.ctx || !toBgra.ctx || !nvToYuv.ctx || !yuvToNv.ctx) {
        std::fprintf(stderr, "libswscale refused a context\n");
        return 1;
    }
    // The libswscale rates are taken once, up front, and reused by each row that names the same
    // conversion.
    const double swsToYuv = Rate(px, [&] { sws_scale(toYuv.ctx, bgra, bgraStride, 0, h, yuvOut, yuvStride); });
    const double swsToBgra = Rate(px, [&] { sws_scale(toBgra.ctx, yuv, yuvStride, 0, h, bgraOut, bgraStride); });
    const double swsNvToYuv = Rate(px, [&] { sws_scale(nvToYuv.ctx, nvIn, nvStride, 0, h, yuvOut, yuvStride); });
    const double swsYuvToNv = Rate(px, [&] { sws_scale(yuvToNv.ctx, yuv, yuvStride, 0, h, nvOut, nvStride); });
    // The re-encode between the conventions decodes to RGB and encodes again:
    // libswscale's equivalent is two passes through a BGRA frame.
    Sws nvToBgra(w, h, AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA);
    Sws bgraToNv(w, h, AV_PIX_FMT_BGRA, AV_PIX_FMT_NV12);
    std::vector<uint32_t> mid(static_cast<size_t>(px));
    uint8_t* midp[4] = {reinterpret_cast<uint8_t*>(mid.data()), nullptr, nullptr, nullptr};
    // Pixels are counted once although the frame passes through two conversions: two passes at
    // 1000 Mpixel/s each would show as 500.
    const double swsNvViaRgb = Rate(px, [&] {
        sws_scale(nvToBgra.ctx, nvIn, nvStride, 0, h, midp, bgraStride);
        sws_scale(toYuv.ctx, midp, bgraStride, 0, h, yuvOut, yuvStride);
    });
    const double swsYuvViaRgb = Rate(px, [&] {
        sws_scale(toBgra.ctx, yuv, yuvStride, 0, h, midp, bgraStride);
        sws_scale(bgraToNv.ctx, midp, bgraStride, 0, h, nvOut, nvStride);
    });

    // The first call handles rows 0 to h - 1, both included, as a single band on this thread; the
    // second leaves the split to the pool. The rows below follow the same pattern. This one also
    // fills the packed frame that the next row reads.
    Row("RGB32 -> packed YV12", "BGRA -> YUV420P",
        Rate(px, [&] { CBmpUtil::Raw_RGBtoYV12Multi(rgb.data(), w, h, packed.data(), 0, 0, h - 1); }),
        Rate(px, [&] { CBmpUtil::Raw_RGBtoYV12(rgb.data(), w, h, packed.data(), 0); }), swsToYuv);
    Row("packed YV12 -> RGB32", "YUV420P -> BGRA",
        Rate(px, [&] { CBmpUtil::Raw_YV12toRGBMulti(packed.data(), out32.data(), w, h, 0, 0, h - 1); }),
        Rate(px, [&] { CBmpUtil::Raw_YV12toRGB(packed.data(), out32.data(), w, h, 0); }), swsToBgra);
    // A separate destination keeps planes intact for the rows that still read it.
    std::vector<uint8_t> dp(planes.size());
    uint8_t* dY = dp.data();
    uint8_t* dCb = dY + px;
    uint8_t* dCr = dCb + size_t(cw) * ch;
    Row("RGB32 -> planes", "BGRA -> YUV420P",
        Rate(px, [&] { CBmpUtil::RGBtoYV12Multi(rgb.data(), w, h, w, h, dY, dCb, dCr, 0, 0, h - 1); }),
        Rate(px, [&] { CBmpUtil::RGBtoYV12(rgb.data(), w, h, w, h, dY, dCb, dCr, 0); }), swsToYuv);
    Row("planes -> RGB32", "YUV420P -> BGRA",
        Rate(px, [&] { CBmpUtil::YV12toRGB0(Y, Cb, Cr, out32.data(), w, h, w, h, 0, 0, h - 1); }),
        Rate(px, [&] { CBmpUtil::YV12toRGB(Y, Cb, Cr, reinterpret_cast<uint8_t*>(out32.data()), w, h, w, h, 0); }),
        swsToBgra);
    // The overloads differ: the one with a separate chroma pointer and a row range is the single
    // band, the one given the whole buffer is pooled.
    Row("YV12A -> planes (E2)", "NV12->BGRA->YUV420P",
        Rate(px, [&] { CBmpUtil::YV12AtoYV12(a.data(), a.data() + px, dY, dCb, dCr, w, h, w, h, 0, 0, h - 1); }),
        Rate(px, [&] { CBmpUtil::YV12AtoYV12(a.data(), dY, dCb, dCr, w, h, w, h, 0); }), swsNvViaRgb);
    Row("planes -> YV12A (E2)", "YUV420P->BGRA->NV12",
        Rate(px, [&] { CBmpUtil::YV12toYV12A(Y, Cb, Cr, nv12.data(), nv12.data() + px, w, h, w, h, 0, 0, h - 1); }),
        Rate(px, [&] { CBmpUtil::YV12toYV12A(Y, Cb, Cr, nv12.data(), w, h, w, h, 0); }), swsYuvViaRgb);
    // The ZEM writer's YV12A input (re-encoded and packed in one call): one
    // pool worker beside the whole pool.
    auto yv12aToPacked = [&] {
        CBmpUtil::Raw_YV12AtoYV12(reinterpret_cast<uint32_t*>(a.data()), w, h, packed.data(), 1);
    };
    CBmpUtil::YV12CommandThread_SetWorkersForTest(1);
    // Timed before the Row call because the worker count has to change between the two timings,
    // and C++ does not fix the order in which arguments are evaluated.
    const double packOne = Rate(px, yv12aToPacked);
    CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
    Row("YV12A -> packed YV12", "NV12->BGRA->YUV420P", packOne, Rate(px, yv12aToPacked), swsNvViaRgb);
    Sws to24(w, h, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR24);
    Sws from24(w, h, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA);
    int rgb24Stride[4] = {w * 3, 0, 0, 0};
    uint8_t* rgb24Out[4] = {out8.data(), nullptr, nullptr, nullptr};
    const uint8_t* rgb24In[4] = {out8.data(), nullptr, nullptr, nullptr};
    // Unlike the four contexts checked earlier, a refused 24-bit context does not end the run; its
    // rate is 0 and the ratios print as 0.00x.
    const double swsTo24 = to24.ctx
                               ? Rate(px, [&] { sws_scale(to24.ctx, bgra, bgraStride, 0, h, rgb24Out, rgb24Stride); })
                               : 0;
    const double swsFrom24 = from24.ctx
                                 ? Rate(px,
                                        [&] { sws_scale(from24.ctx, rgb24In, rgb24Stride, 0, h, bgraOut, bgraStride); })
                                 : 0;
    Row("RGB32 -> RGB24", "BGRA -> BGR24",
        Rate(px, [&] { CBmpUtil::Raw_RGBtoRGB24Multi(rgb.data(), w, h, out8.data(), 0, 0, h - 1); }),
        Rate(px, [&] { CBmpUtil::Raw_RGBtoRGB24(rgb.data(), w, h, out8.data(), 0); }), swsTo24);
    Row("RGB24 -> RGB32", "BGR24 -> BGRA",
        Rate(px, [&] { CBmpUtil::Raw_RGB24toRGBMulti(out8.data(), w, h, out32.data(), 0, 0, h - 1); }),
        Rate(px, [&] { CBmpUtil::Raw_RGB24toRGB(out8.data(), w, h, out32.data(), 0); }), swsFrom24);
    // There is one timing for this copy, so both columns show the same number.
    const double nvCopy = Rate(px, [&] { CBmpUtil::CopyFromYV12ToNV12(planes.data(), nv12.data(), w, h); });
    Row("YV12G planes -> NV12 copy", "YUV420P -> NV12", nvCopy, nvCopy, swsYuvToNv);
    // Frame add of packed YV12 (the ZEM difference frames): the calling
    // thread beside the pool, for CBmpUtil::kYV12AddSubCallerBytes.
    std::vector<uint8_t> sum(packed.size());
    const auto addBytes = static_cast<int32_t>(packed.size());
    auto add = [&] { CBmpUtil::Raw_AddSIMD(packed.data(), a.data(), sum.data(), addBytes); };
    // The highest threshold keeps the add on the calling thread and 0 hands it to the pool. Each
    // setting must be in place before its timing, so both rates are stored ahead of Row.
    CBmpUtil::YV12SetCallerPixelsForTest(INT64_MAX);
    const double addHere = Rate(px, add);
    CBmpUtil::YV12SetCallerPixelsForTest(0);
    const double addPool = Rate(px, add);
    CBmpUtil::YV12SetCallerPixelsForTest(-1);
    // Rates count pixels, but the add handles 1.5 bytes per pixel: 1000 Mpixel/s means 1500 MB/s
    // from each input. The 0 marks that there is no libswscale counterpart.
    Row("frame add (packed YV12)", "-", addHere, addPool, 0);
    (void)swsNvToYuv;
    CBmpUtil::YV12CommandThread_End();
    return 0;
}
