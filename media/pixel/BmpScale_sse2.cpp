// SSE2 stages of the frame scalers' area average: four destination pixels
// of a plane per register, or the channels of one 32-bit pixel per
// register. Each lane performs the portable form's float operations in the
// same order (no fused multiply-add), so the results are identical.

#include <emmintrin.h>

#include <cstring>

#include "BmpScaleLayout.h"

namespace zem_scale {

namespace {

// Whole-weight columns of one span, as an integer.
inline int32_t Whole(const uint8_t* s, const AreaCol& c)
{
    // midEnd is exclusive, and columns ixA and ixBc get their fractional weights in the caller.
    // extra adds ixBc again at full weight. Integer addition is exact, so only the one later
    // conversion to float can round.
    int32_t w = 0;
    for (int32_t i = c.ixA + 1; i < c.midEnd; ++i) w += s[i];
    return w + c.extra * s[c.ixBc];
}

// Writes one unscaled sum per destination column: wA times the first column, plus the whole
// columns, plus hB times the last. With bytes 10, 20, 30, wA 0.5, midEnd 2, extra 0 and hB 0.25,
// the sum is 5 + 20 + 7.5 = 32.5. The division by area waits for Finish1.
void Sums1(const uint8_t* s, const AreaCol* cols, int32_t dstW, float* out)
{
    int32_t x = 0;
    for (; x + 4 <= dstW; x += 4) {
        const AreaCol& c0 = cols[x];
        const AreaCol& c1 = cols[x + 1];
        const AreaCol& c2 = cols[x + 2];
        const AreaCol& c3 = cols[x + 3];
        // _mm_set_epi32 takes the highest lane first, so listing c3 down to c0 puts column x in
        // lane 0, where the store expects it.
        const __m128 fa = _mm_cvtepi32_ps(_mm_set_epi32(s[c3.ixA], s[c2.ixA], s[c1.ixA], s[c0.ixA]));
        const __m128 fw = _mm_cvtepi32_ps(_mm_set_epi32(Whole(s, c3), Whole(s, c2), Whole(s, c1), Whole(s, c0)));
        const __m128 fb = _mm_cvtepi32_ps(_mm_set_epi32(s[c3.ixBc], s[c2.ixBc], s[c1.ixBc], s[c0.ixBc]));
        __m128 v = _mm_mul_ps(_mm_set_ps(c3.wA, c2.wA, c1.wA, c0.wA), fa);
        v = _mm_add_ps(v, fw);
        _mm_storeu_ps(out + x, _mm_add_ps(v, _mm_mul_ps(_mm_set_ps(c3.hB, c2.hB, c1.hB, c0.hB), fb)));
    }
    // Takes the last dstW % 4 columns, so nothing is written past out[dstW - 1]. The additions
    // keep the register loop's order, since float sums depend on it.
    for (; x < dstW; ++x) {
        const AreaCol& c = cols[x];
        float v = c.wA * static_cast<float>(s[c.ixA]);
        v = v + static_cast<float>(Whole(s, c));
        out[x] = v + c.hB * static_cast<float>(s[c.ixBc]);
    }
}

// Spreads the four bytes of a pixel over four 32-bit lanes, byte 0 in lane 0. memcpy allows an
// unaligned address and reads exactly four bytes.
inline __m128i Pixel32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}

// Same sum as Sums1, made for four channels at once. Column indices count pixels, hence the factor
// 4, and out must hold 4 * dstW floats.
void Sums4(const uint8_t* s, const AreaCol* cols, int32_t dstW, float* out)
{
    for (int32_t x = 0; x < dstW; ++x) {
        const AreaCol& c = cols[x];
        __m128i whole = _mm_setzero_si128();
        for (int32_t i = c.ixA + 1; i < c.midEnd; ++i) whole = _mm_add_epi32(whole, Pixel32(s + i * 4));
        const __m128i last = Pixel32(s + c.ixBc * 4);
        // Repeated addition stands in for the multiplication by extra, because SSE2 has no
        // instruction for the low half of a 32-bit lane product.
        for (int32_t e = 0; e < c.extra; ++e) whole = _mm_add_epi32(whole, last);
        __m128 v = _mm_mul_ps(_mm_set1_ps(c.wA), _mm_cvtepi32_ps(Pixel32(s + c.ixA * 4)));
        v = _mm_add_ps(v, _mm_cvtepi32_ps(whole));
        _mm_storeu_ps(out + static_cast<size_t>(x) * 4,
                      _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(c.hB), _mm_cvtepi32_ps(last))));
    }
}

