#pragma once
// ZEM clips the cut and replacement tests write: numbered pictures (green
// stripes carry each frame's number) with key frames every 25 frames, and
// sound whose samples count up; what a written file holds; and a fixture
// that runs an export of the marks and collects its messages.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Adpcm.h"
#include "AviFile.h"
#include "ControllerFixture.h"
#include "EditorConfig.h"
#include "EditorState.h"

using namespace zemcut;

namespace cuttest {

constexpr int32_t kW = 96, kH = 32, kRate = 44100, kChunkSamples = 4096;
constexpr double kFps = 25.0;

// Frame n: green stripes 8 pixels wide carry the bits of n (low bit left).
inline std::vector<uint32_t> NumberedFrame(int32_t n)
{
    std::vector<uint32_t> f(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const int32_t bit = x / 8;
            const bool on = bit < 10 && ((n >> bit) & 1);
            f[static_cast<size_t>(y) * kW + x] = 0xff000000u | (on ? 0xF000u : 0x1000u) | 0x40u;
        }
    return f;
}

inline int32_t NumberOf(const uint32_t* px)
{
    const uint32_t* row = px + static_cast<size_t>(kH / 2) * kW;
    int32_t n = 0;
    for (int32_t b = 0; b < 10; ++b)
        if (((row[b * 8 + 4] >> 8) & 0xFF) > 128) n |= 1 << b;
    return n;
}

// 16-bit stereo sample frame k of a clip tagged `tag`: both channels count.
inline void SampleFrame(int32_t tag, int64_t k, int16_t* lr)
{
    lr[0] = static_cast<int16_t>((k * 3 + tag * 1000) & 0x7FFF);
    lr[1] = static_cast<int16_t>(-((k + tag) & 0x3FFF));
}

enum class Sound { Pcm, Adpcm, None };

// A clip of `frames` frames; its sound in chunks of 4096 sample frames,
// interleaved by time. Returns the PCM it wrote (before ADPCM coding).
inline bool WriteClip(const std::string& path, int32_t frames, Sound sound, int32_t tag,
                      std::vector<uint8_t>* pcm = nullptr)
{
    CAviFile avi;
    const bool withSound = sound != Sound::None;
    if (!avi.WriteOpenZEM(path.c_str(), kW, kH, kFps, 1, 90, withSound ? kRate : 0, 2, 16,
                          sound == Sound::Adpcm ? 1 : 0, 0, 1))
        return false;
    const int64_t totalSamples = static_cast<int64_t>(frames) * kRate / 25;
    int64_t written = 0;
    for (int32_t i = 0; i < frames; ++i) {
        avi.WriteZEMVideo(NumberedFrame(i).data(), i % 25 == 0 ? 1 : 0);
        const double videoSec = (i + 1) / kFps;
        while (withSound && written < totalSamples && written < videoSec * kRate) {
            const int64_t n = std::min<int64_t>(kChunkSamples, totalSamples - written);
            std::vector<uint8_t> chunk(static_cast<size_t>(n) * 4);
            for (int64_t k = 0; k < n; ++k) SampleFrame(tag, written + k, reinterpret_cast<int16_t*>(&chunk[k * 4]));
            if (!avi.WriteZEMAudio(chunk.data(), static_cast<int32_t>(chunk.size()))) return false;
            if (pcm) pcm->insert(pcm->end(), chunk.begin(), chunk.end());
            written += n;
        }
    }
    return avi.CloseZEM() == 0;
}

struct CutContent {
    bool ok = false;
    std::vector<int32_t> numbers;
    std::vector<uint32_t> videoWords;  // size words in chunk order
    std::vector<std::vector<uint8_t>> videoChunks;
    std::vector<uint8_t> sound;  // PCM (ADPCM decoded)
    std::vector<uint32_t> soundChunkBytes;
    double fps = 0.0;
    uint32_t initialFrames = 0;
};

inline std::vector<uint8_t> ChunkData(CAviFile& avi, int32_t stream, int32_t index, uint32_t* word)
{
    int64_t pos = 0;
    std::vector<uint8_t> d;
    if (!avi.GetDataIndex(stream, index, &pos, word)) return d;
    d.resize(*word & 0x7fffffffu);
    if (!d.empty() && !avi.GetFileData(pos, static_cast<uint32_t>(d.size()), d.data())) d.clear();
    return d;
}

inline CutContent ReadCut(const std::string& path, bool adpcm = false)
{
    CutContent c;
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return c;
    std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(path.c_str()));
    if (!info) return c;
    std::memcpy(&c.initialFrames, info->avih + 20, 4);
    c.fps = avi.GetFrameRate();
    const int32_t vs = info->videoStreamNo;
    std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
    for (int32_t k = 0; k < avi.GetIndexNum(vs); ++k) {
        uint32_t word = 0;
        c.videoChunks.push_back(ChunkData(avi, vs, k, &word));
        c.videoWords.push_back(word);
        avi.m_VideoPlayIndexNo = k;
        if (!avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(px.data()))) return c;
        c.numbers.push_back(NumberOf(px.data()));
    }
    if (info->audioStreamNo >= 0) {
        CAdpcm coder;
        for (int32_t k = 0; k < avi.GetIndexNum(info->audioStreamNo); ++k) {
            uint32_t word = 0;
            auto d = ChunkData(avi, info->audioStreamNo, k, &word);
            c.soundChunkBytes.push_back(static_cast<uint32_t>(d.size()));
            if (adpcm) {
                std::vector<uint8_t> out(d.size() * 4 + 16);
                const int n = coder.Decode(d.data(), static_cast<int>(d.size()), 2, out.data());
                out.resize(static_cast<size_t>(std::max(0, n)));
                d = std::move(out);
            }
            c.sound.insert(c.sound.end(), d.begin(), d.end());
        }
    }
    c.ok = true;
    return c;
}

