/*
 * Runs ffmpeg and ffprobe and turns their text or raw output into values that tests can compare.
 * Each tool is looked up once per function, kept in a function-local static, and started with an
 * argument vector. Frame times and decoded sample counts share one query helper, while the
 * presented length asks for stream and frame values together because it needs both. Failure
 * reaches the caller as a plain value, such as false, -1 or an empty result, not as an exception
 * thrown here. Fixture folders are filled under a temporary name and then renamed into place.
 */
#include "avf_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace avftest {

bool Ffmpeg(const std::vector<std::string>& args)
{
    static const std::string tool = FindTool("ffmpeg");
    // Without -nostdin ffmpeg may read the terminal, and without -y it would not overwrite an
    // existing output file. The caller's arguments come last, so its output path ends the command.
    std::vector<std::string> argv = {tool, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv) == 0;
}

// The pointer leads into this Probe's own streams, so it is valid only while the Probe lives and
// streams is not changed.
const std::map<std::string, std::string>* Probe::First(const std::string& codecType) const
{
    for (const auto& s : streams)
        if (s.count("codec_type") && s.at("codec_type") == codecType) return &s;
    return nullptr;
}

int Probe::Count(const std::string& codecType) const
{
    int n = 0;
    for (const auto& s : streams)
        if (s.count("codec_type") && s.at("codec_type") == codecType) ++n;
    return n;
}

Probe ProbeFile(const std::string& path)
{
    static const std::string tool = FindTool("ffprobe");
    std::string out;
    Probe p;
    // A failed run gives an empty Probe: Count returns 0 and First returns null.
    if (RunTool({tool, "-v", "error", "-show_streams", "-show_format", path}, &out) != 0) return p;
    std::stringstream ss(out);
    std::string line;
    std::map<std::string, std::string>* cur = nullptr;
    while (std::getline(ss, line)) {
        if (line == "[STREAM]") {
            p.streams.emplace_back();
            // Appending may move the vector's elements, so cur is taken again after each append.
            cur = &p.streams.back();
        } else if (line == "[FORMAT]") {
            cur = &p.format;
        } else if (line == "[/STREAM]" || line == "[/FORMAT]") {
            cur = nullptr;
        } else if (cur) {
            const auto eq = line.find('=');
            // The first value of a key wins, so a repeated key in nested side data cannot replace
            // the stream's own. The split is at the first '=', which leaves later ones in the
            // value.
            if (eq != std::string::npos && !cur->count(line.substr(0, eq)))
                (*cur)[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return p;
}

static std::vector<std::string> FrameField(const std::string& path, const std::string& type, const std::string& field)
{
    static const std::string tool = FindTool("ffprobe");
    std::string out;
    const std::string sel = type == "video" ? "v:0" : "a:0";
    RunTool({tool, "-v", "error", "-select_streams", sel, "-show_entries", "frame=" + field, "-of", "csv=p=0", path},
            &out);
    std::vector<std::string> values;
    std::stringstream ss(out);
    std::string line;
    // Only the text before the first comma is kept: "0.040000,x" gives "0.040000".
    while (std::getline(ss, line))
        if (!line.empty()) values.push_back(line.substr(0, line.find(',')));
    return values;
}

std::vector<double> FrameTimes(const std::string& path, const std::string& codecType)
{
    std::vector<double> t;
    // Text that does not start with a number, such as "N/A", becomes 0.
    for (const auto& v : FrameField(path, codecType, "pts_time")) t.push_back(std::atof(v.c_str()));
    return t;
}

int64_t DecodedSamples(const std::string& path)
{
    int64_t n = 0;
    for (const auto& v : FrameField(path, "audio", "nb_samples")) n += std::atoll(v.c_str());
    return n;
}

int64_t PresentedSamples(const std::string& path)
{
    static const std::string tool = FindTool("ffprobe");
    std::string out;
    // The stream's length and time base, then each frame's time (in that
    // base) and sample count.
    if (RunTool({tool, "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=duration_ts,time_base,sample_rate:frame=pts,nb_samples", "-of", "default=nw=1", path},
                &out) != 0)
        return -1;
    std::stringstream ss(out);
    std::string line;
    std::map<std::string, std::string> stream;
    std::vector<std::pair<int64_t, int64_t>> frames;  // pts, samples
    // Holds the latest pts line until the nb_samples line that completes the frame, so it relies
    // on pts being printed first.
    int64_t pts = 0;
    while (std::getline(ss, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "pts")
            pts = std::atoll(value.c_str());
        else if (key == "nb_samples")
            frames.emplace_back(pts, std::atoll(value.c_str()));
        else
            stream[key] = value;
    }
    // Worked out only after the loop, since the stream's values may be printed after the frames.
    const double rate = std::atof(stream["sample_rate"].c_str());
    const double tb = ParseRate(stream["time_base"]);
    const int64_t end = std::atoll(stream["duration_ts"].c_str());
    // Missing or unreadable values parse as 0 and end here as -1.
    if (!(rate > 0) || !(tb > 0) || end <= 0) return -1;
    int64_t n = 0;
    for (const auto& [at, samples] : frames) {
        // Samples of this frame before the end, in whole sample frames.
        const auto before = static_cast<int64_t>(std::llround(static_cast<double>(end - at) * tb * rate));
        // With an end of 2500 at 44100 Hz and a time base of 1/44100, frames of 1024 at 0, 1024
        // and 2048 have 2500, 1476 and 452 before the end, so they add 1024 + 1024 + 452 = 2500. A
        // frame past the end adds 0.
        n += std::clamp<int64_t>(before, 0, samples);
    }
    return n;
}

std::vector<int16_t> DecodedMono(const std::string& path)
{
    static const std::string tool = FindTool("ffmpeg");
    std::string out;
    std::vector<int16_t> pcm;
    if (RunTool({tool, "-hide_banner", "-nostdin", "-loglevel", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-f",
                 "s16le", "-"},
                &out) != 0)
        return pcm;
    // Two bytes make a sample; an odd last byte is dropped.
    pcm.resize(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

double Rms(const std::vector<int16_t>& pcm, size_t from, size_t to)
{
    // An end past the data is cut to its size, and an empty range gives 0 instead of a division by
    // zero.
    to = std::min(to, pcm.size());
    if (from >= to) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double ParseRate(const std::string& ratio)
{
    const auto slash = ratio.find('/');
    if (slash == std::string::npos) return std::atof(ratio.c_str());
    const double den = std::atof(ratio.c_str() + slash + 1);
    // A zero denominator, as in "0/0", gives 0.
    return den != 0 ? std::atof(ratio.substr(0, slash).c_str()) / den : 0;
}

std::string FixtureDir(const std::string& name, bool (*make)(const std::string& dir))
{
    namespace fs = std::filesystem;
    const std::string dir = std::string(ZEM_BINARY_DIR) + "/" + name;
    std::error_code ec;
    // The final name appears only through the rename below, so an existing folder is taken as
    // complete.
    if (fs::is_directory(dir, ec)) return dir;
    // Beside the final folder, so that the rename stays within one parent directory.
    std::string tmpl = dir + ".tmpXXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    if (!make(tmpl)) {
        fs::remove_all(tmpl, ec);
        return "";
    }
    // The first process to finish wins; the others drop their copy.
    if (rename(tmpl.c_str(), dir.c_str()) != 0) fs::remove_all(tmpl, ec);
    // Success is judged by the folder, not by the rename, so a process that lost the race still
    // returns the winner's copy.
    return fs::is_directory(dir, ec) ? dir : "";
}

}  // namespace avftest
