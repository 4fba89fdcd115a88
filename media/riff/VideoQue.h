#pragma once
// tagVideoQUE: one decoded frame handed from a reader's decode or play thread
// to its consumer through a CQue. The record is one 32-byte aligned block
// (AllocVideoQue) made by the thread and freed by the consumer
// (FreeVideoQue, or _aligned_free). Its layout is fixed, packed without gaps, so that the
// pixels start 32 bytes into the block and are 32-byte aligned:
//
//   offset  0  i32     cx    width of the picture (the crop size when cropping)
//   offset  4  i32     cy    height of the picture
//   offset  8  i32     size  bytes of pixels; 0 = the frame could not be decoded
//   offset 12  double  time  the frame's time in seconds
//   offset 20  12 bytes the allocator's own (a mark and the room for pixels)
//   offset 32  pixels  cx x cy x 4 bytes in the reader's output mode
//
// A naturally aligned struct would put `time` at offset 16, so the record is
// declared packed and its offsets are checked below.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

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

namespace videoque_detail {

// Records of whole pictures, freed by the consumer and made again by the
// producer dozens of times a second, would each come as fresh pages that the
// kernel zeroes and faults in (a 4K picture is beyond what the allocator
// ever keeps). A few freed records are kept here for the next record of the
// same size; their pixels are written whole by the producer, so the old
// contents never show.
constexpr size_t kCacheFrom = 64 << 10;  // smaller records: the allocator's own
constexpr size_t kCached = 4;
constexpr uint32_t kMark = 0x5651524Bu;  // the record came from AllocVideoQue

struct RecordCache {
    std::mutex lock;  // records and count
    tagVideoQUE* records[kCached] = {};
    size_t count = 0;  // records[0] the oldest
};

inline RecordCache& Cache()
{
    static RecordCache cache;
    return cache;
}

inline void SetRoom(tagVideoQUE* q, size_t pixelBytes)
{
    const uint64_t room = pixelBytes;
    std::memcpy(q->reserved, &kMark, 4);
    std::memcpy(q->reserved + 4, &room, 8);
}

// The room for pixels of a record made by AllocVideoQue, else 0.
inline size_t Room(const tagVideoQUE* q)
{
    uint32_t mark = 0;
    uint64_t room = 0;
    std::memcpy(&mark, q->reserved, 4);
    std::memcpy(&room, q->reserved + 4, 8);
    return mark == kMark ? static_cast<size_t>(room) : 0;
}

}  // namespace videoque_detail

// A new record with room for pixelBytes bytes of pixels; header zeroed except
// cx and cy (and the allocator's own bytes). The pixels are not cleared: the
// producer writes them. NULL when the memory cannot be had.
inline tagVideoQUE* AllocVideoQue(int32_t cx, int32_t cy, size_t pixelBytes)
{
    namespace d = videoque_detail;
    tagVideoQUE* q = nullptr;
    if (pixelBytes >= d::kCacheFrom) {
        tagVideoQUE* stale[d::kCached] = {};
        size_t staleCount = 0;
        {
            d::RecordCache& c = d::Cache();
            std::lock_guard<std::mutex> lock(c.lock);
            for (size_t i = c.count; i-- > 0;) {
                if (d::Room(c.records[i]) != pixelBytes) continue;
                q = c.records[i];
                for (size_t j = i; j + 1 < c.count; ++j) c.records[j] = c.records[j + 1];
                --c.count;
                break;
            }
            if (!q) {
                // The pictures changed size: the kept records serve no one.
                for (size_t i = 0; i < c.count; ++i) stale[staleCount++] = c.records[i];
                c.count = 0;
            }
        }
        for (size_t i = 0; i < staleCount; ++i) _aligned_free(stale[i]);
    }
    if (!q) q = static_cast<tagVideoQUE*>(_aligned_malloc(tagVideoQUE::kHeaderBytes + pixelBytes, tagVideoQUE::kAlign));
    if (!q) return nullptr;
    std::memset(static_cast<void*>(q), 0, tagVideoQUE::kHeaderBytes);
    q->cx = cx;
    q->cy = cy;
    videoque_detail::SetRoom(q, pixelBytes);
    return q;
}

// Gives a record back (NULL: nothing). A record of AllocVideoQue may also be
// freed with _aligned_free, as consumers of old do.
inline void FreeVideoQue(tagVideoQUE* q)
{
    namespace d = videoque_detail;
    if (!q) return;
    if (d::Room(q) < d::kCacheFrom) {
        _aligned_free(q);
        return;
    }
    tagVideoQUE* evicted = nullptr;
    {
        d::RecordCache& c = d::Cache();
        std::lock_guard<std::mutex> lock(c.lock);
        if (c.count == d::kCached) {
            evicted = c.records[0];
            for (size_t j = 0; j + 1 < c.count; ++j) c.records[j] = c.records[j + 1];
            --c.count;
        }
        c.records[c.count++] = q;
    }
    _aligned_free(evicted);
}

// Frees the records kept for reuse (a player that stopped playing).
inline void TrimVideoQueCache()
{
    namespace d = videoque_detail;
    tagVideoQUE* kept[d::kCached] = {};
    size_t n = 0;
    {
        d::RecordCache& c = d::Cache();
        std::lock_guard<std::mutex> lock(c.lock);
        for (size_t i = 0; i < c.count; ++i) kept[n++] = c.records[i];
        c.count = 0;
    }
    for (size_t i = 0; i < n; ++i) _aligned_free(kept[i]);
}

// Records kept for reuse now (tests).
inline size_t VideoQueCacheCount()
{
    videoque_detail::RecordCache& c = videoque_detail::Cache();
    std::lock_guard<std::mutex> lock(c.lock);
    return c.count;
}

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
                // Room is made by the ring's reader, whose reads wake this.
                to->WaitUntil([to](int32_t) { return to->GetFreeSize() > 0; }, INFINITE);
        }
    }
}
