// Analysis files end to end: the range split, the peak and sum rules, the
// writer (temporary name, failures, a file-size limit), and the four
// workers over movies made at test time.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Analysis.h"
#include "AudioExport.h"
#include "ControllerFixture.h"
#include "EditorState.h"
#include "ThreadJoin.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

namespace fs = std::filesystem;

// Appends the output options to the given inputs and runs ffmpeg once. The "-t" before the output
// name cuts the result to `sec` (60.0 is passed as "60.000000"), so sources may be longer. The
// sound is stored as PCM because a lossy codec would change the sample values that the peak tests
// compare exactly.
bool Mov(const std::string& out, const std::vector<std::string>& inputs, double sec)
{
    std::vector<std::string> a = inputs;
    const std::string d = std::to_string(sec);
    a.insert(a.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-t", d, out});
    return avftest::Ffmpeg(a);
}

// The chain stops at the first ffmpeg call that fails and the result is false. The two geq clips
// are coded with "-qp 0", lossless, so their brightness steps survive: 20+N*6 runs from 20 to 194
// over 30 frames and 40+N*10 from 40 to 180 over 15. No two neighbouring frames are equal, not
// even where the second clip follows the first (194, then 40).
bool MakeFixtures(const std::string& dir)
{
    // A full-scale square wave (+1 and -1: 32767 and -32768) and silence,
    // 60 s each under a small picture; white 320 x 240 frames; a 30 fps
    // and a 15 fps clip whose frames all differ.
    return Mov(dir + "/square60.mov",
               {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=10:d=60", "-f", "lavfi", "-i",
                "aevalsrc='if(lt(mod(t*50,1),0.5),1,-1)|if(lt(mod(t*50,1),0.5),1,-1)':s=44100:d=60"},
               60.0) &&
           Mov(dir + "/silent60.mov",
               {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=10:d=60", "-f", "lavfi", "-i",
                "anullsrc=r=44100:cl=stereo:d=60"},
               60.0) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=320x240:r=10:d=2", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-t", "2", dir + "/white.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=64x48:r=30:d=1,geq=lum='20+N*6':cb=128:cr=128", "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", "-qp", "0", "-t", "1", dir + "/f30.mp4"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=64x48:r=15:d=1,geq=lum='40+N*10':cb=128:cr=128", "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", "-qp", "0", "-t", "1", dir + "/f15.mp4"});
}

// The folder is asked for once per process, at the first call. When the fixtures could not be made
// the result is an empty string, which Add refuses, so the calling test stops at its first
// assertion.
std::string Fixture(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("analysis_fixtures_v2", MakeFixtures);
    return dir.empty() ? "" : dir + "/" + name;
}

// The header's fields copied out of the packed record (a reference to a
// packed double would be misaligned).
struct AnaHeader {
    int32_t type = 0;
    double frate = 0, startsec = 0, periodsec = 0;
    uint32_t datanum = 0;
    int64_t maxanalyzeval = 0;
};

// `bytes` is the size of the whole file, kept beside the values because a trailing partial value
// is dropped from `values` and would show only in the size.
struct AnaFile {
    AnaHeader h;
    std::vector<uint64_t> values;
    size_t bytes = 0;
};

// Splits a file into its 40-byte header and the 8-byte values after it. A file of 64 bytes gives
// (64 - 40) / 8 = 3 values. False means the header is incomplete; `bytes` is set even then, while
// the header and values keep what they held.
bool ReadAna(const std::string& path, AnaFile* f)
{
    const std::vector<uint8_t> b = avftest::ReadAll(path);
    f->bytes = b.size();
    if (b.size() < 40) return false;
    tagAnalyzeHeader packed;
    std::memcpy(&packed, b.data(), 40);
    // The order must follow the declaration order of AnaHeader's fields, since the braces assign
    // by position.
    f->h = {packed.type, packed.frate, packed.startsec, packed.periodsec, packed.datanum, packed.maxanalyzeval};
    f->values.resize((b.size() - 40) / 8);
    if (!f->values.empty()) std::memcpy(f->values.data(), b.data() + 40, f->values.size() * 8);
    return true;
}

// Each test fills the edit list with Add, may set the marks, then calls Run, which blocks until
// the workers are done. Only after that are the file, the slots and the host's messages read.
class AnalysisTest : public ControllerTest<> {
protected:
    // The base SetUp comes first because it provides `app`. The settings are then pinned so that
    // limits, volume changes or another speed cannot alter the sample values or the lengths the
    // tests expect.
    void SetUp() override
    {
        ControllerTest<>::SetUp();
        EditorState().m_Config.m_LoadLimit = 0;
        EditorState().m_Config.m_EqualizerUse = 0;
        EditorState().m_Config.m_ZemFreq = 44100;
        EditorState().m_Config.m_Mp4Freq = 44100;
        EditorState().m_Config.m_Mp4Channels = 2;
        EditorState().m_Config.m_Mp4Normalize = 0;
        EditorState().m_Config.m_Mp4AutoVolume = 0;
        EditorState().m_Config.m_Mp4SizeUse = 0;
        EditorState().m_Config.m_Mp4FpsUse = 0;
        app->m_EncodeSpeedChange = false;
        app->m_EncodeSpeed = 1.0;
        dir = avftest::ScratchDir() + "/analysis";
        fs::create_directories(dir);
        analysis = std::make_unique<Analysis>(*app);
    }
    // The order matters: first let a running operation end, then drop the Analysis built on *app,
    // and only then let the base take `app` down.
    void TearDown() override
    {
        WaitIdle();
        analysis.reset();
        ControllerTest<>::TearDown();
    }
    // Probing fills the item record from the real file, so length and rate come from the clip.
    // Both a failed probe and a refused item give false.
    bool Add(const std::string& path)
    {
        if (path.empty()) return false;
        tagaddPlayListParam p{};
        if (!ProbeEditFile(path.c_str(), 1, &p)) return false;
        return app->addPlayList(&p) == 1;
    }
    // Polls the operation flag every 5 ms until it falls or the time is up. The posted blocks are
    // run here in both cases, because the test's thread stands in for the main thread and nothing
    // else would run them. False means the operation was still going.
    bool WaitIdle(int seconds = 120)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (app->m_InOperation && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host.RunPosted();
        return !app->m_InOperation;
    }
    // Runs one analysis to its end.
    bool Run(int type, const std::string& out)
    {
        const int32_t started = type == 0 ? analysis->exeMakeAudioAnaData(out.c_str())
                                          : analysis->exeMakeVideoAnaData(out.c_str());
        // True says only that the analysis started and ended, not that a file was written. A
        // failed write also comes back as true and shows in the host's messages.
        return started == 1 && WaitIdle();
    }

    std::string dir;
    std::unique_ptr<Analysis> analysis;
};

}  // namespace

