// NEON forms of the pixel row kernels (ARM64). Sixteen pixels of two rows per
// step with the structure loads and stores doing the (de)interleaving; the
// same exact integer arithmetic as the scalar forms (see PixelKernels.h), the
// tails going to the scalar forms.
#include <arm_neon.h>

#include "PixelKernels.h"

namespace pixk {
namespace {

// Works in 32-bit lanes, four pixels at a time, since 255 * 16515 does not fit 16 bits. The
// weights total 28147, so white gives 255 * 28147 >> 15 = 219 and, with the offset, 235; black
// gives 16. Results stay in 16..235, so the plain narrowing at the end loses nothing.
inline uint8x8_t Luma8(uint16x8_t r, uint16x8_t g, uint16x8_t b)
{
    uint32x4_t lo = vmull_n_u16(vget_low_u16(r), 8421);
    lo = vmlal_n_u16(lo, vget_low_u16(g), 16515);
    lo = vmlal_n_u16(lo, vget_low_u16(b), 3211);
    uint32x4_t hi = vmull_n_u16(vget_high_u16(r), 8421);
    hi = vmlal_n_u16(hi, vget_high_u16(g), 16515);
    hi = vmlal_n_u16(hi, vget_high_u16(b), 3211);
    const uint16x8_t y = vcombine_u16(vshrn_n_u32(lo, 15), vshrn_n_u32(hi, 15));
    return vmovn_u16(vaddq_u16(y, vdupq_n_u16(16)));
}

inline uint8x16_t Luma16(uint8x16_t r, uint8x16_t g, uint8x16_t b)
{
    return vcombine_u8(Luma8(vmovl_u8(vget_low_u8(r)), vmovl_u8(vget_low_u8(g)), vmovl_u8(vget_low_u8(b))),
                       Luma8(vmovl_high_u8(r), vmovl_high_u8(g), vmovl_high_u8(b)));
}

// q(x) = floor(x / 65536) + (x < 0), plus 128.
inline int32x4_t Quot(int32x4_t x)
{
    // The unsigned shift turns the sign bit into 1 for negative x, where a signed shift would give
    // -1. Before the offset, x = -1 gives -1 + 1 = 0 and x = -65537 gives -2 + 1 = -1. This is not
    // quite truncation: an exact -65536 also gives 0.
    const int32x4_t neg = vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(x), 31));
    return vaddq_s32(vaddq_s32(vshrq_n_s32(x, 16), neg), vdupq_n_s32(128));
}

// Takes 2x2 block sums, each at most 4 * 255 = 1020, so the division in Quot also averages the
// four pixels. With the two weight sets E1Step passes, results lie in 17..239, so neither
// narrowing alters a value.
inline uint8x8_t Chroma8(int16x8_t sr, int16x8_t sg, int16x8_t sb, int16_t cr, int16_t cg, int16_t cb)
{
    int32x4_t lo = vmull_n_s16(vget_low_s16(sr), cr);
    lo = vmlal_n_s16(lo, vget_low_s16(sg), cg);
    lo = vmlal_n_s16(lo, vget_low_s16(sb), cb);
    int32x4_t hi = vmull_n_s16(vget_high_s16(sr), cr);
    hi = vmlal_n_s16(hi, vget_high_s16(sg), cg);
    hi = vmlal_n_s16(hi, vget_high_s16(sb), cb);
    return vqmovun_s16(vcombine_s16(vmovn_s32(Quot(lo)), vmovn_s32(Quot(hi))));
}

struct Step16 {
    uint8x16_t y0, y1;
    uint8x8_t cb, cr;
};

// Reads 16 pixels (64 bytes) from each row and splits them into byte planes; the fourth plane is
// not used. An rIndex other than 0 means red in byte 2 and blue in byte 0.
inline Step16 E1Step(const uint32_t* top, const uint32_t* bot, int32_t rIndex)
{
    const uint8x16x4_t t = vld4q_u8(reinterpret_cast<const uint8_t*>(top));
    const uint8x16x4_t b = vld4q_u8(reinterpret_cast<const uint8_t*>(bot));
    const uint8x16_t tr = rIndex == 0 ? t.val[0] : t.val[2];
    const uint8x16_t tb = rIndex == 0 ? t.val[2] : t.val[0];
    const uint8x16_t br = rIndex == 0 ? b.val[0] : b.val[2];
    const uint8x16_t bb = rIndex == 0 ? b.val[2] : b.val[0];
    Step16 s;
    s.y0 = Luma16(tr, t.val[1], tb);
    s.y1 = Luma16(br, b.val[1], bb);
    // Block sums: adjacent pixels of both rows.
    const int16x8_t sr = vreinterpretq_s16_u16(vpadalq_u8(vpaddlq_u8(tr), br));
    // The pairwise add widens to 16 bits and the accumulate brings in the lower row. Sums stop at
    // 1020, so viewing them as signed changes nothing.
    const int16x8_t sg = vreinterpretq_s16_u16(vpadalq_u8(vpaddlq_u8(t.val[1]), b.val[1]));
    const int16x8_t sb = vreinterpretq_s16_u16(vpadalq_u8(vpaddlq_u8(tb), bb));
    // The Cb weights add up to 1 and the Cr weights to 0, so a grey block lands on exactly 128 in
    // both: for Cb, at most 1020 >> 16 = 0 is added to the offset.
    s.cb = Chroma8(sr, sg, sb, -2424, -4767, 7192);
    s.cr = Chroma8(sr, sg, sb, 7192, -6029, -1163);
    return s;
}

