// SSE2 forms of the pixel row kernels (the x86-64 baseline). Results equal
// the scalar forms bit for bit: every product and sum is an exact integer in
// its lane, floors are arithmetic shifts and clamps are saturating packs.
#include <emmintrin.h>

#include <cstring>

#include "PixelKernels.h"

namespace pixk {
namespace {

// Builds weights in the byte order of the pixels in memory, for two pixels per register, so the
// pixels need no reordering: rIndex only decides whether red's weight sits in lane 0 or lane 2.
// The zero in lane 3 cancels the fourth byte in each madd.
inline __m128i Coef4(int32_t rIndex, int16_t cR, int16_t cG, int16_t cB)
{
    const int16_t c0 = rIndex == 0 ? cR : cB;
    const int16_t c2 = rIndex == 0 ? cB : cR;
    return _mm_setr_epi16(c0, cG, c2, 0, c0, cG, c2, 0);
}

// Adds the two halves of each pixel's madd result: [a0 b0 a1 b1] [a2 b2 a3 b3]
// -> [a0+b0, a1+b1, a2+b2, a3+b3].
inline __m128i PairSum(__m128i m01, __m128i m23)
{
    // The casts only relabel bits; no number is converted. _mm_shuffle_ps is used because it picks
    // lanes from two registers, which SSE2's 32-bit integer shuffle cannot, and the integer
    // horizontal add arrives only with SSSE3.
    const __m128 f01 = _mm_castsi128_ps(m01);
    const __m128 f23 = _mm_castsi128_ps(m23);
    const __m128i ev = _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i od = _mm_castps_si128(_mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(ev, od);
}

// Luma of 4 pixels (16-bit channels lo = p0,p1 and hi = p2,p3): 4 x i32.
inline __m128i Luma4(__m128i lo, __m128i hi, __m128i cy)
{
    // Each madd leaves two partial sums per pixel, which PairSum joins. The weights are positive,
    // so the signed shift is a plain floor. A pure red pixel gives 255 * 8421 = 2147355, >> 15 =
    // 65, plus 16 = 81.
    const __m128i s = PairSum(_mm_madd_epi16(lo, cy), _mm_madd_epi16(hi, cy));
    return _mm_add_epi32(_mm_srai_epi32(s, 15), _mm_set1_epi32(16));
}

// Sums over the two 2x2 blocks of 4 columns: 16-bit [SB SG SR SA] x 2.
inline __m128i BlockSums(__m128i tlo, __m128i thi, __m128i blo, __m128i bhi)
{
    // Adds the rows first, then folds the right pixel of each block onto the left one by shifting
    // down 8 bytes. The upper half of sa and sb is then only a leftover, which the final unpack
    // drops. Lanes reach at most 1020, far from 16-bit overflow.
    const __m128i a = _mm_add_epi16(tlo, blo);
    const __m128i b = _mm_add_epi16(thi, bhi);
    const __m128i sa = _mm_add_epi16(a, _mm_srli_si128(a, 8));
    const __m128i sb = _mm_add_epi16(b, _mm_srli_si128(b, 8));
    return _mm_unpacklo_epi64(sa, sb);
}

inline __m128i Chroma4(__m128i s01, __m128i s23, __m128i c)
{
    // A pure red block has a red sum of 1020; for Cb that is 1020 * -2424 = -2472480, whose floor
    // is -38, plus 1 for the sign, plus 128 = 91. The logical shift by 31 supplies that 1.
    const __m128i x = PairSum(_mm_madd_epi16(s01, c), _mm_madd_epi16(s23, c));
    // q(x) = floor(x / 65536) + (x < 0), then the offset 128.
    const __m128i q = _mm_add_epi32(_mm_srai_epi32(x, 16), _mm_srli_epi32(x, 31));
    return _mm_add_epi32(q, _mm_set1_epi32(128));
}

inline void Store4(uint8_t* p, __m128i v32)
{
    // Only the low 4 bytes of the pack are wanted. They go out through memcpy, which writes
    // exactly 4 bytes at any alignment, so chroma beyond this step is left untouched.
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v32, v32), _mm_setzero_si128());
    const int32_t w = _mm_cvtsi128_si32(b);
    std::memcpy(p, &w, 4);
}

// Writes exactly 8 bytes, a32 first. The order of the two arguments is the order of the pixels.
inline void Store8(uint8_t* p, __m128i a32, __m128i b32)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(_mm_packs_epi32(a32, b32), _mm_setzero_si128()));
}