// The bounds fit a quarter of the range rounded down to a whole step, with the last part taking
// the rest. For sound the step is 0.1 s: 1.03 / 4 = 0.2575 becomes 0.2, and the last part gets
// 0.43. For 0.3 s the quarter, 0.075, becomes 0, so three parts are empty. For pictures the step
// is one 4096-sample block, about 0.0929 s: 1.0 s holds 10 whole blocks.
TEST(AnalysisRules, PartsAreLaidEndToEnd)
{
    struct Case {
        double s, e;
        int type;
        std::vector<double> bounds;  // starts of the four parts, then the end
    };
    const double block = 4096.0 / 44100.0;
    const Case cases[] = {
        {10.0, 50.0, 0, {10.0, 20.0, 30.0, 40.0, 50.0}},
        {0.0, 1.03, 0, {0.0, 0.2, 0.4, 0.6, 1.03}},
        {0.0, 0.3, 0, {0.0, 0.0, 0.0, 0.0, 0.3}},
        {0.0, 4.0, 1, {0.0, 10 * block, 20 * block, 30 * block, 4.0}},
    };
    for (const Case& c : cases) {
        const std::vector<tagZemPart> parts = AnalysisSplitParts(c.s, c.e, c.type, 44100);
        ASSERT_EQ(parts.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(parts[i].startSec, c.bounds[i], 1e-9) << c.e << " part " << i;
            EXPECT_NEAR(parts[i].endSec, c.bounds[i + 1], 1e-9) << c.e << " part " << i;
            // Compared exactly, unlike the bounds above: a start computed separately from the
            // previous end could differ in its last bits and lose or repeat a value at the seam.
            if (i > 0) {
                EXPECT_EQ(parts[i].startSec, parts[i - 1].endSec) << "no gap between parts";
            }
        }
    }
}

