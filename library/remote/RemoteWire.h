#pragma once
// Byte-level pieces of the remote library protocol shared by the client and
// the server: little-endian fields, UTF-16LE paths and the bounds every
// length from the network is held to.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "NetProtocol.h"

namespace zemremote {

// The most one message can carry, and the most one read answers with.
constexpr uint32_t kMaxMessageBytes = zemnet::kMaxFragments * zemnet::kFragmentBytes;
constexpr uint32_t kMaxReadBytes = 64u << 20;
// Sides of pictures a peer may ask for.
constexpr uint32_t kMaxPictureSide = 8192;

inline uint32_t GetU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t GetU64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}

inline void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    const size_t at = out.size();
    out.resize(at + 8);
    std::memcpy(out.data() + at, &v, 8);
}

// UTF-8 of UTF-16LE code units (an odd last byte is ignored); unpaired
// surrogates become U+FFFD. NUL units are kept, so callers can refuse them.
std::string Utf16LEToUtf8(const uint8_t* data, size_t bytes);

// `text` cut to at most `size` - 1 bytes at a UTF-8 character boundary and
// terminated.
void CopyUtf8Cut(char* out, size_t size, const std::string& text);

}  // namespace zemremote
