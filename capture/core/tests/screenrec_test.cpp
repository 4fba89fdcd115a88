// The recorder: placement on the monitor's frames, pacing into MP4 and ZEM
// files (ffprobe and the ZEM reader as oracles), the index rewrite, the
// latched write failure, sound and the size texts.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "AvfMovie.h"
#include "AviFile.h"
#include "BmpUtil.h"
#include "ScreenRec.h"
#include "TestSupport.h"
#include "ThreadJoin.h"
#include "avf_test_support.h"
#include "rec_source_support.h"
#include "winport.h"

using namespace screnvo;

using namespace rectest;
using avftest::FindTool;
using avftest::Scratch;

namespace {

using zemtest::UnderSanitizer;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class ScreenRecTest : public ::testing::Test {
protected:
    void SetUp() override { Link(); }
    void TearDown() override { ScreenRec_SetLinks({}); }
    void Link(std::function<void(int64_t)> beforeWrite = {})
    {
        ScreenRecLinks l;
        l.monitor = &sink;
        l.onlyPreview = [this] { return onlyPreview.load(); };
        l.dataFlushEnd = [this] { ++flushEnds; };
        l.beforeWrite = std::move(beforeWrite);
        l.tick = [this] {
            ++clockReads;
            return Tick();
        };
        ScreenRec_SetLinks(l);
    }

public:
    // The recording's clock: real time, moved on by the tests.
    uint32_t Tick() const { return GetTickCount() + clockAhead.load(); }
    // Waits until the clock was read `n` times more: with no producer
    // running, the recording thread has gone round its loop (it reads the
    // clock once a pass) and finished what it was writing.
    void WaitForPasses(int n)
    {
        const uint64_t from = clockReads.load();
        zemtest::WaitUntil([&] { return clockReads.load() >= from + static_cast<uint64_t>(n); }, zemtest::kWaitLimit,
                           "the recording thread goes round");
    }

    FrameSink sink;
    std::atomic<bool> onlyPreview{false};
    std::atomic<int> flushEnds{0};
    std::atomic<uint32_t> clockAhead{0};
    std::atomic<uint64_t> clockReads{0};
};

// The recording's clock, moved by the test a slot at a time: the pacing
// never finds more than one slot passed, however late a busy machine runs
// it, so a slot can only go without its picture by the writer's doing.
class SlotClock {
public:
    explicit SlotClock(double frameRate) : m_Interval(1000.0 / frameRate) {}
    // The links it made end with it: none is left reading a clock gone.
    ~SlotClock() { ScreenRec_SetLinks({}); }
    SlotClock(const SlotClock&) = delete;
    SlotClock& operator=(const SlotClock&) = delete;
    // Makes it the recorder's clock, with the other links as given.
    void Link(ScreenRecLinks l)
    {
        l.tick = [this] { return m_Now.load(); };
        ScreenRec_SetLinks(l);
    }
    uint32_t Now() const { return m_Now.load(); }
    // Sets the clock.
    void MoveTo(uint32_t now) { m_Now = now; }
    // Moves the clock just past the end of slot k (the slots count from
    // the first picture, handed in at `first`), unless it stands later
    // already, and waits until the recording has written or left out slots
    // 0 to k.
    void PassSlot(tagScreenRecState* st, uint32_t first, int64_t k)
    {
        const uint32_t end = first - kScreenRecSlotLeadMs +
                             static_cast<uint32_t>(std::floor(static_cast<double>(k + 1) * m_Interval)) + 1;
        if (static_cast<int32_t>(end - m_Now.load()) > 0) m_Now = end;
        zemtest::WaitUntil([&] { return st->writtenSlots.load() + st->droppedSlots.load() > k; }, zemtest::kWaitLimit,
                           "slot " + std::to_string(k) + " passed");
    }

private:
    double m_Interval;
    std::atomic<uint32_t> m_Now{1000000};
};

uint32_t Pixel(const std::vector<uint8_t>& f, int32_t w, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, &f[(static_cast<size_t>(y) * w + x) * 4], 4);
    return v;
}

constexpr uint32_t kBlack = 0xFF000000u;

// A picture whose every pixel differs: x, y and a tag.
std::vector<uint8_t> Gradient(int32_t w, int32_t h, int32_t pad = 0)
{
    std::vector<uint8_t> px(static_cast<size_t>(w * 4 + pad) * h, 0xEE);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[static_cast<size_t>(y) * (w * 4 + pad) + static_cast<size_t>(x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x >> 8 | y >> 8 << 4);
            p[3] = 255;
        }
    return px;
}

// The frame the monitor gets for one picture (only-preview: no file).
std::vector<uint8_t> MonitorFrame(ScreenRecTest& t, int32_t sw, int32_t sh, int32_t ow, int32_t oh,
                                  const std::function<void(tagScreenRecState*)>& put)
{
    t.onlyPreview = true;
    tagScreenRecState* st = ScreenRec_Open(Scratch("preview.mp4").c_str(), sw, sh, ow, oh, 50, 0, -1, 0, 30);
    EXPECT_NE(st, nullptr);
    if (!st) return {};
    const size_t had = t.sink.Count();
    put(st);
    const auto frames = t.sink.WaitFrames(had + 1, 3000);
    ScreenRec_Close(st);
    t.onlyPreview = false;
    return frames.empty() ? std::vector<uint8_t>{} : frames.back();
}

TEST(ScreenRecSize, FormatSizeUnits)
{
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {{0, "0.0kB"},          {999999, "1000.0kB"}, {1000000, "1.0MB"}, {999999999, "1000.0MB"},
                 {1000000000, "1.0GB"}, {2500000000, "2.5GB"}};
    for (const auto& c : cases) EXPECT_STREQ(ScreenRec_FormatSize(c.bytes), c.text) << c.bytes;
}

TEST_F(ScreenRecTest, PicturesArePlacedAsEveryFrameOfTheRecording)
{
    // Centred vertically: black above and below.
    {
        const auto pic = Gradient(1280, 720);
        const auto f = MonitorFrame(*this, 1280, 720, 1280, 800, [&](tagScreenRecState* st) {
            ScreenRec_PutFrame(st, pic.data(), 1280 * 4, GetTickCount(), 1280, 720);
        });
        ASSERT_EQ(f.size(), 1280u * 800 * 4);
        for (int32_t x : {0, 640, 1279}) {
            EXPECT_EQ(Pixel(f, 1280, x, 0), kBlack);
            EXPECT_EQ(Pixel(f, 1280, x, 39), kBlack);
            EXPECT_EQ(Pixel(f, 1280, x, 40), Pixel(pic, 1280, x, 0));
            EXPECT_EQ(Pixel(f, 1280, x, 759), Pixel(pic, 1280, x, 719));
            EXPECT_EQ(Pixel(f, 1280, x, 760), kBlack);
            EXPECT_EQ(Pixel(f, 1280, x, 799), kBlack);
        }
    }
    // Scaled to 853 x 480 from column 0; column 853 stays black.
    {
        const auto pic = Gradient(1920, 1080);
        const auto f = MonitorFrame(*this, 1920, 1080, 854, 480, [&](tagScreenRecState* st) {
            ScreenRec_PutFrame(st, pic.data(), 1920 * 4, GetTickCount(), 1920, 1080);
        });
        ASSERT_EQ(f.size(), 854u * 480 * 4);
        std::vector<uint32_t> want(853u * 480);
        CBmpUtil::Raw_Stretch(reinterpret_cast<const uint32_t*>(pic.data()), 1920, 1080, want.data(), 853, 480);
        for (int32_t y = 0; y < 480; ++y) {
            ASSERT_EQ(std::memcmp(&f[static_cast<size_t>(y) * 854 * 4], &want[static_cast<size_t>(y) * 853], 853 * 4),
                      0)
                << "row " << y;
            ASSERT_EQ(Pixel(f, 854, 853, y), kBlack);
        }
    }
    // Equal sizes, read by the stride.
    {
        const auto pic = Gradient(320, 200, 64);
        const auto f = MonitorFrame(*this, 320, 200, 320, 200, [&](tagScreenRecState* st) {
            ScreenRec_PutFrame(st, pic.data(), 320 * 4 + 64, GetTickCount(), 320, 200);
        });
        ASSERT_EQ(f.size(), 320u * 200 * 4);
        for (int32_t y = 0; y < 200; ++y)
            ASSERT_EQ(std::memcmp(&f[static_cast<size_t>(y) * 320 * 4], &pic[static_cast<size_t>(y) * (320 * 4 + 64)],
                                  320 * 4),
                      0);
    }
}

TEST_F(ScreenRecTest, RawPicturesBecomeOpaqueAsTheyArePlaced)
{
    // A display capture hands its pictures on with the fourth byte as the X
    // server left it: every placement (same size, letterboxed, scaled) must
    // give the frame an opaque picture gives.
    struct Case {
        const char* name;
        int32_t sw, sh, ow, oh, pad;
    } cases[] = {
        {"same size, padded rows", 160, 90, 160, 90, 32},
        {"black above and below", 160, 90, 160, 120, 0},
        {"scaled down", 320, 180, 150, 100, 0},
    };
    for (const Case& c : cases) {
        const auto opaque = Gradient(c.sw, c.sh, c.pad);
        auto raw = opaque;
        const int32_t stride = c.sw * 4 + c.pad;
        for (int32_t y = 0; y < c.sh; ++y)
            for (int32_t x = 0; x < c.sw; ++x)
                raw[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4 + 3] = static_cast<uint8_t>(x * 7 + y);
        const auto want = MonitorFrame(*this, c.sw, c.sh, c.ow, c.oh, [&](tagScreenRecState* st) {
            ScreenRec_PutFrame(st, opaque.data(), stride, GetTickCount(), c.sw, c.sh);
        });
        const auto got = MonitorFrame(*this, c.sw, c.sh, c.ow, c.oh, [&](tagScreenRecState* st) {
            ScreenRec_PutRawFrame(st, raw.data(), stride, GetTickCount(), c.sw, c.sh);
        });
        ASSERT_EQ(want.size(), static_cast<size_t>(c.ow) * c.oh * 4) << c.name;
        EXPECT_TRUE(got == want) << c.name;
    }
}

