// Random PNG data for the clip viewer's reader: it asks for rows only for
// a size within the bounds, never writes past them, and says Decoded only
// with every row filled.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ClipPng.h"

using namespace screnvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint32_t> rows;
    const ClipPngResult rc = DecodeClipPng(data, size, [&rows](int32_t w, int32_t h) -> uint32_t* {
        if (w <= 0 || h <= 0 || int64_t(w) * h > kClipPngPixelsMax) abort();
        // Keeps a run fast; the reader must take the refusal.
        if (int64_t(w) * h > (1 << 22)) return nullptr;
        rows.resize(size_t(w) * size_t(h));
        return rows.data();
    });
    if (rc == ClipPngResult::Decoded && rows.empty()) abort();
    return 0;
}
