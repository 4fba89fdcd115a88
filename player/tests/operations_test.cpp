// The long library operations on the fakes of the command thread's
// collaborators: conversions, repair and split through the real background
// jobs on small movies made here, recording through a test sound source,
// and waking a server with injected network services and clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "LibraryOperations.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerJobs.h"
#include "PlayerState.h"
#include "Que.h"
#include "TestSupport.h"
#include "Wave.h"
#include "ZEMPlayerJNI.h"
#include "avf_test_support.h"
#include "sound_input_support.h"
#include "zem_movie_fixture.h"

using namespace zemplayer;

namespace {

using zemtest::FileExists;
using zemtest::TempDir;

// Tests compare the whole message list with a vector holding this one text, so a second copy or a
// different message fails them as well.
constexpr const char* kFailed = "処理は失敗しました";

// Directory iteration has no defined order, so the callers here test for an empty folder or look
// at a lone entry; a test that compared several names would have to sort them first.
std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// The operations' waits run through this: a fake clock that each wait
// advances, and an optional action per wait (pressing stop, say).
std::atomic<uint32_t> g_Clock{0};
// Runs on whichever thread is waiting. The actions set below capture the fixture, so SetUp and
// TearDown both clear this: an action left behind would write through a destroyed object in the
// next test.
std::function<void(uint32_t)> g_OnWait;

// The clock moves before the action runs, so an action sees the time at the end of the wait. No
// real time passes, which lets a test cover an hour of recording at once.
void FakeSleep(uint32_t ms)
{
    g_Clock += ms;
    if (g_OnWait) g_OnWait(g_Clock.load());
}
uint32_t FakeTick() { return g_Clock.load(); }

// Common ground of the operation tests: one temporary folder serves as the filer's current folder
// and as the library path, so results can be looked for in a single place.
class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_App.Install();
        m_App.m_Library.m_Filer.m_CurDir = std::make_unique<CFileObj>(m_Dir.Dir().c_str());
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                      m_Dir.Dir().c_str());
        // The configuration is shared by the whole process and tests change it; the DCT test, for
        // one, leaves m_CnvType at 1. Setting the conversion fields here keeps the tests
        // independent of their order.
        PlayerState().m_Config.m_CnvType = 0;
        PlayerState().m_Config.m_CnvSize = 0;
        PlayerState().m_Config.m_CnvRate = 0;
        PlayerState().m_Config.m_QualityDCTP = 50;
        PlayerState().m_Config.m_QualityDCT = 50;
        PlayerState().m_Config.m_QualityMP4 = 50;
        PlayerState().m_Config.m_FilterType = 0;
        g_Clock = 0;
        g_OnWait = nullptr;
    }
    void TearDown() override
    {
        // The hooks are process-wide, so they are withdrawn even when a test ended early at a
        // failed assertion. The tone, the fake waits and the wake callbacks would otherwise reach
        // the tests that follow.
        SetOperationSleepForTest(nullptr);
        SetOperationTickForTest(nullptr);
        SetSoundInputFactoryForTest(nullptr);
        SetWakeServices({});
        g_OnWait = nullptr;
        // A test that returned early can leave a background job behind. It is aborted here, while
        // the fixture's members still exist, because they are destroyed right after TearDown.
        CPlayerJobs::AbortJob();
    }
    // A list of file objects and the operation state the command sets.
    std::vector<CFileObj*> List(const std::vector<std::string>& names)
    {
        // The returned vector holds bare pointers into m_Objects, so a new call ends the life of
        // the objects behind the previous list. Callers replace their old list at the same time.
        m_Objects.clear();
        std::vector<CFileObj*> list;
        double all = 0;
        for (const auto& n : names) {
            m_Objects.push_back(std::make_unique<CFileObj>((m_Dir / n).c_str()));
            list.push_back(m_Objects.back().get());
            // A negative size counts as 0: sizes of 100 and -1 give a total of 100, not 99.
            all += static_cast<double>(std::max<int64_t>(m_Objects.back()->GetSize(), 0));
        }
        // These three fields are what the progress is reckoned from. With the current size back at
        // 0, a list walked to its end should leave it equal to the total, which several tests
        // check.
        m_App.m_CopyFileAllSize = all;
        m_App.m_CopyFileCurSize = 0;
        m_App.m_CopyFileNum = static_cast<int32_t>(names.size());
        return list;
    }
    // A key frame every 10 frames differs from the spacings of 90 and 30 that the DCT test
    // expects, so keys merely carried over from the source would be noticed there.
    bool MakeZem(const std::string& name, int32_t frames = 100)
    {
        zemfixture::MovieSpec spec;
        spec.frames = frames;
        spec.keyEvery = 10;
        return zemfixture::WriteMovie(m_Dir / name, spec);
    }
    // The clip lasts one second, so its frame count equals `fps`. The -y switch lets ffmpeg
    // overwrite an existing file instead of asking, which would stall a test run.
    bool MakeMp4(const std::string& name, int fps = 25)
    {
        return avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=" + std::to_string(fps) + ":duration=1",
                                "-pix_fmt", "yuv420p", "-c:v", "libx264", "-y", m_Dir / name});
    }
    std::vector<std::string> Progress() const { return m_App.m_Log.Matching("library.setWait"); }

    // The queue stands before the fake delegate that takes its address: members are built in this
    // order and destroyed in reverse, so the queue outlives its user.
    CQue m_Que;
    FakeAppDelegate m_App{&m_Que};
    TempDir m_Dir;
    std::vector<std::unique_ptr<CFileObj>> m_Objects;
};

