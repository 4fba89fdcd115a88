#pragma once
// The picture scaler used for thumbnails: the pixel library's RGB32 stretch
// (CBmpUtil::Raw_Stretch) unless another is set, for tests.

#include <cstdint>

using ThumbStretchFn = void (*)(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                int32_t dstH);

void SetThumbStretch(ThumbStretchFn fn);  // NULL restores CBmpUtil::Raw_Stretch
void ThumbStretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH);
