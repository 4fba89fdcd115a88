#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BmpUtil.h"
#include "pixel_support.h"

namespace {

class AddSub : public ::testing::Test {
protected:
    // Small counts would run on the caller: the pool is tested unless a
    // test asks otherwise.
    void SetUp() override { CBmpUtil::YV12SetCallerPixelsForTest(0); }
    void TearDown() override
    {
        CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
        CBmpUtil::YV12SetCallerPixelsForTest(-1);
    }
};

TEST_F(AddSub, ByteArithmeticWraps)
{
    struct Case {
        uint8_t a, b, diff, sum;
    } cases[] = {{200, 100, 100, 44}, {100, 200, 156, 44}, {0, 0, 0, 0}, {255, 1, 254, 0}};
    for (const auto& c : cases) {
        uint8_t a = c.a, b = c.b, d = 0, s = 0;
        CBmpUtil::Raw_SubSIMD(&a, &b, &d, 1);
        CBmpUtil::Raw_AddSIMD(&a, &b, &s, 1);
        EXPECT_EQ(d, c.diff);
        EXPECT_EQ(s, c.sum);
    }
}

// Counts around the share boundaries, for several worker counts, on the
// pool and on the calling thread: every byte is right and nothing past
// `count` is touched.
TEST_F(AddSub, SharesAndRemainderCoverEveryByte)
{
    for (int workers : {0, 1, 3, 8, 16}) {
        // 0: everything on the calling thread.
        CBmpUtil::YV12CommandThread_SetWorkersForTest(workers > 0 ? workers : 1);
        CBmpUtil::YV12SetCallerPixelsForTest(workers > 0 ? 0 : INT64_MAX);
        for (int count : {0, 1, 15, 16, 17, 31, 32, 33, 127, 128, 129, 255, 256, 1000, 4097}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, count " << count);
            auto a = pixtest::RandomBytes(size_t(count) + 8, uint32_t(count));
            auto b = pixtest::RandomBytes(size_t(count) + 8, uint32_t(count) + 99);
            std::vector<uint8_t> d(size_t(count) + 8, 0xEE), s(size_t(count) + 8, 0xEE);
            CBmpUtil::Raw_SubSIMD(a.data(), b.data(), d.data(), count);
            CBmpUtil::Raw_AddSIMD(a.data(), b.data(), s.data(), count);
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(d[i], uint8_t(a[i] - b[i])) << i;
                ASSERT_EQ(s[i], uint8_t(a[i] + b[i])) << i;
            }
            for (int i = count; i < count + 8; ++i) ASSERT_EQ(d[i], 0xEE);
        }
    }
}

// The codecs' block differences: a buffer minus itself shifted by one block,
// then the in-place add that undoes a frame difference.
TEST_F(AddSub, OverlappingAndInPlace)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(8);
    for (int shift : {3, 6}) {
        const int n = 1000;
        auto frame = pixtest::RandomBytes(n, uint32_t(shift));
        std::vector<uint8_t> diff(n, 0);
        CBmpUtil::Raw_SubSIMD(frame.data() + shift, frame.data(), diff.data() + shift, n - shift);
        for (int i = shift; i < n; ++i) ASSERT_EQ(diff[i], uint8_t(frame[i] - frame[i - shift])) << i;
        // Undo the differences block by block, in place, as a decoder does.
        std::vector<uint8_t> rebuilt(diff);
        for (int i = 0; i < shift; ++i) rebuilt[i] = frame[i];
        for (int i = shift; i < n; i += shift) {
            const int len = std::min(shift, n - i);
            CBmpUtil::Raw_AddSIMD(rebuilt.data() + i, rebuilt.data() + i - shift, rebuilt.data() + i, len);
        }
        EXPECT_EQ(rebuilt, frame);
    }
    // Whole-frame difference and its in-place undo.
    auto prev = pixtest::RandomBytes(4096, 1), cur = pixtest::RandomBytes(4096, 2);
    std::vector<uint8_t> d(4096);
    CBmpUtil::Raw_SubSIMD(cur.data(), prev.data(), d.data(), 4096);
    CBmpUtil::Raw_AddSIMD(d.data(), prev.data(), d.data(), 4096);
    EXPECT_EQ(d, cur);
    // Destination equal to the second operand.
    auto x = cur;
    CBmpUtil::Raw_SubSIMD(prev.data(), x.data(), x.data(), 4096);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(x[i], uint8_t(prev[i] - cur[i]));
}

}  // namespace
