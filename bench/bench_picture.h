#pragma once
// The moving picture the decode benchmarks code and decode.

#include <cstdint>
#include <vector>

namespace bench {

// A camera-like moving picture: ramps, a moving block, low noise everywhere.
inline std::vector<uint32_t> Frame(int w, int h, int i)
{
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    uint32_t seed = 12345u + static_cast<uint32_t>(i) * 7919u;
    const int bx = (i * 13) % w, by = (i * 7) % h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = static_cast<int>(seed >> 30) - 1;  // -1..2
            int r = x * 200 / w + 20 + n, g = y * 200 / h + 30 + n, b = (x + y) * 100 / (w + h) + 60 + n;
            if (x >= bx && x < bx + w / 6 && y >= by && y < by + h / 6) {
                r = 230 - (x - bx) % 50;
                g = 40;
                b = 90 + (y - by) % 30;
            }
            f[static_cast<size_t>(y) * w + x] = 0xff000000u | (static_cast<uint32_t>(r & 255) << 16) |
                                                (static_cast<uint32_t>(g & 255) << 8) | static_cast<uint32_t>(b & 255);
        }
    }
    return f;
}

}  // namespace bench
