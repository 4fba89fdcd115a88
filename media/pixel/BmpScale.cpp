// Row kernels of the frame scalers (area-average shrink, bilinear enlarge)
// and the plain planar copies.
//
// The kernels work in single precision with positions that are accumulated
// row after row from the band's first row (not multiplied per row), so a
// frame's result depends on where its bands start; the whole-frame scalers
// always cut the same bands for the same pool size.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "BmpScaleLayout.h"
#include "BmpUtil.h"
#include "CpuLevel.h"

namespace zem_scale {

namespace {

// Scale factors and their inverses. sx and sy are destination over source; stepX and stepY are the
// source distance covered by one destination pixel. Shrinking 3 columns to 2 gives sx 0.667 and
// stepX 1.5.
struct Steps {
    float sx;
    float sy;
    float stepX;
    float stepY;
};

// Divides by the source sizes and then by the ratios, so the four sizes must be positive; Band
// checks them with BadBand first.
Steps StepsOf(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH)
{
    Steps s{};
    s.sx = static_cast<float>(dstW) / static_cast<float>(srcW);
    s.sy = static_cast<float>(dstH) / static_cast<float>(srcH);
    s.stepX = 1.0f / s.sx;
    s.stepY = 1.0f / s.sy;
    return s;
}

// Cuts the fraction off instead of rounding, so a result that lands just under 100 becomes 99. The
// clamp stops values beyond 255 from wrapping round in the cast.
inline uint8_t ToByte(float v)
{
    int32_t i = static_cast<int32_t>(v);
    return static_cast<uint8_t>(std::clamp(i, 0, 255));
}

// One plane of `bpp`-byte pixels of which the first `chans` bytes are
// computed (byte 3 of 32-bit pixels is set to 255).
struct Plane {
    // Rows of both images follow each other without padding: a source row takes srcW * bpp bytes,
    // a destination row dstW * bpp.
    const uint8_t* src;
    int32_t srcW;
    int32_t srcH;
    // Start of the whole destination plane, not of the band; rows are addressed by their number in
    // the frame.
    uint8_t* dst;
    int32_t dstW;
    int32_t bpp;
    int32_t chans;
};

// Column spans of the area average. Columns restart at 0 on every row, so
// the spans are the same for every row of a frame: computed once per band.
const AreaCol* AreaColumns(int32_t dstW, int32_t srcW, float stepX)
{
    // The returned pointer refers to this per-thread vector and holds until the next call on the
    // same thread, which overwrites it for another plane.
    thread_local std::vector<AreaCol> cols;  // reused: no allocation per frame
    cols.resize(static_cast<size_t>(dstW));
    float fxA = 0.0f;
    for (int32_t x = 0; x < dstW; ++x) {
        const float fxB = fxA + stepX;
        AreaCol& c = cols[static_cast<size_t>(x)];
        const int32_t ixA = static_cast<int32_t>(fxA);
        const int32_t ixB = static_cast<int32_t>(fxB);
        // Only the index is clamped; the weight below uses the unclamped position, so the share of
        // the first column stays right at the edge.
        c.ixA = std::min(ixA, srcW - 1);
        // With 3 columns shrunk to 2, column 0 covers 0 to 1.5: all of source column 0 and half of
        // column 1. Column 1 covers 1.5 to 3: wA is 0.5 for source column 1, column 2 counts whole
        // and hB is 0. The weights add up to stepX as long as ixB is greater than ixA, which needs
        // a step of at least 1.
        c.wA = 1.0f - (fxA - static_cast<float>(ixA));
        c.hB = fxB - static_cast<float>(ixB);
        // A span ending exactly at the right edge has ixB equal to srcW. The kernels read this
        // column even when hB is 0, so it has to stay inside the row.
        c.ixBc = std::min(ixB, srcW - 1);
        c.midEnd = std::min(ixB, c.ixBc + 1);
        // Whole columns past the last one, each counted as a copy of the last column, so that the
        // weight is kept without reading outside the row.
        c.extra = std::max(0, ixB - (c.ixBc + 1));
        fxA = fxB;
    }
    return cols.data();
}

// Portable stages of the area average; S floats per destination pixel.
template <int BPP, int CH, int S>
void SumsC(const uint8_t* s, const AreaCol* cols, int32_t dstW, float* out)
{
    for (int32_t x = 0; x < dstW; ++x) {
        const AreaCol& c = cols[x];
        for (int ch = 0; ch < CH; ++ch) {
            // The fully covered columns are added as integers, which is exact; only the two
            // partial columns and the final additions go through float.
            int32_t whole = 0;
            for (int32_t i = c.ixA + 1; i < c.midEnd; ++i) whole += s[i * BPP + ch];
            whole += c.extra * s[c.ixBc * BPP + ch];
            float v = c.wA * static_cast<float>(s[c.ixA * BPP + ch]);
            v = v + static_cast<float>(whole);
            out[static_cast<size_t>(x) * S + ch] = v + c.hB * static_cast<float>(s[c.ixBc * BPP + ch]);
        }
    }
}

// Starts the total with the top source row, weighted by its covered height. It overwrites total,
// so nothing is left over from the previous destination row.
void FirstC(const float* rs, float w, float* total, size_t n)
{
    for (size_t i = 0; i < n; ++i) total[i] = w * rs[i];
}

// Adds a source row that the destination row covers completely, hence no weight.
void AddC(const float* rs, float* total, size_t n)
{
    for (size_t i = 0; i < n; ++i) total[i] = total[i] + rs[i];
}

// Adds the bottom row's partial share, then multiplies by sx and sy, which divides by the covered
// source area. At a step of 1.5 both ways the area is 2.25 pixels and the factor 0.444.
template <int BPP, int CH, int S>
void FinishC(const float* total, const float* rs, float gB, float sx, float sy, uint8_t* d, int32_t dstW)
{
    for (int32_t x = 0; x < dstW; ++x) {
        uint8_t* o = d + static_cast<size_t>(x) * BPP;
        const size_t k = static_cast<size_t>(x) * S;
        for (int ch = 0; ch < CH; ++ch) o[ch] = ToByte(((total[k + ch] + gB * rs[k + ch]) * sx) * sy);
        if (BPP == 4) o[3] = 255;
    }
}

const AreaStages kAreaC1{SumsC<1, 1, 1>, FirstC, AddC, FinishC<1, 1, 1>};
const AreaStages kAreaC2{SumsC<2, 2, 2>, FirstC, AddC, FinishC<2, 2, 2>};
// Three channels are computed but four floats are kept per pixel. The fourth passes through FirstC
// and AddC and is ignored by FinishC, which writes 255 instead.
const AreaStages kAreaC4{SumsC<4, 3, 4>, FirstC, AddC, FinishC<4, 3, 4>};

bool VectorAllowed();

// Stages for a plane of `bpp`-byte pixels: the vector form where there is
// one and the level allows it.
const AreaStages& StagesFor(int32_t bpp)
{
#if defined(__x86_64__) || defined(_M_X64)
    if (VectorAllowed() && bpp != 2) return AreaSse2(bpp);
#endif
    return bpp == 1 ? kAreaC1 : bpp == 2 ? kAreaC2 : kAreaC4;
}

// Area average of destination rows [r0, r1) of a plane, the first top edge
// being fyA. The column sums of a source row do not depend on the
// destination row, so the row shared by two destination rows (the bottom of
// one, the top of the next) is summed once; every value still goes through
// the same float operations in the same order.
void AreaRows(const Plane& pl, const Steps& st, int32_t r0, int32_t r1, float fyA)
{
    const AreaStages& k = StagesFor(pl.bpp);
    // Must agree with the S parameter of the stages chosen above, since it sizes the buffers they
    // write.
    const int32_t per = pl.bpp == 4 ? 4 : pl.bpp;  // floats per destination pixel
    const size_t srow = static_cast<size_t>(pl.srcW) * pl.bpp;
    const size_t n = static_cast<size_t>(pl.dstW) * per;
    const AreaCol* cols = AreaColumns(pl.dstW, pl.srcW, st.stepX);
    thread_local std::vector<float> bufA;  // reused: no allocation per frame
    thread_local std::vector<float> bufB;
    thread_local std::vector<float> acc;
    bufA.resize(n);
    bufB.resize(n);
    acc.resize(n);
    float* cached = bufA.data();
    float* work = bufB.data();
    // The buffers outlive the call and may hold sums of another plane, so each call starts with no
    // row cached.
    int32_t cachedRow = -1;
    // Returns the column sums of source row r, computing them only when r differs from the last
    // row asked for. A new row is written to the spare buffer, which then becomes the cached one.
    auto sums = [&](int32_t r) -> const float* {
        if (r != cachedRow) {
            k.sums(pl.src + static_cast<size_t>(r) * srow, cols, pl.dstW, work);
            std::swap(cached, work);
            cachedRow = r;
        }
        return cached;
    };
    float* total = acc.data();
    // Shrinking 3 rows to 2 gives a step of 1.5. Row 0 takes source row 0 whole and half of row 1.
    // Row 1 takes the other half of row 1 from the cache and all of row 2, and finishes with row 2
    // at weight 0. Three row sums serve both rows.
    for (int32_t y = r0; y < r1; ++y) {
        const float fyB = fyA + st.stepY;
        const int32_t iyA = std::min(static_cast<int32_t>(fyA), pl.srcH - 1);
        const float wA = 1.0f - (fyA - static_cast<float>(static_cast<int32_t>(fyA)));
        const int32_t iyB = static_cast<int32_t>(fyB);
        const float gB = fyB - static_cast<float>(iyB);
        const int32_t iyBc = std::min(iyB, pl.srcH - 1);
        k.first(sums(iyA), wA, total, n);
        // Rows past the last one are read as the last one. This matters for chroma of odd heights:
        // 5 luma rows shrunk to 2 leave 2 chroma rows but keep the step of 2.5.
        for (int32_t r = iyA + 1; r < iyB; ++r) k.add(sums(std::min(r, iyBc)), total, n);
        k.finish(total, sums(iyBc), gB, st.sx, st.sy, pl.dst + static_cast<size_t>(y) * pl.dstW * pl.bpp, pl.dstW);
        fyA = fyB;
    }
}

// Left and right source column and blend weight for each destination column. Positions start at 0
// without a half-pixel shift: 2 columns enlarged to 4 give positions 0, 0.5, 1 and 1.5.
const BiCol* BilinearColumns(int32_t dstW, int32_t srcW, float stepX)
{
    thread_local std::vector<BiCol> cols;  // reused: no allocation per frame
    cols.resize(static_cast<size_t>(dstW));
    float fx = 0.0f;
    for (int32_t x = 0; x < dstW; ++x) {
        BiCol& c = cols[static_cast<size_t>(x)];
        c.ix = std::min(static_cast<int32_t>(fx), srcW - 1);
        // The last source column has no right neighbour and is blended with itself, so it is
        // repeated at the right edge.
        c.ixr = std::min(c.ix + 1, srcW - 1);
        c.wx = fx - static_cast<float>(c.ix);
        fx += stepX;
    }
    return cols.data();
}

// One destination row between source rows up and lo. With `Vertical`
// (chroma of the 4:2:0 enlargement) only the rows are interpolated, at the
// nearest column to the left.
template <int BPP, int CH, bool Vertical>
void BiRowC(const uint8_t* up, const uint8_t* lo, const BiCol* cols, int32_t dstW, float wy, uint8_t* d)
{
    for (int32_t x = 0; x < dstW; ++x) {
        const BiCol& c = cols[x];
        uint8_t* o = d + static_cast<size_t>(x) * BPP;
        for (int ch = 0; ch < CH; ++ch) {
            const float ul = up[c.ix * BPP + ch];
            const float ll = lo[c.ix * BPP + ch];
            // The rows are blended at column ix alone; ixr and wx are not used in this form.
            if (Vertical) {
                o[ch] = ToByte(ul * (1.0f - wy) + ll * wy);
                continue;
            }
            const float ur = up[c.ixr * BPP + ch];
            const float lr = lo[c.ixr * BPP + ch];
            // Blends left and right within each row first, then the two results by wy.
            o[ch] = ToByte((ul * (1.0f - c.wx) + ur * c.wx) * (1.0f - wy) + (ll * (1.0f - c.wx) + lr * c.wx) * wy);
        }
        if (BPP == 4) o[3] = 255;
    }
}

bool VectorAllowed()
{
    // The level is read once, on the first call; later changes have no effect on the kernels. NEON
    // is excluded by name because the comparison by order alone does not rule it out.
    static const bool on = GetSimdLevel() >= SimdLevel::SSE2 && GetSimdLevel() != SimdLevel::NEON;
    return on;
}

// Bilinear rows [r0, r1) of a plane, the first row position being fy.
void BiRows(const Plane& pl, const Steps& st, int32_t r0, int32_t r1, float fy, BiRowFn row)
{
    const size_t srow = static_cast<size_t>(pl.srcW) * pl.bpp;
    const BiCol* cols = BilinearColumns(pl.dstW, pl.srcW, st.stepX);
    for (int32_t y = r0; y < r1; ++y) {
        const int32_t iy = static_cast<int32_t>(fy);
        const float wy = fy - static_cast<float>(iy);
        const uint8_t* up = pl.src + static_cast<size_t>(std::min(iy, pl.srcH - 1)) * srow;
        // Below the last source row the lower row equals the upper one, so the bottom edge is
        // repeated instead of reading past the plane.
        const uint8_t* lo = pl.src + static_cast<size_t>(std::min(iy + 1, pl.srcH - 1)) * srow;
        row(up, lo, cols, pl.dstW, wy, pl.dst + static_cast<size_t>(y) * pl.dstW * pl.bpp);
        fy += st.stepY;
    }
}

// Picks the row kernel by pixel size and leaves the walk over the rows to BiRows. Two-byte pixels
// stay with the portable kernel.
void BilinearRows(const Plane& pl, const Steps& st, int32_t r0, int32_t r1, float fy)
{
    BiRowFn row = pl.bpp == 4 ? BiRowC<4, 3, false> : pl.bpp == 2 ? BiRowC<2, 2, false> : BiRowC<1, 1, false>;
#if defined(__x86_64__) || defined(_M_X64)
    if (VectorAllowed() && pl.bpp != 2) row = BilinearSse2(pl.bpp);
#endif
    BiRows(pl, st, r0, r1, fy, row);
}

// Row walk for chroma planes, which have 1 or 2 bytes per pixel; any size other than 2 is handled
// as 1.
void VerticalRows(const Plane& pl, const Steps& st, int32_t r0, int32_t r1, float fy)
{
    BiRows(pl, st, r0, r1, fy, pl.bpp == 2 ? BiRowC<2, 2, true> : BiRowC<1, 1, true>);
}

enum class Kind { Area, Bilinear };

// Rejects empty frames and bands that start outside the destination. A band that only runs past
// the last row is accepted here and cut by Band.
bool BadBand(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t first, int32_t count)
{
    return srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || first < 0 || count <= 0 || first >= dstH;
}

// One band of a frame in one layout.
void Band(Layout layout, Kind kind, const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
          int32_t first, int32_t count)
{
    if (BadBand(srcW, srcH, dstW, dstH, first, count)) return;
    const Steps st = StepsOf(srcW, srcH, dstW, dstH);
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    // Added in 64 bits so that a very large count cannot overflow: first 100 with count INT32_MAX
    // and 480 rows ends at 480.
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(first) + count, dstH));
    const float fy0 = static_cast<float>(first) * st.stepY;
    if (layout == Layout::RGB32) {
        Plane pl{s, srcW, srcH, d, dstW, 4, 3};
        if (kind == Kind::Area)
            AreaRows(pl, st, first, end, fy0);
        else
            BilinearRows(pl, st, first, end, fy0);
        return;
    }
    Plane luma{s, srcW, srcH, d, dstW, 1, 1};
    if (kind == Kind::Area)
        AreaRows(luma, st, first, end, fy0);
    else
        BilinearRows(luma, st, first, end, fy0);

