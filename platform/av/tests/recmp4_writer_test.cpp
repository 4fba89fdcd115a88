// The recorder's writer: per-picture times, the end at the last picture,
// sound blocks held to the pictures, and failed handles. Files are checked
// with ffprobe.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AvfInternal.h"
#include "AvfMovie.h"
#include "RecMp4Writer.h"
#include "avf_test_support.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

using namespace avftest;

namespace {

class RecMp4Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (FindTool("ffprobe").empty()) GTEST_SKIP() << "ffprobe is needed";
    }
};

std::vector<uint8_t> Gray(int w, int h, uint8_t v)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, v);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

std::vector<uint8_t> StereoTone(int frames)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 4);
    for (int i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lrint(6000 * std::sin(i * 2 * 3.141592653 * 440 / 44100)));
        std::memcpy(&pcm[static_cast<size_t>(i) * 4], &s, 2);
        std::memcpy(&pcm[static_cast<size_t>(i) * 4 + 2], &s, 2);
    }
    return pcm;
}

double Num(const std::map<std::string, std::string>* m, const char* key)
{
    if (!m || !m->count(key)) return -1;
    return std::atof(m->at(key).c_str());
}

// Writes pictures at the given times (with sound before each when given)
// and returns the path.
std::string WriteMovie(const std::string& name, const std::vector<int64_t>& times, bool audio,
                       const std::vector<uint8_t>& pcmPerFrame = {}, uint32_t keyint = 0)
{
    const std::string path = Scratch(name);
    tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, 64, 48, 50, 0, keyint, audio, 44100, 2, -1, 30);
    EXPECT_TRUE(RecMP4_StartEncode(h, 0)) << AVF_GetLastError();
    int n = 0;
    for (int64_t t : times) {
        if (audio && !pcmPerFrame.empty()) {
            EXPECT_TRUE(RecMP4_WriteAudio(h, pcmPerFrame.data(), static_cast<int32_t>(pcmPerFrame.size())));
        }
        const auto px = Gray(64, 48, static_cast<uint8_t>(16 + (n++ * 37) % 200));
        EXPECT_TRUE(RecMP4_WriteVideo(h, px.data(), t));
    }
    EXPECT_TRUE(RecMP4_WriteClose(h)) << AVF_GetLastError();
    return path;
}

TEST(RecMp4BitRate, ConfiguredRates)
{
    struct Case {
        uint32_t w, h, quality, bitrate;
        int32_t abitrate;
        int64_t video, audio;
    } cases[] = {
        {1920, 1080, 90, 0, -1, 12908159, 192000},
        {854, 480, 90, 0, -1, 2551751, 192000},
        {640, 480, 90, 3000000, 128000, 3000000, 128000},
    };
    for (const Case& c : cases) {
        const std::string path = Scratch("rate.mp4");
        tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, c.w, c.h, c.quality, c.bitrate, 0, 1, 44100, 2,
                                                c.abitrate, 30.0);
        EXPECT_EQ(RecMP4_VideoBitRate(h), c.video) << c.w;
        EXPECT_EQ(RecMP4_AudioBitRate(h), c.audio) << c.w;
        RecMP4_WriteClose(h);
        std::filesystem::remove(path);
    }
}

TEST(RecMp4RateFactor, HigherQualityIsALowerFactor)
{
    // The default quality gives 24; every step up in quality lowers the
    // factor (better pictures, a larger file) or keeps it.
    EXPECT_DOUBLE_EQ(RecMP4_RateFactor(90), 24.0);
    for (uint32_t q = 1; q <= 100; ++q) EXPECT_LE(RecMP4_RateFactor(q), RecMP4_RateFactor(q - 1)) << q;
    EXPECT_LT(RecMP4_RateFactor(100), RecMP4_RateFactor(50));
    EXPECT_LT(RecMP4_RateFactor(50), RecMP4_RateFactor(0));
    EXPECT_EQ(RecMP4_RateFactor(1000), RecMP4_RateFactor(100));
}

// A moving picture x264 cannot code for nothing: a gradient that slides
// with n under pseudo-random speckles.
std::vector<uint8_t> Moving(int w, int h, int n)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 12345u + static_cast<uint32_t>(n) * 7919u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int speckle = static_cast<int>((seed >> 16) & 31);
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>((x * 2 + n * 5 + speckle) & 255);
            p[1] = static_cast<uint8_t>((y * 3 + n * 3 + speckle) & 255);
            p[2] = static_cast<uint8_t>((x + y + n * 7) & 255);
            p[3] = 255;
        }
    return px;
}

