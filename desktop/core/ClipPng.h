#pragma once
// The PNG form that screenshots and most programs put on the clipboard
// (8 bits a channel, RGB or RGBA, not interlaced, no transparency chunk),
// decoded straight into the clip viewer's colour words: 0xAARRGGBB (B, G,
// R, A bytes in memory), alpha 255 for RGB, the channels as stored (no
// gamma or colour conversion), rows top first and exactly w words apart.
// These are the values Qt's general PNG reader gives for that form; every
// other form, and data this reader refuses, is left to it.
//
// Touches no shared state: any thread.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace screnvo {

enum class ClipPngResult {
    Decoded,  // the rows hold the picture
    Other,    // not this form, too large, or not readable here: nothing written
    Broken,   // the data ended or failed part way: the rows hold a partial picture
};

// At most this many pixels (256 MB of colour words), the general reader's
// own limit.
constexpr int64_t kClipPngPixelsMax = 67108864;

// `rows(w, h)` gives w x h words to fill (rows w apart), or null when they
// cannot be had (then the result is Other).
ClipPngResult DecodeClipPng(const uint8_t* data, size_t size, const std::function<uint32_t*(int32_t, int32_t)>& rows);

}  // namespace screnvo