// The extension is what follows the last dot, so a.b.c becomes a.b.zem. With clip.zem and
// clip_1.zem taken, the count goes on to clip_2.zem, while a name that is free gets no suffix.
TEST_F(OperationsTest, UniqueNamesTakeTheNextFreeSuffix)
{
    ASSERT_TRUE(zemtest::WriteFileText(m_Dir / "clip.zem", "x"));
    ASSERT_TRUE(zemtest::WriteFileText(m_Dir / "clip_1.zem", "x"));
    ASSERT_TRUE(zemtest::WriteFileText(m_Dir / "noext.zem", "x"));
    const struct {
        const char* name;
        const char* ext;
        const char* expected;
    } rows[] = {
        {"clip.mp4", "zem", "clip_2.zem"}, {"clip.mp4", "mp4", "clip.mp4"},   {"noext", "zem", "noext_1.zem"},
        {"a.b.c", "zem", "a.b.zem"},       {"other.zem", "mp4", "other.mp4"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(std::string(MakeUniqueFileName(m_Dir.Dir().c_str(), r.name, r.ext)), m_Dir / r.expected) << r.name;
}

// Index 0 asks for the source's own rate and falls back to 29.97 when it cannot be read; index 9,
// outside the table, ends at the same fallback. The tolerance of 0.01 still tells 29.97 from 30.
TEST_F(OperationsTest, FrameRateComesFromTheTableOrTheSource)
{
    ASSERT_TRUE(MakeMp4("clip.mp4", 25));
    CFileObj mp4((m_Dir / "clip.mp4").c_str());
    CFileObj missing((m_Dir / "missing.mp4").c_str());
    const struct {
        int index;
        CFileObj* src;
        double fps;
    } rows[] = {{1, &missing, 30}, {2, &mp4, 25},        {5, &missing, 10},
                {0, &mp4, 25},     {0, &missing, 29.97}, {9, &missing, 29.97}};
    for (const auto& r : rows) EXPECT_NEAR(GetConvertFrameRate(r.index, r.src), r.fps, 0.01) << r.index;
}

// Each round converts the same two sources with another codec and then checks the result of
// clip.zem: its codec, its 100 frames and the places of its key frames.
TEST_F(OperationsTest, DctConversionWritesBesideTheSourceWithTheChosenCodec)
{
    ASSERT_TRUE(MakeMp4("clip.mp4", 30));
    ASSERT_TRUE(MakeZem("clip.zem"));
    const struct {
        int32_t type;
        uint32_t fourcc;
        size_t keyGap;
    } rows[] = {{0, CAviFile::ZEMCodecFourCC(7), 90}, {1, CAviFile::ZEMCodecFourCC(6), 30}};
    for (const auto& r : rows) {
        PlayerState().m_Config.m_CnvType = r.type;
        // clip.mp4 -> clip.zem exists already, so the next free name.
        std::vector<CFileObj*> list = List({"clip.zem", "clip.mp4"});
        ConvertToDCT("ZEM-DCT+バージョンを作成中", list.data(), static_cast<int>(list.size()));
        EXPECT_TRUE(m_App.m_Messages.empty()) << m_App.m_Messages.front();
        // Outputs of the first round stay in the folder, so the names run on: clip.zem and
        // clip.mp4 give clip_1 and clip_2 in round one, clip_3 and clip_4 in round two. The first
        // of each pair has the 100 frames counted below.
        const std::string out = m_Dir / (r.type == 0 ? "clip_1.zem" : "clip_3.zem");
        ASSERT_TRUE(FileExists(out)) << out;
        CAviFile reader;
        ASSERT_EQ(reader.ReadOpen(out.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        EXPECT_EQ(reader.m_BitmapInfoHeader->biCompression, r.fourcc);
        reader.Close();
        std::vector<zemfixture::Chunk> chunks;
        ASSERT_TRUE(zemfixture::ReadMovie(out, 64, 48, &chunks, nullptr));
        ASSERT_EQ(chunks.size(), 100u);
        // With 100 frames, a gap of 90 puts keys at 0 and 90, and a gap of 30 puts them at 0, 30,
        // 60 and 90.
        for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].key, i % r.keyGap == 0) << i;
        EXPECT_DOUBLE_EQ(m_App.m_CopyFileCurSize, m_App.m_CopyFileAllSize);
        EXPECT_FALSE(m_App.m_Library.m_Wait);
    }
    // The status names the entry and the output.
    bool named = false;
    // The log has grown over both rounds, so one matching entry is enough. The second position is
    // looked for, which shows that the counter moves along the list.
    for (const auto& e : Progress()) named |= e.find("(2/2):「clip_") != std::string::npos;
    EXPECT_TRUE(named);
}

// An unreadable movie stands before and after the good one: the walk has to go on past the first
// failure, and two failures still have to give a single message at the end.
TEST_F(OperationsTest, FailedConversionsAreReportedOnceForTheList)
{
    ASSERT_TRUE(MakeZem("good.zem", 10));
    ASSERT_TRUE(zemtest::WriteFileText(m_Dir / "bad1.mp4", "not a movie"));
    ASSERT_TRUE(zemtest::WriteFileText(m_Dir / "bad2.mp4", "not a movie either"));
    std::vector<CFileObj*> list = List({"bad1.mp4", "good.zem", "bad2.mp4"});
    ConvertToMP4("MP4バージョンを作成中", list.data(), static_cast<int>(list.size()));
    EXPECT_EQ(m_App.m_Messages, std::vector<std::string>{kFailed});
    EXPECT_TRUE(FileExists(m_Dir / "good.mp4"));
    // The name bad1.mp4 belongs to the source itself and says nothing about an output, so other
    // names a stray output might have are looked for instead.
    EXPECT_FALSE(FileExists(m_Dir / "bad1.zem") || FileExists(m_Dir / "bad1.mp4.mp4"));
}

// With a total of 0 bytes, a plain current/total would be 0/0. The progress has to stay a number
// between -1 and 100, and the two unreadable files are still reported as one failure.
TEST_F(OperationsTest, EmptyFilesDoNotDivideByZero)
{
    ASSERT_TRUE(zemtest::WriteFileText(m_Dir / "e1.zem", ""));
    ASSERT_TRUE(zemtest::WriteFileText(m_Dir / "e2.zem", ""));
    std::vector<CFileObj*> list = List({"e1.zem", "e2.zem"});
    ASSERT_EQ(m_App.m_CopyFileAllSize, 0.0);
    ConvertToDCT("ZEM-DCTバージョンを作成中", list.data(), 2);
    EXPECT_GE(m_App.m_Library.m_Progress, -1);
    EXPECT_LE(m_App.m_Library.m_Progress, 100);
    EXPECT_EQ(m_App.m_Messages, std::vector<std::string>{kFailed});
}

TEST_F(OperationsTest, StopEndsTheListAndDropsThePartialOutput)
{
    // At 300 frames the first movie is the long one, to have its job still at work when the stop
    // request comes; the short second one shows whether the walk continued.
    ASSERT_TRUE(MakeZem("a.zem", 300));
    ASSERT_TRUE(MakeZem("b.zem", 10));
    SetOperationSleepForTest(FakeSleep);
    // The request is raised from inside a wait, where a user's press would arrive, so no timing
    // between threads has to be arranged.
    g_OnWait = [&](uint32_t) { m_App.m_Library.m_StopReq = true; };
    std::vector<CFileObj*> list = List({"a.zem", "b.zem"});
    ConvertToDCT("t", list.data(), 2);
    // The source b.zem holds its own name, so b_1.zem is the name its conversion would have taken.
    EXPECT_FALSE(FileExists(m_Dir / "b_1.zem")) << "the walk ends on stop";
    // A stop is the user's choice and not a failure, so the failure message must not appear.
    // Afterwards the job progress reads -1, as no job is left.
    EXPECT_TRUE(m_App.m_Messages.empty());
    EXPECT_EQ(CPlayerJobs::GetJobProgress(), -1);
}

TEST_F(OperationsTest, RepairSkipsCompleteFilesAndMendsUnfinishedOnes)
{
    ASSERT_TRUE(MakeZem("done.zem", 10));
    // A recording whose writer never closed it: its file as it stood
    // while the writer was still writing.
    const std::string open = m_Dir / "open.zem";
    {
        CAviFile w;
        ASSERT_TRUE(w.WriteOpenZEM((m_Dir / "writing.zem").c_str(), 64, 48, 30.0, 1, 80, 0, 0, 0, 0, 0, 1));
        for (int32_t f = 0; f < 20; ++f) {
            const std::vector<uint32_t> px = zemfixture::Picture(64, 48, f);
            w.WriteZEMVideo(px.data(), f % 10 == 0);
        }
        // The order matters: everything buffered is flushed and the disk writes are waited for
        // before the bytes are copied, so the copy holds the frames. Closing comes after the copy,
        // because the closed file would be a complete movie with nothing to mend.
        w.WriteBlockStart();
        w.FlushAll();
        w.WaitFlushDiskWriteEnd();
        w.WriteBlockEnd();
        ASSERT_TRUE(zemtest::WriteFileBytes(open, zemtest::ReadFileBytes(m_Dir / "writing.zem")));
        w.CloseZEM();
    }
    std::vector<CFileObj*> list = List({"done.zem"});
    RepairMovies("修復バージョンを作成中", list.data(), 1);
    // A repair of done.zem would be written under the next free name, done_1.zem. Though the file
    // is skipped, its size still has to be added to the current size, or the progress would stop
    // short of the total.
    EXPECT_FALSE(FileExists(m_Dir / "done_1.zem"));
    EXPECT_DOUBLE_EQ(m_App.m_CopyFileCurSize, m_App.m_CopyFileAllSize);
    // The log is not cleared between the two repairs, so this has to be checked before the second
    // one starts a real job.
    for (const auto& e : Progress()) EXPECT_EQ(e.find("(1/1)"), std::string::npos) << "no job was started";

    list = List({"open.zem"});
    RepairMovies("修復バージョンを作成中", list.data(), 1);
    EXPECT_TRUE(m_App.m_Messages.empty());
    CAviFile reader;
    EXPECT_EQ(reader.ReadOpen((m_Dir / "open_1.zem").c_str(), 0, 0, 0), CAviFile::kOpenOk);
}

TEST_F(OperationsTest, SplitMakesTwoPartsOrNothing)
{
    ASSERT_TRUE(MakeZem("clip.zem", 90));  // 3 s
    ASSERT_TRUE(MakeMp4("movie.mp4"));
    // SplitMovie is given an index into the filer, not a path. The order of adding makes clip.zem
    // entry 0 and movie.mp4 entry 1; index 7 in the table below has no entry.
    m_App.m_Library.m_Filer.AddEntry(m_Dir.Dir(), "clip.zem");
    m_App.m_Library.m_Filer.AddEntry(m_Dir.Dir(), "movie.mp4");
    SplitMovie("分割ファイルの作成中", 0, 1.0);
    ASSERT_TRUE(m_App.m_Messages.empty()) << m_App.m_Messages.front();
    double total = 0;
    for (const char* part : {"clip_1.zem", "clip_2.zem"}) {
        CAviFile reader;
        ASSERT_EQ(reader.ReadOpen((m_Dir / part).c_str(), 0, 0, 0), CAviFile::kOpenOk) << part;
        // The test adds up both parts instead of fixing the length of each. The 0.1 s allowed is
        // three frames of a movie that has 90 frames in 3 s.
        total += reader.GetAllSec();
    }
    EXPECT_NEAR(total, 3.0, 0.1);

    // Sources the range job cannot read, and times outside the movie.
    const struct {
        // At 0.0 and at 3.0, the movie's very ends, one part would be empty, so both are refused
        // like times outside. After the good split clip_3.zem is the next free name, so its
        // absence shows that nothing was left behind.
        int index;
        double t;
    } bad[] = {{1, 0.5}, {0, 0.0}, {0, 3.0}, {0, -1.0}, {0, 99.0}, {7, 1.0}};
    for (const auto& b : bad) {
        m_App.m_Messages.clear();
        SplitMovie("分割ファイルの作成中", b.index, b.t);
        EXPECT_EQ(m_App.m_Messages, std::vector<std::string>{kFailed}) << b.index << " " << b.t;
        EXPECT_FALSE(FileExists(m_Dir / "clip_3.zem"));
        EXPECT_FALSE(FileExists(m_Dir / "movie.zem"));
        EXPECT_FALSE(m_App.m_Library.m_Wait);
    }
}

// ---- recording ----

CSoundInput* MakeToneInput()
{
    auto* in = new TestSoundInput(48000, 2, Sine(1000, 48000, 0.5));
    return in;
}
// Differs from the tone source only in that its start fails, so a failure seen with it comes from
// the start and not from the format.
CSoundInput* MakeDeadInput()
{
    auto* in = new TestSoundInput(48000, 2, Sine(1000, 48000, 0.5));
    in->m_FailStart = true;
    return in;
}

// Recording with one listed device, a tone in its place and time that passes only through the
// operation's own waits.
class RecordTest : public OperationsTest {
protected:
    void SetUp() override
    {
        OperationsTest::SetUp();
        tagAudioInputDev dev;
        std::snprintf(dev.name, sizeof dev.name, "Test Mic");
        PlayerState().m_RecordDialog = tagRecordSettings();
        PlayerState().m_RecordDialog.m_devlist = {dev};
        PlayerState().m_RecordDialog.m_TypeNo = 0;
        SetSoundInputFactoryForTest(MakeToneInput);
        // Sleep and tick are replaced together: the fake tick moves only when FakeSleep runs, so
        // real waits beside a fake tick would leave the elapsed time at 0.
        SetOperationSleepForTest(FakeSleep);
        SetOperationTickForTest(FakeTick);
    }
    // Stops after `ms` of the fake clock.
    void StopAfter(uint32_t ms)
    {
        // Elapsed time is an unsigned difference and so stays right when the tick wraps: from
        // 0xFFFFF000 to 0x00000100 it is 0x1100, or 4352 ms. The start is taken at the call, so
        // each recording needs its own StopAfter.
        const uint32_t from = g_Clock.load();
        g_OnWait = [this, from, ms](uint32_t now) {
            if (now - from >= ms) m_App.m_Library.m_StopReq = true;
        };
    }
    // Local time, in the pattern the recorder gives its file names. The tests build the expected
    // names from it, so both patterns have to change together.
    static std::string Stamp(time_t t)
    {
        struct tm lt {};
        localtime_r(&t, &lt);
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &lt);
        return buf;
    }
};

TEST_F(RecordTest, SameSecondRecordingsGetSuffixesAndLinksAreKept)
{
    // A dangling link in the way of every name these seconds could give.
    const time_t now = time(nullptr);
    // The runs need next to no real time but may cross into a following second, so the links cover
    // three seconds from now on.
    for (int d = 0; d < 3; ++d)
        ASSERT_EQ(
            symlink((m_Dir / ("target" + std::to_string(d))).c_str(), (m_Dir / (Stamp(now + d) + ".wav")).c_str()), 0);
    for (int run = 0; run < 2; ++run) {
        StopAfter(200);
        RecordAudio();
    }
    EXPECT_TRUE(m_App.m_Messages.empty());
    // Opening a dangling link for writing would create the file it points at. A missing target
    // therefore shows that no recording went through a link.
    for (int d = 0; d < 3; ++d) EXPECT_FALSE(FileExists(m_Dir / ("target" + std::to_string(d))));
    int suffixed = 0;
    for (int d = 0; d < 3; ++d)
        for (const char* s : {"_1.wav", "_2.wav"}) suffixed += FileExists(m_Dir / (Stamp(now + d) + s)) ? 1 : 0;
    // The sum holds wherever the second changes: two runs in one second give _1 and _2, and runs
    // in different seconds give one _1 each.
    EXPECT_EQ(suffixed, 2);
    // Two runs in one second take _1 and _2 beside the link.
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and fail, as its target does not exist.
    ASSERT_EQ(lstat((m_Dir / (Stamp(now) + ".wav")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(RecordTest, StatusCountsHoursFromTheTick)
{
    g_Clock = 0xFFFFF000u;  // the 32-bit tick wraps during the recording
    // The stop comes half a second after the full hour, so the status is still renewed while it
    // reads 01:00:00. The start value lies 4096 ms before the wrap, so nearly all of the hour is
    // counted beyond it.
    StopAfter(3600000 + 500);
    RecordAudio();
    EXPECT_TRUE(m_App.m_Messages.empty());
    bool hour = false;
    for (const auto& e : Progress()) hour |= e.find("録音中 (01:00:00) - Test Mic") != std::string::npos;
    EXPECT_TRUE(hour);
    EXPECT_FALSE(m_App.m_Library.m_Wait);
}

TEST_F(RecordTest, DeviceThatCannotStartFailsAtOnceWithoutAFile)
{
    // Both recording types have to fail in the same way, first with a device that does not start
    // and then with a device number beyond the single entry. The second failure adds its own
    // message, hence a count of two.
    for (int32_t type : {0, 1}) {
        m_App.m_Messages.clear();
        PlayerState().m_RecordDialog.m_TypeNo = type;
        SetSoundInputFactoryForTest(MakeDeadInput);
        RecordAudio();
        EXPECT_EQ(m_App.m_Messages, std::vector<std::string>{kFailed});
        PlayerState().m_RecordDialog.m_DevNo = 5;  // no such device entry
        SetSoundInputFactoryForTest(MakeToneInput);
        RecordAudio();
        PlayerState().m_RecordDialog.m_DevNo = 0;
        EXPECT_EQ(m_App.m_Messages.size(), 2u);
    }
    // The waiting display was not raised even once in the four attempts: the failure is known
    // before the recording counts as running.
    EXPECT_EQ(m_App.m_Log.Count("library.setWait(1"), 0);
    EXPECT_TRUE(ListDir(m_Dir.Dir()).empty());
}

TEST_F(RecordTest, FileSizeLimitEndsTheRecordingAndKeepsWhatFitted)
{
    // In a child: the limit applies to the whole process.
    const pid_t child = fork();
    if (child == 0) {
        // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // the write fail with an error instead, and that is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            64 * 1024, 64 * 1024
        };
        setrlimit(RLIMIT_FSIZE, &lim);
        SetOperationSleepForTest(nullptr);  // real waits: the source runs on its own
        SetOperationTickForTest(nullptr);
        g_OnWait = nullptr;
        // Ends by itself: a stop that never comes would hang the child,
        // which the parent's deadline then kills.
        RecordAudio();
        // Reaching the limit is reported as a failure although the file is kept. The child leaves
        // through _exit, so the fixture's cleanup and the test report remain the parent's
        // business; the exit code carries the result.
        _exit(m_App.m_Messages == std::vector<std::string>{kFailed} ? 0 : 2);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    // WNOHANG makes waitpid return 0 while the child is running, so the loop can watch the
    // deadline; a plain waitpid would hang along with a child that hangs.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        // A killed child still has to be collected, so the second waitpid blocks until it is gone;
        // without it a zombie would remain.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the recording did not end at the size limit";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> files = ListDir(m_Dir.Dir());
    ASSERT_EQ(files.size(), 1u);
    CWave wave;
    std::string path = m_Dir / files[0];
    ASSERT_EQ(wave.Open(path.data(), 0), 0) << "what fitted is a readable WAV";
    int32_t ch = 0, rate = 0, bits = 0;
    int64_t length = 0;
    wave.GetFormat(&ch, &rate, &bits, &length);
    EXPECT_EQ(rate, 48000);
    EXPECT_GT(length, 0);
    wave.Close();
}

// ---- waking a server ----

struct WakeLog {
    // Times are those of the fake clock, so the spacing of the packets can be compared exactly.
    std::vector<uint32_t> sends;  // clock of each magic packet
    std::vector<uint32_t> logons;
    uint64_t mac = 0;
    std::string addr;
    uint16_t port = 0;
    // The highest clock value stands for a server that does not answer until a test sets an
    // earlier time.
    uint32_t onlineAt = UINT32_MAX;
};
// The callbacks below capture nothing and reach their record through this global. The test starts
// by assigning a new WakeLog, which drops what an earlier run left.
WakeLog g_WakeLog;

TEST_F(OperationsTest, WakeSendsPacketsAndLogsOnUntilTheServerAnswers)
{
    g_WakeLog = WakeLog();
    // An answer at 12 s falls between two packets: they go out at 0, 5 and 10 s, and the one due
    // at 15 s must not be sent any more.
    g_WakeLog.onlineAt = 12000;
    SetOperationSleepForTest(FakeSleep);
    tagWakeServices wake;
    wake.sendMagicPacket = [](uint64_t mac, const char* addr, uint16_t port) {
        g_WakeLog.sends.push_back(g_Clock.load());
        g_WakeLog.mac = mac;
        g_WakeLog.addr = addr;
        g_WakeLog.port = port;
        return 1;
    };
    wake.isServerOnline = [](uint32_t) { return g_Clock.load() >= g_WakeLog.onlineAt; };
    wake.relogon = [] { g_WakeLog.logons.push_back(g_Clock.load()); };
    SetWakeServices(wake);

    tagServerInfo info{};
    std::snprintf(info.name, sizeof info.name, "NAS");
    // The lowest byte is the first part of the address: 0xC0 is 192, 0xA8 is 168, 0x01 is 1 and
    // 0x14 is 20.
    info.addr = 0x1401A8C0u;  // 192.168.1.20
    info.port = 12345;
    info.mac = 0x001122334455ull;
    CFileObj server(&info);
    MakeServerOnline(&server);
    EXPECT_EQ(g_WakeLog.sends, (std::vector<uint32_t>{0, 5000, 10000}));
    // Twelve logons in 12,000 ms, far more often than the packets: a server that has woken is
    // noticed soon after.
    EXPECT_EQ(g_WakeLog.logons.size(), 12u);
    EXPECT_EQ(g_WakeLog.mac, 0x001122334455ull);
    // The packet goes to the broadcast address and port 9, not to the server's stored address and
    // port, because a sleeping machine does not answer there.
    EXPECT_EQ(g_WakeLog.addr, "255.255.255.255");
    EXPECT_EQ(g_WakeLog.port, 9);
    EXPECT_EQ(m_App.m_Log.Count("library.setWait(1 「NAS」のオンライン化中"), 1);
    EXPECT_FALSE(m_App.m_Library.m_Wait);

    // No MAC: nothing to wake.
    m_App.m_Log.Clear();
    info.mac = 0;
    CFileObj plain(&info);
    MakeServerOnline(&plain);
    EXPECT_EQ(m_App.m_Log.Count("library.setWait"), 0);
}

TEST(WakePacket, HoldsTheMacSixteenTimes)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // Port 0 lets the system choose a free port, and getsockname then tells which. A fixed number
    // could already be in use on the machine running the tests.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
    ASSERT_EQ(SendWakePacket(0x001122334455ull, "127.0.0.1", ntohs(at.sin_port)), 1);
    pollfd p{fd, POLLIN, 0};
    // The wait is limited to 5 s, so a lost packet fails the test; recv alone would block for
    // good.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    // The buffer is larger than the packet expected: recv cuts a datagram to the buffer's size, so
    // a buffer of 102 bytes would hide extra ones.
    uint8_t buf[200];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    close(fd);
    // Six bytes of 0xFF and sixteen copies of the six-byte address: 6 + 16 * 6 = 102.
    ASSERT_EQ(n, 102);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[i], 0xFF);
    // The highest byte of the 48-bit number goes out first, so the packet does not depend on the
    // machine's byte order.
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (int r = 0; r < 16; ++r) EXPECT_EQ(std::memcmp(buf + 6 + r * 6, mac, 6), 0) << r;
    EXPECT_EQ(SendWakePacket(1, "not an address", 9), 0);
}

}  // namespace
