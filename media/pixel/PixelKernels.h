#pragma once
// Row kernels of the pixel conversions: the integer equations of the two
// YUV conventions, one row pair at a time. Every kernel has a portable scalar
// form and, where the processor has one, a vector form with bit-identical
// results; PixelKernelsActive() picks one table once for the process.
//
// The equations (R, G, B in the roles of the frame's convention):
//   encode E1, per pixel   Y  = ((8421 R + 16515 G + 3211 B) >> 15) + 16
//             per block    Cb = q(-2424 SR - 4767 SG + 7192 SB) + 128
//                          Cr = q( 7192 SR - 6029 SG - 1163 SB) + 128
//             with S the sums over the 2x2 block and q(x) = (x >> 16) + (x < 0)
//   decode D               y = 74 (Y - 16) + ((Y - 16) >> 1) + 32, u = Cb - 128, v = Cr - 128
//                          R = clamp((y + 102 v) >> 6), G = clamp((y - 52 v - 25 u) >> 6),
//                          B = clamp((y + 129 u) >> 6)
//             (a gain of 74.5 / 64 on the luma, rounded: studio black 16 and
//             white 235 decode to 0 and 255, so the range is kept)
//   re-encode E2 (between the conventions): the BT.601 studio-range YUV of
//             the picture with red and blue exchanged, computed straight
//             from the block's YUV (one linear map, its own inverse):
//                          d  = (5251 u - 4155 v + 8192) >> 14
//                          Y' = clamp(Y + d) for each of the block's four luma samples
//                          Cb' = clamp(((-3031 u + 15361 v + 8192) >> 14) + 128)
//                          Cr' = clamp(((16877 u + 3031 v + 8192) >> 14) + 128)
//             A grey (u = v = 0) keeps its luma exactly, whatever its level, so
//             a picture crossing between the conventions keeps its range.
// Shifts of negative values are arithmetic (floors).

#include <cstdint>

#include "CpuLevel.h"

namespace pixk {

// `rIndex`: which byte of an RGB32 pixel plays R (0 internal, 2 platform);
// byte 2 - rIndex plays B, byte 1 is G.
struct Kernels {
    // E1 over `pairs` column pairs of two RGB32 rows: 2*pairs luma samples to
    // each of y0 and y1, one Cb and one Cr per pair.
    void (*e1Pair)(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                   uint8_t* cr, int32_t rIndex);
    // D over n pixels of two rows (pixel x uses chroma x/2); alpha to byte 3.
    void (*dPair)(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t n, uint32_t* o0,
                  uint32_t* o1, int32_t rIndex, uint8_t alpha);
    // E2 over `pairs` column pairs of two rows of planar 4:2:0.
    void (*e2Pair)(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t pairs,
                   uint8_t* oy0, uint8_t* oy1, uint8_t* ocb, uint8_t* ocr);
    // E1 into packed YV12 blocks (Y tl, tr, bl, br, Cr, Cb) of one row pair.
    void (*e1Packed)(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* blocks, int32_t rIndex);
    // D of one row of packed blocks into two RGB32 rows of 2*pairs pixels.
    void (*dPacked)(const uint8_t* blocks, int32_t pairs, uint32_t* o0, uint32_t* o1, int32_t rIndex, uint8_t alpha);
    // (Cb, Cr) pairs of a bi-planar chroma row to two planes and back.
    void (*uvSplit)(const uint8_t* uv, int32_t pairs, uint8_t* cb, uint8_t* cr);
    void (*uvJoin)(const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* uv);
    // dst[i] = a[i] -/+ b[i] (mod 256). No restrict: dst may be a or b, and a
    // and b may overlap at any offset.
    void (*sub)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n);
    void (*add)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n);
    // dst[i] = src[i] with byte 3 set to 255: a captured picture, whose
    // fourth byte the X server leaves undefined, made opaque on its way out
    // of the shared segment. dst may be src.
    void (*opaque)(const uint32_t* src, uint32_t* dst, int32_t n);
    const char* name;
};

const Kernels& ScalarKernels();
// The vector table for a level, or nullptr when this build has none for it
// (a level above what the processor has gets the best form it can run).
const Kernels* KernelsForLevel(SimdLevel level);
// The table in force: chosen once from GetSimdLevel().
const Kernels& PixelKernelsActive();
// Tests: use the table of `level` (scalar when there is none) from now on.
void SelectKernelsForTest(SimdLevel level);

#if defined(__x86_64__)
const Kernels& Sse2Kernels();
const Kernels& Avx2Kernels();
#endif
#if defined(__aarch64__)
const Kernels& NeonKernels();
#endif

