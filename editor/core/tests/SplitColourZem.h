#pragma once
// A small ZEM movie for picture tests: three w x h frames, one colour on
// the left half and another on the right.

#include <cstdint>
#include <string>
#include <vector>

#include "AviFile.h"

inline bool WriteSplitColourZem(const std::string& path, int32_t w, int32_t h, uint32_t left, uint32_t right)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, 25.0, 1, 90, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = x < w / 2 ? left : right;
    for (int32_t i = 0; i < 3; ++i) avi.WriteZEMVideo(f.data(), i == 0 ? 1 : 0);
    return avi.CloseZEM() == 0;
}
