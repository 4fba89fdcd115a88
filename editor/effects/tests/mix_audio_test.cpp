// The audio mixer over WAV files written here: sample arithmetic (sums,
// clamps, volumes, 8-bit output), a model of the mix compared byte for byte
// (start seconds, the end, restarting from a position, a copied list),
// the converter choice, list operations, a deep, fast source whose
// chunks outgrow the usual buffers, and the audio delay a mixer's readers
// apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AudioConv.h"
#include "AudioTestFiles.h"
#include "EditorState.h"
#include "MixAudio.h"
#include "RingBuf.h"
#include "TestSupport.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

using audiotest::AsInt16;
using audiotest::Drain;
using audiotest::ReadWav16;
using audiotest::WriteConstWav;

constexpr int32_t kBlock = 32768;  // one block at 44,100 Hz stereo 16-bit
constexpr int32_t kBlockSamples = kBlock / 2;

// Seeded noise of `seconds` in 16-bit stereo at 44,100 Hz.
std::vector<int32_t> Noise(double seconds, uint32_t seed, int32_t amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
    std::vector<int32_t> v(static_cast<size_t>(seconds * 44100) * 2);
    for (auto& s : v) s = d(rng);
    return v;
}

bool MakeFiles(const std::string& dir)
{
    bool ok = true;
    for (int32_t v : {30000, -30000, -16383, -16384, 1000, 20000, 3, -3, 1, -1})
        ok = ok && WriteConstWav(dir + "/c" + std::to_string(v) + ".wav", 2, 44100, 16, v, 1.0);
    ok = ok && WriteConstWav(dir + "/u255.wav", 2, 44100, 8, 255, 1.0) &&
         WriteConstWav(dir + "/u0.wav", 2, 44100, 8, 0, 1.0) &&
         WriteConstWav(dir + "/r48.wav", 2, 48000, 16, 1000, 1.0) &&
         WriteConstWav(dir + "/r22.wav", 2, 22050, 16, 1000, 1.0) &&
         WriteConstWav(dir + "/mono.wav", 1, 44100, 16, 1000, 1.0) &&
         audiotest::WriteWav(dir + "/n0.wav", 2, 44100, 16, Noise(3.0, 1, 20000)) &&
         audiotest::WriteWav(dir + "/n1.wav", 2, 44100, 16, Noise(2.0, 2, 20000)) &&
         audiotest::WriteWav(dir + "/n2.wav", 2, 44100, 16, Noise(1.5, 3, 30000)) &&
         audiotest::WriteZemSound(dir + "/tone.zem", 2.0, std::vector<int16_t>(44100 * 2 * 2, 1000), false) &&
         // A 1 kHz tone at 192 kHz in 24-bit stereo PCM, in an AVI made by
         // another program: its chunks are larger than one second of CD sound.
         avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=3", "-f", "lavfi", "-i",
                          "sine=f=1000:r=192000:d=3", "-ac", "2", "-c:v", "mjpeg", "-c:a", "pcm_s24le", "-shortest",
                          dir + "/deep.avi"});
    return ok;
}

std::string File(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("mix_audio_v2", MakeFiles);
    return dir + "/" + name;
}

struct Entry {
    std::string path;
    double start;
    int32_t volume;
};

// The mixer as its rules read, at 44,100 Hz stereo 16-bit from position t0:
// blocks while the position is before end - 0.2 s; an entry joins at the
// first block at or past its start, from its file's beginning (or from
// t0 - start when it began before t0); within 0.5 s of its end it is left
// out of a block it cannot fill.
std::vector<int16_t> Model(const std::vector<Entry>& entries, const std::vector<double>& lengths, double t0)
{
    std::vector<std::vector<int16_t>> pcm;
    std::vector<size_t> pos;
    double end = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        pcm.push_back(ReadWav16(entries[i].path));
        const double off = std::max(0.0, t0 - entries[i].start);
        pos.push_back(static_cast<size_t>(std::llround(off * 44100)) * 2);
        end = std::max(end, entries[i].start + lengths[i]);
    }
    std::vector<int16_t> out;
    for (double cur = t0; cur < end - 0.2; cur += kBlock / 176400.0) {
        std::vector<int16_t> block(kBlockSamples, 0);
        for (size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].start > cur) continue;
            const size_t left = pcm[e].size() - std::min(pos[e], pcm[e].size());
            if (cur >= entries[e].start + lengths[e] - 0.5 && left < static_cast<size_t>(kBlockSamples)) continue;
            for (size_t i = 0; i < static_cast<size_t>(kBlockSamples); ++i) {
                const int64_t w = i < left ? pcm[e][pos[e] + i] : 0;
                const int64_t s = block[i] + static_cast<int64_t>(static_cast<double>(w * entries[e].volume) / 100.0);
                block[i] = static_cast<int16_t>(s >= 32767 ? 32767 : (s < -32766 ? -32767 : s));
            }
            pos[e] += std::min(left, static_cast<size_t>(kBlockSamples));
        }
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// The lead a clip reader keeps in its ring before it rests: two FFT frames
// of its byte rate (counted as 16-bit, whatever the sample size).
int32_t ReaderLead(const tagAudioMixFile& e)
{
    WAVEFORMATEX f{};
    e.m_AudioConv->GetWaveFormat(&f);
    return 2 << CWave::GetFFTFrameSizeInPower(static_cast<int32_t>(f.nSamplesPerSec) * f.nChannels * 2);
}