void E1PairNeon(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                uint8_t* cr, int32_t rIndex)
{
    // j counts column pairs: pixels and luma advance by 2 * j, chroma by j. With pairs = 11 the
    // loop does pairs 0..7 and the scalar form gets 3 pairs, from pixel 16 and chroma sample 8.
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const int32_t x = 2 * j;
        const Step16 s = E1Step(top + x, bot + x, rIndex);
        vst1q_u8(y0 + x, s.y0);
        vst1q_u8(y1 + x, s.y1);
        vst1_u8(cb + j, s.cb);
        vst1_u8(cr + j, s.cr);
    }
    if (j < pairs) E1PairScalar(top + 2 * j, bot + 2 * j, pairs - j, y0 + 2 * j, y1 + 2 * j, cb + j, cr + j, rIndex);
}

// A packed block is three 16-bit units: top luma pair, bottom luma pair,
// (Cr, Cb).
void E1PackedNeon(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* blocks, int32_t rIndex)
{
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const Step16 s = E1Step(top + 2 * j, bot + 2 * j, rIndex);
        uint16x8x3_t o;
        // Viewing the lumas as 16-bit lanes keeps each horizontal pair of bytes together while
        // vst3q_u16 interleaves. Eight blocks fill 48 bytes, which matches the j * 6 offset.
        o.val[0] = vreinterpretq_u16_u8(s.y0);
        o.val[1] = vreinterpretq_u16_u8(s.y1);
        o.val[2] = vreinterpretq_u16_u8(vcombine_u8(vzip1_u8(s.cr, s.cb), vzip2_u8(s.cr, s.cb)));
        vst3q_u16(reinterpret_cast<uint16_t*>(blocks + j * 6), o);
    }
    if (j < pairs) E1PackedScalar(top + 2 * j, bot + 2 * j, pairs - j, blocks + j * 6, rIndex);
}

// Channels before clamping, which is left to StoreRgb16: any of them can be negative, and blue can
// reach 534.
struct Rgb8 {
    int16x8_t r, g, b;
};

// D on 8 luma values with their chroma (minus 128), unclamped.
inline Rgb8 Decode8(uint8x8_t y8, int16x8_t u, int16x8_t v)
{
    const int16x8_t l = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(y8)), vdupq_n_s16(16));
    // Computes 74.5 * l in integers, plus 32 (half of the later divisor 64) to round. Y = 235
    // gives l = 219, then 109 + 16206 + 32 = 16347, and 16347 >> 6 = 255. Over all byte inputs y
    // stays in -1160..17837.
    const int16x8_t y = vaddq_s16(vmlaq_n_s16(vshrq_n_s16(l, 1), l, 74), vdupq_n_s16(32));
    Rgb8 o;
    // Red peaks at 17837 + 102 * 127 = 30791, inside int16. Blue would reach 17837 + 129 * 127 =
    // 34220, hence its split form: (17964 >> 6) + 254 = 534, equal to 34220 >> 6.
    o.r = vshrq_n_s16(vmlaq_n_s16(y, v, 102), 6);
    o.g = vshrq_n_s16(vmlsq_n_s16(vmlsq_n_s16(y, v, 52), u, 25), 6);
    // y + 129u can leave 16 bits; (y + u) >> 6 plus 2u is the same floor.
    o.b = vaddq_s16(vshrq_n_s16(vaddq_s16(y, u), 6), vaddq_s16(u, u));
    return o;
}

// 8 chroma bytes -> two halves of 8 lanes, each sample twice, minus 128.
inline void ChromaDup(uint8x8_t c, int16x8_t& lo, int16x8_t& hi)
{
    // lo receives samples 0..3 doubled and hi samples 4..7, so they line up with the low and high
    // halves of 16 lumas.
    const int16x8_t k = vdupq_n_s16(128);
    lo = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vzip1_u8(c, c))), k);
    hi = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vzip2_u8(c, c))), k);
}