TEST(AnalysisRules, PeaksAndSums)
{
    struct Peak {
        std::vector<int16_t> s;
        uint64_t peak;
    };
    // The magnitude of -32768 is 32768, which does not fit in 16 bits, so the peak has to be taken
    // in a wider type. The length is passed in bytes, hence size * 2, and an empty block has peak
    // 0.
    const Peak peaks[] = {
        {{0, 0, 0, 0}, 0}, {{1, -2, 3, -4}, 4}, {{-32768, 5}, 32768}, {{32767, -100}, 32767}, {{}, 0}};
    for (const Peak& p : peaks) EXPECT_EQ(AnaAudioPeak(p.s.data(), static_cast<int32_t>(p.s.size() * 2)), p.peak);

    // Room for two values and three blocks: the third call finds the index at the limit and must
    // leave it at 2 instead of writing past the end.
    std::vector<uint64_t> values(2, 99);
    uint32_t index = 0;
    const int16_t block[4] = {-7, 3, 2, 1};
    for (int k = 0; k < 3; ++k) AddAnaAudioPeak(block, 8, values.data(), &index, 2);
    EXPECT_EQ(index, 2u) << "no more values than the room";

    std::vector<uint32_t> white(320 * 240, 0x00FFFFFFu);
    // 320 * 240 pixels * 3 channels * 255 = 58752000, the largest sum a picture of this size can
    // have.
    EXPECT_EQ(AnaFrameSum(white.data(), 320, 240), 58752000u);
    // The first pixel adds 1 + 2 + 3 = 6, the second has only alpha and adds 0, the third adds
    // 255.
    const uint32_t mixed[3] = {0xFF010203u, 0x80000000u, 0x00FF0000u};
    EXPECT_EQ(AnaFrameSum(mixed, 3, 1), 6u + 255u) << "alpha is not counted";
    EXPECT_EQ(AnaFrameSum(mixed, 3, 0), 0u);
    EXPECT_EQ(AnaFrameSum(nullptr, 3, 1), 0u);
}

TEST(AnalysisRules, WriterReplacesByRenameAndReportsFailures)
{
    const fs::path d = fs::path(avftest::ScratchDir()) / "analysis_writer";
    fs::remove_all(d);
    fs::create_directories(d);
    const std::string path = (d / "a.zeaa").string();
    const std::vector<uint64_t> v = {1, 2, 3};
    ASSERT_EQ(WriteAnalysisFile(path.c_str(), 0, 3, 32768, v.data(), 10.0, 10.0, 40.0), 1);
    AnaFile f;
    ASSERT_TRUE(ReadAna(path, &f));
    // The 40-byte header and three values of 8 bytes.
    EXPECT_EQ(f.bytes, 40u + 24u);
    EXPECT_EQ(f.h.type, 0);
    EXPECT_EQ(f.h.frate, 10.0);
    EXPECT_EQ(f.h.startsec, 10.0);
    EXPECT_EQ(f.h.periodsec, 40.0);
    EXPECT_EQ(f.h.datanum, 3u);
    EXPECT_EQ(f.h.maxanalyzeval, 32768);
    EXPECT_EQ(f.values, v);

    // The folder is not created for the caller: the writer returns 0.
    EXPECT_EQ(WriteAnalysisFile((d / "no" / "x.zeaa").c_str(), 0, 3, 32768, v.data(), 10.0, 0.0, 1.0), 0);

    // Under a file-size limit in a child: the write fails and the old file
    // of that name stays byte for byte.
    const std::vector<uint8_t> before = avftest::ReadAll(path);
    std::vector<uint64_t> big(100000, 7);
    // The size limit holds for the whole process, so it is set in a child and the test's own later
    // writes stay unaffected. The 800040 bytes asked for are far above the 4096 allowed.
    const pid_t pid = fork();
    if (pid == 0) {
        // By default this signal ends the process. Ignored, it lets the write call fail with an
        // error, which the writer can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        const int32_t r = WriteAnalysisFile(path.c_str(), 0, static_cast<uint32_t>(big.size()), 32768, big.data(), 10.0,
                                            0.0, 1.0);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // parent. The code is 0 when the writer did report the failure.
        _exit(r == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the limited write reports its failure";
    EXPECT_EQ(avftest::ReadAll(path), before);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d)) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left";
    fs::remove_all(d);
}

