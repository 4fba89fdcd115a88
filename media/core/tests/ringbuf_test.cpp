/*
 * Drives a byte ring through its edges on one thread (full, empty, wrapped, timed out), then
 * between two threads where one side blocks until the other acts. The blocking tests keep one
 * order: start the thread, wait until it is blocked or ended, check that its result still holds
 * the starting -1, act on the ring, join, then read the result. Blocks come from Pattern with
 * different seeds, so lost, repeated or reordered bytes show up in a comparison.
 */
#include "RingBuf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

#include "TestSupport.h"

namespace {

using zemtest::kWaitLimit;
using zemtest::TestThread;
using zemtest::WaitUntil;

// A time-out far longer than any working hand-over takes.
constexpr int32_t kLimitMs = static_cast<int32_t>(kWaitLimit.count());

using Clock = std::chrono::steady_clock;

// The cast drops the fraction, so 9.9 ms counts as 9; lower bounds in the tests must leave room
// for that.
long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Byte i is i * 7 + seed, cut to 8 bits: with seed 0, byte 37 is 259 and becomes 3. As 7 is odd,
// 256 bytes pass before the sequence repeats.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

TEST(RingBuf, CapacityIsSizeMinusOne)
{
    CRingBuf r;
    r.AllocBuf(192000);
    EXPECT_EQ(r.GetFreeSize(), 191999);
    EXPECT_EQ(r.GetValidSize(), 0);
    auto data = Pattern(191999);
    // Write answers 1 when the whole block went in and 0 when it did not.
    EXPECT_EQ(r.Write(data.data(), 191999, 10), 1);
    EXPECT_EQ(r.GetFreeSize(), 0);
    auto t0 = Clock::now();
    uint8_t one = 1;
    EXPECT_EQ(r.Write(&one, 1, 10), 0);
    // A full ring makes the write wait out its 10 ms before it gives up.
    EXPECT_GE(ElapsedMs(t0), 8);
    std::vector<uint8_t> out(100);
    EXPECT_EQ(r.Read(out.data(), 100, 0), 100);
    // The read freed exactly 100 bytes, so this write just fits.
    EXPECT_EQ(r.Write(data.data(), 100, 10), 1);
    // A block larger than the ring could ever hold is refused at once.
    CRingBuf small;
    small.AllocBuf(16);
    EXPECT_EQ(small.Write(data.data(), 16, 100), 0);
    EXPECT_EQ(small.Write(data.data(), 15, 100), 1);
}

TEST(RingBuf, ZeroTimeOutWriteNeverOverwritesUnreadBytes)
{
    CRingBuf r;
    r.AllocBuf(16);
    auto data = Pattern(15);
    ASSERT_EQ(r.Write(data.data(), 10, 0), 1);
    // 10 of 15 bytes are taken, so 6 do not fit and none of them is stored: the count stays 10,
    // and a block of 5 then fills the ring.
    EXPECT_EQ(r.Write(data.data(), 6, 0), 0);
    EXPECT_EQ(r.GetValidSize(), 10);
    EXPECT_EQ(r.Write(data.data(), 5, 0), 1);
    std::vector<uint8_t> out(15);
    EXPECT_EQ(r.Read(out.data(), 15, 0), 15);
    // The second write took its bytes from the start of data again, so just the first 10 can be
    // compared with data in place.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, data.begin()));
}

TEST(RingBuf, ReadCountsAndTimeOuts)
{
    CRingBuf r;
    r.AllocBuf(1000);
    auto data = Pattern(150);
    std::vector<uint8_t> out(200);
    r.Write(data.data(), 40, 0);
    // With no time-out a read hands over what is there, 40 of the 100 asked for.
    EXPECT_EQ(r.Read(out.data(), 100, 0), 40);
    r.Write(data.data(), 40, 0);
    auto t0 = Clock::now();
    // With a time-out it holds out for the full 100 and, when the time is up, still returns the 40
    // it has.
    EXPECT_EQ(r.Read(out.data(), 100, 100), 40);
    long ms = ElapsedMs(t0);
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 2000);
    r.Write(data.data(), 150, 0);
    t0 = Clock::now();
    // 150 bytes are stored, so the request is met without waiting and 50 stay behind.
    EXPECT_EQ(r.Read(out.data(), 100, 100), 100);
    EXPECT_LT(ElapsedMs(t0), 50);
    EXPECT_EQ(r.GetValidSize(), 50);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, data.begin()));
}

