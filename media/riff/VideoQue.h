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

#include "Que.h"
#include "RingBuf.h"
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

// Hand-over of a running reader to another consumer: every record still in
// `from` goes to `to` in its order, its time reduced by `minus`.
inline void MoveVideoQue(CQue* from, CQue* to, double minus)
{
    if (!from || !to || from == to) return;
    while (from->GetContentNum() > 0) {
        auto* rec = static_cast<tagVideoQUE*>(from->GetContent(1000));
        if (!rec) continue;
        rec->time -= minus;
        to->SetContent(rec);
    }
}

// The bytes held by `from` are written into `to`, waiting for room as long
// as it takes.
inline void MoveRingContent(CRingBuf* from, CRingBuf* to)
{
    if (!from || !to || from == to) return;
    uint8_t piece[4096];
    for (int32_t n = from->GetValidSize(); n > 0; n = from->GetValidSize()) {
        const int32_t take = n < int32_t(sizeof piece) ? n : int32_t(sizeof piece);
        if (!from->Read(piece, take, 0)) break;
        for (int32_t at = 0; at < take;) {
            const int32_t room = to->GetFreeSize();
            const int32_t k = room < take - at ? room : take - at;
            if (k > 0 && to->Write(piece + at, k, 0))
                at += k;
            else
                Sleep(1);
        }
    }
}
