// The lossless cut on ZEM clips the test writes: numbered pictures (stripes
// carry each frame's number) with key frames every 25 frames, and sound
// whose samples count up, so every frame and every byte can be told.
// Checked: where picture and sound start for PCM, ZE-ADPCM and no sound,
// the junction of two whole clips, the audio delay, a clip that has gone,
// a damaged index, the stop, and failures of the output.

#include "LosslessCut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Adpcm.h"
#include "AviFile.h"
#include "ControllerFixture.h"
#include "CutClips.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "MenuActions.h"
#include "ZemExport.h"
#include "winport.h"

using namespace zemcut;

namespace fs = std::filesystem;

using namespace cuttest;

class LosslessCutTest : public CutExportTest {
protected:
    void SetUp() override
    {
        CutExportTest::SetUp();
        EditorState().m_Config.m_AudioDelayUse = 0;
        EditorState().m_Config.m_AudioDelayCut = 0;
        EditorState().m_Config.m_AudioDelaySec = 0.0;
    }

    std::vector<std::string> RunCut(const std::string& out, double startMark = -1.0, double endMark = -1.0)
    {
        LosslessCut cut(*app);
        return Run([&cut](const char* path) { return cut.exeZEMOutput(path); }, out, startMark, endMark);
    }
};

TEST(CutCodecTable, FourCCDigitsToCodecNumbers)
{
    struct Case {
        const char* fcc;
        int32_t codec;
    } cases[] = {{"ZEM0", 1}, {"ZEM1", 0}, {"ZEM2", 2}, {"ZEM3", 3}, {"ZEM4", 5}, {"ZEM5", 4},
                 {"ZEM6", 6}, {"ZEM7", 7}, {"ZEM8", 8}, {"ZEM9", 0}, {"H264", 0}, {"ZEN1", 0}};
    for (const Case& c : cases) {
        uint32_t v = 0;
        std::memcpy(&v, c.fcc, 4);
        EXPECT_EQ(CutCodecOfFourCC(v), c.codec) << c.fcc;
        EXPECT_EQ(CutCodecOfFourCC(CAviFile::ZEMCodecFourCC(c.codec)), c.codec) << c.codec;
    }
}

// Marks 1.3 and 3.7 on a PCM clip: frames 32..49 are encoded again (the
// first as a key frame), from frame 50 on the chunks are the source's, and
// the sound is the source's from 1.3 s to the sample.
TEST_F(LosslessCutTest, PcmCutStartsAtTheMarkAndCopiesFromTheNextKey)
{
    const std::string clip = dir + "/pcm.zem", out = dir + "/cut.zem";
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(WriteClip(clip, 100, Sound::Pcm, 1, &pcm));
    ASSERT_TRUE(Add(clip));
    EXPECT_TRUE(RunCut(out, 1.3, 3.7).empty());
    const CutContent c = ReadCut(out);
    ASSERT_TRUE(c.ok);
    const CutContent src = ReadCut(clip);
    ASSERT_TRUE(src.ok);
    ASSERT_GE(c.numbers.size(), 60u);
    EXPECT_EQ(std::vector<int32_t>(c.numbers.begin(), c.numbers.begin() + 60), Range(32, 91));
    EXPECT_EQ(c.videoWords[0] & 0x80000000u, 0u) << "the first re-encoded frame is a key frame";
    for (size_t k = 1; k < 18; ++k) EXPECT_NE(c.videoWords[k] & 0x80000000u, 0u) << k;
    for (size_t k = 18; k < 60; ++k) {
        EXPECT_EQ(c.videoChunks[k], src.videoChunks[k + 32]) << "output chunk " << k;
        EXPECT_EQ(c.videoWords[k], src.videoWords[k + 32]) << "output chunk " << k;
    }
    const size_t from = static_cast<size_t>(1.3 * kRate) * 4;
    ASSERT_GT(c.sound.size(), 0u);
    // Up to the chunk holding 3.7 s (not copied), then the item end's silence.
    const size_t to = static_cast<size_t>(3.7 * kRate) / kChunkSamples * kChunkSamples * 4;
    ASSERT_GE(c.sound.size(), to - from);
    EXPECT_TRUE(std::equal(c.sound.begin(), c.sound.begin() + static_cast<std::ptrdiff_t>(to - from),
                           pcm.begin() + static_cast<std::ptrdiff_t>(from)));
    for (size_t j = to - from; j < c.sound.size(); ++j) ASSERT_EQ(c.sound[j], 0) << j;
    const double soundSec = static_cast<double>(c.sound.size()) / 4.0 / kRate;
    EXPECT_NEAR(soundSec, c.numbers.size() / kFps, static_cast<double>(kChunkSamples) / kRate);
}

