#pragma once
// The picture scaler used for thumbnails. It calls the pixel library's
// RGB32 stretch when that is linked in (SetThumbStretch at start-up), and a
// plain box-filter shrink / nearest-pixel enlarge otherwise.

#include <cstdint>

using ThumbStretchFn = void (*)(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                int32_t dstH);

void SetThumbStretch(ThumbStretchFn fn);  // NULL restores the built-in scaler
void ThumbStretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH);
