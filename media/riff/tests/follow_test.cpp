// Follow-up player: key-frame search, drop and jump rules, playing a file
// while a writer appends to it (with index updates and flush copies), and a
// slow consumer that makes the player drop frames.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "AviFile.h"
#include "AviPlayDetail.h"
#include "TestSupport.h"
#include "avi_test_support.h"
#include "codec_movie_support.h"
#include "play_support.h"

namespace {

using zemtest::kWaitLimit;
using zemtest::TestThread;
using zemtest::WaitUntil;

TEST(FollowUp, NextBestKeyFrame)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("k.zem");
    playtest::SoundMovie m;
    m.frames = 50;
    m.keyEvery = 10;  // key frames 0, 10, 20, 30, 40
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, nullptr));
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    const struct {
        int32_t index, target, want;
    } cases[] = {
        {0, 25, 20},   // the latest key frame not after the target
        {12, 31, 30},  // a key frame at the target counts
        {0, 5, -1},    // the first key frame after the index is beyond the target
        {0, 45, -1},   // the movie ends before a key frame beyond the target
        {45, 60, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(avi.GetNextBestKeyFrameNo(avi.GetVideoStreamNo(), c.index, c.target), c.want)
            << c.index << " -> " << c.target;
}

// Frames 6 or more behind drop two in a row and show the third; 3 to 5
// behind drop every other frame; less is shown.
TEST(FollowUp, DropPattern)
{
    struct {
        int64_t lag;
        const char* pattern;
    } cases[] = {{7, "DDSDDSDDS"}, {6, "DDSDDSDDS"}, {5, "DSDSDSDSD"},
                 {3, "DSDSDSDSD"}, {2, "SSSSSSSSS"}, {0, "SSSSSSSSS"}};
    for (const auto& c : cases) {
        std::string got;
        int32_t run = 0;
        bool last = false;
        for (int i = 0; i < 9; ++i) {
            const bool drop = zemplay::FollowUpDrop(c.lag, run, last);
            got += drop ? 'D' : 'S';
            run = drop ? run + 1 : 0;
            last = drop;
        }
        EXPECT_EQ(got, c.pattern) << "lag " << c.lag;
    }
}

// Far behind the player jumps to a key frame, then steps one by one for 15
// frames whatever the lag before it may jump again.
TEST(FollowUp, JumpThenFifteenSteps)
{
    zemplay::FollowPos p;
    p.index = 100;
    int calls = 0;
    const auto key = [&calls](int32_t index, int32_t) {
        ++calls;
        return index + 20;
    };
    std::vector<int32_t> steps;
    for (int i = 0; i < 18; ++i) {
        const int32_t before = p.index;
        zemplay::FollowUpAdvance(p, 500000, p.index + 30, 100000, key);
        steps.push_back(p.index - before);
    }
    EXPECT_EQ(steps[0], 20);
    EXPECT_EQ(p.dropRun, 10);
    for (int i = 1; i <= 15; ++i) EXPECT_EQ(steps[i], 1) << i;
    EXPECT_EQ(steps[16], 20);
    EXPECT_EQ(calls, 2);
    // Less than 0.2 s late: never a search.
    zemplay::FollowPos q;
    zemplay::FollowUpAdvance(q, 199999, 50, 100, key);
    EXPECT_EQ(q.index, 1);
    EXPECT_EQ(calls, 2);
    // No key frame in reach: one step; never past the count.
    q.index = 99;
    zemplay::FollowUpAdvance(q, 900000, 120, 100, [](int32_t, int32_t) { return -1; });
    EXPECT_EQ(q.index, 100);
    zemplay::FollowUpAdvance(q, 900000, 120, 100, [](int32_t, int32_t) { return -1; });
    EXPECT_EQ(q.index, 100);
}

struct Shown {
    std::vector<int32_t> index;  // read once the consumer has ended
    int32_t wrong = 0;
    std::atomic<int32_t> last{-1};  // the latest frame shown, for waits
};

// Takes frames, checks each picture against the frame its time names, and
// gives the record back after holdMs (the time a slow consumer spends on a
// frame: the load under test, not a wait).
void Consume(CAviFile& avi, CQue& que, CRingBuf& ring, std::atomic<bool>& stop, int32_t holdMs, Shown* shown,
             size_t* pcmBytes)
{
    std::vector<uint8_t> pcm(192000);
    while (!stop.load()) {
        *pcmBytes += static_cast<size_t>(ring.Read(pcm.data(), static_cast<int32_t>(pcm.size()), 0));
        auto* rec = static_cast<CAviFile::tagFollowUpFrame*>(que.GetContent(5));
        if (!rec) continue;
        const int32_t i = static_cast<int32_t>(std::lround(rec->time * 1e6 / avi.m_MicroSecPerFrame));
        const auto want = codectest::Expected(1, rec->cx, rec->cy, i);
        // Rows of the record follow the output mode 0 layout of the reader.
        if (!codectest::SamePicture(1, reinterpret_cast<const uint32_t*>(rec->pixels), want.data(), want.size()))
            ++shown->wrong;
        shown->index.push_back(i);
        shown->last = i;
        if (holdMs) Sleep(static_cast<uint32_t>(holdMs));
        rec->owner->SetContent(rec);
    }
}

// A recording grows while the follow-up player plays it: the owner flushes
// the writer, makes a flush copy, and hands the player the newer index.
TEST(FollowUp, PlaysWhileTheWriterAppends)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("live.zem");
    CAviFile w;
    ASSERT_EQ(w.WriteOpenZEM(path.c_str(), 64, 48, 30.0, 1, 80, 8000, 2, 16, 0, 0, 1), 1);
    int32_t written = 0;
    std::vector<uint8_t> pcm(1064, 0);
    auto append = [&](int32_t n) {
        for (int32_t k = 0; k < n; ++k, ++written) {
            auto f = codectest::MovingFrame(64, 48, written);
            w.WriteZEMVideo(f.data(), written % 15 == 0);
            w.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size()));
        }
        w.WriteBlockStart();
        w.FlushAll();
        auto* flush = new CAviFile;
        const bool copy = flush->WriteOpenForFlush(path.c_str(), 2) == 1;
        if (copy) flush->SetItemsForFlush(w.CopyItems());
        w.WaitFlushDiskWriteEnd();
        w.WriteBlockEnd();
        if (copy) {
            flush->StartWriteHeader();
            // Left alive when its thread is stuck; the test has failed then.
            if (!WaitUntil([&] { return flush->IsInFlush() == 0; }, kWaitLimit, "the flush copy's header thread ends"))
                return;
        }
        delete flush;
    };
    append(30);

    CAviFile f;
    ASSERT_EQ(f.FollowUpOpen(path.c_str()), CAviFile::kOpenOk);
    f.SetItems(w.CopyItems());
    ASSERT_EQ(f.GetIndexNum(f.GetVideoStreamNo()), 30);
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(192000);
    f.m_PlaySpeed = 2.0;
    ASSERT_EQ(f.FollowUpPlayStart(&que, &ring), 1);
    std::atomic<bool> stop{false};
    Shown shown;
    size_t pcmBytes = 0;
    TestThread consumer([&] { Consume(f, que, ring, stop, 0, &shown, &pcmBytes); });
    // Each round the player reaches the frames appended last, then the
    // recording grows by ten more.
    for (int round = 0; round < 6; ++round) {
        const int32_t newest = written - 10;
        ASSERT_TRUE(WaitUntil([&] { return shown.last.load() >= newest; }, kWaitLimit,
                              "the player shows frame " + std::to_string(newest) + " or later"));
        append(10);
        f.FollowUpUpdateItems(w.CopyItems());
    }
    const int32_t newest = written - 10;
    EXPECT_TRUE(WaitUntil([&] { return shown.last.load() >= newest; }, kWaitLimit,
                          "the player shows frame " + std::to_string(newest) + " or later"));
    f.FollowUpPlayStop();
    stop = true;
    consumer.Join(kWaitLimit, "the consumer");
    EXPECT_EQ(w.CloseZEM(), 0);
    EXPECT_EQ(f.m_StopReq1.load() + f.m_StopReq2.load(), 0u);
    EXPECT_EQ(f.m_PlayError.load(), 0u);
    f.FollowUpClose();

    ASSERT_FALSE(shown.index.empty());
    EXPECT_EQ(shown.wrong, 0);
    for (size_t i = 1; i < shown.index.size(); ++i) EXPECT_GT(shown.index[i], shown.index[i - 1]);
    // Frames written after the player started were played.
    EXPECT_GT(shown.index.back(), 30);
    EXPECT_GT(pcmBytes, 0u);
}

