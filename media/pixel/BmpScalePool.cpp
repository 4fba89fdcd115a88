// Whole-frame scalers on the worker pool: StretchYV12, StretchYV12A,
// StretchRGB32 and the table-driven 4:2:0 shrink Raw_ShrinkYV12.
//
// RULE: each of these takes the pool's lock (YV12JobBegin) for a whole frame
// and waits on the pool's barrier before releasing it. They must never be
// called from a pool worker (a band routine): the worker would wait on a
// barrier that needs itself, and the process would hang. Callers on several
// threads are served one frame after the other. A small frame (see
// CBmpUtil::YV12ScalesOnCaller) runs the same bands on the calling thread
// instead, without the pool.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "BmpScaleLayout.h"
#include "BmpUtil.h"

namespace {

using zem_scale::Layout;

// Pool command codes of the scalers.
constexpr int32_t kCmdShrinkYV12 = 0;
constexpr int32_t kCmdEnlargeYV12 = 1;
constexpr int32_t kCmdShrink8Bit = 2;
constexpr int32_t kCmdShrinkYV12A = 6;
constexpr int32_t kCmdEnlargeYV12A = 7;
constexpr int32_t kCmdShrinkRGB32 = 8;
constexpr int32_t kCmdEnlargeRGB32 = 9;

// The bands of one frame: posted to the pool under its lock, or for a small
// frame run one after the other here. A scaled frame's bands are the same
// either way and on any machine (CBmpUtil::kScaleBandWorkers): where a band
// starts shapes the scalers' accumulated positions.
class FrameJob {
public:
    explicit FrameJob(bool here) : m_here(here)
    {
        if (m_here) {
            m_workers = CBmpUtil::YV12PoolWorkers();
        } else {
            CBmpUtil::YV12JobBegin();
            m_workers = CBmpUtil::m_threadnum;
        }
        if (m_workers < 1) m_workers = 1;
    }
    ~FrameJob()
    {
        if (!m_here) CBmpUtil::YV12JobEnd();
    }
    FrameJob(const FrameJob&) = delete;
    FrameJob& operator=(const FrameJob&) = delete;

