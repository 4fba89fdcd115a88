#include "avf_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace avftest {

bool Ffmpeg(const std::vector<std::string>& args)
{
    static const std::string tool = FindTool("ffmpeg");
    std::vector<std::string> argv = {tool, "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv) == 0;
}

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
    if (RunTool({tool, "-v", "error", "-show_streams", "-show_format", path}, &out) != 0) return p;
    std::stringstream ss(out);
    std::string line;
    std::map<std::string, std::string>* cur = nullptr;
    while (std::getline(ss, line)) {
        if (line == "[STREAM]") {
            p.streams.emplace_back();
            cur = &p.streams.back();
        } else if (line == "[FORMAT]") {
            cur = &p.format;
        } else if (line == "[/STREAM]" || line == "[/FORMAT]") {
            cur = nullptr;
        } else if (cur) {
            const auto eq = line.find('=');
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
    while (std::getline(ss, line))
        if (!line.empty()) values.push_back(line.substr(0, line.find(',')));
    return values;
}

std::vector<double> FrameTimes(const std::string& path, const std::string& codecType)
{
    std::vector<double> t;
    for (const auto& v : FrameField(path, codecType, "pts_time")) t.push_back(std::atof(v.c_str()));
    return t;
}

int64_t DecodedSamples(const std::string& path)
{
    int64_t n = 0;
    for (const auto& v : FrameField(path, "audio", "nb_samples")) n += std::atoll(v.c_str());
    return n;
}

double ParseRate(const std::string& ratio)
{
    const auto slash = ratio.find('/');
    if (slash == std::string::npos) return std::atof(ratio.c_str());
    const double den = std::atof(ratio.c_str() + slash + 1);
    return den != 0 ? std::atof(ratio.substr(0, slash).c_str()) / den : 0;
}

std::string FixtureDir(const std::string& name, bool (*make)(const std::string& dir))
{
    namespace fs = std::filesystem;
    const std::string dir = std::string(ZEM_BINARY_DIR) + "/" + name;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    std::string tmpl = dir + ".tmpXXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    if (!make(tmpl)) {
        fs::remove_all(tmpl, ec);
        return "";
    }
    // The first process to finish wins; the others drop their copy.
    if (rename(tmpl.c_str(), dir.c_str()) != 0) fs::remove_all(tmpl, ec);
    return fs::is_directory(dir, ec) ? dir : "";
}

}  // namespace avftest
