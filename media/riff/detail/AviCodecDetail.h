#pragma once
// Shared pieces of the ZEM frame encoder and decoder of CAviFile: the
// decode thread pool and the state behind CAviFile::m_ZemCodec. The payload
// forms themselves are ZemPayload.h.

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "AviFile.h"
#include "AviThreadDetail.h"
#include "DctEnc.h"
#include "Huffman.h"
#include "ZemFrameCoder.h"
#include "ZemPayload.h"

namespace zemriff::codec {

// A few long-lived worker threads that run one function per job; Run
// gives one job to each of `jobs.size()` workers and returns when all are
// done. Used by the Huffman decode of eight-part payloads.
class JobPool : public PartDecoder {
public:
    // Starts `threads` workers. When one cannot be started, those that did
    // are stopped again and the pool has none (Size 0).
    explicit JobPool(int32_t threads);
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;
    int32_t Size() const { return m_Size; }
    void Run(std::vector<std::function<void()>>& jobs);
    int32_t PartThreads() const override { return m_Size; }
    bool DecodeParts(CHuffman& huff, const uint8_t* data, int32_t dataBytes, uint8_t* out, const HuffmanPart* parts,
                     int32_t count) override;

private:
    void Loop(size_t k);
    void Stop();
    zemriff::detail::ThreadGroup m_Threads;
    std::mutex m_Lock;  // the job slots, the pending count and the stop flag below
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    std::vector<std::function<void()>*> m_Job;  // one slot per worker (m_Lock)
    size_t m_Pending = 0;                       // m_Lock
    bool m_Stop = false;                        // m_Lock
    int32_t m_Size = 0;
};

// UndoKeyDeltas with the pool's workers: each takes one piece, then the
// carries of the pieces before it are added. The same bytes as
// UndoKeyDeltas; small buffers and pools of one worker stay on the caller.
void UndoKeyDeltasOnPool(JobPool& pool, uint8_t* buf, size_t n, size_t group);

// Bytes a new vector leaves as the allocation gave them: a frame buffer of
// 1080p DCT coefficients is 6 MB, and clearing it on the thread that feeds
// the coder cost more than the transform of a frame. The blocks come from
// AllocBlock.
template <class T>
struct UninitAllocator : BlockAllocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept
    {
    }
    template <class U>
    bool operator==(const UninitAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using FrameBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// A converted frame shared between the frame that made it and the next
// frame's difference; freed with its last user.
using FrameBuf = std::shared_ptr<FrameBytes>;

// A frame buffer of bytes whose first `written` bytes every frame writes
// before the coder reads them; the rest (the pad the coder reads in whole
// words, the trailer parts a frame may leave out) starts cleared.
inline FrameBuf NewFrameBuf(size_t bytes, size_t written)
{
    auto b = std::make_shared<FrameBytes>(bytes);
    if (written < bytes) std::memset(b->data() + written, 0, bytes - written);
    return b;
}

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
    // Apart, so that a queued request wakes one idle writer and a written
    // frame wakes only a caller waiting for room, not every writer.
    std::condition_variable workCv;  // a request queued, or the writers stop
    std::condition_variable roomCv;  // a frame in flight written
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
    // Stage (threaded mode, once StartTransformStage ran): the caller puts
    // each picture into a free input set and queues it; the stage thread
    // makes the request and queues it for the write threads, so the caller's
    // next picture overlaps this one's work. The DCT codecs' sets hold the
    // converted planes (the stage runs the transform); the other codecs'
    // hold a copy of the caller's picture (the stage converts it). The stage
    // thread is then the only user of dctEnc's transform state, framePool
    // and oldEncodeBuf.
    struct StageJob {
        int32_t set = -1;  // input set, -1 = empty chunk
        int32_t key = 0;
    };
    zemriff::detail::ThreadGroup stage;
    std::mutex stageLock;  // the members below
    std::condition_variable stageCv;
    std::deque<StageJob> stageQueue;
    // Made before the thread starts (a copy set grows on the caller when it
    // is free), freed after it ends.
    std::vector<std::vector<uint8_t, zemriff::codec::BlockAllocator<uint8_t>>> inputSets;
    std::vector<int32_t> freeSets;
    bool stageOn = false;
    bool stageBusy = false;  // a job taken and not yet queued for the writers
    bool stopStage = false;
    bool stageHadPicture = false;  // the caller's: a picture was queued
    // ---- decoder ----
    zemriff::codec::Content kind = zemriff::codec::Content::None;
    bool freqTable = false;
    uint32_t fcc = 0;
    uint32_t refBytes = 0;        // content bytes a difference is added over
    zemriff::codec::Bytes ref;    // m_Buf[1]
    zemriff::codec::Bytes coded;  // m_Buf[3]
    zemriff::codec::Bytes widen;  // RGB24 widened for the YV12 outputs
    zemriff::codec::Bytes crop;
    size_t codedCapacity = 0;
    int32_t videoFrameMode = -1;  // output mode m_VideoFrame holds the held frame in, -1 none
    std::unique_ptr<zemriff::codec::JobPool> decodePool;
    CHuffman decodeHuff;  // m_HuffmanObj
    std::unique_ptr<CDctEnc> dctDec;
    zemriff::codec::Bytes dctScratch;  // output of frames decoded on the way
};
