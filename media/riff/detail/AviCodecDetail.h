#pragma once
// Shared pieces of the ZEM frame encoder and decoder: payload forms, the
// key-frame deltas and the state behind CAviFile::m_ZemCodec.
//
// Payload of one video chunk (little-endian words):
//   0 parts: 0 stored, 1 one Huffman stream, 8 eight Huffman parts
//   4 length word: bits 0-28 L, bit 29 key, bit 30 packed YV12, bit 31 Huffman
//   8 stored: L content bytes
//   8 Huffman: raw length R, then from bit 96 the table header and the codes,
//     up to byte 8 + L; eight parts: 8 u32 part starts (bit positions from
//     payload bit 0) at 8 + L, then a zero pad byte when 8 + L is odd.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "AviFile.h"
#include "AviThreadDetail.h"
#include "DctEnc.h"
#include "Huffman.h"

namespace zemriff::codec {

constexpr uint32_t kKeyBit = 0x20000000u;
constexpr uint32_t kYV12Bit = 0x40000000u;
constexpr uint32_t kHuffmanBit = 0x80000000u;
constexpr uint32_t kLengthMask = 0x1FFFFFFFu;
constexpr uint32_t kRunMark = 0x77000000u;
constexpr uint32_t kMaxRun = 0xFFFFFFu;

enum class Content { YV12, RGB24, RGB32, Dct, None };
Content ContentOfCodec(int32_t codec);
// Whether the codec's Huffman header is the frequency table ("ZEM0", "ZEM1").
bool UsesFreqTable(int32_t codec);
int32_t CodecOfFourCC(uint32_t fcc);

// A byte buffer that never shrinks; contents beyond what was written are
// unspecified except where a caller zeroes them.
struct Bytes {
    std::unique_ptr<uint8_t[]> p;
    size_t n = 0;
    uint8_t* Get(size_t want)
    {
        if (want > n) {
            p.reset(new uint8_t[want]);
            n = want;
        }
        return p.get();
    }
};

// Room for a payload of `contentBytes` content: the stored form, or a
// Huffman form (written only when smaller) with its header, part table,
// pad and the coder's 3 spare bytes.
size_t PayloadCapacity(size_t contentBytes);
// Room for the run-length words of `contentBytes` difference bytes.
size_t RunLengthCapacity(size_t contentBytes);

// Codes `content` into `out` as the eight-part Huffman form when that is
// smaller than the stored form, else as the stored form. flags are the
// length-word bits besides L and bit 31. Returns the payload size (the
// pad byte included). out holds PayloadCapacity(n).
// The DCT codecs' forms (dct set) never carry bit 31 (the parts word says
// Huffman) and may use one part (parts 1: no part table, no pad).
uint32_t BuildPayload(CHuffman& huff, const uint8_t* content, uint32_t n, uint32_t flags, bool freqTable, uint8_t* out,
                      bool dct = false, uint32_t parts = 8);
// The stored form {0, n | flags, content}; returns n + 8.
uint32_t StoredPayload(const uint8_t* content, uint32_t n, uint32_t flags, uint8_t* out);
// Size the eight-part form of content would take (estimate from the code
// lengths; exact), or UINT32_MAX when it would not be smaller than stored.
uint32_t EstimatePayload(CHuffman& huff, const uint8_t* content, uint32_t n, bool freqTable);

// Byte-wise a - b and a + b (modulo 256) into dst. Large frames go to the
// pixel library's workers; small ones, and callers that already run in
// parallel (onCaller), stay on the calling thread.
void SubBytes(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t n, bool onCaller);
void AddBytes(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t n, bool onCaller);

// Key-frame deltas: every group of `group` bytes but the first minus the
// group before it, byte-wise. Undo adds them back in place.
void MakeKeyDeltas(const uint8_t* in, uint8_t* out, size_t n, size_t group);
void UndoKeyDeltas(uint8_t* buf, size_t n, size_t group);

// Content of a payload into out (at most capacity bytes); -1 when damaged.
// With a pool of 2 or more threads, eight-part payloads are decoded by parts.
class JobPool;
// dct: Huffman coded exactly when the parts word is not 0 (bit 31 unused).
int64_t DecodePayload(const uint8_t* p, uint32_t size, uint8_t* out, uint32_t capacity, bool freqTable, CHuffman& huff,
                      JobPool* pool, bool dct = false);

// A few long-lived worker threads that run one function per job; Run
// gives one job to each of `jobs.size()` workers and returns when all are
// done. Used by the Huffman decode of eight-part payloads.
class JobPool {
public:
    // Starts `threads` workers. When one cannot be started, those that did
    // are stopped again and the pool has none (Size 0).
    explicit JobPool(int32_t threads);
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;
    int32_t Size() const { return m_Size; }
    void Run(std::vector<std::function<void()>>& jobs);

private:
    void Loop(size_t k);
    void Stop();
    zemriff::detail::ThreadGroup m_Threads;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    std::vector<std::function<void()>*> m_Job;  // one slot per worker (m_Lock)
    size_t m_Pending = 0;                       // m_Lock
    bool m_Stop = false;                        // m_Lock
    int32_t m_Size = 0;
};

// Buffers one encoder thread codes in: its own Huffman coder, the payload
// (A), a work buffer (B) and a second payload (C, run-length words).
struct EncodeWork {
    CHuffman huff;
    Bytes a, b, c;
};

// A converted frame shared between the frame that made it and the next
// frame's difference; freed with its last user.
using FrameBuf = std::shared_ptr<std::vector<uint8_t>>;

struct WriteReq {
    FrameBuf cur;
    FrameBuf prev;
    int32_t size = 0;  // content bytes, 0 = empty chunk
    bool key = false;
    uint32_t frameNo = 0;
};

}  // namespace zemriff::codec