// Between a player's drains: the mixer at rest (two blocks wait in its
// output, or it reached its end) and every reader at rest ahead of it
// (ended, holding its lead, or its ring too full for more).
void WaitForRest(CMixAudio& mix, CRingBuf& out)
{
    zemtest::WaitUntil(
        [&] {
            const int32_t block = mix.GetBlockBytes();
            if (out.GetValidSize() < 2 * block && mix.GetCurSec() < mix.GetEndSec() - 0.2) return false;
            for (int32_t i = 0; i < mix.GetFileNum(); ++i) {
                const tagAudioMixFile* e = mix.GetEntry(i);
                CRingBuf* ring = e->m_RingBuf[0];
                const int32_t lead = ReaderLead(*e);
                if (!e->m_AudioConv->IsDecodeEnd() && ring->GetValidSize() < lead && ring->GetFreeSize() >= lead)
                    return false;
            }
            return true;
        },
        zemtest::kWaitLimit, "the mixer rests with its readers ahead");
}

// A mixer with the entries, its output on a ring of its own.
struct Mix {
    CMixAudio mix;
    CRingBuf ring;
    explicit Mix(const std::vector<Entry>& entries)
    {
        ring.AllocBuf(192000);
        for (const auto& e : entries) {
            EXPECT_TRUE(mix.AddFile(e.path.c_str(), -1.0)) << e.path;
            mix.SetStartSec(mix.GetFileNum() - 1, e.start);
            mix.SetVolume(mix.GetFileNum() - 1, e.volume);
        }
        mix.SetOutput(&ring);
    }
    ~Mix() { mix.StopMix(); }
    std::vector<int16_t> Run(double from, size_t blocks, int32_t rate = 44100, int32_t bits = 16)
    {
        mix.Seek(from);
        mix.StartMix(rate, 2, bits);
        // Drained block by block, each once the mixer rests with its
        // readers ahead, as a player's steady pace keeps them: an entry
        // whose reader lags within its last half second is left out of
        // that block.
        std::vector<uint8_t> got;
        for (size_t b = 0; b < blocks; ++b) {
            auto one = Drain(ring, static_cast<size_t>(mix.GetBlockBytes()));
            got.insert(got.end(), one.begin(), one.end());
            WaitForRest(mix, ring);
        }
        return bits == 16 ? AsInt16(got) : std::vector<int16_t>(got.begin(), got.end());
    }
    std::vector<double> Lengths() const
    {
        std::vector<double> v;
        for (int32_t i = 0; i < const_cast<CMixAudio&>(mix).GetFileNum(); ++i) v.push_back(mix.GetLengthSec(i));
        return v;
    }
};