TEST(RingBuf, WrapSplitsCopiesAndKeepsOrder)
{
    CRingBuf r;
    r.AllocBuf(100);
    auto a = Pattern(70, 1);
    auto b = Pattern(60, 2);
    std::vector<uint8_t> out(100);
    // Writing and reading 70 bytes leaves the ring empty but moves its positions to 70, so the
    // next block has to wrap.
    r.Write(a.data(), 70, 0);
    EXPECT_EQ(r.Read(out.data(), 70, 0), 70);
    EXPECT_EQ(r.Write(b.data(), 60, 0), 1);  // 30 at the end, 30 at the start
    EXPECT_EQ(r.Read(out.data(), 60, 0), 60);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin()));
    r.Reset();
    EXPECT_EQ(r.GetValidSize(), 0);
    auto full = Pattern(99, 5);
    EXPECT_EQ(r.Write(full.data(), 99, 0), 1);
    EXPECT_EQ(r.GetFreeSize(), 0);
}

TEST(RingBuf, WriterWaitsForRoom)
{
    CRingBuf r;
    r.AllocBuf(100);
    auto first = Pattern(99, 3);
    auto second = Pattern(50, 4);
    r.Write(first.data(), 99, 0);
    std::atomic<int32_t> wrote{-1};
    TestThread writer([&] { wrote = r.Write(second.data(), 50, kLimitMs); });
    // A writer that returned too early also ends this wait; the check for -1 below is what tells
    // it from a blocked one.
    ASSERT_TRUE(WaitUntil([&] { return writer.BlockedOrEnded(); }, kWaitLimit, "the writer waits for room"));
    EXPECT_EQ(wrote.load(), -1) << "a full ring has no room for the write yet";
    std::vector<uint8_t> taken(60);
    EXPECT_EQ(r.Read(taken.data(), 60, 0), 60);
    writer.Join(kWaitLimit, "the writer given room");
    EXPECT_EQ(wrote.load(), 1);
    // 99 - 60 leaves 39 old bytes, followed by the 50 new ones: 89 in all, with the second block
    // starting at 39.
    std::vector<uint8_t> out(89);
    EXPECT_EQ(r.Read(out.data(), 89, 0), 89);
    EXPECT_TRUE(std::equal(first.begin() + 60, first.end(), out.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 39));
}

