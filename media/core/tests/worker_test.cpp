#include "Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "TestSupport.h"
#include "winport.h"

namespace {

using namespace std::chrono_literals;
using zemtest::kWaitLimit;
using zemtest::WaitUntil;

// A worker's owner whose member the thread writes until it is stopped: the
// destructor must join before the member goes.
struct Owner {
    std::atomic<int> ticks{0};
    zem::CWorker worker;  // after what its thread uses
    bool Start()
    {
        return worker.Start([this](std::stop_token stop) {
            while (worker.SleepFor(stop, 1ms)) ++ticks;
        });
    }
};

TEST(Worker, StopWakesTheThreadAndJoinsIt)
{
    zem::CWorker worker;
    std::atomic<bool> woke{false};
    ASSERT_TRUE(worker.Start([&](std::stop_token stop) {
        // An hour's pause: only the stop request can end it in time.
        worker.SleepFor(stop, std::chrono::hours(1));
        woke = true;
    }));
    EXPECT_FALSE(worker.Start([](std::stop_token) {})) << "one thread per worker until it is joined";
    worker.Stop();
    EXPECT_TRUE(woke.load());
    EXPECT_TRUE(worker.Ended());
    EXPECT_FALSE(worker.Joinable());
    // Joined, it can run again.
    ASSERT_TRUE(worker.Start([](std::stop_token) {}));
    worker.Join();
    EXPECT_TRUE(worker.Ended());
}

TEST(Worker, WaitForSeesTheOwnersConditionAndTheDeadline)
{
    zem::CWorker worker;
    bool ready = false;  // under worker.Lock()
    std::atomic<int> result{-1};
    ASSERT_TRUE(worker.Start([&](std::stop_token stop) {
        result = worker.WaitFor(stop, std::chrono::hours(1), [&] { return ready; }) ? 1 : 0;
    }));
    {
        auto lock = worker.Lock();
        ready = true;
    }
    worker.Notify();
    worker.Join();
    EXPECT_EQ(result.load(), 1);

    ASSERT_TRUE(worker.Start([&](std::stop_token stop) {
        result = worker.WaitFor(stop, 5ms, [] { return false; }) ? 1 : 0;
    }));
    worker.Join();
    EXPECT_EQ(result.load(), 0) << "the deadline ends the wait";
}

TEST(Worker, OwnersDestroyedWhileTheirThreadsRunJoinThem)
{
    // Many owners started and destroyed at once: under the sanitizers a
    // thread that outlived its owner shows as a use after free or a race.
    for (int i = 0; i < 200; ++i) {
        auto owner = std::make_unique<Owner>();
        ASSERT_TRUE(owner->Start());
        if (i % 2 == 0) WaitUntil([&] { return owner->ticks.load() > 0; }, kWaitLimit, "the thread has run");
        owner.reset();
    }
}

TEST(Worker, RefusedStartsAreReported)
{
    zem::CWorker worker;
    zem::CWorkerSet set;
    std::atomic<int> ran{0};
    {
        CThreadStartRefusalForTest refuse(2);
        EXPECT_FALSE(worker.Start([&](std::stop_token) { ++ran; }));
        EXPECT_FALSE(set.Start([&](std::stop_token) { ++ran; }));
    }
    worker.Join();
    set.JoinAll();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(worker.Joinable());
}

// A stop waits for the other thread's clear: the clear wakes it at once,
// and a value that is never cleared lets it go at its deadline instead of
// holding the caller for ever.
TEST(WaitFlag, ClearWakesTheWaiterAndItsDeadlineEndsTheWait)
{
    zem::CWaitFlag flag;
    EXPECT_TRUE(flag.WaitClear(0ms));
    flag = 2;
    EXPECT_EQ(flag.load(), 2u);
    EXPECT_FALSE(flag.WaitClear(20ms));
    std::atomic<bool> waiting{false};
    std::thread worker([&] {
        while (!waiting.load()) std::this_thread::yield();
        flag = 0;
    });
    waiting = true;
    EXPECT_TRUE(flag.WaitClear(kWaitLimit));
    worker.join();
}

TEST(WorkerSet, JoinsEndedThreadsAndStopsTheRest)
{
    zem::CWorkerSet set;
    std::atomic<int> ended{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(set.Start([&](std::stop_token) { ++ended; }));
    }
    WaitUntil([&] { return ended.load() == 20; }, kWaitLimit, "the short threads have run");
    WaitUntil([&] { return set.Count() == 0; }, kWaitLimit, "the ended threads are joined");
    std::atomic<int> stopped{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(set.Start([&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            ++stopped;
        }));
    }
    EXPECT_EQ(set.Count(), 5u);
    set.StopAll();
    EXPECT_EQ(stopped.load(), 5);
    EXPECT_EQ(set.Count(), 0u);
}

void* WaitForEvent(void* arg)
{
    WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);
    return nullptr;
}

TEST(Threads, JoinableThreadIsWaitedForAndJoinedAtClose)
{
    HANDLE go = CreateEvent1(nullptr, 0, 0, nullptr);
    HANDLE t = CreateJoinableThread(WaitForEvent, go);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, kHandleThread);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "still waiting for its event";
    EXPECT_EQ(WaitForSingleObject(t, 5), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(t), 1);

    // Closing joins a thread that is still running.
    t = static_cast<HANDLE>(CreateThread(nullptr, 0, WaitForEvent, go, ZEM_THREAD_JOINABLE, nullptr));
    ASSERT_NE(t, nullptr);
    SetEvent(go);
    EXPECT_EQ(CloseHandle(t), 1);
    CloseHandle(go);

    CThreadStartRefusalForTest refuse(1);
    EXPECT_EQ(CreateJoinableThread(WaitForEvent, nullptr), nullptr);
}

}  // namespace