void E1PairSse2(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                uint8_t* cr, int32_t rIndex)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i cy = Coef4(rIndex, 8421, 16515, 3211);
    const __m128i ccb = Coef4(rIndex, -2424, -4767, 7192);
    const __m128i ccr = Coef4(rIndex, 7192, -6029, -1163);
    // A step takes 4 column pairs, that is 8 pixels or two registers per row. With pairs = 6 the
    // loop runs once and the scalar form gets 2 pairs, from pixel 8 and chroma sample 4.
    int32_t j = 0;
    for (; j + 4 <= pairs; j += 4) {
        const int32_t x = 2 * j;
        const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x));
        const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x + 4));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bot + x));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bot + x + 4));
        // Bytes are zero-extended to 16 bits because madd works on signed 16-bit lanes. The l
        // halves hold the first two pixels of a register and the h halves the next two; the luma
        // and chroma sums share these widened values.
        const __m128i t0l = _mm_unpacklo_epi8(t0, z), t0h = _mm_unpackhi_epi8(t0, z);
        const __m128i t1l = _mm_unpacklo_epi8(t1, z), t1h = _mm_unpackhi_epi8(t1, z);
        const __m128i b0l = _mm_unpacklo_epi8(b0, z), b0h = _mm_unpackhi_epi8(b0, z);
        const __m128i b1l = _mm_unpacklo_epi8(b1, z), b1h = _mm_unpackhi_epi8(b1, z);
        Store8(y0 + x, Luma4(t0l, t0h, cy), Luma4(t1l, t1h, cy));
        Store8(y1 + x, Luma4(b0l, b0h, cy), Luma4(b1l, b1h, cy));
        // s01 covers blocks 0 and 1, s23 blocks 2 and 3. Both chroma planes come from the same
        // sums and differ only in the weights.
        const __m128i s01 = BlockSums(t0l, t0h, b0l, b0h);
        const __m128i s23 = BlockSums(t1l, t1h, b1l, b1h);
        Store4(cb + j, Chroma4(s01, s23, ccb));
        Store4(cr + j, Chroma4(s01, s23, ccr));
    }
    if (j < pairs) E1PairScalar(top + 2 * j, bot + 2 * j, pairs - j, y0 + 2 * j, y1 + 2 * j, cb + j, cr + j, rIndex);
}

// D on 8 luma values with their duplicated chroma (16-bit lanes); the three
// channel results as 16-bit lanes, unclamped.
struct Rgb16 {
    __m128i r, g, b;
};

inline Rgb16 Decode8(__m128i y16, __m128i u, __m128i v)
{
    // The low-half multiplies below are exact, since no product leaves 16 bits: the largest luma
    // one is 239 * 74 = 17686. Y = 126 gives l = 110, then 8140 + 55 + 32 = 8227, and with neutral
    // chroma every channel is 8227 >> 6 = 128.
    const __m128i l = _mm_sub_epi16(y16, _mm_set1_epi16(16));
    const __m128i y = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(l, _mm_set1_epi16(74)), _mm_srai_epi16(l, 1)),
                                    _mm_set1_epi16(32));
    Rgb16 o;
    o.r = _mm_srai_epi16(_mm_add_epi16(y, _mm_mullo_epi16(v, _mm_set1_epi16(102))), 6);
    // Both chroma terms are subtracted before the shift, so green is floored once. With y = 8227,
    // v = 20 and u = -10 this is 8227 - 1040 + 250 = 7437, >> 6 = 116.
    o.g = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(y, _mm_mullo_epi16(v, _mm_set1_epi16(52))),
                                       _mm_mullo_epi16(u, _mm_set1_epi16(25))),
                         6);
    // y + 129u can leave 16 bits; (y + u) >> 6 plus 2u is the same floor.
    o.b = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(y, u), 6), _mm_add_epi16(u, u));
    return o;
}

// Four duplicated chroma samples minus 128 as 8 x i16: c0 c0 c1 c1 c2 c2 c3 c3.
inline __m128i Chroma8(const uint8_t* c)
{
    // Eight pixels need only four chroma samples, so exactly 4 bytes are read; an 8-byte load
    // could run past the end of the row on the last step. Unlike the NEON function of the same
    // name, this one belongs to the decoder.
    int32_t w;
    std::memcpy(&w, c, 4);
    const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(w), _mm_setzero_si128());
    return _mm_sub_epi16(_mm_unpacklo_epi16(b, b), _mm_set1_epi16(128));
}

