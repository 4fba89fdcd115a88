// The editor's clip form of the reader: window, clip time, rotation, crop,
// the decode thread's sound in clip time, pause and hand-over. The plain
// form is covered by the other reader tests, which must not change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "AviFile.h"
#include "TestSupport.h"
#include "VideoQue.h"
#include "avi_test_support.h"
#include "play_support.h"

using zemtest::kWaitLimit;
using zemtest::WaitUntil;

namespace {

constexpr uint32_t kRed = 0xffff0000u;
constexpr uint32_t kBlack = 0xff000000u;

// Raw RGB frames whose every pixel carries the frame number (the RGB24
// codec keeps the 24 colour bits exactly), 25 fps.
bool WriteNumbered(const std::string& path, int32_t w, int32_t h, int32_t frames)
{
    CAviFile avi;
    // Codec 1 keeps the colour bits exactly, which the tests need to read frame numbers out of
    // pixels.
    if (!avi.WriteOpenZEM(path.c_str(), w, h, 25.0, 1, 80, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t i = 0; i < frames; ++i) {
        std::fill(f.begin(), f.end(), kBlack | static_cast<uint32_t>(i));
        // A key frame every 25 frames is one for each second of the file.
        avi.WriteZEMVideo(f.data(), i % 25 == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

// A 640 x 480 frame whose top row (as seen in mode 3) is red; the rest
// carries its own position.
bool WriteRedTop(const std::string& path)
{
    const int32_t w = 640, h = 480;
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, 25.0, 1, 80, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = kBlack | static_cast<uint32_t>((x & 0xff) << 8 | (y & 0xff));
    // The writer takes bottom-up rows: the last row is the top one.
    std::fill(f.end() - w, f.end(), kRed);
    for (int i = 0; i < 2; ++i) avi.WriteZEMVideo(f.data(), 1);
    return avi.CloseZEM() == 0;
}

// The reader gets only a pointer, so cx and cy must be the size it currently puts out, with
// rotation and crop applied. The 16 spare pixels give some room at the end and are cut off again.
// EXPECT is used because an ASSERT cannot return from a function with a value.
std::vector<uint32_t> Frame(CAviFile& avi, int32_t cx, int32_t cy)
{
    std::vector<uint32_t> out(static_cast<size_t>(cx) * cy + 16, 0x12345678u);
    EXPECT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(out.data())), 1);
    out.resize(static_cast<size_t>(cx) * cy);
    return out;
}

// Both movies are written once for the whole suite, since the tests only read them. The folder is
// held by pointer so that it goes away with the suite and not at program exit.
class ClipFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = new avitest::TempDir;
        s_Numbered = s_Dir->Path("numbered.zem");
        s_RedTop = s_Dir->Path("redtop.zem");
        // 1500 frames at 25 fps make 60 s; the clip tests count on this length.
        ASSERT_TRUE(WriteNumbered(s_Numbered, 8, 8, 1500));
        ASSERT_TRUE(WriteRedTop(s_RedTop));
    }
    static void TearDownTestSuite() { delete s_Dir; }
    static avitest::TempDir* s_Dir;
    static std::string s_Numbered, s_RedTop;
};
avitest::TempDir* ClipFixture::s_Dir = nullptr;
std::string ClipFixture::s_Numbered, ClipFixture::s_RedTop;

}  // namespace

