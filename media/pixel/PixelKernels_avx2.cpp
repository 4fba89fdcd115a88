// AVX2 forms of the pixel row kernels, reached only through the runtime
// dispatch of PixelKernelsActive(). Sixteen pixels of two rows per step, the
// same exact integer arithmetic as the scalar forms (see PixelKernels.h); the
// tails go to the scalar forms. Nothing from the standard library is
// instantiated here, so no AVX2 copy of shared inline code can leak out.
#include <immintrin.h>

#include <cstring>

#include "PixelKernels.h"

namespace pixk {
namespace {

inline __m256i Coef8(int32_t rIndex, int16_t cR, int16_t cG, int16_t cB)
{
    const int16_t c0 = rIndex == 0 ? cR : cB;
    const int16_t c2 = rIndex == 0 ? cB : cR;
    return _mm256_setr_epi16(c0, cG, c2, 0, c0, cG, c2, 0, c0, cG, c2, 0, c0, cG, c2, 0);
}

// Per 128-bit lane: [a0 b0 a1 b1] [a2 b2 a3 b3] -> [a0+b0 .. a3+b3].
inline __m256i PairSum(__m256i m01, __m256i m23)
{
    const __m256 f01 = _mm256_castsi256_ps(m01);
    const __m256 f23 = _mm256_castsi256_ps(m23);
    return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of 8 RGB32 pixels as 8 x i32 in pixel order.
inline __m256i Luma8(__m256i px, __m256i cy)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i lo = _mm256_unpacklo_epi8(px, z);  // p0 p1 | p4 p5
    const __m256i hi = _mm256_unpackhi_epi8(px, z);  // p2 p3 | p6 p7
    const __m256i s = PairSum(_mm256_madd_epi16(lo, cy), _mm256_madd_epi16(hi, cy));
    return _mm256_add_epi32(_mm256_srai_epi32(s, 15), _mm256_set1_epi32(16));
}

// 16 i32 values (two registers in order) to 16 bytes, saturating.
inline __m128i Bytes16(__m256i a, __m256i b)
{
    const __m128i a16 = _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    const __m128i b16 = _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    return _mm_packus_epi16(a16, b16);
}

// Channel sums of the four 2x2 blocks of 8 columns: per lane [S(b) S(b+1)].
inline __m256i BlockSums(__m256i top, __m256i bot)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i a = _mm256_add_epi16(_mm256_unpacklo_epi8(top, z), _mm256_unpacklo_epi8(bot, z));
    const __m256i b = _mm256_add_epi16(_mm256_unpackhi_epi8(top, z), _mm256_unpackhi_epi8(bot, z));
    const __m256i sa = _mm256_add_epi16(a, _mm256_srli_si256(a, 8));  // blocks 0 | 2
    const __m256i sb = _mm256_add_epi16(b, _mm256_srli_si256(b, 8));  // blocks 1 | 3
    return _mm256_unpacklo_epi64(sa, sb);                             // blocks 0 1 | 2 3
}

// Cb or Cr of 8 blocks, as 8 bytes in block order.
inline __m128i Chroma8(__m256i s0, __m256i s1, __m256i c)
{
    const __m256i x = PairSum(_mm256_madd_epi16(s0, c), _mm256_madd_epi16(s1, c));  // 0 1 4 5 | 2 3 6 7
    const __m256i q = _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(x, 16), _mm256_srli_epi32(x, 31)),
                                       _mm256_set1_epi32(128));
    const __m128i l = _mm256_castsi256_si128(q);
    const __m128i h = _mm256_extracti128_si256(q, 1);
    const __m128i w = _mm_packs_epi32(_mm_unpacklo_epi64(l, h), _mm_unpackhi_epi64(l, h));
    return _mm_packus_epi16(w, w);
}

struct Step16 {
    __m128i y0, y1, cb, cr;  // 16, 16, 8, 8 bytes
};

inline Step16 E1Step(const uint32_t* top, const uint32_t* bot, __m256i cy, __m256i ccb, __m256i ccr)
{
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 8));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bot));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bot + 8));
    Step16 s;
    s.y0 = Bytes16(Luma8(t0, cy), Luma8(t1, cy));
    s.y1 = Bytes16(Luma8(b0, cy), Luma8(b1, cy));
    const __m256i s0 = BlockSums(t0, b0);
    const __m256i s1 = BlockSums(t1, b1);
    s.cb = Chroma8(s0, s1, ccb);
    s.cr = Chroma8(s0, s1, ccr);
    return s;
}

