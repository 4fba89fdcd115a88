// Each repair keeps its chunk records to itself: a repair that cannot keep a
// record fails before writing anything (it never drops one and claims a
// whole movie), and two objects repair at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "avi_test_support.h"
#include "play_support.h"

namespace {

int32_t Repair(CAviFile& avi, const std::string& src, const std::string& dst)
{
    std::atomic<int32_t> stop{0}, progress{0};
    return avi.MakeRemakeData(src.c_str(), dst.c_str(), &stop, &progress);
}

// Every data chunk of both streams, as the reader gives them.
std::vector<std::vector<uint8_t>> Chunks(const std::string& path)
{
    std::vector<std::vector<uint8_t>> out;
    CAviFile r;
    if (r.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return out;
    for (int32_t s = 0; s < 2; ++s) {
        for (int32_t i = 0; i < r.GetIndexNum(s); ++i) {
            uint32_t word = 0;
            if (!r.ReadChunkToWorkBuf(s, i, &word)) return {};
            out.emplace_back(r.m_WorkBuf, r.m_WorkBuf + (word & 0x7fffffffu));
        }
    }
    return out;
}

// A folder with a movie of 40 frames with sound to repair.
class RepairJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        playtest::SoundMovie m;
        m.frames = 40;
        ASSERT_TRUE(playtest::WriteSoundMovie(src, m, nullptr));
        original = Chunks(src);
    }
    avitest::TempDir dir;
    const std::string src = dir.Path("src.zem");
    std::vector<std::vector<uint8_t>> original;
};

TEST_F(RepairJob, RecordLimitFailsTheRepairBeforeWriting)
{
    const int32_t records = static_cast<int32_t>(original.size());
    ASSERT_EQ(records, 80);  // one video and one sound chunk per frame

    const struct {
        int32_t limit;
        int32_t result;
    } cases[] = {{0, 0}, {1, 0}, {records - 1, 0}, {records, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string dst = dir.Path("dst" + std::to_string(c.limit) + ".zem");
        CAviFile avi;
        avi.SetRemakeRecordLimit(c.limit);
        EXPECT_EQ(Repair(avi, src, dst), c.result);
        if (c.result) {
            EXPECT_EQ(Chunks(dst), original);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dst));
        }
    }
}

TEST_F(RepairJob, TwoRepairsAtOnce)
{
    ASSERT_FALSE(original.empty());
    int32_t results[2] = {-1, -1};
    std::vector<std::thread> repairs;
    for (int k = 0; k < 2; ++k) {
        repairs.emplace_back([&, k] {
            CAviFile avi;
            results[k] = Repair(avi, src, dir.Path("dst" + std::to_string(k) + ".zem"));
        });
    }
    for (auto& t : repairs) t.join();
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(results[k], 1) << k;
        EXPECT_EQ(Chunks(dir.Path("dst" + std::to_string(k) + ".zem")), original) << k;
    }
}

}  // namespace
