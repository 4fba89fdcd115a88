// The reverse export: sample frames reversed in place, the conversion set-up
// per clip, and whole exports of ZEM clips made here (stripes give each
// frame's number; the sound is a known ramp or sine) read back: frames last
// to first, the sound exactly the range's samples reversed, cuts joined
// sample for sample, clip windows, frame 0 and sample 0, ZE-ADPCM, a lower
// output rate, MP4 output, mixed clip sizes and the failures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Adpcm.h"
#include "AviFile.h"
#include "ControllerFixture.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "ExportEngine.h"
#include "KeptPitchBursts.h"
#include "ReverseExport.h"
#include "Wave.h"
#include "ZemExport.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace fs = std::filesystem;

namespace {

constexpr int32_t kW = 640;
constexpr int32_t kH = 360;
constexpr double kFps = 25.0;
constexpr int32_t kChunkFrames = 4096;  // sound frames per chunk

enum class Sound { None, Ramp, Tones, Adpcm, Bursts };

// The ramp: sample frame i holds (i * 7, -i * 3) as 16-bit values.
void RampFrames(int64_t from, int32_t frames, std::vector<int16_t>& out)
{
    out.resize(static_cast<size_t>(frames) * 2);
    for (int32_t j = 0; j < frames; ++j) {
        out[2 * j] = static_cast<int16_t>(static_cast<uint16_t>((from + j) * 7));
        out[2 * j + 1] = static_cast<int16_t>(static_cast<uint16_t>(-(from + j) * 3));
    }
}

// 1 kHz and 15 kHz at equal level, both channels.
void ToneFrames(int64_t from, int32_t frames, std::vector<int16_t>& out)
{
    out.resize(static_cast<size_t>(frames) * 2);
    for (int32_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(from + j) / 44100.0;
        const double v = 8000.0 * std::sin(2 * M_PI * 1000 * t) + 8000.0 * std::sin(2 * M_PI * 15000 * t);
        out[2 * j] = out[2 * j + 1] = static_cast<int16_t>(std::lround(v));
    }
}

// Silence but for two 100 ms bursts of 1 kHz, in [0, 0.1) and [0.9, 1.0)
// seconds: played backwards from 2 s, the bursts of the kept-pitch layout.
void BurstFrames(int64_t from, int32_t frames, std::vector<int16_t>& out)
{
    out.resize(static_cast<size_t>(frames) * 2);
    for (int32_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(from + j) / 44100.0;
        const bool on = t < 0.1 || (t >= 0.9 && t < 1.0);
        const double v = on ? 16384.0 * std::sin(2 * M_PI * 1000 * t) : 0.0;
        out[2 * j] = out[2 * j + 1] = static_cast<int16_t>(std::lround(v));
    }
}

// 16 stripes across the picture carry the bits of its number.
void NumberedFrame(int32_t w, int32_t h, int32_t number, std::vector<uint32_t>& px)
{
    px.assign(static_cast<size_t>(w) * h, 0xFF000000u);
    const int32_t stripe = w / 16;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (number & (1 << std::min(x / stripe, 15))) px[static_cast<size_t>(y) * w + x] = 0xFFFFFFFFu;
}

// `seconds` of frames at 25 fps (key every 25) and sound chunks of 4096
// frames at 44.1 kHz written in time order.
bool WriteClip(const std::string& path, int32_t w, int32_t h, double seconds, Sound sound)
{
    CAviFile avi;
    const bool withSound = sound != Sound::None;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, kFps, 1, 90, withSound ? 44100 : 0, withSound ? 2 : 0, withSound ? 16 : 0,
                          sound == Sound::Adpcm ? 1 : 0, 0, 1))
        return false;
    const int32_t frames = static_cast<int32_t>(std::lround(seconds * kFps));
    const int64_t soundFrames = static_cast<int64_t>(seconds * 44100);
    int64_t written = 0;
    std::vector<uint32_t> px;
    std::vector<int16_t> pcm;
    for (int32_t f = 0; f < frames; ++f) {
        while (withSound && written < soundFrames && written <= (f + 1) * 44100 / 25) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(kChunkFrames, soundFrames - written));
            if (sound == Sound::Ramp)
                RampFrames(written, n, pcm);
            else if (sound == Sound::Bursts)
                BurstFrames(written, n, pcm);
            else
                ToneFrames(written, n, pcm);
            if (!avi.WriteZEMAudio(pcm.data(), n * 4)) return false;
            written += n;
        }
        NumberedFrame(w, h, f, px);
        avi.WriteZEMVideo(px.data(), f % 25 == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

bool MakeFixtures(const std::string& dir)
{
    return WriteClip(dir + "/ramp.zem", kW, kH, 4.0, Sound::Ramp) &&
           WriteClip(dir + "/adpcm.zem", kW, kH, 2.0, Sound::Adpcm) &&
           WriteClip(dir + "/tones.zem", kW, kH, 2.0, Sound::Tones) &&
           WriteClip(dir + "/small.zem", kW / 2, kH / 2, 1.0, Sound::Ramp) &&
           WriteClip(dir + "/mute.zem", kW, kH, 1.0, Sound::None) &&
           WriteClip(dir + "/bursts.zem", kW / 4, kH / 4, 2.0, Sound::Bursts);
}

std::string Fixture(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("reverse_export_fixtures_v2", MakeFixtures);
    return dir.empty() ? "" : dir + "/" + name;
}

// A ZEM file read back: its size, frame numbers by the stripes, its sound.
struct ZemRead {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> numbers;
    std::vector<uint8_t> sound;  // stored chunks, in order
    std::vector<std::vector<uint8_t>> chunks;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    int32_t tag = 0;
};

ZemRead ReadZem(const std::string& path, bool pictures = true)
{
    ZemRead r;
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return r;
    std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(path.c_str()));
    if (!info) return r;
    r.width = std::abs(info->videoFormat.biWidth);
    r.height = std::abs(info->videoFormat.biHeight);
    const int32_t frames = avi.GetIndexNum(info->videoStreamNo);
    const double fps = avi.GetFrameRate();
    std::vector<uint32_t> px(static_cast<size_t>(r.width) * r.height);
    const int32_t stripe = r.width / 16;
    for (int32_t k = 0; pictures && k < frames; ++k) {
        avi.SeekTo((k + 0.5) / fps);
        if (!avi.GetVideoFrame32_Raw(reinterpret_cast<uint8_t*>(px.data()))) return r;
        const uint32_t* row = px.data() + static_cast<size_t>(r.height / 2) * r.width;
        int32_t n = 0;
        for (int32_t b = 0; b < 16; ++b)
            if (((row[b * stripe + stripe / 2] >> 8) & 0xFF) > 128) n |= 1 << b;
        r.numbers.push_back(n);
    }
    if (info->audioStreamNo >= 0) {
        const uint8_t* fmt = info->audioFormat;
        r.tag = fmt[0] | (fmt[1] << 8);
        r.channels = fmt[2];
        r.rate = static_cast<int32_t>(fmt[4] | (fmt[5] << 8) | (fmt[6] << 16));
        r.bits = fmt[14];
        for (int32_t i = 0; i < avi.GetIndexNum(info->audioStreamNo); ++i) {
            int64_t pos = 0;
            uint32_t size = 0;
            if (!avi.GetDataIndex(info->audioStreamNo, i, &pos, &size)) return r;
            size &= 0x7FFFFFFF;
            std::vector<uint8_t> c(size);
            if (size > 0 && !avi.GetFileData(pos, size, c.data())) return r;
            r.sound.insert(r.sound.end(), c.begin(), c.end());
            r.chunks.push_back(std::move(c));
        }
    }
    r.ok = true;
    return r;
}