// The x264 settings a file's first picture carries (its options text).
std::string X264Options(const std::string& path)
{
    const std::vector<uint8_t> file = ReadAll(path);
    const std::string bytes(file.begin(), file.end());
    const size_t at = bytes.find("options: ");
    if (at == std::string::npos) return "";
    return " " + bytes.substr(at + 9, bytes.find('\0', at) - at - 9) + " ";
}

TEST_F(RecMp4Test, TheQualityReachesTheEncoderAndOrdersTheSizes)
{
    // Quality alone: a constant rate factor under the quality's rate; a
    // bit rate given: that average. Higher quality, larger file, on the
    // same moving input.
    struct Case {
        uint32_t quality, bitrate;
        std::vector<std::string> options;
    } cases[] = {
        {10, 0, {" rc=crf ", " crf=33.7 ", " vbv_maxrate=155 ", " bframes=0 "}},
        {50, 0, {" rc=crf ", " crf=27.6 ", " vbv_maxrate=316 "}},
        {90, 0, {" rc=crf ", " crf=24.0 ", " vbv_maxrate=478 ", " vbv_bufsize=478 "}},
        {100, 0, {" rc=crf ", " crf=23.3 "}},
        {90, 3000000, {" rc=abr ", " bitrate=3000 "}},
    };
    int64_t before = 0;
    for (const Case& c : cases) {
        const std::string path = Scratch("quality.mp4");
        tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, 320, 240, c.quality, c.bitrate, 0, 0, 44100, 2, -1,
                                                30);
        ASSERT_TRUE(RecMP4_StartEncode(h, 0)) << AVF_GetLastError();
        EXPECT_EQ(RecMP4_VideoRateFactor(h), c.bitrate ? 0.0 : RecMP4_RateFactor(c.quality));
        for (int n = 0; n < 30; ++n) ASSERT_TRUE(RecMP4_WriteVideo(h, Moving(320, 240, n).data(), n * 1000 / 30));
        ASSERT_TRUE(RecMP4_WriteClose(h)) << AVF_GetLastError();
        const std::string options = X264Options(path);
        for (const std::string& o : c.options) EXPECT_NE(options.find(o), std::string::npos) << o << " in" << options;
        if (c.bitrate == 0) {
            const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
            EXPECT_GT(size, before) << c.quality;
            before = size;
        }
    }
}

TEST_F(RecMp4Test, PicturesKeepTheirTimesAndTheMovieEndsAtTheLast)
{
    struct Case {
        std::vector<int64_t> times;
        std::vector<double> expect;  // presentation times in seconds
        double duration;
    } cases[] = {
        {{0, 1000}, {0.0, 1.0}, 1.0},
        {{0, 33, 100}, {0.0, 0.033, 0.1}, 0.1},
        // Equal millisecond times: the second one moves 1 ms on.
        {{0, 40, 40, 80}, {0.0, 0.04, 0.041, 0.08}, 0.08},
    };
    for (const Case& c : cases) {
        const std::string path = WriteMovie("times.mp4", c.times, false);
        const auto t = FrameTimes(path, "video");
        ASSERT_EQ(t.size(), c.expect.size());
        for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.expect[i], 1e-6) << i;
        const Probe p = ProbeFile(path);
        EXPECT_NEAR(std::atof(p.format.at("duration").c_str()), c.duration, 0.001);
    }
}

