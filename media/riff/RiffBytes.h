/*
 * Reads and writes little-endian integers one byte at a time, so neither the host's byte order nor
 * the pointer's alignment matters; no length is checked, so callers must guarantee the buffer's
 * size.
 */
#pragma once
// Little-endian fields and FourCCs of RIFF headers, for every reader of the
// container's headers (the media library's and the player's).

#include <cstdint>

namespace zemriff::bytes {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p)
{
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
// Keeps only the low 16 bits: 0x12345 is stored as 45 23.
inline void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v)
{
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t FCC(const char* s)
{
    // Cast through uint8_t first, since a negative char would spread its sign into the higher
    // bytes. "RIFF" gives 0x46464952, the value Get32 reads from those four bytes.
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}
}  // namespace zemriff::bytes
