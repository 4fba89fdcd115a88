// The properties listing of `zemconv -i FILE ...` for every kind of input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ConvParam.h"
#include "GifObj.h"
#include "avf_test_support.h"
#include "zem_fixture.h"

namespace {

using namespace zemconv;

namespace fs = std::filesystem;

// Inputs without an output file ask for the listing, which is what the tests here read.
std::string RunInfo(const std::vector<std::string>& paths, int* status)
{
    std::vector<std::string> argv{ZEMCONV_PATH};
    for (const std::string& p : paths) {
        argv.push_back("-i");
        argv.push_back(p);
    }
    std::string out;
    *status = avftest::RunTool(argv, &out);
    return out;
}

// Uses the converter's own GetSizeStr, so this line checks the file size and the layout but not
// the rounding; SizeTextBoundaries holds that against fixed texts.
std::string SizeLine(const std::string& path)
{
    char text[64];
    GetSizeStr(static_cast<int64_t>(fs::file_size(path)), text);
    return std::string(" Size: ") + text + "\n";
}

// The heading is the one for a single input; HeadingsAndOpenError swaps it for a numbered one.
std::string Block(const std::string& path, const std::string& time, const std::string& video, const std::string& audio)
{
    return "-- Input File Info --\n Path: " + path + "\n" + SizeLine(path) + " Time: " + time +
           "Sec\n Video: " + video + "\n Audio: " + audio + "\n";
}

// The chain of && stops at the first ffmpeg run that fails and returns false. The five files cover
// picture with sound, picture alone and sound alone.
bool MakeToolFiles(const std::string& dir)
{
    const std::string pic = "testsrc=size=320x240:rate=25", snd = "sine=frequency=440:sample_rate=44100";
    return avftest::Ffmpeg({"-f", "lavfi", "-i", pic, "-f", "lavfi", "-i", snd, "-t", "2", "-ac", "2", "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir + "/a.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30", "-t", "1", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", dir + "/b.mov"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", snd, "-t", "1", "-ac", "1", "-c:a", "aac", dir + "/c.m4a"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i", snd, "-t", "1",
                            "-ac", "2", "-c:v", "mjpeg", "-c:a", "pcm_s16le", dir + "/d.avi"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=22050", "-t", "1.5", "-c:a", "pcm_u8",
                            dir + "/e.wav"});
}

// ZEM files of every codec: the name from the FourCC, the size, the rate
// and the sound format straight from the headers.
TEST(ConvInfo, ZemFiles)
{
    // A rate of 0 stands for a file without sound, listed as "None". Codec 8 has "None" for the
    // picture too, yet the listing must still end with status 0.
    struct Case {
        int32_t codec;
        int32_t rate, channels, bits;
        const char* video;
        const char* audio;
    } cases[] = {
        {0, 44100, 2, 16, "ZEM2-YV12 320x240 25.00FPS", "44100Hz 2Ch 16Bit"},
        {1, 0, 0, 0, "ZEM2-RGB 320x240 25.00FPS", "None"},
        {2, 22050, 1, 8, "ZEM2-DCT 320x240 25.00FPS", "22050Hz 1Ch 8Bit"},
        {3, 44100, 2, 4, "ZEM2-DCT+ 320x240 25.00FPS", "44100Hz 2Ch 4Bit"},
        {4, 48000, 1, 4, "ZEM3-YV12 320x240 25.00FPS", "48000Hz 1Ch 4Bit"},
        {5, 0, 0, 0, "ZEM3-RGB 320x240 25.00FPS", "None"},
        {6, 0, 0, 0, "ZEM3-DCT 320x240 25.00FPS", "None"},
        {7, 44100, 2, 4, "ZEM3-DCT+ 320x240 25.00FPS", "44100Hz 2Ch 4Bit"},
        {8, 0, 0, 0, "None", "None"},  // raw RGB32 has no name the converter reads
    };
    for (const Case& c : cases) {
        const std::string path = avftest::Scratch("codec" + std::to_string(c.codec) + ".zem");
        // 10 pictures at 25 per second give the 0.40 seconds expected below.
        ASSERT_TRUE(fronttest::WriteZemFixture(path, c.codec, 320, 240, 25.0, 10, c.rate, c.channels, c.bits));
        int status = -1;
        EXPECT_EQ(RunInfo({path}, &status), Block(path, "0.40", c.video, c.audio)) << c.codec;
        EXPECT_EQ(status, 0);
    }
}

// Files of other tools: AVI of another codec (no usable picture, sound
// from the ZEM reader), MPEG-4, QuickTime, M4A and WAV through the platform
// reader, an animated GIF through the GIF reader.
TEST(ConvInfo, OtherFiles)
{
    if (avftest::FindTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg missing";
    const std::string dir = avftest::FixtureDir("conv_info", MakeToolFiles);
    ASSERT_FALSE(dir.empty());

    const std::string gif = avftest::Scratch("anim.gif");
    {
        CGifObj g;
        g.ClearAll();
        g.m_screenWidth = 8;
        g.m_screenHeight = 6;
        g.MakeDefaultColorTbl(-1, 8, 0);
        std::vector<uint32_t> px(48, 0xFF102030u);
        // The delays are in hundredths of a second: 10 + 30 + 20 make the 0.6 seconds expected
        // below. The expected 10.00FPS is 100 / 10, from the first delay, and not the mean rate of
        // 3 / 0.6 = 5.
        for (int32_t delay : {10, 30, 20}) {
            tagImageObj* img = g.AddImageObj();
            g.MakeImageCodeFromRawData(g.GetImageNum() - 1, px.data(), 8, 6, 0, 0);
            img->delay = delay;
        }
        ASSERT_EQ(g.SaveFile(gif.c_str()), 0);
    }

    // The files with AAC sound get up to 0.09 seconds of slack, as AAC codes whole frames of 1024
    // samples, about 23 ms at 44100 Hz; the others must match to the two printed decimals.
    struct Case {
        std::string path;
        double minSec, maxSec;  // the time line's range
        std::string video;
        std::string audio;
    } cases[] = {
        {dir + "/a.mp4", 2.0, 2.09, "General 320x240 25.00FPS", "44100Hz 2Ch 16Bit"},
        {dir + "/b.mov", 1.0, 1.0, "General 176x144 30.00FPS", "None"},
        {dir + "/c.m4a", 1.0, 1.09, "None", "44100Hz 1Ch 16Bit"},
        {dir + "/d.avi", 1.0, 1.0, "None", "44100Hz 2Ch 16Bit"},
        {dir + "/e.wav", 1.5, 1.5, "None", "22050Hz 1Ch 8Bit"},
        {gif, 0.6, 0.6, "GIF 8x6 10.00FPS", "None"},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string out = RunInfo({c.path}, &status);
        EXPECT_EQ(status, 0);
        // The "@" marks the place of the time, and the text on both sides of it is compared
        // exactly. The path must not contain that character, or find would cut too early.
        const std::string want = Block(c.path, "@", c.video, c.audio);
        const size_t at = want.find('@');
        // substr throws when its start is past the end, so a short output has to fail here first.
        ASSERT_GE(out.size(), at) << out;
        EXPECT_EQ(out.substr(0, at), want.substr(0, at)) << c.path;
        // "%.2lf": two decimals, then "Sec".
        const std::string rest = out.substr(at);
        char* end = nullptr;
        // strtod stops at the S of "Sec": for "2.02Sec" used is 4 and the dot is at index 1, which
        // is used - 3.
        const double sec = std::strtod(rest.c_str(), &end);
        const size_t used = static_cast<size_t>(end - rest.c_str());
        // Four characters are the shortest form, as in "0.60"; the check also keeps used - 3 from
        // wrapping around when no number was read.
        ASSERT_GE(used, 4u) << out;
        EXPECT_EQ(rest[used - 3], '.') << out;
        EXPECT_GE(sec, c.minSec - 1e-9) << c.path;
        EXPECT_LE(sec, c.maxSec + 1e-9) << c.path;
        EXPECT_EQ(rest.substr(used), want.substr(at + 1)) << c.path;
    }
}

// Several inputs carry their numbers; the first that cannot be opened ends
// the listing, and the status is 255 as for every failure.
TEST(ConvInfo, HeadingsAndOpenError)
{
    const std::string a = avftest::Scratch("one.zem"), b = avftest::Scratch("two.zem");
    ASSERT_TRUE(fronttest::WriteZemFixture(a, 7, 64, 48, 10.0, 5, 0, 0, 0));
    ASSERT_TRUE(fronttest::WriteZemFixture(b, 7, 64, 48, 10.0, 5, 0, 0, 0));
    const std::string junk = avftest::Scratch("junk.zem");
    avftest::WriteFileBytes(junk, std::vector<uint8_t>(300, 0x5A));
    int status = -1;
    // b is valid but follows the junk file, so its absence from the output shows that the listing
    // stopped. The total stays 4, as it counts the inputs given, not those opened.
    const std::string out = RunInfo({a, junk, b, avftest::Scratch("missing.zem")}, &status);
    EXPECT_EQ(status, 255);
    const std::string first = Block(a, "0.50", "ZEM3-DCT+ 64x48 10.00FPS", "None");
    // Drops the unnumbered heading from the block and puts the numbered one in its place.
    EXPECT_EQ(out, "-- Input File Info (1/4) --" + first.substr(first.find('\n')) +
                       "-- Input File Info (2/4) --\n Path: " + junk + "\n Open Error\n");
}

TEST(ConvInfo, SizeTextBoundaries)
{
    // 999999999 stays in MB and rounds to 1000.00, while 2500000000000 loses its half because TB
    // are printed as whole numbers.
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {{0, "0Byte"},           {999, "999Byte"},         {-999, "-999Byte"},     {1000, "1.00kB"},
                 {1500000, "1.50MB"},    {999999999, "1000.00MB"}, {1000000000, "1.00GB"}, {999999999999, "1000.00GB"},
                 {1000000000000, "1TB"}, {2500000000000, "2TB"}};
    for (const Case& c : cases) {
        char text[64];
        GetSizeStr(c.bytes, text);
        EXPECT_STREQ(text, c.text) << c.bytes;
    }
}

}  // namespace