    // Chroma rows of the band's row pairs.
    const int32_t cr0 = first / 2;
    // Halving both ends downwards gives neighbouring bands adjoining chroma ranges even at odd
    // limits: rows 0 to 135 and 135 to 270 give 0 to 67 and 67 to 135, ends excluded. No chroma
    // row is skipped or written twice.
    const int32_t cr1 = std::min(end / 2, dstH / 2);
    const int32_t cw = dstW / 2;
    if (cr1 <= cr0 || cw < 1) return;
    // Chroma keeps the step of the full frame, since both sides are halved alike. Where an odd
    // size makes the ratios differ slightly, the index clamps in the kernels absorb it.
    const float cfy = static_cast<float>(cr0) * st.stepY;
    const int32_t sw2 = srcW / 2;
    const int32_t sh2 = srcH / 2;
    // YV12 has two chroma planes of one byte per sample; the other layout has a single plane with
    // two bytes per pixel. Both take the same number of bytes.
    const int32_t planes = layout == Layout::YV12 ? 2 : 1;
    const int32_t bpp = layout == Layout::YV12 ? 1 : 2;
    for (int32_t p = 0; p < planes; ++p) {
        const uint8_t* cs = s + ChromaOffset(srcW, srcH, p);
        uint8_t* cd = d + ChromaOffset(dstW, dstH, p);
        if (sw2 < 1 || sh2 < 1) {
            // A source without chroma samples (one pixel wide or high): neutral.
            for (int32_t y = cr0; y < cr1; ++y)
                std::memset(cd + static_cast<size_t>(y) * cw * bpp, 128, static_cast<size_t>(cw) * bpp);
            continue;
        }
        Plane pl{cs, sw2, sh2, cd, cw, bpp, bpp};
        if (kind == Kind::Area)
            AreaRows(pl, st, cr0, cr1, cfy);
        else
            VerticalRows(pl, st, cr0, cr1, cfy);
    }
}

}  // namespace

