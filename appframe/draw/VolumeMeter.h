#pragma once
// The two-bar volume meter laid over a picture (player and editor): a white
// outline, each bar green in its lower half, yellow for the next 30 % and
// red at the top, lit up to the channel's level and black above it.

#include <cstdint>

// Draws the meter of mw x mh pixels into `pixels` (rows from the top, the
// first row being the meter's bottom once blended bottom-up), levels in
// percent (clamped to 0..100). Every pixel gets `alpha`; black becomes the
// half-transparent 0x80000000. Needs a QGuiApplication (the drawing context).
void DrawVolumeMeterBitmap(uint32_t* pixels, int32_t mw, int32_t mh, int32_t left, int32_t right, uint32_t alpha = 160);

// Lays the meter of a W x H picture (W / 20 x H / 4) bottom-up at (2, 2)
// into the picture (rows from the top). Nothing when it would be empty.
void AddVolumeMeter(uint32_t* picture, int32_t cx, int32_t cy, int32_t left, int32_t right);