TEST_F(ScreenRecTest, CropsAndShortPicturesReadNothingOutside)
{
    // The picture vectors are exactly as large as the pictures, so a read
    // beyond them shows under AddressSanitizer.
    struct Case {
        const char* name;
        int32_t srcW, srcH;          // the recording's source size
        int32_t picW, picH;          // the picture delivered
        double crop[4];              // x, y, w, h (w 0: whole picture)
        int32_t coveredW, coveredH;  // what lands in the frame
        int32_t fromX, fromY;        // picture pixel at frame (0, 0)
    } cases[] = {
        {"crop partly outside", 100, 80, 120, 90, {50, 40, 100, 80}, 70, 50, 50, 40},
        {"crop one pixel short", 100, 80, 200, 150, {10, 20, 99, 79}, 99, 79, 10, 20},
        {"picture smaller than the source", 100, 80, 60, 50, {0, 0, 0, 0}, 60, 50, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pic = Gradient(c.picW, c.picH);
        pic.shrink_to_fit();
        const auto f = MonitorFrame(*this, c.srcW, c.srcH, c.srcW, c.srcH, [&](tagScreenRecState* st) {
            std::copy(c.crop, c.crop + 4, st->cropRect);
            ScreenRec_PutAreaFrame(st, pic.data(), c.picW * 4, c.picW, c.picH);
            std::fill(st->cropRect, st->cropRect + 4, 0.0);
        });
        ASSERT_EQ(f.size(), static_cast<size_t>(c.srcW) * c.srcH * 4) << c.name;
        for (int32_t y = 0; y < c.srcH; ++y)
            for (int32_t x = 0; x < c.srcW; ++x) {
                const bool in = x < c.coveredW && y < c.coveredH;
                const uint32_t want = in ? Pixel(pic, c.picW, c.fromX + x, c.fromY + y) : kBlack;
                ASSERT_EQ(Pixel(f, c.srcW, x, y), want) << c.name << " at " << x << "," << y;
            }
    }
}

TEST_F(ScreenRecTest, OnlyPreviewLeavesTheFileAndFeedsTheMonitor)
{
    const std::string path = Scratch("kept.mp4");
    const std::vector<uint8_t> before = {'k', 'e', 'e', 'p', 0, 1, 2};
    avftest::WriteAll(path, before);
    onlyPreview = true;
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 50, 1, -1, 0, 30);
    ASSERT_NE(st, nullptr);
    const size_t had = sink.Count();
    for (uint32_t n = 0; n < 6; ++n) {
        const auto pic = StripePicture(64, 48, n);
        ScreenRec_PutFrame(st, pic.data(), 64 * 4, GetTickCount(), 64, 48);
        // Each picture reaches the monitor before the next is handed in.
        ASSERT_TRUE(zemtest::WaitUntil([&] { return sink.Count() >= had + n + 1; }, zemtest::kWaitLimit,
                                       "the monitor shows picture " + std::to_string(n)));
    }
    const auto frames = sink.WaitFrames(6, 2000);
    EXPECT_EQ(ScreenRec_GetFileSize(st), 0);
    ScreenRec_Close(st);
    ASSERT_EQ(frames.size(), 6u);
    for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(ReadStripes(frames[n].data(), 64, 48), n);
    EXPECT_EQ(avftest::ReadAll(path), before);
    EXPECT_EQ(st->writeFailed.load(), 0);
}

// Whether a recording is for the monitor only is asked once, on the thread
// that opens it, and kept to its end: the recording's threads never read
// the flag the recording dialog writes, and a flag changed meanwhile
// changes nothing of the running recording.
TEST_F(ScreenRecTest, OnlyPreviewIsTakenWhenTheRecordingOpens)
{
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "only preview" : "a file");
        const std::thread::id opener = std::this_thread::get_id();
        std::atomic<bool> flag{preview};
        std::atomic<int> asked{0};
        std::atomic<int> askedElsewhere{0};
        ScreenRecLinks l;
        l.monitor = &sink;
        l.onlyPreview = [&] {
            ++asked;
            if (std::this_thread::get_id() != opener) ++askedElsewhere;
            return flag.load();
        };
        ScreenRec_SetLinks(l);
        const std::string path = Scratch("taken.zem");
        const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
        avftest::WriteAll(path, before);
        tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 50, 0, 2, 0, 30);
        ASSERT_NE(st, nullptr);
        flag = !preview;
        const size_t had = sink.Count();
        for (uint32_t n = 0; n < 4; ++n) {
            const auto pic = StripePicture(64, 48, n);
            ScreenRec_PutFrame(st, pic.data(), 64 * 4, GetTickCount(), 64, 48);
            ASSERT_TRUE(zemtest::WaitUntil([&] { return sink.Count() >= had + n + 1; }, zemtest::kWaitLimit,
                                           "the monitor shows picture " + std::to_string(n)));
        }
        if (!preview) {
            EXPECT_TRUE(zemtest::WaitUntil([&] { return st->framesWritten.load() > 0; }, zemtest::kWaitLimit,
                                           "frames reach the file"));
        }
        ScreenRec_Close(st);
        ScreenRec_SetLinks({});
        EXPECT_EQ(askedElsewhere.load(), 0);
        EXPECT_EQ(asked.load(), 1);
        if (preview) {
            EXPECT_EQ(st->framesWritten.load(), 0);
            EXPECT_EQ(avftest::ReadAll(path), before);
        } else {
            EXPECT_GT(st->framesWritten.load(), 0);
            EXPECT_NE(avftest::ReadAll(path), before);
        }
        EXPECT_EQ(st->writeFailed.load(), 0);
    }
}

// Sizes of the video chunks of a ZEM file (0 = empty) and their key flags.
struct ZemChunks {
    std::vector<uint32_t> size;
    std::vector<bool> key;
    int32_t audioStream = -1;
    std::vector<uint32_t> audioSize;
    bool adpcm = false;  // the sound format announces ZE-ADPCM
};
ZemChunks ReadZemChunks(const std::string& path)
{
    ZemChunks z;
    CAviFile avi;
    EXPECT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk) << path;
    const int32_t v = avi.GetVideoStreamNo();
    for (int32_t i = 0; i < avi.GetIndexNum(v); ++i) {
        int64_t pos;
        uint32_t word;
        avi.GetDataIndex(v, i, &pos, &word);
        z.size.push_back(word & 0x7fffffffu);
        z.key.push_back((word & 0x80000000u) == 0);
    }
    z.audioStream = avi.GetAudioStreamNo();
    if (uint8_t* fmt = avi.GetAudioFormat()) {
        WAVEFORMATEX wf;
        std::memcpy(&wf, fmt, sizeof wf);
        z.adpcm = wf.wFormatTag == 0xFFFE && wf.cbSize >= 22 && std::memcmp(fmt + 24, kZemAdpcmGuid, 16) == 0;
        std::free(fmt);  // a calloc'd copy, whatever AviFile.h says
    }
    if (z.audioStream >= 0)
        for (int32_t i = 0; i < avi.GetIndexNum(z.audioStream); ++i) {
            int64_t pos;
            uint32_t word;
            avi.GetDataIndex(z.audioStream, i, &pos, &word);
            z.audioSize.push_back(word & 0x7fffffffu);
        }
    avi.Close();
    return z;
}

// Stripe numbers of every frame of a ZEM file, decoded in order.
std::vector<uint32_t> ZemStripes(const std::string& path, int32_t w, int32_t h)
{
    std::vector<uint32_t> out;
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 1 << 20, 2, 0) != CAviFile::kOpenOk) return out;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t i = 0; i < avi.GetIndexNum(avi.GetVideoStreamNo()); ++i) {
        avi.m_VideoPlayIndexNo = i;
        if (avi.GetVideoFrame32(px.data()) != 1) break;
        out.push_back(ReadStripes(px.data(), w, h));
    }
    avi.Close();
    return out;
}

tagScreenRecState* Record(const std::string& path, int32_t zemType, uint8_t audio, int32_t ms,
                          const StripeSource::Options& o, int32_t w = 320, int32_t h = 240, uint8_t adpcm = 0)
{
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), w, h, w, h, 60, audio, zemType, adpcm, 30);
    EXPECT_NE(st, nullptr);
    if (!st) return nullptr;
    StripeSource src(st, o);
    // More slots than `ms` holds at 30 a second have passed, however late
    // a loaded machine runs the writer.
    const uint32_t slots = static_cast<uint32_t>(ms) * 30 / 1000 + 1;
    zemtest::WaitUntil([&] { return st->writtenSlots.load() + st->droppedSlots.load() >= slots; }, zemtest::kWaitLimit,
                       std::to_string(slots) + " slots recorded");
    src.Stop();
    ScreenRec_Close(st);
    return st;
}

TEST_F(ScreenRecTest, Mp4FramesSitOnTheirSlotTimes)
{
    if (FindTool("ffprobe").empty()) GTEST_SKIP() << "ffprobe is needed";
    const struct {
        double rate;
        bool sound;
    } cases[] = {{60, true}, {10, false}};
    for (const auto& c : cases) {
        const std::string path = Scratch("slots.mp4");
        StripeSource::Options o;
        o.rate = c.rate;
        o.sound = c.sound;
        tagScreenRecState* st = Record(path, -1, c.sound ? 1 : 0, 3000, o);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->writeFailed.load(), 0);
        const auto t = avftest::FrameTimes(path, "video");
        ASSERT_FALSE(t.empty());
        // The movie starts with the first picture (in real time: a sanitizer
        // build can be late enough to write it in the next slot).
        if (!UnderSanitizer()) {
            EXPECT_NEAR(t.front(), 0.0, 1e-6) << c.rate;
        }
        // One frame per slot whatever the source's rate.
        EXPECT_EQ(t.size(), st->writtenSlots.load()) << c.rate;
        // Each on its slot exactly: the track keeps the recording's rate.
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_NEAR(t[i] * 30, std::round(t[i] * 30), 1e-3) << i;
            if (i) {
                EXPECT_GT(t[i], t[i - 1]);
            }
        }
        const avftest::Probe p = avftest::ProbeFile(path);
        EXPECT_EQ(p.First("video")->at("r_frame_rate"), "30/1");
        EXPECT_EQ(p.Count("audio"), c.sound ? 1 : 0);
        if (c.sound) {
            const double vdur = std::atof(p.First("video")->at("duration").c_str());
            const double adur = std::atof(p.First("audio")->at("duration").c_str());
            // The sound ends with the block that holds the last picture's
            // time; that picture is stamped with the slot it was captured
            // in, up to one slot before the one it was written in.
            EXPECT_LE(adur, vdur + 1024.0 / 44100 + 1.0 / 30 + 1e-6) << t.front() << " " << t.back();
            EXPECT_GT(adur, 0.5);
        }
    }
}

TEST_F(ScreenRecTest, Mp4SizeFollowsWhatIsWritten)
{
    // A small movie stays inside the writer's output buffers for seconds;
    // its size still grows with every second recorded. (At the default
    // quality: the encoder's own delay of a score of frames is a fixed part
    // of a 2.4 s movie, and a larger one the smaller its frames are.)
    const std::string path = Scratch("size.mp4");
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 320, 240, 320, 240, 90, 1, -1, 0, 30);
    ASSERT_NE(st, nullptr);
    StripeSource::Options o;
    o.rate = 30;
    o.sound = true;
    std::vector<int64_t> sizes;
    {
        StripeSource src(st, o);
        for (uint32_t i = 0; i < 8; ++i) {
            // A reading every nine slots (0.3 s of movie).
            const uint32_t slots = (i + 1) * 9;
            zemtest::WaitUntil([&] { return st->writtenSlots.load() + st->droppedSlots.load() >= slots; },
                               zemtest::kWaitLimit, std::to_string(slots) + " slots recorded");
            sizes.push_back(ScreenRec_GetFileSize(st));
        }
        src.Stop();
    }
    ScreenRec_Close(st);
    EXPECT_EQ(st->writeFailed.load(), 0);
    // A starved encoder may write nothing for a reading or two; over the
    // run the size grows, and never goes back.
    for (size_t i = 1; i < sizes.size(); ++i) EXPECT_GE(sizes[i], sizes[i - 1]) << i;
    EXPECT_GT(sizes.back(), sizes.front());
    // The last reading misses only the end of the movie and its index.
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    EXPECT_GE(size, sizes.back());
    // How much the encoder still holds at the last reading is a matter of
    // its speed: a sanitizer build's lags further behind (the thread
    // sanitizer's held half the movie on a loaded machine), so the
    // optimised build judges it.
    if (!UnderSanitizer()) {
        EXPECT_GT(sizes.back(), size * 8 / 10);
    }
}

