#pragma once
// Dispatch table of the 8x8 DCT/IDCT kernels behind the CBmpDct entries.
// The scalar table is the portable twin of every vector table and computes
// the same bits; tests compare them directly.

#include "CpuLevel.h"

struct tagDctKernelTable {
    const char* name;
    void (*Dct_Basic)(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                      const short* v, const short* level);
    void (*Dct_DifKey)(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                       const short* v);
    void (*Dct_DifWithStaticQuantum)(const unsigned char* src, short* dst, int stride, float quant, const short* h,
                                     const short* v);
    void (*Dct_DifWithStaticQuantum16)(const unsigned char* src, const unsigned char* ref, short* dst, int stride,
                                       float quant, const short* h, const short* v);
    // The same three forwards the encoder rebuilds from, with every value
    // stored clamped to +-kDctCodeLimit; true when any stored value is not 0.
    bool (*Dct_DifKeyClamped)(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                              const short* v);
    bool (*Dct_DifWithStaticQuantumClamped)(const unsigned char* src, short* dst, int stride, float quant,
                                            const short* h, const short* v);
    bool (*Dct_DifWithStaticQuantum16Clamped)(const unsigned char* src, const unsigned char* ref, short* dst,
                                              int stride, float quant, const short* h, const short* v);
    void (*IDct_Frame)(const short* coef, unsigned char* dst, int stride, const short* h, const short* v);
    void (*IDct_FrameWithMul)(const short* coef, const short* mul, unsigned char* dst, int stride, const short* h,
                              const short* v);
    void (*IDctWithAdd)(const short* coef, unsigned char* dst, int stride, const short* h, const short* v);
    void (*IDctWithOldAdd)(const short* coef, unsigned char* dst, int dstStride, int refStride, const short* h,
                           const short* v, const unsigned char* ref);
    void (*IDctWithOldAddWithMul)(const short* coef, const short* mul, unsigned char* dst, int dstStride, int refStride,
                                  const short* h, const short* v, const unsigned char* ref);
};

// The largest magnitude the codec's value codes carry; the clamped forwards
// store no value beyond it.
constexpr short kDctCodeLimit = 2047;

// Kernel variants, shared by every implementation.
enum class DctFwd { Basic, Key, Static, Static16 };
enum class DctInv { Frame, FrameMul, Add, OldAdd, OldAddMul };

// Builds a table from an implementation that provides
//   template <DctFwd, bool clamp = false> static bool Forward(src, ref, dst, stride, quant, staticQuant, h, v, level);
// (with clamp, the values are stored clamped to +-kDctCodeLimit and the
// result says whether any is not 0; without, the result means nothing)
//   template <DctInv> static void Inverse(coef, mul, dst, dstStride, h, v, ref, refStride);
// (arguments a variant does not use are null or 0).
template <class Impl>
struct tagDctTableMaker {
    static void Dct_Basic(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                          const short* v, const short* level)
    {
        Impl::template Forward<DctFwd::Basic>(src, nullptr, dst, stride, quant, 0.0f, h, v, level);
    }
    static void Dct_DifKey(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                           const short* v)
    {
        Impl::template Forward<DctFwd::Key>(src, nullptr, dst, stride, quant, 0.0f, h, v, nullptr);
    }
    static void Dct_DifWithStaticQuantum(const unsigned char* src, short* dst, int stride, float quant, const short* h,
                                         const short* v)
    {
        Impl::template Forward<DctFwd::Static>(src, nullptr, dst, stride, nullptr, quant, h, v, nullptr);
    }
    static void Dct_DifWithStaticQuantum16(const unsigned char* src, const unsigned char* ref, short* dst, int stride,
                                           float quant, const short* h, const short* v)
    {
        Impl::template Forward<DctFwd::Static16>(src, ref, dst, stride, nullptr, quant, h, v, nullptr);
    }
    static bool Dct_DifKeyClamped(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                                  const short* v)
    {
        return Impl::template Forward<DctFwd::Key, true>(src, nullptr, dst, stride, quant, 0.0f, h, v, nullptr);
    }
    static bool Dct_DifWithStaticQuantumClamped(const unsigned char* src, short* dst, int stride, float quant,
                                                const short* h, const short* v)
    {
        return Impl::template Forward<DctFwd::Static, true>(src, nullptr, dst, stride, nullptr, quant, h, v, nullptr);
    }
    static bool Dct_DifWithStaticQuantum16Clamped(const unsigned char* src, const unsigned char* ref, short* dst,
                                                  int stride, float quant, const short* h, const short* v)
    {
        return Impl::template Forward<DctFwd::Static16, true>(src, ref, dst, stride, nullptr, quant, h, v, nullptr);
    }
    static void IDct_Frame(const short* coef, unsigned char* dst, int stride, const short* h, const short* v)
    {
        Impl::template Inverse<DctInv::Frame>(coef, nullptr, dst, stride, h, v, nullptr, 0);
    }
    static void IDct_FrameWithMul(const short* coef, const short* mul, unsigned char* dst, int stride, const short* h,
                                  const short* v)
    {
        Impl::template Inverse<DctInv::FrameMul>(coef, mul, dst, stride, h, v, nullptr, 0);
    }
    static void IDctWithAdd(const short* coef, unsigned char* dst, int stride, const short* h, const short* v)
    {
        Impl::template Inverse<DctInv::Add>(coef, nullptr, dst, stride, h, v, nullptr, 0);
    }
    static void IDctWithOldAdd(const short* coef, unsigned char* dst, int dstStride, int refStride, const short* h,
                               const short* v, const unsigned char* ref)
    {
        Impl::template Inverse<DctInv::OldAdd>(coef, nullptr, dst, dstStride, h, v, ref, refStride);
    }
    static void IDctWithOldAddWithMul(const short* coef, const short* mul, unsigned char* dst, int dstStride,
                                      int refStride, const short* h, const short* v, const unsigned char* ref)
    {
        Impl::template Inverse<DctInv::OldAddMul>(coef, mul, dst, dstStride, h, v, ref, refStride);
    }
    static constexpr tagDctKernelTable Make(const char* name)
    {
        return {name,
                Dct_Basic,
                Dct_DifKey,
                Dct_DifWithStaticQuantum,
                Dct_DifWithStaticQuantum16,
                Dct_DifKeyClamped,
                Dct_DifWithStaticQuantumClamped,
                Dct_DifWithStaticQuantum16Clamped,
                IDct_Frame,
                IDct_FrameWithMul,
                IDctWithAdd,
                IDctWithOldAdd,
                IDctWithOldAddWithMul};
    }
};

// The portable table.
const tagDctKernelTable& DctKernelsScalar();
// The vector table of the given level, or nullptr when this build or this
// processor has none for it (x86-64: SSE41 gives the SSE4.1 kernels, AVX2
// the AVX2 ones; ARM64: NEON).
const tagDctKernelTable* DctKernelsFor(SimdLevel level);
// The table the CBmpDct entries use, chosen once from GetSimdLevel().
const tagDctKernelTable& DctKernelsActive();

// Defined in the instruction-set files; only called after the level check.
const tagDctKernelTable& DctKernelsSse41();
const tagDctKernelTable& DctKernelsAvx2();
const tagDctKernelTable& DctKernelsNeon();
