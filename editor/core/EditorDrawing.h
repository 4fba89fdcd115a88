#pragma once
// The editor's additions to the framework's bitmap drawing helpers: filled
// pie sectors and ellipses, antialiased like the framework's own shapes.

#include <cstdint>

#include "MyCGContext.h"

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