// Pictures in an MP4 file, counted with the suite's own reader.
size_t Mp4PictureCount(const std::string& path)
{
    tagAVFReadObj* h = AVF_ReadOpen(path.c_str());
    if (!h) return 0;
    AVF_SetPictureOnDemand(h, 1);
    size_t n = 0;
    if (AVF_StartDecode(h, 0, -1, -1, 0, 0) == 1) {
        uint8_t end = 0;
        zemtest::WaitUntil(
            [&] {
                while (AVF_GetVideo(h, nullptr) == 1) ++n;
                AVF_GetDecodeStat(h, &end, nullptr, nullptr, nullptr);
                return end != 0;
            },
            zemtest::kWaitLimit, "the movie is read to its end");
    }
    AVF_ReadClose(h);
    return n;
}

TEST_F(ScreenRecTest, Mp4EncoderHeldNeverHoldsThePacing)
{
    // The encoder is held on its first picture: the pacing goes on slot by
    // slot meanwhile, the pictures beyond the few that can wait are counted
    // as dropped slots, and every picture that waited reaches the file.
    std::atomic<bool> release{false};
    std::atomic<uint32_t> encoded{0};
    ScreenRecLinks l;
    l.monitor = &sink;
    l.beforeEncode = [&] {
        zemtest::WaitUntil([&] { return release.load(); }, zemtest::kWaitLimit, "the test lets the encoder go");
        ++encoded;
    };
    ScreenRec_SetLinks(l);
    const std::string path = Scratch("held.mp4");
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 60, 1, -1, 0, 30);
    ASSERT_NE(st, nullptr);
    StripeSource::Options o;
    o.rate = 30;
    o.sound = true;
    {
        StripeSource src(st, o);
        const bool paced = zemtest::WaitUntil([&] { return st->writtenSlots.load() + st->droppedSlots.load() >= 40; },
                                              std::chrono::seconds(20), "forty slots paced while the encoder is held");
        EXPECT_TRUE(paced);
        EXPECT_EQ(encoded.load(), 0u);
        // Most of them found every waiting place taken.
        EXPECT_GE(st->droppedSlots.load(), 20u);
        release = true;
        const uint32_t from = st->writtenSlots.load();
        zemtest::WaitUntil([&] { return st->writtenSlots.load() >= from + 15; }, zemtest::kWaitLimit,
                           "the recording goes on");
        src.Stop();
    }
    ScreenRec_Close(st);
    EXPECT_EQ(st->writeFailed.load(), 0);
    // Every picture the pacing wrote was encoded before the close, and is
    // in the file.
    EXPECT_EQ(encoded.load(), st->writtenSlots.load());
    EXPECT_EQ(Mp4PictureCount(path), static_cast<size_t>(st->writtenSlots.load()));
    std::filesystem::remove(path);
}

TEST_F(ScreenRecTest, Mp4EncoderBehindForADozenSlotsLosesNoPicture)
{
    // An encoder that starts slowly (x264 fills its threads first) is held
    // for twelve slots: more than the waiting places made at the start, fewer
    // than those it may grow to. No slot goes without its picture. The clock
    // moves a slot at a time, and after the hold the encoder is let catch up
    // before each slot: what is judged is the hold alone, in every build.
    std::atomic<bool> release{false};
    std::atomic<uint32_t> encodes{0};
    ScreenRecLinks l;
    l.beforeEncode = [&] {
        ++encodes;
        zemtest::WaitUntil([&] { return release.load(); }, zemtest::kWaitLimit, "the test lets the encoder go");
    };
    SlotClock clock(30);
    clock.Link(l);
    const std::string path = Scratch("slowstart.mp4");
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 60, 0, -1, 0, 30);
    ASSERT_NE(st, nullptr);
    constexpr int64_t kHeld = 12, kSlots = 22;
    const uint32_t first = clock.Now();
    for (int64_t k = 0; k < kSlots; ++k) {
        const auto pic = StripePicture(64, 48, static_cast<uint32_t>(k));
        ScreenRec_PutFrame(st, pic.data(), 64 * 4, clock.Now(), 64, 48);
        if (k == kHeld) release = true;
        if (k >= kHeld) {
            zemtest::WaitUntil([&] { return encodes.load() >= st->writtenSlots.load(); }, zemtest::kWaitLimit,
                               "the encoder takes every picture written");
        }
        clock.PassSlot(st, first, k);
    }
    ScreenRec_Close(st);
    EXPECT_EQ(st->writeFailed.load(), 0);
    EXPECT_EQ(st->droppedSlots.load(), 0u);
    EXPECT_EQ(st->writtenSlots.load(), static_cast<uint32_t>(kSlots));
    EXPECT_EQ(Mp4PictureCount(path), static_cast<size_t>(kSlots));
    std::filesystem::remove(path);
}

// Mono 16-bit samples of a movie's sound: MP4 through ffmpeg, ZEM (PCM)
// from its sound chunks.
std::vector<int16_t> SoundSamples(const std::string& path, bool zem)
{
    std::string raw;
    if (!zem) {
        zemtest::RunTool({FindTool("ffmpeg"), "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"},
                         &raw);
    } else {
        CAviFile avi;
        if (avi.ReadOpen(path.c_str(), 1 << 20, 2, 0) != CAviFile::kOpenOk) return {};
        const int32_t a = avi.GetAudioStreamNo();
        for (int32_t i = 0; a >= 0 && i < avi.GetIndexNum(a); ++i) {
            int64_t pos;
            uint32_t word;
            avi.GetDataIndex(a, i, &pos, &word);
            std::vector<uint8_t> chunk(word & 0x7fffffffu);
            if (avi.GetFileData(pos, static_cast<uint32_t>(chunk.size()), chunk.data()) != 1) break;
            // Stereo: the left channel.
            for (size_t k = 0; k + 4 <= chunk.size(); k += 4) raw.append(reinterpret_cast<char*>(&chunk[k]), 2);
        }
        avi.Close();
    }
    std::vector<int16_t> out(raw.size() / 2);
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

TEST_F(ScreenRecTest, SoundThatStartsLateKeepsToThePictures)
{
    if (FindTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
    constexpr int32_t kDelayMs = 300;
    for (int32_t zemType : {-1, 2}) {
        const bool zem = zemType >= 0;
        const std::string path = Scratch(zem ? "late.zem" : "late.mp4");
        StripeSource::Options o;
        o.rate = 30;
        o.sound = true;
        o.soundDelayMs = kDelayMs;
        const size_t had = sink.Count();
        o.firstTaken = [this, had] { return sink.Count() > had; };
        tagScreenRecState* st = ScreenRec_Open(path.c_str(), 320, 240, 320, 240, 60, 1, zemType, 0, 30);
        ASSERT_NE(st, nullptr);
        int32_t delayMs = -1;
        {
            StripeSource src(st, o);
            // Three seconds of pictures and two of sound, however long a
            // loaded machine takes for them.
            zemtest::WaitUntil(
                [&] {
                    return st->writtenSlots.load() + st->droppedSlots.load() >= 90 && st->soundBytesIn >= 176400 * 2;
                },
                zemtest::kWaitLimit, "three seconds recorded");
            src.Stop();
            delayMs = src.SoundDelayMs();
        }
        ScreenRec_Close(st);
        EXPECT_EQ(st->writeFailed.load(), 0);
        // The asked delay (within the millisecond ticks' rounding), more
        // when the machine kept the source thread waiting.
        ASSERT_GE(delayMs, kDelayMs - 2);
        const auto s = SoundSamples(path, zem);
        ASSERT_GT(s.size(), 44100u) << zemType;
        // Where the sound lies is a timing judgement: the optimised build's.
        if (UnderSanitizer()) continue;
        size_t onset = 0;
        while (onset < s.size() && std::abs(s[onset]) < 1000) ++onset;
        // Silence until the tone came, on the recorder's millisecond clock.
        EXPECT_NEAR(onset / 44100.0, delayMs / 1000.0, 0.04) << zemType;
        // The sound lasts as long as the pictures (ZEM: whole sound chunks
        // of 16,384 bytes, about 93 ms).
        const double pictures = zem ? static_cast<double>(st->framesWritten.load()) / 30
                                    : std::atof(avftest::ProbeFile(path).First("video")->at("duration").c_str());
        EXPECT_NEAR(s.size() / 44100.0, pictures, zem ? 0.15 : 0.06) << zemType;
    }
}

TEST_F(ScreenRecTest, SoundReadLateIsNotTakenForLostSound)
{
    // A capture thread held for 600 ms (twice the recorder's arrival
    // window) reads what it missed at once afterwards: that sound is late,
    // not lost, and lies where it was captured. A capture that dropped the
    // same stretch gets silence in its place. The recorder's clock is moved
    // on for the hold, so the burst after it comes as late as it would.
    // Beeps every 250 ms of the source's clock over a quiet tone show where
    // the sound landed.
    constexpr int64_t kHoldAtMs = 1100, kHoldMs = 600, kEndMs = 3000, kBeepEveryMs = 250;
    const auto sample = [](int64_t i) {
        const bool beep = i * 1000 / 44100 % kBeepEveryMs < 20;
        return static_cast<int16_t>(std::lrint((beep ? 20000 : 3000) * std::sin(i * 2 * 3.141592653 * 440 / 44100)));
    };
    const struct {
        const char* name;
        bool lost;
    } cases[] = {{"read late", false}, {"lost", true}};
    for (const auto& c : cases) {
        const std::string path = Scratch("held.zem");
        tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 60, 1, 2, 0, 30);
        ASSERT_NE(st, nullptr);
        std::atomic<bool> stop{false}, done{false};
        std::atomic<int64_t> heldAtMs{-1};
        std::thread source([&] {
            const uint32_t t0 = Tick();
            int64_t samples = 0;  // handed in, from t0 on
            bool held = false;
            std::vector<uint8_t> pcm(441 * 4);
            while (!stop) {
                const uint32_t now = Tick();
                const int64_t ms = static_cast<int32_t>(now - t0);
                const auto pic = StripePicture(64, 48, static_cast<uint32_t>(ms / 100));
                ScreenRec_PutFrame(st, pic.data(), 64 * 4, now, 64, 48);
                // In blocks of 10 ms, as a capture reads them.
                for (const int64_t due = ms * 441 / 10; samples + 441 <= due; samples += 441) {
                    for (int64_t i = 0; i < 441; ++i) {
                        const int16_t v = sample(samples + i);
                        std::memcpy(&pcm[static_cast<size_t>(i) * 4], &v, 2);
                        std::memcpy(&pcm[static_cast<size_t>(i) * 4 + 2], &v, 2);
                    }
                    ScreenRec_PutSound(st, pcm.data(), static_cast<int32_t>(pcm.size()));
                }
                if (ms >= kEndMs) done = true;
                if (!held && ms >= kHoldAtMs) {
                    held = true;
                    heldAtMs = ms;
                    clockAhead += static_cast<uint32_t>(kHoldMs);
                    if (c.lost) samples = (ms + kHoldMs) * 441 / 10;
                }
                SleepMs(5);
            }
        });
        zemtest::WaitUntil([&] { return done.load(); }, zemtest::kWaitLimit, "three seconds of sound handed in");
        stop = true;
        source.join();
        ScreenRec_Close(st);
        clockAhead = 0;
        EXPECT_EQ(st->writeFailed.load(), 0);
        const auto s = SoundSamples(path, true);
        std::filesystem::remove(path);
        // Whether sound came late or was lost, and where it lies, are timing
        // judgements: the optimised build's. A loaded sanitizer build can
        // keep the source thread waiting past the arrival window itself.
        if (UnderSanitizer()) continue;
        const int64_t heldBytes = kHoldMs * 1764 / 10;
        if (c.lost)
            EXPECT_NEAR(static_cast<double>(st->soundInserted.load()), static_cast<double>(heldBytes), 1764.0 * 2)
                << c.name;
        else
            EXPECT_EQ(st->soundInserted.load(), 0) << c.name;
        EXPECT_EQ(st->soundSkipped.load(), 0) << c.name;
        // Every beep within a frame of its capture, before the hold and after.
        // Enough for the last beep checked (the close may leave the sound of
        // the last ZEM block, up to 93 ms, unwritten on a slow machine).
        ASSERT_GT(s.size(), static_cast<size_t>(44100 * (kEndMs - 200) / 1000)) << c.name;
        for (int64_t k = 1; (k + 1) * kBeepEveryMs <= kEndMs; ++k) {
            // (The beeps of the stretch the capture lost are not there, and
            // the sound after it, up to the next block edge (ZEM: 93 ms), lies
            // where the silence for it is put in.)
            const int64_t beepMs = k * kBeepEveryMs;
            if (c.lost && beepMs + 20 > heldAtMs.load() - 10 && beepMs < heldAtMs.load() + kHoldMs + 120) continue;
            const int64_t at = k * kBeepEveryMs * 441 / 10;
            size_t onset = static_cast<size_t>(at - 4410);
            while (onset < s.size() && std::abs(s[onset]) < 10000) ++onset;
            ASSERT_LT(onset, s.size()) << c.name << " no beep " << k;
            EXPECT_NEAR((static_cast<double>(onset) - static_cast<double>(at)) / 44100, 0, 1.0 / 30)
                << c.name << " beep " << k;
        }
    }
}

TEST_F(ScreenRecTest, ZemFramesKeepFrameNOnSlotN)
{
    // From a 10 Hz source every picture is followed by two empty frames;
    // key frames every 90th frame for the DCT+ codecs, else every 30th.
    const struct {
        int32_t zemType;
        int32_t keyInterval;
        bool coderKeys;
    } cases[] = {{3, 90, true}, {2, 30, false}};
    for (const auto& c : cases) {
        const std::string path = Scratch("tenhz.zem");
        StripeSource::Options o;
        o.rate = 10;
        o.phaseMs = 16;
        const size_t had = sink.Count();
        o.firstTaken = [this, had] { return sink.Count() > had; };
        o.sound = true;
        tagScreenRecState* st = Record(path, c.zemType, 1, 6500, o, 160, 120, 1);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->writeFailed.load(), 0);
        const ZemChunks z = ReadZemChunks(path);
        // Frame n belongs to slot n: one frame per slot, written or not.
        EXPECT_EQ(z.size.size(), static_cast<size_t>(st->writtenSlots.load() + st->droppedSlots.load()));
        EXPECT_EQ(static_cast<int32_t>(z.size.size()), st->framesWritten.load());
        ASSERT_GE(z.size.size(), 100u);
        for (size_t i = 0; i < z.size.size(); ++i) {
            // The DCT+ coder may make a key frame of its own at a scene cut.
            // A key frame sits on its own slot, also where the writer fell
            // behind and fills several slots at once.
            if (i % c.keyInterval == 0 || !c.coderKeys) {
                EXPECT_EQ(z.key[i], i % c.keyInterval == 0) << c.zemType << " frame " << i;
            }
        }
        // While the thread keeps up (a loaded machine may not), every
        // picture is followed by empty frames (a key frame repeats it) and
        // no sound is lost.
        if (st->droppedSlots.load() == 0) {
            // (A picture the source was late with by half a slot lands
            // right after the one before: allowed twice.)
            int pictures = 0, adjacent = 0;
            for (size_t i = 0; i < z.size.size(); ++i) {
                if (z.size[i] > 0) ++pictures;
                if (i + 1 < z.size.size() && z.size[i] > 0 && !z.key[i] && z.size[i + 1] > 0 && !z.key[i + 1])
                    ++adjacent;
            }
            EXPECT_LE(adjacent, 2);
            EXPECT_NEAR(pictures, static_cast<double>(z.size.size()) / 3, 8);
            EXPECT_NEAR(static_cast<double>(z.audioSize.size()), 6.5 * 176400 / 16384, 8);
        }
        // Pictures decode in order.
        const auto n = ZemStripes(path, 160, 120);
        ASSERT_EQ(n.size(), z.size.size());
        for (size_t i = 1; i < n.size(); ++i) EXPECT_GE(n[i], n[i - 1]) << i;
        // ZE-ADPCM sound: 16,384 bytes of PCM (4096 sample frames) per
        // chunk, each coded to one block of one size.
        ASSERT_GE(z.audioStream, 0);
        EXPECT_TRUE(z.adpcm);
        ASSERT_FALSE(z.audioSize.empty());
        for (uint32_t a : z.audioSize) EXPECT_EQ(a, z.audioSize.front());
        EXPECT_LT(z.audioSize.front(), 16384u);
    }
}

