// The player's reader and writer additions against fixtures made by ffmpeg
// and against what ffmpeg itself decodes from them.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AvfPlay.h"
#include "BmpUtil.h"
#include "TestSupport.h"
#include "ThreadJoin.h"
#include "VideoQue.h"
#include "avf_play_support.h"
#include "winport.h"

using namespace avfplay;
using Clock = std::chrono::steady_clock;
using zemtest::WaitUntil;

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

class AvfPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Fixtures().empty()) GTEST_SKIP() << "ffmpeg is needed for the fixtures";
        g_AVFPlaySpeed = 1.0;
        g_RotationMode = 0;
    }
    void TearDown() override { g_AVFPlaySpeed = 1.0; }
};

std::string ToolOutput(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {avftest::FindTool("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(avftest::RunTool(argv, &out), 0);
    return out;
}

int16_t SampleAt(const uint8_t* p, size_t i) { return static_cast<int16_t>(p[i * 2] | p[i * 2 + 1] << 8); }

// Paced play at 4x, a stop a third of the way in, and a new start: each
// picture once its time has come (less the 0.03 s head start), and the
// times going on from where the stop left them.
TEST_F(AvfPlayTest, PacedPlayStopsAndGoesOnFromTheCurrentTime)
{
    tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
    ASSERT_NE(h, nullptr) << AVF_GetLastError();
    g_AVFPlaySpeed = 4.0;
    Outputs out;
    auto t0 = Clock::now();
    ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, nullptr, 1, 0), 1);
    const Played first = Consume(h, &out.queue, nullptr, 30, t0);
    EXPECT_EQ(EarlyFrames(first, 0.0, 4.0), "");
    AVF_StopPlay(h);
    const double stopSec = AVF_GetCurVideoSec(h);
    EXPECT_GE(stopSec, first.times.back() - 1e-9);
    EXPECT_EQ(out.queue.GetContentNum(), 0);  // what was queued is freed
    AVF_StopPlay(h);                          // a second stop does nothing
    EXPECT_DOUBLE_EQ(AVF_GetCurVideoSec(h), stopSec);

    t0 = Clock::now();
    ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, nullptr, 1, 0), 1);
    const Played second = Consume(h, &out.queue, nullptr, SIZE_MAX, t0);
    EXPECT_EQ(EarlyFrames(second, stopSec, 4.0), "");
    // Under a sanitizer on a busy machine every picture of the new start
    // may come too late for 4x and be dropped; the optimised build judges
    // that the picture at the stop comes.
    if (!second.times.empty() || !zemtest::UnderSanitizer()) {
        ASSERT_FALSE(second.times.empty());
        EXPECT_NEAR(second.times.front(), stopSec, 1e-6);  // the picture showing at the stop
        // The new start decodes from a key frame before the stop, so on a
        // busy machine a few pictures after it may come late and be
        // dropped; those that come are the file's, in order.
        for (size_t i = 1; i < second.times.size(); ++i) {
            const double steps = (second.times[i] - stopSec) / 0.04;
            ASSERT_NEAR(steps, std::round(steps), 1e-4) << i;
            ASSERT_GT(second.times[i], second.times[i - 1]) << i;
        }
        // The last picture's arrival is timing: judged in the optimised
        // build (under a sanitizer the decoder is too slow for 4x on a busy
        // machine).
        if (!zemtest::UnderSanitizer()) {
            EXPECT_NEAR(second.times.back(), 3.96, 1e-6);
        }
    }
    // Late pictures are dropped on a busy machine (a few milliseconds are
    // many pictures' worth at 4x): those that come are the file's, in order.
    EXPECT_NEAR(first.times.front(), 0.0, 1e-6);
    for (size_t i = 1; i < first.times.size(); ++i) {
        const double steps = first.times[i] / 0.04;
        ASSERT_NEAR(steps, std::round(steps), 1e-4) << i;
        ASSERT_GT(first.times[i], first.times[i - 1]) << i;
    }
    AVF_ReadClose(h);
}

