// The system-sound mix's stream queues on the capture clock: a stream is
// mixed from its first block on, where its arrival places it, with no wait
// added before it or after it ran dry; bursts and late blocks leave no gap,
// a stall of the whole capture adds no delay, and a stream placed late is
// brought back onto the clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "SystemAudioQueue.h"

namespace {

// 48 kHz, mono for the check: every captured frame carries its own capture
// position (plus one), so the mix tells where each frame went.
constexpr int64_t kMs = 48;
constexpr int64_t kBlock = 20 * kMs;  // the capture's block and the tick
constexpr int64_t kLag = 40 * kMs;
constexpr int64_t kHold = 300 * kMs;

struct Arrival {
    int64_t capturedFrom;  // the block's first frame, on the true clock
    int64_t at;            // when it came
};

struct Mixed {
    std::vector<float> out;  // the mix, frame n of the timeline at n
    int64_t dropped = 0;
};

// Runs a mix like the capture's: a tick every 20 ms and a mix after each
// arrival; `held` [from, to) is a stall of the whole process (nothing runs).
// `timed`: the server tells each block's capture time.
Mixed MixStream(const std::vector<Arrival>& arrivals, int64_t until, int64_t heldFrom = -1, int64_t heldTo = -1,
                bool timed = false)
{
    CSystemAudioQueue q(1, 24000);
    q.SetJitter(kBlock);
    Mixed m;
    int64_t mixed = 0, lastTick = 0;
    const auto mix = [&](int64_t now) {
        CSystemAudioBound bound(now, lastTick, kBlock, kLag, kHold);
        bound.Add(q);
        const int64_t end = bound.End();
        if (end <= mixed) return;
        m.out.resize(static_cast<size_t>(end), 0.0f);
        q.MixInto(m.out.data() + mixed, mixed, end);
        mixed = end;
    };
    size_t next = 0;
    for (int64_t t = 0; t <= until; t += kMs) {
        if (t >= heldFrom && t < heldTo) continue;
        // What came is read, then mixed.
        bool came = false;
        for (; next < arrivals.size() && arrivals[next].at <= t; ++next, came = true) {
            std::vector<float> block(kBlock);
            for (int64_t i = 0; i < kBlock; ++i)
                block[static_cast<size_t>(i)] = float(arrivals[next].capturedFrom + i + 1);
            q.Push(block.data(), kBlock, t, mixed, timed ? arrivals[next].capturedFrom : -1);
        }
        if (came) mix(t);
        if (t % kBlock == 7 * kMs) {
            mix(t);
            lastTick = t;
        }
    }
    m.dropped = q.Dropped();
    return m;
}

// A stream captured from `from` to `to`, each block coming `late(k)` after
// it ended.
template <class Late>
std::vector<Arrival> Stream(int64_t from, int64_t to, Late late)
{
    std::vector<Arrival> a;
    for (int64_t c = from, k = 0; c + kBlock <= to; c += kBlock, ++k) a.push_back({c, c + kBlock + late(k)});
    std::stable_sort(a.begin(), a.end(), [](const Arrival& x, const Arrival& y) { return x.at < y.at; });
    return a;
}

struct Check {
    int64_t worstDelay = 0;  // frames, mix position - capture position
    int64_t gaps = 0;        // silent frames between the first and the last sound
    int64_t firstAt = -1;    // where the first sound lies in the mix
};
Check Measure(const Mixed& m, int64_t from, int64_t to)
{
    Check c;
    int64_t last = -1;
    for (int64_t n = from; n < std::min<int64_t>(to, static_cast<int64_t>(m.out.size())); ++n)
        if (m.out[static_cast<size_t>(n)] != 0.0f) last = n;
    for (int64_t n = from; n <= last; ++n) {
        const float v = m.out[static_cast<size_t>(n)];
        if (v == 0.0f) {
            if (c.firstAt >= 0) ++c.gaps;
            continue;
        }
        if (c.firstAt < 0) c.firstAt = n;
        c.worstDelay = std::max(c.worstDelay, n - (static_cast<int64_t>(v) - 1));
    }
    return c;
}

TEST(SystemAudioQueue, AStreamIsMixedFromItsFirstBlockOnItsCaptureTime)
{
    // Blocks that come 0..15 ms after they end, in an uneven pattern.
    const auto jitter = [](int64_t k) { return ((k * 7) % 16) * kMs; };
    // A stream that starts 300 ms in: its first sound lies where it was
    // captured (its first block came at once), and it stays there.
    {
        const Mixed m = MixStream(Stream(300 * kMs, 2000 * kMs, jitter), 2100 * kMs);
        const Check c = Measure(m, 0, 2000 * kMs);
        EXPECT_EQ(c.firstAt, 300 * kMs);
        EXPECT_LE(c.worstDelay, 1) << "ms: " << c.worstDelay / kMs;
        EXPECT_EQ(c.gaps, 0);
    }
    // A first block that came 15 ms late places the stream up to 15 ms late;
    // a quicker block later takes that back.
    {
        const Mixed m = MixStream(
            Stream(300 * kMs, 2000 * kMs, [](int64_t k) { return k == 0 ? 15 * kMs : (k % 3) * kMs; }), 2100 * kMs);
        const Check early = Measure(m, 0, 400 * kMs);
        EXPECT_LE(early.worstDelay, 15 * kMs);
        EXPECT_EQ(early.gaps, 0);
        const Check later = Measure(m, 500 * kMs, 2000 * kMs);
        EXPECT_LE(later.worstDelay, 1);
        EXPECT_GT(m.dropped, 0);
    }
}

TEST(SystemAudioQueue, RunningDryAndStallsAddNoDelay)
{
    const auto jitter = [](int64_t k) { return ((k * 5) % 11) * kMs; };
    // A stream that plays, pauses for 200 ms and plays again: the second
    // part lies where it was captured, as the first did.
    {
        auto a = Stream(100 * kMs, 800 * kMs, jitter);
        const auto b = Stream(1000 * kMs, 1800 * kMs, jitter);
        a.insert(a.end(), b.begin(), b.end());
        const Mixed m = MixStream(a, 1900 * kMs, -1, -1, true);
        const Check first = Measure(m, 0, 800 * kMs);
        const Check second = Measure(m, 850 * kMs, 1800 * kMs);
        EXPECT_EQ(first.firstAt, 100 * kMs);
        EXPECT_EQ(second.firstAt, 1000 * kMs);
        EXPECT_LE(std::max(first.worstDelay, second.worstDelay), 1);
        EXPECT_EQ(first.gaps + second.gaps, 0);
    }
    // The whole process held for 150 ms: the blocks of the stall come all
    // at once afterwards and are mixed at once, in their place.
    {
        const Mixed m = MixStream(Stream(100 * kMs, 1500 * kMs, jitter), 1600 * kMs, 600 * kMs, 750 * kMs);
        const Check c = Measure(m, 0, 1500 * kMs);
        EXPECT_EQ(c.firstAt, 100 * kMs);
        EXPECT_LE(c.worstDelay, 1);
        EXPECT_EQ(c.gaps, 0);
    }
    // Blocks late by more than the mix waits: the stream is silent where
    // its sound had not come, and is placed anew (no delay kept).
    {
        // (Block 20 comes 100 ms late, the four after it with it.)
        const auto late = [](int64_t k) { return k >= 20 && k < 25 ? (100 - (k - 20) * 20) * kMs : 0; };
        const Mixed m = MixStream(Stream(100 * kMs, 1500 * kMs, late), 1600 * kMs);
        const Check c = Measure(m, 800 * kMs, 1500 * kMs);
        EXPECT_LE(c.worstDelay, 1);
        EXPECT_EQ(c.gaps, 0);
    }
}

// The server (not the capture) held back: blocks come up to 150 ms after
// they were captured, while the mix's own ticks run on. Every captured
// frame lands in its place, with no silence where sound was captured and
// none dropped.
TEST(SystemAudioQueue, LateBlocksFromTheServerLoseNothing)
{
    struct Case {
        const char* name;
        int64_t (*late)(int64_t k);
        bool timed;
    };
    const Case cases[] = {
        {"five blocks held 100 ms", [](int64_t k) { return k >= 20 && k < 25 ? (100 - (k - 20) * 20) * kMs : 0; },
         true},
        {"five blocks held 100 ms, no capture times",
         [](int64_t k) { return k >= 20 && k < 25 ? (100 - (k - 20) * 20) * kMs : 0; }, false},
        {"one block 110 ms late", [](int64_t k) { return k == 30 ? 110 * kMs : 0; }, true},
        {"every fourth block 60 ms late", [](int64_t k) { return k % 4 == 1 ? 60 * kMs : (k % 3) * kMs; }, true},
        {"150 ms held, then a burst", [](int64_t k) { return k >= 40 && k < 48 ? (150 - (k - 40) * 20) * kMs : 0; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One stream's blocks come in order: those behind a late one come
        // with it.
        std::vector<Arrival> a;
        for (int64_t from = 100 * kMs, k = 0; from + kBlock <= 1500 * kMs; from += kBlock, ++k)
            a.push_back({from, std::max(from + kBlock + c.late(k), a.empty() ? 0 : a.back().at)});
        const Mixed m = MixStream(a, 1800 * kMs, -1, -1, c.timed);
        const Check all = Measure(m, 0, 1500 * kMs);
        EXPECT_EQ(all.firstAt, 100 * kMs);
        EXPECT_EQ(all.gaps, 0) << "ms of silence: " << all.gaps / kMs;
        EXPECT_LE(all.worstDelay, 1) << "ms: " << all.worstDelay / kMs;
        EXPECT_EQ(m.dropped, 0);
        ASSERT_GE(static_cast<int64_t>(m.out.size()), 1500 * kMs);
        int64_t misplaced = 0;  // every captured frame in its own place
        for (int64_t n = 100 * kMs; n < 1500 * kMs; ++n) misplaced += m.out[static_cast<size_t>(n)] != float(n + 1);
        EXPECT_EQ(misplaced, 0);
    }
}

TEST(SystemAudioQueue, AStreamThatEndedIsMixedOutAndHolesAreSilence)
{
    // An ended stream no longer holds the mix back; what it holds is mixed
    // in its place.
    CSystemAudioQueue ended(2, 24000);
    const std::vector<float> some(30 * kMs * 2, 0.5f);
    ended.Push(some.data(), 30 * kMs, 100 * kMs, 0);
    EXPECT_EQ(ended.Bound(110 * kMs, 70 * kMs), 100 * kMs);
    ended.Release();
    EXPECT_EQ(ended.Bound(110 * kMs, 70 * kMs), 110 * kMs);
    std::vector<float> mix(110 * kMs * 2, 0.0f);
    ended.MixInto(mix.data(), 0, 110 * kMs);
    EXPECT_EQ(mix[(70 * kMs - 1) * 2], 0.0f);
    EXPECT_EQ(mix[70 * kMs * 2], 0.5f);
    EXPECT_EQ(mix[(100 * kMs - 1) * 2 + 1], 0.5f);
    EXPECT_EQ(mix[100 * kMs * 2], 0.0f);
    EXPECT_TRUE(ended.Empty());
    // With no stream the mix stays the wait behind the clock, counted on
    // its ticks.
    EXPECT_EQ(CSystemAudioBound(100 * kMs, 90 * kMs, kBlock, kLag).End(), 60 * kMs);
    EXPECT_EQ(CSystemAudioBound(300 * kMs, 90 * kMs, kBlock, kLag).End(), 70 * kMs);
    // A hole is silence; more than the most it may hold drops the oldest.
    CSystemAudioQueue capped(2, 5);
    capped.Push(nullptr, 2, 10, 0);
    capped.Push(some.data(), 4, 14, 0);
    EXPECT_EQ(capped.Queued(), 5);
}

}  // namespace
