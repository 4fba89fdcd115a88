// SSE2 forms of the stretch and shrink kernels: channels in 16-bit lanes,
// two pixels per register. Same spans and the same lane arithmetic as the
// portable forms (16-bit wrap of the coverage sums, pmulhuw for the >> 16
// products, unsigned saturation on the way back to bytes).

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "BmpStretchKernels.h"
#include "BmpUtil.h"

namespace zem_stretch {

namespace {

// Processes pixels by widening their bytes to 16-bit lanes, weighting them there and packing the
// lanes back with saturation. Two tables come out of it: Sse2Kernels for stretching, which takes
// steps and spans from the helpers the scalar kernels use, and Sse2ShrinkKernels for shrinking,
// which follows tap positions and weights handed in by the caller. Kernels that take several
// pixels at once finish a row by a narrower route, so that no load runs past the row. A change of
// rounding in a stretch kernel has to be made in its scalar twin too.
inline __m128i Load1(const uint32_t* p) { return _mm_cvtsi32_si128(static_cast<int>(*p)); }
// Reads 8 bytes, so p[1] must exist; the address needs no 16-byte alignment.
inline __m128i Load2(const uint32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
// The pack reads lanes as signed and clamps above 255, so a lane must stay below 32768. Two-pixel
// spans can reach 256 and depend on the clamp.
inline uint32_t Narrow1(__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v))); }
inline void Store2(uint32_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }
inline __m128i Splat(uint32_t w) { return _mm_set1_epi16(static_cast<short>(w)); }

// (b*f + a*(256-f)) >> 8 in 16-bit lanes.
inline __m128i Lerp16(__m128i a, __m128i b, __m128i f, __m128i nf)
{
    // With f + nf = 256 the sum peaks at 65280, which fits an unsigned lane only, so the shift has
    // to be the logical one.
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(b, f), _mm_mullo_epi16(a, nf)), 8);
}

void HPass_Sse2(const uint32_t* src, int32_t srcW, int32_t rows, uint32_t* dst, int32_t dstW)
{
    float sx = ScaleOf(dstW, srcW);
    if (sx >= 1.0f) {
        int32_t step = InterpStep(sx);
        for (int32_t y = 0; y < rows; ++y) {
            const uint32_t* s = src + static_cast<size_t>(y) * srcW;
            uint32_t* d = dst + static_cast<size_t>(y) * dstW;
            int64_t p = 0;
            for (int32_t x = 0; x < dstW; ++x) {
                int64_t i = p >> 12;
                // The test also covers the 8-byte load below, which takes s[i] and s[i + 1]
                // together.
                if (i + 1 < srcW) {
                    uint32_t f = static_cast<uint32_t>((p >> 4) & 255);
                    __m128i ab = Widen(Load2(s + i));
                    // Brings the right pixel down to the low half, the only half Narrow1 stores.
                    __m128i b = _mm_unpackhi_epi64(ab, ab);
                    d[x] = Narrow1(Lerp16(ab, b, Splat(f), Splat(256 - f)));
                    p += step;
                } else {
                    d[x] = s[i];
                }
            }
        }
        return;
    }
    const Cover* covers = CoverTable(dstW, CoverStep(sx), srcW);
    const __m128i one = _mm_set1_epi16(1);
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t* s = src + static_cast<size_t>(y) * srcW;
        for (int32_t x = 0; x < dstW; ++x) {
            const Cover& c = covers[x];
            const __m128i w0 = Splat(c.w0);
            const __m128i w1 = Splat(c.w1);
            const __m128i inv = Splat(c.inv);
            uint32_t& d = dst[static_cast<size_t>(y) * dstW + x];
            if (c.kind == Cover::Copy) {
                d = s[c.i0];
            } else if (c.kind == Cover::Two) {
                // A Two span always has i1 = i0 + 1, so one load fetches both pixels without
                // leaving the row.
                __m128i ab = Widen(Load2(s + c.i0));
                __m128i b = _mm_unpackhi_epi64(ab, ab);
                __m128i sum = _mm_add_epi16(_mm_mullo_epi16(ab, w0), _mm_mullo_epi16(b, w1));
                d = Narrow1(_mm_add_epi16(_mm_mulhi_epu16(sum, inv), one));
            } else {
                __m128i sum = c.first ? Widen(Load1(s + c.i0)) : _mm_setzero_si128();
                // Lanes wrap at 65536 just as the masked scalar sum does; 257 channels of 255 make
                // 65535, the largest total that fits.
                for (int32_t i = c.i0 + 1; i < c.i1; ++i) sum = _mm_add_epi16(sum, Widen(Load1(s + i)));
                if (c.last) sum = _mm_add_epi16(sum, Widen(Load1(s + c.i1)));
                d = Narrow1(_mm_mulhi_epu16(sum, inv));
            }
        }
    }
}