// A machine too slow for the movie's pictures (each takes 0.1 s more to
// decode than its 0.04 s on screen): once the first sound has come, the
// sound flows as a device takes it, in real time from 0.3 s later, with no
// gap and no false end; late pictures are dropped rather than shown one
// after another ever later.
TEST_F(AvfPlayTest, SlowPicturesNeitherHoldUpTheSoundNorComeLate)
{
    tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
    ASSERT_NE(h, nullptr) << AVF_GetLastError();
    constexpr double kBytesPerSec = 44100.0 * 4;
    constexpr double kDeviceStartSec = 0.3;  // after the first sound
    constexpr double kSlackSec = 0.3;        // a device's period and late wake-ups on a busy machine
    AVF_SetPictureDelayForTest(100);
    Outputs out;
    ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, &out.ring, 1, 0), 1);
    std::vector<uint8_t> chunk(65536);
    std::vector<double> times;
    double taken = 0;  // bytes the device took
    std::string gaps;
    bool falseEnd = false;
    const auto t0 = Clock::now();
    auto firstSound = t0;
    bool sounding = false;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // 1.2 s of the device's time and three pictures, within the wait limit.
    while (!(sounding && seconds(Clock::now() - firstSound) > kDeviceStartSec + 1.2 && times.size() >= 3) &&
           Clock::now() - t0 < zemtest::kWaitLimit) {
        if (auto* rec = static_cast<tagVideoQUE*>(out.queue.GetContent(0))) {
            const double t = rec->time;
            times.push_back(t);
            FreeVideoQue(rec);
        }
        if (!sounding && out.ring.GetValidSize() > 0) {
            sounding = true;
            firstSound = Clock::now();
        }
        if (sounding) {
            const double now = seconds(Clock::now() - firstSound);
            const double due = std::max(0.0, now - kDeviceStartSec) * kBytesPerSec;
            const auto want = static_cast<int32_t>(std::min<double>(due - taken, static_cast<double>(chunk.size())));
            if (want >= 4) taken += out.ring.Read(chunk.data(), want - want % 4, 0);
            if (gaps.empty() && taken < due - kSlackSec * kBytesPerSec)
                gaps = "at " + std::to_string(now) + " s only " + std::to_string(taken / kBytesPerSec) + " s of sound";
        }
        falseEnd = falseEnd || AVF_IsSoundEnded(h) != 0;
        Sleep(2);
    }
    AVF_StopPlay(h);
    AVF_SetPictureDelayForTest(0);
    AVF_ReadClose(h);
    EXPECT_EQ(gaps, "");
    EXPECT_FALSE(falseEnd);
    ASSERT_GE(times.size(), 3u);
    bool dropped = false;
    for (size_t i = 1; i < times.size(); ++i) dropped = dropped || times[i] - times[i - 1] > 0.04 + 1e-6;
    EXPECT_TRUE(dropped) << "every picture was queued, each later than the one before";
}

// The sound thread keeps about a second of playing time decoded ahead of
// the ring's reader (twice that at twice the speed): a late wake-up of the
// reader, or of the thread itself on a busy machine, finds sound waiting.
// It stops there rather than decoding the movie to its end, and fills up
// again once the reader has taken a block.
TEST_F(AvfPlayTest, SoundIsDecodedASecondAheadAndRefilledAfterEachTake)
{
    constexpr int32_t kBytesPerSec = 44100 * 4;
    // One decoded AAC frame past the lead at most (1024 frames), with room
    // for a resampler's remainder.
    constexpr int32_t kStepBytes = 8192;
    struct Row {
        double speed;
        double leadSec;  // of the 4 s clip
    };
    const Row rows[] = {{1.0, 1.0}, {2.0, 2.0}};
    std::vector<uint8_t> block(32768);
    for (const Row& row : rows) {
        SCOPED_TRACE("speed " + std::to_string(row.speed));
        g_AVFPlaySpeed = row.speed;
        tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
        ASSERT_NE(h, nullptr) << AVF_GetLastError();
        Outputs out;
        ASSERT_EQ(AVF_StartDecodePlay(h, nullptr, &out.ring, 1, 0), 1);
        const auto lead = static_cast<int32_t>(row.leadSec * kBytesPerSec);
        for (int take = 0; take < 3; ++take) {
            SCOPED_TRACE("take " + std::to_string(take));
            ASSERT_TRUE(WaitUntil([&] { return out.ring.GetValidSize() >= lead - 4096; }, zemtest::kWaitLimit,
                                  "the lead decoded"));
            EXPECT_LE(out.ring.GetValidSize(), lead + kStepBytes);
            EXPECT_EQ(AVF_IsSoundEnded(h), 0);
            ASSERT_EQ(out.ring.Read(block.data(), static_cast<int32_t>(block.size()), 0),
                      static_cast<int32_t>(block.size()));
        }
        AVF_StopPlay(h);
        AVF_ReadClose(h);
    }
}

