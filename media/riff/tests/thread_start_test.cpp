// Thread starts the system refuses: every operation of the movie file class
// that needs a thread fails with its own error code, leaves no thread
// running or waiting and nothing half-made on disk, and works again once
// threads can be had. The refusal goes through the system's failure hook,
// armed for one particular start by the family's start observer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "AviThreadDetail.h"
#include "VideoQue.h"
#include "avi_test_support.h"
#include "codec_movie_support.h"
#include "play_support.h"
#include "winport.h"

namespace {

using namespace std::chrono_literals;

// Makes the nth start (from 1) of the threads named `what` fail, for the
// life of the object.
class RefuseStart {
public:
    RefuseStart(const char* what, int nth)
    {
        s_What = what;
        s_Left = nth;
        zemriff::detail::SetThreadStartObserverForTest(&Observe);
    }
    ~RefuseStart()
    {
        zemriff::detail::SetThreadStartObserverForTest(nullptr);
        SetThreadStartFailuresForTest(0);
    }
    RefuseStart(const RefuseStart&) = delete;
    RefuseStart& operator=(const RefuseStart&) = delete;
    // Whether the start to refuse was reached (else the case tested nothing).
    static bool Reached() { return s_Left.load() == 0; }

private:
    static void Observe(const char* what)
    {
        if (std::strcmp(what, s_What.load()) == 0 && s_Left.fetch_sub(1) == 1) SetThreadStartFailuresForTest(1);
    }
    static inline std::atomic<const char*> s_What{""};
    static inline std::atomic<int> s_Left{0};
};

size_t ThreadCount()
{
    size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// Waits (10 s at most) until pred holds.
template <class Pred>
bool WaitFor(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Threads that were started and stopped again take a moment to leave.
bool ThreadsBackTo(size_t count)
{
    return WaitFor([count] { return ThreadCount() <= count; });
}

int32_t Processors()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<int32_t>(info.dwNumberOfProcessors);
}

constexpr int32_t kW = 64, kH = 48;

// Every case has a folder of its own with a small movie with sound in it.
class ThreadStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        playtest::SoundMovie m;
        m.frames = 60;
        ASSERT_TRUE(playtest::WriteSoundMovie(m_Movie, m, nullptr));
    }
    avitest::TempDir m_Dir;
    const std::string m_Movie = m_Dir.Path("movie.zem");
};

bool WriteFrames(CAviFile& w, int32_t frames)
{
    for (int32_t i = 0; i < frames; ++i) {
        auto f = codectest::MovingFrame(kW, kH, i);
        w.WriteZEMVideo(f.data(), i % 10 == 0);
    }
    return w.CloseZEM() == 0;
}

// The movie writer: the disk-write thread and the Huffman write threads. A
// file already at the path keeps its bytes, as every thread starts before
// the file is made.
TEST_F(ThreadStart, MovieWriterFailsCleanly)
{
    const struct {
        const char* thread;
        int nth;
        int32_t singleThreaded;
        int32_t processors;  // needed for the start to happen at all
    } cases[] = {
        {"disk writer", 1, 1, 1},
        {"disk writer", 1, 0, 2},
        {"huffman writer", 1, 0, 2},
        {"huffman writer", 2, 0, 2},  // one writer already runs
    };
    const std::string path = m_Dir.Path("w.zem");
    const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.thread) + " #" + std::to_string(c.nth) + " single " +
                     std::to_string(c.singleThreaded));
        if (Processors() < c.processors) continue;  // the writer would not start that thread
        ASSERT_TRUE(avitest::WriteWholeFile(path, before));
        CAviFile w;
        const size_t threads = ThreadCount();
        {
            RefuseStart refuse(c.thread, c.nth);
            EXPECT_EQ(w.WriteOpenZEM(path.c_str(), kW, kH, 30.0, 1, 80, 0, 0, 0, 0, 0, c.singleThreaded), 0);
            EXPECT_TRUE(RefuseStart::Reached());
        }
        EXPECT_EQ(w.m_FileOpen, 0u);
        EXPECT_TRUE(ThreadsBackTo(threads)) << ThreadCount() << " threads, " << threads << " before";
        EXPECT_EQ(avitest::ReadWholeFile(path), before);

        // The same object writes a whole movie once threads can be had.
        ASSERT_EQ(w.WriteOpenZEM(path.c_str(), kW, kH, 30.0, 1, 80, 0, 0, 0, 0, 0, c.singleThreaded), 1);
        ASSERT_TRUE(WriteFrames(w, 12));
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        EXPECT_EQ(r.GetIndexNum(r.GetVideoStreamNo()), 12);
        std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 4);
        r.m_VideoPlayIndexNo = 11;
        EXPECT_EQ(r.GetVideoFrame32(frame.data()), 1);
    }
}

