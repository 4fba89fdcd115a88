/*
 * Tests CQue for order, time-outs, the full ring, deletion, locked mode and hand-over between
 * threads. Small numbers cast to pointers serve as items, so a test can tell from the value which
 * item came out and in what order. Single-threaded tests mostly take with a zero time-out, while
 * the threaded ones start a producer on a TestThread, take on the test's own thread and join
 * before the final counts. Waits across threads carry a limit.
 */
#include "Que.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "TestSupport.h"

namespace {

using zemtest::kWaitLimit;
using zemtest::TestThread;
using zemtest::WaitUntil;

// A get that waits far longer than any working hand-over takes, but not
// for ever: a lost wake-up fails the test instead of hanging it.
constexpr int32_t kGetLimitMs = static_cast<int32_t>(kWaitLimit.count());

using Clock = std::chrono::steady_clock;

// The number itself becomes the pointer and is never dereferenced. Number 0 would be the NULL stop
// item, so real items count from 1.
void* Item(uintptr_t n) { return reinterpret_cast<void*>(n); }
uintptr_t Num(void* p) { return reinterpret_cast<uintptr_t>(p); }

long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(Que, NewQueueIsEmptyAndTimesOut)
{
    CQue q;
    EXPECT_EQ(q.GetContentNum(), 0);
    EXPECT_EQ(q.GetContent(0), nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(q.GetContent(100), nullptr);
    long ms = ElapsedMs(t0);
    // ElapsedMs rounds down, so the lower bound leaves 5 ms of slack; the wide upper bound only
    // catches a wait far past its limit.
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 2000);
}

TEST(Que, OrderTopAndWrap)
{
    CQue q;
    q.SetContent(Item(1));
    q.SetContent(Item(2));
    q.SetContentTop(Item(9));
    EXPECT_EQ(Num(q.GetContent(0)), 9u);
    EXPECT_EQ(Num(q.GetContent(0)), 1u);
    EXPECT_EQ(Num(q.GetContent(0)), 2u);
    // 5000 puts and takes on a ring of 4096 slots carry both positions past the end at least once.
    for (uintptr_t i = 1; i <= 5000; ++i) {
        q.SetContent(Item(i));
        ASSERT_EQ(q.GetContentNum(), 1);
        ASSERT_EQ(Num(q.GetContent(0)), i);
    }
    EXPECT_EQ(q.GetContentNum(), 0);
    // SetContentTop at read position 0 wraps to slot 4095.
    q.ResetContent();
    q.SetContentTop(Item(7));
    q.SetContent(Item(8));
    EXPECT_EQ(q.GetContentNum(), 2);
    EXPECT_EQ(Num(q.GetContent(0)), 7u);
    EXPECT_EQ(Num(q.GetContent(0)), 8u);
}

TEST(Que, NullItemComesOutAsNull)
{
    CQue q;
    q.SetContent(nullptr);
    EXPECT_EQ(q.GetContentNum(), 1);
    EXPECT_EQ(q.GetContent(0), nullptr);
    // The NULL returned above could also mean an empty queue; the count falling from 1 to 0 shows
    // that the item was really taken.
    EXPECT_EQ(q.GetContentNum(), 0);
}

TEST(Que, FullQueueBlocksUntilOneGet)
{
    CQue q;
    // 4095 is the most the ring holds; one more put on this thread would block with nobody left to
    // take.
    for (uintptr_t i = 1; i <= 4095; ++i) q.SetContent(Item(i));
    EXPECT_EQ(q.GetContentNum(), 4095);
    std::atomic<bool> done{false};
    TestThread producer([&] {
        q.SetContent(Item(4096));
        done = true;
    });
    // Asleep in the kernel, or back from the call: either way it is past
    // the point where a queue with room would have taken the item.
    ASSERT_TRUE(WaitUntil([&] { return producer.BlockedOrEnded(); }, kWaitLimit, "the producer blocks"));
    // BlockedOrEnded also holds for a thread that has finished, so this check is what shows the
    // put is still waiting.
    EXPECT_FALSE(done.load());
    EXPECT_EQ(Num(q.GetContent(0)), 1u);
    producer.Join(kWaitLimit, "the producer released by a get");
    EXPECT_TRUE(done.load());
    // Read after the join, when item 4096 is surely queued: 4095 - 1 + 1 = 4095.
    EXPECT_EQ(q.GetContentNum(), 4095);
    for (uintptr_t i = 2; i <= 4096; ++i) ASSERT_EQ(Num(q.GetContent(0)), i);
}

TEST(Que, ResetReleasesABlockedProducer)
{
    CQue q;
    for (uintptr_t i = 1; i <= 4095; ++i) q.SetContent(Item(i));
    TestThread producer([&] { q.SetContent(Item(77)); });
    // If the reset ran before the producer blocked, the put would simply find room and no wake-up
    // would be tested.
    ASSERT_TRUE(WaitUntil([&] { return producer.BlockedOrEnded(); }, kWaitLimit, "the producer blocks"));
    q.ResetContent();
    producer.Join(kWaitLimit, "the producer released by the reset");
    EXPECT_EQ(q.GetContentNum(), 1);
    EXPECT_EQ(Num(q.GetContent(0)), 77u);
}

TEST(Que, DelContent)
{
    struct Case {
        std::vector<uintptr_t> items;
        uintptr_t del;
        std::vector<uintptr_t> left;
    };
    // In turn: a middle item, an absent one, a duplicate of which only the first goes, the head
    // and the tail.
    const Case cases[] = {
        {{1, 2, 3}, 2, {1, 3}}, {{1, 2, 3}, 4, {1, 2, 3}}, {{1, 2, 2, 3}, 2, {1, 2, 3}},
        {{1, 2, 3}, 1, {2, 3}}, {{1, 2, 3}, 3, {1, 2}},
    };
    for (const Case& c : cases) {
        CQue q;
        for (uintptr_t v : c.items) q.SetContent(Item(v));
        EXPECT_EQ(q.DelContent(Item(c.del)), 0);
        ASSERT_EQ(q.GetContentNum(), static_cast<int32_t>(c.left.size()));
        for (uintptr_t v : c.left) EXPECT_EQ(Num(q.GetContent(0)), v);
    }
    // Deleting across the wrap of the ring.
    CQue q;
    // Counting from slot 0, 4094 put-and-take pairs leave both positions at 4094, so the four
    // items below land in slots 4094, 4095, 0 and 1.
    for (int i = 0; i < 4094; ++i) {
        q.SetContent(Item(1));
        q.GetContent(0);
    }
    for (uintptr_t v : {10, 11, 12, 13}) q.SetContent(Item(v));
    q.DelContent(Item(11));
    for (uintptr_t v : {10, 12, 13}) EXPECT_EQ(Num(q.GetContent(0)), v);
    EXPECT_EQ(q.GetContentNum(), 0);
}

TEST(Que, LockedModeNeedsAnUnlockPerGet)
{
    CQue q;
    q.SetContent(Item(1));
    q.SetContent(Item(2));
    q.SetContent(Item(3));
    EXPECT_EQ(Num(q.GetAndLock(0)), 1u);
    auto t0 = Clock::now();
    // Two items are queued, yet the get times out because no UnLock has come; the count below
    // shows that it took nothing.
    EXPECT_EQ(q.GetContent(50), nullptr);
    EXPECT_GE(ElapsedMs(t0), 45);
    EXPECT_EQ(q.GetContentNum(), 2);
    q.UnLock();
    EXPECT_EQ(Num(q.GetContent(50)), 2u);
    // The one UnLock was used up by the get of item 2, so item 3 stays out of reach until the
    // next.
    EXPECT_EQ(q.GetContent(20), nullptr);
    q.UnLock();
    EXPECT_EQ(Num(q.GetContent(50)), 3u);
}

TEST(Que, MillionPointersBetweenThreads)
{
    CQue q;
    constexpr uintptr_t kCount = 1000000;
    TestThread producer([&] {
        for (uintptr_t i = 1; i <= kCount; ++i) q.SetContent(Item(i));
        q.SetContent(nullptr);
    });
    uintptr_t expect = 1;
    bool inOrder = true;
    for (;;) {
        // NULL is the producer's end, or a get that waited in vain.
        void* p = q.GetContent(kGetLimitMs);
        if (!p) break;
        if (Num(p) != expect) inOrder = false;
        ++expect;
    }
    producer.Join(kWaitLimit, "the producer");
    EXPECT_TRUE(inOrder);
    // The expected number advances with each item received, even after a mismatch, so it ends at
    // the count plus one; a time-out before the end leaves it short.
    EXPECT_EQ(expect, kCount + 1);
}

TEST(Que, SeveralProducersLoseAndDuplicateNothing)
{
    CQue q;
    constexpr int kProducers = 4;
    constexpr uintptr_t kEach = 50000;
    std::vector<std::unique_ptr<TestThread>> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.push_back(std::make_unique<TestThread>([&, p] {
            // Each producer has its own range: producer 0 puts 1 to 50000, producer 1 puts 50001
            // to 100000, and the last value is 200000. None is 0.
            for (uintptr_t i = 0; i < kEach; ++i) q.SetContent(Item(1 + p * kEach + i));
        }));
    }
    std::vector<uint8_t> seen(kProducers * kEach + 1, 0);
    std::vector<uintptr_t> last(kProducers, 0);
    bool perProducerOrder = true;
    for (uintptr_t n = 0; n < kProducers * kEach; ++n) {
        uintptr_t v = Num(q.GetContent(kGetLimitMs));
        ASSERT_GT(v, 0u) << "no item within " << kGetLimitMs << " ms";
        ASSERT_EQ(seen[v], 0) << v;
        seen[v] = 1;
        // Inverts the numbering above: 50000 gives producer 0, 50001 gives producer 1.
        size_t p = (v - 1) / kEach;
        // Items of different producers may interleave freely, so order is checked only within each
        // one; the initial 0 lies below every value.
        if (v <= last[p]) perProducerOrder = false;
        last[p] = v;
    }
    for (auto& t : producers) t->Join(kWaitLimit, "a producer");
    EXPECT_TRUE(perProducerOrder);
    EXPECT_EQ(q.GetContentNum(), 0);
}

}  // namespace