TEST_F(RecMp4Test, KeptFrameRateGivesAConstantRateOnTheSlots)
{
    // The recorder's millisecond times (slot x 1000 / fps, truncated), one
    // slot left out: every picture on its slot, a constant rate, and the
    // movie ending with the last slot.
    struct Case {
        double fps;
        const char* rate;
    } cases[] = {{30, "30/1"}, {30000.0 / 1001, "30000/1001"}, {60, "60/1"}};
    for (const Case& c : cases) {
        const std::string path = Scratch("slots.mp4");
        tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, 64, 48, 90, 0, 0, 0, 44100, 2, -1, c.fps);
        ASSERT_TRUE(RecMP4_KeepFrameRate(h));
        ASSERT_TRUE(RecMP4_StartEncode(h, 0)) << AVF_GetLastError();
        EXPECT_FALSE(RecMP4_KeepFrameRate(h));  // only before the start
        std::vector<int64_t> slots;
        for (int64_t n = 0; n < 40; ++n)
            if (n != 5) slots.push_back(n);
        for (int64_t n : slots) {
            const auto px = Gray(64, 48, static_cast<uint8_t>(16 + n * 5));
            ASSERT_TRUE(RecMP4_WriteVideo(h, px.data(),
                                          static_cast<int64_t>(static_cast<double>(n) * (1000.0 / c.fps))));
        }
        ASSERT_TRUE(RecMP4_WriteClose(h)) << AVF_GetLastError();
        const auto t = FrameTimes(path, "video");
        ASSERT_EQ(t.size(), slots.size()) << c.rate;
        for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], slots[i] / c.fps, 1e-5) << c.rate << " " << i;
        const Probe p = ProbeFile(path);
        ASSERT_NE(p.First("video"), nullptr);
        EXPECT_EQ(p.First("video")->at("r_frame_rate"), c.rate);
        EXPECT_NEAR(std::atof(p.format.at("duration").c_str()), 40 / c.fps, 1e-4) << c.rate;
    }
}

// Picture packets of the file in file order: presentation and decoding
// times in seconds.
std::vector<std::pair<double, double>> VideoPackets(const std::string& path)
{
    std::string out;
    RunTool({FindTool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time",
             "-of", "csv=p=0", path},
            &out);
    std::vector<std::pair<double, double>> packets;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        const auto comma = line.find(',');
        if (comma != std::string::npos)
            packets.emplace_back(std::atof(line.c_str()), std::atof(line.c_str() + comma + 1));
    }
    return packets;
}

TEST_F(RecMp4Test, ThreadedEncoderGivesBackEveryPictureInOrder)
{
    // A recording's pace (60 pictures a second with a few skipped slots)
    // at a size where the encoder runs several pictures at once and holds
    // some back: every picture reaches the file at its own time, in order,
    // the last ones drained at closing.
    constexpr int kW = 640, kH = 360;
    const std::string path = Scratch("threads.mp4");
    tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, kW, kH, 70, 0, 0, 1, 44100, 2, -1, 60);
    ASSERT_TRUE(RecMP4_StartEncode(h, 0)) << AVF_GetLastError();
    const auto pcm = StereoTone(735);
    std::vector<int64_t> times;
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    for (int slot = 0; slot < 150; ++slot) {
        if (slot % 37 == 36) continue;  // a slot that got no picture
        ASSERT_TRUE(RecMP4_WriteAudio(h, pcm.data(), static_cast<int32_t>(pcm.size())));
        // A bar moving across a gradient: every picture differs.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
                const bool bar = (x - slot * 4 + kW) % kW < 24;
                p[0] = bar ? 250 : static_cast<uint8_t>(x * 200 / kW);
                p[1] = bar ? 250 : static_cast<uint8_t>(y * 200 / kH);
                p[2] = static_cast<uint8_t>(slot);
                p[3] = 255;
            }
        const int64_t ms = slot * 1000 / 60;
        times.push_back(ms);
        ASSERT_TRUE(RecMP4_WriteVideo(h, px.data(), ms)) << AVF_GetLastError();
    }
    ASSERT_TRUE(RecMP4_WriteClose(h)) << AVF_GetLastError();
    const auto packets = VideoPackets(path);
    ASSERT_EQ(packets.size(), times.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_NEAR(packets[i].first, times[i] / 1000.0, 1e-6) << i;
        EXPECT_NEAR(packets[i].second, packets[i].first, 1e-6) << i;
    }
    EXPECT_EQ(FrameTimes(path, "video").size(), times.size());
}

