// The background jobs of CZEMEncode through the movie handle layer's job
// operations: conversions to ZEM and MP4, range copies, repair, and how
// each failure ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "PlayerJobs.h"
#include "ZEMEncode.h"
#include "ZEMPlayerJNI.h"
#include "avf_test_support.h"
#include "detail/JobDetail.h"
#include "play_support.h"
#include "zem_movie_fixture.h"

using namespace zemplayer;

namespace {

using zemtest::TempDir;

// A path counts as present when stat succeeds, whatever kind of entry it is, and a stat error of
// any sort reads as absent.
bool Exists(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

// Waits for the current job to end (progress -1) and returns its result.
int32_t WaitJob(int seconds = 120)
{
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (CPlayerJobs::GetJobProgress() != -1) {
        if (std::chrono::steady_clock::now() > deadline) {
            // On timeout the job is aborted first, so it does not go on working behind the test
            // that has given up on it. The 99 returned here is paired with a recorded failure.
            CPlayerJobs::AbortJob();
            ADD_FAILURE() << "job did not end";
            return 99;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return CPlayerJobs::GetJobResult();
}

// Peak signal-to-noise ratio in dB over the first three bytes of each 4-byte pixel; the fourth
// byte is ignored. An error of 8 in every compared byte gives a mean square of 64 and 10 x
// log10(65025 / 64), about 30.1 dB, so the limit of 30 used by the tests allows roughly 8 levels
// of error.
double Psnr(const zemfixture::Bytes& a, const zemfixture::Bytes& b)
{
    double se = 0;
    size_t n = 0;
    // The double bound compares just the pixels both pictures have, so a difference in size does
    // not lower the result.
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = 0; c < 3; ++c, ++n) se += std::pow(double(a[i + c]) - double(b[i + c]), 2);
    // Identical pictures would divide by zero below, so they get 99. Input without a whole pixel
    // also ends here, which is why callers check separately that pictures were read.
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

// Recipe for a generated source file. The defaults give 10 frames at 10 fps, that is one second
// without sound, with key frames at 0 and 5.
struct SourceMovie {
    int32_t codec = 1;
    int32_t w = 64;
    int32_t h = 48;
    double fps = 10;
    int32_t frames = 10;
    int32_t keyEvery = 5;
    int32_t rate = 0;  // 0 = no sound
    int32_t adpcm = 0;
    bool smooth = false;
};

// 16-bit stereo PCM of frame f's time span: a ramp that differs per sample.
std::vector<uint8_t> Pcm(const SourceMovie& s, int32_t f)
{
    // Truncated to whole samples: 44100 Hz at 10 fps gives 4410 samples, or 17640 bytes at 4 bytes
    // per stereo sample.
    const int32_t samples = static_cast<int32_t>(s.rate / s.fps);
    std::vector<uint8_t> out(static_cast<size_t>(samples) * 4);
    for (int32_t i = 0; i < samples * 2; ++i) {
        // The counter runs on across frames, so the sound has no break at a frame edge. Values
        // start at -10000, then -9963, and wrap within -10000 to 9999. As 37 shares no factor with
        // 20000, the pattern repeats only after 20000 values, so a cut that is off by a few
        // samples shows up in a byte comparison.
        const int16_t v = static_cast<int16_t>((f * samples * 2 + i) * 37 % 20000 - 10000);
        std::memcpy(out.data() + 2 * i, &v, 2);
    }
    return out;
}

// Writes the movie that the recipe describes and returns true only if both the open and the close
// succeed. Channels and bit depth are passed as 0 when there is no sound rate, so a silent recipe
// asks for no audio format.
bool WriteSource(const std::string& path, const SourceMovie& s)
{
    CAviFile wr;
    if (!wr.WriteOpenZEM(path.c_str(), s.w, s.h, s.fps, s.codec, 90, s.rate, s.rate ? 2 : 0, s.rate ? 16 : 0, s.adpcm,
                         0, 1))
        return false;
    for (int32_t f = 0; f < s.frames; ++f) {
        const std::vector<uint32_t> px = zemfixture::Picture(s.w, s.h, f, s.smooth);
        // With keyEvery at 5, frames 0, 5, 10 and so on are keys. Tests that cut or count frames
        // rely on these positions.
        wr.WriteZEMVideo(px.data(), f % s.keyEvery == 0);
        // Sound goes in one block per frame, right after its picture, so block f covers the same
        // time span as frame f.
        if (s.rate) {
            std::vector<uint8_t> pcm = Pcm(s, f);
            wr.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size()));
        }
    }
    return wr.CloseZEM() == 0;
}

// What the tests compare of an output file. ok stays false if the file can't be opened or its
// chunks can't be read, so check it before trusting the other fields.
struct MovieInfo {
    bool ok = false;
    double fps = 0;
    uint32_t fourcc = 0;
    int32_t w = 0, h = 0;
    bool audio = false;
    std::vector<zemfixture::Chunk> chunks;
};

// Reads the file in two passes: CAviFile supplies the stream facts and is closed, then ReadMovie
// collects the chunks, for which it needs the width and height found in the first pass.
MovieInfo ReadInfo(const std::string& path)
{
    MovieInfo m;
    CAviFile r;
    if (r.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return m;
    m.fps = r.GetFrameRate();
    m.fourcc = r.m_BitmapInfoHeader ? r.m_BitmapInfoHeader->biCompression : 0;
    m.w = r.m_FrameWidth;
    m.h = r.m_FrameHeight;
    m.audio = r.GetAudioStreamNo() >= 0;
    r.Close();
    m.ok = zemfixture::ReadMovie(path, m.w, m.h, &m.chunks, nullptr);
    return m;
}

class JobTest : public ::testing::Test {
protected:
    // Job state and these settings are static and outlive the fixture, so they are put back after
    // each test. The abort comes first: a failed ASSERT can leave a job running, and it must end
    // before the settings change and before m_Dir is destroyed.
    void TearDown() override
    {
        CPlayerJobs::AbortJob();
        CPlayerJobs::SetJobFilterParams(0, 75, 75);
        CZEMEncode::SetSourceStallForTest(0);
        CZEMEncode::SetStallLimitForTest(0);
    }
    TempDir m_Dir;
};

TEST_F(JobTest, TenFpsToThirtyWritesEachPictureThenTwoEmptyFrames)
{
    const std::string src = m_Dir / "src.zem", out = m_Dir / "out.zem";
    ASSERT_TRUE(WriteSource(src, {}));
    // After the paths come codec 7 and a key interval of 30; the last two arguments are the output
    // height, where 0 keeps the source size, and the output frame rate.
    CPlayerJobs::StartDCTJob(src.c_str(), out.c_str(), 7, 30, 50, 0, 30);
    ASSERT_EQ(WaitJob(), 0);
    const MovieInfo m = ReadInfo(out);
    ASSERT_TRUE(m.ok);
    EXPECT_NEAR(m.fps, 30.0, 0.01);
    EXPECT_EQ(m.fourcc, CAviFile::ZEMCodecFourCC(7));
    EXPECT_FALSE(m.audio) << "a source without sound gives no audio stream";
    // One second of source at 30 fps makes 30 chunks. Each source picture covers three of them:
    // chunks 0, 3, 6 and so on carry data and the two after each are empty.
    ASSERT_EQ(m.chunks.size(), 30u);
    for (size_t i = 0; i < m.chunks.size(); ++i) EXPECT_EQ(m.chunks[i].payload.empty(), i % 3 != 0) << "chunk " << i;
    EXPECT_TRUE(m.chunks[0].key);
}

TEST_F(JobTest, KeyIntervalBelowOneMakesEveryFrameAKey)
{
    const std::string src = m_Dir / "src.zem";
    SourceMovie s;
    // Matches the output rate of the job, so no empty frames are added and the 10 source frames
    // give exactly 10 chunks.
    s.fps = 30;
    ASSERT_TRUE(WriteSource(src, s));
    // interval, key frames expected among the 10 frames
    const struct {
        int32_t interval;
        // An interval of 4 puts keys at frames 0, 4 and 8, hence 3 among 10 frames.
        int32_t keys;
    } rows[] = {{0, 10}, {-3, 10}, {1, 10}, {4, 3}};
    for (const auto& row : rows) {
        const std::string out = m_Dir / ("k" + std::to_string(row.interval) + ".zem");
        CPlayerJobs::StartDCTJob(src.c_str(), out.c_str(), 6, row.interval, 50, 0, 30);
        ASSERT_EQ(WaitJob(), 0) << row.interval;
        const MovieInfo m = ReadInfo(out);
        ASSERT_EQ(m.chunks.size(), 10u);
        int32_t keys = 0;
        for (const auto& c : m.chunks) keys += c.key ? 1 : 0;
        EXPECT_EQ(keys, row.keys) << "interval " << row.interval;
    }
}

TEST_F(JobTest, SoundIsConvertedAndScaledPictureKeepsAspect)
{
    const std::string src = m_Dir / "src.zem", out = m_Dir / "out.zem";
    SourceMovie s;
    s.rate = 48000;  // above the output rate: low-pass, then conversion
    s.fps = 10;
    s.frames = 20;
    ASSERT_TRUE(WriteSource(src, s));
    // Height 30 asks for scaling; the output rate of 10 equals the source rate, so the 20 frames
    // still last 2 s.
    CPlayerJobs::StartDCTJob(src.c_str(), out.c_str(), 7, 10, 50, 30, 10);
    ASSERT_EQ(WaitJob(), 0);
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(out.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    EXPECT_EQ(r.m_FrameHeight, 30);
    EXPECT_EQ(r.m_FrameWidth, 40);  // trunc(30 x 64 / 48) rounded down to even
    ASSERT_GE(r.GetAudioStreamNo(), 0);
    WAVEFORMATEX wf{};
    ASSERT_TRUE(zemjob::ReadAudioFormat(r, &wf));
    EXPECT_EQ(wf.nSamplesPerSec, 44100u);
    EXPECT_EQ(wf.nChannels, 2);
    // The pictures (2 s) run on with empty frames while the last sound
    // block (padded with silence) still plays: at most one frame more.
    EXPECT_GE(r.GetAllSec(), 2.0 - 1e-9);
    // One frame at 10 fps is 0.1 s, which gives the upper bound of 2.1 s. The 1e-9 absorbs
    // floating-point rounding.
    EXPECT_LE(r.GetAllSec(), 2.1 + 1e-9);
}

TEST_F(JobTest, Mp4JobWritesH264AndAacAtTheAskedHeight)
{
    // The checks below read ffprobe's report, so without the tool there is nothing to compare.
    if (avftest::FindTool("ffprobe").empty()) GTEST_SKIP() << "no ffprobe";
    const std::string src = m_Dir / "src.zem", out = m_Dir / "out.mp4";
    SourceMovie s;
    s.rate = 44100;
    s.frames = 20;
    ASSERT_TRUE(WriteSource(src, s));
    CPlayerJobs::StartMP4Job(src.c_str(), out.c_str(), 60, 36, 30);
    ASSERT_EQ(WaitJob(), 0);
    const avftest::Probe p = avftest::ProbeFile(out);
    const auto* v = p.First("video");
    const auto* a = p.First("audio");
    // Both streams must exist before their fields are read, because First's results are
    // dereferenced from here on.
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->at("codec_name"), "h264");
    EXPECT_EQ(v->at("height"), "36");
    EXPECT_EQ(std::stoi(v->at("width")) % 2, 0);
    EXPECT_EQ(a->at("codec_name"), "aac");
    // The source has 44100 Hz sound, so this rate shows that the MP4 job resampled it.
    EXPECT_EQ(a->at("sample_rate"), "48000");
    EXPECT_EQ(a->at("channels"), "2");
}

TEST_F(JobTest, FailuresEndWithANegativeResultAndNoOutput)
{
    const std::string src = m_Dir / "src.zem";
    ASSERT_TRUE(WriteSource(src, {}));
    const std::string zem8 = m_Dir / "zem8.zem";
    SourceMovie s8;
    s8.codec = 8;
    ASSERT_TRUE(WriteSource(zem8, s8));
    const std::string missing = m_Dir / "missing.zem";
    const std::string noDir = m_Dir / "no/such/dir/out.zem";
    // Each row holds a callable that takes the output path, so one loop can start different kinds
    // of job. The first range row has start and end both at 0.5: an empty range is refused with
    // the same result as a reversed one.
    const struct {
        const char* name;
        std::function<void(const std::string&)> start;
        int32_t result;
    } rows[] = {
        {"missing source",
         [&](const std::string& o) { CPlayerJobs::StartDCTJob(missing.c_str(), o.c_str(), 7, 30, 50, 0, 30); },
         CZEMEncode::kFailSource},
        {"range end before start",
         [&](const std::string& o) { CPlayerJobs::StartRangeJob(src.c_str(), o.c_str(), 0.5, 0.5); },
         CZEMEncode::kFailBadRange},
        {"range end earlier",
         [&](const std::string& o) { CPlayerJobs::StartRangeJob(src.c_str(), o.c_str(), 0.6, 0.2); },
         CZEMEncode::kFailBadRange},
        {"ZEM8 repair", [&](const std::string& o) { CPlayerJobs::StartRepairJob(zem8.c_str(), o.c_str()); },
         CZEMEncode::kFailRepair},
        {"missing repair source",
         [&](const std::string& o) { CPlayerJobs::StartRepairJob(missing.c_str(), o.c_str()); },
         CZEMEncode::kFailRepair},
    };
    int n = 0;
    for (const auto& row : rows) {
        // A new name per row keeps a file left by one case from affecting the existence check of
        // the next.
        const std::string out = m_Dir / ("fail" + std::to_string(n++) + ".zem");
        row.start(out);
        EXPECT_EQ(WaitJob(), row.result) << row.name;
        EXPECT_FALSE(Exists(out)) << row.name;
    }
    // Here the source is good and the output's directory does not exist, so the failure comes from
    // opening the output and not from reading.
    CPlayerJobs::StartMP4Job(src.c_str(), noDir.c_str(), 50, 0, 30);
    EXPECT_EQ(WaitJob(), CZEMEncode::kFailOutput);
}

TEST_F(JobTest, FileSizeLimitFailsTheJobAndRemovesTheOutput)
{
    const std::string src = m_Dir / "src.zem", out = m_Dir / "out.zem";
    SourceMovie s;
    s.w = 320;
    s.h = 240;
    s.fps = 30;
    s.frames = 60;
    // The source is written before the limit is lowered, since the limit would apply to it too.
    ASSERT_TRUE(WriteSource(src, s));
    // The limit holds for the whole test process while the job runs; the
    // test writes nothing else meanwhile.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write fails with an error instead, and the job can report it.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops to 1 MiB. Keeping the old hard limit lets the process raise the
    // soft one again without privileges. The 60 pictures hold 18,432,000 bytes as 32-bit pixels,
    // which leaves ample room for the output to pass the limit.
    rlimit lim{1024 * 1024, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    CPlayerJobs::StartDCTJob(src.c_str(), out.c_str(), 1, 30, 50, 0, 30);
    const int32_t result = WaitJob();
    // Limit and handler are restored before the expectations, so whatever gtest writes for a
    // failure is not bound by them.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, CZEMEncode::kFailWrite);
    EXPECT_FALSE(Exists(out));
}

TEST_F(JobTest, AbortReturnsAtOnceWithProgressMinusOne)
{
    const std::string src = m_Dir / "src.zem", out = m_Dir / "out.zem";
    SourceMovie s;
    s.w = 320;
    s.h = 240;
    s.fps = 30;
    s.frames = 300;
    ASSERT_TRUE(WriteSource(src, s));
    CPlayerJobs::SetJobFilterParams(3, 75, 75);  // slow it down
    CPlayerJobs::StartDCTJob(src.c_str(), out.c_str(), 7, 30, 50, 0, 30);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the job has made some progress, so that the abort hits a job at work with its
    // output already open. Since -1 is also below 1, a job that ended early keeps this loop going
    // until the deadline.
    while (CPlayerJobs::GetJobProgress() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CPlayerJobs::AbortJob();
    // Read directly after AbortJob with no wait between, so the abort must have taken full effect
    // by the time it returns.
    EXPECT_EQ(CPlayerJobs::GetJobProgress(), -1);
    EXPECT_EQ(CPlayerJobs::GetJobResult(), CZEMEncode::kResultAborted);
    EXPECT_TRUE(Exists(out)) << "an aborted output is closed, not removed";
}

TEST_F(JobTest, StarvedSourceStillGivesTheWholeMovieAndASilentOneFails)
{
    const std::string src = m_Dir / "src.zem", out = m_Dir / "out.zem";
    SourceMovie s;
    s.fps = 30;
    ASSERT_TRUE(WriteSource(src, s));
    // No source data for 2.5 s, longer than the old 2000-poll limit.
    CZEMEncode::SetSourceStallForTest(2500);
    CPlayerJobs::StartDCTJob(src.c_str(), out.c_str(), 7, 30, 50, 0, 30);
    ASSERT_EQ(WaitJob(), 0);
    EXPECT_EQ(ReadInfo(out).chunks.size(), 10u);

    // The 2.5 s stall set above is still in force and now exceeds the stall limit, so the same job
    // has to give up.
    CZEMEncode::SetStallLimitForTest(300);
    CPlayerJobs::StartDCTJob(src.c_str(), out.c_str(), 7, 30, 50, 0, 30);
    EXPECT_EQ(WaitJob(), CZEMEncode::kFailStalled);
    // The first job left a complete file at this path, so the check also shows that the failed
    // second job does not leave that older file behind.
    EXPECT_FALSE(Exists(out));
}

}  // namespace

namespace {

// The sound bytes of a file's audio stream, chunk by chunk.
std::vector<zemfixture::Bytes> AudioChunks(const std::string& path)
{
    // Stays empty if the file can't be opened or has no audio stream; callers can't tell the two
    // apart.
    std::vector<zemfixture::Bytes> out;
    CAviFile r;
    if (r.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return out;
    const int32_t as = r.GetAudioStreamNo();
    // The stream number is tested first, so a negative one is not passed to GetIndexNum.
    for (int32_t i = 0; as >= 0 && i < r.GetIndexNum(as); ++i) {
        int64_t pos = 0;
        uint32_t word = 0;
        r.GetDataIndex(as, i, &pos, &word);
        // The low 31 bits of the index word are the chunk's length in bytes; the top bit is not
        // part of it and would make the buffer huge if left in.
        zemfixture::Bytes b(word & 0x7fffffffu);
        // An empty chunk skips the read but is still added, so positions in the result match chunk
        // numbers in the file.
        if (!b.empty()) r.GetFileData(pos, static_cast<uint32_t>(b.size()), b.data());
        out.push_back(std::move(b));
    }
    return out;
}

// Joining the chunks lets sound be compared by byte position, whatever block sizes the two files
// use.
zemfixture::Bytes Joined(const std::vector<zemfixture::Bytes>& chunks)
{
    zemfixture::Bytes all;
    for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
}

}  // namespace

// One row per codec family; the cut lies between key frames (keys at 0, 5).
TEST_F(JobTest, RangeSplitsAtTheFrameHoldingTheCut)
{
    // lossless decides how the first picture of part two is judged: exact equality or a PSNR
    // limit. Lossy rows also use smooth pictures.
    const struct {
        const char* name;
        int32_t codec;
        int32_t rate;
        int32_t adpcm;
        bool lossless;
    } rows[] = {
        {"ZEM1", 0, 44100, 0, true},     {"ZEM0", 1, 44100, 0, true}, {"ZEM6", 6, 44100, 0, false},
        {"ZEM7", 7, 44100, 0, false},    {"ZEM8", 8, 44100, 0, true}, {"ZEM7 adpcm", 7, 44100, 1, false},
        {"ZEM7 silent", 7, 0, 0, false},
    };
    // 0.75 x 10 is 7.5, the middle of frame 7, so the cut falls on neither a frame edge nor a key
    // frame.
    const double t = 0.75;  // frame 7 at 10 fps, between the keys 5 and 10
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SourceMovie s;
        s.codec = row.codec;
        s.rate = row.rate;
        s.adpcm = row.adpcm;
        // 15 frames last 1.5 s, the end time given to the second job, and put a third key at frame
        // 10, after the cut.
        s.frames = 15;
        s.smooth = !row.lossless;
        const std::string src = m_Dir / "src.zem", one = m_Dir / "one.zem", two = m_Dir / "two.zem";
        ASSERT_TRUE(WriteSource(src, s));
        CPlayerJobs::StartRangeJob(src.c_str(), one.c_str(), 0, t);
        ASSERT_EQ(WaitJob(), 0);
        CPlayerJobs::StartRangeJob(src.c_str(), two.c_str(), t, 1.5);
        ASSERT_EQ(WaitJob(), 0);

        std::vector<zemfixture::Chunk> srcChunks, oneChunks, twoChunks;
        std::vector<zemfixture::Bytes> srcPics, twoPics;
        ASSERT_TRUE(zemfixture::ReadMovie(src, s.w, s.h, &srcChunks, &srcPics));
        ASSERT_TRUE(zemfixture::ReadMovie(one, s.w, s.h, &oneChunks, nullptr));
        ASSERT_TRUE(zemfixture::ReadMovie(two, s.w, s.h, &twoChunks, &twoPics));
        if (row.rate == 0) {
            // Copied from the key frame at or before the cut, unchanged.
            ASSERT_EQ(twoChunks.size(), 10u);
            EXPECT_TRUE(twoChunks[0].key);
            EXPECT_EQ(twoChunks[0].payload, srcChunks[5].payload);
            // Frames 0 to 6. Frames 5 and 6 are thus in both parts.
            EXPECT_EQ(oneChunks.size(), 7u);
            continue;
        }
        // Part one ends before the frame holding the cut (it may be padded
        // with empty frames while its sound runs on).
        ASSERT_GE(oneChunks.size(), 7u);
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(oneChunks[i].payload, srcChunks[i].payload) << i;
        for (size_t i = 7; i < oneChunks.size(); ++i) EXPECT_TRUE(oneChunks[i].payload.empty()) << i;
        // Frames 7 to 14 are 8 chunks; there may be more if empty frames pad the end.
        ASSERT_GE(twoChunks.size(), 8u);
        // Frame 7 is not a key in the source, so with sound present the job has to encode it anew
        // as one. That is why lossy rows can't be compared byte for byte here.
        EXPECT_TRUE(twoChunks[0].key);
        if (row.lossless)
            EXPECT_EQ(twoPics[0], srcPics[7]) << Psnr(twoPics[0], srcPics[7]);
        else
            EXPECT_GE(Psnr(twoPics[0], srcPics[7]), 30.0);
        // From the next key frame on the chunks are the source's.
        EXPECT_EQ(twoChunks[3].payload, srcChunks[10].payload);
        const auto srcAudio = AudioChunks(src);
        const auto twoAudio = AudioChunks(two);
        ASSERT_FALSE(twoAudio.empty());
        if (row.adpcm) {
            // Starts with the chunk holding the cut: the eighth 0.1 s block.
            EXPECT_EQ(twoAudio[0], srcAudio[7]);
        } else {
            const zemfixture::Bytes all = Joined(srcAudio), part = Joined(twoAudio);
            // Truncating to whole samples before multiplying by 4 keeps the offset on a stereo
            // sample boundary: 0.75 x 44100 is 33075 samples, or byte 132300.
            const size_t from = static_cast<size_t>(t * 44100) * 4;
            ASSERT_GE(part.size(), 4u);
            ASSERT_LE(from + 4, all.size());
            // Compares the shorter of the two lengths, so sound past the source's end is ignored.
            EXPECT_EQ(0, std::memcmp(part.data(), all.data() + from, std::min(part.size(), all.size() - from)));
        }
    }
}

// The recording of RepairJobOpensAKilledRecording, run in its own process.
TEST(JobRecorderChild, DISABLED_Zem)
{
    std::string path;
    int ready = -1;
    // Run without a parent that set it up as a recorder, this skips at once, which matters because
    // the loop below has no exit of its own.
    if (!playtest::RecorderChild(&path, &ready)) GTEST_SKIP();
    CAviFile w;
    ASSERT_TRUE(w.WriteOpenZEM(path.c_str(), 64, 48, 30.0, 7, 80, 44100, 2, 16, 1, 0, 1));
    // One frame of silence: 44100 / 30 is 1470 samples at 4 bytes each.
    std::vector<uint8_t> pcm(5880, 0);
    for (int32_t i = 0;; ++i) {
        const std::vector<uint32_t> px = zemfixture::Picture(64, 48, i, true);
        w.WriteZEMVideo(px.data(), i % 10 == 0);
        w.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size()));
        // Flushes after frames 29, 59, 89 and so on. By the ready signal at frame 70, 60 frames
        // have been flushed, the least the repair is expected to bring back.
        if (i % 30 == 29) playtest::FlushRecording(w);
        const char c = 1;
        if (i == 70) {
            ASSERT_EQ(write(ready, &c, 1), 1);
        }
        // Once the parent has been told, the loop slows down, so the file grows less while waiting
        // to be killed.
        if (i >= 70) usleep(200);
    }
}

TEST_F(JobTest, RepairJobOpensAKilledRecording)
{
    const std::string rec = m_Dir / "rec.zem", fixed = m_Dir / "fixed.zem";
    // The string must match the name of the child test above, or the wrong test or none would run.
    ASSERT_TRUE(playtest::KillRecorderWhenReady("JobRecorderChild.DISABLED_Zem", rec));
    CPlayerJobs::StartRepairJob(rec.c_str(), fixed.c_str());
    ASSERT_EQ(WaitJob(), 0);
    const MovieInfo m = ReadInfo(fixed);
    ASSERT_TRUE(m.ok);
    // The kill can land at any later frame, so there is a lower bound here and no exact count.
    EXPECT_GE(m.chunks.size(), 60u);
    EXPECT_TRUE(m.audio);
    if (!avftest::FindTool("ffprobe").empty()) {
        const avftest::Probe p = avftest::ProbeFile(fixed);
        EXPECT_EQ(p.Count("video"), 1);
        EXPECT_EQ(p.Count("audio"), 1);
    }
}

// Pictures keep their orientation and colours through each frame layout
// of the DCT job (RGB, YV12, DCT+).
TEST_F(JobTest, ConversionKeepsThePictureUpright)
{
    const std::string src = m_Dir / "src.zem";
    SourceMovie s;
    s.fps = 30;
    s.smooth = true;
    ASSERT_TRUE(WriteSource(src, s));
    std::vector<zemfixture::Chunk> chunks;
    std::vector<zemfixture::Bytes> want;
    // The reference is the source as decoded, not as drawn, so the comparison measures what the
    // conversion alone changes.
    ASSERT_TRUE(zemfixture::ReadMovie(src, s.w, s.h, &chunks, &want));
    for (int32_t codec : {1, 0, 7}) {
        const std::string out = m_Dir / ("c" + std::to_string(codec) + ".zem");
        CPlayerJobs::StartDCTJob(src.c_str(), out.c_str(), codec, 30, 90, 0, 30);
        ASSERT_EQ(WaitJob(), 0) << codec;
        std::vector<zemfixture::Bytes> got;
        chunks.clear();
        ASSERT_TRUE(zemfixture::ReadMovie(out, s.w, s.h, &chunks, &got));
        // Guards the access to got[0] below.
        ASSERT_FALSE(got.empty());
        EXPECT_GE(Psnr(got[0], want[0]), 30.0) << "codec " << codec;
    }
}
