// Table-driven shrink: positions and two-tap weights computed once per size
// pair (in double precision), then every frame shrunk with integer
// multiply-adds. 32-bit images use 7-bit weights, 8-bit planes 3-bit ones.

#include <cstdlib>
#include <cstring>

#include "BmpStretchKernels.h"
#include "BmpUtil.h"
#include "CpuLevel.h"

namespace {

// Asks for at least one element, so a null result means failure even when n is 0. The memory is
// zeroed and must be released with std::free.
template <class T>
T* AllocArray(int32_t n)
{
    return static_cast<T*>(std::calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(T)));
}

// Left (upper) tap and the weight of that tap for destination index x, with
// weights summing to `one` (128 or 8). The tap is kept inside the source.
struct Tap {
    // Source index of the left or upper tap; the second tap is the next index, or this one again
    // at the source's end.
    uint32_t pos;
    // Fixed-point weight from 0 to `one`; the second tap gets the remainder.
    uint32_t w0;
};
Tap TapAt(int32_t x, int32_t srcN, int32_t dstN, double one)
{
    // A dstN of 0 would divide by zero below, but FillTaps makes no call then, as its loop has no
    // entries.
    double scale = static_cast<double>(dstN) / static_cast<double>(srcN);
    double s = static_cast<double>(x) / scale;
    double left = static_cast<double>(static_cast<int64_t>(s));
    // The weight falls as s moves away from left. For x 1, srcN 5 and dstN 3, s is 1.667 and left
    // is 1, so w0 is 0.333 * 128 = 42.67, cut to 42. With `one` 8 it is 2.
    int64_t w0 = static_cast<int64_t>((left - s + 1.0) * one);
    int64_t pos = static_cast<int64_t>(left);
    if (pos > srcN - 1) pos = srcN - 1;
    if (pos < 0) pos = 0;
    return {static_cast<uint32_t>(pos), static_cast<uint32_t>(w0)};
}

// Taps of dstN destination entries into `tab`; weights (w0, one - w0) go to
// setWeights(index, w0, w1).
template <class SetWeights>
void FillTaps(uint32_t* tab, int32_t srcN, int32_t dstN, int32_t one, SetWeights setWeights)
{
    // The second weight is taken as the remainder, not computed on its own, so truncation cannot
    // break the sum. With 42 and 86, a flat area of 200 gives 25600 >> 7 = 200 and keeps its
    // brightness.
    for (int32_t i = 0; i < dstN; ++i) {
        Tap tp = TapAt(i, srcN, dstN, static_cast<double>(one));
        tab[i] = tp.pos;
        setWeights(i, tp.w0, static_cast<uint32_t>(one) - tp.w0);
    }
}

// Zero and equal sizes pass. An axis that would grow is refused.
bool BadSizes(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH)
{
    return srcW < 0 || srcH < 0 || dstW < 0 || dstH < 0 || dstW > srcW || dstH > srcH;
}

// Also handles a half-built table, since std::free accepts null. The struct itself is not freed
// because it is a member of tagShrinkDatYV12.
void Free8(tagShrinkDat8Bit& t)
{
    std::free(t.colTab);
    std::free(t.rowTab);
    std::free(t.colW);
    std::free(t.rowW);
    t.colTab = nullptr;
    t.rowTab = nullptr;
    t.colW = nullptr;
    t.rowW = nullptr;
}