// Copies rows between images of different row lengths, given in bytes. The caller limits bytes and
// rows to what both images hold; a count of zero or less copies nothing.
void CopyRows2D(const uint8_t* src, int64_t srcRow, uint8_t* dst, int64_t dstRow, int64_t bytes, int32_t rows)
{
    if (bytes <= 0) return;
    for (int32_t r = 0; r < rows; ++r) std::memcpy(dst + r * dstRow, src + r * srcRow, static_cast<size_t>(bytes));
}

// Copies a one-byte plane to position (x, y), cutting what falls outside. With sw 100, x -30 and
// dw 50, source columns 30 to 79 land in columns 0 to 49.
void PlaceRows(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh, int32_t x, int32_t y)
{
    const int64_t c0 = std::max<int64_t>(0, -static_cast<int64_t>(x));
    const int64_t c1 = std::min<int64_t>(sw, static_cast<int64_t>(dw) - x);
    if (c1 <= c0) return;
    for (int32_t r = 0; r < sh; ++r) {
        const int64_t dr = static_cast<int64_t>(y) + r;
        if (dr < 0) continue;
        if (dr >= dh) break;
        std::memcpy(dst + dr * dw + (x + c0), src + static_cast<int64_t>(r) * sw + c0, static_cast<size_t>(c1 - c0));
    }
}