TEST(RotateRGB32, MapsEveryPixelAndLeavesOtherAnglesAlone)
{
    // 3 x 2 source: 0 1 2 / 3 4 5.
    const uint32_t src[6] = {0, 1, 2, 3, 4, 5};
    // The 90-degree row reads each source column from bottom to top: the left column 0, 3 becomes
    // the first row 3, 0. The 9s are the fill of dst, which the unsupported angles 45 and 0 must
    // leave as it was.
    struct {
        int32_t deg;
        uint32_t want[6];
    } cases[] = {
        {90, {3, 0, 4, 1, 5, 2}},  // clockwise: 2 wide, 3 high
        {180, {5, 4, 3, 2, 1, 0}}, {270, {2, 5, 1, 4, 0, 3}}, {45, {9, 9, 9, 9, 9, 9}}, {0, {9, 9, 9, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        uint32_t dst[6] = {9, 9, 9, 9, 9, 9};
        RotateRGB32(c.deg, src, 3, 2, dst);
        EXPECT_TRUE(std::equal(dst, dst + 6, c.want)) << c.deg;
    }
}

TEST_F(ClipFixture, WindowGivesClipTimes)
{
    // A negative start means the beginning of the file and a negative end means its end. The
    // window 10 to 25 is 15 s long and starts at frame 10 * 25 = 250.
    struct {
        double start, end;
        double startSec, allSec;
        int32_t firstIndex;
    } cases[] = {
        {-5, -1, 0, 60, 0},
        {-1, -1, 0, 60, 0},
        {10, 25, 10, 15, 250},
        {50, -1, 50, 10, 1250},
    };
    for (const auto& c : cases) {
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(s_Numbered.c_str(), 0, 0, 3, c.start, c.end, 0), CAviFile::kOpenOk);
        EXPECT_EQ(avi.m_StartSec.load(), c.startSec) << c.start;
        EXPECT_EQ(avi.m_VideoPlayIndexNo, c.firstIndex) << c.start;
        EXPECT_NEAR(avi.GetClipAllSec(), c.allSec, 1e-9) << c.start;
        EXPECT_NEAR(avi.GetCurSec(), 0.0, 1e-9);
        // Seeks count from the clip start, while the play index counts from the file start: 2 s
        // into the clip that begins at frame 250 is frame 300.
        avi.SeekTo(2.0);
        EXPECT_EQ(avi.m_VideoPlayIndexNo, c.firstIndex + 50);
        EXPECT_NEAR(avi.GetCurSec(), 2.0, 1e-9);
        double found = -1;
        // The returned index is that of the file, but the time found is that of the clip.
        EXPECT_EQ(avi.GetClipIndexPos(avi.GetVideoStreamNo(), 1.0, 0, &found), c.firstIndex + 25);
        EXPECT_NEAR(found, 1.0, 1e-9);
        // The count runs from the file start to the window's end, not over the window alone: an
        // end of 25 s gives 625, not 375.
        EXPECT_EQ(avi.GetClipIndexNum(avi.GetVideoStreamNo()), c.end >= 0 ? int32_t(c.end * 25) : 1500);
    }
}

TEST_F(ClipFixture, DecodeThreadStampsClipTime)
{
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(s_Numbered.c_str(), 0, 0, 3, 10, 25, 0), CAviFile::kOpenOk);
    avi.SeekTo(0);
    CQue que;
    ASSERT_EQ(avi.StartPlay(&que, nullptr, 0, 3, -1, -1, -1, 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return que.GetContentNum() >= 3; }, kWaitLimit, "frames queued"));
    // Stopping first keeps the thread from adding frames while the queue is read.
    avi.StopPlay();
    for (int i = 0; i < 3; ++i) {
        auto* rec = static_cast<tagVideoQUE*>(que.GetContent(0));
        ASSERT_NE(rec, nullptr);
        // Times start at 0 and step by 1/25 s although the pixels below show file frames 250, 251
        // and 252.
        EXPECT_NEAR(rec->time, i * 0.04, 1e-9);
        uint32_t px = 0;
        std::memcpy(&px, rec->Pixels(), 4);
        EXPECT_EQ(px & 0xffffffu, 250u + i);
        // A record taken from the queue belongs to the caller and has to be freed with
        // FreeVideoQue, also those that are not looked at.
        FreeVideoQue(rec);
    }
    while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);
    // The stop keeps the clip position.
    EXPECT_GE(avi.GetCurSec(), 0.0);
    EXPECT_LT(avi.GetCurSec(), 1.0);
}

