// Worker threads the system refuses to start: the pool runs with the
// workers that did start, or with none runs every band on the job's own
// thread, and every result stays what the full pool makes.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "BmpUtil.h"
#include "TestSupport.h"
#include "ThreadJoin.h"
#include "conv_pooled_check.h"
#include "pixel_support.h"

namespace {

constexpr int32_t kThreadCode = 22;
std::mutex g_ThreadsLock;
std::set<std::thread::id> g_Threads;  // guarded by g_ThreadsLock

void RecordThread(tagYV12Cmd*)
{
    std::lock_guard<std::mutex> lock(g_ThreadsLock);
    g_Threads.insert(std::this_thread::get_id());
}

// The threads that ran the bands of one banded job of `rows` rows.
std::set<std::thread::id> ThreadsOfJob(int32_t rows)
{
    CBmpUtil::YV12CommandRegister(kThreadCode, &RecordThread);
    {
        std::lock_guard<std::mutex> lock(g_ThreadsLock);
        g_Threads.clear();
    }
    tagYV12Cmd args{};
    args.command = kThreadCode;
    CBmpUtil::YV12RunBanded(args, rows);
    std::lock_guard<std::mutex> lock(g_ThreadsLock);
    return g_Threads;
}

using Bytes = std::vector<uint8_t>;

// The pooled operations whose bands are not the conversions' (scalers,
// plane shrink, add and subtract), each into a poisoned buffer.
struct PoolResults {
    Bytes stretched, shrunk, planeShrunk, sum, difference;
};

void ExpectSame(const PoolResults& got, const PoolResults& want)
{
    EXPECT_TRUE(got.stretched == want.stretched) << "4:2:0 enlargement";
    EXPECT_TRUE(got.shrunk == want.shrunk) << "RGB32 shrink";
    EXPECT_TRUE(got.planeShrunk == want.planeShrunk) << "4:2:0 table shrink";
    EXPECT_TRUE(got.sum == want.sum) << "add";
    EXPECT_TRUE(got.difference == want.difference) << "subtract";
}

PoolResults RunPooledOperations()
{
    constexpr int sw = 70, sh = 46, bw = 100, bh = 62, tw = 30, th = 18;
    const Bytes yv12 = pixtest::RandomBytes(size_t(sw * sh * 3 / 2), 5);
    PoolResults r;
    r.stretched.assign(size_t(bw * bh * 3 / 2) + 16, 0xCD);
    CBmpUtil::StretchYV12(yv12.data(), sw, sh, r.stretched.data(), bw, bh);
    r.shrunk.assign(size_t(tw * th * 4) + 16, 0xCD);
    const std::vector<uint32_t> rgb = pixtest::RandomRGB32(sw, sh, 6);
    CBmpUtil::StretchRGB32(rgb.data(), sw, sh, r.shrunk.data(), tw, th);
    tagShrinkDatYV12* table = nullptr;
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(sw, sh, tw, th, &table), 1);
    r.planeShrunk.assign(size_t(tw * th * 3 / 2) + 16, 0xCD);
    CBmpUtil::Raw_ShrinkYV12(yv12.data(), r.planeShrunk.data(), table);
    CBmpUtil::Raw_DelShrinkDatYV12(table);
    Bytes a = pixtest::RandomBytes(1001, 7), b = pixtest::RandomBytes(1001, 8);
    r.sum.assign(a.size(), 0xCD);
    r.difference.assign(a.size(), 0xCD);
    CBmpUtil::Raw_AddSIMD(a.data(), b.data(), r.sum.data(), int32_t(a.size()));
    CBmpUtil::Raw_SubSIMD(a.data(), b.data(), r.difference.data(), int32_t(a.size()));
    return r;
}

class PoolThreadStart : public ::testing::Test {
protected:
    // The conversions' small frames go to the pool too.
    void SetUp() override { CBmpUtil::YV12SetCallerPixelsForTest(0); }
    void TearDown() override
    {
        CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
        CBmpUtil::YV12SetCallerPixelsForTest(-1);
    }
};

// The bands stay those of the full pool, so even the scalers (whose
// results depend on where a band starts) come out the same.
TEST_F(PoolThreadStart, ResultsStayTheFullPoolsWithFewerOrNoWorkers)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(4);
    const PoolResults want = RunPooledOperations();
    struct Case {
        int refused, startedBeforeRefusal;
        int32_t started;  // 1 when workers run at the end (a pool left without tries again at the next job)
    } cases[] = {{-1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startedBeforeRefusal << " started before the refusal");
        CBmpUtil::YV12CommandThread_SetWorkersForTest(4);
        CThreadStartRefusalForTest refusal(c.refused, c.startedBeforeRefusal);
        ExpectSame(RunPooledOperations(), want);
        EXPECT_EQ(CBmpUtil::m_threadnum, 4);
        EXPECT_EQ(CBmpUtil::m_yv12threadstarted, c.started);
        for (int h : {2, 7, 33, 64}) {
            convcheck::CheckHeight(4, h);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(PoolThreadStart, BandsRunOnTheWorkersThatStartedOrOnTheJobsThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    struct Case {
        int refused, startedBeforeRefusal;
        size_t threads;  // distinct threads that may run the bands
        bool onCaller;
    } cases[] = {{-1, 0, 1, true}, {1, 1, 1, false}, {1, 2, 2, false}, {0, 0, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startedBeforeRefusal << " started before the refusal");
        CBmpUtil::YV12CommandThread_SetWorkersForTest(4);
        CThreadStartRefusalForTest refusal(c.refused, c.startedBeforeRefusal);
        const std::set<std::thread::id> threads = ThreadsOfJob(400);
        EXPECT_LE(threads.size(), c.threads);
        EXPECT_FALSE(threads.empty());
        EXPECT_EQ(threads.count(caller), c.onCaller ? 1u : 0u);
    }
    // A pool left without workers gets them at the next job once threads start.
    CBmpUtil::YV12CommandThread_SetWorkersForTest(4);
    {
        CThreadStartRefusalForTest refusal(-1);
        EXPECT_EQ(ThreadsOfJob(40), std::set<std::thread::id>{caller});
        EXPECT_EQ(CBmpUtil::m_yv12threadstarted, 0);
    }
    EXPECT_EQ(ThreadsOfJob(40).count(caller), 0u);
    EXPECT_EQ(CBmpUtil::m_yv12threadstarted, 1);
}

// Stopping the pool joins its workers: none is left to end on its own
// while the next start hands its queue to a new one.
TEST_F(PoolThreadStart, StopJoinsEveryWorker)
{
    // A sanitizer's runtime starts a thread of its own at the process's
    // first thread start: it is counted before, not taken for a worker.
    std::thread([] {}).join();
    const int before = zemtest::ProcessThreadCount();
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    for (int round = 0; round < 5; ++round) {
        CBmpUtil::YV12CommandThread_SetWorkersForTest(4);
        EXPECT_EQ(ThreadsOfJob(400).count(std::this_thread::get_id()), 0u) << "round " << round;
        CBmpUtil::YV12CommandThread_End();
        EXPECT_EQ(CBmpUtil::m_yv12threadstarted, 0);
    }
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
    EXPECT_TRUE(zemtest::WaitUntil([&] { return zemtest::ProcessThreadCount() <= before; }, zemtest::kWaitLimit,
                                   "the pool's workers are reaped"));
}

}  // namespace