// Chroma sizes are rounded down, so a 5 x 3 frame takes 15 luma bytes plus two times 2, or 19 in
// all.
size_t FrameBytes(Layout layout, int32_t w, int32_t h)
{
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (layout == Layout::RGB32) return luma * 4;
    return luma + 2 * static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2);
}

// Byte offset of a chroma plane from the frame start: 15 and 17 for a 5 x 3 frame. It must round
// as FrameBytes does, or the last plane would pass the end of the buffer.
size_t ChromaOffset(int32_t w, int32_t h, int32_t plane)
{
    return static_cast<size_t>(w) * static_cast<size_t>(h) +
           static_cast<size_t>(plane) * static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2);
}

void RunBand(Layout layout, bool shrink, const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW,
             int32_t dstH, int32_t first, int32_t count)
{
    Band(layout, shrink ? Kind::Area : Kind::Bilinear, src, srcW, srcH, dst, dstW, dstH, first, count);
}

}  // namespace zem_scale

using zem_scale::Layout;
using zem_scale::RunBand;

// Scales destination rows first to first + count - 1. src and dst are the starts of whole frames,
// and bands with separate row ranges write separate bytes in luma and chroma.
void CBmpUtil::ShrinkYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                          int32_t first, int32_t count)
{
    RunBand(Layout::YV12, true, src, srcW, srcH, dst, dstW, dstH, first, count);
}