// The play thread and the sound thread beside it are joined by the stop:
// neither is left to end on its own after the decoders it uses go.
TEST_F(AvfPlayTest, StopJoinsThePlayThreads)
{
    tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
    ASSERT_NE(h, nullptr) << AVF_GetLastError();
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    Outputs out;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, &out.ring, 0, 0), 1) << "round " << round;
        AVF_StopPlay(h);
        out.ring.Reset();
    }
    AVF_ReadClose(h);
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
}

// The PCM of the play thread is what ffmpeg decodes, within one step.
TEST_F(AvfPlayTest, SoundEqualsTheToolsDecoding)
{
    struct Case {
        const char* name;
        int rate;
        int channels;
    };
    for (const Case& c : {Case{"clip.mp4", 44100, 2}, Case{"mono.m4a", 22050, 1}}) {
        SCOPED_TRACE(c.name);
        tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture(c.name).c_str());
        ASSERT_NE(h, nullptr) << AVF_GetLastError();
        Outputs out;
        ASSERT_EQ(AVF_StartDecodePlay(h, nullptr, &out.ring, 0, 0), 1);
        const Played p = Consume(h, nullptr, &out.ring, 0, Clock::now());
        AVF_ReadClose(h);
        const std::string want = ToolOutput({"-i", Fixture(c.name), "-vn", "-f", "s16le", "-ar", std::to_string(c.rate),
                                             "-ac", std::to_string(c.channels), "-"});
        // The tool keeps the encoder's padding after the track's end.
        ASSERT_GE(p.pcm.size(), static_cast<size_t>(c.rate * c.channels * 2 * (c.channels == 2 ? 4.0 : 1.5) * 0.999));
        ASSERT_LE(p.pcm.size(), want.size());
        const auto* w = reinterpret_cast<const uint8_t*>(want.data());
        int worst = 0;
        for (size_t i = 0; i < p.pcm.size() / 2; ++i)
            worst = std::max(worst, std::abs(SampleAt(p.pcm.data(), i) - SampleAt(w, i)));
        EXPECT_LE(worst, 1);
    }
}