// ZE-ADPCM: picture and sound start at the chunk holding the mark; without
// sound the copy starts at the key frame before the mark.
TEST_F(LosslessCutTest, AdpcmStartsAtItsChunkPictureOnlyAtTheKeyFrame)
{
    const std::string adpcm = dir + "/adpcm.zem", mute = dir + "/mute.zem";
    ASSERT_TRUE(WriteClip(adpcm, 100, Sound::Adpcm, 2));
    ASSERT_TRUE(WriteClip(mute, 100, Sound::None, 3));
    {
        ASSERT_TRUE(Add(adpcm));
        const std::string out = dir + "/adpcm_cut.zem";
        EXPECT_TRUE(RunCut(out, 1.3, 3.0).empty());
        const CutContent c = ReadCut(out, true);
        ASSERT_TRUE(c.ok);
        // The chunk of 4096 sample frames that holds 1.3 s.
        const int32_t chunk = static_cast<int32_t>(1.3 * kRate) / kChunkSamples;
        const double chunkStart = static_cast<double>(chunk) * kChunkSamples / kRate;
        ASSERT_FALSE(c.numbers.empty());
        EXPECT_EQ(c.numbers[0], static_cast<int32_t>(chunkStart * kFps));
        const CutContent src = ReadCut(adpcm, true);
        ASSERT_GE(c.sound.size(), 4u * kChunkSamples);
        EXPECT_TRUE(std::equal(c.sound.begin(), c.sound.begin() + 4 * kChunkSamples,
                               src.sound.begin() + chunk * 4 * kChunkSamples));
    }
    app->clearPlayList();
    {
        ASSERT_TRUE(Add(mute));
        const std::string out = dir + "/mute_cut.zem";
        EXPECT_TRUE(RunCut(out, 1.3, 3.0).empty());
        const CutContent c = ReadCut(out);
        ASSERT_TRUE(c.ok);
        EXPECT_TRUE(c.sound.empty());
        EXPECT_EQ(c.initialFrames, 0u);
        EXPECT_EQ(c.numbers, Range(25, 74));
    }
}

// Two whole clips: every frame and every sound byte of both, in order, the
// junction padded so that both streams agree within one block.
TEST_F(LosslessCutTest, TwoWholeClipsKeepEveryFrameAndByte)
{
    const std::string a = dir + "/a.zem", b = dir + "/b.zem", out = dir + "/two.zem";
    std::vector<uint8_t> pa, pb;
    ASSERT_TRUE(WriteClip(a, 60, Sound::Pcm, 4, &pa));
    ASSERT_TRUE(WriteClip(b, 50, Sound::Pcm, 5, &pb));
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    EXPECT_TRUE(RunCut(out).empty());
    const CutContent c = ReadCut(out);
    ASSERT_TRUE(c.ok);
    // Frames of a, perhaps empty frames repeating its last, then b.
    std::vector<int32_t> want = Range(0, 59);
    size_t k = 60;
    ASSERT_GE(c.numbers.size(), 110u);
    EXPECT_EQ(std::vector<int32_t>(c.numbers.begin(), c.numbers.begin() + 60), want);
    while (k < c.numbers.size() && c.videoWords[k] == 0x80000000u) ++k;
    EXPECT_LE(k - 60, 3u);
    EXPECT_EQ(std::vector<int32_t>(c.numbers.begin() + static_cast<std::ptrdiff_t>(k), c.numbers.end()), Range(0, 49));
    ASSERT_GE(c.sound.size(), pa.size() + pb.size());
    // Silence at the junction, then b to its last byte.
    const size_t pad = c.sound.size() - pa.size() - pb.size();
    for (size_t j = 0; j < pad; ++j) ASSERT_EQ(c.sound[pa.size() + j], 0) << j;
    EXPECT_TRUE(std::equal(pb.begin(), pb.end(), c.sound.begin() + static_cast<std::ptrdiff_t>(pa.size() + pad)));
    // The first clip's picture and sound agree within one block.
    const double aVideo = static_cast<double>(k) / kFps;
    const double aSound = static_cast<double>(pa.size() + pad) / 4.0 / kRate;
    EXPECT_NEAR(aVideo, aSound, static_cast<double>(kChunkSamples) / kRate + 1.0 / kFps);
}