    int32_t Workers() const { return m_workers; }
    void Post(const tagYV12Cmd& args, int32_t firstRow, int32_t lastRow) const
    {
        if (m_here)
            CBmpUtil::YV12RunBandHere(args, firstRow, lastRow);
        else
            CBmpUtil::YV12JobPost(args, firstRow, lastRow);
    }

private:
    bool m_here;
    int32_t m_workers = 1;
};

int32_t BandCount(const tagYV12Cmd* c) { return c->lastRow - c->firstRow + 1; }

template <Layout L, bool Shrink>
void FrameBand(tagYV12Cmd* c)
{
    zem_scale::RunBand(L, Shrink, c->src, c->srcW, c->srcH, c->dst, c->dstW, c->dstH, c->firstRow, BandCount(c));
}

void PlaneBand(tagYV12Cmd* c)
{
    CBmpUtil::Raw_Shrink8Bit(c->src, c->dst, static_cast<const tagShrinkDat8Bit*>(c->table), c->firstRow, BandCount(c));
}

void RegisterCommands()
{
    static std::once_flag once;
    std::call_once(once, [] {
        CBmpUtil::YV12CommandRegister(kCmdShrinkYV12, &FrameBand<Layout::YV12, true>);
        CBmpUtil::YV12CommandRegister(kCmdEnlargeYV12, &FrameBand<Layout::YV12, false>);
        CBmpUtil::YV12CommandRegister(kCmdShrink8Bit, &PlaneBand);
        CBmpUtil::YV12CommandRegister(kCmdShrinkYV12A, &FrameBand<Layout::YV12A, true>);
        CBmpUtil::YV12CommandRegister(kCmdEnlargeYV12A, &FrameBand<Layout::YV12A, false>);
        CBmpUtil::YV12CommandRegister(kCmdShrinkRGB32, &FrameBand<Layout::RGB32, true>);
        CBmpUtil::YV12CommandRegister(kCmdEnlargeRGB32, &FrameBand<Layout::RGB32, false>);
    });
}

// Equal halves of a 4:2:0 frame (sizes differ only in an odd last column or
// row): luma rows copied, chroma planes unchanged. An extra destination
// column or row (the destination one larger) repeats the last source
// column or row instead of reading past the source row or plane.
void CopyEqualHalves(Layout layout, const uint8_t* s, int32_t srcW, int32_t srcH, uint8_t* d, int32_t dstW,
                     int32_t dstH)
{
    const int32_t w = std::min(dstW, srcW);
    for (int32_t y = 0; y < dstH; ++y) {
        const uint8_t* sr = s + static_cast<size_t>(std::min(y, srcH - 1)) * srcW;
        uint8_t* dr = d + static_cast<size_t>(y) * dstW;
        std::memcpy(dr, sr, static_cast<size_t>(w));
        if (dstW > w) std::memset(dr + w, sr[w - 1], static_cast<size_t>(dstW - w));
    }
    if (dstH < 2) return;
    const size_t chroma = zem_scale::FrameBytes(layout, dstW, dstH) - static_cast<size_t>(dstW) * dstH;
    std::memcpy(d + zem_scale::ChromaOffset(dstW, dstH, 0), s + zem_scale::ChromaOffset(srcW, srcH, 0), chroma);
}

void StretchFrame(Layout layout, const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    // 1. Equal sizes.
    if (dstW == srcW && dstH == srcH) {
        std::memcpy(d, s, zem_scale::FrameBytes(layout, srcW, srcH));
        return;
    }
    // 2. Equal halves (4:2:0 layouts only).
    if (layout != Layout::RGB32 && dstW / 2 == srcW / 2 && dstH / 2 == srcH / 2) {
        CopyEqualHalves(layout, s, srcW, srcH, d, dstW, dstH);
        return;
    }
    // 3. Mixed directions: width first into a temporary frame, then height.
    if ((dstW > srcW && dstH < srcH) || (dstW < srcW && dstH > srcH)) {
        std::unique_ptr<uint8_t[]> tmp(new (std::nothrow) uint8_t[zem_scale::FrameBytes(layout, dstW, srcH)]);
        if (!tmp) return;  // no memory: the destination is left as it was
        StretchFrame(layout, s, srcW, srcH, tmp.get(), dstW, srcH);
        StretchFrame(layout, tmp.get(), dstW, srcH, d, dstW, dstH);
        return;
    }
    // 4. Bands of destination rows on the pool, the lock held for the frame.
    RegisterCommands();
    const bool shrink = dstH < srcH;
    tagYV12Cmd args{};
    switch (layout) {
    case Layout::YV12: args.command = shrink ? kCmdShrinkYV12 : kCmdEnlargeYV12; break;
    case Layout::YV12A: args.command = shrink ? kCmdShrinkYV12A : kCmdEnlargeYV12A; break;
    case Layout::RGB32: args.command = shrink ? kCmdShrinkRGB32 : kCmdEnlargeRGB32; break;
    }
    args.src = const_cast<uint8_t*>(s);
    args.srcW = srcW;
    args.srcH = srcH;
    args.dst = d;
    args.dstW = dstW;
    args.dstH = dstH;
    const FrameJob job(CBmpUtil::YV12ScalesOnCaller(std::max<int64_t>(int64_t(srcW) * srcH, int64_t(dstW) * dstH)));
    const int32_t b = CBmpUtil::YV12BandRows(dstH, CBmpUtil::kScaleBandWorkers);
    for (int64_t first = 0; first < dstH; first += b) {
        const int64_t last = std::min<int64_t>(first + b, dstH) - 1;
        args.rowCount = static_cast<int32_t>(last - first + 1);
        job.Post(args, static_cast<int32_t>(first), static_cast<int32_t>(last));
    }
}

// Bands of the plane shrink: the even pool band, halved while above 32.
int32_t PlaneBandRows(int32_t rows, int32_t workers)
{
    int32_t b = (rows / workers) & ~1;
    while (b > 32) b /= 2;
    return b < 2 ? 2 : b;
}

void PostPlane(const FrameJob& job, const uint8_t* src, uint8_t* dst, const tagShrinkDat8Bit* t, int32_t rows)
{
    if (!t->colTab || !t->rowTab) return;  // no chroma columns or rows to make
    tagYV12Cmd args{};
    args.command = kCmdShrink8Bit;
    args.src = const_cast<uint8_t*>(src);
    args.dst = dst;
    args.table = const_cast<tagShrinkDat8Bit*>(t);
    const int32_t b = PlaneBandRows(rows, job.Workers());
    for (int64_t first = 0; first < rows; first += b) {
        const int64_t last = std::min<int64_t>(first + b, rows) - 1;
        args.rowCount = static_cast<int32_t>(last - first + 1);
        job.Post(args, static_cast<int32_t>(first), static_cast<int32_t>(last));
    }
}

}  // namespace

void CBmpUtil::StretchYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH)
{
    StretchFrame(Layout::YV12, src, srcW, srcH, dst, dstW, dstH);
}

void CBmpUtil::StretchYV12A(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH)
{
    StretchFrame(Layout::YV12A, src, srcW, srcH, dst, dstW, dstH);
}

void CBmpUtil::StretchRGB32(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH)
{
    StretchFrame(Layout::RGB32, src, srcW, srcH, dst, dstW, dstH);
}

void CBmpUtil::Raw_ShrinkYV12(const void* src, void* dst, const tagShrinkDatYV12* table)
{
    if (!table) return;
    RegisterCommands();
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    const tagShrinkDat8Bit& y = table->luma;
    const tagShrinkDat8Bit& c = table->chroma;
    const size_t sPlane = static_cast<size_t>(c.srcW) * static_cast<size_t>(c.srcH);
    const size_t dPlane = static_cast<size_t>(y.dstW / 2) * static_cast<size_t>(y.dstH / 2);
    const size_t sLuma = static_cast<size_t>(y.srcW) * static_cast<size_t>(y.srcH);
    const size_t dLuma = static_cast<size_t>(y.dstW) * static_cast<size_t>(y.dstH);
    const FrameJob job(YV12ShrinksOnCaller(static_cast<int64_t>(y.dstW) * y.dstH));
    PostPlane(job, s, d, &y, y.dstH);
    PostPlane(job, s + sLuma, d + dLuma, &c, y.dstH / 2);
    PostPlane(job, s + sLuma + sPlane, d + dLuma + dPlane, &c, y.dstH / 2);
}