// Fills one 8-bit plane table; columns and rows only where asked.
bool Build8(tagShrinkDat8Bit& t, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, bool cols, bool rows)
{
    // Sizes are stored even if both axes are skipped: Raw_ShrinkYV12 computes its plane offsets
    // from the chroma srcW and srcH.
    t.srcW = srcW;
    t.srcH = srcH;
    t.dstW = dstW;
    t.dstH = dstH;
    // A skipped axis leaves its pointers null, which PostPlane and Raw_Shrink8Bit take as nothing
    // to make.
    if (cols) {
        t.colTab = AllocArray<uint32_t>(dstW);
        t.colW = AllocArray<uint16_t[2]>(dstW);
        // Arrays already allocated stay in t; Raw_SetShrinkDatYV12 releases them when this returns
        // false.
        if (!t.colTab || !t.colW) return false;
        FillTaps(t.colTab, srcW, dstW, 8, [&](int32_t x, uint32_t w0, uint32_t w1) {
            t.colW[x][0] = static_cast<uint16_t>(w0);
            t.colW[x][1] = static_cast<uint16_t>(w1);
        });
    }
    if (rows) {
        t.rowTab = AllocArray<uint32_t>(dstH);
        t.rowW = AllocArray<uint16_t[2]>(dstH);
        if (!t.rowTab || !t.rowW) return false;
        FillTaps(t.rowTab, srcH, dstH, 8, [&](int32_t y, uint32_t w0, uint32_t w1) {
            t.rowW[y][0] = static_cast<uint16_t>(w0);
            t.rowW[y][1] = static_cast<uint16_t>(w1);
        });
    }
    return true;
}

inline uint32_t Chan(uint32_t p, int k) { return (p >> (8 * k)) & 255u; }

// Blends all four channels, alpha included, rounding down. Bytes 200 and 100 with weights 42 and
// 86 give 17000 >> 7 = 132. As the weights sum to 128, a channel never exceeds 255 and cannot
// spill into its neighbour.
inline uint32_t Tap2(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= ((Chan(a, k) * wa + Chan(b, k) * wb) >> 7) << (8 * k);
    return out;
}

// Without `vertical`, destination row y comes from source row y alone, and rowTab and the row
// weights are unused.
void ShrinkRows_C(const uint32_t* src, uint32_t* dst, const tagShrinkDat* t, bool vertical)
{
    const size_t sw = static_cast<size_t>(t->srcW);
    for (int32_t y = 0; y < t->dstH; ++y) {
        uint32_t r = vertical ? t->rowTab[y] : static_cast<uint32_t>(y);
        const uint32_t* up = src + r * sw;
        // At the last source row the lower tap repeats the upper one, so nothing is read beyond
        // the image.
        const uint32_t* lo = (vertical && static_cast<int64_t>(r) + 1 < t->srcH) ? up + sw : up;
        uint32_t* d = dst + static_cast<size_t>(y) * t->dstW;
        for (int32_t x = 0; x < t->dstW; ++x) {
            uint32_t i = t->colTab[x];
            uint32_t i1 = static_cast<int64_t>(i) + 1 < t->srcW ? i + 1 : i;
            uint32_t upper = Tap2(up[i], up[i1], t->colW0[x], t->colW1[x]);
            if (!vertical) {
                d[x] = upper;
                continue;
            }
            uint32_t lower = Tap2(lo[i], lo[i1], t->colW0[x], t->colW1[x]);
            // This blends values already truncated by the horizontal step, so a pixel is rounded
            // down twice. Shrink8_C shifts only once, at the end.
            d[x] = Tap2(lower, upper, t->rowW1[y], t->rowW0[y]);
        }
    }
}

void Shrink_C(const uint32_t* src, uint32_t* dst, const tagShrinkDat* t) { ShrinkRows_C(src, dst, t, true); }
void ShrinkX_C(const uint32_t* src, uint32_t* dst, const tagShrinkDat* t) { ShrinkRows_C(src, dst, t, false); }

