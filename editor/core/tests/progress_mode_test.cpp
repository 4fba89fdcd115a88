// Progress mode: the load limit's pacing with a test clock, the text, and
// the mode started and ended from a worker thread while the blink timer
// lives on the main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "EditorState.h"
#include "MenuActions.h"
#include "MutexLock.h"
#include "ProgressMode.h"

using namespace zemcut;

namespace {

// A clock that only moves when the worker reports or sleeps.
struct TestClock {
    uint32_t now = 1000;
    std::vector<std::pair<uint32_t, uint32_t>> sleeps;  // (work time before it, ms)
    std::function<void()> onSleep;
    tagPacingClock clock()
    {
        return {[this] { return now; },
                [this](uint32_t ms) {
                    sleeps.emplace_back(now, ms);
                    now += ms;
                    if (onSleep) onSleep();
                }};
    }
};

using ProgressMode = ControllerTest<>;

TEST(Pacing, SlicesAndSleepsByLimit)
{
    struct Row {
        const char* name;
        int32_t limit;
        uint32_t reportEveryMs;
        int reports;
        std::vector<uint32_t> sleeps;
    };
    const Row rows[] = {
        // 50 ms reports over 2 s of work: a 500 ms sleep after every 500 ms.
        {"limit 5", 5, 50, 40, {500, 500, 500, 500}},
        // First report after 5 s: four 900 ms sleeps (over 2999 ms), then on.
        {"limit 9 late", 9, 5000, 1, {900, 900, 900, 900}},
        {"limit 0", 0, 50, 100, {}},
        {"below 0 paces as 0", -3, 50, 100, {}},
        {"above 9 paces as 9", 42, 100, 3, {900, 900, 900}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestClock t;
        std::atomic<uint32_t> start{t.now};
        std::atomic<bool> stop{false};
        const tagPacingClock c = t.clock();
        uint32_t total = 0;
        for (int i = 0; i < r.reports; ++i) {
            t.now += r.reportEveryMs;
            total += PaceWorker(
                start, [&] { return r.limit; }, stop, c);
        }
        std::vector<uint32_t> got;
        for (auto& s : t.sleeps) got.push_back(s.second);
        EXPECT_EQ(got, r.sleeps);
        uint32_t sum = 0;
        for (uint32_t s : r.sleeps) sum += s;
        EXPECT_EQ(total, sum);
    }
}

TEST(Pacing, LimitChangeOrStopEndsTheLoopAtTheNextSlice)
{
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which ? "stop" : "limit change");
        TestClock t;
        std::atomic<uint32_t> start{t.now};
        std::atomic<bool> stop{false};
        int32_t limit = 9;
        t.onSleep = [&] {
            if (which)
                stop = true;
            else
                limit = 1;
        };
        t.now += 5000;
        EXPECT_EQ(PaceWorker(
                      start, [&] { return limit; }, stop, t.clock()),
                  900u);
        EXPECT_EQ(t.sleeps.size(), 1u);
    }
}

TEST_F(ProgressMode, TextFollowsReportsAndCapsAt100)
{
    TestClock t;
    app->m_PacingClock = t.clock();
    EditorState().m_Config.m_LoadLimit = 0;
    PublishEditorConfig();
    std::vector<std::string> told;
    app->m_ProgressObserver = [&told](const char* name) { told.emplace_back(name); };
    app->startProgressMode("出力中", 0xFF3399FF);
    EXPECT_STREQ(app->m_ProgressStr, "出力中 0%");
    EXPECT_EQ(app->m_LastProgress.load(), -1);
    app->setProgress(42);
    EXPECT_STREQ(app->m_ProgressStr, "出力中 42%");
    app->setProgress(150);
    EXPECT_STREQ(app->m_ProgressStr, "出力中 100%");
    EXPECT_EQ(app->m_LastProgress.load(), 100);
    EXPECT_TRUE(t.sleeps.empty());
    app->endProgressMode();
    // A stage that ends before anything looked at its text is told all the same.
    app->startProgressMode("ZEMファイル出力中", 0xFF3399FF);
    app->endProgressMode();
    host.RunPosted();
    EXPECT_EQ(told, (std::vector<std::string>{"出力中", "ZEMファイル出力中"}));
    app->m_ProgressObserver = nullptr;
}

