#pragma once
// Helpers of the platform reader/writer tests: outside tools (ffmpeg,
// ffprobe) run with argument vectors, and a scratch folder per test binary.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace avftest {

// Full path of a program found on PATH; "" when missing.
std::string FindTool(const std::string& name);
// Runs argv[0] (a full path) with the arguments; stdout into *out when
// given, stderr discarded. The exit status, or -1 when it could not run.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr);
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
double ParseRate(const std::string& ratio);  // "30000/1001" -> 29.97

// A folder made once per process and removed at exit.
const std::string& ScratchDir();
std::string Scratch(const std::string& name);

// A folder of fixtures under the build folder, filled once by `make` (which
// gets the folder to fill) and then shared by every test process; "" when
// making them failed. Safe when several processes race to make it.
std::string FixtureDir(const std::string& name, bool (*make)(const std::string& dir));

std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace avftest