// A grab at the current time is ffmpeg's picture at that time; a crop
// rectangle keeps its inside and blacks out the rest, in grabs and in
// played pictures alike.
TEST_F(AvfPlayTest, GrabsMatchTheToolAndCropBlacksOutTheRest)
{
    tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
    ASSERT_NE(h, nullptr) << AVF_GetLastError();
    std::vector<uint32_t> px(kW * kH);
    std::vector<uint32_t> cropped(kW * kH);
    // Back after the end (the picture reader kept between grabs starts
    // again at the key frame) and on a little from there (it decodes on).
    for (const double t : {0.0, 1.0, 2.52, 3.96, 1.52, 1.6}) {
        SCOPED_TRACE(t);
        AVF_ReadSeek(h, t);
        ASSERT_EQ(AVF_GetVideoFrame(h, px.data()), 1);
        const std::string want = ToolOutput({"-ss", std::to_string(t), "-i", Fixture("clip.mp4"), "-frames:v", "1",
                                             "-pix_fmt", "bgra", "-f", "rawvideo", "-"});
        ASSERT_EQ(want.size(), px.size() * 4);
        const auto* got = reinterpret_cast<const uint8_t*>(px.data());
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - static_cast<uint8_t>(want[i])));
        EXPECT_LE(worst, 2);

        AVF_SetCropRect(h, 10, 20, 109, 219);  // inclusive corners
        ASSERT_EQ(AVF_GetVideoFrame(h, cropped.data()), 1);
        AVF_ClearCropRect(h);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool inside = x >= 10 && x <= 109 && y >= 20 && y <= 219;
                const uint32_t v = cropped[static_cast<size_t>(y) * kW + x];
                ASSERT_EQ(v, inside ? px[static_cast<size_t>(y) * kW + x] : 0xFF000000u) << x << "," << y;
            }
    }

    // Played pictures: the same rectangle, as the grab at the same time.
    AVF_ReadSeek(h, 1.0);
    AVF_SetCropRect(h, 10, 20, 109, 219);
    ASSERT_EQ(AVF_GetVideoFrame(h, cropped.data()), 1);
    Outputs out;
    ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, nullptr, 0, 0), 1);
    const Played p = Consume(h, &out.queue, nullptr, 1, Clock::now(), 1);
    AVF_StopPlay(h);
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_NEAR(p.times[0], 1.0, 1e-6);
    ASSERT_EQ(p.frames[0].size(), cropped.size() * 4);
    EXPECT_EQ(std::memcmp(p.frames[0].data(), cropped.data(), p.frames[0].size()), 0);
    AVF_ReadClose(h);
}

// Grabs, levels, crops and times from a second thread while the play thread
// runs: every played picture still comes, and grabs stay whole pictures.
TEST_F(AvfPlayTest, GrabsAndCropsFromAnotherThreadWhilePlaying)
{
    tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
    ASSERT_NE(h, nullptr);
    Outputs out;
    ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, &out.ring, 0, 0), 1);
    std::atomic<bool> done{false};
    Played p;
    zemtest::TestThread consumer([&] {
        p = Consume(h, &out.queue, &out.ring, 100, Clock::now());
        done = true;
    });
    std::vector<uint32_t> px(kW * kH);
    int grabs = 0;
    while (!done.load()) {
        AVF_SetCropRect(h, 0, 0, kW / 2, kH - 1);
        if (AVF_GetVideoFrame(h, px.data())) {
            ++grabs;
            ASSERT_EQ(px[kW - 1], 0xFF000000u);  // right of the rectangle
        }
        AVF_ClearCropRect(h);
        int32_t l = -1, r = -1;
        EXPECT_EQ(AVF_GetCurAudioLevel(h, &l, &r), 1);
        EXPECT_GE(AVF_GetCurSec(h), 0.0);
    }
    consumer.Join(zemtest::kWaitLimit, "the consumer takes the whole movie");
    AVF_ReadClose(h);
    EXPECT_GT(grabs, 0);
    ASSERT_EQ(p.times.size(), 100u);
    for (size_t i = 0; i < p.times.size(); ++i) ASSERT_NEAR(p.times[i], 0.04 * static_cast<double>(i), 1e-6);
}

// 4:2:0 pictures are the media library's packed layout of the same picture.
TEST_F(AvfPlayTest, FourTwoZeroPicturesAreTheRgbPicturesRepacked)
{
    std::vector<uint8_t> layouts[2];
    for (const int32_t yv12 : {0, 1}) {
        tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
        ASSERT_NE(h, nullptr);
        Outputs out;
        ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, nullptr, 0, yv12), 1);
        const Played p = Consume(h, &out.queue, nullptr, 100, Clock::now(), 1);
        AVF_ReadClose(h);
        ASSERT_EQ(p.times.size(), 100u);
        EXPECT_EQ(p.sizes[0], yv12 ? kW * kH + 2 * (kW / 2) * (kH / 2) : kW * kH * 4);
        layouts[yv12] = p.frames[0];
    }
    std::vector<uint32_t> back(kW * kH);
    CBmpUtil::YV12toRGB(layouts[1].data(), back.data(), kW, kH, kW, kH, 0);
    const auto* rgb = reinterpret_cast<const uint8_t*>(back.data());
    double sum = 0;
    for (size_t i = 0; i < back.size(); ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(rgb[i * 4 + c] - layouts[0][i * 4 + c]);
    EXPECT_LT(sum / (back.size() * 3), 4.0);  // chroma subsampling and rounding only
}