// Marks at 10 and 50 s give four parts of 10 s. At 10 values a second that is 400; the lower bound
// of 396 leaves room for one value less in each part. A span of 0.1 s holds five periods of the 50
// Hz wave, so every value has to be at full scale.
TEST_F(AnalysisTest, SoundOfMarkedRangeInFourParts)
{
    ASSERT_TRUE(Add(Fixture("square60.mov")));
    bar.marks[0] = 10.0;
    bar.marks[1] = 50.0;
    const std::string out = dir + "/square.zeaa";
    fs::remove(out);
    ASSERT_TRUE(Run(0, out));
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(app->m_EncodeParam[i].startSec, 10.0 + 10.0 * i);
        EXPECT_DOUBLE_EQ(app->m_EncodeParam[i].endSec, 20.0 + 10.0 * i);
    }
    AnaFile f;
    ASSERT_TRUE(ReadAna(out, &f));
    EXPECT_EQ(f.h.type, 0);
    EXPECT_EQ(f.h.frate, 10.0);
    EXPECT_EQ(f.h.startsec, 10.0);
    EXPECT_EQ(f.h.periodsec, 40.0);
    EXPECT_EQ(f.h.maxanalyzeval, 32768);
    EXPECT_GE(f.h.datanum, 396u);
    EXPECT_LE(f.h.datanum, 400u);
    EXPECT_EQ(f.bytes, 40u + 8u * f.h.datanum);
    for (uint64_t v : f.values) ASSERT_TRUE(v == 32767 || v == 32768) << v;
    EXPECT_TRUE(host.Messages().empty());
}

// Two seconds at 10 values a second give 20, less at most one for each part: 16. The runs are
// repeated because the timing of the workers can differ, and the equalizer setting must be back to
// 1 whenever Run returns.
TEST_F(AnalysisTest, SilenceGivesZerosAndTheEqualizerSettingSurvives)
{
    ASSERT_TRUE(Add(Fixture("silent60.mov")));
    EditorState().m_Config.m_EqualizerUse = 1;
    bar.marks[0] = 5.0;
    bar.marks[1] = 7.0;
    const std::string out = dir + "/silent.zeaa";
    for (int run = 0; run < 20; ++run) {
        ASSERT_TRUE(Run(0, out)) << run;
        ASSERT_EQ(EditorState().m_Config.m_EqualizerUse, 1u) << run;
    }
    AnaFile f;
    ASSERT_TRUE(ReadAna(out, &f));
    EXPECT_GE(f.h.datanum, 16u);
    for (uint64_t v : f.values) ASSERT_EQ(v, 0u);
}

