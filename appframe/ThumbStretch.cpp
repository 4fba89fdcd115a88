#include "ThumbStretch.h"

#include <atomic>

namespace {

// Each destination pixel averages the source pixels its area covers (at
// least the nearest one), per byte channel.
void BoxStretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
    for (int32_t y = 0; y < dstH; ++y) {
        int64_t y0 = static_cast<int64_t>(y) * srcH / dstH;
        int64_t y1 = static_cast<int64_t>(y + 1) * srcH / dstH;
        if (y1 <= y0) y1 = y0 + 1;
        for (int32_t x = 0; x < dstW; ++x) {
            int64_t x0 = static_cast<int64_t>(x) * srcW / dstW;
            int64_t x1 = static_cast<int64_t>(x + 1) * srcW / dstW;
            if (x1 <= x0) x1 = x0 + 1;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int64_t sy = y0; sy < y1; ++sy) {
                for (int64_t sx = x0; sx < x1; ++sx) {
                    uint32_t p = src[sy * srcW + sx];
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                }
            }
            uint64_t n = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
            uint32_t out = 0;
            for (int c = 0; c < 4; ++c) out |= static_cast<uint32_t>(sum[c] / n) << (8 * c);
            dst[static_cast<int64_t>(y) * dstW + x] = out;
        }
    }
}

std::atomic<ThumbStretchFn> g_Stretch{nullptr};

}  // namespace

void SetThumbStretch(ThumbStretchFn fn) { g_Stretch.store(fn); }

void ThumbStretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH)
{
    ThumbStretchFn fn = g_Stretch.load();
    (fn != nullptr ? fn : BoxStretch)(src, srcW, srcH, dst, dstW, dstH);
}