TEST_F(RecMp4Test, DiskFullInTheFirstHalfSecondLeavesAPlayablePicture)
{
    // A file-size limit (a full disk) in a child process, reached before
    // half a second of pictures: what reached the disk still plays.
    constexpr int kW = 320, kH = 240;
    constexpr rlim_t kLimit = 40000;
    const std::string path = Scratch("early-full.mp4");
    std::remove(path.c_str());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &lim);
        tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, kW, kH, 100, 0, 0, 1, 44100, 2, -1, 30);
        if (!RecMP4_StartEncode(h, 0)) _exit(3);
        const auto pcm = StereoTone(1470);
        std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 128);
        uint32_t seed = 1;
        bool failed = false;
        for (int n = 0; n < 45 && !failed; ++n) {
            // Gray with a block of noise: every picture costs what the
            // rate allows and more.
            for (int y = 0; y < 96; ++y)
                for (int x = 0; x < 96 * 4; ++x)
                    px[static_cast<size_t>(y) * kW * 4 + x] = static_cast<uint8_t>(
                        (seed = seed * 1103515245u + 12345u) >> 23);
            failed = !RecMP4_WriteAudio(h, pcm.data(), static_cast<int32_t>(pcm.size())) ||
                     !RecMP4_WriteVideo(h, px.data(), n * 33);
        }
        _exit(RecMP4_WriteClose(h) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the limit was never reached";
    ASSERT_TRUE(std::filesystem::exists(path)) << "nothing playable was kept";
    EXPECT_LE(std::filesystem::file_size(path), kLimit);
    std::string out;
    EXPECT_EQ(RunTool({FindTool("ffmpeg"), "-v", "error", "-xerror", "-i", path, "-map", "0:v", "-f", "framemd5", "-"},
                      &out),
              0);
    EXPECT_NE(out.find("\n0,"), std::string::npos) << out;
}

TEST_F(RecMp4Test, BytesWrittenFollowThePackets)
{
    const std::string path = Scratch("bytes.mp4");
    tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, 64, 48, 50, 0, 0, 1, 44100, 2, -1, 30);
    ASSERT_TRUE(RecMP4_StartEncode(h, 0)) << AVF_GetLastError();
    // The file's index is made with its first fragment: nothing may be on
    // disk yet.
    const int64_t header = RecMP4_BytesWritten(h);
    EXPECT_GE(header, 0);
    const auto pcm = StereoTone(1470);  // one picture's sound
    int64_t last = header;
    int grew = 0;
    for (int n = 0; n < 60; ++n) {
        ASSERT_TRUE(RecMP4_WriteAudio(h, pcm.data(), static_cast<int32_t>(pcm.size())));
        const auto px = Gray(64, 48, static_cast<uint8_t>(16 + (n * 37) % 200));
        ASSERT_TRUE(RecMP4_WriteVideo(h, px.data(), n * 33));
        const int64_t now = RecMP4_BytesWritten(h);
        EXPECT_GE(now, last) << n;
        grew += now > last ? 1 : 0;
        last = now;
    }
    // Nearly every call gave the file a packet; the disk never holds more
    // (packets the muxer interleaves may not be there yet).
    EXPECT_GE(grew, 50);
    EXPECT_GE(last, static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_GT(static_cast<int64_t>(std::filesystem::file_size(path)), header);
    ASSERT_TRUE(RecMP4_WriteClose(h)) << AVF_GetLastError();
    // The closed file holds the packets and an index in place of the
    // fragments' headers.
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    EXPECT_GT(size, last * 9 / 10);
    EXPECT_LT(size, last + 20000);
    EXPECT_EQ(RecMP4_BytesWritten(nullptr), 0);
}

TEST_F(RecMp4Test, SoundIsBlockedExactlyAndEndsWithThePictures)
{
    const std::string path = Scratch("sound.mp4");
    tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, 64, 48, 50, 0, 0, 1, 44100, 2, -1, 30);
    ASSERT_TRUE(RecMP4_StartEncode(h, 0));
    const auto px = Gray(64, 48, 90);
    ASSERT_TRUE(RecMP4_WriteVideo(h, px.data(), 0));
    // 5000 bytes: one block of 1024 stereo frames, 904 bytes wait.
    const auto small = StereoTone(1250);
    ASSERT_TRUE(RecMP4_WriteAudio(h, small.data(), 5000));
    EXPECT_EQ(RecMP4_SoundBlocksWritten(h), 1);
    EXPECT_EQ(RecMP4_PendingSoundBytes(h), 904);
    // More than the ring in one call returns and is all taken.
    const auto big = StereoTone(250000);
    ASSERT_TRUE(RecMP4_WriteAudio(h, big.data(), 1000000));
    EXPECT_EQ(RecMP4_PendingSoundBytes(h), (5000 + 1000000) % 4096);
    ASSERT_TRUE(RecMP4_WriteVideo(h, px.data(), 6000));
    // Sound after the last picture is not part of the movie.
    const auto after = StereoTone(44100 * 2);
    ASSERT_TRUE(RecMP4_WriteAudio(h, after.data(), static_cast<int32_t>(after.size())));
    ASSERT_TRUE(RecMP4_WriteClose(h)) << AVF_GetLastError();

    const Probe p = ProbeFile(path);
    const auto* a = p.First("audio");
    const auto* v = p.First("video");
    ASSERT_TRUE(a && v);
    EXPECT_EQ(a->at("channel_layout"), "stereo");
    EXPECT_NEAR(Num(a, "bit_rate"), 192000, 40000);
    const double vdur = Num(v, "duration");
    const double adur = Num(a, "duration");
    EXPECT_NEAR(vdur, 6.0, 0.001);
    EXPECT_LE(adur, vdur + 1024.0 / 44100 + 1e-6);
    // 5000 + 1,000,000 bytes = 5.70 s were written before the last picture.
    EXPECT_GE(DecodedSamples(path), (1005000 / 4096) * 1024 - 2048);
}

