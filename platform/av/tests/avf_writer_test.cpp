// Platform writer: files checked with ffprobe and read back with the reader.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AvfMovie.h"
#include "avf_test_support.h"
#include "winport.h"

using namespace avftest;

namespace {

class AvfWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (FindTool("ffprobe").empty()) GTEST_SKIP() << "ffprobe is needed";
    }
};

std::vector<uint8_t> Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
        px[i + 3] = 255;
    }
    return px;
}

std::vector<uint8_t> Tone(int frames, int channels, int rate)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * channels * 2);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto s = static_cast<int16_t>(std::lrint(8000 *
                                                           std::sin(i * 2 * 3.141592653 * (440 + 220 * c) / rate)));
            std::memcpy(&pcm[(static_cast<size_t>(i) * channels + c) * 2], &s, 2);
        }
    return pcm;
}

TEST(AvfBitRate, AverageRateFormula)
{
    EXPECT_EQ(AvfVideoBitRate(90, -1, 1920, 1080, 30.0), 12908159);
    EXPECT_EQ(AvfVideoBitRate(90, 0, 640, 480, 30.0), 1912319);
    EXPECT_EQ(AvfVideoBitRate(90, 5000000, 1920, 1080, 30.0), 5000000);
    EXPECT_EQ(AvfVideoBitRate(0, -1, 100, 100, 10.0), 5000);
}

