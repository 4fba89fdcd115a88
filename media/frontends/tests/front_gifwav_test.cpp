// The GIF and WAV front ends: frame timing of the GIF reader, the GIF
// writer's delay, loop and alpha, and the WAV reader's conversions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "GifFrontEnd.h"
#include "GifObj.h"
#include "WavFrontEnd.h"
#include "avf_test_support.h"

namespace {

// Colour of frame i in the test GIFs (BGRA in memory, opaque).
uint32_t FrameColor(int32_t i)
{
    static const uint32_t kColors[] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    return kColors[i % 4];
}

// A 4x2 GIF whose frame i is one colour shown for delays[i] hundredths.
std::string MakeGif(const std::string& name, const std::vector<int32_t>& delays)
{
    CGifObj g;
    g.ClearAll();
    g.m_screenWidth = 4;
    g.m_screenHeight = 2;
    g.MakeDefaultColorTbl(-1, 8, 0);
    for (size_t i = 0; i < delays.size(); ++i) {
        std::vector<uint32_t> px(8, FrameColor(int32_t(i)));
        tagImageObj* img = g.AddImageObj();
        g.MakeImageCodeFromRawData(g.GetImageNum() - 1, px.data(), 4, 2, 0, 0);
        img->delay = delays[i];
    }
    const std::string path = avftest::Scratch(name);
    EXPECT_EQ(g.SaveFile(path.c_str()), 0);
    return path;
}

// Frames taken until the reader reports the end: the colour of each.
std::vector<uint32_t> ReadAllFrames(tagGIFReadObj* h)
{
    std::vector<uint32_t> seen, frame(8);
    GIF_StartDecode(h, 0);
    for (int guard = 0; guard < 1000; ++guard) {
        uint8_t end = 0;
        GIF_GetDecodeStat(h, &end, nullptr);
        if (end) break;
        EXPECT_EQ(GIF_GetVideo(h, frame.data()), 1);
        seen.push_back(frame[0] | 0xFF000000u);
    }
    return seen;
}

// The colours of frames 0 .. n-1.
std::vector<uint32_t> Cycle(int32_t n)
{
    std::vector<uint32_t> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(FrameColor(i));
    return v;
}

TEST(GifRead, RateAndPagesByTime)
{
    const uint32_t c0 = FrameColor(0), c1 = FrameColor(1), c2 = FrameColor(2);
    struct Case {
        std::vector<int32_t> delays;
        double fps, total;
        std::vector<uint32_t> frames;
    } cases[] = {
        {{10, 30, 20}, 10.0, 0.6, {c0, c1, c1, c1, c2, c2}},
        {{5, 5, 5}, 20.0, 0.15, {c0, c1, c2}},
        // A delay of 0 is shown for 10 hundredths.
        {{0, 5}, 20.0, 0.15, {c0, c0, c1}},
        {{1}, 100.0, 0.01, {c0}},
        // Many equal delays: movie frame k shows page k however the
        // hundredths add up in floating point.
        {std::vector<int32_t>(50, 4), 25.0, 2.0, Cycle(50)},
        {std::vector<int32_t>(30, 3), 100.0 / 3, 0.9, Cycle(30)},
        {std::vector<int32_t>(70, 7), 100.0 / 7, 4.9, Cycle(70)},
    };
    int n = 0;
    for (const Case& c : cases) {
        tagGIFReadObj* h = GIF_ReadOpen(MakeGif("rate" + std::to_string(n++) + ".gif", c.delays).c_str());
        ASSERT_NE(h, nullptr);
        uint32_t codec = 0, w = 0, ht = 0;
        double fps = 0;
        EXPECT_EQ(GIF_GetVideoParam(h, &codec, &w, &ht, &fps), 0);
        EXPECT_EQ(codec, 254u);
        EXPECT_EQ(w, 4u);
        EXPECT_EQ(ht, 2u);
        EXPECT_DOUBLE_EQ(fps, c.fps);
        EXPECT_NEAR(GIF_GetAllSec(h), c.total, 1e-12);
        EXPECT_EQ(ReadAllFrames(h), c.frames);
        double sec = 0;
        uint8_t end = 0;
        GIF_GetDecodeStat(h, &end, &sec);
        EXPECT_EQ(end, 1);
        EXPECT_NEAR(sec, c.total, 1e-12);
        GIF_ReadClose(h);
    }
}

TEST(GifRead, SeekAndRefusals)
{
    tagGIFReadObj* h = GIF_ReadOpen(MakeGif("seek.gif", std::vector<int32_t>(30, 5)).c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GIF_ReadSeek(h, 1.5), 0);  // the total: no change
    EXPECT_EQ(GIF_ReadSeek(h, -0.1), 0);
    EXPECT_EQ(GIF_ReadSeek(h, 1.0), 1);
    double sec = 0;
    GIF_GetDecodeStat(h, nullptr, &sec);
    EXPECT_DOUBLE_EQ(sec, 1.0);
    std::vector<uint32_t> frame(8);
    GIF_GetVideo(h, frame.data());
    EXPECT_EQ(frame[0] | 0xFF000000u, FrameColor(20));  // movie frame 20 shows GIF frame 20
    GIF_ReadClose(h);

    // Seeking to a frame's start time shows that frame.
    h = GIF_ReadOpen(MakeGif("seek4.gif", std::vector<int32_t>(50, 4)).c_str());
    ASSERT_NE(h, nullptr);
    for (int32_t k : {1, 7, 35, 41, 47, 49}) {
        ASSERT_EQ(GIF_ReadSeek(h, k * 0.04), 1) << k;
        GIF_GetVideo(h, frame.data());
        EXPECT_EQ(frame[0] | 0xFF000000u, FrameColor(k)) << k;
    }
    GIF_ReadClose(h);

    const std::string text = avftest::Scratch("notgif.gif");
    avftest::WriteFileBytes(text, std::vector<uint8_t>{'G', 'I', 'X', '8', '9', 'a'});
    EXPECT_EQ(GIF_ReadOpen(text.c_str()), nullptr);
    EXPECT_EQ(GIF_ReadOpen(avftest::Scratch("missing.gif").c_str()), nullptr);
}

TEST(GifWrite, DelayLoopAndAlpha)
{
    struct Case {
        double fps;
        int32_t loop;
        int32_t delay;
        int32_t loopRead;  // CGifObj's loop count of the file read back
    } cases[] = {{30.0, 0, 3, 0}, {10.0, 3, 10, 4}, {10.0, -1, 10, 0}, {15.0, 1, 6, 2}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = avftest::Scratch("w" + std::to_string(n++) + ".gif");
        tagGIFWriteObj* h = GIF_WriteOpen(path.c_str(), 4, 2, c.loop, c.fps);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GIF_GetWriteDelay(h), c.delay);
        GIF_StartEncode(h, 0);
        for (int32_t i = 0; i < 3; ++i) {
            std::vector<uint32_t> px(8, FrameColor(i) & 0x00FFFFFFu);  // alpha 0 on the way in
            ASSERT_EQ(GIF_WriteVideoReady(h), 1);
            ASSERT_EQ(GIF_WriteVideo(h, px.data()), 1);
            for (uint32_t p : px) ASSERT_EQ(p >> 24, 0xFFu);
        }
        ASSERT_EQ(GIF_WriteClose(h), 1);

        CGifObj back;
        ASSERT_EQ(back.LoadFile(path.c_str()), 0);
        EXPECT_EQ(back.m_loopCount, c.loopRead) << c.loop;
        ASSERT_EQ(back.GetImageNum(), 3);
        EXPECT_EQ(back.GetImageObj(1)->delay, c.delay);
        EXPECT_EQ(back.GetImageObj(1)->disposal, 8);
        tagGIFReadObj* r = GIF_ReadOpen(path.c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ReadAllFrames(r), (std::vector<uint32_t>{FrameColor(0), FrameColor(1), FrameColor(2)}));
        GIF_ReadClose(r);
    }
    EXPECT_EQ(GIF_WriteOpen(avftest::Scratch("no/such/dir.gif").c_str(), 4, 2, 0, 10.0), nullptr);
}