TEST_F(RecMp4Test, SoundUnderABlockBeforeTheLastPictureIsKept)
{
    // 1250 stereo sample frames under pictures at 0 and 1 s: one block of
    // 1024 goes out as it fills, the 226 left go out at the close.
    const std::string path = Scratch("rest.mp4");
    tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, 64, 48, 50, 0, 0, 1, 44100, 2, -1, 30);
    ASSERT_TRUE(RecMP4_StartEncode(h, 0));
    const auto px = Gray(64, 48, 90);
    ASSERT_TRUE(RecMP4_WriteVideo(h, px.data(), 0));
    const auto pcm = StereoTone(1250);
    ASSERT_TRUE(RecMP4_WriteAudio(h, pcm.data(), static_cast<int32_t>(pcm.size())));
    ASSERT_TRUE(RecMP4_WriteVideo(h, px.data(), 1000));
    ASSERT_TRUE(RecMP4_WriteClose(h)) << AVF_GetLastError();
    EXPECT_EQ(PresentedSamples(path), 1250);
    // The sound keeps its place under the pictures: the encoder's priming
    // lies before time zero, so the tone (RMS about 4243) starts at once.
    const auto dec = DecodedMono(path);
    EXPECT_GT(Rms(dec, 0, 256), 3000.0);
    EXPECT_GT(Rms(dec, 1024, 1250), 3000.0);
}

TEST_F(RecMp4Test, KeyIntervalBoundsTheKeyFrames)
{
    std::vector<int64_t> times;
    for (int i = 0; i < 95; ++i) times.push_back(i * 33);
    const std::string path = WriteMovie("keys.mp4", times, false, {}, 30);
    std::string out;
    ASSERT_EQ(RunTool({FindTool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
                       "-of", "csv=p=0", path},
                      &out),
              0);
    int sinceKey = 0, keys = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line[0] == 'K') {
            ++keys;
            sinceKey = 0;
        } else {
            EXPECT_LT(++sinceKey, 30);
        }
    }
    EXPECT_GE(keys, 3);
}

// Each quadrant's colour comes back from the file as written, whether the
// encoder's picture rows are padded (a width off its alignment) or not, with
// red and blue in their places.
TEST_F(RecMp4Test, PicturesKeepTheirColours)
{
    if (FindTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
    // B, G, R of the four quadrants: top left, top right, bottom left, bottom right.
    const uint8_t colours[4][3] = {{40, 60, 200}, {200, 60, 40}, {30, 180, 90}, {128, 128, 128}};
    struct Case {
        int w, h;
    } cases[] = {{64, 48}, {70, 50}, {1366, 64}};
    for (const Case& c : cases) {
        const std::string path = Scratch("colours" + std::to_string(c.w) + ".mp4");
        std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* q = colours[(y >= c.h / 2 ? 2 : 0) + (x >= c.w / 2 ? 1 : 0)];
                uint8_t* p = &px[(static_cast<size_t>(y) * c.w + x) * 4];
                p[0] = q[0];
                p[1] = q[1];
                p[2] = q[2];
                p[3] = 255;
            }
        }
        tagRecMP4WriteObj* h = RecMP4_WriteOpen(path.c_str(), 1, c.w, c.h, 90, 0, 0, 0, 44100, 2, -1, 30);
        ASSERT_TRUE(RecMP4_StartEncode(h, 0)) << AVF_GetLastError();
        for (int64_t t = 0; t < 3; ++t) ASSERT_TRUE(RecMP4_WriteVideo(h, px.data(), t * 33)) << c.w;
        ASSERT_TRUE(RecMP4_WriteClose(h)) << AVF_GetLastError();
        const std::string raw = path + ".rgb";
        ASSERT_TRUE(Ffmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", raw})) << c.w;
        const std::vector<uint8_t> got = ReadAll(raw);
        ASSERT_EQ(got.size(), px.size()) << c.w;
        for (int q = 0; q < 4; ++q) {
            // The quadrant's centre, away from the chroma shared across edges.
            const int x = (q & 1) ? c.w * 3 / 4 : c.w / 4;
            const int y = (q & 2) ? c.h * 3 / 4 : c.h / 4;
            const uint8_t* p = &got[(static_cast<size_t>(y) * c.w + x) * 4];
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(p[k], colours[q][k], 6) << c.w << "x" << c.h << " quadrant " << q << " channel " << k;
        }
    }
}

