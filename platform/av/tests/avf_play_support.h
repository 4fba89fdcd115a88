#pragma once
// Fixtures and a consumer for the tests of the player's reader: what a
// play thread put into the frame queue and the PCM ring, with the time each
// picture arrived.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "AvfPlay.h"
#include "Que.h"
#include "RingBuf.h"
#include "avf_test_support.h"

namespace avfplay {

// Fixtures made once by ffmpeg (shared by the test processes):
//   clip.mp4        4 s, 25 fps, 320x240 H.264 + 44,100 Hz stereo AAC
//   mono.m4a        1.5 s of 22,050 Hz mono AAC
//   levels.wav      1 s of a full-scale 440 Hz sine, then 1 s of silence,
//                   44,100 Hz stereo; levels_mono.wav the same in mono
//   text.mp4        a text file; noise.mp4 1000 random bytes;
//   half.mp4        clip.mp4 with its index first, cut in half
// "" when ffmpeg is missing or failed.
std::string Fixtures();
inline std::string Fixture(const std::string& name) { return Fixtures() + "/" + name; }

struct Played {
    std::vector<double> times;       // of the pictures, in arrival order
    std::vector<double> arrivalSec;  // since the consumer's t0
    std::vector<int32_t> sizes;      // the records' byte counts
    std::vector<std::vector<uint8_t>> frames;  // the first `keep` pictures
    std::vector<uint8_t> pcm;
};

// Takes pictures and sound as they come until `frames` pictures came (or
// the pictures ended) and, with a ring, the reader's sound has ended and the
// ring is empty. The test fails when that does not happen within the wait
// limit.
Played Consume(tagAVFReadObj* h, CQue* queue, CRingBuf* ring, size_t frames, std::chrono::steady_clock::time_point t0,
               size_t keep = 0);

// Frame queue and 1 MB PCM ring of a consumer; the queue's leftovers are
// freed at the end.
struct Outputs {
    CQue queue;
    CRingBuf ring;
    Outputs() { ring.AllocBuf(1 << 20); }
    ~Outputs();
};

// Pictures that arrived before their time on a clock at `speed` started at
// t0, less the reader's 0.03 s head start; "" when none.
std::string EarlyFrames(const Played& p, double startSec, double speed);

}  // namespace avfplay