TEST_F(ClipFixture, RotationSwapsTheSizeAndTurnsTheFrame)
{
    // With 2 as the second argument width and height come out swapped, in the bitmap header as
    // well as at offsets 32 and 36 of avih; with 3 they stay as stored.
    std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(s_RedTop.c_str(), 2));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoFormat.biWidth, 480);
    EXPECT_EQ(info->videoFormat.biHeight, 640);
    uint32_t avihW = 0, avihH = 0;
    std::memcpy(&avihW, info->avih + 32, 4);
    std::memcpy(&avihH, info->avih + 36, 4);
    EXPECT_EQ(avihW, 480u);
    EXPECT_EQ(avihH, 640u);
    std::unique_ptr<tagAviInfo> plain(CAviFile::GetAviInfo(s_RedTop.c_str(), 3));
    EXPECT_EQ(plain->videoFormat.biWidth, 640);

    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(s_RedTop.c_str(), 0, 0, 3, -1, -1, 0), CAviFile::kOpenOk);
    const std::vector<uint32_t> upright = Frame(avi, 640, 480);
    // Confirms that mode 3 gives the top row first; the comparisons with the turned frame rest on
    // this.
    ASSERT_TRUE(std::all_of(upright.begin(), upright.begin() + 640, [](uint32_t p) { return p == kRed; }));

    // The same object is opened again without a Close in between.
    ASSERT_EQ(avi.ReadOpen(s_RedTop.c_str(), 0, 0, 3, -1, -1, 2), CAviFile::kOpenOk);
    EXPECT_EQ(avi.m_VideoRotation, 90);
    EXPECT_EQ(avi.m_BitmapInfoHeader->biWidth, 480);
    EXPECT_EQ(avi.m_BitmapInfoHeader->biHeight, 640);
    // The raw header keeps the stored size while the other one describes the turned output.
    EXPECT_EQ(avi.m_BitmapInfoHeaderRaw->biWidth, 640);
    const std::vector<uint32_t> turned = Frame(avi, 480, 640);
    std::vector<uint32_t> want(upright.size());
    RotateRGB32(90, upright.data(), 640, 480, want.data());
    EXPECT_EQ(turned, want);
    // A clockwise quarter turn takes the red top row to the right-hand column, number 479.
    for (int32_t y = 0; y < 640; ++y) ASSERT_EQ(turned[static_cast<size_t>(y) * 480 + 479], kRed) << y;

    // A crop of the whole turned frame changes nothing in either RGB layout;
    // one column more is opaque black.
    for (int32_t mode : {0, 3}) {
        avi.SetOutputMode(mode);
        // The second round must not inherit the 481-column crop of the first, as Frame is about to
        // make room for 480 columns.
        avi.ResetTrimming();
        const std::vector<uint32_t> whole = Frame(avi, 480, 640);
        // Crop corners are inclusive, so 0 to 479 is the full 480 columns and 480 asks for one
        // beyond the picture.
        avi.SetTrimming(0, 0, 479, 639);
        EXPECT_EQ(Frame(avi, 480, 640), whole) << mode;
        avi.SetTrimming(0, 0, 480, 639);
        const std::vector<uint32_t> wider = Frame(avi, 481, 640);
        for (int32_t y = 0; y < 640; ++y) {
            ASSERT_EQ(wider[static_cast<size_t>(y) * 481 + 480], kBlack) << mode << " " << y;
            ASSERT_TRUE(std::equal(wider.begin() + y * 481, wider.begin() + y * 481 + 480, whole.begin() + y * 480));
        }
    }
}

TEST_F(ClipFixture, CropBeyondTheLimitIsIgnoredAndCornersAreOrdered)
{
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(s_Numbered.c_str(), 0, 0, 3, -1, -1, 0), CAviFile::kOpenOk);
    // Sorted and inclusive, the corners give columns 0 to 5 and rows 0 to 3, a 6 x 4 crop.
    avi.SetTrimming(5, 3, 0, 0);  // corners in the wrong order
    CQue que;
    avi.SetTrimming(0, 0, 19999, 9);  // refused: the 6 x 4 crop stays
    // The width of this crop does not fit in 32 bits, so the limit check has to cope with the
    // overflow.
    avi.SetTrimming(INT32_MIN, 0, INT32_MAX, 9);
    ASSERT_EQ(avi.StartPlay(&que, nullptr, 0, 3, -1, -1, -1, 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return que.GetContentNum() >= 1; }, kWaitLimit, "a frame"));
    avi.StopPlay();
    auto* rec = static_cast<tagVideoQUE*>(que.GetContent(0));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->cx, 6);
    EXPECT_EQ(rec->cy, 4);
    EXPECT_EQ(rec->size, 6 * 4 * 4);
    FreeVideoQue(rec);
    while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);
}

