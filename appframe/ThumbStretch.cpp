/*
 * Sends each scaling call through one process-wide function pointer, where null selects the
 * default scaler.
 */
#include "ThumbStretch.h"

#include <atomic>

#include "BmpUtil.h"

namespace {
std::atomic<ThumbStretchFn> g_Stretch{nullptr};
}  // namespace

void SetThumbStretch(ThumbStretchFn fn) { g_Stretch.store(fn); }

void ThumbStretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH)
{
    // Loaded once, so the null test and the call see the same pointer.
    ThumbStretchFn fn = g_Stretch.load();
    (fn != nullptr ? fn : CBmpUtil::Raw_Stretch)(src, srcW, srcH, dst, dstW, dstH);
}
