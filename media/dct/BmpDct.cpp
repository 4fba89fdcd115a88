// Portable 8x8 DCT/IDCT kernels and the CBmpDct entries that dispatch to
// the best kernel table of the processor.
//
// Forward: rows first, s = sum X*H (32-bit wrap), T = sat16((s >> 10) + [s<0]);
// then columns, S = sum V*T (32-bit wrap), coefficient = sat16(trunc(float(S) * q)).
// Inverse: coefficients (times the multiplier, 16-bit wrap), rows first,
// t = sat16(s >> 10) + [t<0]; then columns, w = sat16(S >> 20) (IDctWithAdd adds
// 128 << 20 first), pixel = satU8(w + [w<0]) or satU8(ref + w + [w<0]).
// The vector kernels compute exactly these bits.

#include "BmpDct.h"
#include "BmpDctKernels.h"

#include <cstdint>
#include <cstring>

namespace {

// Narrows a 32-bit value to 16 bits by clipping, so 40000 becomes 32767 instead of wrapping to a
// negative number.
inline int16_t Sat16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Float to int32 by truncation; out of range and NaN give INT32_MIN, as the
// processor's truncating conversion does.
inline int32_t TruncToInt(float f)
{
    // The test is negated so that NaN, for which both comparisons are false, also takes this
    // branch. The upper bound is exclusive because 2^31 itself does not fit an int32_t, and
    // casting such a float would be undefined behaviour.
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return int32_t(f);
}

using Fwd = DctFwd;
using Inv = DctInv;

// Reference arithmetic in plain C++. The kind and clamp template parameters are resolved at
// compile time, so each variant carries only its own steps. Intermediate widths, saturation points
// and rounding order are part of the result: changing one here breaks the bit match with the
// vector kernels.
struct ScalarImpl {
    template <Fwd kind, bool clamp = false>
    static bool Forward(const unsigned char* src, const unsigned char* ref, short* dst, int stride, const float* quant,
                        float staticQuant, const short* h, const short* v, const short* level)
    {
        int16_t x[8][8];
        for (int r = 0; r < 8; ++r) {
            for (int k = 0; k < 8; ++k) {
                int16_t val = int16_t(src[r * stride + k]);
                // level holds one row of eight values, reused for each of the eight rows. The
                // subtraction is done unsigned so that it wraps to 16 bits.
                if constexpr (kind == Fwd::Basic) val = int16_t(uint16_t(val) - uint16_t(level[k]));
                if constexpr (kind == Fwd::Static16) val = int16_t(val - ref[r * stride + k]);
                x[r][k] = val;
            }
        }
        int16_t t[8][8];  // t[i][r]
        for (int r = 0; r < 8; ++r) {
            for (int i = 0; i < 8; ++i) {
                uint32_t s = 0;
                // One product of two 16-bit values fits 32 bits, but a sum of eight may not.
                // Summing as unsigned gives a defined wrap where signed overflow would be
                // undefined.
                for (int k = 0; k < 8; ++k) s += uint32_t(int32_t(x[r][k]) * int32_t(h[i * 8 + k]));
                const int32_t si = int32_t(s);
                // The shift rounds down, and adding 1 to negatives moves them towards zero: -1
                // gives -1 + 1 = 0, and -1025 gives -2 + 1 = -1. An exact multiple moves too, so
                // -1024 gives 0. The correction comes before the saturation here, the reverse of
                // the inverse transform.
                t[i][r] = Sat16((si >> 10) + (si < 0 ? 1 : 0));
            }
        }
        bool any = false;
        for (int u = 0; u < 8; ++u) {
            for (int i = 0; i < 8; ++i) {
                uint32_t s = 0;
                for (int r = 0; r < 8; ++r) s += uint32_t(int32_t(v[u * 8 + r]) * int32_t(t[i][r]));
                // The factor multiplies, it does not divide: one per coefficient for Basic and
                // Key, a single one for the whole block otherwise.
                const float q = (kind == Fwd::Basic || kind == Fwd::Key) ? quant[u * 8 + i] : staticQuant;
                // Truncation goes towards zero: a sum of 1000 times 0.0625 is 62.5 and gives 62,
                // and -1000 gives -62. A product beyond the int32 range, even a positive one,
                // becomes INT32_MIN and so ends as -32768.
                int16_t c = Sat16(TruncToInt(float(int32_t(s)) * q));
                if constexpr (clamp) {
                    c = c < -kDctCodeLimit ? -kDctCodeLimit : c > kDctCodeLimit ? kDctCodeLimit : c;
                    // Tested after quantizing and clamping, so the flag describes what is stored
                    // in dst.
                    any |= c != 0;
                }
                dst[u * 8 + i] = c;
            }
        }
        // Without clamp the flag is never updated and the result is false whatever the block
        // holds.
        return any;
    }

