// The system-sound mix's stream queue: bursts are bridged, and a delay they
// no longer need (the wait before a stream joins, again after it ran dry)
// is taken back instead of kept for the rest of the capture.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "SystemAudioQueue.h"

namespace {

// 48 kHz stereo, 20 ms ticks: the mix's own sizes.
constexpr size_t kMs = 48 * 2;
constexpr size_t kTick = 20 * kMs;

struct Played {
    std::vector<size_t> queuedMs;  // after each tick's mix
    std::vector<bool> full;        // the tick got sound for all of its samples
};

// A stream that delivers 40 ms every other tick, goes quiet for `dryTicks`
// ticks at tick `dryAt`, then goes on as before.
Played Play(CSystemAudioQueue& q, int ticks, int dryAt, int dryTicks)
{
    Played r;
    const std::vector<float> burst(2 * kTick, 0.25f);
    std::vector<float> mix(kTick);
    for (int t = 0; t < ticks; ++t) {
        const bool dry = t >= dryAt && t < dryAt + dryTicks;
        if (!dry && t % 2 == 0) q.Push(burst.data(), burst.size());
        std::fill(mix.begin(), mix.end(), 0.0f);
        q.MixInto(mix.data(), mix.size());
        bool full = true;
        for (float v : mix) full = full && v != 0.0f;
        r.full.push_back(full);
        r.queuedMs.push_back(q.Queued() / kMs);
    }
    return r;
}

TEST(SystemAudioQueue, DelayIsTakenBackAfterTheWaitAndAfterRunningDry)
{
    CSystemAudioQueue q(100 * kMs, 500 * kMs, 40 * kMs, 25);
    const Played r = Play(q, 200, 80, 5);
    // The stream joined after its wait and ran dry once, at the quiet spell;
    // after each the delay comes back to what the bursts need (at most 40
    // ms kept plus one burst) within two windows, and no tick runs short.
    for (int t : {60, 61, 62, 63, 180, 190, 199}) {
        EXPECT_LE(r.queuedMs[static_cast<size_t>(t)], 60u) << "tick " << t;
        EXPECT_TRUE(r.full[static_cast<size_t>(t)]) << "tick " << t;
    }
    for (size_t t = 30; t < 80; ++t) EXPECT_TRUE(r.full[t]) << "tick " << t;
    for (size_t t = 150; t < 200; ++t) EXPECT_TRUE(r.full[t]) << "tick " << t;
    EXPECT_GT(q.Dropped(), 0u);
}

TEST(SystemAudioQueue, BurstsAreBridgedAndAStreamThatEndedIsMixedOut)
{
    // Steady bursts: the queue is never cut below what they need.
    CSystemAudioQueue q(100 * kMs, 500 * kMs, 40 * kMs, 25);
    const Played r = Play(q, 120, 1000, 0);
    for (size_t t = 10; t < r.full.size(); ++t) EXPECT_TRUE(r.full[t]) << "tick " << t;
    // Below the wait it does not join, unless it ended.
    CSystemAudioQueue ended(100 * kMs, 500 * kMs, 40 * kMs, 25);
    const std::vector<float> some(30 * kMs, 0.5f);
    ended.Push(some.data(), some.size());
    std::vector<float> mix(kTick, 0.0f);
    ended.MixInto(mix.data(), mix.size());
    EXPECT_EQ(mix[0], 0.0f);
    ended.Release();
    ended.MixInto(mix.data(), mix.size());
    EXPECT_EQ(mix[0], 0.5f);
    std::fill(mix.begin(), mix.end(), 0.0f);
    ended.MixInto(mix.data(), mix.size());
    EXPECT_EQ(mix[0], 0.5f);
    EXPECT_EQ(mix[10 * kMs], 0.0f);
    EXPECT_TRUE(ended.Empty());
    // A hole is silence; more than the most it may hold drops the oldest.
    CSystemAudioQueue capped(0, 10, 40, 25);
    capped.Push(nullptr, 4);
    capped.Push(some.data(), 8);
    EXPECT_EQ(capped.Queued(), 10u);
}

}  // namespace
