#pragma once
// Helpers of the handle-layer tests: small ZEM movies written through
// CAviFile, the encode thread's clock under the test's control, and waits
// for frames and packets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Que.h"
#include "RingBuf.h"
#include "VideoQue.h"
#include "detail/SourceEncoder.h"

namespace handletest {

// The four characters of a FourCC as the u32 of a format record.
inline uint32_t Fcc(const char* s)
{
    return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
}

// The frame queue and 1 MB PCM ring of a handle slot; records left in the
// queue are freed at the end.
struct Slot {
    CQue que;
    CRingBuf ring;
    Slot() { ring.AllocBuf(1 << 20); }
    ~Slot() { zemplayer::FreeQueuedFrames(&que); }
};

// A ZEM movie of `frames` w x h frames at fps in codec number `codec`
// (1 = "ZEM0", 0 = "ZEM1", 5 = "ZEM4", ...): frame i is a colour ramp
// shifted by i, so every frame differs. rate 0 = no sound, else PCM of
// `channels` channels and `bits` bits (8 or 16), one chunk per frame.
bool WriteZem(const std::string& path, int32_t codec, int32_t w, int32_t h, double fps, int32_t frames,
              int32_t rate = 0, int32_t channels = 2, int32_t bits = 16);
// The RGB32 picture of frame i of such a movie.
std::vector<uint32_t> ZemFrame(int32_t w, int32_t h, int32_t i);

// The encode thread's clock: real time times `scale`, plus what Jump adds.
// Installed for the object's life.
class EncodeClock {
public:
    explicit EncodeClock(double scale = 1.0);
    ~EncodeClock();
    EncodeClock(const EncodeClock&) = delete;
    EncodeClock& operator=(const EncodeClock&) = delete;
    void Jump(uint32_t ms);
};

// Movies made once by ffmpeg (shared by the test processes), beside the
// platform reader's fixtures (avf_play_support.h: clip.mp4, mono.m4a,
// levels.wav, text.mp4, noise.mp4, half.mp4):
//   mjpeg.mov     2 s, 25 fps, 160x120 MJPEG + 48,000 Hz stereo 16-bit PCM
//   tone.mp3      2 s of 44,100 Hz stereo MP3
//   rot90.mp4     2 s, 25 fps, 160x96 H.264 whose display matrix turns it 90 degrees
//   surround.m4a  1 s of 48,000 Hz 5.1 AAC
// "" when ffmpeg is missing or failed.
std::string MediaFixtures();
std::string Media(const std::string& name);

// Four threads opening, probing, playing a little and closing handles of
// one CZEMPlayerJNI for `length`, each keeping up to 6 open so that the 17
// slots are taken over while the others use them.
void RunHandleStorm(std::chrono::milliseconds length);

// Takes the next record from the queue within the wait limit; NULL when
// none came. The caller frees it (FreeVideoQue).
tagVideoQUE* TakeRecord(CQue* que);

}  // namespace handletest