    template <Inv kind>
    static void Inverse(const short* coef, const short* mul, unsigned char* dst, int dstStride, const short* h,
                        const short* v, const unsigned char* ref, int refStride)
    {
        int16_t c[64];
        for (int i = 0; i < 64; ++i) {
            if constexpr (kind == Inv::FrameMul || kind == Inv::OldAddMul)
                c[i] = int16_t(uint16_t(int32_t(coef[i]) * mul[i]));
            else
                c[i] = coef[i];
        }
        int16_t t[8][8];  // t[col][row]
        for (int j = 0; j < 8; ++j) {
            for (int col = 0; col < 8; ++col) {
                uint32_t s = 0;
                // The output position selects the matrix row and the frequency runs along it, so h
                // and v are laid out as the transpose of what Forward expects.
                for (int k = 0; k < 8; ++k) s += uint32_t(int32_t(c[j * 8 + k]) * int32_t(h[col * 8 + k]));
                // Saturation comes first, then the correction, so a clipped -32768 is stored as
                // -32767.
                const int16_t tv = Sat16(int32_t(s) >> 10);
                t[col][j] = int16_t(tv + (tv < 0 ? 1 : 0));
            }
        }
        for (int r = 0; r < 8; ++r) {
            for (int col = 0; col < 8; ++col) {
                uint32_t s = 0;
                for (int j = 0; j < 8; ++j) s += uint32_t(int32_t(v[r * 8 + j]) * int32_t(t[col][j]));
                // The bias must go in before the shift because it changes the rounding of
                // negatives: a sum of -1 gives 127 here, but 0 in the variants without it.
                if constexpr (kind == Inv::Add) s += 134217728u;
                const int16_t w = Sat16(int32_t(s) >> 20);
                int16_t out = int16_t(w + (w < 0 ? 1 : 0));
                // ref is read just before the same pixel of dst is written, so both may be the
                // same block with equal strides. A shifted overlap would read pixels already
                // replaced.
                if constexpr (kind == Inv::OldAdd || kind == Inv::OldAddMul)
                    out = int16_t(uint16_t(out) + uint16_t(ref[r * refStride + col]));
                dst[r * dstStride + col] = uint8_t(CBmpDct::SaturationU8(out));
            }
        }
    }
};

constexpr tagDctKernelTable kScalar = tagDctTableMaker<ScalarImpl>::Make("scalar");

}  // namespace

const tagDctKernelTable& DctKernelsScalar() { return kScalar; }

// Returns null when the level has no table on this processor or build. An AVX2 request drops to
// SSE4.1 when only that is supported.
const tagDctKernelTable* DctKernelsFor(SimdLevel level)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (level == SimdLevel::AVX2 && __builtin_cpu_supports("avx2")) return &DctKernelsAvx2();
    if ((level == SimdLevel::SSE41 || level == SimdLevel::AVX2) && __builtin_cpu_supports("sse4.1"))
        return &DctKernelsSse41();
#elif defined(__aarch64__)
    if (level == SimdLevel::NEON) return &DctKernelsNeon();
#endif
    (void)level;
    return nullptr;
}

