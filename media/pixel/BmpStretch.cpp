// RGB32 image stretch: copy, nearest, exact halving, one-pass bilinear
// enlargement, and the two separable passes (interpolate where a direction
// grows, average the covered pixels where it shrinks).
//
// The arithmetic is fixed to the bit: 12-bit positions in the passes, 8-bit
// positions in the enlargement, 16-bit channel sums in the coverage average
// (so a destination pixel may cover at most 257 source pixels per direction),
// and the +1 of the two-pixel spans (both passes) and of the general span
// (vertical pass only). The vector forms must produce exactly these values.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BmpStretchKernels.h"
#include "BmpUtil.h"
#include "CpuLevel.h"

// Resizes packed 32-bit pixel images by choosing a method from the requested sizes and running it
// through a table of kernels. The CBmpUtil entry points pick the table, either the scalar one or
// the one suited to the processor, and hand it to Stretch, StretchX, EnLarge or Half, which deal
// with empty sizes before any kernel runs. The helpers turn a scale into fixed-point steps and
// source spans that both kinds of kernel follow. A nonzero value in the switch defined here sends
// Stretch and StretchX to nearest sampling, except for equal sizes.
int32_t CBmpUtil::m_NoSmoothing = 0;

namespace zem_stretch {

namespace {

inline uint32_t Chan(uint32_t p, int k) { return (p >> (8 * k)) & 255u; }

// Row blend (a*(256-f) + b*f) >> 8 per channel.
inline uint32_t Lerp8(uint32_t a, uint32_t b, uint32_t f)
{
    // The weights add up to 256, so the largest sum is 255 * 256 and needs no clamping. With a =
    // 10, b = 20 and f = 128 a channel becomes (2560 + 1280) >> 8 = 15; f = 0 returns a exactly.
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        uint32_t v = (Chan(b, k) * f + Chan(a, k) * (256u - f)) >> 8;
        out |= v << (8 * k);
    }
    return out;
}

// Needed because of the +1 added after scaling: two channels of 255 with weights of 64 each give
// 256, which would spill into the next channel.
inline uint32_t Sat8(uint32_t v) { return v > 255u ? 255u : v; }

}  // namespace

float ScaleOf(int32_t dst, int32_t src) { return static_cast<float>(dst) / static_cast<float>(src); }

// Source distance per destination pixel in 1/4096 of a pixel, truncated: a scale of 2 gives 2048,
// a scale of 3 gives 1365. For s >= 1 the step never exceeds 4096, which the interpolating passes
// rely on.
int32_t InterpStep(float s)
{
    float inv = 1.0f / s;
    float a = inv * 256.0f;
    float b = a * 16.0f;
    return static_cast<int32_t>(b);
}

int32_t CoverStep(float s) { return static_cast<int32_t>(4096.0f / s); }

// Tells which source pixels destination pixel x covers and how to weigh them. The span runs from x
// * step to (x + 1) * step, so neighbouring spans meet without a gap. Short spans become Copy or
// Two; longer ones usually become Sum, where an end pixel counts fully or not at all.
Cover CoverAt(int64_t x, int32_t step, int32_t srcN)
{
    Cover c{};
    int64_t p0 = x * step;
    int64_t p1 = (x + 1) * step;
    int64_t i0 = p0 / 4096;
    // An end exactly on the source's edge would name pixel srcN, so it is clamped. With 4 source
    // pixels and step 8192, x = 1 ends at 16384 / 4096 = 4, which is pulled back to 3 and makes c1
    // a full 4096.
    int64_t i1 = std::min<int64_t>(p1 / 4096, srcN - 1);
    int64_t c0 = 4096 - (p0 % 4096);
    int64_t c1 = p1 - 4096 * i1;
    if (i1 <= i0) {
        // Only reachable when the last source pixel is reached early (a
        // clamped end): repeat the last covered pixel.
        c.kind = Cover::Copy;
        c.i0 = static_cast<int32_t>(std::min<int64_t>(i0, srcN - 1));
        return c;
    }
    c.i0 = static_cast<int32_t>(i0);
    c.i1 = static_cast<int32_t>(i1);
    if (i1 == i0 + 1) {
        c.kind = Cover::Two;
        // Weights are in 1/128 of a pixel and total at most 256, so a weighted channel sum still
        // fits 16 bits. Step 5461 at x = 0 has c0 = 4096 and c1 = 1365, hence weights 128 and 42
        // and a reciprocal of 65536 / 170 = 385.
        c.w0 = static_cast<uint32_t>(c0 / 32);
        c.w1 = static_cast<uint32_t>(c1 / 32);
        uint32_t ws = c.w0 + c.w1;
        c.inv = ws ? (65536u / ws) & 0xFFFFu : 0u;
        return c;
    }
    // An end pixel joins the average only when at least half of it is covered. With step 10240, x
    // = 0 ends halfway through pixel 2 and x = 1 starts there, so both count it.
    c.first = c0 >= 2048;
    c.last = c1 >= 2048;
    int64_t n = (i1 - i0 - 1) + (c.first ? 1 : 0) + (c.last ? 1 : 0);
    if (!c.first && !c.last && n == 1) {
        c.kind = Cover::Copy;
        c.i0 = static_cast<int32_t>(i0 + 1);
        return c;
    }
    c.kind = Cover::Sum;
    // n is at least 2 here, because the span has an inner pixel and the single-pixel case has
    // returned. The reciprocal is therefore at most 32768 and fits 16 bits; three pixels give
    // 21845.
    c.inv = static_cast<uint32_t>(65536 / n) & 0xFFFFu;
    return c;
}