void CBmpUtil::ShrinkYV12A(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                           int32_t first, int32_t count)
{
    RunBand(Layout::YV12A, true, src, srcW, srcH, dst, dstW, dstH, first, count);
}

void CBmpUtil::ShrinkRGB32(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                           int32_t first, int32_t count)
{
    RunBand(Layout::RGB32, true, src, srcW, srcH, dst, dstW, dstH, first, count);
}

// Luma is interpolated in both directions, chroma only between rows.
void CBmpUtil::EnlargeYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                           int32_t first, int32_t count)
{
    RunBand(Layout::YV12, false, src, srcW, srcH, dst, dstW, dstH, first, count);
}

void CBmpUtil::EnlargeYV12A(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                            int32_t first, int32_t count)
{
    RunBand(Layout::YV12A, false, src, srcW, srcH, dst, dstW, dstH, first, count);
}

// The colour bytes are interpolated and byte 3 is set to 255; the source's byte 3 is not carried
// over.
void CBmpUtil::EnlargeRGB32(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                            int32_t first, int32_t count)
{
    RunBand(Layout::RGB32, false, src, srcW, srcH, dst, dstW, dstH, first, count);
}

void CBmpUtil::TrimmingYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t x, int32_t y, int32_t w,
                            int32_t h)
{
    if (w <= 0 || h <= 0 || srcW <= 0 || srcH <= 0) return;
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    // Copies rows x rows of `n` bytes from (col, row) of a plane of pw x ph,
    // leaving what falls outside the source plane unread.
    auto crop = [](const uint8_t* sp, int32_t pw, int32_t ph, uint8_t* dp, int32_t n, int32_t rows, int32_t col,
                   int32_t row) {
        // Range of destination columns that have a source column. Cropping 50 columns from column
        // 80 of a plane 100 wide copies 20; the other 30 keep their previous contents.
        const int64_t c0 = std::max<int64_t>(0, -static_cast<int64_t>(col));
        const int64_t c1 = std::min<int64_t>(n, static_cast<int64_t>(pw) - col);
        if (c1 <= c0) return;
        for (int32_t r = 0; r < rows; ++r) {
            const int64_t sr = static_cast<int64_t>(row) + r;
            if (sr < 0 || sr >= ph) continue;
            std::memcpy(dp + static_cast<size_t>(r) * n + c0, sp + static_cast<size_t>(sr) * pw + (col + c0),
                        static_cast<size_t>(c1 - c0));
        }
    };
    // The position is rounded to even, towards zero, so that luma stays aligned with the halved
    // chroma position: x 5 reads luma from column 4 and chroma from column 2, x -3 gives -2 and
    // -1.
    crop(s, srcW, srcH, d, w, h, (x / 2) * 2, (y / 2) * 2);
    if (h < 2 || w < 2) return;
    const int32_t sw2 = srcW / 2;
    const int32_t sh2 = srcH / 2;
    const int32_t w2 = w / 2;
    const int32_t h2 = h / 2;
    const size_t splane = static_cast<size_t>(sw2) * static_cast<size_t>(sh2);
    const size_t dplane = static_cast<size_t>(w2) * static_cast<size_t>(h2);
    const uint8_t* sc = s + static_cast<size_t>(srcW) * static_cast<size_t>(srcH);
    uint8_t* dc = d + static_cast<size_t>(w) * static_cast<size_t>(h);
    for (int32_t p = 0; p < 2; ++p) crop(sc + p * splane, sw2, sh2, dc + p * dplane, w2, h2, x / 2, y / 2);
}