// Overwrites total, so the buffer needs no clearing between destination rows. It has to run before
// Add, which reads total. n counts floats, not pixels: a 32-bit row has four per pixel.
void First(const float* rs, float w, float* total, size_t n)
{
    const __m128 vw = _mm_set1_ps(w);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(total + i, _mm_mul_ps(vw, _mm_loadu_ps(rs + i)));
    for (; i < n; ++i) total[i] = w * rs[i];
}

void Add(const float* rs, float* total, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(total + i, _mm_add_ps(_mm_loadu_ps(total + i), _mm_loadu_ps(rs + i)));
    for (; i < n; ++i) total[i] = total[i] + rs[i];
}

// Truncated to integers, then to bytes: the two saturating packs clamp to
// 0..255 exactly as the portable clamp of the truncated integer does.
inline __m128i Bytes4(__m128 v)
{
    // Conversion drops the fraction, so 254.9 becomes 254. Both packs receive the same register
    // twice, and callers use just the low four bytes.
    const __m128i i = _mm_cvttps_epi32(v);
    const __m128i w = _mm_packs_epi32(i, i);
    return _mm_packus_epi16(w, w);
}

// ((total + gB*rs) * sx) * sy as bytes.
inline __m128i Finish4(const float* total, const float* rs, __m128 gB, __m128 sx, __m128 sy)
{
    // The last source row is weighted by gB here and never written back to total. Multiplying by
    // sx and then sy, not by their product, keeps the rounding equal to that of the scalar tail in
    // Finish1.
    __m128 v = _mm_add_ps(_mm_loadu_ps(total), _mm_mul_ps(gB, _mm_loadu_ps(rs)));
    return Bytes4(_mm_mul_ps(_mm_mul_ps(v, sx), sy));
}

inline uint8_t ByteOf(float v)
{
    int32_t i = static_cast<int32_t>(v);
    return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

void Finish1(const float* total, const float* rs, float gB, float sx, float sy, uint8_t* d, int32_t dstW)
{
    const __m128 vg = _mm_set1_ps(gB);
    const __m128 vx = _mm_set1_ps(sx);
    const __m128 vy = _mm_set1_ps(sy);
    int32_t x = 0;
    for (; x + 4 <= dstW; x += 4) {
        const int32_t v = _mm_cvtsi128_si32(Finish4(total + x, rs + x, vg, vx, vy));
        // Stores four bytes at any alignment. The loop condition guarantees that all four lie
        // inside the row.
        std::memcpy(d + x, &v, 4);
    }
    for (; x < dstW; ++x) d[x] = ByteOf(((total[x] + gB * rs[x]) * sx) * sy);
}

void FinishPixels(const float* total, const float* rs, float gB, float sx, float sy, uint8_t* d, int32_t dstW)
{
    const __m128 vg = _mm_set1_ps(gB);
    const __m128 vx = _mm_set1_ps(sx);
    const __m128 vy = _mm_set1_ps(sy);
    for (int32_t x = 0; x < dstW; ++x) {
        const size_t k = static_cast<size_t>(x) * 4;
        const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(Finish4(total + k, rs + k, vg, vx, vy)));
        // The averaged fourth channel is discarded and set to 255, so the output is opaque
        // whatever the source held there. On little-endian x86 the top byte of v is byte 3 of the
        // pixel.
        const uint32_t opaque = v | 0xFF000000u;
        std::memcpy(d + k, &opaque, 4);
    }
}

// Blends along each row first, then between the rows; wx weights the right column and wy the lower
// row. With ul 0, ur 100, ll 100, lr 200, wx 0.25 and wy 0.5, top is 25, bottom is 125 and the
// result is 75.
inline __m128 Bilinear(__m128 ul, __m128 ur, __m128 ll, __m128 lr, __m128 wx, __m128 nwx, __m128 wy, __m128 nwy)
{
    const __m128 top = _mm_add_ps(_mm_mul_ps(ul, nwx), _mm_mul_ps(ur, wx));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(ll, nwx), _mm_mul_ps(lr, wx));
    return _mm_add_ps(_mm_mul_ps(top, nwy), _mm_mul_ps(bottom, wy));
}