// Audio delay 2 s through the decode thread on the clip [2, -1]: at clip
// time 0.5, 1.5 s of silence and then the sound from the clip start; at
// clip time 5 the sound from 3 s into the clip.
TEST(ClipAudioDelay, CountedFromTheClip)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("s.zem");
    playtest::SoundMovie m;
    m.codec = 1;
    m.fps = 25.0;
    m.frames = 250;
    m.rate = 8000;
    std::vector<std::vector<uint8_t>> chunks;
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, &chunks));
    std::vector<uint8_t> all;
    for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    // 8000 sample frames a second at 4 bytes each.
    constexpr size_t kPerSec = 8000 * 4;
    struct {
        double at;
        size_t silence;  // bytes, to one sample frame
        size_t from;     // byte of the file's sound that follows
    } cases[] = {
        {0.5, kPerSec * 152 / 100, 2 * kPerSec},  // the frame on screen at 0.5 is at 0.48
        {5.0, 0, 5 * kPerSec},
    };
    for (const auto& c : cases) {
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 255, 2.0, -1, 0), CAviFile::kOpenOk);
        avi.SeekTo(c.at);
        // The lead-in counts whole milliseconds from the frame's time.
        const size_t silence = static_cast<size_t>(std::max(2.0 - avi.GetCurSec(), 0.0) * 1000.0) * 32;
        EXPECT_LE(c.silence - std::min(c.silence, silence), 32u) << c.at;
        CRingBuf ring;
        ring.AllocBuf(192000);
        ASSERT_EQ(avi.StartPlay(nullptr, &ring, 0, 255, -1, -1, -1, 1, 2.0), 1);
        const playtest::Drained d = playtest::Drain(avi, false, true);
        ASSERT_TRUE(d.ended);
        // An exact length shows that no sound is lost or repeated where the silence ends or at the
        // end of the file.
        ASSERT_EQ(d.pcm.size(), silence + all.size() - c.from) << c.at;
        EXPECT_TRUE(std::all_of(d.pcm.begin(), d.pcm.begin() + static_cast<ptrdiff_t>(silence),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(d.pcm.begin() + static_cast<ptrdiff_t>(silence), d.pcm.end(),
                               all.begin() + static_cast<ptrdiff_t>(c.from)))
            << c.at;
    }
}

TEST(ClipAudioDelay, DamagedDelaysAreNone)
{
    // Beyond an hour either way, or not a finite number, a delay counts as 0; exactly 3600 and
    // -3600 are still accepted.
    for (double d : {3600.5, -7200.0, double(NAN), double(INFINITY)}) EXPECT_EQ(CAviFile::SaneAudioDelay(d), 0.0) << d;
    for (double d : {3600.0, -3600.0, 0.25}) EXPECT_EQ(CAviFile::SaneAudioDelay(d), d);
}

TEST_F(ClipFixture, HandOverMovesQueuedFramesAndKeepsRunning)
{
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(s_Numbered.c_str(), 0, 0, 3, 10, -1, 0), CAviFile::kOpenOk);
    CQue first, second;
    ASSERT_EQ(avi.StartPlay(&first, nullptr, 0, 3, -1, -1, -1, 0, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return first.GetContentNum() >= 4; }, kWaitLimit, "4 frames"));
    // The thread has to be paused before the old queue is trimmed and inspected, or it would go on
    // adding frames.
    ASSERT_EQ(avi.SetDecodePause(1), 1);
    const uint32_t waits = avi.PauseWaitCount();
    EXPECT_EQ(avi.SetDecodePause(1), 1);  // already paused: no wait
    EXPECT_EQ(avi.PauseWaitCount(), waits);
    // Keep exactly 4 in the old queue.
    while (first.GetContentNum() > 4) FreeVideoQue(static_cast<tagVideoQUE*>(first.GetContent(0)));
    std::vector<double> times;
    {
        // The records are taken out to read their times and put back in the same order, so the
        // hand-over finds the queue as it was.
        std::vector<tagVideoQUE*> held;
        while (auto* q = static_cast<tagVideoQUE*>(first.GetContent(0))) held.push_back(q);
        for (auto* q : held) {
            times.push_back(double{q->time});  // a copy: the member is not aligned
            first.SetContent(q);
        }
    }
    ASSERT_EQ(times.size(), 4u);
    // Starting with a second queue while paused moves the waiting frames over and lets the thread
    // run on.
    ASSERT_EQ(avi.StartPlay(&second, nullptr, 0, 0, 1, 1, 1, 0, 0), 1);
    EXPECT_EQ(first.GetContentNum(), 0);
    // Only 4 frames were handed over, so a count of 6 means that at least two were decoded
    // afterwards.
    ASSERT_TRUE(WaitUntil([&] { return second.GetContentNum() >= 6; }, kWaitLimit, "the thread goes on"));
    avi.StopPlay();
    for (size_t i = 0; i < times.size(); ++i) {
        auto* q = static_cast<tagVideoQUE*>(second.GetContent(0));
        ASSERT_NE(q, nullptr);
        // The moved frames come first, in their old order, with times lowered by the 10 s of the
        // clip start: 0.04 would become -9.96.
        EXPECT_NEAR(q->time, times[i] - 10.0, 1e-9) << i;
        FreeVideoQue(q);
    }
    while (auto* q = static_cast<tagVideoQUE*>(second.GetContent(0))) FreeVideoQue(q);
}

