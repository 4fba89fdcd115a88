#include "PixelKernels.h"

#include <atomic>

namespace pixk {

void E1PairScalar(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                  uint8_t* cr, int32_t rIndex)
{
    for (int32_t j = 0; j < pairs; ++j) {
        uint8_t y[4];
        E1Block(top[2 * j], top[2 * j + 1], bot[2 * j], bot[2 * j + 1], rIndex, y, cb[j], cr[j]);
        y0[2 * j] = y[0];
        y0[2 * j + 1] = y[1];
        y1[2 * j] = y[2];
        y1[2 * j + 1] = y[3];
    }
}

void DPairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t n, uint32_t* o0,
                 uint32_t* o1, int32_t rIndex, uint8_t alpha)
{
    for (int32_t x = 0; x < n; ++x) {
        const int32_t u = cb[x >> 1] - 128;
        const int32_t v = cr[x >> 1] - 128;
        o0[x] = DPixel(y0[x], u, v, rIndex, alpha);
        o1[x] = DPixel(y1[x], u, v, rIndex, alpha);
    }
}

void E2PairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t pairs,
                  uint8_t* oy0, uint8_t* oy1, uint8_t* ocb, uint8_t* ocr)
{
    for (int32_t j = 0; j < pairs; ++j) {
        const uint8_t in[4] = {y0[2 * j], y0[2 * j + 1], y1[2 * j], y1[2 * j + 1]};
        uint8_t out[4];
        E2Block(in, cb[j], cr[j], out, ocb[j], ocr[j]);
        oy0[2 * j] = out[0];
        oy0[2 * j + 1] = out[1];
        oy1[2 * j] = out[2];
        oy1[2 * j + 1] = out[3];
    }
}

void SubScalar(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] - b[i]);
}

void AddScalar(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] + b[i]);
}

const Kernels& ScalarKernels()
{
    static const Kernels k{&E1PairScalar, &DPairScalar, &E2PairScalar, &SubScalar, &AddScalar, "scalar"};
    return k;
}

const Kernels* KernelsForLevel(SimdLevel level)
{
#if defined(__x86_64__)
    // SSE2 is the x86-64 baseline; the higher levels have no forms of their
    // own yet and use it.
    if (level == SimdLevel::SSE2 || level == SimdLevel::SSE41 || level == SimdLevel::AVX2) return &Sse2Kernels();
#endif
    (void)level;
    return nullptr;
}

namespace {
std::atomic<const Kernels*> g_Active{nullptr};
}

const Kernels& PixelKernelsActive()
{
    const Kernels* k = g_Active.load(std::memory_order_acquire);
    if (!k) {
        k = KernelsForLevel(GetSimdLevel());
        if (!k) k = &ScalarKernels();
        g_Active.store(k, std::memory_order_release);
    }
    return *k;
}

void SelectKernelsForTest(SimdLevel level)
{
    const Kernels* k = KernelsForLevel(level);
    g_Active.store(k ? k : &ScalarKernels(), std::memory_order_release);
}

} // namespace pixk
