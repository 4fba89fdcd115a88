#pragma once
// The network frame encoder of one movie source (CZEUtil or CAFUtil) and the
// encode thread that runs it: decoded frames come in through the input
// queue, which the source's decode thread fills; encoded packets go out, one
// at a time, into the slot's frame queue, which the handle layer empties.
//
// Packet (a tagVideoQUE block, freed by its consumer with FreeVideoQue):
// cx, cy of the frame, size = chunk bytes + 12, time in seconds; then, from
// offset 32, the part a library server sends as it stands: u32 time in ms,
// u32 kind (1 key, 0 delta), u32 chunk bytes, the chunk.
//
// Locks: the owner calls every operation under its own source lock. The
// thread never takes that lock except when it gives up (no consumer for
// 10 s): it then takes it with a try-lock loop that yields to a stop
// request, so an owner holding the lock while it stops the thread never
// waits for a thread that waits for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Que.h"
#include "Worker.h"

class CNetFrameEncoder;

namespace zemplayer {

void FreeQueuedFrames(CQue* que);

// The give-up of a movie source (CZEUtil, CAFUtil; they make it a friend):
// when the source's lock can be had at once, close the source and drop the
// packet the consumer left (the stream has ended for it).
template <class Source>
bool TryGiveUpSource(void* self)
{
    auto* source = static_cast<Source*>(self);
    std::unique_lock<std::mutex> lock(source->m_Lock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    source->CloseLocked();
    FreeQueuedFrames(source->m_FrameQue);
    return true;
}

// The encode thread's clock, in ms with 32-bit wrap: GetTickCount unless a
// test replaced it. NULL puts GetTickCount back. Any thread.
using EncodeTickFn = uint32_t (*)();
void SetEncodeTickForTest(EncodeTickFn fn);
uint32_t EncodeTickNow();

// FreeQueuedFrames: takes every record out of a queue of tagVideoQUE
// records (frames or packets) and frees it; NULL items are dropped.

// A w x h RGB32 picture into dst at ow x oh: copied when the sizes agree,
// else scaled (CBmpUtil::Raw_Stretch).
void CopyToSize(const uint32_t* src, int32_t w, int32_t h, uint32_t* dst, int32_t ow, int32_t oh);

// ms without the consumer taking the previous packet after which the encode
// thread gives up.
constexpr uint32_t kEncodeConsumerLimitMs = 10000;
// A key frame is forced whenever the frame counter is a multiple of this.
constexpr uint32_t kEncodeKeyInterval = 30;

class CSourceEncoder {
public:
    // What the thread calls when it gives up: when the owner's source lock
    // can be had at once, stop the encoder (Stop, which then does not wait
    // for the calling thread), close the source and return true; false when
    // the lock is held (the thread tries again unless stopped).
    using GiveUpFn = bool (*)(void* owner);

    CSourceEncoder(void* owner, GiveUpFn giveUp);
    // Stops and frees everything (the owner normally did so already) and
    // waits until the thread no longer touches this object.
    ~CSourceEncoder();
    CSourceEncoder(const CSourceEncoder&) = delete;
    CSourceEncoder& operator=(const CSourceEncoder&) = delete;

    // The frames an encoder takes: RGB32 rows top-down; 4:2:0 planes Y, Cb,
    // Cr with rows bottom-up (CAviFile's 4:2:0 output) or top-down (the
    // platform reader's, turned over before they are encoded).
    enum class Input { RGB32, YV12BottomUp, YV12TopDown };
    // Sets up a new encoder for frames of width x height and starts the
    // thread, which puts packets into outQue. An encoder already there is
    // stopped first. false when the encoder cannot be set up (a mode that
    // does not take the input) or the thread not started (nothing then runs).
    bool Start(int32_t width, int32_t height, int32_t mode, int32_t quality, int32_t outHeight, int32_t rateLimit,
               Input input, CQue* outQue);
    // Stops the thread and frees the encoder. Frames left in the input
    // queue are freed.
    void Stop();
    // Stops the thread but keeps the encoder (playing stopped); Resume
    // starts it again. The key counter is kept.
    void Pause();
    void Resume();

    bool Exists() const { return m_Encoder != nullptr; }
    bool Yv12Input() const { return m_Input != Input::RGB32; }
    // The encoder's output size (the source size when there is no encoder).
    int32_t OutWidth() const;
    int32_t OutHeight() const;
    // The decode thread's target while an encoder exists.
    CQue* InputQueue() { return &m_InQue; }
    // 0 makes the next packet a key frame (first packet, after a seek).
    void ResetKeyCounter() { m_KeyCounter.store(0); }
    // 1 while the thread runs.
    uint32_t IsRunning() const { return m_Running.load(); }

private:
    static void* ThreadEntry(void* self);
    void ThreadBody();
    bool StartThread();
    void StopThread();
    // The give-up path: the owner's close. false when a stop request came
    // first.
    bool GiveUp();

    void* m_Owner;
    GiveUpFn m_GiveUp;
    // Owner's thread under the source lock; the thread reads them while it
    // runs (set before it starts, not changed until it has stopped).
    std::unique_ptr<CNetFrameEncoder> m_Encoder;
    CQue* m_OutQue = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_RateLimit = 0;
    Input m_Input = Input::RGB32;
    bool m_Paused = false;
    CQue m_InQue;
    std::atomic<uint32_t> m_KeyCounter{0};
    std::atomic<uint32_t> m_Stop{0};
    std::atomic<uint32_t> m_Running{0};
    // The running thread's id: Stop called from it (its give-up) must not
    // wait for itself.
    std::atomic<std::thread::id> m_ThreadId{};
    // The encoding thread: joined by the stop, the next start and the
    // destructor. Declared last: destroyed (and joined) before the members
    // the thread uses.
    zem::CWorker m_Thread;
};

}  // namespace zemplayer
