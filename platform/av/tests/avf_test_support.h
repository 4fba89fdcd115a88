#pragma once
// Helpers of the platform reader/writer tests: ffmpeg and ffprobe run with
// argument vectors and their output read back, and fixture folders shared
// by the test processes.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace avftest {

// Scratch files, whole files and outside tools: the shared test helpers.
using zemtest::FindTool;
using zemtest::ReadFileBytes;
using zemtest::RunTool;
using zemtest::Scratch;
using zemtest::ScratchDir;
using zemtest::WriteFileBytes;
// The names these tests used before the shared helpers.
inline constexpr auto& ReadAll = zemtest::ReadFileBytes;
inline constexpr auto& WriteAll = zemtest::WriteFileBytes;

// Runs ffmpeg quietly with the arguments; true on success.
bool Ffmpeg(const std::vector<std::string>& args);

// One map per [STREAM] section of `ffprobe -show_streams` (side data keys
// included), plus the [FORMAT] section in `format`.
struct Probe {
    std::vector<std::map<std::string, std::string>> streams;
    std::map<std::string, std::string> format;
    const std::map<std::string, std::string>* First(const std::string& codecType) const;
    int Count(const std::string& codecType) const;
};
Probe ProbeFile(const std::string& path);
// Presentation times (seconds) of the frames of the first stream of a type.
std::vector<double> FrameTimes(const std::string& path, const std::string& codecType);
// Sum of the decoded sample counts of the first audio stream.
int64_t DecodedSamples(const std::string& path);
// The decoded sample frames of the first audio stream that lie inside its
// presented length: an AAC track decodes in whole frames of 1024, and the
// file's end trim (its edit list, which ffprobe gives as the stream's
// duration) says where the sound ends inside the last one. The priming at
// the start is already trimmed by the decoder.
int64_t PresentedSamples(const std::string& path);
// The first audio stream decoded by ffmpeg into 16-bit mono (empty when
// ffmpeg fails), and the RMS of its samples [from, to).
std::vector<int16_t> DecodedMono(const std::string& path);
double Rms(const std::vector<int16_t>& pcm, size_t from, size_t to);
double ParseRate(const std::string& ratio);  // "30000/1001" -> 29.97

// A folder of fixtures under the build folder, filled once by `make` (which
// gets the folder to fill) and then shared by every test process; "" when
// making them failed. Safe when several processes race to make it.
std::string FixtureDir(const std::string& name, bool (*make)(const std::string& dir));

}  // namespace avftest