// Four destination pixels of a plane per register.
void BiRow1(const uint8_t* up, const uint8_t* lo, const BiCol* cols, int32_t dstW, float wy, uint8_t* d)
{
    const __m128 vwy = _mm_set1_ps(wy);
    const __m128 nwy = _mm_set1_ps(1.0f - wy);
    const __m128 one = _mm_set1_ps(1.0f);
    int32_t x = 0;
    for (; x + 4 <= dstW; x += 4) {
        const BiCol& c0 = cols[x];
        const BiCol& c1 = cols[x + 1];
        const BiCol& c2 = cols[x + 2];
        const BiCol& c3 = cols[x + 3];
        const __m128 ul = _mm_cvtepi32_ps(_mm_set_epi32(up[c3.ix], up[c2.ix], up[c1.ix], up[c0.ix]));
        const __m128 ur = _mm_cvtepi32_ps(_mm_set_epi32(up[c3.ixr], up[c2.ixr], up[c1.ixr], up[c0.ixr]));
        const __m128 ll = _mm_cvtepi32_ps(_mm_set_epi32(lo[c3.ix], lo[c2.ix], lo[c1.ix], lo[c0.ix]));
        const __m128 lr = _mm_cvtepi32_ps(_mm_set_epi32(lo[c3.ixr], lo[c2.ixr], lo[c1.ixr], lo[c0.ixr]));
        const __m128 wx = _mm_set_ps(c3.wx, c2.wx, c1.wx, c0.wx);
        const int32_t v = _mm_cvtsi128_si32(Bytes4(Bilinear(ul, ur, ll, lr, wx, _mm_sub_ps(one, wx), vwy, nwy)));
        std::memcpy(d + x, &v, 4);
    }
    // Leftover columns use the same grouping as Bilinear: both horizontal blends, then the
    // vertical one. Regrouping the terms could change the last bit and, after truncation, the
    // byte.
    for (; x < dstW; ++x) {
        const BiCol& c = cols[x];
        const float ul = up[c.ix], ur = up[c.ixr], ll = lo[c.ix], lr = lo[c.ixr];
        d[x] = ByteOf((ul * (1.0f - c.wx) + ur * c.wx) * (1.0f - wy) + (ll * (1.0f - c.wx) + lr * c.wx) * wy);
    }
}

// One 32-bit pixel per register, its channels in the lanes.
void BiRow4(const uint8_t* up, const uint8_t* lo, const BiCol* cols, int32_t dstW, float wy, uint8_t* d)
{
    const __m128 vwy = _mm_set1_ps(wy);
    const __m128 nwy = _mm_set1_ps(1.0f - wy);
    for (int32_t x = 0; x < dstW; ++x) {
        const BiCol& c = cols[x];
        const __m128 ul = _mm_cvtepi32_ps(Pixel32(up + c.ix * 4));
        const __m128 ur = _mm_cvtepi32_ps(Pixel32(up + c.ixr * 4));
        const __m128 ll = _mm_cvtepi32_ps(Pixel32(lo + c.ix * 4));
        const __m128 lr = _mm_cvtepi32_ps(Pixel32(lo + c.ixr * 4));
        const __m128 wx = _mm_set1_ps(c.wx);
        const __m128 nwx = _mm_set1_ps(1.0f - c.wx);
        // Alpha is forced to 255 here as in FinishPixels, so enlarged and shrunk pixels are both
        // opaque.
        const uint32_t v =
            static_cast<uint32_t>(_mm_cvtsi128_si32(Bytes4(Bilinear(ul, ur, ll, lr, wx, nwx, vwy, nwy)))) | 0xFF000000u;
        std::memcpy(d + static_cast<size_t>(x) * 4, &v, 4);
    }
}

// First and Add serve both tables because they see only runs of floats. Only the stages that read
// source pixels or write destination pixels depend on the pixel size.
const AreaStages kPlane{Sums1, First, Add, Finish1};
const AreaStages kPixels{Sums4, First, Add, FinishPixels};

}  // namespace

// Any bpp other than 4 selects the single-byte plane stages. The returned reference is to a
// constant of static lifetime.
const AreaStages& AreaSse2(int32_t bpp) { return bpp == 4 ? kPixels : kPlane; }

BiRowFn BilinearSse2(int32_t bpp) { return bpp == 4 ? BiRow4 : BiRow1; }

}  // namespace zem_scale