// Applies `op` (two pixels in 16-bit lanes -> two pixels) over a row of w
// pixels, with a one-pixel tail.
template <class Op>
inline void Rows2(uint32_t* d, int32_t w, Op op)
{
    int32_t x = 0;
    // For w = 5 this handles pixels 0 to 3 in two steps and leaves pixel 4 to the tail, which asks
    // op for one pixel only.
    for (; x + 2 <= w; x += 2) Store2(d + x, op(x, 2));
    if (x < w) d[x] = Narrow1(op(x, 1));
}

// n keeps the tail from loading 8 bytes where one pixel is left, which in the last row would run
// past the image.
inline __m128i LoadN(const uint32_t* p, int n) { return Widen(n == 2 ? Load2(p) : Load1(p)); }

void VPass_Sse2(const uint32_t* src, int32_t w, int32_t srcH, uint32_t* dst, int32_t dstH)
{
    const size_t ws = static_cast<size_t>(w);
    float sy = ScaleOf(dstH, srcH);
    if (sy >= 1.0f) {
        int32_t step = InterpStep(sy);
        int64_t p = 0;
        for (int32_t y = 0; y < dstH; ++y) {
            int64_t i = p >> 12;
            uint32_t* d = dst + y * ws;
            const uint32_t* a = src + i * ws;
            if (i + 1 < srcH) {
                uint32_t f = static_cast<uint32_t>((p >> 4) & 255);
                const __m128i vf = Splat(f);
                const __m128i nf = Splat(256 - f);
                Rows2(d, w, [&](int32_t x, int n) { return Lerp16(LoadN(a + x, n), LoadN(a + ws + x, n), vf, nf); });
                p += step;
            } else {
                std::memcpy(d, a, ws * 4);
            }
        }
        return;
    }
    int32_t step = CoverStep(sy);
    const __m128i one = _mm_set1_epi16(1);
    for (int32_t y = 0; y < dstH; ++y) {
        Cover c = CoverAt(y, step, srcH);
        uint32_t* d = dst + y * ws;
        const __m128i inv = Splat(c.inv);
        if (c.kind == Cover::Copy) {
            std::memcpy(d, src + c.i0 * ws, ws * 4);
        } else if (c.kind == Cover::Two) {
            const uint32_t* a = src + c.i0 * ws;
            const uint32_t* b = src + c.i1 * ws;
            const __m128i w0 = Splat(c.w0);
            const __m128i w1 = Splat(c.w1);
            Rows2(d, w, [&](int32_t x, int n) {
                __m128i sum = _mm_add_epi16(_mm_mullo_epi16(LoadN(a + x, n), w0), _mm_mullo_epi16(LoadN(b + x, n), w1));
                return _mm_add_epi16(_mm_mulhi_epu16(sum, inv), one);
            });
        } else {
            Rows2(d, w, [&](int32_t x, int n) {
                __m128i sum = c.first ? LoadN(src + c.i0 * ws + x, n) : _mm_setzero_si128();
                // Adds up all covered rows for the columns in hand before scaling, so the mean is
                // truncated once and not row by row.
                for (int32_t i = c.i0 + 1; i < c.i1; ++i) sum = _mm_add_epi16(sum, LoadN(src + i * ws + x, n));
                if (c.last) sum = _mm_add_epi16(sum, LoadN(src + c.i1 * ws + x, n));
                return _mm_add_epi16(_mm_mulhi_epu16(sum, inv), one);
            });
        }
    }
}

