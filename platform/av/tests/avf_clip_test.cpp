// The editor's clip-window reader: opening (tracks, channels, rotation),
// the window in clip time, the end positions, single pictures (also taken
// one after another along the bar, each the picture a plain decode shows),
// levels, crop limits, and stopping, pausing, handing over and closing a
// running reader.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AvfClipReader.h"
#include "TestSupport.h"
#include "VideoQue.h"
#include "avf_test_support.h"

using zemtest::kWaitLimit;
using zemtest::WaitUntil;

namespace {

const int32_t kWaitMs = static_cast<int32_t>(kWaitLimit.count());

// 16 stripes of 8 pixels carry the frame number (bit k bright in stripe k).
std::string NumberedWide(int fps, int frames)
{
    return "nullsrc=s=128x48:r=" + std::to_string(fps) + ",trim=end_frame=" + std::to_string(frames) +
           ",geq=lum='if(bitand(N\\,pow(2\\,floor(X/8)))\\,235\\,16)':cb=128:cr=128";
}

// A stereo WAV whose left samples swing to +-16384 and right to +-32767.
bool WriteLevelWav(const std::string& path)
{
    const uint32_t frames = 44100;
    std::vector<uint8_t> f(44 + frames * 4);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(f.data() + at, &v, 2); };
    std::memcpy(f.data(), "RIFF", 4);
    put32(4, static_cast<uint32_t>(f.size() - 8));
    std::memcpy(f.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, 44100);
    put32(28, 44100 * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(f.data() + 36, "data", 4);
    put32(40, frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t l = static_cast<int16_t>(i % 2 ? 16384 : -16384);
        const int16_t r = static_cast<int16_t>(i % 2 ? 32767 : -32767);
        std::memcpy(f.data() + 44 + i * 4, &l, 2);
        std::memcpy(f.data() + 46 + i * 4, &r, 2);
    }
    return avftest::WriteFileBytes(path, f);
}

bool MakeClipFixtures(const std::string& dir)
{
    auto at = [&](const char* n) { return dir + "/" + n; };
    using avftest::Ffmpeg;
    return Ffmpeg({"-f", "lavfi", "-i", NumberedWide(25, 1500), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10",
                   "-g", "25", "-pix_fmt", "yuv420p", at("numbered.mp4")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a", "aac",
                   at("tone.m4a")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "6", "-c:a", "aac",
                   at("six.m4a")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                   at("flat.mp4")}) &&
           Ffmpeg({"-i", at("flat.mp4"), "-c", "copy", "-metadata:s:v", "rotate=90", at("rot.mp4")}) &&
           WriteLevelWav(at("level.wav"));
}

std::string Fixture(const char* name)
{
    static const std::string dir = avftest::FixtureDir("avf_clip", MakeClipFixtures);
    return dir.empty() ? std::string() : dir + "/" + name;
}

// The frame number shown by a 128-pixel-wide top-down RGB32 picture.
int FrameNumber(const uint32_t* pic, int width, int row)
{
    int n = 0;
    for (int k = 0; k < 16; ++k) {
        const uint32_t px = pic[row * width + k * 8 + 4];
        if (((px >> 8) & 0xff) > 128) n |= 1 << k;
    }
    return n;
}

void FreeAll(CQue& q)
{
    while (auto* r = static_cast<tagVideoQUE*>(q.GetContent(0))) FreeVideoQue(r);
}

// Moving lossy clips of 6 s at 25 fps with a key frame every 2 s, where a
// wrong reference would show in every later picture: P pictures only, and
// B pictures (some referred to, most not) in closed groups.
constexpr int kSeekW = 160;
constexpr int kSeekH = 96;
constexpr int kSeekFrames = 150;

bool MakeSeekFixtures(const std::string& dir)
{
    const std::string src = "testsrc2=s=160x96:r=25:d=6";
    const std::vector<std::string> keys = {"-g", "50",       "-keyint_min", "50", "-sc_threshold",
                                           "0",  "-pix_fmt", "yuv420p"};
    auto make = [&](std::vector<std::string> codec, const std::string& out) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", src, "-c:v", "libx264"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.insert(args.end(), keys.begin(), keys.end());
        args.push_back(dir + "/" + out);
        return avftest::Ffmpeg(args);
    };
    return make({"-preset", "ultrafast", "-crf", "30"}, "pframes.mp4") &&
           make({"-preset", "medium", "-crf", "30", "-x264-params", "bframes=3:b-adapt=0:b-pyramid=normal"},
                "bframes.mp4");
}