TEST_F(AvfWriterTest, PictureTimesFollowTheFrameNumber)
{
    const std::string path = Scratch("times.mp4");
    tagAVFWriteObj* h = AVF_WriteOpen(path.c_str(), 1, 64, 48, 90, -1, -1, 0, 0, 2, -1, 25.0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(AVF_StartEncode(h, 0), 1);
    EXPECT_EQ(AVF_WriteVideoReady(h), 1);
    EXPECT_EQ(AVF_WriteAudioReady(h), 0);
    const auto px = Solid(64, 48, 10, 200, 30);
    EXPECT_EQ(AVF_WriteVideo(h, px.data()), 1);
    EXPECT_EQ(AVF_WriteVideo(h, px.data()), 1);
    EXPECT_EQ(AVF_WriteVideo(h, nullptr), 1);  // a gap of one frame
    EXPECT_EQ(AVF_WriteVideo(h, px.data()), 1);
    EXPECT_EQ(AVF_WriteVideo(h, nullptr), 1);          // the track lasts to its end
    EXPECT_EQ(AVF_WriteAudio(h, px.data(), 4096), 0);  // no sound track
    ASSERT_EQ(AVF_WriteClose(h), 1) << AVF_GetLastError();

    const Probe p = ProbeFile(path);
    EXPECT_NE(p.format.at("format_name").find("mp4"), std::string::npos);
    ASSERT_EQ(p.Count("video"), 1);
    EXPECT_EQ(p.Count("audio"), 0);
    const auto& v = *p.First("video");
    EXPECT_EQ(v.at("codec_name"), "h264");
    EXPECT_EQ(v.at("width"), "64");
    EXPECT_EQ(v.at("height"), "48");
    EXPECT_EQ(ParseRate(v.at("r_frame_rate")), 25.0);
    const auto t = FrameTimes(path, "video");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_DOUBLE_EQ(t[0], 0.0);
    EXPECT_DOUBLE_EQ(t[1], 0.04);
    EXPECT_DOUBLE_EQ(t[2], 0.12);
    EXPECT_DOUBLE_EQ(std::atof(v.at("duration").c_str()), 0.2);
}

TEST_F(AvfWriterTest, ConstantRateAtTheAskedSizeAndRate)
{
    struct Case {
        const char* name;
        int32_t w, h;
        double fps;
        int frames;
        const char* rate;  // the fraction a whole or NTSC rate is written as; "" for another
    };
    for (const Case c : {Case{"a.mp4", 96, 64, 30.0, 12, "30/1"}, Case{"b.mov", 34, 18, 29.97, 10, "30000/1001"},
                         Case{"c.mp4", 32, 32, 1000000.0 / 33333, 10, "30/1"},  // a ZEM file's 30 fps
                         Case{"d.mp4", 32, 32, 12.34, 10, ""}}) {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch(c.name);
        tagAVFWriteObj* h = AVF_WriteOpen(path.c_str(), 1, c.w, c.h, 90, -1, 5, 0, 0, 0, -1, c.fps);
        ASSERT_EQ(AVF_StartEncode(h, 0), 1);
        const auto px = Solid(c.w, c.h, 0, 0, 255);
        for (int i = 0; i < c.frames; ++i) ASSERT_EQ(AVF_WriteVideo(h, px.data()), 1);
        ASSERT_EQ(AVF_WriteClose(h), 1);
        const Probe p = ProbeFile(path);
        ASSERT_EQ(p.Count("video"), 1);
        // The MPEG-4 file type whatever the extension.
        EXPECT_EQ(p.format.at("TAG:major_brand"), "isom");
        const auto& v = *p.First("video");
        EXPECT_EQ(std::atoi(v.at("width").c_str()), c.w);
        EXPECT_EQ(std::atoi(v.at("nb_frames").c_str()), c.frames);
        const bool nominal = *c.rate != 0;
        const double rate = nominal ? ParseRate(c.rate) : c.fps;
        if (nominal) {
            EXPECT_EQ(v.at("r_frame_rate"), c.rate);
            EXPECT_EQ(v.at("avg_frame_rate"), c.rate);
        } else {
            EXPECT_NEAR(ParseRate(v.at("avg_frame_rate")), c.fps, 1e-4);
        }
        // A whole or NTSC rate's pictures at their exact frame times (as
        // ffprobe prints them, to the microsecond); another rate's stamped
        // in whole microseconds, cut down.
        const auto t = FrameTimes(path, "video");
        ASSERT_EQ(t.size(), static_cast<size_t>(c.frames));
        for (int i = 0; i < c.frames; ++i) {
            const double want = nominal ? i / rate : std::trunc(1000000.0 / c.fps * i) / 1e6;
            EXPECT_NEAR(t[static_cast<size_t>(i)], want, nominal ? 5.01e-7 : 1e-9) << i;
        }
    }
}

TEST(AvfNominalRate, WholeAndNtscRatesAreKnown)
{
    struct Case {
        double fps;
        int32_t num, den;  // 0 / 0: no nominal rate
    } cases[] = {
        {30.0, 30, 1},
        {1000000.0 / 33333, 30, 1},  // frame times kept in whole microseconds
        {10000000.0 / 333333, 30, 1},
        {25.0, 25, 1},
        {30000.0 / 1001, 30000, 1001},
        {29.97, 30000, 1001},
        {1000000.0 / 33366, 30000, 1001},
        {24000.0 / 1001, 24000, 1001},
        {60000.0 / 1001, 60000, 1001},
        {120.0, 120, 1},
        {1000000.0 / 4166, 240, 1},
        {1.0, 1, 1},
        {12.34, 0, 0},
        {29.98, 0, 0},
        {30.03, 0, 0},
        {999.5, 0, 0},  // a rate given with more digits stays as given
        {0.5, 0, 0},
        {0.0, 0, 0},
        {-30.0, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t num = 0, den = 0;
        const int32_t known = AVF_NominalFrameRate(c.fps, &num, &den);
        EXPECT_EQ(known, c.num > 0 ? 1 : 0) << c.fps;
        if (known && c.num > 0) {
            EXPECT_EQ(num, c.num) << c.fps;
            EXPECT_EQ(den, c.den) << c.fps;
        }
    }
}

TEST_F(AvfWriterTest, SoundTrackAtTheAskedFormat)
{
    struct Case {
        const char* name;
        uint8_t video;
        int32_t rate, channels;
        const char* layout;
    };
    for (const Case c : {Case{"s.m4a", 0, 44100, 2, "stereo"}, Case{"m.mp4", 1, 48000, 1, "mono"},
                         Case{"t.mp4", 1, 32000, 2, "stereo"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = Scratch(c.name);
        tagAVFWriteObj* h = AVF_WriteOpen(path.c_str(), c.video, 32, 32, 90, -1, -1, 1, c.rate, c.channels, -1, 10);
        ASSERT_EQ(AVF_StartEncode(h, 0), 1);
        EXPECT_EQ(AVF_WriteAudioReady(h), 1);
        const auto pcm = Tone(c.rate / 2, c.channels, c.rate);
        // Uneven pieces: blocks form across the calls.
        size_t at = 0;
        for (size_t piece : {size_t{100}, size_t{10000}, size_t{3}, pcm.size()}) {
            const size_t n = std::min(piece, pcm.size() - at);
            ASSERT_EQ(AVF_WriteAudio(h, pcm.data() + at, static_cast<int32_t>(n)), 1);
            at += n;
        }
        if (c.video) {
            const auto px = Solid(32, 32, 50, 50, 50);
            for (int i = 0; i < 5; ++i) AVF_WriteVideo(h, px.data());
        }
        ASSERT_EQ(AVF_WriteClose(h), 1) << AVF_GetLastError();
        const Probe p = ProbeFile(path);
        ASSERT_EQ(p.Count("audio"), 1);
        EXPECT_EQ(p.Count("video"), c.video ? 1 : 0);
        const auto& a = *p.First("audio");
        EXPECT_EQ(a.at("codec_name"), "aac");
        EXPECT_EQ(std::atoi(a.at("sample_rate").c_str()), c.rate);
        EXPECT_EQ(std::atoi(a.at("channels").c_str()), c.channels);
        EXPECT_EQ(a.at("channel_layout"), c.layout);
        // Every sample frame given, the part under a block included.
        EXPECT_EQ(PresentedSamples(path), c.rate / 2);
    }
}

TEST_F(AvfWriterTest, SoundBlocksKeepTheRemainder)
{
    // 10,000 bytes of stereo: two blocks of 4096 go out as they fill, and
    // the 1808 bytes (452 sample frames) left under a block at the close
    // end the track: 2500 sample frames in all, none of them lost.
    const std::string path = Scratch("blocks.m4a");
    tagAVFWriteObj* h = AVF_WriteOpen(path.c_str(), 0, 0, 0, 90, -1, -1, 1, 44100, 2, -1, 0);
    ASSERT_EQ(AVF_StartEncode(h, 0), 1);
    const auto pcm = Tone(2500, 2, 44100);
    ASSERT_EQ(AVF_WriteAudio(h, pcm.data(), 10000), 1);
    ASSERT_EQ(AVF_WriteClose(h), 1);
    EXPECT_EQ(PresentedSamples(path), 2500);
    const auto t = FrameTimes(path, "audio");
    ASSERT_FALSE(t.empty());
    EXPECT_DOUBLE_EQ(t[0], 0.0);
    // The tone goes on to its last sample frame: the rest was encoded, not
    // silence padded in its place (440 and 660 Hz at amplitude 8000 in
    // the two channels: a mono RMS near 4000), and nothing after it.
    const auto dec = DecodedMono(path);
    ASSERT_GE(dec.size(), size_t{2500});
    EXPECT_GT(Rms(dec, 2100, 2500), 2000.0);
    EXPECT_LT(Rms(dec, 2600, dec.size()), 200.0);
}

// Each input layout comes back as the picture it stands for.
TEST_F(AvfWriterTest, InputLayoutsRoundTrip)
{
    constexpr int W = 48, H = 32;
    // Red in the three layouts: RGB32; YV12A (true YUV); YV12S, whose YUV
    // belongs to the picture with red and blue exchanged (that of blue).
    std::vector<uint8_t> yv12a(W * H * 3 / 2), yv12s(W * H * 3 / 2);
    std::memset(yv12a.data(), 82, W * H);
    for (size_t i = W * H; i < yv12a.size(); i += 2) {
        yv12a[i] = 90;
        yv12a[i + 1] = 240;
    }
    std::memset(yv12s.data(), 41, W * H);
    std::memset(yv12s.data() + W * H, 240, W * H / 4);          // Cb
    std::memset(yv12s.data() + W * H * 5 / 4, 110, W * H / 4);  // Cr
    const auto rgb = Solid(W, H, 0, 0, 255);
    struct Case {
        int32_t mode;
        const uint8_t* pixels;
    };
    for (const Case c : {Case{0, rgb.data()}, Case{2, rgb.data()}, Case{3, yv12a.data()}, Case{1, yv12s.data()}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const std::string path = Scratch("layout.mp4");
        tagAVFWriteObj* h = AVF_WriteOpen(path.c_str(), 1, W, H, 90, 2000000, -1, 0, 0, 0, -1, 25);
        ASSERT_EQ(AVF_StartEncode(h, c.mode), 1);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(AVF_WriteVideo(h, c.pixels), 1);
        ASSERT_EQ(AVF_WriteClose(h), 1);
        tagAVFReadObj* r = AVF_ReadOpen(path.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(AVF_StartDecode(r, 0, -1, -1, 0, 0), 1);
        std::vector<uint8_t> frame(W * H * 4);
        int got = 0;
        zemtest::WaitUntil([&] { return (got = AVF_GetVideo(r, frame.data())) != 0; }, zemtest::kWaitLimit,
                           "the first picture arrives");
        AVF_ReadClose(r);
        ASSERT_EQ(got, 1);
        const uint8_t* p = &frame[(H / 2 * W + W / 2) * 4];
        EXPECT_NEAR(p[0], 0, 16);
        EXPECT_NEAR(p[1], 0, 16);
        EXPECT_NEAR(p[2], 255, 16);
    }
}

// A picture is taken in during its write: the caller overwrites and frees
// it at once, while the encoder still holds earlier pictures for its
// reordering, and every picture keeps the level it had at its write.
TEST_F(AvfWriterTest, PicturesAreTakenDuringTheirWrite)
{
    constexpr int W = 64, H = 48, kFrames = 12;
    // A grey of the level in each input layout (grey has the same YUV in
    // both conventions).
    const auto picture = [](int32_t mode, uint8_t level) {
        if (mode == 0) return Solid(W, H, level, level, level);
        std::vector<uint8_t> px(W * H * 3 / 2, 128);
        std::memset(px.data(), level, W * H);
        return px;
    };
    for (const int32_t mode : {3, 1, 0}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string path = Scratch("taken.mp4");
        tagAVFWriteObj* h = AVF_WriteOpen(path.c_str(), 1, W, H, 90, 2000000, -1, 0, 0, 0, -1, 25);
        ASSERT_EQ(AVF_StartEncode(h, mode), 1);
        for (int i = 0; i < kFrames; ++i) {
            auto px = picture(mode, i % 2 ? 200 : 50);
            ASSERT_EQ(AVF_WriteVideo(h, px.data()), 1) << AVF_GetLastError();
            px.assign(px.size(), i % 2 ? 50 : 200);
        }
        ASSERT_EQ(AVF_WriteClose(h), 1) << AVF_GetLastError();
        tagAVFReadObj* r = AVF_ReadOpen(path.c_str());
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(AVF_StartDecode(r, 0, -1, -1, 0, 0), 1);
        std::vector<uint8_t> frame(W * H * 4);
        std::vector<int> levels;
        for (int i = 0; i < kFrames; ++i) {
            if (!zemtest::WaitUntil([&] { return AVF_GetVideo(r, frame.data()) != 0; }, zemtest::kWaitLimit,
                                    "the next picture arrives"))
                break;
            levels.push_back(frame[(H / 2 * W + W / 2) * 4 + 1]);
        }
        AVF_ReadClose(r);
        ASSERT_EQ(levels.size(), static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) EXPECT_NEAR(levels[static_cast<size_t>(i)], i % 2 ? 200 : 50, 16) << i;
    }
}

TEST_F(AvfWriterTest, RefusedWritersStillGiveAHandle)
{
    struct Case {
        const char* what;
        std::string path;
        int32_t w, h, rate, channels;
        double fps;
    };
    const Case cases[] = {
        {"missing folder", Scratch("no/such/dir/x.mp4"), 64, 48, 44100, 2, 25},
        {"odd width", Scratch("odd.mp4"), 63, 48, 0, 0, 25},
        {"zero rate", Scratch("zero.mp4"), 64, 48, 0, 0, 0},
        {"sound rate the encoder refuses", Scratch("rate.mp4"), 64, 48, 12345, 2, 25},
        {"no file name", "", 64, 48, 0, 0, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tagAVFWriteObj* h = AVF_WriteOpen(c.path.c_str(), 1, c.w, c.h, 90, -1, -1, c.rate > 0, c.rate, c.channels, -1,
                                          c.fps);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(AVF_StartEncode(h, 0), 0);
        EXPECT_STRNE(AVF_GetLastError(), "");
        EXPECT_EQ(AVF_WriteVideoReady(h), 1);  // so that the write reports the failure
        const auto px = Solid(64, 48, 0, 0, 0);
        EXPECT_EQ(AVF_WriteVideo(h, px.data()), 0);
        EXPECT_EQ(AVF_WriteAudio(h, px.data(), 4096), 0);
        EXPECT_EQ(AVF_WriteClose(h), 0);
        if (!c.path.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.path));
        }
    }
    EXPECT_EQ(AVF_WriteClose(nullptr), 0);
}

TEST_F(AvfWriterTest, OpenCloseCyclesLeakNothing)
{
    // Closed without a start, with frames in the encoder, and after sound
    // only: AddressSanitizer reports what stays allocated.
    for (int i = 0; i < 4; ++i) {
        const std::string path = Scratch("cycle.mp4");
        tagAVFWriteObj* h = AVF_WriteOpen(path.c_str(), 1, 32, 32, 90, -1, 10, 1, 48000, 2, 128000, 30);
        if (i > 0) {
            ASSERT_EQ(AVF_StartEncode(h, i == 3 ? 3 : 0), 1);
        }
        if (i == 2) {
            const auto px = Solid(32, 32, 1, 2, 3);
            AVF_WriteVideo(h, px.data());
        }
        if (i == 3) {
            const auto pcm = Tone(3000, 2, 48000);
            AVF_WriteAudio(h, pcm.data(), static_cast<int32_t>(pcm.size()));
        }
        EXPECT_EQ(AVF_WriteClose(h), i > 0 ? 1 : 0);
    }
}

}  // namespace