inline void StoreRgb16(uint32_t* out, const Rgb8& a, const Rgb8& b, int32_t rIndex, uint8x16_t alpha)
{
    // The saturating narrow is the clamp Decode8 leaves out: 534 becomes 255 and negatives become
    // 0. a must hold pixels 0..7 and b pixels 8..15.
    const uint8x16_t r = vcombine_u8(vqmovun_s16(a.r), vqmovun_s16(b.r));
    const uint8x16_t g = vcombine_u8(vqmovun_s16(a.g), vqmovun_s16(b.g));
    const uint8x16_t bl = vcombine_u8(vqmovun_s16(a.b), vqmovun_s16(b.b));
    uint8x16x4_t o;
    o.val[0] = rIndex == 0 ? r : bl;
    o.val[1] = g;
    o.val[2] = rIndex == 0 ? bl : r;
    o.val[3] = alpha;
    vst4q_u8(reinterpret_cast<uint8_t*>(out), o);
}

inline void DStep(uint8x16_t y0, uint8x16_t y1, uint8x8_t cb, uint8x8_t cr, uint32_t* o0, uint32_t* o1, int32_t rIndex,
                  uint8x16_t alpha)
{
    int16x8_t ul, uh, vl, vh;
    ChromaDup(cb, ul, uh);
    ChromaDup(cr, vl, vh);
    StoreRgb16(o0, Decode8(vget_low_u8(y0), ul, vl), Decode8(vget_high_u8(y0), uh, vh), rIndex, alpha);
    StoreRgb16(o1, Decode8(vget_low_u8(y1), ul, vl), Decode8(vget_high_u8(y1), uh, vh), rIndex, alpha);
}

void DPairNeon(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t n, uint32_t* o0,
               uint32_t* o1, int32_t rIndex, uint8_t alpha)
{
    const uint8x16_t a = vdupq_n_u8(alpha);
    // x counts pixels and stays a multiple of 16, so x / 2 is exact. For n = 35 the scalar form
    // takes the 3 pixels from 32 on, with chroma from sample 16.
    int32_t x = 0;
    for (; x + 16 <= n; x += 16)
        DStep(vld1q_u8(y0 + x), vld1q_u8(y1 + x), vld1_u8(cb + x / 2), vld1_u8(cr + x / 2), o0 + x, o1 + x, rIndex, a);
    if (x < n) DPairScalar(y0 + x, y1 + x, cb + x / 2, cr + x / 2, n - x, o0 + x, o1 + x, rIndex, alpha);
}

void DPackedNeon(const uint8_t* blocks, int32_t pairs, uint32_t* o0, uint32_t* o1, int32_t rIndex, uint8_t alpha)
{
    const uint8x16_t a = vdupq_n_u8(alpha);
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const uint16x8x3_t b = vld3q_u16(reinterpret_cast<const uint16_t*>(blocks + j * 6));
        const uint8x16_t c = vreinterpretq_u8_u16(b.val[2]);  // Cr Cb Cr Cb ...
        // Unzipping c with itself repeats the 8 samples in both halves, so the low half is enough.
        // Even bytes are Cr, the order E1PackedNeon stores.
        const uint8x16_t crs = vuzp1q_u8(c, c);
        const uint8x16_t cbs = vuzp2q_u8(c, c);
        DStep(vreinterpretq_u8_u16(b.val[0]), vreinterpretq_u8_u16(b.val[1]), vget_low_u8(cbs), vget_low_u8(crs),
              o0 + 2 * j, o1 + 2 * j, rIndex, a);
    }
    if (j < pairs) DPackedScalar(blocks + j * 6, pairs - j, o0 + 2 * j, o1 + 2 * j, rIndex, alpha);
}

// E2 terms of 8 blocks: (cu u + cv v + 8192) >> 14 (a rounding shift).
inline int16x8_t E2Terms8(int16x8_t u, int16x8_t v, int16_t cu, int16_t cv)
{
    // u and v lie in -128..127 and the weights are int16, so a shifted term is at most 512 in size
    // and the narrowing to 16 bits drops nothing. Halves round up: 8192 gives 1, -8192 gives 0.
    int32x4_t lo = vmull_n_s16(vget_low_s16(u), cu);
    lo = vmlal_n_s16(lo, vget_low_s16(v), cv);
    int32x4_t hi = vmull_n_s16(vget_high_s16(u), cu);
    hi = vmlal_n_s16(hi, vget_high_s16(v), cv);
    return vcombine_s16(vmovn_s32(vrshrq_n_s32(lo, 14)), vmovn_s32(vrshrq_n_s32(hi, 14)));
}