// Every played picture of the whole movie is ffmpeg's decoding of it, and a
// second play (its records reused from the first one's and from each
// other) gives the same bytes: a reused record never shows an old picture.
TEST_F(AvfPlayTest, PlayedPicturesAreTheToolsOnReusedRecordsToo)
{
    const std::string want = ToolOutput({"-i", Fixture("clip.mp4"), "-pix_fmt", "bgra", "-f", "rawvideo", "-"});
    constexpr size_t kBytes = kW * kH * 4;
    ASSERT_EQ(want.size(), 100 * kBytes);
    std::vector<std::vector<uint8_t>> plays[2];
    for (auto& frames : plays) {
        tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
        ASSERT_NE(h, nullptr);
        Outputs out;
        ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, nullptr, 0, 0), 1);
        frames = Consume(h, &out.queue, nullptr, 100, Clock::now(), 100).frames;
        AVF_ReadClose(h);
        ASSERT_EQ(frames.size(), 100u);
    }
    for (size_t f = 0; f < 100; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(plays[0][f].size(), kBytes);
        EXPECT_EQ(plays[0][f], plays[1][f]);
        int worst = 0;
        for (size_t i = 0; i < kBytes; ++i)
            worst = std::max(worst, std::abs(plays[0][f][i] - static_cast<uint8_t>(want[f * kBytes + i])));
        ASSERT_LE(worst, 2);
    }
}

// Paused exact seeks in one long group of pictures with B-frames (one key
// frame in 4 s), after play stopped: each picture is the straight decode's
// picture of that time, bit for bit, whether the stopped play's decoder
// goes on from where it stands, goes back to the key frame or moves on by
// one picture; and again after a second play from a seek.
TEST_F(AvfPlayTest, PausedSeeksInALongGroupShowTheStraightDecodesPictures)
{
    const std::string movie = avftest::Scratch("longgroup.mp4");
    ASSERT_TRUE(avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264",
                                 "-preset", "veryfast", "-bf", "3", "-g", "250", "-pix_fmt", "yuv420p", movie}));
    constexpr size_t kFrames = 100;
    std::vector<std::vector<uint8_t>> straight;
    {
        tagAVFReadObj* h = AVF_ReadOpenPlay(movie.c_str());
        ASSERT_NE(h, nullptr) << AVF_GetLastError();
        Outputs out;
        ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, nullptr, 0, 0), 1);
        straight = Consume(h, &out.queue, nullptr, kFrames, Clock::now(), kFrames).frames;
        AVF_ReadClose(h);
    }
    ASSERT_EQ(straight.size(), kFrames);
    ASSERT_NE(straight[40], straight[41]);  // the pictures tell their times apart

    tagAVFReadObj* h = AVF_ReadOpenPlay(movie.c_str());
    ASSERT_NE(h, nullptr);
    std::vector<uint32_t> px(kW * kH);
    struct Round {
        double playFrom;
        std::vector<int> frames;  // sought in this order
    };
    const Round rounds[] = {{0.0, {60, 20, 21, 99, 0, 50}}, {2.0, {70, 51, 52, 90, 3}}};
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.playFrom);
        AVF_ReadSeek(h, r.playFrom);
        Outputs out;
        ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, nullptr, 0, 0), 1);
        ASSERT_EQ(Consume(h, &out.queue, nullptr, 8, Clock::now()).times.size(), 8u);
        AVF_StopPlay(h);
        for (const int f : r.frames) {
            SCOPED_TRACE(f);
            AVF_ReadSeek(h, f / 25.0);
            ASSERT_EQ(AVF_GetVideoFrame(h, px.data()), 1);
            ASSERT_EQ(std::memcmp(px.data(), straight[static_cast<size_t>(f)].data(), px.size() * 4), 0);
        }
    }
    AVF_ReadClose(h);
}