TEST_F(ScreenRecTest, TimeLimitEndsTheMovieAtItsLength)
{
    // The recording timer ends a limited recording on its next turn, which a
    // busy machine makes late: the movie still ends at the limit, pictures
    // and sound, with the source going on half a second beyond it.
    if (FindTool("ffprobe").empty()) GTEST_SKIP() << "ffprobe is needed";
    for (int32_t zemType : {2, -1}) {
        const bool zem = zemType >= 0;
        const std::string path = Scratch(zem ? "limit.zem" : "limit.mp4");
        StripeSource::Options o;
        o.rate = 30;
        o.sound = true;
        tagScreenRecState* st = ScreenRec_Open(path.c_str(), 160, 120, 160, 120, 60, 1, zemType, 0, 30);
        ASSERT_NE(st, nullptr);
        ScreenRec_SetTimeLimit(st, 1000);
        {
            StripeSource src(st, o);
            zemtest::WaitUntil([&] { return st->writtenSlots.load() + st->droppedSlots.load() >= 30; },
                               zemtest::kWaitLimit, "a second recorded");
            SleepMs(500);
            src.Stop();
        }
        ScreenRec_Close(st);
        EXPECT_EQ(st->writeFailed.load(), 0);
        EXPECT_EQ(st->writtenSlots.load() + st->droppedSlots.load(), 30u) << zemType;
        // The writers take the sound in whole blocks: the track ends within
        // one after the limit (ZEM: chunks of 16,384 bytes, about 93 ms).
        if (zem) {
            const ZemChunks z = ReadZemChunks(path);
            EXPECT_EQ(z.size.size(), 30u);
            EXPECT_EQ(st->framesWritten.load(), 30);
            ASSERT_FALSE(z.audioSize.empty());
            // A second is 10.8 chunks: 11, and the chunk that crossed it.
            EXPECT_LE(z.audioSize.size(), 12u);
        } else {
            const avftest::Probe p = avftest::ProbeFile(path);
            // (An encoder that fell behind leaves out slots, the last ones
            // too: a busy machine's movie may end before the limit.)
            const double pictures = std::atof(p.First("video")->at("duration").c_str());
            EXPECT_LE(pictures, 1.0 + 1e-3);
            EXPECT_GT(pictures, 0.5);
            ASSERT_EQ(p.Count("audio"), 1);
            EXPECT_LE(std::atof(p.First("audio")->at("duration").c_str()), 1.1);
        }
    }
}

TEST_F(ScreenRecTest, APictureCapturedAfterItsSlotWaitsForItsOwn)
{
    // A picture that comes while the slot before its capture is written
    // (captured after that slot's end, nothing captured during it) is shown
    // from its own slot on, not one early. Its tick lies two slots ahead of
    // the clock, so the slot written next is surely before its own.
    const std::string path = Scratch("ahead.zem");
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 160, 120, 160, 120, 60, 0, 2, 0, 30);
    ASSERT_NE(st, nullptr);
    const uint32_t first = Tick();
    const auto one = StripePicture(160, 120, 1), two = StripePicture(160, 120, 2);
    ScreenRec_PutFrame(st, one.data(), 160 * 4, first, 160, 120);
    zemtest::WaitUntil([&] { return st->framesWritten.load() >= 3; }, zemtest::kWaitLimit, "three frames written");
    const uint32_t ahead = Tick() + 70;
    const auto own = static_cast<int64_t>(static_cast<uint32_t>(ahead - first + kScreenRecSlotLeadMs) / (1000.0 / 30));
    ScreenRec_PutFrame(st, two.data(), 160 * 4, ahead, 160, 120);
    zemtest::WaitUntil([&] { return st->framesWritten.load() >= own + 3; }, zemtest::kWaitLimit,
                       "the picture's slot and two more written");
    ScreenRec_Close(st);
    const auto n = ZemStripes(path, 160, 120);
    std::filesystem::remove(path);
    const auto at = std::find(n.begin(), n.end(), 2u);
    ASSERT_NE(at, n.end());
    EXPECT_EQ(at - n.begin(), own);
    EXPECT_EQ(n.front(), 1u);
}

TEST_F(ScreenRecTest, PicturesAFrameApartOnTheMillisecondClockKeepTheirFrames)
{
    // A capture that takes a picture at the start of every frame stamps it
    // on the millisecond clock, which rounds down: 33, 66, 100, 133 ... ms
    // after the first, a millisecond short of a whole frame at times. Each
    // picture still gets its own frame: none is shown twice, none left out.
    // The recording's clock is the test's, so a busy machine cannot make a
    // picture late: each is handed in in the millisecond of its stamp. The
    // writer is let on in turns of one, two and three pictures, so it finds
    // each picture either alone or behind others still waiting (a writer
    // that fell behind, which places each by its stamp).
    SlotClock clock(30);
    clock.Link({});
    const std::string path = Scratch("grid.zem");
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 60, 0, 2, 0, 30);
    ASSERT_NE(st, nullptr);
    constexpr uint32_t kPictures = 45;
    const uint32_t base = clock.Now();
    for (uint32_t k = 0, turn = 1; k < kPictures; k += turn, turn = turn % 3 + 1) {
        const uint32_t end = std::min(kPictures, k + turn);
        for (uint32_t j = k; j < end; ++j) {
            const auto at = base + static_cast<uint32_t>(j * 1000 / 30);
            clock.MoveTo(at);
            const auto pic = StripePicture(64, 48, j);
            ScreenRec_PutFrame(st, pic.data(), 64 * 4, at, 64, 48);
        }
        // The slots up to the last picture's own pass (a slot that had
        // passed already on the exact clock has passed).
        if (end >= 2) clock.PassSlot(st, base, end - 2);
    }
    clock.PassSlot(st, base, kPictures - 1);
    ScreenRec_Close(st);
    const auto n = ZemStripes(path, 64, 48);
    std::filesystem::remove(path);
    ASSERT_GE(n.size(), kPictures);
    for (uint32_t k = 0; k < kPictures; ++k) EXPECT_EQ(n[k], k) << "frame " << k;
}