const Cover* CoverTable(int32_t dstN, int32_t step, int32_t srcN)
{
    // Reused per thread: the spans of a row are the same for every row.
    thread_local std::vector<Cover> table;
    // The returned pointer holds only until the next call on the same thread, which may move or
    // overwrite the table.
    table.resize(static_cast<size_t>(dstN));
    for (int32_t x = 0; x < dstN; ++x) table[static_cast<size_t>(x)] = CoverAt(x, step, srcN);
    return table.data();
}

uint32_t CoverTwo(uint32_t a, uint32_t b, const Cover& c)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        uint32_t s = (Chan(a, k) * c.w0 + Chan(b, k) * c.w1) & 0xFFFFu;
        // The truncated reciprocal can land below the mean: two channels of 100 with weights 128
        // and 42 sum to 17000, and 17000 * 385 >> 16 is 99, which the +1 brings back to 100.
        out |= Sat8(((s * c.inv) >> 16) + 1u) << (8 * k);
    }
    return out;
}

// Horizontal pass over `rows` rows: srcW pixels in, dstW pixels out.
void HPass_C(const uint32_t* src, int32_t srcW, int32_t rows, uint32_t* dst, int32_t dstW)
{
    float sx = ScaleOf(dstW, srcW);
    if (sx >= 1.0f) {
        int32_t step = InterpStep(sx);
        for (int32_t y = 0; y < rows; ++y) {
            const uint32_t* s = src + static_cast<size_t>(y) * srcW;
            uint32_t* d = dst + static_cast<size_t>(y) * dstW;
            // Each row starts again at the left edge. As step is at most 4096, i grows by at most
            // one per pixel and rests at srcW - 1, where p stops advancing; the rest of the row
            // repeats the last source pixel.
            int64_t p = 0;
            for (int32_t x = 0; x < dstW; ++x) {
                int64_t i = p >> 12;
                if (i + 1 < srcW) {
                    // The upper 8 of the 12 fraction bits are the blend weight: p = 6144 lies
                    // between pixels 1 and 2 with f = 128.
                    d[x] = Lerp8(s[i], s[i + 1], static_cast<uint32_t>((p >> 4) & 255));
                    p += step;
                } else {
                    d[x] = s[i];
                }
            }
        }
        return;
    }
    const Cover* covers = CoverTable(dstW, CoverStep(sx), srcW);
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t* s = src + static_cast<size_t>(y) * srcW;
        for (int32_t x = 0; x < dstW; ++x) {
            const Cover& c = covers[x];
            uint32_t& d = dst[static_cast<size_t>(y) * dstW + x];
            switch (c.kind) {
            case Cover::Copy: d = s[c.i0]; break;
            case Cover::Two: d = CoverTwo(s[c.i0], s[c.i1], c); break;
            case Cover::Sum: {
                uint32_t out = 0;
                for (int k = 0; k < 4; ++k) {
                    uint32_t sum = 0;
                    if (c.first) sum += Chan(s[c.i0], k);
                    for (int32_t i = c.i0 + 1; i < c.i1; ++i) sum += Chan(s[i], k);
                    if (c.last) sum += Chan(s[c.i1], k);
                    sum &= 0xFFFFu;
                    // No +1 in this direction, so three channels of 100 give 300 * 21845 >> 16 =
                    // 99, where the vertical pass gives 100.
                    out |= Sat8((sum * c.inv) >> 16) << (8 * k);
                }
                d = out;
                break;
            }
            }
        }
    }
}