const tagDctKernelTable& DctKernelsActive()
{
    // Chosen once, on the first call, with the thread-safe initialization of a local static. A
    // later change of GetSimdLevel() has no effect on the table in use.
    static const tagDctKernelTable* const table = [] {
        const tagDctKernelTable* t = DctKernelsFor(GetSimdLevel());
        return t ? t : &kScalar;
    }();
    return *table;
}

// ---------------------------------------------------------------------------
// CBmpDct entries

void CBmpDct::Dct_Basic(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                        const short* v, const short* level)
{
    DctKernelsActive().Dct_Basic(src, dst, stride, quant, h, v, level);
}

void CBmpDct::Dct_DifKey(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                         const short* v)
{
    DctKernelsActive().Dct_DifKey(src, dst, stride, quant, h, v);
}

void CBmpDct::Dct_DifWithStaticQuantum(const unsigned char* src, short* dst, int stride, float quant, const short* h,
                                       const short* v)
{
    DctKernelsActive().Dct_DifWithStaticQuantum(src, dst, stride, quant, h, v);
}

void CBmpDct::Dct_DifWithStaticQuantum16(const unsigned char* src, const unsigned char* ref, short* dst, int stride,
                                         float quant, const short* h, const short* v)
{
    DctKernelsActive().Dct_DifWithStaticQuantum16(src, ref, dst, stride, quant, h, v);
}

// Returns true when at least one coefficient is nonzero after clamping, so a caller can tell an
// empty block without scanning dst.
bool CBmpDct::Dct_DifKeyClamped(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                                const short* v)
{
    return DctKernelsActive().Dct_DifKeyClamped(src, dst, stride, quant, h, v);
}

bool CBmpDct::Dct_DifWithStaticQuantumClamped(const unsigned char* src, short* dst, int stride, float quant,
                                              const short* h, const short* v)
{
    return DctKernelsActive().Dct_DifWithStaticQuantumClamped(src, dst, stride, quant, h, v);
}

bool CBmpDct::Dct_DifWithStaticQuantum16Clamped(const unsigned char* src, const unsigned char* ref, short* dst,
                                                int stride, float quant, const short* h, const short* v)
{
    return DctKernelsActive().Dct_DifWithStaticQuantum16Clamped(src, ref, dst, stride, quant, h, v);
}

void CBmpDct::IDct_Frame(const short* coef, unsigned char* dst, int stride, const short* h, const short* v)
{
    DctKernelsActive().IDct_Frame(coef, dst, stride, h, v);
}

void CBmpDct::IDct_FrameWithMul(const short* coef, const short* mul, unsigned char* dst, int stride, const short* h,
                                const short* v)
{
    DctKernelsActive().IDct_FrameWithMul(coef, mul, dst, stride, h, v);
}

void CBmpDct::IDctWithAdd(const short* coef, unsigned char* dst, int stride, const short* h, const short* v)
{
    DctKernelsActive().IDctWithAdd(coef, dst, stride, h, v);
}

void CBmpDct::IDctWithOldAdd(const short* coef, unsigned char* dst, int dstStride, int refStride, const short* h,
                             const short* v, const unsigned char* ref)
{
    DctKernelsActive().IDctWithOldAdd(coef, dst, dstStride, refStride, h, v, ref);
}

void CBmpDct::IDctWithOldAddWithMul(const short* coef, const short* mul, unsigned char* dst, int dstStride,
                                    int refStride, const short* h, const short* v, const unsigned char* ref)
{
    DctKernelsActive().IDctWithOldAddWithMul(coef, mul, dst, dstStride, refStride, h, v, ref);
}

// Both blocks use the same stride, and because of memcpy the rows being copied must not overlap.
void CBmpDct::MakeCopyOfBlock8(unsigned char* dst, const unsigned char* src, int stride)
{
    for (int r = 0; r < 8; ++r) std::memcpy(dst + r * stride, src + r * stride, 8);
}

int CBmpDct::SaturationU8(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

// The range is symmetric: -32768 becomes -32767, unlike in Sat16, which keeps it.
int CBmpDct::SaturationShort(int value) { return value < -32767 ? -32767 : value > 32767 ? 32767 : value; }
