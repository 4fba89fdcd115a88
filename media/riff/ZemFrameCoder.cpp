// Coding of one ZEM video frame: the key or difference payload of the raw,
// YV12 and RGB codecs, and the DCT codecs' record choice.

#include "ZemFrameCoder.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "AviFile.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEM_BLOCKS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define ZEM_BLOCKS_FROM_HEAP 1
#endif
#endif
#ifndef ZEM_BLOCKS_FROM_HEAP
#define ZEM_BLOCKS_FROM_HEAP 0
#endif

namespace zemriff::codec {

void* AllocBlock(size_t bytes)
{
    if (bytes < kLargeBlockBytes || ZEM_BLOCKS_FROM_HEAP) {
        // Sanitizer builds keep every block on the heap, where the
        // sanitizer sees it to its last byte.
        void* p = nullptr;
        if (bytes < kLargeBlockBytes) {
            p = std::malloc(bytes ? bytes : 1);
        } else if (posix_memalign(&p, kLargeBlockBytes, bytes) == 0) {
            std::memset(p, 0, bytes);
        }
        if (!p) throw std::bad_alloc();
        return p;
    }
    // Mapped with one large page of slack and trimmed to a large-page
    // boundary; the large pages the block fills whole are asked for as
    // large pages where the system has them (elsewhere the advice is
    // ignored). The partly used last one keeps small pages: a frame buffer
    // just over a large-page multiple would otherwise hold up to 2 MiB it
    // never uses.
    const size_t span = (bytes + kLargeBlockBytes - 1) / kLargeBlockBytes * kLargeBlockBytes;
    void* m = mmap(nullptr, span + kLargeBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<uint8_t*>(m);
    const auto at = reinterpret_cast<uintptr_t>(base);
    const size_t head = (kLargeBlockBytes - at % kLargeBlockBytes) % kLargeBlockBytes;
    if (head) munmap(base, head);
    if (kLargeBlockBytes - head) munmap(base + head + span, kLargeBlockBytes - head);
#ifdef MADV_HUGEPAGE
    if (const size_t whole = bytes / kLargeBlockBytes * kLargeBlockBytes) madvise(base + head, whole, MADV_HUGEPAGE);
#endif
    return base + head;
}

void FreeBlock(void* p, size_t bytes) noexcept
{
    if (!p) return;
    if (bytes < kLargeBlockBytes || ZEM_BLOCKS_FROM_HEAP)
        std::free(p);
    else
        munmap(p, (bytes + kLargeBlockBytes - 1) / kLargeBlockBytes * kLargeBlockBytes);
}

void EncodeWork::Reserve(size_t content)
{
    a.Get(PayloadCapacity(RunLengthCapacity(content)));
    b.Get(FrameBufBytes(content));
    c.Get(PayloadCapacity(RunLengthCapacity(content)));
}

uint32_t KeyFlags(int32_t codec) { return ContentOfCodec(codec) == Content::YV12 ? 0x60000000u : kKeyBit; }
uint32_t DiffFlags(int32_t codec) { return ContentOfCodec(codec) == Content::YV12 ? kYV12Bit : 0u; }
size_t KeyGroup(int32_t codec) { return codec == 4 ? 6 : codec == 5 ? 3 : 0; }

size_t FrameBufBytes(size_t content) { return (content + 3) / 4 * 4 + 4; }

uint32_t EncodePayload(EncodeWork& w, int32_t codec, const uint8_t* cur, const uint8_t* prev, uint32_t size, bool* key,
                       const uint8_t** payload, [[maybe_unused]] bool onCaller)
{
    const bool freq = UsesFreqTable(codec);
    const size_t group = KeyGroup(codec);
    uint8_t* a = w.a.Get(PayloadCapacity(RunLengthCapacity(size)));
    uint8_t* b = w.b.Get(FrameBufBytes(size));
    if (*key) {
        const uint8_t* content = cur;
        if (group) {
            MakeKeyDeltas(cur, b, size, group);
            content = b;
        }
        *payload = a;
        return BuildPayload(w.huff, content, size, KeyFlags(codec), freq, a);
    }
    const uint32_t words = (size + 3) / 4;
    uint8_t* c = w.c.Get(PayloadCapacity(RunLengthCapacity(size)));
    const uint32_t rl = 4 * RunLengthCodeDifference(cur, prev, words, c);
    if (!group) {
        *payload = a;
        return BuildPayload(w.huff, c, rl, DiffFlags(codec), freq, a);
    }
    // Both sizes are known exactly before anything is coded, so only the
    // form taken is coded: the key candidate when its payload is no larger.
    uint64_t diffCounts[256];
    const uint32_t diffSize = std::min<uint32_t>(EstimatePayload(w.huff, c, rl, freq, diffCounts), rl + 8);
    MakeKeyDeltas(cur, b, size, group);
    uint64_t counts[256];
    const uint64_t est = std::min<uint64_t>(EstimatePayload(w.huff, b, size, false, counts), uint64_t(size) + 8);
    if (est <= diffSize) {
        *key = true;
        *payload = c;
        return BuildPayload(w.huff, b, size, KeyFlags(codec), false, c, false, 8, true, counts);
    }
    *payload = a;
    return BuildPayload(w.huff, c, rl, DiffFlags(codec), freq, a, false, 8, true, diffCounts);
}

int32_t EncodeDctRecord(CDctEnc& enc, int32_t codec, unsigned int* picture, int64_t pixels, bool* key, uint8_t* rec,
                        uint8_t* rec2, uint8_t** record)
{
    *record = rec;
    int len = -1;
    if (!*key) {
        if (enc.ExeDCTAsNotKeyFrame(picture) < 0) {
            enc.m_ForcedKey = 1;  // a DCT+ frame unfit for prediction
        } else {
            len = enc.ExeEncodeAsNotKeyFrame(rec);
            if (codec == 6 && len >= pixels / 10) {
                const int keyLen = enc.ExeEncodeAsKeyFrame(rec2);
                if (keyLen >= 0 && keyLen < len) {
                    *record = rec2;
                    len = keyLen;
                    *key = true;
                }
            }
        }
    }
    if (len < 0) {
        // A key frame, asked for or replacing a failed non-key frame: the
        // coder's key-frame state starts again.
        enc.m_NotKeyCount = 0;
        enc.ExeDCTAsKeyFrame(picture);
        len = enc.ExeEncodeAsKeyFrame(rec);
        enc.m_ForcedKey = 0;
        *key = true;
    }
    return std::max(len, 0);
}

}  // namespace zemriff::codec