std::vector<int32_t> Down(int32_t from, int32_t to)
{
    std::vector<int32_t> v;
    for (int32_t i = from; i >= to; --i) v.push_back(i);
    return v;
}

// Level of one frequency in a 16-bit stereo buffer's left channel.
double Level(const std::vector<uint8_t>& pcm, int32_t rate, double hz)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t n = pcm.size() / 4;
    std::complex<double> acc = 0.0;
    for (size_t i = 0; i < n; ++i) acc += std::polar(static_cast<double>(s[2 * i]), -2 * M_PI * hz * i / rate);
    return std::abs(acc) / std::max<size_t>(n, 1);
}

class ReverseExportTest : public ControllerTest<> {
protected:
    void SetUp() override
    {
        ControllerTest<>::SetUp();
        std::string t = (fs::temp_directory_path() / "reverse-export-XXXXXX").string();
        dir = mkdtemp(t.data());
        EditorState().m_Config.m_LoadLimit = 0;
        EditorState().m_Config.m_ZemCompress = 1;
        EditorState().m_Config.m_ZemQuality = 90;
        EditorState().m_Config.m_ZemKeyInterval = 10;
        EditorState().m_Config.m_ZemFreq = 44100;
        EditorState().m_Config.m_ZemChannels = 2;
        EditorState().m_Config.m_ZemBits = 16;
        EditorState().m_Config.m_ZemAdpcm = 0;
        EditorState().m_Config.m_ZemFpsUse = 0;
        EditorState().m_Config.m_Mp4FpsUse = 0;
        EditorState().m_Config.m_Mp4Freq = 44100;
        EditorState().m_Config.m_Mp4Channels = 2;
        EditorState().m_Config.m_Mp4BitrateUse = 0;
        app->m_EncodeSpeedChange = false;
        app->m_EncodeSpeedPitch = false;
        exporter = std::make_unique<ReverseExport>(*app);
    }
    void TearDown() override
    {
        exporter.reset();
        ControllerTest<>::TearDown();
        fs::remove_all(dir);
    }

