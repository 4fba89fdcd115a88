/*
 * Converts pairs of rows between RGB32 and 4:2:0 YUV in portable scalar code, and chooses the
 * kernel table the process runs on. The scalar loops walk the rows and place the samples, while
 * the conversion arithmetic sits in E1Block, DPixel and E2Block. The two Via functions instead
 * give a table's planar pair kernels a packed interface by staging the data in stack planes. The
 * choice of table lives in one atomic pointer, filled by the first PixelKernelsActive() call or by
 * SelectKernelsForTest().
 */
#include "PixelKernels.h"

#include <atomic>

#include "PixelConvDetail.h"

namespace pixk {

void E1PairScalar(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                  uint8_t* cr, int32_t rIndex)
{
    for (int32_t j = 0; j < pairs; ++j) {
        // E1Block returns the block's luma as tl, tr, bl, br in one array, but the two halves
        // belong to different rows, hence the scatter below.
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
        // Pixels 4 and 5 both read chroma 2, so a caller resuming mid-row must start at an even
        // column. An odd n still reads a chroma sample for its last pixel.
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
        // The block's luma is copied before anything is written, and E2Block takes the chroma by
        // value, so in this scalar form each output plane may be its own input plane.
        const uint8_t in[4] = {y0[2 * j], y0[2 * j + 1], y1[2 * j], y1[2 * j + 1]};
        uint8_t out[4];
        E2Block(in, cb[j], cr[j], out, ocb[j], ocr[j]);
        oy0[2 * j] = out[0];
        oy0[2 * j + 1] = out[1];
        oy1[2 * j] = out[2];
        oy1[2 * j + 1] = out[3];
    }
}

void E1PackedScalar(const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* blocks, int32_t rIndex)
{
    // The four lumas go straight into bytes 0 to 3. E1Block takes Cb before Cr while the block
    // stores Cr first, so the last two arguments are bytes 5 and 4.
    for (int32_t j = 0; j < pairs; ++j, blocks += 6)
        E1Block(top[2 * j], top[2 * j + 1], bot[2 * j], bot[2 * j + 1], rIndex, blocks, blocks[5], blocks[4]);
}

void DPackedScalar(const uint8_t* blocks, int32_t pairs, uint32_t* o0, uint32_t* o1, int32_t rIndex, uint8_t alpha)
{
    for (int32_t j = 0; j < pairs; ++j, blocks += 6) {
        const int32_t u = blocks[5] - 128;
        const int32_t v = blocks[4] - 128;
        o0[2 * j] = DPixel(blocks[0], u, v, rIndex, alpha);
        o0[2 * j + 1] = DPixel(blocks[1], u, v, rIndex, alpha);
        o1[2 * j] = DPixel(blocks[2], u, v, rIndex, alpha);
        o1[2 * j + 1] = DPixel(blocks[3], u, v, rIndex, alpha);
    }
}

namespace {
constexpr int32_t kChunk = 128;  // pairs per stack chunk
}

void E1PackedVia(const Kernels& k, const uint32_t* top, const uint32_t* bot, int32_t pairs, uint8_t* blocks,
                 int32_t rIndex)
{
    uint8_t y0[2 * kChunk], y1[2 * kChunk], cb[kChunk], cr[kChunk];
    for (int32_t j0 = 0; j0 < pairs; j0 += kChunk) {
        // The last chunk takes what is left: 300 pairs run as 128, 128 and 44.
        const int32_t n = pairs - j0 < kChunk ? pairs - j0 : kChunk;
        k.e1Pair(top + 2 * j0, bot + 2 * j0, n, y0, y1, cb, cr, rIndex);
        // Widened before the multiplication so that the byte offset is not computed in 32 bits.
        pixd::PackBlockRow(y0, y1, cb, cr, n, blocks + static_cast<size_t>(j0) * 6);
    }
}

void DPackedVia(const Kernels& k, const uint8_t* blocks, int32_t pairs, uint32_t* o0, uint32_t* o1, int32_t rIndex,
                uint8_t alpha)
{
    uint8_t y0[2 * kChunk], y1[2 * kChunk], cb[kChunk], cr[kChunk];
    for (int32_t j0 = 0; j0 < pairs; j0 += kChunk) {
        const int32_t n = pairs - j0 < kChunk ? pairs - j0 : kChunk;
        pixd::UnpackBlockRow(blocks + static_cast<size_t>(j0) * 6, n, y0, y1, cb, cr);
        // dPair counts pixels, not column pairs, hence 2 * n.
        k.dPair(y0, y1, cb, cr, 2 * n, o0 + 2 * j0, o1 + 2 * j0, rIndex, alpha);
    }
}

void UvSplitScalar(const uint8_t* uv, int32_t pairs, uint8_t* cb, uint8_t* cr)
{
    for (int32_t j = 0; j < pairs; ++j) {
        cb[j] = uv[2 * j];
        cr[j] = uv[2 * j + 1];
    }
}

void UvJoinScalar(const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* uv)
{
    for (int32_t j = 0; j < pairs; ++j) {
        uv[2 * j] = cb[j];
        uv[2 * j + 1] = cr[j];
    }
}

void SubScalar(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    // The cast wraps modulo 256, which lets AddScalar undo it: 3 - 5 gives 254, and 254 + 5 gives
    // 3 again.
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] - b[i]);
}

void AddScalar(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] + b[i]);
}

void OpaqueScalar(const uint32_t* src, uint32_t* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] | 0xFF000000u;
}

const Kernels& ScalarKernels()
{
    // Entries are positional and must follow the field order of Kernels; sub and add share a
    // signature, so swapping them would still compile.
    static const Kernels k{&E1PairScalar, &DPairScalar, &E2PairScalar, &E1PackedScalar, &DPackedScalar, &UvSplitScalar,
                           &UvJoinScalar, &SubScalar,   &AddScalar,    &OpaqueScalar,   "scalar"};
    return k;
}

const Kernels* KernelsForLevel(SimdLevel level)
{
#if defined(__x86_64__)
    // SSE2 is the x86-64 baseline; SSE4.1 adds nothing these kernels need.
    if (level == SimdLevel::AVX2) {
        // Never hand out a form the processor cannot run, whatever was asked.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? &Avx2Kernels() : &Sse2Kernels();
    }
    if (level == SimdLevel::SSE2 || level == SimdLevel::SSE41) return &Sse2Kernels();
#endif
#if defined(__aarch64__)
    if (level == SimdLevel::NEON) return &NeonKernels();
#endif
    (void)level;
    // Both callers turn null into the scalar table.
    return nullptr;
}

namespace {
std::atomic<const Kernels*> g_Active{nullptr};
}

const Kernels& PixelKernelsActive()
{
    // Acquire pairs with the release stores, so a thread that sees the pointer also sees the table
    // behind it. Threads that find null together each do the lookup and store a table with static
    // lifetime, so no lock is needed.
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
    // References obtained earlier from PixelKernelsActive() keep pointing at the previous table;
    // only later calls see this one.
    g_Active.store(k ? k : &ScalarKernels(), std::memory_order_release);
}

}  // namespace pixk