// Vertical pass: `w` pixels per row, srcH rows in, dstH rows out.
void VPass_C(const uint32_t* src, int32_t w, int32_t srcH, uint32_t* dst, int32_t dstH)
{
    const size_t ws = static_cast<size_t>(w);
    float sy = ScaleOf(dstH, srcH);
    if (sy >= 1.0f) {
        int32_t step = InterpStep(sy);
        // Here p carries over from one destination row to the next. It stops growing at the last
        // source row, which is then copied into all remaining rows.
        int64_t p = 0;
        for (int32_t y = 0; y < dstH; ++y) {
            int64_t i = p >> 12;
            uint32_t* d = dst + y * ws;
            const uint32_t* a = src + i * ws;
            if (i + 1 < srcH) {
                uint32_t f = static_cast<uint32_t>((p >> 4) & 255);
                for (int32_t x = 0; x < w; ++x) d[x] = Lerp8(a[x], a[x + ws], f);
                p += step;
            } else {
                std::memcpy(d, a, ws * 4);
            }
        }
        return;
    }
    int32_t step = CoverStep(sy);
    for (int32_t y = 0; y < dstH; ++y) {
        Cover c = CoverAt(y, step, srcH);
        uint32_t* d = dst + y * ws;
        switch (c.kind) {
        case Cover::Copy: std::memcpy(d, src + c.i0 * ws, ws * 4); break;
        case Cover::Two: {
            const uint32_t* a = src + c.i0 * ws;
            const uint32_t* b = src + c.i1 * ws;
            for (int32_t x = 0; x < w; ++x) d[x] = CoverTwo(a[x], b[x], c);
            break;
        }
        case Cover::Sum:
            for (int32_t x = 0; x < w; ++x) {
                uint32_t out = 0;
                for (int k = 0; k < 4; ++k) {
                    uint32_t sum = 0;
                    if (c.first) sum += Chan(src[c.i0 * ws + x], k);
                    for (int32_t i = c.i0 + 1; i < c.i1; ++i) sum += Chan(src[i * ws + x], k);
                    if (c.last) sum += Chan(src[c.i1 * ws + x], k);
                    sum &= 0xFFFFu;
                    out |= Sat8(((sum * c.inv) >> 16) + 1u) << (8 * k);
                }
                d[x] = out;
            }
            break;
        }
    }
}

