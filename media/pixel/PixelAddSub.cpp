// Frame add and subtract: byte arithmetic modulo 256 split over the workers
// in equal shares, the remainder on the calling thread; a small frame all
// on the calling thread. The opaque copy of a
// 32-bit frame, bound by memory, stays on the calling thread.
#include <algorithm>

#include "BmpUtil.h"
#include "PixelConvDetail.h"
#include "PixelKernels.h"

namespace {

constexpr int32_t kSubCode = 20;
constexpr int32_t kAddCode = 21;

void BandSub(tagYV12Cmd* c)
{
    CBmpUtil::Raw_SubSIMDMulti(static_cast<uint8_t*>(c->src), static_cast<uint8_t*>(c->plane[0]),
                               static_cast<uint8_t*>(c->dst), c->srcW, c->firstRow);
}

void BandAdd(tagYV12Cmd* c)
{
    CBmpUtil::Raw_AddSIMDMulti(static_cast<uint8_t*>(c->src), static_cast<uint8_t*>(c->plane[0]),
                               static_cast<uint8_t*>(c->dst), c->srcW, c->firstRow);
}

// Shares of `unit` bytes for each worker (the count rounded down to the unit,
// split evenly, each share rounded down to the unit); the rest of the bytes
// go to the calling thread.
void RunShares(int32_t code, YV12CmdFn fn, int32_t unit, uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count,
               void (*rest)(const uint8_t*, const uint8_t*, uint8_t*, int32_t))
{
    if (count <= 0) return;
    if (CBmpUtil::YV12AddsOnCaller(count)) {
        rest(a, b, dst, count);
        return;
    }
    CBmpUtil::YV12CommandRegister(code, fn);
    CBmpUtil::YV12JobBegin();
    const int32_t n = CBmpUtil::m_threadnum;
    const int32_t share = (count / unit) * unit / n / unit * unit;
    if (share > 0) {
        tagYV12Cmd args{};
        args.command = code;
        args.src = a;
        args.plane[0] = b;
        args.dst = dst;
        args.srcW = share;
        for (int32_t k = 0; k < n; ++k) CBmpUtil::YV12JobPost(args, k * share, k * share + share - 1);
    }
    CBmpUtil::YV12JobEnd();
    const int32_t done = n * share;
    rest(a + done, b + done, dst + done, count - done);
}

}  // namespace

int32_t CBmpUtil::Raw_SubSIMDMulti(uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count, int32_t start)
{
    const int32_t n = count & ~15;
    pixk::PixelKernelsActive().sub(a + start, b + start, dst + start, n);
    return n;
}

void CBmpUtil::Raw_AddSIMDMulti(uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count, int32_t start)
{
    pixk::PixelKernelsActive().add(a + start, b + start, dst + start, count);
}

void CBmpUtil::Raw_SubSIMD(uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count)
{
    RunShares(kSubCode, &BandSub, 16, a, b, dst, count, pixk::PixelKernelsActive().sub);
}

void CBmpUtil::Raw_AddSIMD(uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count)
{
    RunShares(kAddCode, &BandAdd, 32, a, b, dst, count, pixk::PixelKernelsActive().add);
}

void CBmpUtil::CopyOpaqueRGB32(const void* src, void* dst, size_t pixels)
{
    const auto* s = static_cast<const uint32_t*>(src);
    auto* d = static_cast<uint32_t*>(dst);
    const auto opaque = pixk::PixelKernelsActive().opaque;
    constexpr size_t kChunk = size_t(1) << 30;
    for (size_t done = 0; done < pixels;) {
        const size_t n = std::min(kChunk, pixels - done);
        opaque(s + done, d + done, int32_t(n));
        done += n;
    }
}