// Frames are coded on the writer's own thread: a full disk under it still
// ends in a failed close, and every frame handed over before is taken.
TEST(GifWrite, FullDiskFailsTheClose)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    tagGIFWriteObj* h = GIF_WriteOpen("/dev/full", 64, 48, 0, 10.0);
    ASSERT_NE(h, nullptr);
    uint32_t seed = 1;
    for (int32_t i = 0; i < 40; ++i) {
        std::vector<uint32_t> px(64 * 48);
        for (uint32_t& p : px) p = (seed = seed * 1664525u + 1013904223u) >> 8;
        if (!GIF_WriteVideo(h, px.data())) break;
    }
    EXPECT_EQ(GIF_WriteClose(h), 0);
}

// 16-bit stereo PCM whose samples count up, written through WAV_.
std::vector<uint8_t> WriteRamp(const std::string& path, int32_t rate, int32_t frames)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 4);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const int16_t v = static_cast<int16_t>((i * 37) % 20000 - 10000);
        std::memcpy(&pcm[i * 2], &v, 2);
    }
    tagWAVWriteObj* w = WAV_WriteOpen(path.c_str(), rate, 2, 16);
    EXPECT_NE(w, nullptr);
    if (!w) return pcm;
    EXPECT_EQ(WAV_WriteAudio(w, pcm.data(), int32_t(pcm.size()) / 2), 1);
    EXPECT_EQ(WAV_WriteAudio(w, pcm.data() + pcm.size() / 2, int32_t(pcm.size() - pcm.size() / 2)), 1);
    EXPECT_EQ(WAV_WriteClose(w), 1);
    return pcm;
}

