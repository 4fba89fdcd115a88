/*
 * Gives folder tests fake file probes and a fake thumbnail engine, so they can run on tiny made-up
 * files. The probes look only at a file's first three bytes, which MovieBytes writes, and every
 * video frame is the same gradient. A ScopedPlayerServices object registers them while it lives;
 * the probe count belongs to the whole process, so a test resets it before counting.
 */
#include "folder_test_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "CFileObj.h"
#include "TestSupport.h"

namespace {

std::atomic<int> g_Probes{0};

// A missing file gives "" and a shorter file fewer bytes, neither of which matches a marker.
std::string Head(const char* path)
{
    char buf[3] = {};
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return "";
    size_t n = std::fread(buf, 1, 3, f);
    std::fclose(f);
    return std::string(buf, n);
}

int IsZemFile(CFileObj* file)
{
    ++g_Probes;
    return Head(file->GetRealPath()) == "ZEM" ? 1 : 0;
}

int IsSupported(const char* path) { return Head(path) == "MOV" ? 1 : 0; }

}  // namespace

std::vector<uint32_t> GradientPixels(int w, int h)
{
    std::vector<uint32_t> p(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Scales 0..w-1 to 0..255; the divisor 1 keeps a one-pixel side from dividing by zero.
            uint32_t b = static_cast<uint32_t>(x * 255 / (w > 1 ? w - 1 : 1));
            uint32_t g = static_cast<uint32_t>(y * 255 / (h > 1 ? h - 1 : 1));
            uint32_t r = (b + g) / 2;
            p[static_cast<size_t>(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    return p;
}

std::string MovieBytes(int type, size_t size)
{
    std::string s = type == 1 ? "ZEM" : type == 2 ? "MOV" : "TXT";
    // A size under 3 cuts the marker, so the file is then no movie.
    s.resize(size, 'x');
    return s;
}

int FakeThumbEngine::GetVideoFrame32(uint32_t* pixels, int)
{
    std::vector<uint32_t> p = GradientPixels(256, 144);
    std::memcpy(pixels, p.data(), p.size() * 4);
    return 1;
}

ScopedPlayerServices::ScopedPlayerServices()
{
    tagPlayerServices services;
    services.thumbEngine = &m_Engine;
    services.isZEMFile = IsZemFile;
    services.isSupported = IsSupported;
    SetPlayerServices(services);
}

// Registering a default set replaces the one that points to m_Engine before the engine goes.
ScopedPlayerServices::~ScopedPlayerServices() { SetPlayerServices(tagPlayerServices{}); }
int ScopedPlayerServices::ProbeCount() { return g_Probes.load(); }
void ScopedPlayerServices::ResetProbeCount() { g_Probes = 0; }

std::string ReadCacheWithTool(const std::string& path)
{
    std::string python = zemtest::FindTool("python3");
    if (python.empty()) return "";
    std::string out;
    // A tool that fails gives "" as well, like a missing python3.
    if (zemtest::RunTool({python, ZEMCACHE_PY, path}, &out) != 0) return "";
    return out;
}

std::vector<long long> JsonInts(const std::string& json, const std::string& key)
{
    std::vector<long long> values;
    std::regex re("\"" + key + "\": (-?[0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it) {
        values.push_back(std::stoll((*it)[1].str()));
    }
    return values;
}
