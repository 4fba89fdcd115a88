// SSE4.1 forms of the 8x8 DCT/IDCT kernels: pairwise multiply-add of 16-bit
// lanes into 32-bit sums. Same bits as the scalar twins in BmpDct.cpp.

#include "BmpDctKernels.h"

#include <smmintrin.h>

#include <cstdint>

namespace {

using Fwd = DctFwd;
using Inv = DctInv;

// Eight dot products of one row of 16-bit values with the 8 rows of m:
// lanes 0-3 of lo and hi hold the sums for rows 0-3 and 4-7.
inline void RowTimesMatrix(__m128i row, const __m128i* m, __m128i* lo, __m128i* hi)
{
    // Each madd leaves four sums of adjacent products, such as row[0]*m[0][0] + row[1]*m[0][1];
    // two levels of horizontal adds reduce them to one sum per matrix row, in row order.
    const __m128i p0 = _mm_madd_epi16(row, m[0]);
    const __m128i p1 = _mm_madd_epi16(row, m[1]);
    const __m128i p2 = _mm_madd_epi16(row, m[2]);
    const __m128i p3 = _mm_madd_epi16(row, m[3]);
    const __m128i p4 = _mm_madd_epi16(row, m[4]);
    const __m128i p5 = _mm_madd_epi16(row, m[5]);
    const __m128i p6 = _mm_madd_epi16(row, m[6]);
    const __m128i p7 = _mm_madd_epi16(row, m[7]);
    *lo = _mm_hadd_epi32(_mm_hadd_epi32(p0, p1), _mm_hadd_epi32(p2, p3));
    *hi = _mm_hadd_epi32(_mm_hadd_epi32(p4, p5), _mm_hadd_epi32(p6, p7));
}

// Column pass: out[u] lanes 0-3 / 4-7 = sum over r of m[u][r] * t[r][i]
// for i = 0..7, with t given as rows t[r] (8 lanes each).
struct Interleaved {
    __m128i lo[4];
    __m128i hi[4];
};

// Puts rows 2p and 2p+1 side by side as pairs, columns 0..3 in lo[p] and 4..7 in hi[p], so that
// one multiply-add covers two terms of a column sum. Done once per block; ColumnSums reuses the
// result for each of the eight output rows.
inline Interleaved Interleave(const __m128i* t)
{
    Interleaved il;
    for (int p = 0; p < 4; ++p) {
        il.lo[p] = _mm_unpacklo_epi16(t[2 * p], t[2 * p + 1]);
        il.hi[p] = _mm_unpackhi_epi16(t[2 * p], t[2 * p + 1]);
    }
    return il;
}

inline void ColumnSums(const Interleaved& il, __m128i mrow, __m128i* lo, __m128i* hi)
{
    // Each shuffle copies one coefficient pair to all four lanes: c0 is (m[0], m[1]) and c3 is
    // (m[6], m[7]), matching row pair p of il.
    const __m128i c0 = _mm_shuffle_epi32(mrow, 0x00);
    const __m128i c1 = _mm_shuffle_epi32(mrow, 0x55);
    const __m128i c2 = _mm_shuffle_epi32(mrow, 0xAA);
    const __m128i c3 = _mm_shuffle_epi32(mrow, 0xFF);
    __m128i a = _mm_add_epi32(_mm_madd_epi16(il.lo[0], c0), _mm_madd_epi16(il.lo[1], c1));
    __m128i b = _mm_add_epi32(_mm_madd_epi16(il.lo[2], c2), _mm_madd_epi16(il.lo[3], c3));
    *lo = _mm_add_epi32(a, b);
    a = _mm_add_epi32(_mm_madd_epi16(il.hi[0], c0), _mm_madd_epi16(il.hi[1], c1));
    b = _mm_add_epi32(_mm_madd_epi16(il.hi[2], c2), _mm_madd_epi16(il.hi[3], c3));
    *hi = _mm_add_epi32(a, b);
}

// Reads exactly 8 bytes, so the last row of a block is not overrun, and zero-extends so that 255
// stays 255.
inline __m128i LoadBytes8(const unsigned char* p)
{
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline __m128i Load16(const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

struct Sse41Impl {
    // Only Basic reads level, only Static16 reads ref, and only Basic and Key read quant; the
    // other two kinds use staticQuant in all lanes.
    template <Fwd kind, bool clamp = false>
    static bool Forward(const unsigned char* src, const unsigned char* ref, short* dst, int stride, const float* quant,
                        float staticQuant, const short* h, const short* v, const short* level)
    {
        __m128i hm[8];
        for (int i = 0; i < 8; ++i) hm[i] = Load16(h + 8 * i);
        __m128i lvl = _mm_setzero_si128();
        if constexpr (kind == Fwd::Basic) lvl = Load16(level);

        alignas(16) __m128i t[8];  // t[r] lane i = T[i][r]
        for (int r = 0; r < 8; ++r) {
            __m128i x = LoadBytes8(src + r * stride);
            if constexpr (kind == Fwd::Basic) x = _mm_sub_epi16(x, lvl);
            if constexpr (kind == Fwd::Static16) x = _mm_sub_epi16(x, LoadBytes8(ref + r * stride));
            __m128i lo, hi;
            RowTimesMatrix(x, hm, &lo, &hi);
            // The logical shift extracts the sign bit of the unshifted sum: 3000 gives 2 + 0 = 2,
            // and -3000 gives -3 + 1 = -2.
            lo = _mm_add_epi32(_mm_srai_epi32(lo, 10), _mm_srli_epi32(lo, 31));
            hi = _mm_add_epi32(_mm_srai_epi32(hi, 10), _mm_srli_epi32(hi, 31));
            t[r] = _mm_packs_epi32(lo, hi);
        }
        const Interleaved il = Interleave(t);
        const __m128 sq = _mm_set1_ps(staticQuant);
        const __m128i limit = _mm_set1_epi16(kDctCodeLimit);
        __m128i any = _mm_setzero_si128();
        for (int u = 0; u < 8; ++u) {
            __m128i lo, hi;
            ColumnSums(il, Load16(v + 8 * u), &lo, &hi);
            __m128 qlo = sq;
            __m128 qhi = sq;
            if constexpr (kind == Fwd::Basic || kind == Fwd::Key) {
                qlo = _mm_loadu_ps(quant + 8 * u);
                qhi = _mm_loadu_ps(quant + 8 * u + 4);
            }
            // Truncates toward zero, so 1.9 and -1.9 become 1 and -1. A product outside the int32
            // range converts to INT32_MIN, even a large positive one, and is then stored as
            // -32768, or as -2047 with clamp.
            const __m128i nlo = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(lo), qlo));
            const __m128i nhi = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(hi), qhi));
            __m128i c = _mm_packs_epi32(nlo, nhi);
            if constexpr (clamp) {
                c = _mm_min_epi16(_mm_max_epi16(c, _mm_sub_epi16(_mm_setzero_si128(), limit)), limit);
                any = _mm_or_si128(any, c);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * u), c);
        }
        // testz is 1 when all bits are 0, hence the negation. Without clamp nothing is gathered in
        // any and the result is false.
        return !_mm_testz_si128(any, any);
    }

    template <Inv kind>
    static void Inverse(const short* coef, const short* mul, unsigned char* dst, int dstStride, const short* h,
                        const short* v, const unsigned char* ref, int refStride)
    {
        __m128i hm[8];
        for (int i = 0; i < 8; ++i) hm[i] = Load16(h + 8 * i);

        alignas(16) __m128i t[8];  // t[j] lane c = T[c][j]
        for (int j = 0; j < 8; ++j) {
            __m128i c = Load16(coef + 8 * j);
            // Keeps the low 16 bits of each product: 300 * 300 = 90000 is stored as 24464. A
            // saturating multiply would change the output.
            if constexpr (kind == Inv::FrameMul || kind == Inv::OldAddMul) c = _mm_mullo_epi16(c, Load16(mul + 8 * j));
            __m128i lo, hi;
            RowTimesMatrix(c, hm, &lo, &hi);
            const __m128i s = _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
            t[j] = _mm_sub_epi16(s, _mm_srai_epi16(s, 15));
        }
        const Interleaved il = Interleave(t);
        const __m128i bias = _mm_set1_epi32(134217728);
        for (int r = 0; r < 8; ++r) {
            __m128i lo, hi;
            ColumnSums(il, Load16(v + 8 * r), &lo, &hi);
            // Add works without ref and without reading dst; it only raises each pixel by 128, the
            // bias being 128 * 2^20 ahead of the shift by 20.
            if constexpr (kind == Inv::Add) {
                lo = _mm_add_epi32(lo, bias);
                hi = _mm_add_epi32(hi, bias);
            }
            // An int32 shifted right by 20 lies in -2048..2047, so this pack never saturates, and
            // adding a reference byte below cannot overflow 16 bits.
            __m128i w = _mm_packs_epi32(_mm_srai_epi32(lo, 20), _mm_srai_epi32(hi, 20));
            w = _mm_sub_epi16(w, _mm_srai_epi16(w, 15));
            if constexpr (kind == Inv::OldAdd || kind == Inv::OldAddMul)
                w = _mm_add_epi16(w, LoadBytes8(ref + r * refStride));
            // The pack limits values to 0..255; w fills both halves, but only the low 8 bytes are
            // stored.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * dstStride), _mm_packus_epi16(w, w));
        }
    }
};

constexpr tagDctKernelTable kSse41 = tagDctTableMaker<Sse41Impl>::Make("sse4.1");

}  // namespace

const tagDctKernelTable& DctKernelsSse41() { return kSse41; }
