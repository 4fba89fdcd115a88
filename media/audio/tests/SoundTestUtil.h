#pragma once
// Helpers shared by the sound tests: WAV images made by hand, and the
// shared temporary folders, file helpers and outside tools.

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace soundtest {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
// A chunk: id, 32-bit size, body (no pad added).
void Chunk(Bytes& b, const char* id, const Bytes& body, uint32_t sizeOverride = 0xFFFFFFFEu);
// A 16-byte PCM "fmt " body.
Bytes PcmFmt(int channels, int rate, int bits);
// A 40-byte extensible "fmt " body.
Bytes ExtFmt(int channels, int rate, int bits, uint32_t mask, int cbSize = 22, bool floatSub = false);
// "RIFF" size "WAVE" then the given chunk bytes.
Bytes Riff(const Bytes& chunks);

// Temporary folders, whole files and outside tools: the shared test helpers.
using zemtest::FindTool;
using zemtest::ReadFileBytes;
using zemtest::RunTool;
using zemtest::TempDir;
using zemtest::WriteFileBytes;

// Deterministic pseudo-random bytes.
Bytes Noise(size_t n, uint32_t seed);

}  // namespace soundtest