std::string SeekFixture(const char* name)
{
    static const std::string dir = avftest::FixtureDir("avf_clip_seek", MakeSeekFixtures);
    return dir.empty() ? std::string() : dir + "/" + name;
}

// Every picture of a clip in a plain decode from its start (the decode
// thread), with its clip time.
struct Decoded {
    double time;
    std::vector<uint32_t> pixels;
};
std::vector<Decoded> DecodeAll(const std::string& path)
{
    std::vector<Decoded> all;
    tagAVFClipReadObj* h = AVF_ReadOpen(path.c_str(), -1, -1, 0);
    if (!h) return all;
    CQue que;
    if (AVF_StartDecode(h, &que, nullptr, 0, 0, 0, 0, 0, 0) == 1) {
        while (all.size() < kSeekFrames) {
            auto* r = static_cast<tagVideoQUE*>(que.GetContent(kWaitMs));
            if (!r) break;
            const auto* px = reinterpret_cast<const uint32_t*>(r->Pixels());
            all.push_back({r->time, std::vector<uint32_t>(px, px + kSeekW * kSeekH)});
            FreeVideoQue(r);
        }
    }
    AVF_ReadClose(h);
    FreeAll(que);
    return all;
}

// Pixels that differ (all of them when the sizes differ).
size_t DifferingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// The picture a fresh reader gives at a clip time: what a single picture
// was before any reader state was kept between calls.
std::vector<uint32_t> FreshPicture(const std::string& path, double clipStart, double t)
{
    std::vector<uint32_t> pic(kSeekW * kSeekH, 0);
    tagAVFClipReadObj* h = AVF_ReadOpen(path.c_str(), clipStart, -1, 0);
    if (!h) return {};
    AVF_ReadSeek(h, t);
    const bool ok = AVF_GetVideoFrame(h, pic.data()) == 1;
    AVF_ReadClose(h);
    return ok ? pic : std::vector<uint32_t>{};
}

}  // namespace

TEST(AvfClipOpen, TracksChannelsAndRotation)
{
    ASSERT_FALSE(Fixture("tone.m4a").empty()) << "fixtures";
    uint32_t codec = 0, w = 0, h = 0, rate = 0, ch = 0, bits = 0;
    double fps = 0;

    tagAVFClipReadObj* m4a = AVF_ReadOpen(Fixture("tone.m4a").c_str(), -1, -1, 0);
    ASSERT_NE(m4a, nullptr);
    EXPECT_EQ(AVF_GetVideoParam(m4a, &codec, &w, &h, &fps), -1);
    ASSERT_EQ(AVF_GetAudioParam(m4a, &rate, &ch, &bits), 0);
    EXPECT_EQ(rate, 44100u);
    ASSERT_NE(AVF_GetWaveFormat(m4a), nullptr);
    EXPECT_EQ(AVF_GetWaveFormat(m4a)->nBlockAlign, 4);
    AVF_ReadSeek(m4a, 0.5);
    EXPECT_DOUBLE_EQ(AVF_GetCurSec(m4a), 0.5);
    CRingBuf ring;
    ring.AllocBuf(1 << 20);
    ASSERT_EQ(AVF_StartDecode(m4a, nullptr, &ring, 0, 255, -1, -1, -1, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return AVF_GetCurSec(m4a) > 0.6; }, kWaitLimit, "the sound position moves"));
    AVF_ReadClose(m4a);  // stops the running thread first

    tagAVFClipReadObj* six = AVF_ReadOpen(Fixture("six.m4a").c_str(), -1, -1, 0);
    ASSERT_NE(six, nullptr);
    ASSERT_EQ(AVF_GetAudioParam(six, &rate, &ch, &bits), 0);
    EXPECT_EQ(ch, 2u);
    ASSERT_EQ(AVF_GetAudioParam_Native(six, &rate, &ch, &bits), 0);
    EXPECT_EQ(ch, 6u);
    EXPECT_EQ(bits, 16u);
    AVF_ReadClose(six);

    struct {
        int32_t mode;
        uint32_t w, h;
    } rot[] = {{0, 48, 64}, {1, 64, 48}, {2, 48, 64}, {3, 64, 48}};
    for (const auto& c : rot) {
        tagAVFClipReadObj* r = AVF_ReadOpen(Fixture("rot.mp4").c_str(), -1, -1, c.mode);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(AVF_GetVideoParam(r, &codec, &w, &h, &fps), 0);
        EXPECT_EQ(codec, 255u);
        EXPECT_EQ(w, c.w) << c.mode;
        EXPECT_EQ(h, c.h) << c.mode;
        AVF_ReadClose(r);
    }
    EXPECT_EQ(AVF_ReadOpen(Fixture("missing.mp4").c_str(), -1, -1, 0), nullptr);
}

