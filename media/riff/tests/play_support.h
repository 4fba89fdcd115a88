#pragma once
// Helpers of the decode, play, follow-up and repair tests: movies with a
// known sound format written through the ZEM writer, byte hashes, and a
// consumer that drains a reader's decode thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CAviFile;

namespace playtest {

struct SoundMovie {
    int32_t codec = 1;
    int32_t w = 64;
    int32_t h = 48;
    int32_t frames = 30;
    double fps = 30.0;
    int32_t keyEvery = 10;
    int32_t rate = 8000;  // 0 = no sound
    int32_t channels = 2;
    int32_t bits = 16;
    int32_t adpcm = 0;
    int32_t chunkFrames = 0;  // sound frames per chunk; 0 = one frame's worth
    int32_t chunks = -1;      // sound chunks; -1 = one per video frame
};

// Writes the movie single-threaded; *pcm gets the PCM handed to the writer
// for every sound chunk. false when the writer refuses the codec or format.
bool WriteSoundMovie(const std::string& path, const SoundMovie& m, std::vector<std::vector<uint8_t>>* pcm);

// Deterministic PCM of chunk i.
std::vector<uint8_t> ChunkPcm(const SoundMovie& m, int32_t i);

// The sound chunks of a file read one by one through the reader's index
// (ZE-ADPCM blocks decoded on their own).
std::vector<std::vector<uint8_t>> FilePcm(const std::string& path);

// Runs the test `childTest` (a DISABLED_ test of the same binary) in a fresh
// process with ZEM_RECORD_PATH=path, and kills it with SIGKILL as soon as it
// writes one byte to the descriptor named by ZEM_RECORD_FD (its recording is
// then in mid-flight). The child is a new program image, so no lock held by
// a thread of this process can stall it. true when the child died by the
// signal.
bool KillRecorderWhenReady(const std::string& childTest, const std::string& path);
// In the child: the path and the descriptor, or false when not a child.
bool RecorderChild(std::string* path, int* readyFd);

// The writer's flush of a running recording: everything written so far
// reaches the disk.
void FlushRecording(CAviFile& w);

uint64_t Hash(const void* data, size_t bytes, uint64_t h = 1469598103934665603ull);

// What a decode thread delivered.
struct Drained {
    std::vector<uint64_t> frameHash;  // over cx, cy, size and the pixels
    std::vector<double> frameTime;
    std::vector<int32_t> frameSize;
    std::vector<uint8_t> pcm;
    bool ended = false;
};
// Takes frames and PCM until IsDecodeEndOfFile and both are empty; when that
// does not come within zemtest::kWaitLimit the test fails and ended stays
// false. Stops the thread.
// Only the first hashBytes bytes of a picture are hashed (planar layouts
// fill less than cx x cy x 4).
Drained Drain(CAviFile& avi, bool frames, bool sound, size_t hashBytes = SIZE_MAX);

}  // namespace playtest
