// NEON forms of the 8x8 DCT/IDCT kernels (ARM64). Same bits as the scalar
// twins in BmpDct.cpp: products are exact 32-bit values and sums wrap; the
// float-to-int conversion is made to give INT32_MIN out of range, as the
// x86-64 conversion does, so every processor stores the same coefficients.

#include "BmpDctKernels.h"

#include <arm_neon.h>

#include <cstdint>

namespace {

using Fwd = DctFwd;
using Inv = DctInv;

// Yields four partial sums rather than the finished product: lane i is a[i]*b[i] + a[i+4]*b[i+4].
// The pairwise adds in RowTimesMatrix fold the four lanes into one.
inline int32x4_t Dot8(int16x8_t a, int16x8_t b)
{
    int32x4_t p = vmull_s16(vget_low_s16(a), vget_low_s16(b));
    return vmlal_s16(p, vget_high_s16(a), vget_high_s16(b));
}

// Eight dot products of a row with the rows of m; lo holds rows 0-3, hi 4-7.
inline void RowTimesMatrix(int16x8_t row, const int16x8_t* m, int32x4_t* lo, int32x4_t* hi)
{
    const int32x4_t p01 = vpaddq_s32(Dot8(row, m[0]), Dot8(row, m[1]));
    const int32x4_t p23 = vpaddq_s32(Dot8(row, m[2]), Dot8(row, m[3]));
    const int32x4_t p45 = vpaddq_s32(Dot8(row, m[4]), Dot8(row, m[5]));
    const int32x4_t p67 = vpaddq_s32(Dot8(row, m[6]), Dot8(row, m[7]));
    *lo = vpaddq_s32(p01, p23);
    *hi = vpaddq_s32(p45, p67);
}

// out lanes i = sum over r of m[r] * t[r] lane i.
inline void ColumnSums(const int16x8_t* t, const short* m, int32x4_t* lo, int32x4_t* hi)
{
    // Each matrix entry is one scalar multiplying a whole row of t, so eight columns advance
    // together and the rows need no interleaving first.
    int32x4_t a = vmull_n_s16(vget_low_s16(t[0]), m[0]);
    int32x4_t b = vmull_n_s16(vget_high_s16(t[0]), m[0]);
    for (int r = 1; r < 8; ++r) {
        a = vmlal_n_s16(a, vget_low_s16(t[r]), m[r]);
        b = vmlal_n_s16(b, vget_high_s16(t[r]), m[r]);
    }
    *lo = a;
    *hi = b;
}

inline int16x8_t LoadBytes8(const unsigned char* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }

inline int32x4_t SignBit(int32x4_t s) { return vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(s), 31)); }

inline int32x4_t Truncate(float32x4_t f)
{
    // The bare conversion saturates, turning 3e9 into INT32_MAX and NaN into 0. NaN fails both
    // comparisons, so it takes the INT32_MIN branch too. The upper bound is strict because 2^31
    // itself does not fit an int32.
    const uint32x4_t inRange = vandq_u32(vcgeq_f32(f, vdupq_n_f32(-2147483648.0f)),
                                         vcltq_f32(f, vdupq_n_f32(2147483648.0f)));
    return vbslq_s32(inRange, vcvtq_s32_f32(f), vdupq_n_s32(INT32_MIN));
}

