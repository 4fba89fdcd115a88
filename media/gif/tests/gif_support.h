#pragma once
// Test helpers: a GIF byte builder, LZW code packing and ImageMagick's
// frames.

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace giftest {

// Packs (code, bits) pairs LSB first, as a GIF code stream.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& codes);

// A plain LZW stream for indexes below 2^m: clear, one root code per index
// (with a clear before the dictionary would grow past `bits`), end.
std::vector<uint8_t> SimpleLzw(const std::vector<uint8_t>& index, int m);

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    int disposal = 0;  // method 0-3
    int transparent = -1;
    int delay = 0;
    bool interlace = false;
    std::vector<uint32_t> local;  // RGB (0xRRGGBB), empty for none
    std::vector<uint8_t> index;   // display order
    bool gce = true;
    std::vector<uint8_t> lzw;  // when given, written as the code stream
    int minCodeSize = 8;       // with lzw
};

// Builds a GIF89a file; `global` colours as 0xRRGGBB (empty for none).
// Loop < 0 writes no NETSCAPE block.
std::vector<uint8_t> BuildGif(int width, int height, const std::vector<uint32_t>& global,
                              const std::vector<Frame>& frames, int loop = -1, bool trailer = true);

// Scratch files, whole files and outside tools: the shared test helpers.
using zemtest::FindTool;
using zemtest::ReadFileBytes;
using zemtest::RunTool;
using zemtest::Scratch;
using zemtest::WriteFileBytes;

// ImageMagick's coalesced frames as RGBA bytes (width x height x 4 each).
bool CoalesceRgba(const std::string& gif, int width, int height, std::vector<std::vector<uint8_t>>* frames);

}  // namespace giftest