// Copies the common top left part without scaling. Destination samples beyond it keep their
// previous contents.
void CBmpUtil::VideoFrameCopyYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    // A destination larger than the source gets only what the source has.
    zem_scale::CopyRows2D(s, srcW, d, dstW, std::min(dstW, srcW), std::min(dstH, srcH));
    if (dstH < 2) return;
    const int32_t sw2 = srcW / 2;
    const int32_t dw2 = dstW / 2;
    for (int32_t p = 0; p < 2; ++p) {
        // Each frame's chroma offset comes from its own size, so the planes are found correctly
        // even when the two frames differ.
        zem_scale::CopyRows2D(s + zem_scale::ChromaOffset(srcW, srcH, p), sw2,
                              d + zem_scale::ChromaOffset(dstW, dstH, p), dw2, std::min(dw2, sw2),
                              std::min(dstH / 2, srcH / 2));
    }
}

void CBmpUtil::VideoFrameCopyYUY2(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
    // Two bytes per pixel in a single plane, so the widths are doubled and no chroma copy follows.
    zem_scale::CopyRows2D(static_cast<const uint8_t*>(src), srcW * 2, static_cast<uint8_t*>(dst), dstW * 2,
                          std::min(dstW, srcW) * 2, std::min(dstH, srcH));
}

