#pragma once
// Internal to the frame scaler sources: the three frame layouts they scale,
// where the chroma planes lie, and the band entry the pool commands run.

#include <cstddef>
#include <cstdint>

namespace zem_scale {

// YV12: Y, then two chroma planes of w/2 x h/2. YV12A: Y, then w/2 x h/2
// chroma pairs. RGB32: w x h pixels of 4 bytes.
enum class Layout { YV12, YV12A, RGB32 };

size_t FrameBytes(Layout layout, int32_t w, int32_t h);
// Byte offset of chroma plane `plane` (0 or 1; YV12A has only plane 0).
size_t ChromaOffset(int32_t w, int32_t h, int32_t plane);

// Destination rows [first, first + count) by area average (shrink) or
// bilinear enlargement, chroma rows of the band's row pairs included.
void RunBand(Layout layout, bool shrink, const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW,
             int32_t dstH, int32_t first, int32_t count);

// Column span of one destination pixel in the area average: the end
// columns weighted (wA, hB), whole columns ixA+1 .. midEnd-1 plus `extra`
// more clamped to ixBc (the last source column).
struct AreaCol {
    int32_t ixA;
    int32_t midEnd;
    int32_t extra;
    int32_t ixBc;
    float wA;  // 1 - hA
    float hB;
};

// Stages of the area average over one row of dstW destination pixels, with
// one float per plane byte (4 per 32-bit pixel, the 4th unused):
//   sums:   per pixel, wA*s[ixA] + (whole columns as an integer) + hB*s[ixBc]
//   first:  total = w * rs          add: total = total + rs
//   finish: byte = trunc(((total + gB*rs) * sx) * sy), clamped; 32-bit pixels
//           get 255 in byte 3.
// Every form performs these float operations in this order, lane by lane.
struct AreaStages {
    void (*sums)(const uint8_t* s, const AreaCol* cols, int32_t dstW, float* out);
    void (*first)(const float* rs, float w, float* total, size_t n);
    void (*add)(const float* rs, float* total, size_t n);
    void (*finish)(const float* total, const float* rs, float gB, float sx, float sy, uint8_t* d, int32_t dstW);
};
#if defined(__x86_64__) || defined(_M_X64)
const AreaStages& AreaSse2(int32_t bpp);  // bpp 1 or 4
#endif

// Columns of the bilinear kernels: pair (ix, ixr) and fraction wx.
struct BiCol {
    int32_t ix;
    int32_t ixr;
    float wx;
};
// One bilinear destination row of dstW pixels between source rows up and lo:
// trunc((ul*(1-wx) + ur*wx)*(1-wy) + (ll*(1-wx) + lr*wx)*wy), clamped;
// 32-bit pixels get 255 in byte 3. Same float operations in every form.
using BiRowFn = void (*)(const uint8_t* up, const uint8_t* lo, const BiCol* cols, int32_t dstW, float wy, uint8_t* d);
#if defined(__x86_64__) || defined(_M_X64)
BiRowFn BilinearSse2(int32_t bpp);  // bpp 1 or 4
#endif

// `rows` rows of `bytes` bytes between buffers of the given row sizes.
void CopyRows2D(const uint8_t* src, int64_t srcRow, uint8_t* dst, int64_t dstRow, int64_t bytes, int32_t rows);
// A sw x sh plane placed at (x, y) of a dw x dh plane; what falls outside
// the destination is skipped.
void PlaceRows(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh, int32_t x, int32_t y);

}  // namespace zem_scale