// The Huffman decode pool of a reader: ReadOpen fails with its own code and
// the object is closed again.
TEST_F(ThreadStart, DecodePoolFailsReadOpen)
{
    const std::string& path = m_Movie;
    for (int nth : {1, 3}) {
        SCOPED_TRACE(nth);
        CAviFile r;
        r.SetHuffmanDecodeThreadWish(4);
        const size_t threads = ThreadCount();
        {
            RefuseStart refuse("huffman decoder", nth);
            EXPECT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenNoThread);
            EXPECT_TRUE(RefuseStart::Reached());
        }
        EXPECT_EQ(r.m_FileOpen, 0u);
        EXPECT_EQ(r.GetHuffmanDecodeThreadNum(), 0);
        EXPECT_TRUE(ThreadsBackTo(threads));
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        EXPECT_EQ(r.GetHuffmanDecodeThreadNum(), 4);
    }
}

void FreeFrames(CQue& que)
{
    while (que.GetContentNum() > 0) FreeVideoQue(static_cast<tagVideoQUE*>(que.GetContent(0)));
}

// The decode thread (timed 0) and the play thread (timed 1): the start
// fails, nothing waits (the end is reached at once), and a second start
// delivers frames.
TEST_F(ThreadStart, PlayAndDecodeThreads)
{
    const std::string& path = m_Movie;
    for (int32_t timed : {0, 1}) {
        SCOPED_TRACE(timed);
        CAviFile avi;
        ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        CQue que;
        CRingBuf ring;
        ring.AllocBuf(192000);
        const size_t threads = ThreadCount();
        {
            RefuseStart refuse(timed ? "play" : "decode", 1);
            EXPECT_EQ(avi.StartPlay(&que, &ring, timed, 0, -1, -1, -1, 0, 0.0), 0);
            EXPECT_TRUE(RefuseStart::Reached());
        }
        EXPECT_EQ(avi.m_ThreadBusy.load(), 0u);
        EXPECT_EQ(avi.IsDecodeEndOfFile(), 1);
        EXPECT_EQ(avi.m_DecodeEndOfFileVideo.load() + avi.m_DecodeEndOfFileAudio.load(), 2u);
        avi.StopPlay();
        EXPECT_TRUE(ThreadsBackTo(threads));
        EXPECT_EQ(que.GetContentNum(), 0);

        ASSERT_EQ(avi.StartPlay(&que, &ring, timed, 0, -1, -1, -1, 0, 0.0), 1);
        EXPECT_TRUE(WaitFor([&] { return que.GetContentNum() > 0; }));
        avi.StopPlay();
        EXPECT_EQ(avi.m_ThreadBusy.load(), 0u);
        FreeFrames(que);
    }
}

// The follow-up player's two threads start together or not at all: when
// the video thread is refused, the sound thread that did start is stopped.
TEST_F(ThreadStart, FollowUpPlayerStartsBothOrNone)
{
    const std::string& path = m_Movie;
    for (const char* refused : {"follow-up sound", "follow-up video"}) {
        SCOPED_TRACE(refused);
        CAviFile f;
        ASSERT_EQ(f.FollowUpOpen(path.c_str()), CAviFile::kOpenOk);
        CQue que;
        CRingBuf ring;
        ring.AllocBuf(192000);
        const size_t threads = ThreadCount();
        {
            RefuseStart refuse(refused, 1);
            EXPECT_EQ(f.FollowUpPlayStart(&que, &ring), 0);
            EXPECT_TRUE(RefuseStart::Reached());
        }
        EXPECT_EQ(f.m_ThreadBusy.load(), 0u);
        EXPECT_EQ(f.m_StopReq1.load() + f.m_StopReq2.load(), 0u);
        EXPECT_TRUE(ThreadsBackTo(threads));

        ASSERT_EQ(f.FollowUpPlayStart(&que, &ring), 1);
        EXPECT_TRUE(WaitFor([&] { return que.GetContentNum() > 0; }));
        f.FollowUpPlayStop();
        EXPECT_EQ(f.m_ThreadBusy.load(), 0u);
        f.FollowUpClose();
    }
}

