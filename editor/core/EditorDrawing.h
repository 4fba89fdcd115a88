#pragma once
// The editor's additions to the framework's bitmap drawing helpers: filled
// pie sectors and ellipses, antialiased like the framework's own shapes, a
// context with a caller-given default font size, and text placed by the top
// of its line. Same threading and pixel conventions as MyCGContext.h.

#include <cstdint>

#include "MyCGContext.h"

namespace zemcut {

// A pie sector: from the centre, an arc of `radius` from `startAngle` to
// `endAngle` (radians), closed and filled with `color` (0xAARRGGBB). Centre
// and angles are in the bitmap's own y-up frame: origin at the bottom left,
// angles counter-clockwise from the x axis, the arc always drawn
// counter-clockwise (so an end angle below the start takes the long way).
void FillMyCGContextArc(tagMyCGContextRef* ctx, double cx, double cy, uint32_t color, double radius, double startAngle,
                        double endAngle);

// The ellipse inscribed in the rectangle x, y, w, h, top-left coordinates
// like the rectangle helpers, filled with `color` (0xAARRGGBB).
void FillMyCGContextEllipse(tagMyCGContextRef* ctx, int x, int y, int w, int h, uint32_t color);

// As CreateMyCGContext over the caller's buffer, with the default font at
// `fontSize` points (pixels of the bitmap) instead of 11 x the display
// scale. (The device and the generic RGB spaces are one and the same on a
// QImage.) NULL for an empty size or no buffer. DeleteMyCGContext ends it.
tagMyCGContextRef* CreateMyCGContextEx(int width, int height, void* pixels, int fontSize);

// One line of UTF-8 text whose line starts at y (top-left coordinates): the
// baseline lies one font size below y, in the selected font and size, else
// the default ones, whatever program is running.
void DrawMyCGContextTextTop(tagMyCGContextRef* ctx, int x, int y, const char* text);

}  // namespace zemcut