struct NeonImpl {
    // Row pass first: t[r] lane i is source row r times row i of h, scaled down by 2^10. The
    // column pass then builds output row u from row u of v, and only there are the quantiser
    // factors applied.
    template <Fwd kind, bool clamp = false>
    static bool Forward(const unsigned char* src, const unsigned char* ref, short* dst, int stride, const float* quant,
                        float staticQuant, const short* h, const short* v, const short* level)
    {
        int16x8_t hm[8];
        for (int i = 0; i < 8; ++i) hm[i] = vld1q_s16(h + 8 * i);
        int16x8_t t[8];
        for (int r = 0; r < 8; ++r) {
            int16x8_t x = LoadBytes8(src + r * stride);
            if constexpr (kind == Fwd::Basic) x = vsubq_s16(x, vld1q_s16(level));
            if constexpr (kind == Fwd::Static16) x = vsubq_s16(x, LoadBytes8(ref + r * stride));
            int32x4_t lo, hi;
            RowTimesMatrix(x, hm, &lo, &hi);
            // Adds 1 to negative sums after the flooring shift: -1500 gives -2 + 1 = -1, while an
            // exact -1024 gives 0. The correction comes before the narrowing here; Inverse does it
            // after.
            lo = vaddq_s32(vshrq_n_s32(lo, 10), SignBit(lo));
            hi = vaddq_s32(vshrq_n_s32(hi, 10), SignBit(hi));
            t[r] = vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi));
        }
        const int16x8_t limit = vdupq_n_s16(kDctCodeLimit);
        int16x8_t any = vdupq_n_s16(0);
        for (int u = 0; u < 8; ++u) {
            int32x4_t lo, hi;
            ColumnSums(t, v + 8 * u, &lo, &hi);
            float32x4_t qlo = vdupq_n_f32(staticQuant);
            float32x4_t qhi = qlo;
            if constexpr (kind == Fwd::Basic || kind == Fwd::Key) {
                qlo = vld1q_f32(quant + 8 * u);
                qhi = vld1q_f32(quant + 8 * u + 4);
            }
            const int32x4_t nlo = Truncate(vmulq_f32(vcvtq_f32_s32(lo), qlo));
            const int32x4_t nhi = Truncate(vmulq_f32(vcvtq_f32_s32(hi), qhi));
            int16x8_t c = vcombine_s16(vqmovn_s32(nlo), vqmovn_s32(nhi));
            if constexpr (clamp) {
                c = vminq_s16(vmaxq_s16(c, vnegq_s16(limit)), limit);
                any = vorrq_s16(any, c);
            }
            vst1q_s16(dst + 8 * u, c);
        }
        // The lanes are compared as unsigned so that a negative value counts: a signed maximum
        // over -1 and 0 would be 0.
        return vmaxvq_u16(vreinterpretq_u16_s16(any)) != 0;
    }

    template <Inv kind>
    static void Inverse(const short* coef, const short* mul, unsigned char* dst, int dstStride, const short* h,
                        const short* v, const unsigned char* ref, int refStride)
    {
        int16x8_t hm[8];
        for (int i = 0; i < 8; ++i) hm[i] = vld1q_s16(h + 8 * i);
        int16x8_t t[8];
        for (int j = 0; j < 8; ++j) {
            int16x8_t c = vld1q_s16(coef + 8 * j);
            if constexpr (kind == Inv::FrameMul || kind == Inv::OldAddMul) c = vmulq_s16(c, vld1q_s16(mul + 8 * j));
            int32x4_t lo, hi;
            RowTimesMatrix(c, hm, &lo, &hi);
            const int16x8_t s = vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, 10)), vqmovn_s32(vshrq_n_s32(hi, 10)));
            // s >> 15 is -1 for negative lanes, so subtracting it adds 1 to them: -5 becomes -4.
            // As this follows the saturation, the lowest value stored is -32767.
            t[j] = vsubq_s16(s, vshrq_n_s16(s, 15));
        }
        for (int r = 0; r < 8; ++r) {
            int32x4_t lo, hi;
            ColumnSums(t, v + 8 * r, &lo, &hi);
            if constexpr (kind == Inv::Add) {
                // 134217728 is 128 * 2^20, so the shift by 20 below turns it into +128. It must go
                // in before the shift and sign correction: a sum of -1 ends as 127, but adding 128
                // at the end would give 128.
                lo = vaddq_s32(lo, vdupq_n_s32(134217728));
                hi = vaddq_s32(hi, vdupq_n_s32(134217728));
            }
            int16x8_t w = vcombine_s16(vqmovn_s32(vshrq_n_s32(lo, 20)), vqmovn_s32(vshrq_n_s32(hi, 20)));
            w = vsubq_s16(w, vshrq_n_s16(w, 15));
            if constexpr (kind == Inv::OldAdd || kind == Inv::OldAddMul)
                w = vaddq_s16(w, LoadBytes8(ref + r * refStride));
            // The unsigned narrowing is the final clamp to a pixel: -7 becomes 0 and 300 becomes
            // 255.
            vst1_u8(dst + r * dstStride, vqmovun_s16(w));
        }
    }
};

constexpr tagDctKernelTable kNeon = tagDctTableMaker<NeonImpl>::Make("neon");

}  // namespace

const tagDctKernelTable& DctKernelsNeon() { return kNeon; }