// A flush copy whose header thread is refused is dropped unwritten: the
// recording's file keeps its bytes, and the next copy goes through.
TEST_F(ThreadStart, FlushCopyHeaderThread)
{
    const std::string path = m_Dir.Path("r.zem");
    CAviFile rec;
    ASSERT_EQ(rec.WriteOpenZEMContainer(path.c_str(), kW, kH, 30.0, 4, 0, 0, 0, 0), 1);
    for (int32_t i = 0; i < 20; ++i) {
        const auto bytes = avitest::ChunkBytes(0, i, 500 + 7 * i);
        ASSERT_EQ(rec.WriteStream(0, i % 5 == 0, static_cast<uint32_t>(bytes.size()), bytes.data()), 1);
    }
    rec.WriteBlockStart();
    rec.FlushAll();
    rec.WaitFlushDiskWriteEnd();
    rec.WriteBlockEnd();
    const std::vector<uint8_t> before = avitest::ReadWholeFile(path);

    CAviFile refusedOpen;
    {
        RefuseStart refuse("disk writer", 1);
        EXPECT_EQ(refusedOpen.WriteOpenForFlush(path.c_str(), 1), 0);
    }
    CAviFile copy;
    ASSERT_EQ(copy.WriteOpenForFlush(path.c_str(), 1), 1);
    copy.SetItemsForFlush(rec.CopyItems());
    {
        RefuseStart refuse("header writer", 1);
        EXPECT_EQ(copy.StartWriteHeader(), 0);
        EXPECT_TRUE(RefuseStart::Reached());
    }
    EXPECT_EQ(copy.IsInFlush(), 0u);
    EXPECT_EQ(copy.m_FileOpen, 0u);
    EXPECT_EQ(avitest::ReadWholeFile(path), before);

    CAviFile next;
    ASSERT_EQ(next.WriteOpenForFlush(path.c_str(), 1), 1);
    next.SetItemsForFlush(rec.CopyItems());
    ASSERT_EQ(next.StartWriteHeader(), 1);
    EXPECT_TRUE(WaitFor([&] { return next.IsInFlush() == 0; }));
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    EXPECT_EQ(r.GetIndexNum(0), 20);
    EXPECT_EQ(rec.Close(), 0);
}

}  // namespace

