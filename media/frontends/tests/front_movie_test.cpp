// The movie dispatcher: which reader takes which file, what each reports,
// the writer defaults, and a platform file read and written through MOV_.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AvfMovie.h"
#include "GifObj.h"
#include "MovFrontEnd.h"
#include "ZemFrontEnd.h"
#include "avf_test_support.h"
#include "zem_fixture.h"

namespace {

namespace fs = std::filesystem;

bool MakeToolFiles(const std::string& dir)
{
    return avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                            "sine=sample_rate=44100", "-t", "1", "-ac", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            "-c:a", "aac", dir + "/a.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "mjpeg",
                            dir + "/b.avi"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "1", "-c:a", "pcm_s16le",
                            dir + "/c.wav"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10", "-t", "0.5", dir + "/d.gif"});
}

std::string ToolDir()
{
    if (avftest::FindTool("ffmpeg").empty()) return "";
    return avftest::FixtureDir("front_movie", MakeToolFiles);
}

// Every file goes to the ZEM reader first, then the platform reader, then
// the GIF reader.
TEST(MovRead, ReaderOrder)
{
    const std::string dir = ToolDir();
    if (dir.empty()) GTEST_SKIP() << "ffmpeg missing";
    const std::string zem = avftest::Scratch("order.zem");
    ASSERT_TRUE(fronttest::WriteZemFixture(zem, 5, 64, 48, 10.0, 4, 44100, 2, 16));
    const std::string junk = avftest::Scratch("junk.bin");
    avftest::WriteFileBytes(junk, std::vector<uint8_t>(100, 7));
    // A GIF file named like a movie is still found by its content.
    const std::string gifAsMp4 = avftest::Scratch("gif.mp4");
    fs::copy_file(dir + "/d.gif", gifAsMp4, fs::copy_options::overwrite_existing);

    struct Case {
        std::string path;
        int32_t kind;   // -1: refused
        int32_t video;  // MOV_GetVideoParam result
        uint32_t codec;
        int32_t audio;  // MOV_GetAudioParam result
    } cases[] = {
        {zem, kMovKindZem, 0, 5, 0},               // written as "ZEM4", read back as codec 5
        {dir + "/b.avi", kMovKindZem, -2, 0, -1},  // an AVI of another codec: no usable picture
        {dir + "/a.mp4", kMovKindPlatform, 0, 255, 0},
        {dir + "/c.wav", kMovKindPlatform, -1, 0, 0},
        {dir + "/d.gif", kMovKindGif, 0, 254, -1},
        {gifAsMp4, kMovKindGif, 0, 254, -1},
        {junk, -1, 0, 0, 0},
        {avftest::Scratch("missing.zem"), -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        tagMOVReadObj* h = MOV_ReadOpen(c.path.c_str());
        if (c.kind < 0) {
            EXPECT_EQ(h, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.path;
        EXPECT_EQ(MOV_GetReadKind(h), c.kind) << c.path;
        uint32_t codec = 0, w = 0, ht = 0, rate = 0, ch = 0, bits = 0;
        double fps = 0;
        EXPECT_EQ(MOV_GetVideoParam(h, &codec, &w, &ht, &fps), c.video) << c.path;
        if (c.video == 0) {
            EXPECT_EQ(codec, c.codec) << c.path;
        }
        EXPECT_EQ(MOV_GetAudioParam(h, &rate, &ch, &bits), c.audio) << c.path;
        MOV_ReadClose(h);
    }
}

// The platform reader's decode loop through MOV_: every picture and the
// whole sound arrive, then both streams report their end.
TEST(MovRead, PlatformDecodeLoop)
{
    const std::string dir = ToolDir();
    if (dir.empty()) GTEST_SKIP() << "ffmpeg missing";
    tagMOVReadObj* h = MOV_ReadOpen((dir + "/a.mp4").c_str());
    ASSERT_NE(h, nullptr);
    uint32_t codec, w, ht;
    double fps;
    ASSERT_EQ(MOV_GetVideoParam(h, &codec, &w, &ht, &fps), 0);
    const int32_t block = 4096;
    ASSERT_EQ(MOV_StartDecode(h, 22050, 1, 16, block, 0), 1);
    std::vector<uint8_t> frame(static_cast<size_t>(MovFrameBytes(0, int32_t(w), int32_t(ht))));
    std::vector<uint8_t> pcm(block);
    int frames = 0, blocks = 0;
    uint8_t vEnd = 0, aEnd = 0;
    EXPECT_TRUE(zemtest::PollUntilDone(
        [&] {
            MOV_GetDecodeStat(h, &vEnd, &aEnd, nullptr, nullptr);
            if (vEnd && aEnd) return zemtest::Poll::Done;
            bool any = false;
            if (MOV_GetVideo(h, frame.data())) frames++, any = true;
            if (MOV_GetAudio(h, pcm.data(), block)) blocks++, any = true;
            return any ? zemtest::Poll::Progress : zemtest::Poll::Idle;
        },
        zemtest::kWaitLimit, "the decoder delivers both streams to their ends"));
    EXPECT_TRUE(vEnd && aEnd);
    EXPECT_EQ(frames, 25);
    // One second of 22050 Hz mono 16-bit: 44100 bytes, the last block padded.
    EXPECT_EQ(blocks, (44100 + block - 1) / block);
    MOV_StopDecode(h);
    MOV_ReadClose(h);
}

// A GIF handle has no sound: its sound is over from the start.
TEST(MovRead, GifHasNoSound)
{
    const std::string dir = ToolDir();
    if (dir.empty()) GTEST_SKIP() << "ffmpeg missing";
    tagMOVReadObj* h = MOV_ReadOpen((dir + "/d.gif").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MOV_GetAudioParam_Native(h, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(MOV_StartDecode(h, -1, -1, -1, 4096, 0), 1);
    uint8_t buf[16];
    EXPECT_EQ(MOV_GetAudio(h, buf, 16), 0);
    uint8_t vEnd = 9, aEnd = 9;
    double vSec = -1, aSec = -1;
    MOV_GetDecodeStat(h, &vEnd, &aEnd, &vSec, &aSec);
    EXPECT_EQ(vEnd, 0);
    EXPECT_EQ(aEnd, 1);
    EXPECT_EQ(vSec, 0.0);
    EXPECT_EQ(aSec, 0.0);
    MOV_ReadClose(h);
}

// Writer defaults by codec, the sound block each writer asks for, and a
// platform file written through MOV_ and read back.
TEST(MovWrite, DefaultsAndBlocks)
{
    const std::string mp4 = avftest::Scratch("w.mp4");
    tagMOVWriteObj* h = MOV_WriteOpen(255, mp4.c_str(), 64, 48, -1, -1, -1, -1, -1, -1, -1, 10.0);
    ASSERT_NE(h, nullptr);
    uint32_t rate = 0, ch = 0, bits = 0, block = 0, codec = 0, w = 0, ht = 0;
    double fps = 0;
    ASSERT_EQ(MOV_GetEncAudioParam(h, &rate, &ch, &bits, &block), 1);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(ch, 2u);
    EXPECT_EQ(bits, 16u);
    EXPECT_EQ(block, 4096u);
    ASSERT_EQ(MOV_GetEncVideoParam(h, &codec, &w, &ht, &fps), 1);
    EXPECT_EQ(codec, 255u);
    EXPECT_EQ(fps, 10.0);
    ASSERT_EQ(MOV_StartEncode(h, 0), 1);
    std::vector<uint32_t> px(64 * 48, 0xFF336699u);
    std::vector<uint8_t> pcm(block, 0);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(MOV_WriteVideoReady(h));
        ASSERT_EQ(MOV_WriteVideo(h, px.data()), 1);
        ASSERT_TRUE(MOV_WriteAudioReady(h));
        ASSERT_EQ(MOV_WriteAudio(h, pcm.data(), int32_t(block)), 1);
    }
    ASSERT_EQ(MOV_WriteClose(h), 1);
    tagMOVReadObj* r = MOV_ReadOpen(mp4.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MOV_GetReadKind(r), kMovKindPlatform);
    EXPECT_EQ(MOV_GetVideoParam(r, &codec, &w, &ht, &fps), 0);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(MOV_GetAudioParam(r, &rate, &ch, &bits), 0);
    EXPECT_EQ(rate, 48000u);
    MOV_ReadClose(r);

    // A rate of 0: no sound track.
    h = MOV_WriteOpen(255, avftest::Scratch("nosound.mp4").c_str(), 64, 48, -1, -1, -1, 0, -1, -1, -1, 10.0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MOV_GetEncAudioParam(h, &rate, &ch, &bits, &block), 0);
    MOV_WriteClose(h);

    // ZEM writers: ZE-ADPCM at 44100 Hz stereo by default, blocks of one
    // FFT frame (2^12 samples at 44100 Hz) of 16-bit stereo.
    for (uint32_t c : {5u, 1u}) {
        const std::string zem = avftest::Scratch("w" + std::to_string(c) + ".zem");
        h = MOV_WriteOpen(c, zem.c_str(), 64, 48, -1, -1, -1, -1, -1, -1, -1, 10.0);
        ASSERT_NE(h, nullptr) << c;
        ASSERT_EQ(MOV_GetEncAudioParam(h, &rate, &ch, &bits, &block), 1);
        EXPECT_EQ(rate, 44100u);
        EXPECT_EQ(ch, 2u);
        EXPECT_EQ(bits, 4u);
        EXPECT_EQ(block, 2u * 2u * 4096u);
        EXPECT_EQ(MOV_WriteClose(h), 1);
    }
}

}  // namespace