// 16 luma samples plus the 8 blocks' duplicated term.
inline uint8x16_t E2Row(uint8x16_t y, int16x8_t dLo, int16x8_t dHi)
{
    const int16x8_t lo = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(y))), dLo);
    const int16x8_t hi = vaddq_s16(vreinterpretq_s16_u16(vmovl_high_u8(y)), dHi);
    return vcombine_u8(vqmovun_s16(lo), vqmovun_s16(hi));
}

void E2PairNeon(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* oy0,
                uint8_t* oy1, uint8_t* ocb, uint8_t* ocr)
{
    const int16x8_t c128 = vdupq_n_s16(128);
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const int32_t x = 2 * j;
        const int16x8_t u = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(cb + j))), c128);
        const int16x8_t v = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(cr + j))), c128);
        // The luma term depends on chroma alone, so one value serves all four lumas of a block;
        // the zips repeat it for the two columns.
        const int16x8_t d = E2Terms8(u, v, kE2YU, kE2YV);
        const int16x8_t dLo = vzip1q_s16(d, d);
        const int16x8_t dHi = vzip2q_s16(d, d);
        vst1q_u8(oy0 + x, E2Row(vld1q_u8(y0 + x), dLo, dHi));
        // y1 is read after oy0 has been written, so oy0 must not overlap the y1 samples of the
        // same step.
        vst1q_u8(oy1 + x, E2Row(vld1q_u8(y1 + x), dLo, dHi));
        vst1_u8(ocb + j, vqmovun_s16(vaddq_s16(E2Terms8(u, v, kE2BU, kE2BV), c128)));
        vst1_u8(ocr + j, vqmovun_s16(vaddq_s16(E2Terms8(u, v, kE2RU, kE2RV), c128)));
    }
    if (j < pairs)
        E2PairScalar(y0 + 2 * j, y1 + 2 * j, cb + j, cr + j, pairs - j, oy0 + 2 * j, oy1 + 2 * j, ocb + j, ocr + j);
}

void UvSplitNeon(const uint8_t* uv, int32_t pairs, uint8_t* cb, uint8_t* cr)
{
    // Sixteen pairs are 32 bytes of uv. The scalar call below is unconditional, so it also runs
    // with a count of 0.
    int32_t j = 0;
    for (; j + 16 <= pairs; j += 16) {
        const uint8x16x2_t v = vld2q_u8(uv + 2 * j);
        vst1q_u8(cb + j, v.val[0]);
        vst1q_u8(cr + j, v.val[1]);
    }
    UvSplitScalar(uv + 2 * j, pairs - j, cb + j, cr + j);
}

void UvJoinNeon(const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* uv)
{
    int32_t j = 0;
    for (; j + 16 <= pairs; j += 16) {
        uint8x16x2_t v;
        v.val[0] = vld1q_u8(cb + j);
        v.val[1] = vld1q_u8(cr + j);
        vst2q_u8(uv + 2 * j, v);
    }
    UvJoinScalar(cb + j, cr + j, pairs - j, uv + 2 * j);
}

// Bytes wrap modulo 256: 3 - 5 gives 254, and AddNeon brings back 254 + 5 = 3. Each step loads
// both inputs before it stores, so dst may equal a or b.
void SubNeon(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) vst1q_u8(dst + i, vsubq_u8(vld1q_u8(a + i), vld1q_u8(b + i)));
    SubScalar(a + i, b + i, dst + i, n - i);
}

void AddNeon(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) vst1q_u8(dst + i, vaddq_u8(vld1q_u8(a + i), vld1q_u8(b + i)));
    AddScalar(a + i, b + i, dst + i, n - i);
}

void OpaqueNeon(const uint32_t* src, uint32_t* dst, int32_t n)
{
    const uint32x4_t alpha = vdupq_n_u32(0xFF000000u);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint32x4_t v0 = vld1q_u32(src + i), v1 = vld1q_u32(src + i + 4);
        vst1q_u32(dst + i, vorrq_u32(v0, alpha));
        vst1q_u32(dst + i + 4, vorrq_u32(v1, alpha));
    }
    OpaqueScalar(src + i, dst + i, n - i);
}

// Entries are matched by position, in the same order as kSse2. SubNeon and AddNeon share a
// signature, so swapping them would still compile.
const Kernels kNeon{&E1PairNeon, &DPairNeon, &E2PairNeon, &E1PackedNeon, &DPackedNeon, &UvSplitNeon,
                    &UvJoinNeon, &SubNeon,   &AddNeon,    &OpaqueNeon,   "neon"};

}  // namespace

const Kernels& NeonKernels() { return kNeon; }

}  // namespace pixk