    bool Add(const std::string& path, double clipStart = 0.0, double clipEnd = -1.0)
    {
        tagaddPlayListParam p{};
        if (path.empty() || !ProbeEditFile(path.c_str(), 1, &p)) return false;
        p.clipStart = clipStart;
        if (clipEnd >= 0.0) p.clipEnd = clipEnd;
        return app->addPlayList(&p) == 1;
    }

    // Runs one export to its end; the messages it showed.
    std::vector<std::string> Run(int32_t type, const std::string& out)
    {
        const size_t before = host.Messages().size();
        EXPECT_EQ(exporter->exeOutReverse(type, out.c_str()), 1);
        exporter->join();
        EXPECT_FALSE(app->m_InOperation);
        EXPECT_FALSE(app->m_ProgressMode);
        std::vector<std::string> texts;
        const auto messages = host.Messages();
        for (size_t i = before; i < messages.size(); ++i) texts.push_back(messages[i].first);
        return texts;
    }

    std::string dir;
    std::unique_ptr<ReverseExport> exporter;
};

TEST(ReverseSamples, FramesReverseByFormat)
{
    struct Row {
        int32_t channels, bits;
        std::vector<uint8_t> in, out;
    };
    const Row rows[] = {
        {2, 16, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}},
        {1, 16, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
        {2, 8, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},
        {1, 8, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
        // A tail short of a frame stays where it is.
        {2, 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 6, 7, 8, 1, 2, 3, 4, 9, 10}},
        {2, 16, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> v = r.in;
        ReverseSampleFrames(v.data(), static_cast<int32_t>(v.size()), r.channels, r.bits);
        EXPECT_EQ(v, r.out) << r.channels << " x " << r.bits << " bits, " << r.in.size() << " bytes";
    }
}

TEST(ReverseSamples, ConversionRecordsByFormat)
{
    struct Row {
        tagReverseSoundFormat src;
        tagAudioDef dst;
        bool filter, convert;
    };
    const Row rows[] = {
        {{44100, 2, 16}, {44100, 2, 16}, false, false},
        {{44100, 2, 16}, {22050, 2, 16}, true, true},  // low-pass before the lower rate
        {{22050, 2, 16}, {44100, 2, 16}, false, true},
        {{44100, 1, 8}, {44100, 2, 16}, false, true},
    };
    CWave wave;
    for (const Row& r : rows) {
        tagFilterPara* f = nullptr;
        tagConvertPara* c = nullptr;
        encSub_MakeWaveConvPara(&wave, r.src, r.dst, &f, &c);
        EXPECT_EQ(f != nullptr, r.filter) << r.src.rate << " -> " << r.dst.rate;
        EXPECT_EQ(c != nullptr, r.convert) << r.src.rate << " -> " << r.dst.rate;
        if (f) wave.DelFilter(f);
        // A second call frees the converter it is given.
        encSub_MakeWaveConvPara(&wave, r.src, r.dst, &f, &c);
        if (f) wave.DelFilter(f);
        if (c) wave.DelConvert(c);
    }
}

// The ramp's sample frames [from, to) reversed, as bytes.
std::vector<uint8_t> ReversedRamp(int64_t from, int64_t to)
{
    std::vector<int16_t> src;
    RampFrames(from, static_cast<int32_t>(to - from), src);
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(src.data()),
                               reinterpret_cast<uint8_t*>(src.data() + src.size()));
    ReverseSampleFrames(bytes.data(), static_cast<int32_t>(bytes.size()), 2, 16);
    return bytes;
}