// Bytes delivered in blocks of len until the reader says the end.
std::vector<uint8_t> ReadBlocks(tagWAVReadObj* h, int32_t len)
{
    std::vector<uint8_t> all, block(static_cast<size_t>(len));
    while (WAV_GetAudio(h, block.data(), len)) all.insert(all.end(), block.begin(), block.end());
    return all;
}

TEST(WavFront, ReadsUnchangedAndConverted)
{
    const std::string path = avftest::Scratch("ramp.wav");
    const std::vector<uint8_t> pcm = WriteRamp(path, 44100, 44100);  // one second

    tagWAVReadObj* h = WAV_ReadOpen(path.c_str());
    ASSERT_NE(h, nullptr);
    uint32_t rate = 0, ch = 0, bits = 0;
    EXPECT_EQ(WAV_GetAudioParam(h, &rate, &ch, &bits), 0);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(ch, 2u);
    EXPECT_EQ(bits, 16u);
    EXPECT_DOUBLE_EQ(WAV_GetAllSec(h), 1.0);
    EXPECT_EQ(WAV_StartDecode(h, -1, -1, -1), 1);
    // 176400 bytes in blocks of 1000: 176 blocks, the last 400 bytes stay.
    const std::vector<uint8_t> got = ReadBlocks(h, 1000);
    ASSERT_EQ(got.size(), 176000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm.begin()));
    WAV_ReadClose(h);

    struct Case {
        int32_t rate, channels, bits;
        int64_t bytes;  // about one second of the target format
    } cases[] = {{22050, 2, 16, 88200},
                 {48000, 2, 16, 192000},
                 {8000, 1, 8, 8000},
                 // More than any fixed ring would hold per read of the file.
                 {48000, 2, 32, 384000}};
    for (const Case& c : cases) {
        h = WAV_ReadOpen(path.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WAV_StartDecode(h, c.rate, c.channels, c.bits), 1);
        const int32_t frame = c.channels * c.bits / 8;
        const std::vector<uint8_t> out = ReadBlocks(h, frame * 100);
        EXPECT_NEAR(double(out.size()), double(c.bytes), frame * 200.0) << c.rate << " " << c.bits;
        WAV_ReadClose(h);
    }
}

TEST(WavFront, Refusals)
{
    EXPECT_EQ(WAV_WriteOpen(avftest::Scratch("no/such/dir.wav").c_str(), 44100, 2, 16), nullptr);
    const std::string bad = avftest::Scratch("badfmt.wav");
    EXPECT_EQ(WAV_WriteOpen(bad.c_str(), 44100, 3, 16), nullptr);
    EXPECT_EQ(WAV_ReadOpen(bad.c_str()), nullptr);
    EXPECT_EQ(WAV_ReadOpen(avftest::Scratch("missing.wav").c_str()), nullptr);
    const std::string junk = avftest::Scratch("junk.wav");
    avftest::WriteFileBytes(junk, std::vector<uint8_t>(64, 0x41));
    EXPECT_EQ(WAV_ReadOpen(junk.c_str()), nullptr);
    EXPECT_EQ(WAV_ReadOpen(std::string(1100, 'a').c_str()), nullptr);
}

}  // namespace