TEST(RingBuf, ReadWithBlockTakesEverythingStored)
{
    CRingBuf r;
    r.AllocBuf(1000);
    auto data = Pattern(300);
    // ReadWithBlock is given no size, so the buffer must hold the most that a ring of 1000 can
    // store.
    std::vector<uint8_t> out(999);
    std::atomic<int32_t> n{-1};
    TestThread reader([&] { n = r.ReadWithBlock(out.data()); });
    ASSERT_TRUE(WaitUntil([&] { return reader.BlockedOrEnded(); }, kWaitLimit, "the reader waits for data"));
    EXPECT_EQ(n.load(), -1) << "an empty ring has nothing to take yet";
    EXPECT_EQ(r.Write(data.data(), 300, 0), 1);
    reader.Join(kWaitLimit, "the reader given data");
    EXPECT_EQ(n.load(), 300);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

// A wait for the other side of the ring ends with what it waits for: the
// bytes written, the room made by a read or a reset, or a stop request
// with its Wake; none of them takes anything from the ring.
TEST(RingBuf, WaitUntilEndsAtTheChangeOrTheStop)
{
    struct Case {
        const char* name;
        bool forRoom;  // waits for room for 60 bytes, else for 60 bytes stored
        std::function<void(CRingBuf&, std::atomic<bool>&)> act;
        bool expect;
        // For the read case, 99 stored less 60 taken leaves 39.
        int32_t storedAfter;
    };
    const auto bytes = Pattern(60);
    const Case cases[] = {
        {"bytes written", false, [&](CRingBuf& r, std::atomic<bool>&) { r.Write(bytes.data(), 60, 0); }, true, 60},
        {"room read free", true,
         [](CRingBuf& r, std::atomic<bool>&) {
             std::vector<uint8_t> out(60);
             r.Read(out.data(), 60, 0);
         },
         true, 39},
        {"room reset", true, [](CRingBuf& r, std::atomic<bool>&) { r.Reset(); }, true, 0},
        {"stop request", false,
         [](CRingBuf& r, std::atomic<bool>& stop) {
             stop = true;
             r.Wake();
         },
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRingBuf r;
        r.AllocBuf(100);
        // A ring filled with 99 bytes has no room at all, so the waiter must block until the case
        // acts.
        if (c.forRoom) {
            const auto full = Pattern(99);
            ASSERT_EQ(r.Write(full.data(), 99, 0), 1);
        }
        std::atomic<bool> stop{false};
        std::atomic<int> result{-1};
        // No limit: only the change or the stop can end the wait.
        TestThread waiter([&] {
            // The condition is handed the stored count; room is 99 less that, so 39 stored is just
            // enough for 60 free.
            result = r.WaitUntil([&](int32_t stored) { return c.forRoom ? 99 - stored >= 60 : stored >= 60; }, INFINITE,
                                 [&] { return stop.load(); });
        });
        ASSERT_TRUE(WaitUntil([&] { return waiter.BlockedOrEnded(); }, kWaitLimit, "the waiter waits"));
        EXPECT_EQ(result.load(), -1) << "nothing to wake it yet";
        c.act(r, stop);
        waiter.Join(kWaitLimit, "the waiter woken");
        EXPECT_EQ(result.load(), c.expect ? 1 : 0);
        EXPECT_EQ(r.GetValidSize(), c.storedAfter);
    }
    // A wait with a limit ends with it, holding or not.
    CRingBuf r;
    r.AllocBuf(100);
    EXPECT_FALSE(r.WaitUntil([](int32_t stored) { return stored > 0; }, 5));
    // A limit of 0 still tests the condition once, so one that already holds gives true.
    EXPECT_TRUE(r.WaitUntil([](int32_t stored) { return stored == 0; }, 0));
}

TEST(RingBuf, HundredMegabytesInOrder)
{
    CRingBuf r;
    r.AllocBuf(192000);
    constexpr uint64_t kTotal = 100ull * 1000 * 1000;
    // Both sides wait inside the ring's own time-outs, so the waits below
    // poll without a pause of their own.
    const auto noPause = [] {};
    TestThread writer([&] {
        // Neither 4099 nor the reader's 7001 divides 192000, so the wraps fall at changing places
        // within the blocks.
        std::vector<uint8_t> block(4099);
        uint64_t sent = 0;
        while (sent < kTotal) {
            uint64_t n = std::min<uint64_t>(block.size(), kTotal - sent);
            // Each byte follows from its place in the stream, so the reader can check it from its
            // own count. A slip by one whole ring shows too, as 192000 % 251 is 236.
            for (uint64_t i = 0; i < n; ++i) block[i] = static_cast<uint8_t>((sent + i) % 251);
            // A refused write stores nothing, so trying the same block again cannot send bytes
            // twice.
            if (!WaitUntil([&] { return r.Write(block.data(), static_cast<int32_t>(n), 100) != 0; }, kWaitLimit,
                           "room in the ring", noPause))
                return;
            sent += n;
        }
    });
    std::vector<uint8_t> out(7001);
    uint64_t got = 0;
    bool ok = true;
    EXPECT_TRUE(WaitUntil(
        [&] {
            int32_t n = r.Read(out.data(), static_cast<int32_t>(out.size()), 50);
            // A read that timed out may bring fewer than 7001 bytes or none, so the check and the
            // count go by n.
            for (int32_t i = 0; i < n; ++i)
                if (out[i] != static_cast<uint8_t>((got + i) % 251)) ok = false;
            got += static_cast<uint64_t>(n);
            return got >= kTotal;
        },
        kWaitLimit, "100 MB passing through the ring", noPause));
    writer.Join(kWaitLimit, "the writer");
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, kTotal);
    EXPECT_EQ(r.GetValidSize(), 0);
}

}  // namespace
