#pragma once
// Dispatch table of the 8x8 DCT/IDCT kernels behind the CBmpUtil entries.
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
    void (*IDct_Frame)(const short* coef, unsigned char* dst, int stride, const short* h, const short* v);
    void (*IDct_FrameWithMul)(const short* coef, const short* mul, unsigned char* dst, int stride, const short* h,
                              const short* v);
    void (*IDctWithAdd)(const short* coef, unsigned char* dst, int stride, const short* h, const short* v);
    void (*IDctWithOldAdd)(const short* coef, unsigned char* dst, int dstStride, int refStride, const short* h,
                           const short* v, const unsigned char* ref);
    void (*IDctWithOldAddWithMul)(const short* coef, const short* mul, unsigned char* dst, int dstStride,
                                  int refStride, const short* h, const short* v, const unsigned char* ref);
};

// The portable table.
const tagDctKernelTable& DctKernelsScalar();
// The vector table of the given level, or nullptr when this build or this
// processor has none for it (x86-64: SSE41 and AVX2 use the SSE4.1 kernels;
// ARM64: NEON).
const tagDctKernelTable* DctKernelsFor(SimdLevel level);
// The table the CBmpUtil entries use, chosen once from GetSimdLevel().
const tagDctKernelTable& DctKernelsActive();

// Defined in the instruction-set files; only called after the level check.
const tagDctKernelTable& DctKernelsSse41();
const tagDctKernelTable& DctKernelsNeon();