void E1PairAvx2(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                uint8_t* cr, int32_t rIndex)
{
    const __m256i cy = Coef8(rIndex, 8421, 16515, 3211);
    const __m256i ccb = Coef8(rIndex, -2424, -4767, 7192);
    const __m256i ccr = Coef8(rIndex, 7192, -6029, -1163);
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const int32_t x = 2 * j;
        const Step16 s = E1Step(top + x, bot + x, cy, ccb, ccr);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), s.y0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), s.y1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + j), s.cb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + j), s.cr);
    }
    if (j < pairs) E1PairScalar(top + 2 * j, bot + 2 * j, pairs - j, y0 + 2 * j, y1 + 2 * j, cb + j, cr + j, rIndex);
}

// Packs 8 blocks (48 bytes): Y tl, tr, bl, br, Cr, Cb each.
inline void StoreBlocks8(uint8_t* o, const Step16& s)
{
    // Luma pairs as 16-bit units: top pairs t0..t7, bottom pairs u0..u7.
    const __m128i tu = _mm_unpacklo_epi16(s.y0, s.y1);  // t0 u0 t1 u1 t2 u2 t3 u3
    const __m128i tv = _mm_unpackhi_epi16(s.y0, s.y1);  // t4 u4 ... t7 u7
    const __m128i c = _mm_unpacklo_epi8(s.cr, s.cb);    // (Cr, Cb) x 8 as 16-bit units
    // Blocks are three 16-bit units: t u c. Interleave into 24 units.
    alignas(16) uint16_t T[16], C[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(T), tu);
    _mm_store_si128(reinterpret_cast<__m128i*>(T + 8), tv);
    _mm_store_si128(reinterpret_cast<__m128i*>(C), c);
    uint16_t out[24];
    for (int b = 0; b < 8; ++b) {
        out[3 * b] = T[2 * b];
        out[3 * b + 1] = T[2 * b + 1];
        out[3 * b + 2] = C[b];
    }
    std::memcpy(o, out, sizeof out);
}

void E1PackedAvx2(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* blocks, int32_t rIndex)
{
    const __m256i cy = Coef8(rIndex, 8421, 16515, 3211);
    const __m256i ccb = Coef8(rIndex, -2424, -4767, 7192);
    const __m256i ccr = Coef8(rIndex, 7192, -6029, -1163);
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) StoreBlocks8(blocks + j * 6, E1Step(top + 2 * j, bot + 2 * j, cy, ccb, ccr));
    if (j < pairs) E1PackedScalar(top + 2 * j, bot + 2 * j, pairs - j, blocks + j * 6, rIndex);
}

struct Rgb16 {
    __m256i r, g, b;
};

// D on 16 luma values and their duplicated chroma (minus 128), unclamped.
inline Rgb16 Decode16(__m256i y16, __m256i u, __m256i v)
{
    const __m256i l = _mm256_sub_epi16(y16, _mm256_set1_epi16(16));
    const __m256i y = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(l, _mm256_set1_epi16(74)), _mm256_srai_epi16(l, 1)), _mm256_set1_epi16(32));
    Rgb16 o;
    o.r = _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_mullo_epi16(v, _mm256_set1_epi16(102))), 6);
    o.g = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(y, _mm256_mullo_epi16(v, _mm256_set1_epi16(52))),
                                             _mm256_mullo_epi16(u, _mm256_set1_epi16(25))),
                            6);
    // y + 129u can leave 16 bits; (y + u) >> 6 plus 2u is the same floor.
    o.b = _mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(y, u), 6), _mm256_add_epi16(u, u));
    return o;
}

// 8 chroma bytes -> 16 x i16, each duplicated, minus 128.
inline __m256i ChromaDup(__m128i c8)
{
    const __m128i c = _mm_unpacklo_epi8(c8, _mm_setzero_si128());
    const __m256i d = _mm256_set_m128i(_mm_unpackhi_epi16(c, c), _mm_unpacklo_epi16(c, c));
    return _mm256_sub_epi16(d, _mm256_set1_epi16(128));
}