void Half_C(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst)
{
    const int32_t dW = (srcW + 1) / 2;
    const int32_t hw = srcW / 2;
    const int32_t hh = srcH / 2;
    auto avg4 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        // Two 16-bit lanes per half: sums of four bytes fit in 10 bits.
        uint32_t lo = (a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu);
        uint32_t hi = ((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) + ((c >> 8) & 0x00FF00FFu) +
                      ((d >> 8) & 0x00FF00FFu);
        // The shift by 2 pushes the low bits of the upper lane into the lower one, and the masks
        // remove them. Fractions are dropped, so 1, 2, 2, 2 average to 1.
        return ((lo >> 2) & 0x00FF00FFu) | (((hi >> 2) & 0x00FF00FFu) << 8);
    };
    // A one-row source has no second row: it pairs with itself.
    const int32_t pairs = srcH == 1 ? 1 : hh;
    for (int32_t y = 0; y < pairs; ++y) {
        const uint32_t* a = src + static_cast<size_t>(2 * y) * srcW;
        const uint32_t* b = srcH == 1 ? a : a + srcW;
        uint32_t* d = dst + static_cast<size_t>(y) * dW;
        for (int32_t x = 0; x < hw; ++x) d[x] = avg4(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
    }
    HalfRepeatLastRow(dst, dW, srcH);
}

void HalfRepeatLastRow(uint32_t* dst, int32_t dW, int32_t srcH)
{
    // Has to run after the averaging, since it copies one of its rows. With srcH = 5 the averages
    // fill rows 0 and 1, and row 2 repeats row 1. A single-row source has hh = 0 and is skipped,
    // its row being written already.
    const int32_t hh = srcH / 2;
    if ((srcH & 1) && hh > 0) {
        std::memcpy(dst + static_cast<size_t>(hh) * dW, dst + static_cast<size_t>(hh - 1) * dW,
                    static_cast<size_t>(dW) * 4);
    }
}

EnlargeSteps EnlargeStepsOf(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH)
{
    const float sx = ScaleOf(dstW, srcW);
    const float sy = ScaleOf(dstH, srcH);
    return {static_cast<int32_t>((1.0f / sx) * 256.0f), static_cast<int32_t>((1.0f / sy) * 256.0f)};
}

void EnLarge_C(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH)
{
    const EnlargeSteps step = EnlargeStepsOf(srcW, srcH, dstW, dstH);
    const int32_t stepX = step.x;
    const int32_t stepY = step.y;
    int64_t rowpos = 0;
    for (int32_t y = 0; y < dstH; ++y) {
        const EnlargeRow row = EnlargeRowAt(src, srcW, srcH, rowpos);
        const uint32_t* top = row.top;
        const uint32_t* bot = row.bot;
        const uint32_t fy = row.fy;
        uint32_t* d = dst + static_cast<size_t>(y) * dstW;
        int64_t colpos = 0;
        for (int32_t x = 0; x < dstW; ++x) {
            EnlargePair pr = EnlargePairAt(colpos, srcW);
            uint32_t out = 0;
            for (int k = 0; k < 4; ++k) {
                uint32_t vl = Chan(top[pr.c0], k) * (256u - fy) + Chan(bot[pr.c0], k) * fy;
                uint32_t vr = Chan(top[pr.c1], k) * (256u - fy) + Chan(bot[pr.c1], k) * fy;
                // Each side is truncated before the addition, as the high-half multiply of the
                // vector form does. A flat area of 100 with fy = 0 and fx = 1 gives 25600 * 255 >>
                // 16 = 99 plus 0, whereas a single shift after adding would give 100.
                uint32_t v = ((vl * (256u - pr.fx)) >> 16) + ((vr * pr.fx) >> 16);
                out |= Sat8(v) << (8 * k);
            }
            d[x] = out;
            colpos += stepX;
        }
        rowpos += stepY;
    }
}

const Kernels& ScalarKernels()
{
    static const Kernels k{Half_C, EnLarge_C, HPass_C, VPass_C};
    return k;
}

const Kernels& ActiveKernels()
{
    // Chosen on the first call and kept for the life of the process; concurrent first callers wait
    // until the choice is made.
    static const Kernels k = [] {
        Kernels best = ScalarKernels();
#if defined(__x86_64__) || defined(_M_X64)
        if (GetSimdLevel() >= SimdLevel::SSE2 && GetSimdLevel() != SimdLevel::NEON) best = Sse2Kernels();
#endif
        return best;
    }();
    return k;
}

namespace {

bool Empty(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH)
{
    // Positive sizes are what the divisions in ScaleOf and the later casts to size_t depend on.
    return srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0;
}

void CopyPixels(const uint32_t* src, uint32_t* dst, int32_t w, int32_t h)
{
    // The two buffers must not overlap. The product is formed in size_t, so a large image does not
    // overflow int.
    std::memcpy(dst, src, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
}

void Nearest(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH)
{
    // Truncated 12-bit steps: enlarging 2 columns to 4 gives 2048 and reads columns 0, 0, 1, 1.
    const int32_t stepX = static_cast<int32_t>(4096.0f / ScaleOf(dstW, srcW));
    const int32_t stepY = static_cast<int32_t>(4096.0f / ScaleOf(dstH, srcH));
    int64_t rowpos = 0;
    for (int32_t y = 0; y < dstH; ++y) {
        const uint32_t* s = src + std::min<int64_t>(rowpos >> 12, srcH - 1) * srcW;
        uint32_t* d = dst + static_cast<size_t>(y) * dstW;
        int64_t colpos = 0;
        for (int32_t x = 0; x < dstW; ++x) {
            d[x] = s[std::min<int64_t>(colpos >> 12, srcW - 1)];
            colpos += stepX;
        }
        rowpos += stepY;
    }
}

}  // namespace

void Stretch(const Kernels& k, const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
             int32_t dstH)
{
    if (Empty(srcW, srcH, dstW, dstH)) return;
    // Tested before the smoothing switch, so equal sizes are an exact copy under either setting.
    if (dstW == srcW && dstH == srcH) return CopyPixels(src, dst, dstW, dstH);
    if (CBmpUtil::m_NoSmoothing) return Nearest(src, srcW, srcH, dst, dstW, dstH);
    const float sx = ScaleOf(dstW, srcW);
    const float sy = ScaleOf(dstH, srcH);
    // 0.5 is exact in float, so the comparison needs no tolerance. The halving kernel derives the
    // destination size from the source.
    if (sx == 0.5f && sy == 0.5f) return k.half(src, srcW, srcH, dst);
    if (sx > 1.0f && sy > 1.0f) return k.enlarge(src, srcW, srcH, dst, dstW, dstH);
    // Pixel operations report nothing: without memory for the temporary
    // image the destination is left as it was.
    std::unique_ptr<uint32_t[]> tmp(new (std::nothrow) uint32_t[static_cast<size_t>(dstW) * static_cast<size_t>(srcH)]);
    if (!tmp) return;
    // The horizontal pass fills srcH rows at the new width, and the vertical pass reads them with
    // dstW as the row length. The order decides the shape of the temporary image.
    k.hpass(src, srcW, srcH, tmp.get(), dstW);
    k.vpass(tmp.get(), dstW, srcH, dst, dstH);
}

void StretchX(const Kernels& k, const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
              int32_t dstH)
{
    if (Empty(srcW, srcH, dstW, dstH)) return;
    if (dstW == srcW && dstH == srcH) return CopyPixels(src, dst, dstW, dstH);
    if (CBmpUtil::m_NoSmoothing) return Nearest(src, srcW, srcH, dst, dstW, dstH);
    // On this path dst receives srcH rows of dstW pixels; dstH only takes part in the tests above
    // and in nearest sampling.
    k.hpass(src, srcW, srcH, dst, dstW);
}

void EnLarge(const Kernels& k, const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
             int32_t dstH)
{
    if (Empty(srcW, srcH, dstW, dstH)) return;
    if (dstW == srcW && dstH == srcH) return CopyPixels(src, dst, dstW, dstH);
    k.enlarge(src, srcW, srcH, dst, dstW, dstH);
}

void Half(const Kernels& k, const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst)
{
    // dst must hold (srcW + 1) / 2 by (srcH + 1) / 2 pixels, as rows are laid out at that width.
    if (srcW <= 0 || srcH <= 0) return;
    k.half(src, srcW, srcH, dst);
}

}  // namespace zem_stretch

using namespace zem_stretch;

void CBmpUtil::Raw_Stretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH)
{
    Stretch(ActiveKernels(), src, srcW, srcH, dst, dstW, dstH);
}