TEST(MixAudio, SumsClampsAndScalesSamples)
{
    struct Case {
        std::vector<int32_t> values;
        std::vector<int32_t> volumes;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {{30000, 30000}, {100, 100}, 32767},
        {{-30000, -30000}, {100, 100}, -32767},
        {{-16383, -16384}, {100, 100}, -32767},
        {{-16383, -16383}, {100, 100}, -32766},
        {{1000}, {0}, 0},
        {{1000}, {200}, 2000},
        {{20000}, {200}, 32767},
        {{1000}, {-100}, -1000},
        {{3}, {50}, 1},
        {{-3}, {50}, -1},
        // Far beyond 32 bits once multiplied.
        {{1}, {2000000000}, 32767},
        {{-1}, {2000000000}, -32767},
        // Each entry is clamped as it is added: the second pulls full scale down.
        {{30000, -30000}, {2000000000, 2000000000}, -32767},
    };
    for (const auto& c : cases) {
        std::vector<Entry> entries;
        for (size_t i = 0; i < c.values.size(); ++i)
            entries.push_back({File("c" + std::to_string(c.values[i]) + ".wav"), 0.0, c.volumes[i]});
        Mix m(entries);
        const auto got = m.Run(0.0, 1);
        ASSERT_EQ(got.size(), static_cast<size_t>(kBlockSamples)) << c.values[0];
        EXPECT_EQ(std::count(got.begin(), got.end(), c.expected), kBlockSamples) << c.values[0] << " " << got[0];
    }
}

TEST(MixAudio, EightBitOutput)
{
    // A block before the only entry starts is all silence.
    Mix later({{File("u255.wav"), 5.0, 100}});
    auto got = later.Run(0.0, 1, 44100, 8);
    ASSERT_EQ(got.size(), static_cast<size_t>(kBlock / 2));
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](int16_t v) { return v == 128; }));

    for (auto [file, expected] : {std::pair{"u255.wav", 255}, std::pair{"u0.wav", 1}}) {
        Mix m({{File(file), 0.0, 100}, {File(file), 0.0, 100}});
        got = m.Run(0.0, 1, 44100, 8);
        ASSERT_EQ(got.size(), static_cast<size_t>(kBlock / 2)) << file;
        EXPECT_EQ(std::count(got.begin(), got.end(), expected), kBlock / 2) << file << " " << got[0];
    }
}

TEST(MixAudio, MixesAsTheModelFromAnyPosition)
{
    const std::vector<Entry> entries = {{File("n0.wav"), 0.0, 100},
                                        {File("n1.wav"), 0.5, 70},
                                        {File("n2.wav"), 2.0, -50}};
    Mix m(entries);
    const auto lengths = m.Lengths();
    ASSERT_EQ(lengths, (std::vector<double>{3.0, 2.0, 1.5}));
    EXPECT_DOUBLE_EQ(m.mix.GetEndSec(), 3.5);

    const auto model = Model(entries, lengths, 0.0);
    const size_t blocks = model.size() / kBlockSamples;
    ASSERT_EQ(blocks, 18u);  // positions up to 3.16 s, before 3.5 - 0.2
    auto got = m.Run(0.0, blocks);
    EXPECT_TRUE(got == model);
    ASSERT_EQ(got.size(), model.size());
    // Mixing rests from end - 0.2 s on: no block follows the last one
    // (the bounded read is the check).
    EXPECT_TRUE(Drain(m.ring, kBlock, 300).empty());
    EXPECT_GE(m.mix.GetCurSec(), m.mix.GetEndSec() - 0.2);

    // Stopped, moved and started again, the mix goes on from there.
    m.mix.StopMix();
    const double t = 3 * kBlock / 176400.0 + 1.0;
    const auto fromT = Model(entries, lengths, t);
    got = m.Run(t, fromT.size() / kBlockSamples);
    EXPECT_TRUE(got == fromT);
    m.mix.StopMix();

    // A copy of the list mixes the same bytes.
    CMixAudio copy;
    copy.SetFileList(&m.mix);
    ASSERT_EQ(copy.GetFileNum(), 3);
    EXPECT_EQ(copy.GetVolume(2), -50);
    EXPECT_DOUBLE_EQ(copy.GetStartSec(1), 0.5);
    CRingBuf ring;
    ring.AllocBuf(192000);
    copy.SetOutput(&ring);
    copy.Seek(0.0);
    copy.StartMix(44100, 2, 16);
    got.clear();
    for (size_t b = 0; b < blocks; ++b) {
        const auto one = AsInt16(Drain(ring, kBlock));
        got.insert(got.end(), one.begin(), one.end());
        WaitForRest(copy, ring);
    }
    copy.StopMix();
    EXPECT_TRUE(got == model);
}

TEST(MixAudio, EntryJoinsAtTheFirstBlockPastItsStart)
{
    Mix m({{File("c1000.wav"), 1.0, 100}});
    const auto got = m.Run(0.0, 7);
    ASSERT_EQ(got.size(), 7u * kBlockSamples);
    // Block 5 begins at 0.929 s, block 6 at 1.115 s.
    EXPECT_EQ(std::count(got.begin(), got.begin() + 6 * kBlockSamples, 0), 6 * kBlockSamples);
    EXPECT_EQ(std::count(got.begin() + 6 * kBlockSamples, got.end(), 1000), kBlockSamples);
}

