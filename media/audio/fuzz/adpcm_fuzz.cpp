// ZE-ADPCM blocks from a file: any size, any header values.

#include "Adpcm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    const int channels = data[0] & 3;
    CAdpcm a;
    std::vector<uint8_t> pcm((size - 1) * 4 + 16);
    const int n = a.Decode(data + 1, static_cast<int>(size - 1), channels, pcm.data());
    if (n > 0) {
        // Coding the decoded samples again never overruns the block either.
        std::vector<uint8_t> block(static_cast<size_t>(n) / 4 + 8);
        a.Encode(pcm.data(), n, channels, block.data());
    }
    return 0;
}