// The rate in the header is the clip's own, 10 frames a second, so two seconds give about 20 sums.
// Each must equal the largest value named in the header.
TEST_F(AnalysisTest, WhitePicturesSumToTheLargestValue)
{
    ASSERT_TRUE(Add(Fixture("white.mp4")));
    const std::string out = dir + "/white.zeav";
    ASSERT_TRUE(Run(1, out));
    AnaFile f;
    ASSERT_TRUE(ReadAna(out, &f));
    EXPECT_EQ(f.h.type, 1);
    EXPECT_EQ(f.h.maxanalyzeval, 58752000);
    EXPECT_DOUBLE_EQ(f.h.frate, 10.0);
    EXPECT_GE(f.h.datanum, 18u);
    for (uint64_t v : f.values) ASSERT_EQ(v, 58752000u);
}

// The first item's 30 fps sets the rate for the whole file. The 15 fps clip then fills its second
// with 15 frames written twice, so both items give about 30 values each.
TEST_F(AnalysisTest, SlowerLaterItemRepeatsEachFrame)
{
    ASSERT_TRUE(Add(Fixture("f30.mp4")));
    ASSERT_TRUE(Add(Fixture("f15.mp4")));
    const std::string out = dir + "/rates.zeav";
    ASSERT_TRUE(Run(1, out));
    AnaFile f;
    ASSERT_TRUE(ReadAna(out, &f));
    EXPECT_DOUBLE_EQ(f.h.frate, 30.0);
    ASSERT_GE(f.values.size(), 56u);
    // The first second: every frame differs from the one before, also
    // where the parts meet.
    for (size_t k = 1; k < 30; ++k) EXPECT_NE(f.values[k], f.values[k - 1]) << k;
    // The second: values come in equal pairs, each pair new.
    for (size_t k = 30; k + 1 < 58 && k + 1 < f.values.size(); k += 2) {
        EXPECT_EQ(f.values[k], f.values[k + 1]) << k;
        EXPECT_NE(f.values[k], f.values[k - 1]) << k;
    }
}

// Closing while an analysis runs: the analysis stops, nothing is written,
// and its workers are joined before the object whose values they fill goes.
TEST_F(AnalysisTest, DestroyedWhileRunningJoinsItsWorkers)
{
    ASSERT_TRUE(Add(Fixture("square60.mov")));
    // The count is compared again at the end: an unchanged value shows that no thread was started
    // detached, where nobody could join it.
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    const std::string out = dir + "/never.zeaa";
    for (int type : {0, 1}) {
        SCOPED_TRACE(type == 0 ? "sound" : "pictures");
        ASSERT_EQ(type == 0 ? analysis->exeMakeAudioAnaData(out.c_str()) : analysis->exeMakeVideoAnaData(out.c_str()),
                  1);
        // There is no wait before this, so the destructor itself has to stop and join the workers;
        // the flag is read right after it.
        analysis.reset();
        EXPECT_FALSE(app->m_InOperation);
        EXPECT_FALSE(fs::exists(out));
        // Blocks posted by the stopped run are executed while no Analysis exists, so they must not
        // rely on the object.
        host.RunPosted();
        analysis = std::make_unique<Analysis>(*app);
    }
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
}

TEST_F(AnalysisTest, StopWritesNothingAndUnwritableFolderIsReported)
{
    ASSERT_TRUE(Add(Fixture("square60.mov")));
    const std::string out = dir + "/kept.zeaa";
    {
        std::ofstream(out, std::ios::binary) << "old file";
    }
    ASSERT_EQ(analysis->exeMakeAudioAnaData(out.c_str()), 1);
    EXPECT_TRUE(app->m_InOperation);
    // Set right after the start, while 60 s of sound are still to be read. A stopped run must
    // neither touch the old file nor say anything.
    app->m_StopReq = true;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(avftest::ReadAll(out), std::vector<uint8_t>({'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'}));
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_FALSE(app->m_ProgressMode);

    bar.marks[0] = 1.0;
    bar.marks[1] = 2.0;
    // The test itself does not clear the stop request from the first half. The message expected
    // below shows that this run got as far as its write, and that it is given once, not once per
    // worker.
    ASSERT_TRUE(Run(0, dir + "/missing/folder/x.zeaa"));
    const auto messages = host.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "書き込みに失敗しました");
}