void Half_Sse2(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst)
{
    const int32_t dW = (srcW + 1) / 2;
    const int32_t hw = srcW / 2;
    const int32_t hh = srcH / 2;
    const int32_t pairs = srcH == 1 ? 1 : hh;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < pairs; ++y) {
        const uint32_t* a = src + static_cast<size_t>(2 * y) * srcW;
        const uint32_t* b = srcH == 1 ? a : a + srcW;
        uint32_t* d = dst + static_cast<size_t>(y) * dW;
        int32_t x = 0;
        // Each turn reads 16 bytes from both rows, up to pixel 2 * x + 3, and x + 2 <= hw keeps
        // that inside the row.
        for (; x + 2 <= hw; x += 2) {
            // Four source pixels of each row make two destination pixels.
            __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x));
            __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x));
            __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero));
            __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero));
            // lo holds the two-row sums of the first two source columns. Shifting by 8 bytes puts
            // the second over the first, so the low half ends with the sum of four pixels; the
            // upper half keeps a partial sum that the next unpack ignores.
            __m128i p0 = _mm_add_epi16(lo, _mm_srli_si128(lo, 8));
            __m128i p1 = _mm_add_epi16(hi, _mm_srli_si128(hi, 8));
            // A sum is at most 4 * 255 = 1020, so the shift by 2 already yields a byte: 1020 gives
            // 255 and 7 gives 1.
            __m128i both = _mm_srli_epi16(_mm_unpacklo_epi64(p0, p1), 2);
            Store2(d + x, both);
        }
        for (; x < hw; ++x) {
            __m128i s = _mm_add_epi16(Widen(Load2(a + 2 * x)), Widen(Load2(b + 2 * x)));
            s = _mm_add_epi16(s, _mm_srli_si128(s, 8));
            d[x] = Narrow1(_mm_srli_epi16(s, 2));
        }
    }
    HalfRepeatLastRow(dst, dW, srcH);
}

void EnLarge_Sse2(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH)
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
        const __m128i vfy = Splat(fy);
        const __m128i nfy = Splat(256 - fy);
        uint32_t* d = dst + static_cast<size_t>(y) * dstW;
        int64_t colpos = 0;
        // No column index equals -1, so the first pixel of each row computes its blends. The reset
        // is needed per row because the source rows and fy may have changed.
        int32_t pairAt = -1;
        __m128i vl = _mm_setzero_si128();
        __m128i vr = _mm_setzero_si128();
        for (int32_t x = 0; x < dstW; ++x) {
            EnlargePair pr = EnlargePairAt(colpos, srcW);
            // Only c0 is compared, so within a row an equal c0 must mean an equal c1.
            if (pr.c0 != pairAt) {
                // Vertical blends of the pair, reused while the pair holds.
                pairAt = pr.c0;
                __m128i t = Widen(_mm_unpacklo_epi32(Load1(top + pr.c0), Load1(top + pr.c1)));
                __m128i b = Widen(_mm_unpacklo_epi32(Load1(bot + pr.c0), Load1(bot + pr.c1)));
                __m128i v = _mm_add_epi16(_mm_mullo_epi16(t, nfy), _mm_mullo_epi16(b, vfy));
                vl = _mm_unpacklo_epi64(v, v);
                vr = _mm_unpackhi_epi64(v, v);
            }
            // Each side loses its low 16 bits before the addition, as in EnLarge_C; adding the
            // full products first would round differently.
            __m128i l = _mm_mulhi_epu16(vl, Splat(256 - pr.fx));
            __m128i r = _mm_mulhi_epu16(vr, Splat(pr.fx));
            d[x] = Narrow1(_mm_add_epi16(l, r));
            colpos += stepX;
        }
        rowpos += stepY;
    }
}

// (a*wa + b*wb) >> 7 in 16-bit lanes (7-bit weights keep every sum in 15 bits).
inline __m128i Taps7(__m128i a, __m128i b, __m128i wa, __m128i wb)
{
    // Taps of 100 and 200 with weights 96 and 32 give 16000 >> 7 = 125. Weights that add up to 128
    // return a flat area unchanged.
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), 7);
}

