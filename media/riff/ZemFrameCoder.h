#pragma once
// Coding of one ZEM video frame into a payload (ZemPayload.h): the key or
// difference choice of the raw, YV12 and RGB codecs and the DCT codecs'
// choice between a non-key and a key record. Shared by the file writer
// (CAviFile) and every other producer of ZEM frames (network streams), so
// that both make the same decisions.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "DctEnc.h"
#include "Huffman.h"
#include "ZemPayload.h"

namespace zemriff::codec {

// Blocks of frame size. Fresh memory costs a page fault for each page the
// coder first touches, and a 1080p frame's buffers are megabytes: a block
// of kLargeBlockBytes or more is mapped on its own, aligned to and asking
// the system for 2 MiB pages, so that it faults in a few hundred times
// fewer steps (sanitizer builds take it from the heap, aligned and
// cleared). A large block starts cleared (fresh mapped pages); a small one
// comes from malloc, uncleared. FreeBlock takes the size AllocBlock was
// given.
constexpr size_t kLargeBlockBytes = size_t(2) << 20;
void* AllocBlock(size_t bytes);
void FreeBlock(void* p, size_t bytes) noexcept;

// Deleter of a block of n bytes.
struct BlockFree {
    size_t n = 0;
    void operator()(uint8_t* b) const { FreeBlock(b, n); }
};

// A byte buffer that never shrinks; contents beyond what was written are
// unspecified except where a caller zeroes them.
struct Bytes {
    std::unique_ptr<uint8_t[], BlockFree> p;
    size_t n = 0;
    uint8_t* Get(size_t want)
    {
        if (want > n) Renew(want);
        return p.get();
    }
    // The first `want` bytes cleared. A large fresh block comes from the
    // system already cleared, so its pages are only touched when used.
    uint8_t* GetZeroed(size_t want)
    {
        if (want > n) {
            Renew(want);
            if (want >= kLargeBlockBytes) return p.get();
        }
        std::memset(p.get(), 0, want);
        return p.get();
    }

private:
    void Renew(size_t want)
    {
        p.reset();
        n = 0;
        p = std::unique_ptr<uint8_t[], BlockFree>(static_cast<uint8_t*>(AllocBlock(want)), BlockFree{want});
        n = want;
    }
};

// Allocator of frame-sized vectors through AllocBlock.
template <class T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(AllocBlock(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeBlock(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const BlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Buffers one encoder thread codes in: its own Huffman coder, the payload
// (A), a work buffer (B) and a second payload (C, run-length words).
struct EncodeWork {
    CHuffman huff;
    Bytes a, b, c;
    // Sizes the buffers for contents of up to `content` bytes, so that
    // coding frames allocates nothing.
    void Reserve(size_t content);
};

// Length-word flags of the codec's key and difference payloads.
uint32_t KeyFlags(int32_t codec);
uint32_t DiffFlags(int32_t codec);
// Distance of the key-frame byte differences: 3 for "ZEM4", 6 for "ZEM5",
// else 0 (none).
size_t KeyGroup(int32_t codec);
// Frame buffers hold the content rounded up to whole words, the tail zero,
// so that the difference words of an odd-sized content are defined.
size_t FrameBufBytes(size_t content);

// The payload of one frame of codecs 0, 1, 4, 5, 8. cur holds `size`
// content bytes; prev the previous frame's (NULL for a key frame), both
// FrameBufBytes(size) long. Codecs 4 and 5 turn a difference into a key
// frame when the key frame's payload is no larger. Returns the payload
// size; *payload points into the work buffers, *key says what was made.
// onCaller is kept for the callers: the difference is now made inside the
// run-length pass on the calling thread, whatever it says.
uint32_t EncodePayload(EncodeWork& w, int32_t codec, const uint8_t* cur, const uint8_t* prev, uint32_t size, bool* key,
                       const uint8_t** payload, bool onCaller);

// One DCT record of a picture with an encoder in direct mode (own
// buffers): a non-key record unless *key, a key record when the non-key
// transform fails (a DCT+ frame unfit for prediction), and for codec 6 a
// key record when the non-key one has at least pixels / 10 bytes and the
// key one is shorter. rec and rec2 hold RecordBufferBytes() each. Returns
// the record length (0 when the coder could not code), *record the buffer
// that holds it and *key what it is.
int32_t EncodeDctRecord(CDctEnc& enc, int32_t codec, unsigned int* picture, int64_t pixels, bool* key, uint8_t* rec,
                        uint8_t* rec2, uint8_t** record);

}  // namespace zemriff::codec