TEST_F(ScreenRecTest, SlowWriterCountsDroppedSlots)
{
    constexpr int kStall = 5;
    std::atomic<int64_t> stalledAt{-1};
    // The writer takes six slots' time over one slot, just before the key
    // frame of slot 30: the clock moves on as it would while the thread is
    // held.
    Link([&](int64_t slot) {
        int64_t none = -1;
        if (slot >= 26 && stalledAt.compare_exchange_strong(none, slot))
            clockAhead += static_cast<uint32_t>((kStall + 1) * 1000 / 30.0) + 5;
    });
    const std::string path = Scratch("stall.zem");
    StripeSource::Options o;
    o.rate = 60;
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 60, 0, 0, 0, 30);
    ASSERT_NE(st, nullptr);
    {
        StripeSource src(st, o);
        // Until the stall's slots and a few after them are written, and the
        // key frame of slot 60: a loaded machine may hold the writer itself
        // up to the stall, or past a fixed count of slots.
        zemtest::WaitUntil(
            [&] {
                const int64_t at = stalledAt.load(), slots = st->writtenSlots.load() + st->droppedSlots.load();
                return at >= 0 && slots >= std::max<int64_t>(61, at + kStall + 4);
            },
            zemtest::kWaitLimit, "the stall and the slots after it recorded");
        src.Stop();
        ScreenRec_Close(st);
    }
    EXPECT_GE(st->droppedSlots.load(), static_cast<uint32_t>(kStall));
    const ZemChunks z = ReadZemChunks(path);
    EXPECT_EQ(z.size.size(), static_cast<size_t>(st->writtenSlots.load() + st->droppedSlots.load()));
    int empties = 0;
    for (uint32_t s : z.size) empties += s == 0 ? 1 : 0;
    // (One of the stall's slots is the key frame of slot 30, which repeats
    // the picture whole.)
    EXPECT_GE(empties, kStall - 1);
    EXPECT_EQ(z.audioStream, -1);
    // The slots the writer fills at once after the stall keep their key
    // frame where it belongs: every 30th frame, and only there.
    ASSERT_GT(z.size.size(), 60u);
    for (size_t i = 0; i < z.size.size(); ++i) EXPECT_EQ(z.key[i], i % 30 == 0) << "frame " << i;
}

TEST_F(ScreenRecTest, WriterHeldForASecondLosesNoPicture)
{
    // The writer is held for 1.2 s (a loaded machine), longer than the
    // quarter second of buffers made at the start: the pictures of the
    // hold still wait for it, each then written on its own slot.
    std::atomic<bool> held{false};
    Link([&](int64_t slot) {
        // The hold itself is what is tested: a writer held this long.
        if (slot >= 30 && !held.exchange(true)) SleepMs(1200);
    });
    const std::string path = Scratch("held.zem");
    StripeSource::Options o;
    o.rate = 15;  // two slots a picture: a source a little late still gets its own slot
    o.phaseMs = 16;
    const size_t had = sink.Count();
    o.firstTaken = [this, had] { return sink.Count() > had; };
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 60, 0, 2, 0, 30);
    ASSERT_NE(st, nullptr);
    {
        StripeSource src(st, o);
        zemtest::WaitUntil([&] { return held.load() && st->writtenSlots.load() + st->droppedSlots.load() >= 120; },
                           zemtest::kWaitLimit, "four seconds recorded");
        src.Stop();
    }
    ScreenRec_Close(st);
    const auto n = ZemStripes(path, 64, 48);
    std::filesystem::remove(path);
    ASSERT_GE(n.size(), 120u);
    int missing = 0;
    for (size_t i = 1; i < n.size(); ++i) {
        EXPECT_GE(n[i], n[i - 1]) << i;
        if (n[i] > n[i - 1] + 1) missing += static_cast<int>(n[i] - n[i - 1] - 1);
    }
    // (A source the machine kept waiting may hand in two pictures in one
    // slot, of which the later is shown; a loaded sanitizer build keeps it
    // waiting for longer: the optimised build judges the count.)
    if (!UnderSanitizer()) {
        EXPECT_LE(missing, 2);
    }
}

TEST_F(ScreenRecTest, WindowCaptureWritesOnlyWhenAPictureCame)
{
    const std::string path = Scratch("window.zem");
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 64, 48, 64, 48, 50, 0, 0, 0, 30);
    ASSERT_NE(st, nullptr);
    st->windowCaptureActive = 1;
    auto pic = StripePicture(64, 48, 1);
    ScreenRec_PutFrame(st, pic.data(), 64 * 4, Tick(), 64, 48);
    // The picture on the slot of its capture (the slots up to the one it
    // was taken in repeat it), then nothing while no picture comes, however
    // much time passes.
    zemtest::WaitUntil([&] { return st->framesWritten.load() >= 1; }, zemtest::kWaitLimit, "the picture is written");
    WaitForPasses(3);
    const int32_t first = st->framesWritten.load();
    clockAhead += 500;
    WaitForPasses(3);
    EXPECT_EQ(st->framesWritten.load(), first);
    EXPECT_EQ(st->writtenSlots.load() + st->droppedSlots.load() + st->idleWaits.load(), 0u);
    // The next picture 500 ms later: on its slot, the slots between empty.
    pic = StripePicture(64, 48, 2);
    ScreenRec_PutFrame(st, pic.data(), 64 * 4, Tick(), 64, 48);
    zemtest::WaitUntil([&] { return st->framesWritten.load() >= first + 15; }, zemtest::kWaitLimit,
                       "the next picture is written on its slot");
    WaitForPasses(3);
    const int32_t frames = st->framesWritten.load();
    st->windowCaptureActive = 0;  // as the window capture does when it ends
    ScreenRec_Close(st);
    // The slots between the two pictures are those of the clock's jump and
    // of the real time the waits above took, a few on an idle machine; a
    // loaded sanitizer build takes far longer over them, so the optimised
    // build judges how many.
    if (!UnderSanitizer()) {
        EXPECT_LE(frames, first + 15 + 3);
    }
    const auto n = ZemStripes(path, 64, 48);
    ASSERT_EQ(static_cast<int32_t>(n.size()), frames);
    // The new picture takes the slot it was captured in: the empty frames
    // before it repeat the first picture, those after it repeat it.
    EXPECT_EQ(n.front(), 1u);
    EXPECT_EQ(n.back(), 2u);
    for (size_t i = 1; i < n.size(); ++i) EXPECT_GE(n[i], n[i - 1]) << i;
}

TEST_F(ScreenRecTest, IndexRewriteMakesTheRunningFileReadable)
{
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    // No ZEM recording: the flushing state ends at once.
    ScreenRec_StartFlush();
    EXPECT_EQ(flushEnds.load(), 1);

    const std::string path = Scratch("flush.zem");
    const std::string copy = Scratch("flush-copy.zem");
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), 320, 240, 320, 240, 60, 1, 2, 1, 30);
    ASSERT_NE(st, nullptr);
    {
        StripeSource::Options o;
        o.rate = 30;
        o.sound = true;
        StripeSource src(st, o);
        zemtest::WaitUntil([&] { return st->framesWritten.load() >= 75; }, zemtest::kWaitLimit, "75 frames written");
        ScreenRec_StartFlush();
        ScreenRec_StartFlush();  // while the first runs: nothing
        zemtest::WaitUntil([&] { return flushEnds.load() >= 2; }, zemtest::kWaitLimit, "the rewrite ends");
        ASSERT_EQ(flushEnds.load(), 2);
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        const int32_t copied = st->framesWritten.load();
        zemtest::WaitUntil([&] { return st->framesWritten.load() >= copied + 45; }, zemtest::kWaitLimit,
                           "45 frames more");
        // A rewrite the close has to wait for.
        ScreenRec_StartFlush();
        src.Stop();
        ScreenRec_Close(st);
    }
    zemtest::WaitUntil([&] { return flushEnds.load() >= 3; }, zemtest::kWaitLimit, "the last rewrite ends");
    EXPECT_EQ(flushEnds.load(), 3);
    // The rewrites were joined by the close, none left to end on its own.
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
    EXPECT_EQ(st->writeFailed.load(), 0);
    const auto early = ZemStripes(copy, 320, 240);
    const auto whole = ZemStripes(path, 320, 240);
    ASSERT_GE(early.size(), 60u);
    ASSERT_GT(whole.size(), early.size() + 30);
    EXPECT_EQ(static_cast<int32_t>(whole.size()), st->framesWritten.load());
    for (size_t i = 0; i < early.size(); ++i) ASSERT_EQ(early[i], whole[i]) << i;
    for (size_t i = 1; i < whole.size(); ++i) ASSERT_GE(whole[i], whole[i - 1]) << i;
}

TEST_F(ScreenRecTest, SoundBlocksAreDroppedWhenTheRingStaysFull)
{
    // Without sound the ring is never read: it fills and then refuses.
    tagScreenRecState* st = ScreenRec_Open(Scratch("ring.zem").c_str(), 64, 48, 64, 48, 50, 0, 0, 0, 30);
    ASSERT_NE(st, nullptr);
    const auto tone = Tone(1024);
    int taken = 0, dropped = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // Eight seconds of sound wait for the writer.
    constexpr int kPuts = 400;
    for (int i = 0; i < kPuts; ++i) (ScreenRec_PutSound(st, tone.data(), 4096) ? taken : dropped)++;
    const auto waited = std::chrono::steady_clock::now() - t0;
    ScreenRec_Close(st);
    EXPECT_EQ(taken, (176400 * 8 - 1) / 4096);
    EXPECT_EQ(dropped, kPuts - taken);
    EXPECT_GE(waited, std::chrono::milliseconds(10 * dropped));
}

// Video and sound chunks wholly on disk in a ZEM file, found by walking its
// first movie list chunk by chunk (whatever its index says).
std::pair<size_t, size_t> ChunksOnDisk(const std::string& path)
{
    const std::vector<uint8_t> f = avftest::ReadAll(path);
    const char kMovi[] = {'m', 'o', 'v', 'i'};
    const auto movi = std::search(f.begin(), f.end(), kMovi, kMovi + 4);
    if (movi == f.end()) return {0, 0};
    size_t pos = static_cast<size_t>(movi - f.begin()) + 4, video = 0, sound = 0;
    while (pos + 8 <= f.size()) {
        uint32_t size;
        std::memcpy(&size, &f[pos + 4], 4);
        if (pos + 8 + size > f.size()) break;
        if (f[pos] == '0' && f[pos + 1] == '0' && f[pos + 2] == 'd') ++video;
        if (f[pos] == '0' && f[pos + 1] == '1' && f[pos + 2] == 'w') ++sound;
        pos += 8 + size + (size & 1);
    }
    return {video, sound};
}
size_t VideoChunksOnDisk(const std::string& path) { return ChunksOnDisk(path).first; }