// ---- Scalar pieces shared by the forms (tails of the vector loops) ----
// Static, so a translation unit built for a higher instruction set keeps its
// own copy instead of lending it to the others at link time.
static inline uint8_t Clamp255(int32_t x) { return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x)); }

static inline void E1Block(uint32_t p, uint32_t q, uint32_t r, uint32_t s, int32_t rIndex, uint8_t* y, uint8_t& cb,
                           uint8_t& cr)
{
    const int32_t rs = 8 * rIndex;
    const int32_t bs = 16 - rs;
    const uint32_t px[4] = {p, q, r, s};
    int32_t sr = 0, sg = 0, sb = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t R = static_cast<int32_t>((px[i] >> rs) & 255);
        const int32_t G = static_cast<int32_t>((px[i] >> 8) & 255);
        const int32_t B = static_cast<int32_t>((px[i] >> bs) & 255);
        y[i] = static_cast<uint8_t>(((8421 * R + 16515 * G + 3211 * B) >> 15) + 16);
        sr += R;
        sg += G;
        sb += B;
    }
    const int32_t xb = -2424 * sr - 4767 * sg + 7192 * sb;
    const int32_t xr = 7192 * sr - 6029 * sg - 1163 * sb;
    cb = static_cast<uint8_t>((xb >> 16) + (xb < 0 ? 1 : 0) + 128);
    cr = static_cast<uint8_t>((xr >> 16) + (xr < 0 ? 1 : 0) + 128);
}

static inline uint32_t DPixel(int32_t Y, int32_t u, int32_t v, int32_t rIndex, uint32_t alpha)
{
    const int32_t y = 74 * (Y - 16) + ((Y - 16) >> 1) + 32;
    const uint32_t R = Clamp255((y + 102 * v) >> 6);
    const uint32_t G = Clamp255((y - 52 * v - 25 * u) >> 6);
    const uint32_t B = Clamp255((y + 129 * u) >> 6);
    return rIndex == 0 ? (R | G << 8 | B << 16 | alpha << 24) : (B | G << 8 | R << 16 | alpha << 24);
}

// Coefficients of E2, scaled by 2^14.
constexpr int32_t kE2YU = 5251, kE2YV = -4155;
constexpr int32_t kE2BU = -3031, kE2BV = 15361;
constexpr int32_t kE2RU = 16877, kE2RV = 3031;

static inline int32_t E2Term(int32_t u, int32_t v, int32_t cu, int32_t cv) { return (cu * u + cv * v + 8192) >> 14; }

static inline void E2Block(const uint8_t Y[4], int32_t Cb, int32_t Cr, uint8_t out[4], uint8_t& ocb, uint8_t& ocr)
{
    const int32_t u = Cb - 128;
    const int32_t v = Cr - 128;
    const int32_t d = E2Term(u, v, kE2YU, kE2YV);
    for (int i = 0; i < 4; ++i) out[i] = Clamp255(Y[i] + d);
    ocb = Clamp255(E2Term(u, v, kE2BU, kE2BV) + 128);
    ocr = Clamp255(E2Term(u, v, kE2RU, kE2RV) + 128);
}

void E1PairScalar(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                  uint8_t* cr, int32_t rIndex);
void DPairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t n, uint32_t* o0,
                 uint32_t* o1, int32_t rIndex, uint8_t alpha);
void E2PairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t pairs,
                  uint8_t* oy0, uint8_t* oy1, uint8_t* ocb, uint8_t* ocr);
void E1PackedScalar(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* blocks, int32_t rIndex);
void DPackedScalar(const uint8_t* blocks, int32_t pairs, uint32_t* o0, uint32_t* o1, int32_t rIndex, uint8_t alpha);
// Packed forms built on a table's pair kernels, in chunks through the stack.
void E1PackedVia(const Kernels& k, const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* blocks,
                 int32_t rIndex);
void DPackedVia(const Kernels& k, const uint8_t* blocks, int32_t pairs, uint32_t* o0, uint32_t* o1, int32_t rIndex,
                uint8_t alpha);
void UvSplitScalar(const uint8_t* uv, int32_t pairs, uint8_t* cb, uint8_t* cr);
void UvJoinScalar(const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* uv);
#if defined(__x86_64__)
void UvSplitSse2(const uint8_t* uv, int32_t pairs, uint8_t* cb, uint8_t* cr);
void E2PairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* oy0,
                uint8_t* oy1, uint8_t* ocb, uint8_t* ocr);
void OpaqueSse2(const uint32_t* src, uint32_t* dst, int32_t n);
void UvJoinSse2(const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* uv);
#endif
void SubScalar(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n);
void AddScalar(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n);
void OpaqueScalar(const uint32_t* src, uint32_t* dst, int32_t n);

}  // namespace pixk
