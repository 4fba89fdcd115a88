#pragma once
// tagVideoQUE: one decoded frame handed from a reader's decode or play thread
// to its consumer through a CQue. The record is one 32-byte aligned block
// (_aligned_malloc) made by the thread and freed by the consumer
// (_aligned_free). Its layout is fixed, packed without gaps, so that the
// pixels start 32 bytes into the block and are 32-byte aligned:
//
//   offset  0  i32     cx    width of the picture (the crop size when cropping)
//   offset  4  i32     cy    height of the picture
//   offset  8  i32     size  bytes of pixels; 0 = the frame could not be decoded
//   offset 12  double  time  the frame's time in seconds
//   offset 20  12 bytes reserved
//   offset 32  pixels  cx x cy x 4 bytes in the reader's output mode
//
// A naturally aligned struct would put `time` at offset 16, so the record is
// declared packed and its offsets are checked below.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "winport.h"

#pragma pack(push, 1)
struct tagVideoQUE {
    int32_t cx;
    int32_t cy;
    int32_t size;
    double time;
    uint8_t reserved[12];
    // The pixels follow the header in the same block.
    uint8_t* Pixels() { return reinterpret_cast<uint8_t*>(this) + kHeaderBytes; }
    const uint8_t* Pixels() const { return reinterpret_cast<const uint8_t*>(this) + kHeaderBytes; }
    static constexpr size_t kHeaderBytes = 32;
    static constexpr size_t kAlign = 32;
};
#pragma pack(pop)

static_assert(offsetof(tagVideoQUE, cx) == 0);
static_assert(offsetof(tagVideoQUE, cy) == 4);
static_assert(offsetof(tagVideoQUE, size) == 8);
static_assert(offsetof(tagVideoQUE, time) == 12);
static_assert(offsetof(tagVideoQUE, reserved) == 20);
static_assert(sizeof(tagVideoQUE) == tagVideoQUE::kHeaderBytes);

// A new record with room for pixelBytes bytes of pixels; header zeroed except
// cx and cy. NULL when the memory cannot be had.
inline tagVideoQUE* AllocVideoQue(int32_t cx, int32_t cy, size_t pixelBytes)
{
    auto* q = static_cast<tagVideoQUE*>(_aligned_malloc(tagVideoQUE::kHeaderBytes + pixelBytes, tagVideoQUE::kAlign));
    if (!q) return nullptr;
    std::memset(static_cast<void*>(q), 0, tagVideoQUE::kHeaderBytes);
    q->cx = cx;
    q->cy = cy;
    return q;
}

inline void FreeVideoQue(tagVideoQUE* q) { _aligned_free(q); }