TEST(AvfClipWindow, ClipTimesAndEndPositions)
{
    ASSERT_FALSE(Fixture("numbered.mp4").empty()) << "fixtures";
    struct {
        double start, end;
        double all;
        int firstFrame;
        double endPos;
    } cases[] = {
        {20, 50, 30, 500, 50},
        {-1, -1, 60, 0, 60},
    };
    for (const auto& c : cases) {
        tagAVFClipReadObj* h = AVF_ReadOpen(Fixture("numbered.mp4").c_str(), c.start, c.end, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_NEAR(AVF_GetAllSec(h), c.all, 0.05);
        CQue que;
        ASSERT_EQ(AVF_StartDecode(h, &que, nullptr, 0, 0, 0, 0, 0, 0), 1);
        auto* first = static_cast<tagVideoQUE*>(que.GetContent(kWaitMs));
        ASSERT_NE(first, nullptr);
        EXPECT_NEAR(first->time, 0.0, 1e-6);
        ASSERT_EQ(first->cx, 128);
        EXPECT_EQ(FrameNumber(reinterpret_cast<uint32_t*>(first->Pixels()), 128, 24), c.firstFrame);
        FreeVideoQue(first);
        // Drain to the end: the position becomes the clip end, or the length.
        EXPECT_TRUE(WaitUntil(
            [&] {
                FreeAll(que);
                return AVF_GetCurVideoSec(h) == c.endPos;
            },
            kWaitLimit, "the end position"));
        AVF_StopPlay(h);
        FreeAll(que);
        AVF_ReadClose(h);
    }
}

TEST(AvfClipGrab, PictureAtThePositionDecodedOnceAndCropLimit)
{
    ASSERT_FALSE(Fixture("numbered.mp4").empty()) << "fixtures";
    tagAVFClipReadObj* h = AVF_ReadOpen(Fixture("numbered.mp4").c_str(), -1, -1, 0);
    ASSERT_NE(h, nullptr);
    AVF_ReadSeek(h, 10.0);
    std::vector<uint32_t> pic(128 * 48, 0);
    ASSERT_EQ(AVF_GetVideoFrame(h, pic.data()), 1);
    EXPECT_EQ(FrameNumber(pic.data(), 128, 24), 250);
    ASSERT_EQ(AVF_GetVideoFrame(h, pic.data()), 1);
    EXPECT_EQ(AVF_GetFrameDecodeCount(h), 1u);

    // A crop beyond the picture: the extra column is opaque black; a crop
    // too wide to be real is ignored.
    AVF_SetTrimming(h, 128, 9, 0, 0);
    AVF_SetTrimming(h, 0, 0, 19999, 9);
    std::vector<uint32_t> crop(129 * 10, 0);
    ASSERT_EQ(AVF_GetVideoFrame(h, crop.data()), 1);
    for (int y = 0; y < 10; ++y) EXPECT_EQ(crop[y * 129 + 128], 0xff000000u);
    CQue que;
    ASSERT_EQ(AVF_StartDecode(h, &que, nullptr, 0, 0, 0, 0, 0, 0), 1);
    auto* rec = static_cast<tagVideoQUE*>(que.GetContent(kWaitMs));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->cx, 129);
    EXPECT_EQ(rec->cy, 10);
    FreeVideoQue(rec);
    AVF_ReadClose(h);
    FreeAll(que);
}