// The recording's conversion in slices on several threads gives the very
// picture one thread gives, and the one the recorder made before it had
// slices, at sizes whose slices split unevenly and at 4K.
TEST(RecMp4Conversion, SlicesGiveTheSinglePassPicture)
{
    struct Case {
        int w, h;
    } cases[] = {{1920, 1080}, {334, 212}, {64, 2}, {3840, 2160}};
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        // Noise with smooth stretches, so the chroma filter sees both.
        std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4);
        for (size_t i = 0; i < px.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            px[i] = (i / 4 / 7) % 3 == 0 ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>(i / 4 % 251);
        }
        const auto convert = [&](int threads) {
            std::string why;
            AVFrame* f = avf::NewNv12Frame(c.w, c.h, why);
            EXPECT_NE(f, nullptr) << why;
            std::vector<uint8_t> out;
            if (!f) return out;
            if (threads == 0) {
                SwsContext* s = sws_getContext(c.w, c.h, AV_PIX_FMT_BGRA, c.w, c.h, AV_PIX_FMT_NV12, SWS_BILINEAR,
                                               nullptr, nullptr, nullptr);
                const uint8_t* in[4] = {px.data(), nullptr, nullptr, nullptr};
                const int inStride[4] = {c.w * 4, 0, 0, 0};
                sws_scale(s, in, inStride, 0, c.h, f->data, f->linesize);
                sws_freeContext(s);
            } else {
                SwsContext* s = avf::NewBgraToNv12(c.w, c.h, threads);
                EXPECT_NE(s, nullptr);
                EXPECT_TRUE(s && avf::BgraToNv12(s, px.data(), c.w * 4, f));
                sws_freeContext(s);
            }
            for (int y = 0; y < c.h; ++y)
                out.insert(out.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + c.w);
            for (int y = 0; y < c.h / 2; ++y)
                out.insert(out.end(), f->data[1] + y * f->linesize[1], f->data[1] + y * f->linesize[1] + c.w);
            av_frame_free(&f);
            return out;
        };
        const std::vector<uint8_t> before = convert(0);
        ASSERT_EQ(before.size(), static_cast<size_t>(c.w) * c.h * 3 / 2);
        for (int threads : {1, 3, 4, 8})
            EXPECT_TRUE(convert(threads) == before) << c.w << "x" << c.h << ", " << threads << " threads";
    }
}

TEST_F(RecMp4Test, FailedWritersRefuseAndLeaveNoFile)
{
    struct Case {
        const char* name;
        std::string path;
        uint32_t w, h;
    } cases[] = {
        {"missing folder", Scratch("nofolder") + "/x/y.mp4", 64, 48},
        {"size 0", Scratch("zero.mp4"), 0, 0},
        {"size 20000", Scratch("huge.mp4"), 20000, 20000},
    };
    for (const Case& c : cases) {
        tagRecMP4WriteObj* h = RecMP4_WriteOpen(c.path.c_str(), 1, c.w, c.h, 50, 0, 0, 1, 44100, 2, -1, 30);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_FALSE(RecMP4_StartEncode(h, 0)) << c.name;
        EXPECT_STRNE(AVF_GetLastError(), "") << c.name;
        const auto px = Gray(64, 48, 1);
        EXPECT_FALSE(RecMP4_WriteVideo(h, px.data(), 0)) << c.name;
        EXPECT_FALSE(RecMP4_WriteAudio(h, px.data(), 4096)) << c.name;
        EXPECT_FALSE(RecMP4_WriteClose(h)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
    }
}

}  // namespace