// Peak levels of the sound at the current time: a full-scale sine and
// silence, in stereo and in mono (the same on both sides).
TEST_F(AvfPlayTest, LevelsOfASineAndOfSilence)
{
    struct Case {
        const char* name;
        double at;
        int lowest;
        int highest;
    };
    const Case cases[] = {
        {"levels.wav", 0.5, 99, 100},   {"levels_mono.wav", 0.5, 99, 100}, {"levels.wav", 1.5, 0, 0},
        {"levels_mono.wav", 1.5, 0, 0}, {"clip.mp4", 2.0, 7, 10},  // the tool's quiet sine: -21 dB peak
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.at));
        tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture(c.name).c_str());
        ASSERT_NE(h, nullptr);
        AVF_ReadSeek(h, c.at);
        int32_t left = -1, right = -1;
        ASSERT_EQ(AVF_GetCurAudioLevel(h, &left, &right), 1);
        EXPECT_GE(left, c.lowest);
        EXPECT_LE(left, c.highest);
        EXPECT_EQ(right, left);
        AVF_ReadClose(h);
    }
}

// A sound-only file with a still picture plays as a movie of the still, at
// the still's rate, up to the sound's end; grabs give the still.
TEST_F(AvfPlayTest, StillPictureStandsInForMissingPictures)
{
    constexpr int32_t w = 64;
    constexpr int32_t hh = 36;
    constexpr double fps = 29.97;
    std::vector<uint32_t> still(w * hh);
    for (size_t i = 0; i < still.size(); ++i) still[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    const size_t expected = static_cast<size_t>(1.5 * fps);  // times k / fps, k = 1.., up to 1.5 s
    for (const int32_t yv12 : {0, 1}) {
        SCOPED_TRACE(yv12);
        tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("mono.m4a").c_str());
        ASSERT_NE(h, nullptr);
        std::vector<uint32_t> grab(still.size());
        EXPECT_EQ(AVF_GetVideoFrame(h, grab.data()), 0);   // no pictures yet
        EXPECT_EQ(AVF_SetOutBuffer(h, still.data()), -1);  // no size yet
        ASSERT_EQ(AVF_SetOutSize(h, w, hh, fps), 0);
        ASSERT_EQ(AVF_SetOutBuffer(h, still.data()), 0);
        ASSERT_EQ(AVF_GetVideoFrame(h, grab.data()), 1);
        EXPECT_EQ(grab, still);
        Outputs out;
        ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, &out.ring, 0, yv12), 1);
        EXPECT_EQ(AVF_SetOutSize(h, 32, 32, 10), -1);  // not while playing
        const Played p = Consume(h, &out.queue, &out.ring, expected, Clock::now(), 1);
        EXPECT_TRUE(WaitUntil([&] { return AVF_GetCurVideoSec(h) >= AVF_GetAllSec(h); }, zemtest::kWaitLimit,
                              "the still pictures end with the sound"));
        EXPECT_EQ(out.queue.GetContentNum(), 0);
        AVF_ReadClose(h);
        ASSERT_EQ(p.times.size(), expected);
        for (size_t k = 0; k < expected; ++k) ASSERT_NEAR(p.times[k], (k + 1) / fps, 1e-9) << k;
        if (yv12) {
            std::vector<uint8_t> packed(w * hh + 2 * (w / 2) * (hh / 2));
            CBmpUtil::RGBtoYV12(still.data(), w, hh, packed.data(), 0);
            EXPECT_EQ(p.frames[0], packed);
        } else {
            ASSERT_EQ(p.frames[0].size(), still.size() * 4);
            EXPECT_EQ(std::memcmp(p.frames[0].data(), still.data(), still.size() * 4), 0);
        }
    }
    // A movie keeps its own pictures.
    tagAVFReadObj* movie = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(AVF_SetOutSize(movie, w, hh, fps), -1);
    EXPECT_EQ(AVF_SetOutBuffer(movie, still.data()), -1);
    AVF_ReadClose(movie);
}