void CBmpUtil::Raw_StretchX(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH)
{
    StretchX(ActiveKernels(), src, srcW, srcH, dst, dstW, dstH);
}

void CBmpUtil::Raw_HalfSIMD(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst)
{
    Half(ActiveKernels(), src, srcW, srcH, dst);
}

void CBmpUtil::Raw_EnLargeSIMD(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                               int32_t dstH)
{
    EnLarge(ActiveKernels(), src, srcW, srcH, dst, dstW, dstH);
}

void CBmpUtil::NOSIMD_Raw_Stretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                  int32_t dstH)
{
    // Makes the same size decisions as Raw_Stretch but always on the scalar kernels, whatever the
    // processor offers.
    Stretch(ScalarKernels(), src, srcW, srcH, dst, dstW, dstH);
}

void CBmpUtil::NOSIMD_Raw_StretchX(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                   int32_t dstH)
{
    StretchX(ScalarKernels(), src, srcW, srcH, dst, dstW, dstH);
}

void CBmpUtil::NOSIMD_Raw_HalfSIMD(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst)
{
    // Scalar as well, in spite of the ending of the name.
    Half(ScalarKernels(), src, srcW, srcH, dst);
}

void CBmpUtil::NOSIMD_Raw_EnLargeSIMD(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                      int32_t dstH)
{
    EnLarge(ScalarKernels(), src, srcW, srcH, dst, dstW, dstH);
}