inline __m128i Load8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline void StoreRgb8(uint32_t* out, const Rgb16& c, int32_t rIndex, __m128i alpha)
{
    // The pack clamps to 0..255 and repeats the 8 bytes in both halves; only the low half is used.
    const __m128i r = _mm_packus_epi16(c.r, c.r);
    const __m128i g = _mm_packus_epi16(c.g, c.g);
    const __m128i b = _mm_packus_epi16(c.b, c.b);
    const __m128i b0 = rIndex == 0 ? r : b;
    const __m128i b2 = rIndex == 0 ? b : r;
    // Two rounds of interleaving build the pixels: bytes into (b0, g) and (b2, alpha), then those
    // 16-bit pairs into b0 g b2 alpha. The low unpack yields pixels 0..3, the high one pixels
    // 4..7.
    const __m128i lo = _mm_unpacklo_epi8(b0, g);
    const __m128i hi = _mm_unpacklo_epi8(b2, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(lo, hi));
}

void DPairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t n, uint32_t* o0,
               uint32_t* o1, int32_t rIndex, uint8_t alpha)
{
    const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
    // x stays a multiple of 8, so x / 2 is exact. Chroma is loaded once per step and serves both
    // rows. For n = 13 the scalar form takes the 5 pixels from 8 on, with chroma from sample 4.
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m128i u = Chroma8(cb + x / 2);
        const __m128i v = Chroma8(cr + x / 2);
        StoreRgb8(o0 + x, Decode8(Load8(y0 + x), u, v), rIndex, a);
        StoreRgb8(o1 + x, Decode8(Load8(y1 + x), u, v), rIndex, a);
    }
    if (x < n) DPairScalar(y0 + x, y1 + x, cb + x / 2, cr + x / 2, n - x, o0 + x, o1 + x, rIndex, alpha);
}

// E2 terms of 4 blocks from their interleaved (u, v) pairs: (cu u + cv v +
// 8192) >> 14 as 4 x i32.
inline __m128i E2Terms4(__m128i uv, int16_t cu, int16_t cv)
{
    // cu must sit in the low half of each lane to meet u, and cv in the high half to meet v. The
    // uint16_t cast stops a negative cu from sign-extending over cv: cu = -1 and cv = 2 give
    // 0x0002FFFF.
    const __m128i c = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(cv)) << 16 |
                                                          static_cast<uint16_t>(cu)));
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(uv, c), _mm_set1_epi32(8192)), 14);
}

// E2 terms of 8 blocks as 8 x i16.
inline __m128i E2Terms8(__m128i uvLo, __m128i uvHi, int16_t cu, int16_t cv)
{
    // Terms are at most 512 in size for chroma in -128..127, so the saturating pack only narrows.
    return _mm_packs_epi32(E2Terms4(uvLo, cu, cv), E2Terms4(uvHi, cu, cv));
}

// One row of 16 luma samples plus the 8 blocks' duplicated term.
inline void E2Row(const uint8_t* in, uint8_t* out, __m128i dLo, __m128i dHi)
{
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    // The term is signed, so the sum is formed in 16 bits and clamped by the final pack; a byte
    // add would wrap at 0 and 255.
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(y, _mm_setzero_si128()), dLo);
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(y, _mm_setzero_si128()), dHi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
}

}  // namespace

// Eight blocks (16 columns of two rows) per step.
void E2PairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* oy0,
                uint8_t* oy1, uint8_t* ocb, uint8_t* ocr)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i c128 = _mm_set1_epi16(128);
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const int32_t x = 2 * j;
        const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + j)), z),
                                        c128);
        const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + j)), z),
                                        c128);
        // Interleaving u with v lets one madd form a whole term per block. The two registers
        // (blocks 0..3 and 4..7) serve the luma, Cb and Cr terms alike.
        const __m128i uvLo = _mm_unpacklo_epi16(u, v);
        const __m128i uvHi = _mm_unpackhi_epi16(u, v);
        const __m128i d = E2Terms8(uvLo, uvHi, kE2YU, kE2YV);
        const __m128i dLo = _mm_unpacklo_epi16(d, d);
        const __m128i dHi = _mm_unpackhi_epi16(d, d);
        // Row y1 is read after oy0 is written, so oy0 must not overlap the y1 samples of the same
        // step. u and v are already in registers by now.
        E2Row(y0 + x, oy0 + x, dLo, dHi);
        E2Row(y1 + x, oy1 + x, dLo, dHi);
        const __m128i b = _mm_add_epi16(E2Terms8(uvLo, uvHi, kE2BU, kE2BV), c128);
        const __m128i r = _mm_add_epi16(E2Terms8(uvLo, uvHi, kE2RU, kE2RV), c128);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ocb + j), _mm_packus_epi16(b, b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ocr + j), _mm_packus_epi16(r, r));
    }
    if (j < pairs)
        E2PairScalar(y0 + 2 * j, y1 + 2 * j, cb + j, cr + j, pairs - j, oy0 + 2 * j, oy1 + 2 * j, ocb + j, ocr + j);
}