inline void StoreRgb16(uint32_t* out, const Rgb16& c, int32_t rIndex, __m256i alpha)
{
    const __m256i r = _mm256_packus_epi16(c.r, c.r);  // lane: 8 values twice
    const __m256i g = _mm256_packus_epi16(c.g, c.g);
    const __m256i b = _mm256_packus_epi16(c.b, c.b);
    const __m256i b0 = rIndex == 0 ? r : b;
    const __m256i b2 = rIndex == 0 ? b : r;
    const __m256i lo = _mm256_unpacklo_epi8(b0, g);
    const __m256i hi = _mm256_unpacklo_epi8(b2, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(lo, hi);  // px 0-3 | 8-11
    const __m256i p1 = _mm256_unpackhi_epi16(lo, hi);  // px 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(p0, p1, 0x31));
}

inline void DStep(__m128i y0, __m128i y1, __m128i cb8, __m128i cr8, uint32_t* o0, uint32_t* o1, int32_t rIndex,
                  __m256i a)
{
    const __m256i u = ChromaDup(cb8);
    const __m256i v = ChromaDup(cr8);
    StoreRgb16(o0, Decode16(_mm256_cvtepu8_epi16(y0), u, v), rIndex, a);
    StoreRgb16(o1, Decode16(_mm256_cvtepu8_epi16(y1), u, v), rIndex, a);
}

void DPairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t n, uint32_t* o0,
               uint32_t* o1, int32_t rIndex, uint8_t alpha)
{
    const __m256i a = _mm256_set1_epi8(static_cast<char>(alpha));
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        DStep(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + x)),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + x)),
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)),
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)), o0 + x, o1 + x, rIndex, a);
    }
    if (x < n) DPairScalar(y0 + x, y1 + x, cb + x / 2, cr + x / 2, n - x, o0 + x, o1 + x, rIndex, alpha);
}

// Gathers 4 packed blocks (24 bytes, read exactly): [Y top 8 | Y bottom 8]
// and [Cr 4 | Cb 4 | 0 ...].
inline void Gather4(const uint8_t* b, __m128i& ys, __m128i& cs)
{
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));       // bytes 0..15
    const __m128i v1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 16));  // bytes 16..23
    const __m128i m0 = _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1);
    const __m128i m1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 4, 5);
    const __m128i m2 = _mm_setr_epi8(4, 10, -1, -1, 5, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i m3 = _mm_setr_epi8(-1, -1, 0, 6, -1, -1, 1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    ys = _mm_or_si128(_mm_shuffle_epi8(v0, m0), _mm_shuffle_epi8(v1, m1));
    cs = _mm_or_si128(_mm_shuffle_epi8(v0, m2), _mm_shuffle_epi8(v1, m3));
}

void DPackedAvx2(const uint8_t* blocks, int32_t pairs, uint32_t* o0, uint32_t* o1, int32_t rIndex, uint8_t alpha)
{
    const __m256i a = _mm256_set1_epi8(static_cast<char>(alpha));
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        __m128i ya, ca, yb, cbk;
        Gather4(blocks + j * 6, ya, ca);
        Gather4(blocks + j * 6 + 24, yb, cbk);
        const __m128i c = _mm_unpacklo_epi32(ca, cbk);  // CrA CrB CbA CbB
        DStep(_mm_unpacklo_epi64(ya, yb), _mm_unpackhi_epi64(ya, yb), _mm_srli_si128(c, 8), c, o0 + 2 * j, o1 + 2 * j,
              rIndex, a);
    }
    if (j < pairs) DPackedScalar(blocks + j * 6, pairs - j, o0 + 2 * j, o1 + 2 * j, rIndex, alpha);
}

void SubAvx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_sub_epi8(va, vb));
    }
    SubScalar(a + i, b + i, dst + i, n - i);
}

void AddAvx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_add_epi8(va, vb));
    }
    AddScalar(a + i, b + i, dst + i, n - i);
}

// The chroma row (de)interleave, the opaque copy and E2 (an add per luma
// sample) are bound by memory; the SSE2 forms serve.
const Kernels kAvx2{&E1PairAvx2, &DPairAvx2, &E2PairSse2, &E1PackedAvx2, &DPackedAvx2, &UvSplitSse2,
                    &UvJoinSse2, &SubAvx2,   &AddAvx2,    &OpaqueSse2,   "avx2"};

}  // namespace

const Kernels& Avx2Kernels() { return kAvx2; }

}  // namespace pixk