TEST_F(ScreenRecTest, WriteFailureIsLatched)
{
    // Writers that cannot be opened: at once.
    const struct {
        const char* name;
        std::string path;
        int32_t zemType, w, h;
    } cases[] = {
        {"MP4 missing folder", Scratch("none") + "/a/b.mp4", -1, 64, 48},
        {"ZEM missing folder", Scratch("none") + "/a/b.zem", 0, 64, 48},
    };
    for (const auto& c : cases) {
        tagScreenRecState* st = ScreenRec_Open(c.path.c_str(), c.w, c.h, c.w, c.h, 50, 1, c.zemType, 0, 30);
        ASSERT_NE(st, nullptr);
        zemtest::WaitUntil([&] { return st->writeFailed.load() != 0; }, zemtest::kWaitLimit,
                           std::string(c.name) + ": the failure is latched");
        EXPECT_EQ(st->writeFailed.load(), 1) << c.name;
        ScreenRec_Close(st);
        EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
    }
    // A full disk: a file-size limit in a child process.
    const struct {
        int32_t zemType;
        int64_t limit;
        int32_t w, h;
    } disks[] = {{-1, 100000, 320, 240}, {0, 1500000, 160, 120}};
    for (const auto& d : disks) {
        const int32_t zemType = d.zemType;
        const std::string path = Scratch(zemType < 0 ? "full.mp4" : "full.zem");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{static_cast<rlim_t>(d.limit), static_cast<rlim_t>(d.limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
            tagScreenRecState* st = ScreenRec_Open(path.c_str(), d.w, d.h, d.w, d.h, 100, 0, zemType, 0, 30);
            if (!st) _exit(3);
            int code = 2;
            // Noise, so that the file grows quickly.
            std::vector<uint8_t> pic(static_cast<size_t>(d.w) * d.h * 4);
            uint32_t seed = 1;
            int64_t fullAt = -1;
            for (int i = 0; i < 1500; ++i) {
                for (auto& b : pic) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
                ScreenRec_PutFrame(st, pic.data(), d.w * 4, GetTickCount(), d.w, d.h);
                // A source's pace: the failure is counted in its pictures.
                SleepMs(5);
                if (fullAt < 0 && ScreenRec_GetFileSize(st) >= d.limit * 9 / 10) fullAt = i;
                if (st->writeFailed.load()) {
                    code = fullAt >= 0 && (i - fullAt) * 5 <= 1200 ? 0 : 1;
                    break;
                }
            }
            ScreenRec_Close(st);
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << (zemType < 0 ? "MP4" : "ZEM");
        // What the full disk took in plays: every frame on it decodes.
        if (zemType >= 0) {
            // Every frame whose chunk reached the disk is in the index (not
            // only those of the last rewrite), and every indexed frame
            // decodes; ffmpeg reads every indexed frame too.
            const ZemChunks z = ReadZemChunks(path);
            const auto n = ZemStripes(path, d.w, d.h);
            const size_t onDisk = VideoChunksOnDisk(path);
            EXPECT_GE(onDisk, 5u);
            EXPECT_GE(z.size.size(), onDisk);
            EXPECT_EQ(n.size(), z.size.size());
            // The repair finds the same frames on disk, whatever the index.
            {
                const std::string fixed = Scratch("full_fixed.zem");
                std::atomic<int32_t> stop{0}, progress{0};
                CAviFile repair;
                EXPECT_EQ(repair.MakeRemakeData(path.c_str(), fixed.c_str(), &stop, &progress), 1);
                EXPECT_EQ(ReadZemChunks(fixed).size.size(), onDisk);
                std::filesystem::remove(fixed);
            }
            if (!FindTool("ffmpeg").empty()) {
                std::string out;
                EXPECT_EQ(zemtest::RunTool({FindTool("ffmpeg"), "-v", "error", "-xerror", "-i", path, "-map", "0:v",
                                            "-c", "copy", "-f", "framemd5", "-"},
                                           &out),
                          0);
                size_t packets = 0;
                for (size_t p = 0; (p = out.find('\n', p)) != std::string::npos; ++p)
                    if (p + 1 < out.size() && out[p + 1] != '#') ++packets;
                // (Empty frames, which repeat the picture before, may be
                // left out by ffmpeg's reader.)
                const auto pictures = static_cast<size_t>(std::count_if(z.size.begin(), z.size.end(),
                                                                        [](uint32_t n) { return n > 0; }));
                EXPECT_GE(packets, pictures);
                EXPECT_LE(packets, z.size.size());
            }
        } else if (!FindTool("ffmpeg").empty()) {
            std::string out;
            EXPECT_EQ(zemtest::RunTool({FindTool("ffmpeg"), "-v", "error", "-xerror", "-i", path, "-map", "0:v", "-f",
                                        "framemd5", "-"},
                                       &out),
                      0);
            EXPECT_NE(out.find("\n0,"), std::string::npos)
                << "no frame decodes in " << (std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0)
                << " bytes";
        }
    }
}

}  // namespace

namespace {

// A picture of odd size whose every pixel differs smoothly (so lossy codecs
// keep it close) and whose last column and row differ from black.
std::vector<uint8_t> SmoothPicture(int32_t w, int32_t h)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            // (Steps of at most two a pixel also in a small picture.)
            const int32_t gw = std::max(w, 64), gh = std::max(h, 64);
            p[0] = static_cast<uint8_t>(60 + x * 120 / gw);
            p[1] = static_cast<uint8_t>(200 - y * 100 / gh);
            p[2] = static_cast<uint8_t>(90 + (x + y) * 60 / (gw + gh));
            p[3] = 255;
        }
    return px;
}

constexpr int64_t kStillSlots = 15;

// Records one picture (handed in for each of kStillSlots slots, half a
// second) of w x h, into a movie of ow x oh (the picture's size when 0).
// The clock moves a slot at a time, so an MP4 encoder however slow keeps
// every slot within its waiting places.
tagScreenRecState* RecordStill(const std::string& path, int32_t zemType, const std::vector<uint8_t>& pic, int32_t w,
                               int32_t h, int32_t ow = 0, int32_t oh = 0)
{
    SlotClock clock(30);
    clock.Link({});
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), w, h, ow > 0 ? ow : w, oh > 0 ? oh : h, 90, 0, zemType, 0, 30);
    if (!st) return nullptr;
    const uint32_t first = clock.Now();
    for (int64_t k = 0; k < kStillSlots; ++k) {
        ScreenRec_PutFrame(st, pic.data(), w * 4, clock.Now(), w, h);
        clock.PassSlot(st, first, k);
    }
    ScreenRec_Close(st);
    return st;
}

}  // namespace