TEST_F(ClipFixture, StopPauseHandOverCloseRounds)
{
    // Queues and ring are declared outside the loop so that they outlive each reader, whose thread
    // may use them until it is closed.
    CQue a, b;
    CRingBuf ring;
    ring.AllocBuf(65536);
    for (int round = 0; round < 200; ++round) {
        CAviFile avi;
        // The start, rotation, crop, hand-over and stop choices repeat together only after 420
        // rounds, so the 200 rounds are all different combinations.
        ASSERT_EQ(avi.ReadOpen(s_Numbered.c_str(), 0, 0, 3, round % 7, -1, round % 5), CAviFile::kOpenOk);
        // 10 x 10 is larger than the 8 x 8 movie, so these rounds also run a crop that reaches
        // beyond the picture.
        if (round % 3 == 0) avi.SetTrimming(0, 0, 9, 9);
        ASSERT_EQ(avi.StartPlay(&a, &ring, round % 2, 3, -1, -1, -1, 0, 0), 1);
        if (round % 2 == 0) {
            avi.SetDecodePause(1);
            avi.StartPlay(&b, nullptr, 0, 3, -1, -1, -1, 0, 0);
            // A pause asked for right after the hand-over ended the last one
            // is acknowledged, also when the thread had not yet woken.
            EXPECT_EQ(avi.SetDecodePause(1), 1) << "round " << round;
            avi.SetPlayEnv(&a, &ring, round % 7, -1);
        }
        if (round % 4 == 0) avi.StopPlay();
        // Close (the destructor) stops what still runs.
        while (auto* q = static_cast<tagVideoQUE*>(b.GetContent(0))) FreeVideoQue(q);
        // The queues are emptied again after the close, because the thread may have added frames
        // until then; the next round starts with both empty.
        if (round % 4 != 0) avi.Close();
        while (auto* q = static_cast<tagVideoQUE*>(a.GetContent(0))) FreeVideoQue(q);
        while (auto* q = static_cast<tagVideoQUE*>(b.GetContent(0))) FreeVideoQue(q);
        ring.Reset();
    }
}

// An hour of lead-in comes as silence piece by piece (nothing of that size
// is made at once), and a stop ends it at any point.
TEST(ClipAudioDelay, HourLeadInIsSilenceAndStops)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("h.zem");
    playtest::SoundMovie m;
    m.frames = 25;
    m.fps = 25.0;
    m.rate = 48000;
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, nullptr));
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 255, -1, -1, 0), CAviFile::kOpenOk);
    CRingBuf ring;
    ring.AllocBuf(65536);
    ASSERT_EQ(avi.StartPlay(nullptr, &ring, 0, 255, -1, -1, -1, 1, 3600.0), 1);
    std::vector<uint8_t> got(4096);
    size_t read = 0;
    bool silent = true;
    // 4 MiB are about 22 s of the hour at 192000 bytes a second, many times the 65536 bytes of the
    // ring, so the silence has to be produced while it is being read.
    while (read < (4u << 20)) {
        const int32_t n = ring.Read(got.data(), 4096, 1000);
        ASSERT_GT(n, 0) << "the lead-in stalled after " << read << " bytes";
        silent = silent && std::all_of(got.begin(), got.begin() + n, [](uint8_t b) { return b == 0; });
        read += static_cast<size_t>(n);
    }
    EXPECT_TRUE(silent);
    // The hour is far from over and nobody reads the ring any more, so the stop has to end a
    // thread that may be waiting for room.
    avi.StopPlay();
    EXPECT_EQ(avi.m_ThreadBusy.load(), 0u);
}