// An audio delay with cut: +0.5 s puts exactly 22,050 silent sample frames
// at each clip's start; -0.5 s starts each clip's sound 0.5 s in.
TEST_F(LosslessCutTest, AudioDelayShiftsEachClip)
{
    const std::string a = dir + "/a.zem", b = dir + "/b.zem";
    std::vector<uint8_t> pa, pb;
    ASSERT_TRUE(WriteClip(a, 50, Sound::Pcm, 6, &pa));
    ASSERT_TRUE(WriteClip(b, 50, Sound::Pcm, 7, &pb));
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    EditorState().m_Config.m_AudioDelayUse = 1;
    EditorState().m_Config.m_AudioDelayCut = 1;
    {
        EditorState().m_Config.m_AudioDelaySec = 0.5;
        const std::string out = dir + "/late.zem";
        EXPECT_TRUE(RunCut(out).empty());
        const CutContent c = ReadCut(out);
        ASSERT_TRUE(c.ok);
        const size_t lead = 22050 * 4;
        ASSERT_GT(c.sound.size(), lead + 4);
        for (size_t j = 0; j < lead; ++j) ASSERT_EQ(c.sound[j], 0) << j;
        EXPECT_TRUE(std::equal(c.sound.begin() + lead, c.sound.begin() + lead + 4, pa.begin()));
        // Where b starts: its first sample frame after its own lead-in.
        const auto at = std::search(c.sound.begin() + lead + 4, c.sound.end(), pb.begin(), pb.begin() + 64);
        ASSERT_NE(at, c.sound.end());
        for (auto p = at - lead; p < at; ++p) ASSERT_EQ(*p, 0);
        uint32_t silentChunks = 0;
        for (uint32_t bytes : c.soundChunkBytes)
            if (bytes == 8820 * 4 || bytes == 4410 * 4) ++silentChunks;
        EXPECT_EQ(silentChunks, 6u) << "0.2 + 0.2 + 0.1 s at each clip";
    }
    {
        EditorState().m_Config.m_AudioDelaySec = -0.5;
        const std::string out = dir + "/early.zem";
        EXPECT_TRUE(RunCut(out).empty());
        const CutContent c = ReadCut(out);
        ASSERT_TRUE(c.ok);
        const size_t skip = 22050 * 4;
        ASSERT_GT(c.sound.size(), 64u);
        EXPECT_TRUE(std::equal(c.sound.begin(), c.sound.begin() + 64, pa.begin() + skip));
        EXPECT_NE(std::search(c.sound.begin(), c.sound.end(), pb.begin() + skip, pb.begin() + skip + 64),
                  c.sound.end());
    }
}

// A clip removed before the cut: the output keeps what was written and is
// readable, and the user is told which file failed. A start clip that has
// gone leaves no file.
TEST_F(LosslessCutTest, MissingClipClosesTheOutputAndSaysSo)
{
    const std::string a = dir + "/a.zem", b = dir + "/b.zem", out = dir + "/missing.zem";
    ASSERT_TRUE(WriteClip(a, 50, Sound::Pcm, 8));
    ASSERT_TRUE(WriteClip(b, 50, Sound::Pcm, 9));
    ASSERT_TRUE(Add(a));
    ASSERT_TRUE(Add(b));
    fs::remove(b);
    auto shown = RunCut(out);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], CutSourceMessage(b.c_str()));
    const CutContent c = ReadCut(out);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(std::vector<int32_t>(c.numbers.begin(), c.numbers.begin() + 50), Range(0, 49));

    fs::remove(a);
    const std::string none = dir + "/none.zem";
    shown = RunCut(none);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], CutSourceMessage(a.c_str()));
    EXPECT_FALSE(fs::exists(none));
}