TEST_F(ScreenRecTest, OddSizesAreExactInZemAndEvenInMp4)
{
    // ZEM keeps every pixel of the area, the last column and row included:
    // exact in the RGB codecs, within the codec's loss of a smooth picture
    // in the planar 4:2:0 and DCT ones (an edge left black is off by 60 or
    // more), for every codec the recording dialog offers (ZEM2 and ZEM3
    // families), at odd sizes and at sizes below the DCT codecs' 16-pixel
    // blocks.
    const struct {
        int32_t zemType;
        int tolerance;
    } zems[] = {{0, 6}, {1, 0}, {2, 12}, {3, 12}, {4, 6}, {5, 0}, {6, 12}, {7, 12}};
    const struct {
        int32_t w, h;
    } sizes[] = {{333, 211}, {15, 9}, {7, 17}, {3, 3}};
    for (const auto& size : sizes)
        for (const auto& c : zems) {
            const int32_t kW = size.w, kH = size.h;
            const auto pic = SmoothPicture(kW, kH);
            const std::string path = Scratch("odd.zem");
            tagScreenRecState* st = RecordStill(path, c.zemType, pic, kW, kH);
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(st->writeFailed.load(), 0) << c.zemType;
            CAviFile avi;
            ASSERT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk) << c.zemType;
            std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
            avi.m_VideoPlayIndexNo = 0;
            ASSERT_EQ(avi.GetVideoFrame32(px.data()), 1) << c.zemType;
            avi.Close();
            int worst = 0, wx = 0, wy = 0;
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x)
                    for (int k = 0; k < 3; ++k) {
                        // The reader's pictures are bottom-up.
                        const size_t i = (static_cast<size_t>(y) * kW + x) * 4 + k;
                        const size_t j = (static_cast<size_t>(kH - 1 - y) * kW + x) * 4 + k;
                        const int d = std::abs(int(px[j]) - int(pic[i]));
                        if (d > worst) worst = d, wx = x, wy = y;
                    }
            EXPECT_LE(worst, c.tolerance)
                << "codec " << c.zemType << " " << kW << "x" << kH << " worst at " << wx << "," << wy;
        }
    // MP4 (H.264 takes even sizes only): the size is rounded down to even,
    // never a failed recording; the picture keeps its top-left part.
    if (FindTool("ffprobe").empty()) GTEST_SKIP() << "ffprobe is needed";
    constexpr int32_t kW = 333, kH = 211;
    const auto pic = SmoothPicture(kW, kH);
    const std::string path = Scratch("odd.mp4");
    tagScreenRecState* st = RecordStill(path, -1, pic, kW, kH);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->writeFailed.load(), 0);
    EXPECT_EQ(st->outWidth, kW - 1);
    EXPECT_EQ(st->outHeight, kH - 1);
    const avftest::Probe p = avftest::ProbeFile(path);
    ASSERT_EQ(p.Count("video"), 1);
    EXPECT_EQ(p.First("video")->at("width"), std::to_string(kW - 1));
    EXPECT_EQ(p.First("video")->at("height"), std::to_string(kH - 1));
    EXPECT_EQ(avftest::FrameTimes(path, "video").size(), static_cast<size_t>(kStillSlots));
    // An odd output resolution (853 x 480, the 16:9 width of 480 lines) of a
    // larger screen: recorded at 852 x 480, the whole screen scaled into it.
    {
        constexpr int32_t kSw = 1280, kSh = 720;
        const auto screen = SmoothPicture(kSw, kSh);
        const std::string scaled = Scratch("odd_out.mp4");
        tagScreenRecState* s2 = RecordStill(scaled, -1, screen, kSw, kSh, 853, 480);
        ASSERT_NE(s2, nullptr);
        EXPECT_EQ(s2->writeFailed.load(), 0);
        const avftest::Probe q = avftest::ProbeFile(scaled);
        ASSERT_EQ(q.Count("video"), 1);
        EXPECT_EQ(q.First("video")->at("width"), "852");
        EXPECT_EQ(q.First("video")->at("height"), "480");
        EXPECT_EQ(avftest::FrameTimes(scaled, "video").size(), static_cast<size_t>(kStillSlots));
        // The last picture's corners against the screen's (the gradient
        // reaches the right edge: nothing cut off, no black column). The
        // constant-quality coder leaves the smooth gradient's corners within
        // a dozen levels; a cut or a black edge is off by far more.
        std::string raw;
        ASSERT_EQ(zemtest::RunTool({FindTool("ffmpeg"), "-v", "error", "-sseof", "-0.2", "-i", scaled, "-frames:v", "1",
                                    "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                                   &raw),
                  0);
        ASSERT_EQ(raw.size(), size_t{852} * 480 * 4);
        const auto at = [&](const std::string& px, int32_t w, int32_t x, int32_t y, int k) {
            return static_cast<int>(static_cast<uint8_t>(px[(static_cast<size_t>(y) * w + x) * 4 + k]));
        };
        const std::string src(screen.begin(), screen.end());
        for (const auto& [ox, oy, sx, sy] : {std::array<int32_t, 4>{2, 2, 3, 3},
                                             {849, 2, kSw - 4, 3},
                                             {2, 477, 3, kSh - 4},
                                             {849, 477, kSw - 4, kSh - 4}})
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(at(raw, 852, ox, oy, k), at(src, kSw, sx, sy, k), 16) << ox << "," << oy << " " << k;
        std::filesystem::remove(scaled);
    }
}

namespace {

// A source that paints its clock and beeps: picture number k from k x 500 ms
// on (its own clock, from its first picture), and a 60 ms beep over a quiet
// tone from k x 500 ms on, for a minute. It stalls twice for 150 ms, between
// beeps: at the first stall the sound of the stall comes afterwards all at
// once (a capture that buffers), at the second it is lost (a capture that
// dropped it).
class BeepSource {
public:
    static constexpr int32_t kW = 160, kH = 96;
    static constexpr int64_t kBeepMs = 500;
    static constexpr int64_t kKeepStallMs = 15250, kLoseStallMs = 30250, kStallMs = 150;
    // Numbers painted (one a beep): a minute's and a few more.
    static constexpr uint32_t kNumbers = 128;
    explicit BeepSource(tagScreenRecState* st) : m_St(st)
    {
        for (auto& p : m_PaintedMs) p = -1;
        m_Thread = std::thread([this] { Run(); });
    }
    ~BeepSource()
    {
        m_Stop = true;
        m_Thread.join();
    }
    // When the first picture showing number k was handed in (ms after the
    // first picture; -1 before): a loaded machine paints late.
    int64_t PaintedMs(uint32_t k) const { return k < kNumbers ? m_PaintedMs[k].load() : -1; }
    // The stretch of sound the second stall lost (ms on its clock; 0, 0
    // before): a load can make it longer than asked.
    std::pair<int64_t, int64_t> LostMs() const { return {m_LostMs[0].load(), m_LostMs[1].load()}; }
    static int16_t Sample(int64_t i)
    {
        const int64_t ms = i * 1000 / 44100;
        const bool beep = ms % kBeepMs < 60;
        return static_cast<int16_t>(std::lrint((beep ? 20000 : 3000) * std::sin(i * 2 * 3.141592653 * 440 / 44100)));
    }

private:
    void Run()
    {
        // The painter's clock starts at its first picture's tick, where the
        // recording's starts: a thread the load keeps waiting between the two
        // readings would put every picture and beep off by that wait.
        const uint32_t t0 = GetTickCount();
        int64_t samples = 0;  // sound handed in, from t0 on
        bool keepDone = false, loseDone = false, first = true;
        std::vector<uint8_t> pcm;
        while (!m_Stop) {
            const uint32_t now = first ? t0 : GetTickCount();
            first = false;
            const int64_t ms = static_cast<int32_t>(now - t0);
            const auto number = static_cast<uint32_t>(ms / kBeepMs);
            auto pic = StripePicture(kW, kH, number);
            ScreenRec_PutFrame(m_St, pic.data(), kW * 4, now, kW, kH);
            if (number < kNumbers && m_PaintedMs[number].load() < 0) m_PaintedMs[number] = ms;
            const int64_t due = ms * 441 / 10;
            if (due > samples) {
                pcm.resize(static_cast<size_t>(due - samples) * 4);
                for (int64_t i = samples; i < due; ++i) {
                    const int16_t v = Sample(i);
                    std::memcpy(&pcm[static_cast<size_t>(i - samples) * 4], &v, 2);
                    std::memcpy(&pcm[static_cast<size_t>(i - samples) * 4 + 2], &v, 2);
                }
                ScreenRec_PutSound(m_St, pcm.data(), static_cast<int32_t>(pcm.size()));
                samples = due;
            }
            if (!keepDone && ms >= kKeepStallMs) {
                keepDone = true;
                SleepMs(kStallMs);
            } else if (!loseDone && ms >= kLoseStallMs) {
                loseDone = true;
                SleepMs(kStallMs);
                samples = static_cast<int64_t>(static_cast<int32_t>(GetTickCount() - t0)) * 441 / 10;
                m_LostMs[0] = due * 10 / 441;
                m_LostMs[1] = samples * 10 / 441;
            } else {
                SleepMs(16);
            }
        }
    }
    tagScreenRecState* m_St;
    std::atomic<bool> m_Stop{false};
    std::atomic<int64_t> m_PaintedMs[kNumbers];
    std::atomic<int64_t> m_LostMs[2] = {0, 0};
    std::thread m_Thread;
};

// The number each frame shows and its time in seconds.
std::vector<std::pair<uint32_t, double>> MovieClock(const std::string& path, bool zem, int32_t w, int32_t h)
{
    std::vector<std::pair<uint32_t, double>> out;
    if (zem) {
        const auto n = ZemStripes(path, w, h);
        for (size_t i = 0; i < n.size(); ++i) out.emplace_back(n[i], static_cast<double>(i) / 30);
        return out;
    }
    const auto t = avftest::FrameTimes(path, "video");
    // Two rows from the middle of each frame (the stripes are vertical):
    // a minute of frames stays small in memory.
    std::string raw;
    zemtest::RunTool({FindTool("ffmpeg"), "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-vf",
                      "format=bgra,crop=iw:2:0:" + std::to_string(h / 2 - 1), "-f", "rawvideo", "-pix_fmt", "bgra",
                      "-"},
                     &raw);
    const size_t frame = static_cast<size_t>(w) * 2 * 4;
    for (size_t i = 0; i < t.size() && (i + 1) * frame <= raw.size(); ++i)
        out.emplace_back(ReadStripes(reinterpret_cast<const uint8_t*>(raw.data()) + i * frame, w, 2), t[i]);
    return out;
}

}  // namespace

// The same fixture, under a name of its own for the label of the sync check.
class ScreenRecSync : public ScreenRecTest {};

// A CPU load beside the test (stress-ng, one worker per core) while it
// lives; nothing where stress-ng is missing. The load ends with the test's
// process, however that ends.
class CpuLoad {
public:
    CpuLoad()
    {
        const std::string tool = FindTool("stress-ng");
        if (tool.empty()) return;
        m_Pid = fork();
        if (m_Pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execl(tool.c_str(), "stress-ng", "--cpu", "0", "--timeout", "600s", "--quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~CpuLoad()
    {
        if (m_Pid <= 0) return;
        kill(m_Pid, SIGTERM);
        int status = 0;
        waitpid(m_Pid, &status, 0);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    pid_t m_Pid = -1;
};

TEST_F(ScreenRecSync, BeepsStayOnTheirPicturesThroughStalls)
{
    if (FindTool("ffmpeg").empty() || FindTool("ffprobe").empty()) GTEST_SKIP() << "ffmpeg is needed";
    // Its bounds are one frame of real time: a sanitizer build runs the
    // recorder several times slower, so only the optimised build's run says
    // whether the recording keeps time.
    if (UnderSanitizer()) GTEST_SKIP() << "timing check of the optimised build";
    // A minute per format with three stalls of 150 ms spread over it: the
    // source's two (the capture buffering the sound of one, losing that of
    // the other) and the writer's, held on the slot just before beep 90, so
    // that the beep and its picture come while nothing is written; all of
    // it beside a CPU load on every core.
    constexpr uint32_t kLastBeep = 119;  // beep 120 comes at 60 s
    constexpr int64_t kHeldSlot = 90 * BeepSource::kBeepMs * 30 / 1000 - 2;
    const CpuLoad load;
    for (int32_t zemType : {2, -1}) {
        const bool zem = zemType >= 0;
        const std::string path = Scratch(zem ? "beep.zem" : "beep.mp4");
        std::atomic<bool> held{false};
        Link([&](int64_t slot) {
            if (slot >= kHeldSlot && !held.exchange(true)) SleepMs(static_cast<int>(BeepSource::kStallMs));
        });
        tagScreenRecState* st = ScreenRec_Open(path.c_str(), BeepSource::kW, BeepSource::kH, BeepSource::kW,
                                               BeepSource::kH, 80, 1, zemType, 0, 30);
        ASSERT_NE(st, nullptr);
        std::vector<int64_t> painted;
        std::pair<int64_t, int64_t> lost;
        {
            BeepSource src(st);
            // Until the picture after the last beep checked was painted (the
            // painter hands in the sound up to its picture's time) and the
            // slots up to a few after it have passed the writer.
            zemtest::WaitUntil(
                [&] {
                    const int64_t ms = src.PaintedMs(kLastBeep + 1);
                    return ms >= 0 && st->writtenSlots.load() + st->droppedSlots.load() >= (ms + 200) * 30 / 1000;
                },
                zemtest::kWaitLimit, "a minute recorded");
            for (uint32_t k = 0; k < BeepSource::kNumbers; ++k) painted.push_back(src.PaintedMs(k));
            lost = src.LostMs();
        }
        ScreenRec_Close(st);
        EXPECT_TRUE(held.load()) << zemType;
        EXPECT_EQ(st->writeFailed.load(), 0);
        const auto frames = MovieClock(path, zem, BeepSource::kW, BeepSource::kH);
        const auto s = SoundSamples(path, zem);
        std::filesystem::remove(path);
        // (MP4 leaves out the slots the writer could not fill.)
        ASSERT_FALSE(frames.empty()) << zemType;
        ASSERT_GT(frames.back().second, 59.5)
            << zemType << " " << frames.size() << " frames, " << st->writtenSlots.load() << " slots written, "
            << st->droppedSlots.load() << " dropped";
        ASSERT_GT(s.size(), 44100u * 59) << zemType;
        // Every beep within one frame of the first picture showing its number
        // (and that picture within a frame of its capture: the painter may
        // come late).
        double worstBeep = 0, worstPicture = 0, worstBeepToPicture = 0;
        int unpainted = 0, unheard = 0;
        for (uint32_t k = 1; k <= kLastBeep; ++k) {
            // A beep the capture lost, or whose sound came back within a
            // block (MP4: 23 ms, ZEM: 93 ms) before the silence for the lost
            // stretch is put in at the block's edge, is not where it was made.
            const auto beepMs = static_cast<int64_t>(k * BeepSource::kBeepMs);
            if (beepMs + 60 > lost.first && beepMs < lost.second + 100) {
                ++unheard;
                continue;
            }
            // The beep is looked for around its own time, not its picture's:
            // a painter the load kept waiting shows its number late (on time
            // for its painting), while the beep's sound was made on time.
            const double beepAt = static_cast<double>(k * BeepSource::kBeepMs) / 1000;
            const auto from = static_cast<size_t>(std::max(0.0, beepAt - 0.25) * 44100);
            size_t onset = from;
            while (onset < s.size() && std::abs(s[onset]) < 10000) ++onset;
            ASSERT_LT(onset, s.size()) << zemType << " no beep " << k;
            // The beep's first loud sample comes within a quarter period
            // of 440 Hz of its start.
            const double beepOff = onset / 44100.0 - beepAt;
            EXPECT_NEAR(beepOff, 0, 1.0 / 30 + 0.002)
                << zemType << " beep " << k << " (painted "
                << painted[k] - static_cast<int64_t>(k * BeepSource::kBeepMs) << " ms late)";
            if (std::abs(beepOff) > std::abs(worstBeep)) worstBeep = beepOff;
            // A painter the load kept away for the whole half second never
            // showed the number: there is no picture to find.
            if (painted[k] < 0) {
                ++unpainted;
                continue;
            }
            double pictureAt = -1;
            for (const auto& [n, t] : frames)
                if (n == k) {
                    pictureAt = t;
                    break;
                }
            if (pictureAt < 0) {
                std::string seen;
                for (const auto& [n, t] : frames)
                    if (t > painted[k] / 1000.0 - 0.5 && t < painted[k] / 1000.0 + 0.5)
                        seen += " " + std::to_string(n) + "@" + std::to_string(t);
                FAIL() << zemType << " no picture " << k << " painted at " << painted[k] << " ms; frames:" << seen;
            }
            const double pictureOff = pictureAt - painted[k] / 1000.0;
            EXPECT_NEAR(pictureOff, 0, 1.0 / 30 + 0.002) << zemType << " picture " << k;
            if (std::abs(pictureOff) > std::abs(worstPicture)) worstPicture = pictureOff;
            const double apart = onset / 44100.0 - pictureAt;
            if (std::abs(apart) > std::abs(worstBeepToPicture)) worstBeepToPicture = apart;
        }
        // No silent gap in the tone but where the capture lost its sound.
        // (AAC fades its first block in: the first 50 ms are not looked at.)
        const double lostFrom = frames.front().second + BeepSource::kLoseStallMs / 1000.0 - 0.1;
        const double lostTo = lostFrom + BeepSource::kStallMs / 1000.0 + 0.3;
        int silent = 0;
        for (size_t w = 0; w + 220 < s.size(); w += 220) {
            const double at = w / 44100.0;
            if ((at >= lostFrom && at < lostTo) || at < 0.05) continue;
            int peak = 0;
            for (size_t i = w; i < w + 220; ++i) peak = std::max(peak, std::abs(int(s[i])));
            if (peak < 1000) {
                ++silent;
                if (silent <= 10) ADD_FAILURE() << zemType << " silent at " << at;
            }
        }
        EXPECT_EQ(silent, 0) << zemType;
        // The lost stretch was put back as silence.
        EXPECT_GT(st->soundInserted.load(), 176400 / 10) << zemType;
        std::printf(
            "%s: worst beep %+.1f ms, picture %+.1f ms, beep to picture %+.1f ms; dropped slots %u; numbers never "
            "painted %d, beeps lost %d\n",
            zem ? "ZEM" : "MP4", worstBeep * 1000, worstPicture * 1000, worstBeepToPicture * 1000,
            st->droppedSlots.load(), unpainted, unheard);
    }
}

namespace {

// Video and sound chunks the index of a ZEM file holds now (0, 0 while it
// cannot be read): what a player finds in a file being recorded.
std::pair<int32_t, int32_t> IndexedChunks(const std::string& path)
{
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 1 << 20, 2, 0) != CAviFile::kOpenOk) return {0, 0};
    const int32_t a = avi.GetAudioStreamNo();
    const std::pair<int32_t, int32_t> n{avi.GetIndexNum(avi.GetVideoStreamNo()), a >= 0 ? avi.GetIndexNum(a) : 0};
    avi.Close();
    return n;
}

// Pictures in the fragments of a fragmented MP4 that lie whole on disk
// (a fragment's header and its data both complete): what a cut at this
// moment leaves playable.
int32_t PicturesInWholeFragments(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto u32 = [&](size_t at) {
        return at + 4 <= b.size() ? (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
                                        (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]))
                                  : 0u;
    };
    // Each box of [from, to) as (type, body start, end); stops at a box
    // that runs past the end.
    const auto boxes = [&](size_t from, size_t to, const std::function<void(const std::string&, size_t, size_t)>& fn) {
        while (from + 8 <= to) {
            const uint32_t size = u32(from);
            if (size < 8 || from + size > to) return;
            fn(b.substr(from + 4, 4), from + 8, from + size);
            from += size;
        }
    };
    uint32_t videoTrack = 0;
    int32_t pictures = 0, pending = -1;  // pending: the last fragment header's, until its data is whole
    boxes(0, b.size(), [&](const std::string& type, size_t body, size_t end) {
        if (type == "moov") {
            boxes(body, end, [&](const std::string& t, size_t trak, size_t trakEnd) {
                if (t != "trak") return;
                uint32_t id = 0;
                bool video = false;
                boxes(trak, trakEnd, [&](const std::string& c, size_t at, size_t cEnd) {
                    if (c == "tkhd") id = u32(at + (b[at] == 1 ? 20 : 12));
                    if (c == "mdia")
                        boxes(at, cEnd, [&](const std::string& m, size_t hdlr, size_t) {
                            if (m == "hdlr") video = b.compare(hdlr + 8, 4, "vide") == 0;
                        });
                });
                if (video) videoTrack = id;
            });
        } else if (type == "moof") {
            pending = 0;
            boxes(body, end, [&](const std::string& t, size_t traf, size_t trafEnd) {
                if (t != "traf") return;
                uint32_t id = 0, samples = 0;
                boxes(traf, trafEnd, [&](const std::string& c, size_t at, size_t) {
                    if (c == "tfhd") id = u32(at + 4);
                    if (c == "trun") samples += u32(at + 4);
                });
                if (id == videoTrack) pending += static_cast<int32_t>(samples);
            });
        } else if (type == "mdat" && pending >= 0) {
            pictures += pending;
            pending = -1;
        }
    });
    return pictures;
}

}  // namespace

TEST_F(ScreenRecTest, KilledBetweenIndexRewritesRepairsToTheLastFrameWritten)
{
    // A ZEM recording killed a second or two after an index rewrite: the
    // frames and sound written since reach the disk within a fraction of a
    // second (not held in the writer's buffers until the next rewrite), the
    // file says it needs repair, and the repair brings back every complete
    // frame and sound block on disk, not only those the index names.
    const std::string path = Scratch("killed_late.zem"), fixed = Scratch("killed_late_fixed.zem");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        std::atomic<bool> told{false};
        ScreenRecLinks l;
        l.indexRewritten = [&] {
            const int32_t frames = IndexedChunks(path).first;
            if (frames >= 60 && !told.exchange(true) && write(ready[1], &frames, sizeof frames) != sizeof frames)
                _exit(4);
        };
        ScreenRec_SetLinks(l);
        tagScreenRecState* st = ScreenRec_Open(path.c_str(), 160, 96, 160, 96, 60, 1, 2, 0, 30);
        if (!st) _exit(3);
        StripeSource::Options o;
        o.rate = 30;
        o.sound = true;
        StripeSource src(st, o);
        // Killed while recording.
        for (const auto until = std::chrono::steady_clock::now() + zemtest::kWaitLimit;; SleepMs(100))
            if (std::chrono::steady_clock::now() > until) _exit(5);
    }
    close(ready[1]);
    int32_t indexed = 0;
    const bool rewritten = read(ready[0], &indexed, sizeof indexed) == sizeof indexed;
    close(ready[0]);
    // Forty frames more on disk, or the time the next rewrite comes at.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (rewritten && VideoChunksOnDisk(path) < static_cast<size_t>(indexed) + 40 &&
           std::chrono::steady_clock::now() < until)
        SleepMs(20);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(rewritten);
    const auto [frames, sounds] = ChunksOnDisk(path);
    EXPECT_GE(frames, static_cast<size_t>(indexed) + 40);
    // The reader sees the index's frames, and that the file was cut short.
    {
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
        EXPECT_LT(r.GetIndexNum(r.GetVideoStreamNo()), static_cast<int32_t>(frames));
        const tagAviItem* avih = CAviFile::SearchItem(r.m_ItemRoot, "avih", 0);
        ASSERT_NE(avih, nullptr);
        uint32_t abnormal = 0;
        std::memcpy(&abnormal, avih->data + zemriff::kAvihAbnormalOffset, 4);
        EXPECT_EQ(abnormal, 1u);
    }
    std::atomic<int32_t> stop{0}, progress{0};
    CAviFile repair;
    ASSERT_EQ(repair.MakeRemakeData(path.c_str(), fixed.c_str(), &stop, &progress), 1);
    const ZemChunks z = ReadZemChunks(fixed);
    EXPECT_EQ(z.size.size(), frames);
    EXPECT_EQ(z.audioSize.size(), sounds);
    const auto n = ZemStripes(fixed, 160, 96);
    ASSERT_EQ(n.size(), frames);
    for (size_t i = 1; i < n.size(); ++i) EXPECT_GE(n[i], n[i - 1]) << i;
    std::filesystem::remove(path);
    std::filesystem::remove(fixed);
}

