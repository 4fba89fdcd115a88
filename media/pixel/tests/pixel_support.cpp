/*
 * Makes repeatable test data: the same seed gives the same bytes, so a failing case can be run
 * again.
 */
#include "pixel_support.h"

#include <cstring>

namespace pixtest {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() >> 24);
    return v;
}

std::vector<uint8_t> EdgeBytes(size_t n, uint32_t seed)
{
    static const uint8_t kEdges[] = {0, 1, 15, 16, 17, 127, 128, 129, 234, 235, 236, 239, 240, 254, 255};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    // Picks one of the 15 listed values; sizeof counts elements because each is one byte.
    for (auto& b : v) b = kEdges[rng() % sizeof(kEdges)];
    return v;
}

std::vector<uint32_t> RandomRGB32(int32_t w, int32_t h, uint32_t seed)
{
    auto bytes = RandomBytes(static_cast<size_t>(w) * h * 4, seed);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    // Four random bytes become one pixel, alpha included.
    std::memcpy(px.data(), bytes.data(), bytes.size());
    return px;
}

}  // namespace pixtest
