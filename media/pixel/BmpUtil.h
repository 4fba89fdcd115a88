#pragma once
// CBmpUtil: the pixel library. Every operation is static; no object is made.
// Pixel layouts, the two YUV conventions and the row-order flag `bottomUp`
// are described at the declarations below. Pixel operations never report
// failure; frames have rows without gaps; positions are (column, row) from
// the top-left pixel.

#include <cstdint>

class CBmpUtil {
public:
    virtual ~CBmpUtil();

    // ==== formats, conversion pool, codec frame conversions, frame add/subtract,
    //      platform-buffer conversions ====
    // ==== end formats ====

    // ==== stretch, shrink, frame scalers, drawing ====
    // ==== end scalers and drawing ====

    // ==== DCT and IDCT block kernels ====
    // ==== end DCT kernels ====
};