// A crop over any edge of the picture, or wholly beside it: its pixels are
// the picture's where they lie on it and opaque black elsewhere.
TEST(AvfClipGrab, CropsOverTheEdgesKeepThePictureAndFillTheRest)
{
    ASSERT_FALSE(Fixture("numbered.mp4").empty()) << "fixtures";
    tagAVFClipReadObj* h = AVF_ReadOpen(Fixture("numbered.mp4").c_str(), -1, -1, 0);
    ASSERT_NE(h, nullptr);
    AVF_ReadSeek(h, 2.0);
    constexpr int W = 128, H = 48;
    std::vector<uint32_t> whole(W * H, 0);
    ASSERT_EQ(AVF_GetVideoFrame(h, whole.data()), 1);
    struct Case {
        int x1, y1, x2, y2;
    };
    for (const Case c : {Case{-5, -3, 20, 10}, Case{100, 40, 140, 60}, Case{-2, 10, W + 1, 12}, Case{200, 0, 210, 4},
                         Case{3, -9, 9, -1}, Case{0, 0, W - 1, H - 1}}) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " - " + std::to_string(c.x2) + "," +
                     std::to_string(c.y2));
        AVF_SetTrimming(h, c.x1, c.y1, c.x2, c.y2);
        const int cw = c.x2 - c.x1 + 1, ch = c.y2 - c.y1 + 1;
        std::vector<uint32_t> crop(static_cast<size_t>(cw) * ch, 0);
        ASSERT_EQ(AVF_GetVideoFrame(h, crop.data()), 1);
        int wrong = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const int sx = c.x1 + x, sy = c.y1 + y;
                const bool on = sx >= 0 && sx < W && sy >= 0 && sy < H;
                wrong += crop[static_cast<size_t>(y) * cw + x] != (on ? whole[sy * W + sx] : 0xff000000u);
            }
        EXPECT_EQ(wrong, 0);
    }
    AVF_ReadClose(h);
}

