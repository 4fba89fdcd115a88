#pragma once
// A synthetic capture source for the recorder's tests: pictures whose
// number is painted as 16 vertical stripes (one bit each, white = 1), fed
// at a given rate with optional jitter and pauses, and a stereo tone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ScreenRec.h"

using namespace screnvo;

namespace rectest {

// width x height BGRA pixels (rows of width x 4 + padBytes) showing n.
std::vector<uint8_t> StripePicture(int32_t width, int32_t height, uint32_t n, int32_t padBytes = 0);
// The number painted in packed BGRA pixels (the middle row is read).
uint32_t ReadStripes(const uint8_t* pixels, int32_t width, int32_t height);
// Interleaved 16-bit stereo PCM, a 440 Hz tone.
std::vector<uint8_t> Tone(int32_t frames);

// Feeds numbered pictures to a recording on a thread of its own.
class StripeSource {
public:
    struct Options {
        double rate = 60;          // pictures per second
        int32_t jitterMs = 0;      // each wait is up to this much longer
        int32_t pauseEvery = 0;    // after this many pictures ...
        int32_t pauseMs = 0;       // ... wait this long
        bool sound = false;        // 10 ms of tone per 10 ms
        int32_t soundDelayMs = 0;  // the tone starts this long after the first picture
                                   // (after it was taken, with firstTaken)
        // Extra wait after the first picture: moves the later ones off the
        // recording's slot boundaries (the slots count from the first).
        int32_t phaseMs = 0;
        // When given, the pictures after the first wait until it answers
        // true (the recording has taken the first picture: its slots start).
        std::function<bool()> firstTaken;
    };
    StripeSource(tagScreenRecState* st, const Options& o);
    ~StripeSource();  // stops
    void Stop();
    uint32_t Sent() const { return m_Sent.load(); }
    // Milliseconds from the first picture's tick (where the recording's
    // clock starts) to the tick at which the first sound block was handed
    // in (-1 before both): the delay a loaded machine really gave the tone,
    // which the recording must reproduce.
    int32_t SoundDelayMs() const;

private:
    void Run();
    tagScreenRecState* m_St;
    Options m_O;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint32_t> m_Sent{0};
    std::atomic<int64_t> m_FirstPictureTick{-1};
    std::atomic<int64_t> m_FirstSoundTick{-1};
    std::thread m_Thread;
};

// The monitor: keeps a copy of every frame it is handed.
class FrameSink : public IRecFrameSink {
public:
    void drawBitmap(const uint8_t* pixels, int32_t width, int32_t height) override;
    // Waits up to ms for at least n frames; the frames so far.
    std::vector<std::vector<uint8_t>> WaitFrames(size_t n, int32_t ms);
    size_t Count();

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::vector<uint8_t>> m_Frames;
};

}  // namespace rectest