// Makes the rows first to first + count - 1, clipped to the plane. src and dst point to the whole
// plane, not the band, so separate bands write separate rows and can run at the same time.
void Shrink8_C(const uint8_t* src, uint8_t* dst, const tagShrinkDat8Bit* t, int32_t first, int32_t count)
{
    const size_t sw = static_cast<size_t>(t->srcW);
    const int32_t end = std::min(first + count, t->dstH);
    for (int32_t y = std::max(first, 0); y < end; ++y) {
        uint32_t r = t->rowTab[y];
        const uint8_t* up = src + r * sw;
        const uint8_t* lo = static_cast<int64_t>(r) + 1 < t->srcH ? up + sw : up;
        const uint32_t b0 = t->rowW[y][0];
        const uint32_t b1 = t->rowW[y][1];
        uint8_t* d = dst + static_cast<size_t>(y) * t->dstW;
        for (int32_t x = 0; x < t->dstW; ++x) {
            uint32_t i = t->colTab[x];
            uint32_t i1 = static_cast<int64_t>(i) + 1 < t->srcW ? i + 1 : i;
            uint32_t a0 = t->colW[x][0];
            uint32_t a1 = t->colW[x][1];
            // Both weight pairs sum to 8, so the total weight is 64, hence the shift by 6. Upper
            // bytes 100, 200 and lower 50, 50 with weights 2, 6 on both axes give (1400 * 2 + 400
            // * 6) >> 6 = 81.
            uint32_t v = ((up[i] * a0 + up[i1] * a1) * b0 + (lo[i] * a0 + lo[i1] * a1) * b1) >> 6;
            d[x] = static_cast<uint8_t>(v);
        }
    }
}

}  // namespace

namespace zem_stretch {

const ShrinkKernels& ScalarShrinkKernels()
{
    static const ShrinkKernels k{Shrink_C, ShrinkX_C, Shrink8_C};
    return k;
}

// The choice is made once, on the first call, and C++ makes that initialisation thread-safe, so
// pool workers may call this together.
const ShrinkKernels& ActiveShrinkKernels()
{
    static const ShrinkKernels k = [] {
        ShrinkKernels best = ScalarShrinkKernels();
#if defined(__x86_64__) || defined(_M_X64)
        // NEON is excluded by name because the ordered comparison alone does not rule it out.
        if (GetSimdLevel() >= SimdLevel::SSE2 && GetSimdLevel() != SimdLevel::NEON) best = Sse2ShrinkKernels();
#endif
        return best;
    }();
    return k;
}

}  // namespace zem_stretch

using zem_stretch::ActiveShrinkKernels;
using zem_stretch::ScalarShrinkKernels;

// Returns 1 with a table ready in *table, or 0. On entry *table must be null or hold a table from
// an earlier call, as it is read and may be freed.
int32_t CBmpUtil::Raw_SetShrinkDat(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, tagShrinkDat** table)
{
    if (!table) return 0;
    tagShrinkDat* held = *table;
    if (held && held->srcW == srcW && held->srcH == srcH && held->dstW == dstW && held->dstH == dstH) return 1;
    // The old table goes before the new sizes are checked, so a failure leaves *table null and not
    // pointing at freed memory.
    if (held) Raw_DelShrinkDat(held);
    *table = nullptr;
    if (BadSizes(srcW, srcH, dstW, dstH)) return 0;

    // Zeroed memory lets Raw_DelShrinkDat clean up after any failed allocation below.
    auto* t = static_cast<tagShrinkDat*>(std::calloc(1, sizeof(tagShrinkDat)));
    if (!t) return 0;
    t->srcW = srcW;
    t->srcH = srcH;
    t->dstW = dstW;
    t->dstH = dstH;
    t->colTab = AllocArray<uint32_t>(dstW);
    t->rowTab = AllocArray<uint32_t>(dstH);
    t->colW0 = AllocArray<uint8_t>(dstW);
    t->colW1 = AllocArray<uint8_t>(dstW);
    t->rowW0 = AllocArray<uint8_t>(dstH);
    t->rowW1 = AllocArray<uint8_t>(dstH);
    if (!t->colTab || !t->rowTab || !t->colW0 || !t->colW1 || !t->rowW0 || !t->rowW1) {
        Raw_DelShrinkDat(t);
        return 0;
    }
    // The full weight 128 still fits in uint8_t.
    FillTaps(t->colTab, srcW, dstW, 128, [t](int32_t x, uint32_t w0, uint32_t w1) {
        t->colW0[x] = static_cast<uint8_t>(w0);
        t->colW1[x] = static_cast<uint8_t>(w1);
    });
    FillTaps(t->rowTab, srcH, dstH, 128, [t](int32_t y, uint32_t w0, uint32_t w1) {
        t->rowW0[y] = static_cast<uint8_t>(w0);
        t->rowW1[y] = static_cast<uint8_t>(w1);
    });
    *table = t;
    return 1;
}

