// The audio replacement export on a ZEM clip the test writes, with the
// editor mixer holding one WAV file the test makes: a 2 s sine that starts
// with a click, so each repetition of the mix can be found in the output.

#include "AudioReplaceExport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "CutClips.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "LosslessCut.h"
#include "MenuActions.h"
#include "MixAudioApi.h"
#include "ZemExport.h"

using namespace zemcut;

namespace fs = std::filesystem;
using namespace cuttest;

namespace {

constexpr int16_t kClick = 32000;
constexpr double kMixSec = 2.0;

// The mix's samples (interleaved stereo): a click, then the sine.
std::vector<int16_t> ClickSine()
{
    const int32_t frames = static_cast<int32_t>(kMixSec * kRate);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int32_t k = 0; k < frames; ++k) {
        const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * k / kRate));
        pcm[2 * k] = pcm[2 * k + 1] = k == 0 ? kClick : v;
    }
    return pcm;
}

bool WriteClickSine(const std::string& path) { return WriteStereoWav(path, ClickSine()); }

// The first output sample frame that is not the mix's own, repeated from
// mix frame `from` on: -1 when every one is.
int64_t FirstFrameOffTheMix(const std::vector<uint8_t>& sound, int64_t from)
{
    const std::vector<int16_t> mix = ClickSine();
    const auto period = static_cast<int64_t>(mix.size() / 2);
    const auto* s = reinterpret_cast<const int16_t*>(sound.data());
    const auto frames = static_cast<int64_t>(sound.size() / 4);
    for (int64_t k = 0; k < frames; ++k) {
        const auto m = static_cast<size_t>((from + k) % period);
        if (s[2 * k] != mix[2 * m] || s[2 * k + 1] != mix[2 * m + 1]) return k;
    }
    return -1;
}

}  // namespace

class AudioReplaceTest : public CutExportTest {
protected:
    void SetUp() override
    {
        CutExportTest::SetUp();
        EditorState().m_Config.m_ZemFreq = kRate;
        EditorState().m_Config.m_ZemChannels = 2;
        EditorState().m_Config.m_ZemBits = 16;
        EditorState().m_Config.m_ZemAdpcm = 0;
        EditorState().m_Config.m_ZemNormalize = 0;
        EditorState().m_Config.m_ZemAutoVolume = 0;
        EditorState().m_Config.m_EqualizerUse = 0;
    }
    void TearDown() override
    {
        WaitIdle();
        EditorState().m_MixAudio->DelAllFiles();
        CutExportTest::TearDown();
    }

    std::vector<std::string> Export(const std::string& out, double startMark = -1.0, double endMark = -1.0)
    {
        AudioReplaceExport e(*app);
        return Run([&e](const char* path) { return e.exeAudioChangeOutput(path); }, out, startMark, endMark);
    }
};

// Start mark on a non-key frame, 5 s of a 6 s clip under a 2 s mix: the
// picture starts at the mark (re-encoded up to the next key frame, copied
// from there). The mix keeps to timeline time: it starts 0.4 s in and
// restarts at 1.6 and 3.6 s of output time, each on its sample: the
// output's sound is the mix sample for sample, as long as the pictures.
TEST_F(AudioReplaceTest, MixRepeatsUnderThePicture)
{
    const std::string clip = dir + "/clip.zem", wav = dir + "/mix.wav", out = dir + "/replaced.zem";
    ASSERT_TRUE(WriteClip(clip, 150, Sound::Pcm, 1));
    ASSERT_TRUE(WriteClickSine(wav));
    ASSERT_TRUE(EditorState().m_MixAudio->AddFile(wav.c_str(), -1.0));
    ASSERT_TRUE(Add(clip));
    EXPECT_TRUE(Export(out, 0.4, 5.4).empty());
    const CutContent c = ReadCut(out);
    const CutContent src = ReadCut(clip);
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(src.ok);
    // Frames 10..135 (the end frame included).
    EXPECT_EQ(c.numbers, Range(10, 135));
    EXPECT_EQ(c.videoWords[0] & 0x80000000u, 0u);
    for (size_t k = 15; k < c.videoChunks.size(); ++k) EXPECT_EQ(c.videoChunks[k], src.videoChunks[k + 10]) << k;

    const auto* s = reinterpret_cast<const int16_t*>(c.sound.data());
    const size_t frames = c.sound.size() / 4;
    EXPECT_EQ(static_cast<int64_t>(frames), std::llround(126.0 / kFps * kRate));
    std::vector<int64_t> clicks;
    for (size_t k = 0; k < frames; ++k)
        if (s[2 * k] > 20000) clicks.push_back(static_cast<int64_t>(k));
    ASSERT_EQ(clicks.size(), 2u);
    for (size_t j = 0; j < clicks.size(); ++j)
        EXPECT_EQ(clicks[j], std::llround(kMixSec * static_cast<double>(j + 1) * kRate) - std::llround(0.4 * kRate))
            << j;
    EXPECT_EQ(FirstFrameOffTheMix(c.sound, std::llround(0.4 * kRate)), -1);
    // The sine fills the periods around the clicks.
    for (double at :
         {0.8, static_cast<double>(clicks[0]) / kRate + 1.0, static_cast<double>(clicks[1]) / kRate + 1.0}) {
        int32_t peak = 0;
        const auto mid = static_cast<size_t>(at * kRate);
        for (size_t k = mid; k < mid + 1000; ++k) peak = std::max<int32_t>(peak, std::abs(s[2 * k]));
        EXPECT_NEAR(peak, 8000, 100) << at;
    }
}