// Files that are no movies are refused with a reason; a movie cut in half
// plays to where it ends, after which there is no picture to grab. Handles
// of the plain reader are refused by the player's verbs.
TEST_F(AvfPlayTest, BadInputEndsCleanly)
{
    for (const char* name : {"text.mp4", "noise.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AVF_ReadOpenPlay(Fixture(name).c_str()), nullptr);
        EXPECT_STRNE(AVF_GetLastError(), "");
    }
    EXPECT_EQ(AVF_ReadOpenPlay(nullptr), nullptr);

    tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("half.mp4").c_str());
    if (h) {
        for (const int32_t yv12 : {0, 1}) {
            Outputs out;
            AVF_ReadSeek(h, 0);
            ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, &out.ring, 0, yv12), 1);
            const Played p = Consume(h, &out.queue, &out.ring, SIZE_MAX, Clock::now());
            AVF_StopPlay(h);
            ASSERT_FALSE(p.times.empty());
            EXPECT_LT(p.times.back(), 3.0);  // it ends where the data ends
        }
        std::vector<uint32_t> px(kW * kH);
        AVF_ReadSeek(h, 3.9);  // past the cut
        EXPECT_EQ(AVF_GetVideoFrame(h, px.data()), 0);
        int32_t l = -1, r = -1;
        EXPECT_EQ(AVF_GetCurAudioLevel(h, &l, &r), 1);
        EXPECT_EQ(l, 0);
        AVF_ReadClose(h);
    }

    tagAVFReadObj* plain = AVF_ReadOpen(Fixture("clip.mp4").c_str());
    ASSERT_NE(plain, nullptr);
    Outputs out;
    std::vector<uint32_t> px(kW * kH);
    EXPECT_EQ(AVF_StartDecodePlay(plain, &out.queue, &out.ring, 0, 0), 0);
    EXPECT_EQ(AVF_GetVideoFrame(plain, px.data()), 0);
    EXPECT_EQ(AVF_SetOutSize(plain, 64, 36, 30), -1);
    AVF_StopPlay(plain);
    AVF_ReadClose(plain);
}

// The hardware request on a machine without VA-API writes through libx264,
// says so in the log, and the tool reads the file.
TEST_F(AvfPlayTest, HardwareRequestFallsBackToLibx264)
{
    const bool vaapiDevice = std::filesystem::exists("/dev/dri");
    for (const int32_t hw : {1, 0}) {
        SCOPED_TRACE(hw);
        std::vector<std::string> lines;
        AvfPlayWriteSettings s;
        s.hwEncode = hw;
        s.logContext = &lines;
        s.log = [](void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); };
        const std::string path = avftest::Scratch("hw" + std::to_string(hw) + ".mp4");
        tagAVFWriteObj* w = AVF_WriteOpenPlay(path.c_str(), 1, 64, 48, 50, 0, 30, 1, 44100, 2, -1, 25.0, s);
        ASSERT_EQ(lines.size(), 1u);
        const std::string encoder = AVF_GetVideoEncoderName(w);
        EXPECT_NE(lines[0].find(encoder), std::string::npos) << lines[0];
        if (!vaapiDevice) {
            EXPECT_EQ(encoder, "libx264");
            EXPECT_EQ(lines[0].find("not available") != std::string::npos, hw == 1) << lines[0];
        }
        ASSERT_EQ(AVF_StartEncode(w, 0), 1);
        std::vector<uint32_t> px(64 * 48, 0xFF336699u);
        std::vector<int16_t> pcm(2048 * 2, 1000);
        for (int i = 0; i < 25; ++i) ASSERT_EQ(AVF_WriteVideo(w, px.data()), 1);
        ASSERT_EQ(AVF_WriteAudio(w, pcm.data(), static_cast<int32_t>(pcm.size() * 2)), 1);
        ASSERT_EQ(AVF_WriteClose(w), 1) << AVF_GetLastError();
        const avftest::Probe probe = avftest::ProbeFile(path);
        ASSERT_NE(probe.First("video"), nullptr);
        EXPECT_EQ(probe.First("video")->at("codec_name"), "h264");
        EXPECT_EQ(probe.First("video")->at("nb_frames"), "25");
        ASSERT_NE(probe.First("audio"), nullptr);
    }
}

}  // namespace