void ShrinkRows_Sse2(const uint32_t* src, uint32_t* dst, const tagShrinkDat* t, bool vertical)
{
    const size_t sw = static_cast<size_t>(t->srcW);
    for (int32_t y = 0; y < t->dstH; ++y) {
        // The horizontal-only form reads source row y for destination row y, so the source needs
        // at least dstH rows.
        uint32_t r = vertical ? t->rowTab[y] : static_cast<uint32_t>(y);
        const uint32_t* up = src + r * sw;
        // At the last source row the lower tap falls back on the upper one, as the right tap does
        // on the left in the last column, so neither reads beyond the image.
        const uint32_t* lo = (vertical && static_cast<int64_t>(r) + 1 < t->srcH) ? up + sw : up;
        const __m128i b0 = Splat(vertical ? t->rowW0[y] : 0);
        const __m128i b1 = Splat(vertical ? t->rowW1[y] : 0);
        uint32_t* d = dst + static_cast<size_t>(y) * t->dstW;
        for (int32_t x = 0; x < t->dstW; ++x) {
            uint32_t i = t->colTab[x];
            uint32_t i1 = static_cast<int64_t>(i) + 1 < t->srcW ? i + 1 : i;
            const __m128i a0 = Splat(t->colW0[x]);
            const __m128i a1 = Splat(t->colW1[x]);
            // Upper row taps in the low half, lower row taps in the high half.
            __m128i left = Widen(_mm_unpacklo_epi32(Load1(up + i), Load1(lo + i)));
            __m128i right = Widen(_mm_unpacklo_epi32(Load1(up + i1), Load1(lo + i1)));
            // Blends left and right for both rows in one go. The fraction is dropped here, before
            // the rows are mixed.
            __m128i rowsv = Taps7(left, right, a0, a1);
            if (!vertical) {
                d[x] = Narrow1(rowsv);
                continue;
            }
            __m128i lower = _mm_unpackhi_epi64(rowsv, rowsv);
            // Weights follow the order of the operands: the lower row goes with b1, the upper row
            // with b0.
            d[x] = Narrow1(Taps7(lower, rowsv, b1, b0));
        }
    }
}

void Shrink_Sse2(const uint32_t* src, uint32_t* dst, const tagShrinkDat* t) { ShrinkRows_Sse2(src, dst, t, true); }
// With vertical false neither rowTab nor the row weights are read.
void ShrinkX_Sse2(const uint32_t* src, uint32_t* dst, const tagShrinkDat* t) { ShrinkRows_Sse2(src, dst, t, false); }

