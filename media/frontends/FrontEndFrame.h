#pragma once
// The frame sizes the front ends' decoders and the movie dispatcher agree on.
#include <cstdint>

// Bytes of one frame of the layout mode: RGB32 for 0 and 4, 4:2:0 else.
inline int64_t MovFrameBytes(int32_t mode, int32_t width, int32_t height)
{
    const int64_t w = width, h = height;
    if (mode == 0 || mode == 4) return w * h * 4;
    return w * h + (w / 2) * (h / 2) * 2;
}