struct CAviFile::tagZemCodecState {
    // ---- encoder ----
    int32_t inputMode = 0;
    int32_t contentBytes = 0;
    zemriff::codec::EncodeWork work;    // single-threaded mode
    zemriff::codec::FrameBuf frame[2];  // m_ZEEncodeBuf: current and previous content
    bool havePrev = false;
    // threaded mode
    zemriff::detail::ThreadGroup writers;  // the Huffman write threads
    std::vector<std::unique_ptr<zemriff::codec::EncodeWork>> writerWork;
    std::mutex gate;  // requests and the count of frames in flight
    std::condition_variable gateCv;
    std::deque<zemriff::codec::WriteReq> queue;
    bool stopWriters = false;
    int32_t busy = 0;         // requests taken and not yet written
    uint32_t curFrameNo = 0;  // m_CurFrameNo (gate)
    std::mutex orderLock;     // in-order writing
    std::condition_variable orderCv;
    uint32_t writeTargetFrameNo = 0;        // m_WriteTargetFrameNo (orderLock)
    zemriff::codec::FrameBuf oldEncodeBuf;  // m_OldEncodeBuf
    std::unique_ptr<CDctEnc> dctEnc;        // DCT codecs: transform on the caller, entropy on the writers
    zemriff::codec::Bytes dctRecord;        // single-threaded mode: records
    zemriff::codec::Bytes dctRecord2;
    // Frame buffers made so far; one held by nothing else is free to reuse
    // (the caller's thread only takes, workers only let go).
    std::vector<zemriff::codec::FrameBuf> framePool;
    // ---- decoder ----
    zemriff::codec::Content kind = zemriff::codec::Content::None;
    bool freqTable = false;
    uint32_t fcc = 0;
    uint32_t refBytes = 0;        // content bytes a difference is added over
    zemriff::codec::Bytes ref;    // m_Buf[1]
    zemriff::codec::Bytes diff;   // m_Buf[2]
    zemriff::codec::Bytes coded;  // m_Buf[3]
    zemriff::codec::Bytes widen;  // RGB24 widened for the YV12 outputs
    zemriff::codec::Bytes crop;
    size_t codedCapacity = 0;
    int32_t videoFrameMode = -1;  // output mode m_VideoFrame was made in
    std::unique_ptr<zemriff::codec::JobPool> decodePool;
    CHuffman decodeHuff;  // m_HuffmanObj
    std::unique_ptr<CDctEnc> dctDec;
    zemriff::codec::Bytes dctScratch;  // output of frames decoded on the way
};