namespace {

// A DCT movie large enough for band workers: when no thread can be had, the
// writer refuses to open and the reader's open fails with its code, and
// both work again afterwards.
TEST_F(ThreadStart, DctBandWorkersRefused)
{
    constexpr int32_t w = 640, h = 480, dctCodec = 6;
    const std::string path = m_Dir.Path("dct.zem");
    {
        CAviFile out;
        SetThreadStartFailuresForTest(-1);
        EXPECT_EQ(out.WriteOpenZEM(path.c_str(), w, h, 30.0, dctCodec, 80, 0, 0, 0, 0, 0, 1), 0);
        SetThreadStartFailuresForTest(0);
        ASSERT_EQ(out.WriteOpenZEM(path.c_str(), w, h, 30.0, dctCodec, 80, 0, 0, 0, 0, 0, 1), 1);
        for (int32_t i = 0; i < 3; ++i) {
            auto f = codectest::MovingFrame(w, h, i);
            out.WriteZEMVideo(f.data(), i == 0);
        }
        ASSERT_EQ(out.CloseZEM(), 0);
    }
    CAviFile in;
    SetThreadStartFailuresForTest(-1);
    EXPECT_EQ(in.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenNoThread);
    SetThreadStartFailuresForTest(0);
    EXPECT_EQ(in.m_FileOpen, 0u);
    ASSERT_EQ(in.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
    in.m_VideoPlayIndexNo = 2;
    EXPECT_EQ(in.GetVideoFrame32(frame.data()), 1);
}

// The class owns its threads: every stop, close and destruction returns
// only after the threads it started have ended, so nothing is left running
// on a freed object, also when the owner goes right after a start.

// Frees what the play and decode threads queued, and gives the follow-up
// player's pooled records back.
void DropFrames(CQue& que, bool followUp)
{
    while (que.GetContentNum() > 0) {
        void* item = que.GetContent(0);
        if (followUp) {
            auto* rec = static_cast<CAviFile::tagFollowUpFrame*>(item);
            rec->owner->SetContent(rec);
        } else {
            FreeVideoQue(static_cast<tagVideoQUE*>(item));
        }
    }
}

// Start and stop in a row: once the stop has returned, the thread count is
// where it was (no thread still on its way out), whichever thread ran.
TEST_F(ThreadStart, StopReturnsAfterTheThreadsEnded)
{
    struct Case {
        const char* name;
        bool followUp;
        std::function<void(CAviFile&, CQue&, CRingBuf&)> startStop;
    };
    const Case cases[] = {
        {"play", false,
         [](CAviFile& a, CQue& q, CRingBuf& r) {
             ASSERT_EQ(a.StartPlay(&q, &r, 1, 0, -1, -1, -1, 0, 0.0), 1);
             a.StopPlay();
         }},
        {"decode", false,
         [](CAviFile& a, CQue& q, CRingBuf& r) {
             ASSERT_EQ(a.StartPlay(&q, &r, 0, 0, -1, -1, -1, 0, 0.0), 1);
             a.StopPlay();
         }},
        {"follow-up", true,
         [](CAviFile& a, CQue& q, CRingBuf& r) {
             ASSERT_EQ(a.FollowUpPlayStart(&q, &r), 1);
             a.FollowUpPlayStop();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAviFile avi;
        ASSERT_EQ(avi.FollowUpOpen(m_Movie.c_str()), CAviFile::kOpenOk);
        CQue que;
        CRingBuf ring;
        ring.AllocBuf(192000);
        const size_t before = ThreadCount();
        for (int i = 0; i < 100; ++i) {
            c.startStop(avi, que, ring);
            // A joined thread stays listed in /proc until the kernel has
            // reaped it, a moment after the join returned; a thread the stop
            // did not wait for runs on for far longer.
            const auto deadline = std::chrono::steady_clock::now() + 100ms;
            while (ThreadCount() > before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_EQ(ThreadCount(), before) << "round " << i;
            DropFrames(que, c.followUp);
            ring.Reset();
        }
        avi.FollowUpClose();
    }
}

// The writer's disk-write thread ends inside the close.
TEST_F(ThreadStart, WriterCloseJoinsTheDiskWriter)
{
    const std::string path = m_Dir.Path("w.zem");
    const size_t before = ThreadCount();
    for (int i = 0; i < 50; ++i) {
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 64, 48, 30.0, 4, 0, 0, 0, 0), 1);
        const auto bytes = avitest::ChunkBytes(0, i, 300);
        ASSERT_EQ(w.WriteStream(0, 1, static_cast<uint32_t>(bytes.size()), bytes.data()), 1);
        ASSERT_EQ(w.Close(), 0);
        ASSERT_EQ(ThreadCount(), before) << "round " << i;
    }
}

// A flush copy destroyed while its header thread still writes: the
// destructor waits for the thread (which closes the copy), so the copy is
// whole on disk and nothing touches the freed object.
TEST_F(ThreadStart, FlushCopyDestroyedDuringItsHeaderWrite)
{
    const std::string path = m_Dir.Path("r.zem");
    CAviFile rec;
    ASSERT_EQ(rec.WriteOpenZEMContainer(path.c_str(), 64, 48, 30.0, 4, 0, 0, 0, 0), 1);
    for (int32_t i = 0; i < 12; ++i) {
        const auto bytes = avitest::ChunkBytes(0, i, 400 + 5 * i);
        ASSERT_EQ(rec.WriteStream(0, i % 4 == 0, static_cast<uint32_t>(bytes.size()), bytes.data()), 1);
    }
    rec.WriteBlockStart();
    rec.FlushAll();
    rec.WaitFlushDiskWriteEnd();
    rec.WriteBlockEnd();
    for (int i = 0; i < 30; ++i) {
        {
            auto copy = std::make_unique<CAviFile>();
            ASSERT_EQ(copy->WriteOpenForFlush(path.c_str(), 1), 1);
            copy->SetItemsForFlush(rec.CopyItems());
            ASSERT_EQ(copy->StartWriteHeader(), 1);
        }
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk) << "round " << i;
        EXPECT_EQ(r.GetIndexNum(0), 12);
    }
    EXPECT_EQ(rec.Close(), 0);
}

}  // namespace
