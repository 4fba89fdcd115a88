#pragma once
// Plain transcriptions of the scaling equations, written per pixel and per
// channel without any of the library's helpers, for the agreement tests.

#include <cstdint>
#include <random>
#include <vector>

namespace scale_ref {

using Pixels = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// Raw_Stretch / Raw_StretchX / Raw_HalfSIMD / Raw_EnLargeSIMD.
Pixels Stretch(const Pixels& src, int sw, int sh, int dw, int dh, bool nearest);
Pixels StretchX(const Pixels& src, int sw, int sh, int dw, int dh);
// Destination of ceil(sw/2) x ceil(sh/2); `fill` in pixels left unwritten.
Pixels Half(const Pixels& src, int sw, int sh, uint32_t fill);
Pixels EnLarge(const Pixels& src, int sw, int sh, int dw, int dh);

// Table shrink from the set-up equations (7-bit or 3-bit weights).
Pixels Shrink32(const Pixels& src, int sw, int sh, int dw, int dh, bool vertical);
Bytes Shrink8(const Bytes& src, int sw, int sh, int dw, int dh);

// Frame scalers, layout 0 = 4:2:0 planar, 1 = YV12A, 2 = 32-bit, with the
// destination rows cut into the bands the pool uses for `workers` workers.
Bytes ScaleFrame(int layout, const Bytes& src, int sw, int sh, int dw, int dh, int workers);
size_t FrameBytes(int layout, int w, int h);

inline Pixels RandomPixels(std::mt19937& rng, size_t n)
{
    Pixels p(n);
    for (auto& v : p) v = uint32_t(rng());
    return p;
}
inline Bytes RandomBytes(std::mt19937& rng, size_t n)
{
    Bytes p(n);
    for (auto& v : p) v = static_cast<uint8_t>(rng());
    return p;
}

}  // namespace scale_ref