TEST(MixAudio, ConvertsOnlyWhatDiffers)
{
    struct Case {
        const char* file;
        bool filter;
        bool converter;
    };
    for (const Case& c : {Case{"r48.wav", true, true}, Case{"r22.wav", false, true}, Case{"mono.wav", false, true},
                          Case{"c1000.wav", false, false}}) {
        Mix m({{File(c.file), 0.0, 100}});
        const auto got = m.Run(0.0, 2);
        const tagAudioMixFile* e = m.mix.GetEntry(0);
        EXPECT_EQ(e->m_FilterPara != nullptr, c.filter) << c.file;
        EXPECT_EQ(e->m_ConvertPara != nullptr, c.converter) << c.file;
        // Every source arrives as the same steady value (after the filter's
        // start-up) in the output format.
        ASSERT_EQ(got.size(), 2u * kBlockSamples) << c.file;
        EXPECT_NEAR(got[kBlockSamples + 1000], 1000, 2) << c.file;
        m.mix.StopMix();
        EXPECT_EQ(e->m_FilterPara, nullptr);
        EXPECT_EQ(e->m_ConvertPara, nullptr);
    }
}

TEST(MixAudio, ListOperations)
{
    CMixAudio mix;
    EXPECT_FALSE(mix.AddFile("/nonexistent/none.wav", -1.0));
    EXPECT_FALSE(mix.AddFile(std::string(1024, 'a').c_str(), 1.0));
    mix.DelFile(0);  // an empty list is left alone
    ASSERT_TRUE(mix.AddFile(File("c1000.wav").c_str(), -1.0));
    EXPECT_STREQ(mix.GetName(0), "c1000.wav");
    EXPECT_EQ(mix.GetVolume(0), 100);
    EXPECT_DOUBLE_EQ(mix.GetLengthSec(0), 1.0);
    mix.DelFile(5);  // a one-entry list loses its entry whatever the index
    EXPECT_EQ(mix.GetFileNum(), 0);
    EXPECT_EQ(mix.GetEndSec(), 0.0);

    ASSERT_TRUE(mix.AddFile(File("n0.wav").c_str(), -1.0));
    ASSERT_TRUE(mix.AddFile(File("n1.wav").c_str(), 4.0));  // a given length is kept
    ASSERT_TRUE(mix.AddFile(File("n2.wav").c_str(), -1.0));
    mix.SetStartSec(1, 2.0);
    mix.SetStartSec(2, 1.0);
    EXPECT_DOUBLE_EQ(mix.GetEndSec(), 6.0);
    mix.Seek(5.5);
    mix.DelFile(7);  // outside the list
    EXPECT_EQ(mix.GetFileNum(), 3);
    mix.DelFile(1);  // the entry that defined the end
    EXPECT_DOUBLE_EQ(mix.GetEndSec(), 3.0);
    EXPECT_DOUBLE_EQ(mix.GetCurSec(), 3.0);
    EXPECT_STREQ(mix.GetName(1), "n2.wav");
    EXPECT_EQ(mix.GetPath(2), nullptr);
    mix.DelAllFiles();
    EXPECT_EQ(mix.GetFileNum(), 0);
    EXPECT_EQ(mix.GetEndSec(), 0.0);
    EXPECT_EQ(mix.GetCurSec(), 0.0);
}

TEST(MixAudio, OutputRingAndReadersWhileMixing)
{
    // An empty list writes nothing.
    {
        Mix m({});
        m.mix.StartMix(44100, 2, 16);
        // Nothing arrives within the bounded read: the quiet is the check.
        EXPECT_TRUE(Drain(m.ring, 1, 100).empty());
    }
    Mix m({{File("n0.wav"), 0.0, 100}, {File("n1.wav"), 0.5, 100}});
    m.mix.StartMix(44100, 2, 16);
    zemtest::WaitUntil([&] { return m.ring.GetValidSize() >= 2 * kBlock; }, zemtest::kWaitLimit,
                       "two blocks are mixed");
    // The mixer rests while two blocks wait: no third one comes however
    // long it is given (this pause is what is tested, not a wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m.ring.GetValidSize(), 2 * kBlock);  // never more than two blocks
    m.mix.Seek(1.0);
    EXPECT_EQ(m.ring.GetValidSize() <= kBlock, true);
    for (int32_t i = 0; i < 2; ++i) EXPECT_FALSE(m.mix.GetEntry(i)->m_AudioConv->IsDecoding()) << i;
    m.mix.StartMix(-1, -1, -1);  // nothing while mixing
    for (int32_t i = 0; i < 2; ++i) EXPECT_FALSE(m.mix.GetEntry(i)->m_AudioConv->IsDecoding()) << i;
}