// Frees the arrays before the struct that holds them. The caller's own pointer is not cleared.
void CBmpUtil::Raw_DelShrinkDat(tagShrinkDat* table)
{
    if (!table) return;
    std::free(table->colTab);
    std::free(table->rowTab);
    std::free(table->colW0);
    std::free(table->colW1);
    std::free(table->rowW0);
    std::free(table->rowW1);
    std::free(table);
}

int32_t CBmpUtil::Raw_SetShrinkDatYV12(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, tagShrinkDatYV12** table)
{
    if (!table) return 0;
    tagShrinkDatYV12* held = *table;
    // Comparing luma is enough, since the chroma sizes are derived from it.
    if (held && held->luma.srcW == srcW && held->luma.srcH == srcH && held->luma.dstW == dstW &&
        held->luma.dstH == dstH)
        return 1;
    if (held) Raw_DelShrinkDatYV12(held);
    *table = nullptr;
    if (BadSizes(srcW, srcH, dstW, dstH)) return 0;

    auto* t = static_cast<tagShrinkDatYV12*>(std::calloc(1, sizeof(tagShrinkDatYV12)));
    if (!t) return 0;
    // Chroma halves round down, so a 641-wide source has 320 chroma columns. A destination one
    // pixel wide or high has no chroma on that axis, and its taps are skipped.
    bool ok = Build8(t->luma, srcW, srcH, dstW, dstH, true, true) &&
              Build8(t->chroma, srcW / 2, srcH / 2, dstW / 2, dstH / 2, dstW >= 2, dstH >= 2);
    if (!ok) {
        Raw_DelShrinkDatYV12(t);
        return 0;
    }
    *table = t;
    return 1;
}

void CBmpUtil::Raw_DelShrinkDatYV12(tagShrinkDatYV12* table)
{
    if (!table) return;
    Free8(table->luma);
    Free8(table->chroma);
    std::free(table);
}

// A null table leaves dst untouched.
void CBmpUtil::Raw_Shrink(const uint32_t* src, uint32_t* dst, const tagShrinkDat* table)
{
    if (table) ActiveShrinkKernels().shrink(src, dst, table);
}

// Shrinks the width only: dstH rows are taken one for one from the top of the source.
void CBmpUtil::Raw_ShrinkX(const uint32_t* src, uint32_t* dst, const tagShrinkDat* table)
{
    if (table) ActiveShrinkKernels().shrinkX(src, dst, table);
}

// Takes the same table as Raw_Shrink but stays on the scalar code whatever the CPU offers.
void CBmpUtil::NOSIMD_Raw_Shrink(const uint32_t* src, uint32_t* dst, const tagShrinkDat* table)
{
    if (table) ScalarShrinkKernels().shrink(src, dst, table);
}

void CBmpUtil::NOSIMD_Raw_ShrinkX(const uint32_t* src, uint32_t* dst, const tagShrinkDat* table)
{
    if (table) ScalarShrinkKernels().shrinkX(src, dst, table);
}

// Runs one band of a plane; the pool's PlaneBand calls it with its own row range.
void CBmpUtil::Raw_Shrink8Bit(const void* src, void* dst, const tagShrinkDat8Bit* table, int32_t first, int32_t count)
{
    // Chroma tables of very small frames may lack columns or rows, and the kernel would read
    // through the null pointers.
    if (!table || !table->colTab || !table->rowTab) return;
    ActiveShrinkKernels().shrink8(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), table, first, count);
}

void CBmpUtil::NOSIMD_Raw_Shrink8Bit(const void* src, void* dst, const tagShrinkDat8Bit* table, int32_t first,
                                     int32_t count)
{
    if (!table || !table->colTab || !table->rowTab) return;
    ScalarShrinkKernels().shrink8(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), table, first, count);
}
