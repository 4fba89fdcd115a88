#pragma once
// Sample access shared by the PCM processors of CWave: loads in the signed
// scale of each depth, and stores limited to the symmetric range.

#include <cstdint>

namespace wavesample {

inline bool SupportedBits(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Largest magnitude of a limited result: 127, 32767, 8388607, 2147483647.
inline int64_t Limit(int bits) { return (int64_t{1} << (bits - 1)) - 1; }

// Sample `index` of a packed buffer in its signed scale (8-bit: byte - 128).
inline int32_t Load(const uint8_t* buf, int bits, int64_t index)
{
    switch (bits) {
    case 8: return static_cast<int32_t>(buf[index]) - 128;
    case 16: {
        const uint8_t* p = buf + index * 2;
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }
    case 24: {
        const uint8_t* p = buf + index * 3;
        int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        return (v & 0x800000) ? v - 0x1000000 : v;
    }
    default: {
        const uint8_t* p = buf + index * 4;
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                    (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
    }
    }
}

// Stores v (in the signed scale; 8-bit gets + 128) as sample `index`,
// keeping the low bits of the depth.
inline void Store(uint8_t* buf, int bits, int64_t index, int64_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    switch (bits) {
    case 8: buf[index] = static_cast<uint8_t>(u + 128); break;
    case 16: {
        uint8_t* p = buf + index * 2;
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        break;
    }
    case 24: {
        uint8_t* p = buf + index * 3;
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
        break;
    }
    default: {
        uint8_t* p = buf + index * 4;
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
        p[3] = static_cast<uint8_t>(u >> 24);
        break;
    }
    }
}

// Limits y to the symmetric range of the depth, truncates toward zero and
// stores it; returns the limited value.
inline double StoreLimited(uint8_t* buf, int bits, int64_t index, double y)
{
    const double lim = static_cast<double>(Limit(bits));
    if (y > lim) y = lim;
    if (y < -lim) y = -lim;
    if (!(y == y)) y = 0;  // NaN from a broken record never becomes a wild store
    Store(buf, bits, index, static_cast<int64_t>(y));
    return y;
}

}  // namespace wavesample
