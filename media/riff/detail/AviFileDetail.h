/*
 * Gives AVI header code its byte-level vocabulary: a four-byte tag comparison and the positions of
 * avih and strh fields, counted from the start of the chunk body, after its tag and size.
 */
#pragma once
// Little-endian field access and FourCC helpers shared by the AviFile sources.

#include <cstdint>
#include <cstring>

#include "RiffBytes.h"

namespace zemriff::detail {

using namespace zemriff::bytes;

// Compares exactly four bytes, so neither side needs a terminating zero, but both must have four
// readable bytes.
inline bool Is(const char* a, const char* b) { return std::memcmp(a, b, 4) == 0; }

// Offsets inside the headers.
constexpr uint32_t kAvihMicroSec = 0;
constexpr uint32_t kAvihMaxBytes = 4;
constexpr uint32_t kAvihFlags = 12;
constexpr uint32_t kAvihTotalFrames = 16;
constexpr uint32_t kAvihInitialFrames = 20;
constexpr uint32_t kAvihStreams = 24;
constexpr uint32_t kAvihSuggested = 28;
constexpr uint32_t kAvihWidth = 32;
constexpr uint32_t kAvihHeight = 36;
constexpr uint32_t kStrhType = 0;
constexpr uint32_t kStrhHandler = 4;
constexpr uint32_t kStrhInitialFrames = 16;
constexpr uint32_t kStrhScale = 20;
constexpr uint32_t kStrhRate = 24;
constexpr uint32_t kStrhLength = 32;
constexpr uint32_t kStrhSuggested = 36;
constexpr uint32_t kStrhSampleSize = 44;
constexpr uint32_t kIndexHeader = 24;

}  // namespace zemriff::detail