// A stop half-way keeps what was written, properly closed: the pictures
// so far, and under them the mix to the sample, as long as they are.
TEST_F(AudioReplaceTest, StopHalfWayKeepsSoundWithThePictures)
{
    const std::string clip = dir + "/clip.zem", wav = dir + "/mix.wav", out = dir + "/stopped.zem";
    ASSERT_TRUE(WriteClip(clip, 150, Sound::Pcm, 1));
    ASSERT_TRUE(WriteClickSine(wav));
    ASSERT_TRUE(EditorState().m_MixAudio->AddFile(wav.c_str(), -1.0));
    ASSERT_TRUE(Add(clip));
    // Every progress report paces the worker, and the pace stops it once
    // half the range is out.
    EditorState().m_Config.m_LoadLimit = 9;
    PublishEditorConfig();
    std::atomic<uint32_t> tick{0};
    app->m_PacingClock = {[&tick] { return tick += 1000; },
                          [this](uint32_t) {
                              if (app->m_LastProgress.load() >= 50) app->m_StopReq = true;
                          }};
    EXPECT_TRUE(Export(out).empty());
    EditorState().m_Config.m_LoadLimit = 0;
    PublishEditorConfig();
    const CutContent c = ReadCut(out);
    ASSERT_TRUE(c.ok);
    ASSERT_GE(c.numbers.size(), 60u);
    ASSERT_LE(c.numbers.size(), 100u);
    EXPECT_EQ(c.numbers, Range(0, static_cast<int>(c.numbers.size()) - 1));
    EXPECT_EQ(static_cast<int64_t>(c.sound.size() / 4),
              std::llround(static_cast<double>(c.numbers.size()) / kFps * kRate));
    EXPECT_EQ(FirstFrameOffTheMix(c.sound, 0), -1);
}

// Normalisation lifts the click to full scale; an empty mixer gives a
// silent track and the export still ends.
TEST_F(AudioReplaceTest, NormalisedPeakAndEmptyMixer)
{
    const std::string clip = dir + "/clip.zem", wav = dir + "/mix.wav";
    ASSERT_TRUE(WriteClip(clip, 75, Sound::None, 2));
    ASSERT_TRUE(WriteClickSine(wav));
    ASSERT_TRUE(Add(clip));
    {
        ASSERT_TRUE(EditorState().m_MixAudio->AddFile(wav.c_str(), -1.0));
        EditorState().m_Config.m_ZemNormalize = 1;
        const std::string out = dir + "/loud.zem";
        EXPECT_TRUE(Export(out).empty());
        const CutContent c = ReadCut(out);
        ASSERT_TRUE(c.ok);
        const auto* s = reinterpret_cast<const int16_t*>(c.sound.data());
        int32_t peak = 0;
        for (size_t k = 0; k < c.sound.size() / 2; ++k) peak = std::max<int32_t>(peak, std::abs(s[k]));
        EXPECT_EQ(peak, 32767);
        EXPECT_EQ(c.numbers, Range(0, 74));
    }
    {
        EditorState().m_MixAudio->DelAllFiles();
        const std::string out = dir + "/silent.zem";
        EXPECT_TRUE(Export(out).empty());
        const CutContent c = ReadCut(out);
        ASSERT_TRUE(c.ok);
        ASSERT_FALSE(c.sound.empty());
        EXPECT_TRUE(std::all_of(c.sound.begin(), c.sound.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_NEAR(static_cast<double>(c.sound.size()) / 4.0 / kRate, 3.0,
                    static_cast<double>(kChunkSamples) / kRate + 1e-9);
    }
}

// A writer that cannot open says so and leaves nothing; a start clip that
// has gone is named; a file-size limit stops with one message; the menu
// item is on once registered.
TEST_F(AudioReplaceTest, FailuresAreReportedOnce)
{
    const std::string clip = dir + "/clip.zem";
    ASSERT_TRUE(WriteClip(clip, 100, Sound::None, 3));
    ASSERT_TRUE(Add(clip));
    MenuActions menu(*app, nullptr);
    AudioReplaceExport e(*app);
    e.install(menu);
    EXPECT_TRUE(menu.registered(MenuItem::OutAudioChange));

    const std::string nowhere = dir + "/no/such/folder/out.zem";
    auto shown = Export(nowhere);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kZemOpenFailed);
    EXPECT_FALSE(fs::exists(dir + "/no"));

    // The limit lies above the headers and below the picture.
    WithFileSizeLimit(200000, [&] { shown = Export(dir + "/full.zem"); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kZemWriteFailed);
    EXPECT_FALSE(app->m_ProgressMode.load());

    fs::remove(clip);
    const std::string none = dir + "/none.zem";
    shown = Export(none);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], CutSourceMessage(clip.c_str()));
    EXPECT_FALSE(fs::exists(none));
}

// A later clip that has gone: the output keeps the picture and sound
// written so far, closed and readable, and the user is told its path.
TEST_F(AudioReplaceTest, MissingLaterClipKeepsWhatWasWritten)
{
    const std::string a = dir + "/a.zem", b = dir + "/b.zem", out = dir + "/partial.zem";
    ASSERT_TRUE(WriteClip(a, 50, Sound::Pcm, 4));
    ASSERT_TRUE(WriteClip(b, 50, Sound::Pcm, 5));
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    fs::remove(b);
    const auto shown = Export(out);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], CutSourceMessage(b.c_str()));
    const CutContent c = ReadCut(out);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.numbers, Range(0, 49));
    EXPECT_NEAR(static_cast<double>(c.sound.size()) / 4.0 / kRate, 2.0, static_cast<double>(kChunkSamples) / kRate);
}
