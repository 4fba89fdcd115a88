#pragma once
// Internal to the stretch and shrink sources: the kernel tables (portable
// form and vector forms, picked once by GetSimdLevel()) and the position
// helpers both forms share, so that they compute the same spans.

#include <algorithm>
#include <cstdint>

struct tagShrinkDat;
struct tagShrinkDat8Bit;

namespace zem_stretch {

struct Kernels {
    void (*half)(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst);
    void (*enlarge)(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH);
    // Horizontal pass over `rows` rows; vertical pass over rows of `w` pixels.
    void (*hpass)(const uint32_t* src, int32_t srcW, int32_t rows, uint32_t* dst, int32_t dstW);
    void (*vpass)(const uint32_t* src, int32_t w, int32_t srcH, uint32_t* dst, int32_t dstH);
};

const Kernels& ScalarKernels();
const Kernels& ActiveKernels();
#if defined(__x86_64__) || defined(_M_X64)
const Kernels& Sse2Kernels();
#endif

float ScaleOf(int32_t dst, int32_t src);
int32_t InterpStep(float s);  // 12-bit step of the interpolating pass
int32_t CoverStep(float s);   // 12-bit step of the coverage average

// What one destination pixel (or row) of the coverage average reads.
struct Cover {
    enum Kind { Copy, Two, Sum } kind;
    int32_t i0;
    int32_t i1;
    uint32_t w0;  // Two: 7-bit weights
    uint32_t w1;
    uint32_t inv;  // 65536 / weight sum or / count, as a 16-bit lane holds it
    bool first;    // Sum: end pixels counted
    bool last;
};
Cover CoverAt(int64_t x, int32_t step, int32_t srcN);
// CoverAt for x = 0 .. dstN - 1, in a buffer of the calling thread that
// stays valid until its next call.
const Cover* CoverTable(int32_t dstN, int32_t step, int32_t srcN);
// Two-pixel span with its +1.
uint32_t CoverTwo(uint32_t a, uint32_t b, const Cover& c);

// Column pair of the 8-bit-position enlargement. A one-pixel-wide source
// pairs its only column with itself.
struct EnlargePair {
    int32_t c0;
    int32_t c1;
    uint32_t fx;
};
inline EnlargePair EnlargePairAt(int64_t colpos, int32_t srcW)
{
    int64_t j = colpos >> 8;
    int32_t c0 = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(j, srcW - 2)));
    int32_t c1 = std::min(c0 + 1, srcW - 1);
    return {c0, c1, static_cast<uint32_t>(colpos & 255)};
}

// Rows of the 8-bit-position enlargement: steps from the single-precision
// scale factors, then for each destination row the two source rows it
// blends and its vertical weight.
struct EnlargeSteps {
    int32_t x;
    int32_t y;
};
EnlargeSteps EnlargeStepsOf(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);
struct EnlargeRow {
    const uint32_t* top;
    const uint32_t* bot;
    uint32_t fy;
};
inline EnlargeRow EnlargeRowAt(const uint32_t* src, int32_t srcW, int32_t srcH, int64_t rowpos)
{
    const int64_t i = rowpos >> 8;
    return {src + std::min<int64_t>(i, srcH - 1) * srcW, src + std::min<int64_t>(i + 1, srcH - 1) * srcW,
            static_cast<uint32_t>(rowpos & 255)};
}

// Halving of an odd-height source: the last destination row repeats the
// one above it.
void HalfRepeatLastRow(uint32_t* dst, int32_t dW, int32_t srcH);

// Table-driven shrink kernels.
struct ShrinkKernels {
    void (*shrink)(const uint32_t* src, uint32_t* dst, const tagShrinkDat* t);
    void (*shrinkX)(const uint32_t* src, uint32_t* dst, const tagShrinkDat* t);
    void (*shrink8)(const uint8_t* src, uint8_t* dst, const tagShrinkDat8Bit* t, int32_t first, int32_t count);
};
const ShrinkKernels& ScalarShrinkKernels();
const ShrinkKernels& ActiveShrinkKernels();
#if defined(__x86_64__) || defined(_M_X64)
const ShrinkKernels& Sse2ShrinkKernels();
#endif

}  // namespace zem_stretch
