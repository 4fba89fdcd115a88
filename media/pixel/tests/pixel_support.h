#pragma once
// Frames and random data for the pixel tests.
#include <cstdint>
#include <random>
#include <vector>

namespace pixtest {

// Seeded generator; the seed is printed by the tests on failure.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);
// Bytes drawn from values that sit on the clamps and offsets of the equations.
std::vector<uint8_t> EdgeBytes(size_t n, uint32_t seed);
std::vector<uint32_t> RandomRGB32(int32_t w, int32_t h, uint32_t seed);

}  // namespace pixtest
