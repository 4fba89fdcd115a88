// AVX2 forms of the 8x8 DCT/IDCT kernels. Same bits as the scalar twins in
// BmpDct.cpp: the integer sums wrap modulo 2^32, so their order is free, and
// each float lane does the scalar's one conversion, one multiply and one
// truncation (IEEE per lane, no contraction).
//
// Each 256-bit register holds two rows of the block, one per 128-bit lane,
// so every pairwise multiply-add works on 16 products where the SSE4.1 form
// works on 8, and the horizontal adds of that form give way to broadcasts of
// coefficient pairs. The short fixed loops are unrolled by pragma: rolled,
// GCC at -O2 keeps their register arrays on the stack (a quarter slower).

#include "BmpDctKernels.h"

#include <immintrin.h>

#include <cstdint>

namespace {

using Fwd = DctFwd;
using Inv = DctInv;

inline __m128i Load8(const unsigned char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Rows a and b of 8 bytes widened to 16 bits: [a | b].
inline __m256i LoadRowPair(const unsigned char* a, const unsigned char* b)
{
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load8(a), Load8(b)));
}

// The row matrix m (8 rows of 8) as pairs for the row pass:
// lo[p] lanes i = 0..3 hold (m[i][2p], m[i][2p+1]), hi[p] the same for
// i = 4..7, both copied into the two 128-bit halves. Seen as 32-bit pairs,
// that is a 4x4 transpose of rows 0..3 (and of rows 4..7 in the upper half).
struct RowMatrix {
    __m256i lo[4];
    __m256i hi[4];
    explicit RowMatrix(const short* m)
    {
        __m256i a[4];  // [row i | row i + 4]
#pragma GCC unroll 8
        for (int i = 0; i < 4; ++i)
            a[i] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(m + 8 * (i + 4)),
                                       reinterpret_cast<const __m128i*>(m + 8 * i));
        const __m256i t0 = _mm256_unpacklo_epi32(a[0], a[1]);
        const __m256i t1 = _mm256_unpacklo_epi32(a[2], a[3]);
        const __m256i t2 = _mm256_unpackhi_epi32(a[0], a[1]);
        const __m256i t3 = _mm256_unpackhi_epi32(a[2], a[3]);
        const __m256i pairs[4] = {_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1),
                                  _mm256_unpacklo_epi64(t2, t3), _mm256_unpackhi_epi64(t2, t3)};
#pragma GCC unroll 8
        for (int p = 0; p < 4; ++p) {
            lo[p] = _mm256_permute2x128_si256(pairs[p], pairs[p], 0x00);
            hi[p] = _mm256_permute2x128_si256(pairs[p], pairs[p], 0x11);
        }
    }
};

// Row pass of two rows x = [a | b]: the sums of row a with rows 0..7 of m in
// [lo: 0..3 of a | 0..3 of b], [hi: 4..7 of a | 4..7 of b].
inline void RowSums(__m256i x, const RowMatrix& m, __m256i* lo, __m256i* hi)
{
    const __m256i x0 = _mm256_shuffle_epi32(x, 0x00);
    const __m256i x1 = _mm256_shuffle_epi32(x, 0x55);
    const __m256i x2 = _mm256_shuffle_epi32(x, 0xAA);
    const __m256i x3 = _mm256_shuffle_epi32(x, 0xFF);
    *lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x0, m.lo[0]), _mm256_madd_epi16(x1, m.lo[1])),
                           _mm256_add_epi32(_mm256_madd_epi16(x2, m.lo[2]), _mm256_madd_epi16(x3, m.lo[3])));
    *hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x0, m.hi[0]), _mm256_madd_epi16(x1, m.hi[1])),
                           _mm256_add_epi32(_mm256_madd_epi16(x2, m.hi[2]), _mm256_madd_epi16(x3, m.hi[3])));
}

// [t_a 0..7 | t_b 0..7] (16-bit) to the column-pass layout: lane 0 holds
// (t_a[i], t_b[i]) for i = 0..3, lane 1 for i = 4..7.
inline __m256i Interleave(__m256i t)
{
    const __m256i q = _mm256_permute4x64_epi64(t, 0xD8);
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                           11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(q, order);
}

// Column pass: sum over r of m[u][r] * t[r][i], in [i = 0..3 | i = 4..7].
inline __m256i ColumnSums(const __m256i* il, const short* mrow)
{
    const __m256i row = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mrow)));
    const __m256i a = _mm256_add_epi32(_mm256_madd_epi16(il[0], _mm256_shuffle_epi32(row, 0x00)),
                                       _mm256_madd_epi16(il[1], _mm256_shuffle_epi32(row, 0x55)));
    const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(il[2], _mm256_shuffle_epi32(row, 0xAA)),
                                       _mm256_madd_epi16(il[3], _mm256_shuffle_epi32(row, 0xFF)));
    return _mm256_add_epi32(a, b);
}

// Two rows of 8 int32 ([0..3 | 4..7] each) saturated to 16 bits: [a 0..7 | b 0..7].
inline __m256i PackRows(__m256i a, __m256i b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }

