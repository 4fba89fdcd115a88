// Movie repair over 2 GiB: a recording killed with SIGKILL after its first
// continuation (whose size field is still 12), then the same file cut at
// offsets over and under 2 GiB. Every chunk that was whole comes back in
// order; the reader and ffprobe open each result.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "AviFile.h"
#include "avi_test_support.h"
#include "play_support.h"

namespace {

constexpr uint32_t kVideoBytes = 4u << 20;
constexpr uint32_t kSoundBytes = 512;
constexpr int32_t kSignalAt = 560;  // about 2.35 GB of video

uint8_t ByteOf(int stream, int32_t i, uint32_t k)
{
    return static_cast<uint8_t>((k * 131u + i * 7u + stream * 29u) >> 1);
}

void Fill(std::vector<uint8_t>& b, int stream, int32_t i)
{
    for (uint32_t k = 0; k < b.size(); ++k) b[k] = ByteOf(stream, i, k);
}

// Checks every chunk of the repaired file; returns the video chunk count.
int32_t CheckRepaired(const std::string& path)
{
    CAviFile r;
    EXPECT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    if (!r.m_FileOpen) return -1;
    std::vector<uint8_t> want;
    for (int stream = 0; stream < 2; ++stream) {
        const int32_t n = r.GetIndexNum(stream);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t word = 0;
            EXPECT_EQ(r.ReadChunkToWorkBuf(stream, i, &word), 1) << stream << " " << i;
            const uint32_t size = word & 0x7fffffffu;
            EXPECT_EQ(size, stream ? kSoundBytes : kVideoBytes);
            want.resize(size);
            Fill(want, stream, i);
            if (std::memcmp(r.m_WorkBuf, want.data(), size) != 0) {
                ADD_FAILURE() << "stream " << stream << " chunk " << i << " differs";
                return -1;
            }
            if (stream == 0) {
                EXPECT_EQ(!(word & 0x80000000u), i % 10 == 0) << i;
            }
        }
    }
    const int32_t frames = r.GetIndexNum(0);
    EXPECT_GE(r.GetIndexNum(1), frames - 1);
    if (!avitest::FindTool("ffprobe").empty()) {
        std::vector<avitest::ProbePacket> packets;
        EXPECT_TRUE(avitest::ProbePackets(path, false, &packets));
        EXPECT_EQ(packets.size(), static_cast<size_t>(frames + r.GetIndexNum(1)));
    }
    return frames;
}

// The recording of KilledPastTwoGiBThenCut, run in its own process.
TEST(RepairBigRecorderChild, DISABLED_PastTwoGiB)
{
    std::string path;
    int ready = -1;
    if (!playtest::RecorderChild(&path, &ready)) GTEST_SKIP();
    CAviFile w;
    ASSERT_TRUE(w.WriteOpenZEMContainer(path.c_str(), 1024, 1024, 30.0, 1, 8000, 1, 16, 0));
    std::vector<uint8_t> v(kVideoBytes), s(kSoundBytes);
    for (int32_t i = 0;; ++i) {
        Fill(v, 0, i);
        Fill(s, 1, i);
        w.WriteStream(0, i % 10 == 0, kVideoBytes, v.data());
        w.WriteStream(1, 1, kSoundBytes, s.data());
        if (i % 16 == 15) playtest::FlushRecording(w);
        const char c = 1;
        if (i == kSignalAt + 15) {
            ASSERT_EQ(write(ready, &c, 1), 1);
        }
        if (i > kSignalAt + 15) usleep(2000);
    }
}

TEST(RepairBig, KilledPastTwoGiBThenCut)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("big.zem");
    ASSERT_TRUE(playtest::KillRecorderWhenReady("RepairBigRecorderChild.DISABLED_PastTwoGiB", path));

    const std::string fixed = dir.Path("fixed.zem");
    std::atomic<int32_t> stop{0}, progress{0};
    {
        CAviFile a;
        ASSERT_EQ(a.MakeRemakeData(path.c_str(), fixed.c_str(), &stop, &progress), 1);
    }
    const int32_t all = CheckRepaired(fixed);
    EXPECT_GE(all, kSignalAt);

    // Cut shorter and shorter: three cuts over 2 GiB, one under.
    int64_t size = 0;
    {
        HANDLE h = CreateFileW(path.c_str(), 0);
        GetFileSizeEx(h, &size);
        CloseHandle(h);
    }
    std::mt19937_64 rng(5);
    std::vector<int64_t> cuts;
    for (int k = 0; k < 3; ++k)
        cuts.push_back((int64_t(1) << 31) + 1 + static_cast<int64_t>(rng() % (size - (int64_t(1) << 31) - 1)));
    cuts.push_back(int64_t(3) << 29);
    std::sort(cuts.rbegin(), cuts.rend());
    int32_t prev = all;
    for (int64_t cut : cuts) {
        ASSERT_EQ(truncate(path.c_str(), cut), 0);
        CAviFile a;
        ASSERT_EQ(a.MakeRemakeData(path.c_str(), fixed.c_str(), &stop, &progress), 1) << cut;
        const int32_t n = CheckRepaired(fixed);
        EXPECT_LE(n, prev);
        EXPECT_GE(n, static_cast<int32_t>(cut / (kVideoBytes + kSoundBytes + 16)) - 40) << cut;
        prev = n;
    }
}

}  // namespace
