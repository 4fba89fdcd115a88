#pragma once
// The five overlay buttons over the video picture (start, back 10 s, play or
// pause, forward 10 s, end): where they sit in a composed picture, which one
// a picture position points at, and the strip drawn from "control.png".
//
// Positions are picture pixels with y upwards from the bottom line; the
// composed picture itself is 0xAARRGGBB words with rows from the top.

#include <cstdint>

namespace zemplayer {

struct tagOverlayLayout {
    int32_t ox = 0;  // left
    int32_t oy = 0;  // bottom, upwards from the picture's bottom line
    int32_t ow = 0;
    int32_t oh = 0;
};

// "control.png": six 256 x 256 icons in a row; the strip: five icons with
// gaps of 32 pixels (icon k at x = 288k).
constexpr int32_t kControlImageCX = 1536;
constexpr int32_t kControlImageCY = 256;
constexpr int32_t kOverlayStripCX = 1408;
constexpr int32_t kOverlayStripCY = 256;
constexpr int32_t kOverlayButtons = 5;
// A press this long on button 0 or 4 in play-all mode changes the file.
constexpr uint32_t kOverlayLongPressMs = 1000;

// Mode 0 small at the top right, 1 large in the centre; any other mode has
// no buttons (a zero layout).
tagOverlayLayout ComputeOverlayLayout(int32_t mode, int32_t cx, int32_t cy);

// The button under picture position (px, py): 0..4, or -1 outside. Both
// edges count as inside, and the strip is cut in five equal parts, gaps
// included: the right edge itself gives 5, which callers treat as no button.
int32_t OverlayButtonAt(const tagOverlayLayout& layout, int32_t px, int32_t py);

struct tagOverlayState {
    bool playing = false;  // the bar shows the playing state: pause icon
    int32_t pointed = -1;
    bool pressed = false;
    bool longPress = false;  // pressed 1000 ms or more on button 0 or 4 in play-all mode
};

// Fills the 1408 x 256 strip from the 1536 x 256 image: used pixels (alpha
// 0x80 or more) keep their colour when their blue byte is 0xFF (symbols),
// the others take the button colour; every used pixel gets alpha 208, the
// rest become 0.
void BuildOverlayStrip(const uint32_t* image, const tagOverlayState& state, uint32_t* strip);

// Scales the strip to the layout and blends it bottom-up into the picture.
void AddOverlayStrip(const uint32_t* strip, const tagOverlayLayout& layout, uint32_t* picture, int32_t cx, int32_t cy);

}  // namespace zemplayer