TEST_F(ProgressMode, WorkerStartsAndEndsTheMainThreadTimer)
{
    app->m_StopReq = true;
    std::thread worker([&] {
        app->startProgressMode("出力中", 0xFF00FF00);
        EXPECT_EQ(app->m_InOperation.load(), 1u);  // before the call returned to the worker
    });
    worker.join();
    EXPECT_FALSE(app->m_StopReq);
    EXPECT_TRUE(app->m_ProgressMode);
    // The timer is not the worker's: it starts only when the main thread
    // runs what was queued.
    EXPECT_EQ(host.progressMs, 0);
    host.RunPosted();
    ASSERT_EQ(host.progressMs, 100);
    for (int i = 0; i < 12; ++i) host.progressTick();
    EXPECT_EQ(app->m_ProgressStep.load(), 2);
    // While the mode is on a redraw carries the overlay; afterwards none.
    const std::vector<uint32_t> black(160 * 120, 0xFF000000u);
    auto changedPixels = [&] {
        CMutexLock hold(app->m_Mutex);
        app->drawRawData(black.data(), 160, 120);
        PreviewBuffer* p = app->previewBuffer();
        p->lockBuffer();
        int changed = 0;
        for (int i = 0; i < 160 * 120; ++i)
            changed += p->m_RawData[static_cast<size_t>(i)] != black[static_cast<size_t>(i)];
        p->unlockBuffer();
        return changed;
    };
    EXPECT_GT(changedPixels(), 0);

    std::thread ender([&] { app->endProgressMode(); });
    ender.join();
    EXPECT_EQ(app->m_InOperation.load(), 0u);
    EXPECT_FALSE(app->m_ProgressMode);
    host.RunPosted();
    EXPECT_EQ(host.progressMs, 0);
    EXPECT_FALSE(host.progressTick);
    EXPECT_EQ(changedPixels(), 0);
}

// The load menu is changed on the window's thread while an export's worker
// sleeps in its pacing, with nothing else ordering the two threads: the
// worker's copy of the published settings takes the change at the next
// slice, which ends the sleeping there (unchanged, limit 9 after 5 s of work
// would sleep four slices), and the worker never reads the record the menu
// writes (the thread sanitizer pass finds no race).
TEST_F(ProgressMode, LoadMenuChangeReachesARunningPacingAtItsNextSlice)
{
    MenuActions menu(*app, nullptr);
    menu.onOptionLoad(9);
    std::atomic<uint32_t> now{1000};
    std::atomic<int> sleeps{0};
    std::atomic<bool> changed{false};
    std::atomic<bool> returned{false};
    app->m_PacingClock = {[&now] { return now.load(std::memory_order_relaxed); },
                          [&](uint32_t ms) {
                              sleeps.fetch_add(1, std::memory_order_relaxed);
                              while (!changed.load(std::memory_order_relaxed)) std::this_thread::yield();
                              now.fetch_add(ms, std::memory_order_relaxed);
                          }};
    app->startProgressMode("出力中", 0xFF3399FF);
    std::thread worker([&] {
        now.fetch_add(5000, std::memory_order_relaxed);
        app->setProgress(10);
        returned = true;
    });
    while (sleeps.load(std::memory_order_relaxed) == 0 && !returned) std::this_thread::yield();
    menu.onOptionLoad(0);
    changed.store(true, std::memory_order_relaxed);
    worker.join();
    EXPECT_EQ(sleeps.load(), 1);
    EXPECT_STREQ(app->m_ProgressStr, "出力中 10%");
    app->endProgressMode();
    host.RunPosted();
}

// The draw path reads the text under m_Mutex while a worker reports. The
// worker goes on reporting until the reader has read many times, so the two
// overlap however the threads are scheduled.
TEST_F(ProgressMode, ReportsWhileTheTextIsReadAreRaceFree)
{
    constexpr int kReads = 200;
    EditorState().m_Config.m_LoadLimit = 0;
    PublishEditorConfig();
    app->startProgressMode("出力中", 0xFF3399FF);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    int reports = 0;
    std::thread worker([&] {
        for (; reports < 10000 || reads.load() < kReads; ++reports) app->setProgress(reports % 101);
        done = true;
    });
    std::vector<uint32_t> frame(64 * 48, 0);
    while (!done) {
        CMutexLock hold(app->m_Mutex);
        std::string text = app->m_ProgressStr;
        EXPECT_EQ(text.rfind("出力中 ", 0), 0u) << text;
        EXPECT_EQ(text.back(), '%');
        app->drawRawData(frame.data(), 64, 48);
        ++reads;
    }
    worker.join();
    EXPECT_GE(reads.load(), kReads);
    EXPECT_GE(reports, 10000);
    app->endProgressMode();
    host.RunPosted();
}

}  // namespace