inline void StoreRow8(unsigned char* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void StoreRow8High(unsigned char* p, __m128i v)
{
    _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v));
}

struct Avx2Impl {
    template <Fwd kind, bool clamp = false>
    static bool Forward(const unsigned char* src, const unsigned char* ref, short* dst, int stride, const float* quant,
                        float staticQuant, const short* h, const short* v, const short* level)
    {
        const RowMatrix hm(h);
        __m256i lvl = _mm256_setzero_si256();
        if constexpr (kind == Fwd::Basic)
            lvl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(level)));

        __m256i il[4];
#pragma GCC unroll 8
        for (int p = 0; p < 4; ++p) {
            const unsigned char* a = src + (2 * p) * stride;
            __m256i x = LoadRowPair(a, a + stride);
            if constexpr (kind == Fwd::Basic) x = _mm256_sub_epi16(x, lvl);
            if constexpr (kind == Fwd::Static16) {
                const unsigned char* ra = ref + (2 * p) * stride;
                x = _mm256_sub_epi16(x, LoadRowPair(ra, ra + stride));
            }
            __m256i lo, hi;
            RowSums(x, hm, &lo, &hi);
            lo = _mm256_add_epi32(_mm256_srai_epi32(lo, 10), _mm256_srli_epi32(lo, 31));
            hi = _mm256_add_epi32(_mm256_srai_epi32(hi, 10), _mm256_srli_epi32(hi, 31));
            il[p] = Interleave(_mm256_packs_epi32(lo, hi));
        }
        const __m256 sq = _mm256_set1_ps(staticQuant);
        const __m256i limit = _mm256_set1_epi16(kDctCodeLimit);
        __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int u = 0; u < 8; u += 2) {
            __m256 q0 = sq;
            __m256 q1 = sq;
            if constexpr (kind == Fwd::Basic || kind == Fwd::Key) {
                q0 = _mm256_loadu_ps(quant + 8 * u);
                q1 = _mm256_loadu_ps(quant + 8 * u + 8);
            }
            const __m256i n0 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(ColumnSums(il, v + 8 * u)), q0));
            const __m256i n1 = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(ColumnSums(il, v + 8 * u + 8)),
                                                                 q1));
            __m256i c = PackRows(n0, n1);
            if constexpr (clamp) {
                c = _mm256_min_epi16(_mm256_max_epi16(c, _mm256_sub_epi16(_mm256_setzero_si256(), limit)), limit);
                any = _mm256_or_si256(any, c);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * u), c);
        }
        return !_mm256_testz_si256(any, any);
    }

    template <Inv kind>
    static void Inverse(const short* coef, const short* mul, unsigned char* dst, int dstStride, const short* h,
                        const short* v, const unsigned char* ref, int refStride)
    {
        const RowMatrix hm(h);
        __m256i il[4];
#pragma GCC unroll 8
        for (int p = 0; p < 4; ++p) {
            __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16 * p));
            if constexpr (kind == Inv::FrameMul || kind == Inv::OldAddMul)
                c = _mm256_mullo_epi16(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mul + 16 * p)));
            __m256i lo, hi;
            RowSums(c, hm, &lo, &hi);
            const __m256i s = _mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10));
            il[p] = Interleave(_mm256_sub_epi16(s, _mm256_srai_epi16(s, 15)));
        }
        const __m256i bias = _mm256_set1_epi32(134217728);
        __m256i w[4];  // rows 2k and 2k+1: [2k 0..7 | 2k+1 0..7]
#pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) {
            __m256i s0 = ColumnSums(il, v + 16 * k);
            __m256i s1 = ColumnSums(il, v + 16 * k + 8);
            if constexpr (kind == Inv::Add) {
                s0 = _mm256_add_epi32(s0, bias);
                s1 = _mm256_add_epi32(s1, bias);
            }
            __m256i x = PackRows(_mm256_srai_epi32(s0, 20), _mm256_srai_epi32(s1, 20));
            x = _mm256_sub_epi16(x, _mm256_srai_epi16(x, 15));
            if constexpr (kind == Inv::OldAdd || kind == Inv::OldAddMul) {
                const unsigned char* r = ref + (2 * k) * refStride;
                x = _mm256_add_epi16(x, LoadRowPair(r, r + refStride));
            }
            w[k] = x;
        }
#pragma GCC unroll 8
        for (int k = 0; k < 4; k += 2) {
            // Lane 0: rows 2k, 2k+2; lane 1: rows 2k+1, 2k+3.
            const __m256i b = _mm256_packus_epi16(w[k], w[k + 1]);
            const __m128i l0 = _mm256_castsi256_si128(b);
            const __m128i l1 = _mm256_extracti128_si256(b, 1);
            unsigned char* d = dst + (2 * k) * dstStride;
            StoreRow8(d, l0);
            StoreRow8(d + dstStride, l1);
            StoreRow8High(d + 2 * dstStride, l0);
            StoreRow8High(d + 3 * dstStride, l1);
        }
    }
};

constexpr tagDctKernelTable kAvx2 = tagDctTableMaker<Avx2Impl>::Make("avx2");

}  // namespace

const tagDctKernelTable& DctKernelsAvx2() { return kAvx2; }
