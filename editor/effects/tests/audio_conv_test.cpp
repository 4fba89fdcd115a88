// The sound-only source over files made here: which reader takes which
// file and the format it reports, refusals that leave the object usable,
// exact sound after a seek, the audio delay of ZEM sources, and a closed
// object that does nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AudioConv.h"
#include "AudioTestFiles.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "RingBuf.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

using audiotest::AsInt16;
using audiotest::Drain;

std::vector<int32_t> Noise(size_t samples)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> d(-20000, 20000);
    std::vector<int32_t> v(samples);
    for (auto& s : v) s = d(rng);
    return v;
}

bool MakeFiles(const std::string& dir)
{
    const std::vector<int16_t> tone(44100 * 2 * 2, 1000);
    return audiotest::WriteWav(dir + "/noise.wav", 2, 44100, 16, Noise(44100 * 2 * 5)) &&
           audiotest::WriteZemSound(dir + "/adpcm.zem", 2.0, tone, true) &&
           audiotest::WriteZemSound(dir + "/pcm.zem", 2.0, tone, false) &&
           audiotest::WriteZemSound(dir + "/mute.zem", 2.0, {}, false) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", dir + "/tone.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            dir + "/mute.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2",
                            "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-shortest", dir + "/pcm.avi"});
}

std::string File(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("audio_conv", MakeFiles);
    return dir + "/" + name;
}

TEST(AudioConv, OpensEachFileWithItsReader)
{
    struct Case {
        std::string path;
        int32_t result;
        int32_t type;
        uint16_t tag;
        uint16_t bits;
        uint16_t blockAlign;
    };
    const std::vector<Case> cases = {
        {File("tone.mp4"), 1, CAudioConv::kTypeAvf, 1, 16, 2},
        {File("noise.wav"), 1, CAudioConv::kTypeAvf, 1, 16, 4},
        // ZE-ADPCM is delivered decoded, so announced as 16-bit PCM.
        {File("adpcm.zem"), 1, CAudioConv::kTypeZEM, 0xFFFE, 16, 4},
        {File("pcm.zem"), 1, CAudioConv::kTypeZEM, 1, 16, 4},
        // The clip reader never takes RIFF AVI.
        {File("pcm.avi"), 1, CAudioConv::kTypeZEM, 1, 16, 2},
        {File("mute.zem"), 0, CAudioConv::kTypeNone, 0, 0, 0},
        {File("mute.mp4"), 0, CAudioConv::kTypeNone, 0, 0, 0},
        {"/nonexistent/x.wav", 0, CAudioConv::kTypeNone, 0, 0, 0},
        // Never cut to the name of another file.
        {std::string(1024, 'a'), 0, CAudioConv::kTypeNone, 0, 0, 0},
    };
    CAudioConv conv;
    for (const auto& c : cases) {
        EXPECT_EQ(conv.Open(c.path.c_str(), nullptr), c.result) << c.path.substr(0, 80);
        EXPECT_EQ(conv.GetOpenType(), c.type) << c.path.substr(0, 80);
        WAVEFORMATEX f{};
        conv.GetWaveFormat(&f);
        EXPECT_EQ(f.wFormatTag, c.tag) << c.path.substr(0, 80);
        EXPECT_EQ(f.wBitsPerSample, c.bits) << c.path.substr(0, 80);
        EXPECT_EQ(f.nBlockAlign, c.blockAlign) << c.path.substr(0, 80);
        if (c.result && c.path != File("noise.wav")) {
            EXPECT_NEAR(conv.GetAllSec(), 2.0, 0.1) << c.path.substr(0, 80);
        }
        // The same object opens another file afterwards.
        conv.Close();
        ASSERT_EQ(conv.Open(File("noise.wav").c_str(), nullptr), 1);
        EXPECT_NEAR(conv.GetAllSec(), 5.0, 1e-9);
        conv.Close();
    }
}

