/*
 * Runs banded row jobs on the worker pool and checks how rows are split, that no row is lost or
 * repeated, and that the pool survives stops and restarts. Jobs reach the test code through
 * callbacks registered under a command code. RecordBand notes each band in a shared list under a
 * lock, while MarkRows counts rows in an array passed through dst. Results are read straight after
 * YV12RunBanded, so the tests depend on it returning only once its bands are done. Worker count is
 * shared by the whole process, and the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "BmpUtil.h"
#include "PixelPoolMode.h"
#include "TestSupport.h"

namespace {

constexpr int32_t kRecordCode = 19;
std::mutex g_BandsLock;
std::vector<std::pair<int32_t, int32_t>> g_Bands;

// May run on several workers at once, hence the lock. Bands arrive in no fixed order, which is why
// BandsFor sorts them.
void RecordBand(tagYV12Cmd* c)
{
    std::lock_guard<std::mutex> lk(g_BandsLock);
    g_Bands.emplace_back(c->firstRow, c->lastRow);
}

// Marks every row of its band in the int array at `dst` (one increment per row).
constexpr int32_t kMarkCode = 18;
void MarkRows(tagYV12Cmd* c)
{
    // dst must point to an array of atomics with more than lastRow elements, since lastRow is
    // inclusive.
    auto* rows = static_cast<std::atomic<int32_t>*>(c->dst);
    for (int32_t r = c->firstRow; r <= c->lastRow; ++r) rows[r].fetch_add(1);
}

std::vector<std::pair<int32_t, int32_t>> BandsFor(int32_t workers, int32_t rows)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(workers);
    CBmpUtil::YV12CommandRegister(kRecordCode, &RecordBand);
    {
        // The lock is held only for the clearing. Kept during the job, it would block RecordBand
        // and the job could not finish.
        std::lock_guard<std::mutex> lk(g_BandsLock);
        g_Bands.clear();
    }
    tagYV12Cmd args{};
    args.command = kRecordCode;
    CBmpUtil::YV12RunBanded(args, rows);
    std::lock_guard<std::mutex> lk(g_BandsLock);
    auto out = g_Bands;
    std::sort(out.begin(), out.end());
    return out;
}

class PoolTest : public ::testing::Test {
protected:
    void TearDown() override { CBmpUtil::YV12CommandThread_SetWorkersForTest(0); }
};

TEST_F(PoolTest, BandLayout)
{
    using Bands = std::vector<std::pair<int32_t, int32_t>>;
    // The expected bands fit a height of rows / workers rounded down to even, but at least 2: 10 /
    // 8 gives 2, 101 / 8 gives 12, 5 / 1 gives 4. The last band takes what is left, so there can
    // be more bands than workers, as with 100 rows on 8.
    struct Case {
        int32_t workers, rows;
        Bands want;
    } cases[] = {
        {8, 10, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}},
        {8, 100, {{0, 11}, {12, 23}, {24, 35}, {36, 47}, {48, 59}, {60, 71}, {72, 83}, {84, 95}, {96, 99}}},
        {8, 101, {{0, 11}, {12, 23}, {24, 35}, {36, 47}, {48, 59}, {60, 71}, {72, 83}, {84, 95}, {96, 100}}},
        {3, 7, {{0, 1}, {2, 3}, {4, 5}, {6, 6}}},
        {1, 5, {{0, 3}, {4, 4}}},
        {4, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BandsFor(c.workers, c.rows), c.want) << c.workers << " workers, " << c.rows << " rows";
        EXPECT_EQ(CBmpUtil::m_threadnum, c.workers);
    }
}

TEST_F(PoolTest, EndWithoutStartAndRestart)
{
    CBmpUtil::YV12CommandThread_End();
    CBmpUtil::YV12CommandThread_End();
    EXPECT_EQ(CBmpUtil::m_yv12threadstarted, 0);
    EXPECT_EQ(BandsFor(2, 4).size(), 2u);
    CBmpUtil::YV12CommandThread_End();
    EXPECT_EQ(CBmpUtil::m_yv12threadstarted, 0);
    // The next job starts the pool again.
    tagYV12Cmd args{};
    // Relies on BandsFor above having registered this code.
    args.command = kRecordCode;
    CBmpUtil::YV12RunBanded(args, 6);
    EXPECT_EQ(CBmpUtil::m_yv12threadstarted, 1);
}

TEST_F(PoolTest, HoldSendsEveryJobToItsCaller)
{
    // With every job on the pool, the hold (counted) still keeps each kind of
    // job, of any size, on its calling thread until its last release.
    CBmpUtil::YV12SetCallerPixelsForTest(0);
    const auto onCaller = [] {
        // Far more pixels than a real frame, so an answer of true must come from the hold and not
        // from the job being small.
        constexpr int64_t kHuge = int64_t(1) << 40;
        return std::vector<bool>{CBmpUtil::YV12ConvertsOnCaller(kHuge), CBmpUtil::YV12ScalesOnCaller(kHuge),
                                 CBmpUtil::YV12ShrinksOnCaller(kHuge), CBmpUtil::YV12AddsOnCaller(kHuge)};
    };
    const std::vector<bool> none(4, false), all(4, true);
    EXPECT_EQ(onCaller(), none);
    pixpool::AllOnCallerHold();
    pixpool::AllOnCallerHold();
    EXPECT_EQ(onCaller(), all);
    // One of two holds is still in force here, so jobs must stay on the caller.
    pixpool::AllOnCallerRelease();
    EXPECT_EQ(onCaller(), all);
    pixpool::AllOnCallerRelease();
    EXPECT_EQ(onCaller(), none);
    // The fixture resets only the worker count, so the 0 set above has to be undone here.
    CBmpUtil::YV12SetCallerPixelsForTest(-1);
}

TEST_F(PoolTest, UnregisteredCodeIsSkippedNotFatal)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(2);
    tagYV12Cmd args{};
    args.command = 200;  // nobody registers it
    CBmpUtil::YV12RunBanded(args, 20);
    EXPECT_EQ(BandsFor(2, 4).size(), 2u);  // the workers still run
}

// Jobs from several threads while another thread stops and starts the pool:
// every job covers each of its rows exactly once, and nothing hangs.
TEST_F(PoolTest, ConcurrentJobsWithStartAndStop)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(4);
    CBmpUtil::YV12CommandRegister(kMarkCode, &MarkRows);
    std::atomic<bool> done{false};
    std::atomic<int32_t> bad{0};
    auto job = [&](int32_t rows) {
        for (int iter = 0; iter < 40; ++iter) {
            // Counters start at zero and live for one iteration only, so no worker may touch them
            // after YV12RunBanded returns.
            std::vector<std::atomic<int32_t>> marks(static_cast<size_t>(rows));
            tagYV12Cmd args{};
            args.command = kMarkCode;
            args.dst = marks.data();
            CBmpUtil::YV12RunBanded(args, rows);
            for (auto& m : marks)
                if (m.load() != 1) bad.fetch_add(1);
        }
    };
    zemtest::TestThread toggler([&] {
        while (!done.load()) {
            CBmpUtil::YV12CommandThread_End();
            CBmpUtil::YV12CommandThread_Start();
        }
    });
    zemtest::TestThread a([&] { job(37); });
    zemtest::TestThread b([&] { job(64); });
    a.Join(zemtest::kWaitLimit, "the 37-row jobs");
    b.Join(zemtest::kWaitLimit, "the 64-row jobs");
    // Must come after both jobs are joined, to keep the toggling going while they run, and before
    // the toggler is joined, as it loops until this is set.
    done.store(true);
    toggler.Join(zemtest::kWaitLimit, "the start/stop toggler");
    EXPECT_EQ(bad.load(), 0);
}

// A whole-frame caller may hold the job around nested pooled jobs.
TEST_F(PoolTest, NestedJobOnSameThread)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(3);
    CBmpUtil::YV12CommandRegister(kMarkCode, &MarkRows);
    std::vector<std::atomic<int32_t>> marks(30);
    tagYV12Cmd args{};
    args.command = kMarkCode;
    args.dst = marks.data();
    CBmpUtil::YV12JobBegin();
    // Posts rows 0 to 9 inside the open job, and the nested run then covers 0 to 29. Rows 0 to 9
    // are thus marked twice and the rest once. The counts are read only after YV12JobEnd.
    CBmpUtil::YV12JobPost(args, 0, 9);
    CBmpUtil::YV12RunBanded(args, 30);
    CBmpUtil::YV12JobEnd();
    for (int32_t r = 0; r < 30; ++r) EXPECT_EQ(marks[static_cast<size_t>(r)].load(), r < 10 ? 2 : 1) << r;
}

}  // namespace
