#pragma once
// Helpers shared by the pixel conversion sources (not part of the library's
// interface).
#include <cstddef>
#include <cstdint>

#include "BmpUtil.h"

namespace pixd {

// Per-thread scratch of at least `bytes` bytes, valid until the next call on
// the same thread.
uint8_t* Scratch(size_t bytes);
// Row y of `rows` rows, reversed when bottomUp is set.
int32_t DestRow(int32_t y, int32_t rows, uint32_t bottomUp);
// Packs planes (Y stride w, chroma stride w/2) into packed YV12 blocks.
void PackBlocks(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t w, int32_t h,
                uint32_t bottomUp, uint8_t* dst);
void PackBlockRow(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t pairs,
                  uint8_t* out);
void UnpackBlockRow(const uint8_t* blocks, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr);
// D over row pairs y = firstRow, firstRow + 2, ... while y < endRow: source
// planes with strides w and w/2, dw pixels to RGB32 rows y, y+1 (or dh-1-y,
// dh-2-y with bottomUp).
void PlanesToRGB32(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t w, uint32_t* dst,
                   int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t endRow, int32_t rIndex,
                   uint8_t alpha);
// The odd last row h - 1 of planes of w x h (strides w and w/2), paired with
// itself and with the last chroma row (grey when there is none), to the w
// pixels at out, as PlanesToRGB32 converts the others.
void PlanesLastRowToRGB32(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t w, int32_t h,
                          uint32_t* out, int32_t rIndex, uint8_t alpha);
// Registers the band routine of `code` and runs the banded job.
void RunBands(int32_t code, YV12CmdFn fn, const tagYV12Cmd& args, int32_t rows);
// The same for a job whose record holds only src, dst, w, h and bottomUp.
void RunFrameJob(int32_t code, YV12CmdFn fn, void* src, void* dst, int32_t w, int32_t h, uint32_t bottomUp);

}  // namespace pixd