// Two neighbouring bytes of a row as one 16-bit value (left in the low byte).
inline int Pair(const uint8_t* p)
{
    // Goes through memcpy because p may be unaligned; p[0] and p[1] must both lie in the row.
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Eight destination bytes of one row of the 8-bit plane shrink: the tap pairs
// are gathered as 16-bit values, weighted with pmaddwd against the (left,
// right) and (upper, lower) weight pairs; every sum stays below 2^15.
void Shrink8_Sse2(const uint8_t* src, uint8_t* dst, const tagShrinkDat8Bit* t, int32_t first, int32_t count)
{
    const size_t sw = static_cast<size_t>(t->srcW);
    // Columns whose right tap lies inside the row (taps never decrease).
    int32_t safe = t->dstW;
    while (safe > 0 && static_cast<int64_t>(t->colTab[safe - 1]) + 1 >= t->srcW) --safe;
    const __m128i zero = _mm_setzero_si128();
    // The requested rows are clipped to the image, so a last band that asks for too many just ends
    // early. Bands that do not overlap write separate rows.
    const int32_t end = std::min(first + count, t->dstH);
    for (int32_t y = std::max(first, 0); y < end; ++y) {
        const uint32_t r = t->rowTab[y];
        const uint8_t* up = src + r * sw;
        const uint8_t* lo = static_cast<int64_t>(r) + 1 < t->srcH ? up + sw : up;
        const uint32_t b0 = t->rowW[y][0];
        const uint32_t b1 = t->rowW[y][1];
        // b0 sits in the low 16 bits to meet the upper row's value, which the unpack of uu and ll
        // places first.
        const __m128i bw = _mm_set1_epi32(static_cast<int>(b0 | (b1 << 16)));
        uint8_t* d = dst + static_cast<size_t>(y) * t->dstW;
        int32_t x = 0;
        // Pair reads the tap and its right neighbour, so only the first safe columns may come this
        // way.
        for (; x + 8 <= safe; x += 8) {
            const uint32_t* c = t->colTab + x;
            // _mm_set_epi16 takes the highest lane first, so this order leaves column x in the
            // lowest lane, in step with the weights loaded from colW + x.
            const __m128i pu = _mm_set_epi16(static_cast<short>(Pair(up + c[7])), static_cast<short>(Pair(up + c[6])),
                                             static_cast<short>(Pair(up + c[5])), static_cast<short>(Pair(up + c[4])),
                                             static_cast<short>(Pair(up + c[3])), static_cast<short>(Pair(up + c[2])),
                                             static_cast<short>(Pair(up + c[1])), static_cast<short>(Pair(up + c[0])));
            const __m128i pl = _mm_set_epi16(static_cast<short>(Pair(lo + c[7])), static_cast<short>(Pair(lo + c[6])),
                                             static_cast<short>(Pair(lo + c[5])), static_cast<short>(Pair(lo + c[4])),
                                             static_cast<short>(Pair(lo + c[3])), static_cast<short>(Pair(lo + c[2])),
                                             static_cast<short>(Pair(lo + c[1])), static_cast<short>(Pair(lo + c[0])));
            const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t->colW + x));
            const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t->colW + x + 4));
            __m128i u0 = _mm_madd_epi16(_mm_unpacklo_epi8(pu, zero), w0);
            __m128i u1 = _mm_madd_epi16(_mm_unpackhi_epi8(pu, zero), w1);
            __m128i l0 = _mm_madd_epi16(_mm_unpacklo_epi8(pl, zero), w0);
            __m128i l1 = _mm_madd_epi16(_mm_unpackhi_epi8(pl, zero), w1);
            // The pack brings eight columns back in order as 16-bit lanes. It saturates as signed,
            // so a weighted sum must stay under 32768 to come through unaltered.
            __m128i uu = _mm_packs_epi32(u0, u1);
            __m128i ll = _mm_packs_epi32(l0, l1);
            // The only shift comes after both directions, so rounding happens once. A flat area
            // keeps its value when (a0 + a1) * (b0 + b1) is 64: 100 * 64 >> 6 = 100.
            __m128i v0 = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(uu, ll), bw), 6);
            __m128i v1 = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(uu, ll), bw), 6);
            __m128i v = _mm_packs_epi32(v0, v1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(v, v));
        }
        // Takes the columns left over from the groups of eight and those at the right edge, where
        // i1 falls back on i. It uses the same weights and single shift, so both loops agree.
        for (; x < t->dstW; ++x) {
            const uint32_t i = t->colTab[x];
            const uint32_t i1 = static_cast<int64_t>(i) + 1 < t->srcW ? i + 1 : i;
            const uint32_t a0 = t->colW[x][0];
            const uint32_t a1 = t->colW[x][1];
            d[x] = static_cast<uint8_t>(((up[i] * a0 + up[i1] * a1) * b0 + (lo[i] * a0 + lo[i1] * a1) * b1) >> 6);
        }
    }
}

}  // namespace

const Kernels& Sse2Kernels()
{
    // Entries go by position in the order half, enlarge, hpass, vpass, as in ScalarKernels.
    static const Kernels k{Half_Sse2, EnLarge_Sse2, HPass_Sse2, VPass_Sse2};
    return k;
}

const ShrinkKernels& Sse2ShrinkKernels()
{
    static const ShrinkKernels k{Shrink_Sse2, ShrinkX_Sse2, Shrink8_Sse2};
    return k;
}

}  // namespace zem_stretch