TEST(MixAudio, DeepFastSourceKeepsItsSound)
{
    const std::string deep = File("deep.avi");
    {
        CAudioConv probe;
        ASSERT_EQ(probe.Open(deep.c_str(), nullptr), 1);
        EXPECT_EQ(probe.GetOpenType(), CAudioConv::kTypeZEM);
        WAVEFORMATEX f{};
        probe.GetWaveFormat(&f);
        EXPECT_EQ(f.nSamplesPerSec, 192000u);
        EXPECT_EQ(f.wBitsPerSample, 24);
        probe.Close();
    }
    Mix m({{deep, 0.0, 100}});
    const int32_t len = 32768;  // a block at 48,000 Hz stereo 16-bit
    const double end = m.mix.GetEndSec();
    ASSERT_NEAR(end, 3.0, 0.05);
    const auto blocks = static_cast<size_t>(std::ceil((end - 0.2) * 192000 / len));
    const auto got = m.Run(0.0, blocks, 48000);
    EXPECT_GE(m.mix.GetWorkBufSize(), 196608);
    ASSERT_EQ(got.size(), blocks * static_cast<size_t>(len) / 2);
    // Every block but the last (within the entry's final half second) holds
    // the tone: about 1000 rising zero crossings a second, no silent block.
    const size_t perBlock = static_cast<size_t>(len) / 2;
    for (size_t b = 0; b + 1 < blocks; ++b) {
        int32_t peak = 0, crossings = 0;
        for (size_t i = b * perBlock; i < (b + 1) * perBlock; i += 2) {
            peak = std::max(peak, std::abs(static_cast<int32_t>(got[i])));
            if (i >= 2 && got[i - 2] < 0 && got[i] >= 0) ++crossings;
        }
        EXPECT_GT(peak, 1000) << "block " << b;
        EXPECT_NEAR(crossings / (perBlock / 2 / 48000.0), 1000.0, 30.0) << "block " << b;
    }
}

TEST(MixAudio, ReadersApplyTheDelayTheMixerWasGiven)
{
    // A 2 s tone in a ZEM file; a delay of 1.5 s puts 66,150 frames of
    // silence before it. The settings change between the mixer's set-up and
    // its start, as a settings dialog's OK may while an export sets up.
    struct Case {
        const char* what;
        std::optional<tagAudioDelay> given;
        tagAudioDelay settingsAtStart;
        size_t lead;  // frames of silence first
    };
    const Case cases[] = {
        {"given a delay, changed settings", tagAudioDelay{1, 1.5}, {0, 0.0}, 66150},
        {"given none, changed settings", tagAudioDelay{0, 0.0}, {1, 1.5}, 0},
        {"no delay of its own: the settings", std::nullopt, {1, 1.5}, 66150},
    };
    const tagEditorConfig saved = EditorState().m_Config;
    for (const Case& c : cases) {
        Mix m({{File("tone.zem"), 0.0, 100}});
        m.mix.SetAudioDelay(c.given);
        EditorState().m_Config.m_AudioDelayUse = c.settingsAtStart.use;
        EditorState().m_Config.m_AudioDelaySec = c.settingsAtStart.sec;
        PublishEditorConfig();
        m.mix.SetWaitForReaders(true);
        m.mix.Seek(0.0);
        m.mix.StartMix(44100, 2, 16);
        const auto got = AsInt16(Drain(m.ring, 44100 * 4 * 2, 2000));
        m.mix.StopMix();
        ASSERT_GT(got.size(), (c.lead + 4410) * 2) << c.what;
        size_t lead = 0;
        while (lead < got.size() && got[lead] == 0) ++lead;
        EXPECT_EQ(lead / 2, c.lead) << c.what;
        EXPECT_EQ(got[lead], 1000) << c.what;
    }
    EditorState().m_Config = saved;
    PublishEditorConfig();
}

}  // namespace