// Inside one clip with 16-bit stereo sound at the output format: output
// frame k shows the picture on screen just before end - k / rate (the
// first output picture is the last source picture, a picture partly in
// the range included), and the sound is exactly the range's sample frames
// reversed, whatever the stored chunks. A range from 0 includes frame 0
// and sample 0.
TEST_F(ReverseExportTest, OneClipFramesAndSoundReversed)
{
    const std::string clip = Fixture("ramp.zem");
    ASSERT_TRUE(Add(clip));
    struct Row {
        double start, end;
        int32_t first, last;  // frames
    };
    const Row rows[] = {{1.3, 2.7, 33, 67}, {1.31, 2.69, 33, 67}, {0.0, 1.0, 0, 24}, {2.5, 4.0, 62, 99}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + " .. " + std::to_string(r.end));
        bar.marks[0] = r.start;
        bar.marks[1] = r.end;
        const std::string out = dir + "/one.zem";
        EXPECT_TRUE(Run(0, out).empty());
        const ZemRead z = ReadZem(out);
        ASSERT_TRUE(z.ok);
        EXPECT_EQ(z.width, kW);
        EXPECT_EQ(z.height, kH);
        EXPECT_EQ(z.numbers, Down(r.last, r.first));
        const std::vector<uint8_t> expected = ReversedRamp(std::llround(r.start * 44100), std::llround(r.end * 44100));
        EXPECT_EQ(z.sound.size(), expected.size());
        EXPECT_TRUE(z.sound == expected);
    }
}