TEST(AvfClipLevel, PeaksPerChannel)
{
    ASSERT_FALSE(Fixture("level.wav").empty()) << "fixtures";
    tagAVFClipReadObj* h = AVF_ReadOpen(Fixture("level.wav").c_str(), -1, -1, 0);
    ASSERT_NE(h, nullptr);
    int32_t l = -1, r = -1;
    ASSERT_TRUE(AVF_GetCurAudioLevel(h, &l, &r));
    EXPECT_EQ(l, 50);
    EXPECT_EQ(r, 99);
    AVF_ReadClose(h);
    tagAVFClipReadObj* v = AVF_ReadOpen(Fixture("flat.mp4").c_str(), -1, -1, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(AVF_GetCurAudioLevel(v, &l, &r));
    AVF_ReadClose(v);
}

TEST(AvfClipHandOver, MovesQueuedRecordsAndSurvivesRounds)
{
    ASSERT_FALSE(Fixture("numbered.mp4").empty()) << "fixtures";
    {
        tagAVFClipReadObj* h = AVF_ReadOpen(Fixture("numbered.mp4").c_str(), 20, -1, 0);
        ASSERT_NE(h, nullptr);
        CQue a, b;
        ASSERT_EQ(AVF_StartDecode(h, &a, nullptr, 0, 0, 0, 0, 0, 0), 1);
        ASSERT_TRUE(WaitUntil([&] { return a.GetContentNum() >= 3; }, kWaitLimit, "3 records"));
        ASSERT_EQ(AVF_SetDecodePause(h, 1), 1);
        EXPECT_EQ(AVF_SetDecodePause(h, 1), 1);
        const int n = a.GetContentNum();
        ASSERT_EQ(AVF_StartDecode(h, &b, nullptr, 0, 0, 0, 0, 0, 0), 1);
        EXPECT_EQ(a.GetContentNum(), 0);
        for (int i = 0; i < n; ++i) {
            auto* r = static_cast<tagVideoQUE*>(b.GetContent(kWaitMs));
            ASSERT_NE(r, nullptr);
            EXPECT_NEAR(r->time, i * 0.04 - 20.0, 1e-6);
            FreeVideoQue(r);
        }
        // The thread goes on into the new queue.
        auto* next = static_cast<tagVideoQUE*>(b.GetContent(kWaitMs));
        ASSERT_NE(next, nullptr);
        EXPECT_NEAR(next->time, n * 0.04, 1e-6);
        FreeVideoQue(next);
        AVF_ReadClose(h);
        FreeAll(b);
    }
    // Each round ends with the decode thread joined: no thread of the
    // handle outlives the rounds. The kernel drops a joined thread from the
    // process's count a moment after the join returns, so the count is
    // waited for, not read once.
    CQue a, b;
    CRingBuf ring;
    ring.AllocBuf(1 << 16);
    const int threads = zemtest::ProcessThreadCount();
    for (int round = 0; round < 200; ++round) {
        const char* file = round % 2 ? "tone.m4a" : "flat.mp4";
        tagAVFClipReadObj* h = AVF_ReadOpen(Fixture(file).c_str(), round % 3 ? 0.2 : -1, -1, round % 5);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(AVF_StartDecode(h, &a, &ring, round % 4 == 0, round % 3 ? 0 : 1, -1, -1, -1, 0), 1);
        if (round % 2 == 0) {
            // Each pause is acknowledged, also one that follows the
            // hand-over's resume at once.
            EXPECT_EQ(AVF_SetDecodePause(h, 1), 1) << "round " << round;
            AVF_StartDecode(h, &b, nullptr, 0, 0, 0, 0, 0, 0);
            EXPECT_EQ(AVF_SetDecodePause(h, 1), 1) << "round " << round;
            AVF_SetPlayEnv(h, &a, &ring, 0, -1);
        }
        if (round % 3 == 0) AVF_StopPlay(h);
        AVF_ReadClose(h);
        ASSERT_TRUE(zemtest::WaitUntil([&] { return zemtest::ProcessThreadCount() <= threads; }, kWaitLimit,
                                       "the threads of round " + std::to_string(round) + " have ended"));
        FreeAll(a);
        FreeAll(b);
        ring.Reset();
    }
}

TEST(AvfClipGrab, PicturesAlongTheBarEqualAPlainDecode)
{
    // How the picture is reached: from a key frame (a seek), by decoding on
    // from the last picture (a later time in the same group of pictures),
    // from the last picture itself (a time within it), or either of the
    // first two (next to a key frame, where with reordered pictures the
    // index's decode times and the shown times disagree).
    enum Way { kSeek, kOn, kSame, kAny };
    struct Step {
        double t;  // clip time
        Way way;
    };
    const Step steps[] = {
        {0.50, kSeek}, {0.90, kOn},   {0.91, kSame}, {1.99, kAny}, {2.01, kAny},  {2.05, kOn},
        {3.99, kAny},  {1.00, kSeek}, {1.02, kSame}, {1.50, kOn},  {5.30, kSeek}, {0.00, kSeek},
        {0.03, kSame}, {4.00, kSeek}, {4.02, kSame}, {4.10, kOn},  {5.98, kOn},   {0.70, kSeek},
    };
    // The ways hold for clips read from their start; a clip window moves
    // the key frames against the steps.
    const struct {
        const char* file;
        double clipStart;
        bool checkWays;
    } clips[] = {{"pframes.mp4", -1, true}, {"bframes.mp4", -1, true}, {"bframes.mp4", 1.5, false}};
    for (const auto& clip : clips) {
        const std::string path = SeekFixture(clip.file);
        ASSERT_FALSE(path.empty()) << "fixtures";
        const std::vector<Decoded> all = DecodeAll(path);
        ASSERT_EQ(all.size(), static_cast<size_t>(kSeekFrames)) << clip.file;
        const double offset = clip.clipStart > 0 ? clip.clipStart : 0;
        tagAVFClipReadObj* h = AVF_ReadOpen(path.c_str(), clip.clipStart, -1, 0);
        ASSERT_NE(h, nullptr);
        std::vector<uint32_t> pic(kSeekW * kSeekH);
        for (const Step& s : steps) {
            const double t = s.t;
            const double fileT = t + offset;
            if (fileT >= 6.0) continue;
            SCOPED_TRACE(std::string(clip.file) + " at " + std::to_string(t) + " from " +
                         std::to_string(clip.clipStart));
            const uint32_t seeks = AVF_GetFrameSeekCount(h);
            const uint32_t decoded = AVF_GetFrameDecodeCount(h);
            AVF_ReadSeek(h, t);
            ASSERT_EQ(AVF_GetVideoFrame(h, pic.data()), 1);
            // The picture shown at the file time: the first not ending before it.
            size_t n = 0;
            while (n + 1 < all.size() && all[n].time + 0.04 <= fileT + 1e-6) ++n;
            EXPECT_EQ(DifferingPixels(pic, all[n].pixels), 0u) << "picture " << n;
            EXPECT_EQ(DifferingPixels(pic, FreshPicture(path, clip.clipStart, t)), 0u);
            const uint32_t newSeeks = AVF_GetFrameSeekCount(h) - seeks;
            const uint32_t newPictures = AVF_GetFrameDecodeCount(h) - decoded;
            if (!clip.checkWays) continue;
            EXPECT_EQ(newPictures, s.way == kSame ? 0u : 1u);
            if (s.way != kAny) {
                EXPECT_EQ(newSeeks, s.way == kSeek ? 1u : 0u);
            }
        }
        // Past the last picture: none, and the next picture is still right.
        AVF_ReadSeek(h, 6.5 - offset);
        EXPECT_EQ(AVF_GetVideoFrame(h, pic.data()), 0);
        AVF_ReadSeek(h, 3.0 - offset);
        ASSERT_EQ(AVF_GetVideoFrame(h, pic.data()), 1);
        EXPECT_EQ(DifferingPixels(pic, all[75].pixels), 0u);
        AVF_ReadClose(h);
    }
}

// The decoder's own 4:2:0 (layout 5) comes as it is, in studio range with
// the chroma interleaved, with the frame's stripes at their source levels;
// the picture decoder takes the thread share it was given.
TEST(AvfClipDecode, DecodersYuvAsItIsAndTheThreadShare)
{
    ASSERT_FALSE(Fixture("numbered.mp4").empty()) << "fixtures";
    constexpr int kW = 128, kH = 48;
    tagAVFClipReadObj* h = AVF_ReadOpen(Fixture("numbered.mp4").c_str(), -1, -1, 0);
    ASSERT_NE(h, nullptr);
    AVF_SetDecodeShare(h, 100000);  // far more sharers than processors: one thread
    AVF_ReadSeek(h, 1.0);
    CQue q;
    ASSERT_EQ(AVF_StartDecode(h, &q, nullptr, 0, 5, 0, 0, 0, 0), 1);
    EXPECT_EQ(AVF_GetPictureDecodeThreads(h), 1);
    for (int i = 0; i < 3; ++i) {
        auto* r = static_cast<tagVideoQUE*>(q.GetContent(kWaitMs));
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->cx, kW);
        ASSERT_EQ(r->cy, kH);
        const int frame = static_cast<int>(std::lround(r->time * 25));
        const uint8_t* y = r->Pixels();
        const uint8_t* uv = y + kW * kH;
        for (int k = 0; k < 16; ++k) {
            const int want = (frame >> k) & 1 ? 235 : 16;
            EXPECT_NEAR(y[(kH / 2) * kW + k * 8 + 4], want, 2) << "frame " << frame << " stripe " << k;
        }
        for (int x = 0; x < kW; ++x) EXPECT_NEAR(uv[(kH / 4) * kW + x], 128, 2) << "chroma " << x;
        FreeVideoQue(r);
    }
    AVF_ReadClose(h);
    FreeAll(q);

    // Two sharers take half the processors this process may run on each.
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int cpus = CPU_COUNT(&set);
    h = AVF_ReadOpen(Fixture("numbered.mp4").c_str(), -1, -1, 0);
    ASSERT_NE(h, nullptr);
    AVF_SetDecodeShare(h, 2);
    ASSERT_EQ(AVF_StartDecode(h, &q, nullptr, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(AVF_GetPictureDecodeThreads(h), std::max(1, cpus / 2));
    AVF_ReadClose(h);
    FreeAll(q);
}