void CBmpUtil::VideoFrameCopyRGB32(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
    zem_scale::CopyRows2D(static_cast<const uint8_t*>(src), static_cast<int64_t>(srcW) * 4, static_cast<uint8_t*>(dst),
                          static_cast<int64_t>(dstW) * 4, static_cast<int64_t>(std::min(dstW, srcW)) * 4,
                          std::min(dstH, srcH));
}

void CBmpUtil::DrawMemYV12(const void* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, void* dst, int32_t dstW,
                           int32_t dstH)
{
    if (dstW <= 0 || dstH <= 0) return;
    auto* d = static_cast<uint8_t*>(dst);
    // The whole frame is first set to black, luma 16 and chroma 128, so an empty source or one
    // placed wholly outside leaves a black frame.
    std::memset(d, 16, static_cast<size_t>(dstW) * static_cast<size_t>(dstH));
    if (dstH >= 2)
        std::memset(d + static_cast<size_t>(dstW) * dstH, 128,
                    2 * static_cast<size_t>(dstW / 2) * static_cast<size_t>(dstH / 2));
    if (srcW <= 0 || srcH <= 0) return;
    const auto* s = static_cast<const uint8_t*>(src);
    // Rounded to even as the chroma position below is halved; otherwise an odd x or y would shift
    // colour against brightness by one luma pixel.
    zem_scale::PlaceRows(s, srcW, srcH, d, dstW, dstH, (x / 2) * 2, (y / 2) * 2);
    if (srcH < 2) return;
    for (int32_t p = 0; p < 2; ++p) {
        zem_scale::PlaceRows(s + zem_scale::ChromaOffset(srcW, srcH, p), srcW / 2, srcH / 2,
                             d + zem_scale::ChromaOffset(dstW, dstH, p), dstW / 2, dstH / 2, x / 2, y / 2);
    }
}