// A consumer slower than the movie: the player drops frames and jumps, and
// every frame it does show is the right picture, in order; a speed change
// goes on from the current time.
TEST(FollowUp, SlowConsumerDropsAndSpeedChangeRebases)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("lag.zem");
    playtest::SoundMovie m;
    m.frames = 150;
    m.keyEvery = 12;
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, nullptr));
    CAviFile f;
    ASSERT_EQ(f.FollowUpOpen(path.c_str()), CAviFile::kOpenOk);
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(192000);
    f.m_PlaySpeed = 1.0;
    ASSERT_EQ(f.FollowUpPlayStart(&que, &ring), 1);
    std::atomic<bool> stop{false};
    Shown shown;
    size_t pcmBytes = 0;
    TestThread consumer([&] { Consume(f, que, ring, stop, 90, &shown, &pcmBytes); });
    ASSERT_TRUE(WaitUntil([&] { return f.m_VideoTargetSec.load() >= 1.0; }, kWaitLimit,
                          "a second of the movie is reached at speed 1"));
    const double before = f.m_VideoTargetSec.load();
    const auto changed = std::chrono::steady_clock::now();
    f.m_PlaySpeed = 2.0;
    // At speed 2 three more seconds of the movie pass in one and a half
    // seconds; had the change not taken, they would take three.
    ASSERT_TRUE(WaitUntil([&] { return f.m_VideoTargetSec.load() >= before + 3.0; }, kWaitLimit,
                          "three more seconds of the movie are reached"));
    const double tookSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
    const double after = f.m_VideoTargetSec.load();
    f.FollowUpPlayStop();
    stop = true;
    consumer.Join(kWaitLimit, "the consumer");
    f.FollowUpClose();

    ASSERT_GT(shown.index.size(), 3u);
    EXPECT_EQ(shown.wrong, 0);
    int32_t gaps = 0;
    for (size_t i = 1; i < shown.index.size(); ++i) {
        EXPECT_GT(shown.index[i], shown.index[i - 1]);
        gaps += shown.index[i] - shown.index[i - 1] > 1;
    }
    EXPECT_GT(gaps, 0) << "a consumer at 11 frames per second must see drops";
    EXPECT_GE(after, before);
    EXPECT_LT(tookSec, 2.25) << "three seconds of the movie took " << tookSec << " s after the change to speed 2";
    EXPECT_GT(before, 0.5);
}

}  // namespace