TEST(AudioConv, SeekWhileDecodingDeliversTheSourceFromThere)
{
    std::vector<int16_t> source;
    for (int32_t s : Noise(44100 * 2 * 5)) source.push_back(static_cast<int16_t>(s));
    CRingBuf ring;
    ring.AllocBuf(176400);
    CAudioConv conv;
    ASSERT_EQ(conv.Open(File("noise.wav").c_str(), &ring), 1);

    // Stopped, a seek only moves the position.
    conv.Seek(1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(conv.IsDecoding());
    EXPECT_EQ(ring.GetValidSize(), 0);
    conv.Seek(0.0);

    conv.StartDecode(1, -1, -1, -1, -1.0);
    ASSERT_TRUE(conv.IsDecoding());
    auto head = AsInt16(Drain(ring, 8192));
    ASSERT_TRUE(std::equal(head.begin(), head.end(), source.begin()));
    conv.Seek(3.0);
    EXPECT_TRUE(conv.IsDecoding());
    // What was in the ring before stays (the caller resets it); then the
    // source from 3.0 s.
    const auto got = AsInt16(Drain(ring, 400000, 2000));
    conv.Close();
    size_t k = 0;
    while (k < got.size() && head.size() + k < source.size() && got[k] == source[head.size() + k]) ++k;
    ASSERT_GT(got.size(), k + 88200);
    const auto from3 = source.begin() + 3 * 44100 * 2;
    EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(k), got.end(), from3));
    EXPECT_EQ(got.size() - k, source.size() - 3 * 44100 * 2);
}

// The frames of silence a reader of `file` starts with, decoded alone.
size_t LeadFrames(const char* file)
{
    CRingBuf ring;
    ring.AllocBuf(176400);
    CAudioConv conv;
    EXPECT_EQ(conv.Open(File(file).c_str(), &ring), 1) << file;
    conv.StartDecode(1, -1, -1, -1, -1.0);
    WAVEFORMATEX f{};
    conv.GetWaveFormat(&f);
    const auto got = AsInt16(Drain(ring, 3 * 44100 * f.nBlockAlign, 2000));
    conv.Close();
    size_t lead = 0;
    while (lead < got.size() && got[lead] == 0) ++lead;
    return f.nChannels != 0 ? lead / f.nChannels : 0;
}

TEST(AudioConv, AudioDelayAppliesToZemSourcesOnly)
{
    EditorState().m_Config.m_AudioDelayUse = 1;
    EditorState().m_Config.m_AudioDelaySec = 1.5;
    PublishEditorConfig();
    struct Case {
        const char* file;
        size_t minLead;
        size_t maxLead;
    };
    for (const Case& c : {Case{"pcm.zem", 66150, 66150}, Case{"tone.mp4", 0, 2048}}) {
        const size_t lead = LeadFrames(c.file);
        EXPECT_GE(lead, c.minLead) << c.file;
        EXPECT_LE(lead, c.maxLead) << c.file;
    }
    EditorState().m_Config.m_AudioDelayUse = 0;
    EditorState().m_Config.m_AudioDelaySec = 0;
    PublishEditorConfig();
}

// A reader without a delay of its own starts with the settings as last
// published, not with a record a dialog is still writing.
TEST(AudioConv, AReaderTakesThePublishedDelay)
{
    EditorState().m_Config.m_AudioDelayUse = 1;
    EditorState().m_Config.m_AudioDelaySec = 1.5;
    PublishEditorConfig();
    EditorState().m_Config.m_AudioDelayUse = 0;  // written, not yet published
    EXPECT_EQ(LeadFrames("pcm.zem"), 66150u);
    EditorState().m_Config.m_AudioDelaySec = 0;
    PublishEditorConfig();
}

TEST(AudioConv, ClosedObjectDoesNothing)
{
    CRingBuf ring;
    ring.AllocBuf(176400);
    CAudioConv conv;
    for (int round = 0; round < 2; ++round) {
        conv.StartDecode(1, -1, -1, -1, -1.0);
        conv.Seek(1.0);
        conv.StopDecode();
        EXPECT_FALSE(conv.IsDecoding());
        EXPECT_EQ(conv.GetCurSec(), 0.0);
        EXPECT_EQ(conv.GetOpenType(), CAudioConv::kTypeNone);
        EXPECT_EQ(ring.GetValidSize(), 0);
        conv.Close();
        // Opened and closed again, it is as new.
        ASSERT_EQ(conv.Open(File("pcm.zem").c_str(), &ring), 1);
        conv.Close();
    }
}

}  // namespace