// An index entry pointing past the end of its file ends that stream of the
// item; the output stays readable and padded.
TEST_F(LosslessCutTest, DamagedIndexEntryEndsTheStream)
{
    const std::string a = dir + "/a.zem", out = dir + "/damaged.zem";
    ASSERT_TRUE(WriteClip(a, 50, Sound::Pcm, 10));
    // Entry 30 of the picture: its offset far beyond the file.
    {
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(a.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        int64_t pos = 0;
        uint32_t word = 0;
        ASSERT_TRUE(avi.GetDataIndex(avi.GetVideoStreamNo(), 30, &pos, &word));
        avi.Close();
        std::vector<uint8_t> bytes;
        {
            FILE* f = std::fopen(a.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            fseek(f, 0, SEEK_END);
            bytes.resize(static_cast<size_t>(ftell(f)));
            fseek(f, 0, SEEK_SET);
            ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        }
        // The picture's standard index ("ix" + stream):
        // a 32-byte header, then (offset from base, size word) per entry.
        bool patched = false;
        for (size_t k = 0; k + 32 + 31 * 8 <= bytes.size() && !patched; ++k) {
            if (bytes[k] != 'i' || bytes[k + 1] != 'x') continue;
            uint32_t w = 0;
            std::memcpy(&w, &bytes[k + 32 + 30 * 8 + 4], 4);
            if (w != word) continue;
            const uint32_t far = 0x7ff00000u;
            std::memcpy(&bytes[k + 32 + 30 * 8], &far, 4);
            patched = true;
        }
        ASSERT_TRUE(patched);
        FILE* f = std::fopen(a.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    ASSERT_TRUE(Add(a));
    EXPECT_TRUE(RunCut(out).empty());
    const CutContent c = ReadCut(out);
    ASSERT_TRUE(c.ok);
    ASSERT_GE(c.numbers.size(), 30u);
    EXPECT_EQ(std::vector<int32_t>(c.numbers.begin(), c.numbers.begin() + 30), Range(0, 29));
    // Padded with empty frames up to the sound's length.
    const double soundSec = static_cast<double>(c.sound.size()) / 4.0 / kRate;
    EXPECT_NEAR(static_cast<double>(c.numbers.size()) / kFps, soundSec, 1.0 / kFps + 1e-9);
}

// The menu item: a path in a missing folder is refused and nothing starts;
// the item is on once registered.
TEST_F(LosslessCutTest, MenuItemAsksForAWritablePath)
{
    const std::string a = dir + "/a.zem";
    ASSERT_TRUE(WriteClip(a, 25, Sound::Pcm, 11));
    ASSERT_TRUE(Add(a));
    MenuActions menu(*app, nullptr);
    LosslessCut cut(*app);
    EXPECT_FALSE(menu.registered(MenuItem::OutCut));
    cut.install(menu);
    EXPECT_TRUE(menu.registered(MenuItem::OutCut));
    host.panelAnswers.push_back(dir + "/no/such/folder/out.zem");
    const size_t before = host.Messages().size();
    EXPECT_TRUE(menu.perform(MenuItem::OutCut));
    EXPECT_EQ(app->m_InOperation.load(), 0u);
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().first, kOutputNotWritable);
    EXPECT_FALSE(fs::exists(dir + "/no"));
}

// A stop mid-way leaves a readable output; a file-size limit stops the cut
// with one message and the progress mode ends.
TEST_F(LosslessCutTest, StopAndFullDisk)
{
    const std::string a = dir + "/a.zem";
    ASSERT_TRUE(WriteClip(a, 100, Sound::Pcm, 12));
    ASSERT_TRUE(Add(a));
    {
        const std::string out = dir + "/stopped.zem";
        bar.marks[0] = bar.marks[1] = -1.0;
        LosslessCut cut(*app);
        app->m_StopReq = true;  // seen at once: the cut must still close its output
        ASSERT_EQ(cut.exeZEMOutput(out.c_str()), 1);
        app->m_StopReq = true;
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(ReadCut(out).ok);
    }
    // The limit lies above the headers and below the sound.
    std::vector<std::string> shown;
    WithFileSizeLimit(200000, [&] { shown = RunCut(dir + "/full.zem"); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], kZemWriteFailed);
    EXPECT_FALSE(app->m_ProgressMode.load());
}

// A cut thread the system refuses: the menu's start says so (0), the
// progress mode ends again and no output is left behind.
TEST_F(LosslessCutTest, RefusedThreadEndsTheOperation)
{
    const std::string a = dir + "/a.zem";
    ASSERT_TRUE(WriteClip(a, 25, Sound::Pcm, 13));
    ASSERT_TRUE(Add(a));
    bar.marks[0] = bar.marks[1] = -1.0;
    const std::string out = dir + "/refused.zem";
    LosslessCut cut(*app);
    {
        CThreadStartRefusalForTest refuse(1);
        EXPECT_EQ(cut.exeZEMOutput(out.c_str()), 0);
    }
    EXPECT_FALSE(app->m_ProgressMode.load());
    EXPECT_EQ(app->m_InOperation.load(), 0u);
    EXPECT_FALSE(fs::exists(out));
    // Threads can be had again: the next cut goes through.
    ASSERT_EQ(cut.exeZEMOutput(out.c_str()), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(ReadCut(out).ok);
}