// Across cuts each item's sound is its own span's sample frames, joined
// sample for sample to the next, and an item without sound is silence of
// its length, so pictures and sound stay together through the list.
TEST_F(ReverseExportTest, ItemsJoinSampleExactAtCuts)
{
    struct Item {
        std::string clip;
        double clipStart, clipEnd;
    };
    struct Row {
        std::vector<Item> items;
        std::vector<int32_t> numbers;
        std::vector<std::pair<int64_t, int64_t>> sound;  // ramp spans in output order; {-n, 0}: n silent frames
    };
    auto concat = [](std::vector<int32_t> a, const std::vector<int32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Row rows[] = {
        // Two windows of one clip, neither on a chunk's edge.
        {{{"ramp.zem", 0.0, 1.0}, {"ramp.zem", 2.0, 3.0}},
         concat(Down(74, 50), Down(24, 0)),
         {{88200, 132300}, {0, 44100}}},
        // A clip without sound after one with it.
        {{{"ramp.zem", 0.48, 1.48}, {"mute.zem", 0.0, -1.0}},
         concat(Down(24, 0), Down(36, 12)),
         {{-44100, 0}, {21168, 65268}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.items.back().clip);
        app->clearPlayList();
        for (const Item& it : r.items) ASSERT_TRUE(Add(Fixture(it.clip), it.clipStart, it.clipEnd));
        const std::string out = dir + "/cuts.zem";
        EXPECT_TRUE(Run(0, out).empty());
        const ZemRead z = ReadZem(out);
        ASSERT_TRUE(z.ok);
        EXPECT_EQ(z.numbers, r.numbers);
        std::vector<uint8_t> expected;
        for (const auto& [from, to] : r.sound) {
            const std::vector<uint8_t> part = from < 0 ? std::vector<uint8_t>(static_cast<size_t>(-from) * 4, 0)
                                                       : ReversedRamp(from, to);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(z.sound.size(), expected.size());
        EXPECT_TRUE(z.sound == expected);
    }
}

// An item with a clip window gives exactly its frames, last to first.
TEST_F(ReverseExportTest, ClipWindowIsApplied)
{
    ASSERT_TRUE(Add(Fixture("ramp.zem"), 1.0, 3.0));
    const std::string out = dir + "/window.zem";
    EXPECT_TRUE(Run(0, out).empty());
    const ZemRead z = ReadZem(out);
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(z.numbers, Down(74, 25));
    // Its sound is the window's, from 3 s of the file back, not the file's end.
    EXPECT_TRUE(z.sound == ReversedRamp(44100, 3 * 44100));
}

// ZE-ADPCM chunks are decoded before they are reversed.
TEST_F(ReverseExportTest, AdpcmIsDecodedThenReversed)
{
    const std::string clip = Fixture("adpcm.zem");
    ASSERT_TRUE(Add(clip));
    const std::string out = dir + "/adpcm-out.zem";
    EXPECT_TRUE(Run(0, out).empty());
    const ZemRead src = ReadZem(clip, false);
    const ZemRead z = ReadZem(out);
    ASSERT_TRUE(src.ok && z.ok);
    EXPECT_EQ(z.numbers, Down(49, 0));
    std::vector<uint8_t> expected;
    for (auto it = src.chunks.rbegin(); it != src.chunks.rend(); ++it) {
        CAdpcm adpcm;
        std::vector<uint8_t> pcm((it->size() - 8) * 4);
        const int n = adpcm.Decode(it->data(), static_cast<int>(it->size()), 2, pcm.data());
        ASSERT_GT(n, 0);
        pcm.resize(static_cast<size_t>(n));
        ReverseSampleFrames(pcm.data(), n, 2, 16);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    }
    EXPECT_TRUE(z.sound == expected);
}

// 44,100 Hz to 22,050 Hz: the low-pass keeps the 15 kHz tone from folding
// down to 7,050 Hz.
TEST_F(ReverseExportTest, LowerRateIsFilteredFirst)
{
    ASSERT_TRUE(Add(Fixture("tones.zem")));
    EditorState().m_Config.m_ZemFreq = 22050;
    const std::string out = dir + "/half.zem";
    EXPECT_TRUE(Run(0, out).empty());
    const ZemRead z = ReadZem(out, false);
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(z.rate, 22050);
    ASSERT_GT(z.sound.size(), 22050u * 4);
    const double tone = Level(z.sound, 22050, 1000);
    const double alias = Level(z.sound, 22050, 7050);
    EXPECT_GT(tone, 1000.0);
    EXPECT_LT(20 * std::log10(alias / tone), -40.0);
}

// The sound is written in the format of the settings: rate, channels,
// bits, and ZE-ADPCM blocks when asked for.
TEST_F(ReverseExportTest, SoundTakesTheOutputFormat)
{
    ASSERT_TRUE(Add(Fixture("ramp.zem")));
    bar.marks[0] = 0.0;
    bar.marks[1] = 1.0;
    struct Row {
        uint32_t rate, channels;
        uint16_t bits, adpcm;
        int32_t tag;
        double bytesPerSec;  // stored
    };
    const Row rows[] = {
        {44100, 1, 16, 0, 1, 88200.0},
        {22050, 2, 8, 0, 1, 44100.0},
        {11025, 1, 8, 0, 1, 11025.0},
        {44100, 2, 16, 1, 0xFFFE, 44100.0},  // 4 bits a sample
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz " + std::to_string(r.channels) + " ch " + std::to_string(r.bits));
        EditorState().m_Config.m_ZemFreq = r.rate;
        EditorState().m_Config.m_ZemChannels = r.channels;
        EditorState().m_Config.m_ZemBits = r.bits;
        EditorState().m_Config.m_ZemAdpcm = r.adpcm;
        const std::string out = dir + "/format.zem";
        EXPECT_TRUE(Run(0, out).empty());
        const ZemRead z = ReadZem(out, false);
        ASSERT_TRUE(z.ok);
        EXPECT_EQ(z.tag, r.tag);
        EXPECT_EQ(z.rate, static_cast<int32_t>(r.rate));
        EXPECT_EQ(z.channels, static_cast<int32_t>(r.channels));
        if (!r.adpcm) {
            EXPECT_EQ(z.bits, r.bits);
        }
        // The range's second, to the sample frame (ZE-ADPCM: its block heads).
        const double seconds = z.sound.size() / r.bytesPerSec;
        EXPECT_NEAR(seconds, 1.0, r.adpcm ? 0.01 : 0.0);
    }
}

// Speed 2: every second frame, half the sound to the sample frame.
TEST_F(ReverseExportTest, SpeedTwoHalvesFramesAndSound)
{
    ASSERT_TRUE(Add(Fixture("ramp.zem")));
    bar.marks[0] = 0.0;
    bar.marks[1] = 2.0;
    app->m_EncodeSpeedChange = true;
    app->m_EncodeSpeed = 2.0;
    const std::string out = dir + "/fast.zem";
    EXPECT_TRUE(Run(0, out).empty());
    const ZemRead z = ReadZem(out);
    ASSERT_TRUE(z.ok);
    std::vector<int32_t> expected;
    for (int32_t f = 49; f >= 0; f -= 2) expected.push_back(f);
    EXPECT_EQ(z.numbers, expected);
    EXPECT_EQ(z.sound.size(), 44100u * 4);
}

// With the pitch kept at a changed speed the reversed sound starts on time
// and keeps its end, as in the other exports: the shifter's latency is taken
// off the clip's front and its held sound flushed at its end.
TEST_F(ReverseExportTest, KeptPitchSoundStartsOnTimeAndKeepsItsEnd)
{
    ASSERT_TRUE(Add(Fixture("bursts.zem")));
    bar.marks[0] = bar.marks[1] = -1.0;
    keptpitch::ForEachSpeed(*app, [&](double speed) {
        const std::string out = dir + "/pitch.zem";
        EXPECT_TRUE(Run(0, out).empty());
        const ZemRead z = ReadZem(out, false);
        ASSERT_TRUE(z.ok);
        ASSERT_EQ(z.bits, 16);
        ASSERT_EQ(z.channels, 2);
        EXPECT_NEAR(z.sound.size() / 176400.0, 2.0 / speed, 2.0 / 44100);
        keptpitch::ExpectBurstsPlaced(z.sound, speed);
    });
}

// Two clips of a steady tone reversed with the pitch kept: the shifter runs
// on across the cut, so neither the join nor the end has a silent run.
TEST_F(ReverseExportTest, KeptPitchJoinsClipsWithoutASilentRun)
{
    ASSERT_TRUE(Add(Fixture("tones.zem")));
    ASSERT_TRUE(Add(Fixture("tones.zem")));
    bar.marks[0] = bar.marks[1] = -1.0;
    keptpitch::ForEachSpeed(*app, [&](double speed) {
        const std::string out = dir + "/tones.zem";
        EXPECT_TRUE(Run(0, out).empty());
        const ZemRead z = ReadZem(out, false);
        ASSERT_TRUE(z.ok);
        ASSERT_EQ(z.bits, 16);
        EXPECT_NEAR(z.sound.size() / 176400.0, 4.0 / speed, 2.0 / 44100);
        EXPECT_EQ(keptpitch::SilentMsWindows(z.sound), "");
    });
}

// A set output rate places the frames on its grid: at twice the rate each
// frame shows for two output frames (the second an empty chunk), at half
// the rate every second frame is left out. Key frames follow the key
// interval of the settings.
TEST_F(ReverseExportTest, OutputRateGridAndKeyFrames)
{
    ASSERT_TRUE(Add(Fixture("mute.zem")));
    struct Row {
        double fps;
        std::vector<int32_t> numbers;
    };
    std::vector<int32_t> twice, half;
    for (int32_t f : Down(24, 0)) twice.insert(twice.end(), {f, f});
    for (int32_t f = 24; f >= 0; f -= 2) half.push_back(f);
    const Row rows[] = {{50.0, twice}, {12.5, half}};
    EditorState().m_Config.m_ZemFpsUse = 1;
    EditorState().m_Config.m_ZemKeyInterval = 4;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fps);
        EditorState().m_Config.m_ZemFps = r.fps;
        const std::string out = dir + "/rate.zem";
        EXPECT_TRUE(Run(0, out).empty());
        const ZemRead z = ReadZem(out);
        ASSERT_TRUE(z.ok);
        EXPECT_EQ(z.numbers, r.numbers);
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(out.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        EXPECT_NEAR(avi.GetFrameRate(), r.fps, 1e-6);
        // Written frames (not the empty fillers) count towards the interval.
        int32_t written = 0;
        for (int32_t i = 0; i < avi.GetIndexNum(avi.GetVideoStreamNo()); ++i) {
            int64_t pos = 0;
            uint32_t word = 0;
            ASSERT_TRUE(avi.GetDataIndex(avi.GetVideoStreamNo(), i, &pos, &word));
            if ((word & 0x7FFFFFFFu) == 0) continue;
            EXPECT_EQ((word & 0x80000000u) == 0, written % 4 == 0) << "chunk " << i;
            ++written;
        }
    }
}

// Two clip sizes come out at the first clip's size, each clip's frames
// last to first, the end item first.
TEST_F(ReverseExportTest, SecondSizeIsStretchedToTheFirst)
{
    ASSERT_TRUE(Add(Fixture("mute.zem")));
    ASSERT_TRUE(Add(Fixture("small.zem")));
    const std::string out = dir + "/sizes.zem";
    EXPECT_TRUE(Run(0, out).empty());
    const ZemRead z = ReadZem(out);
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(z.width, kW);
    EXPECT_EQ(z.height, kH);
    std::vector<int32_t> expected = Down(24, 0);
    for (int32_t f : Down(24, 0)) expected.push_back(f);
    EXPECT_EQ(z.numbers, expected);
}

// MP4 output: H.264 and AAC, the range's frame count.
TEST_F(ReverseExportTest, Mp4HasPictureAndSound)
{
    if (avftest::FindTool("ffprobe").empty()) GTEST_SKIP() << "no ffprobe";
    ASSERT_TRUE(Add(Fixture("ramp.zem")));
    bar.marks[0] = 1.0;
    bar.marks[1] = 3.0;
    const std::string out = dir + "/rev.mp4";
    EXPECT_TRUE(Run(1, out).empty());
    const avftest::Probe p = avftest::ProbeFile(out);
    const auto* v = p.First("video");
    const auto* a = p.First("audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->at("codec_name"), "h264");
    EXPECT_EQ(a->at("codec_name"), "aac");
    EXPECT_EQ(avftest::FrameTimes(out, "video").size(), 50u);
}

// An output that cannot be made and a start clip that cannot be read give
// the start message and leave no file.
TEST_F(ReverseExportTest, StartFailuresLeaveNothing)
{
    const std::string gone = dir + "/gone.zem";
    ASSERT_TRUE(WriteClip(gone, 64, 48, 0.4, Sound::None));
    ASSERT_TRUE(Add(gone));
    ASSERT_TRUE(Add(Fixture("mute.zem")));
    fs::remove(gone);
    struct Row {
        double startMark;
        std::string out;
    };
    const Row rows[] = {{-1.0, dir + "/start"}, {0.5, dir + "/missing/out"}};
    for (int32_t type : {0, 1}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::to_string(type) + " " + r.out);
            bar.marks[0] = r.startMark;
            EXPECT_EQ(Run(type, r.out), std::vector<std::string>{kZemOpenFailed});
            EXPECT_FALSE(fs::exists(r.out));
        }
    }
}

// A clip that cannot be read after the first: what was written is closed
// properly and the clip is named.
TEST_F(ReverseExportTest, LaterUnreadableClipIsNamed)
{
    const std::string gone = dir + "/gone.zem";
    ASSERT_TRUE(WriteClip(gone, 64, 48, 0.4, Sound::None));
    ASSERT_TRUE(Add(Fixture("mute.zem")));
    ASSERT_TRUE(Add(gone));
    ASSERT_TRUE(Add(Fixture("ramp.zem")));
    fs::remove(gone);
    const std::string out = dir + "/part.zem";
    EXPECT_EQ(Run(0, out), std::vector<std::string>{"以下のファイルの読み込みに失敗しました\n" + gone});
    const ZemRead z = ReadZem(out);
    ASSERT_TRUE(z.ok);
    EXPECT_EQ(z.numbers, Down(99, 0));
}

// A stop keeps what was written, closed properly, and says nothing.
TEST_F(ReverseExportTest, StopLeavesAReadableFile)
{
    ASSERT_TRUE(Add(Fixture("ramp.zem")));
    const std::string out = dir + "/stop.zem";
    ASSERT_EQ(exporter->exeOutReverse(0, out.c_str()), 1);
    app->m_StopReq = true;
    exporter->join();
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_FALSE(app->m_InOperation);
    const ZemRead z = ReadZem(out);
    ASSERT_TRUE(z.ok);
    EXPECT_LT(z.numbers.size(), 100u);
}

// A full disk (a file-size limit here): "書き込みに失敗しました" once, for
// both kinds, and the progress display ends.
TEST_F(ReverseExportTest, RefusedWritesAreReportedOnce)
{
    ASSERT_TRUE(Add(Fixture("ramp.zem")));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The ZEM output needs about 750 KB, the MP4 one about 100 KB.
    const struct {
        int32_t type;
        rlim_t limit;
    } rows[] = {{0, 400000}, {1, 30000}};
    for (const auto& r : rows) {
        const int32_t type = r.type;
        SCOPED_TRACE(type);
        rlimit small = saved;
        small.rlim_cur = r.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::vector<std::string> messages = Run(type, dir + "/full" + std::to_string(type));
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(messages, std::vector<std::string>{kZemWriteFailed});
    }
    sigaction(SIGXFSZ, &old, nullptr);
}

}  // namespace