TEST_F(ScreenRecTest, KilledMidwayStaysPlayable)
{
    // The recorder's process ends without a close (a crash, a power cut):
    // what is on disk still plays, MP4 up to its last half-second
    // fragment, ZEM up to its last index rewrite (every three seconds).
    for (int32_t zemType : {-1, 2}) {
        const bool zem = zemType >= 0;
        if (!zem && FindTool("ffmpeg").empty()) continue;
        const std::string path = Scratch(zem ? "killed.zem" : "killed.mp4");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            const char c = 1;
            // ZEM: killed right after an index rewrite that put 60 frames and
            // some sound in the file's index (a loaded machine may finish the
            // first one late), while no other rewrite can start.
            std::atomic<bool> told{false};
            ScreenRecLinks l;
            l.indexRewritten = [&] {
                const auto [frames, sounds] = IndexedChunks(path);
                if (frames >= 60 && sounds > 10 && !told.exchange(true) && write(ready[1], &c, 1) != 1) _exit(4);
                if (told) pause();
            };
            ScreenRec_SetLinks(l);
            tagScreenRecState* st = ScreenRec_Open(path.c_str(), 160, 96, 160, 96, 60, 1, zemType, 0, 30);
            if (!st) _exit(3);
            StripeSource::Options o;
            o.rate = 30;
            o.sound = true;
            StripeSource src(st, o);
            // MP4: four seconds, and at least 60 pictures in whole
            // fragments on disk (an encoder starved by a loaded machine
            // drops slots and writes them late).
            for (const auto until = std::chrono::steady_clock::now() + zemtest::kWaitLimit;
                 !zem && (st->writtenSlots.load() < 120 || PicturesInWholeFragments(path) < 60);) {
                if (std::chrono::steady_clock::now() > until) _exit(5);
                SleepMs(5);
            }
            if (!zem && (told.exchange(true) || write(ready[1], &c, 1) != 1)) _exit(4);
            // Killed here.
            for (const auto until = std::chrono::steady_clock::now() + zemtest::kWaitLimit;; SleepMs(100))
                if (!told && std::chrono::steady_clock::now() > until) _exit(5);
        }
        close(ready[1]);
        char c = 0;
        const bool recorded = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(recorded);
        if (zem) {
            // Every frame the index holds decodes, in order.
            const auto n = ZemStripes(path, 160, 96);
            EXPECT_GE(n.size(), 60u);
            for (size_t i = 1; i < n.size(); ++i) EXPECT_GE(n[i], n[i - 1]) << i;
            const ZemChunks z = ReadZemChunks(path);
            EXPECT_EQ(z.size.size(), n.size());
            EXPECT_GT(z.audioSize.size(), 10u);
            continue;
        }
        // Every picture in the fragments on disk decodes (more may, from
        // the fragment the kill cut).
        const int32_t onDisk = PicturesInWholeFragments(path);
        EXPECT_GE(onDisk, 60);
        const std::vector<std::string> args = {
            FindTool("ffmpeg"), "-v",          "error", "-xerror",  "-i", path, "-map", "0:v",
            "-fps_mode",        "passthrough", "-f",    "framemd5", "-"};
        std::string out;
        EXPECT_EQ(zemtest::RunTool(args, &out), 0);
        int frames = 0;
        for (size_t p = 0; (p = out.find('\n', p)) != std::string::npos; ++p)
            if (p + 1 < out.size() && out[p + 1] != '#') ++frames;
        EXPECT_GE(frames, onDisk);
        const auto s = SoundSamples(path, false);
        EXPECT_GT(s.size(), 44100u * 2);
    }
}