// A 16-bit stereo WAV file of `pcm` (interleaved) at kRate.
inline bool WriteStereoWav(const std::string& path, const std::vector<int16_t>& pcm)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto put32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto put16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const auto bytes = static_cast<uint32_t>(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1);
    put16(2);
    put32(kRate);
    put32(kRate * 4);
    put16(4);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(bytes);
    std::fwrite(pcm.data(), 1, bytes, f);
    return std::fclose(f) == 0;
}

inline std::vector<int32_t> Range(int32_t from, int32_t to)
{
    std::vector<int32_t> v;
    for (int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
}

}  // namespace cuttest

// Runs fn with the process's file-size limit lowered to `bytes` (writes
// beyond it fail instead of raising SIGXFSZ); the limit is restored after.
inline void WithFileSizeLimit(rlim_t bytes, const std::function<void()>& fn)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    rlimit saved{};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    fn();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
}

// A controller with a temporary folder; exports run to their end.
class CutExportTest : public ControllerTest<> {
protected:
    void SetUp() override
    {
        ControllerTest<>::SetUp();
        std::string t = (std::filesystem::temp_directory_path() / "zem-cut-XXXXXX").string();
        dir = mkdtemp(t.data());
        EditorState().m_Config.m_ZemQuality = 90;
    }
    void TearDown() override
    {
        WaitIdle();
        ControllerTest<>::TearDown();
        std::filesystem::remove_all(dir);
    }

    // The settings' defaults for the exports, with lossless RGB pictures
    // (the numbers read back) and 16-bit PCM stereo sound at kRate; part
    // files in the test's folder; no speed change, sound exported.
    void UseExportDefaults()
    {
        MakeDefaultConfig(EditorState().m_Config, 1920, 1080);
        std::snprintf(app->m_WorkDir, sizeof(app->m_WorkDir), "%s", dir.c_str());
        EditorState().m_Config.m_LoadLimit = 0;
        EditorState().m_Config.m_ZemCompress = 1;
        EditorState().m_Config.m_ZemFreq = cuttest::kRate;
        EditorState().m_Config.m_ZemChannels = 2;
        EditorState().m_Config.m_ZemBits = 16;
        EditorState().m_Config.m_ZemAdpcm = 0;
        app->m_EncodeSpeedChange = false;
        app->m_OnlyVideoEncode = false;
    }

    bool Add(const std::string& path, double clipStart = 0.0, double clipEnd = -1.0)
    {
        tagaddPlayListParam p{};
        if (!ProbeEditFile(path.c_str(), 1, &p)) return false;
        p.clipStart = clipStart;
        if (clipEnd >= 0.0) p.clipEnd = clipEnd;
        return app->addPlayList(&p) == 1;
    }

    bool WaitIdle()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app->m_InOperation) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        host.RunPosted();
        return true;
    }

    // Starts an export of the marks into `out` and waits for its end; the
    // messages it showed.
    std::vector<std::string> Run(const std::function<int32_t(const char*)>& start, const std::string& out,
                                 double startMark, double endMark)
    {
        bar.marks[0] = startMark;
        bar.marks[1] = endMark;
        const size_t before = host.Messages().size();
        EXPECT_EQ(start(out.c_str()), 1);
        EXPECT_TRUE(WaitIdle());
        std::vector<std::string> shown;
        const auto all = host.Messages();
        for (size_t k = before; k < all.size(); ++k) shown.push_back(all[k].first);
        return shown;
    }

    std::string dir;
};