namespace {

// Loads and stores stay in index order per 16-byte step, so dst may be a or b.
void SubSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // The subtraction wraps modulo 256, so 10 - 20 gives 246 and AddSse2 with the same b
        // returns 246 + 20 = 10. A saturating form would break that round trip.
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_sub_epi8(va, vb));
    }
    SubScalar(a + i, b + i, dst + i, n - i);
}

void AddSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(va, vb));
    }
    AddScalar(a + i, b + i, dst + i, n - i);
}

// Declared ahead to break a cycle: the packed functions need the table, and the table needs their
// addresses.
const Kernels& Sse2Pairs();

void E1PackedSse2(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* blocks, int32_t rIndex)
{
    // The helper receives this very table, whose packed entry is this function, so it must not
    // call that entry or it would recurse without end.
    E1PackedVia(Sse2Pairs(), top, bot, pairs, blocks, rIndex);
}

void DPackedSse2(const uint8_t* blocks, int32_t pairs, uint32_t* o0, uint32_t* o1, int32_t rIndex, uint8_t alpha)
{
    DPackedVia(Sse2Pairs(), blocks, pairs, o0, o1, rIndex, alpha);
}

// Matched by position, in the order kNeon uses. OpaqueSse2, UvSplitSse2 and UvJoinSse2 are defined
// further down, outside the unnamed namespace, so they must already be declared when this line is
// compiled.
const Kernels kSse2{&E1PairSse2, &DPairSse2, &E2PairSse2, &E1PackedSse2, &DPackedSse2, &UvSplitSse2,
                    &UvJoinSse2, &SubSse2,   &AddSse2,    &OpaqueSse2,   "sse2"};

const Kernels& Sse2Pairs() { return kSse2; }

}  // namespace

void OpaqueSse2(const uint32_t* src, uint32_t* dst, int32_t n)
{
    // The OR sets the top byte and keeps the lower 24 bits. All four loads of a step come before
    // its stores, so src and dst may be the same row.
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const auto* s = reinterpret_cast<const __m128i*>(src + i);
        auto* d = reinterpret_cast<__m128i*>(dst + i);
        const __m128i v0 = _mm_loadu_si128(s), v1 = _mm_loadu_si128(s + 1);
        const __m128i v2 = _mm_loadu_si128(s + 2), v3 = _mm_loadu_si128(s + 3);
        _mm_storeu_si128(d, _mm_or_si128(v0, alpha));
        _mm_storeu_si128(d + 1, _mm_or_si128(v1, alpha));
        _mm_storeu_si128(d + 2, _mm_or_si128(v2, alpha));
        _mm_storeu_si128(d + 3, _mm_or_si128(v3, alpha));
    }
    OpaqueScalar(src + i, dst + i, n - i);
}

void UvSplitSse2(const uint8_t* uv, int32_t pairs, uint8_t* cb, uint8_t* cr)
{
    // Each 16-bit lane holds Cb in its low byte and Cr in its high byte. Bytes 0x10, 0x80 form
    // 0x8010: the mask gives 0x10, the shift 0x80. Without the mask the signed pack would see a
    // negative number and store 0.
    const __m128i lo = _mm_set1_epi16(0x00FF);
    int32_t j = 0;
    for (; j + 16 <= pairs; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * j + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + j),
                         _mm_packus_epi16(_mm_and_si128(a, lo), _mm_and_si128(b, lo)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + j),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
    UvSplitScalar(uv + 2 * j, pairs - j, cb + j, cr + j);
}

void UvJoinSse2(const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* uv)
{
    int32_t j = 0;
    for (; j + 16 <= pairs; j += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + j));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + j));
        // The low unpack makes pairs 0..7 and the high one pairs 8..15, 32 bytes in all, with the
        // cb byte first as UvSplitSse2 expects.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * j), _mm_unpacklo_epi8(b, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * j + 16), _mm_unpackhi_epi8(b, r));
    }
    UvJoinScalar(cb + j, cr + j, pairs - j, uv + 2 * j);
}

const Kernels& Sse2Kernels() { return kSse2; }

}  // namespace pixk
