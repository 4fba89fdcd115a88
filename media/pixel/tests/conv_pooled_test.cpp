// Every pooled conversion equals its row-range kernel run over the whole
// frame as one band, for any worker count and any height.
#include "conv_pooled_check.h"

#include "TestSupport.h"

namespace {

using namespace convcheck;

// Small frames would convert on the caller: here every frame goes to the pool.
class ConvPooled : public ::testing::Test {

protected:
    void SetUp() override { CBmpUtil::YV12SetCallerPixelsForTest(0); }
    void TearDown() override
    {
        CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
        CBmpUtil::YV12SetCallerPixelsForTest(-1);
    }
};

TEST_F(ConvPooled, EqualsOneBandForEveryHeightAndWorkerCount)
{
    for (int workers = 1; workers <= 16; ++workers) {
        CBmpUtil::YV12CommandThread_SetWorkersForTest(workers);
        for (int h = 2; h <= 130; ++h) {
            CheckHeight(workers, h);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(ConvPooled, BothRowOrdersOnOddFrames)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(3);
    for (int h : {3, 7, 33}) {
        for (uint32_t up : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "h " << h << " up " << up);
            CheckFrame(Make(11, h, uint32_t(h)), up);
            if (HasFatalFailure()) return;
        }
    }
}

// Even heights in both row orders: the bands of a reversed frame land on
// the far end of the destination.
TEST_F(ConvPooled, BothRowOrdersOnEvenFrames)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(3);
    for (int h : {4, 34, 130}) {
        for (uint32_t up : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "h " << h << " up " << up);
            CheckFrame(Make(11, h, uint32_t(h)), up);
            if (HasFatalFailure()) return;
        }
    }
}

// Two threads converting at once: jobs are serialised by the pool, and each
// caller gets its own complete result.
TEST_F(ConvPooled, ConcurrentCallersGetCompleteResults)
{
    CBmpUtil::YV12CommandThread_SetWorkersForTest(4);
    auto worker = [](int w, int h, uint32_t seed, int* bad) {
        auto rgb = pixtest::RandomRGB32(w, h, seed);
        std::vector<uint8_t> want(size_t((w / 2) * (h / 2) * 6));
        CBmpUtil::Raw_RGBtoYV12Multi(rgb.data(), w, h, want.data(), 0, 0, h - 1);
        for (int i = 0; i < 30; ++i) {
            std::vector<uint8_t> got(want.size(), 0xCD);
            CBmpUtil::Raw_RGBtoYV12(rgb.data(), w, h, got.data(), 0);
            if (got != want) ++*bad;
        }
    };
    int bad1 = 0, bad2 = 0;
    zemtest::TestThread a([&] { worker(64, 50, 1u, &bad1); });
    zemtest::TestThread b([&] { worker(38, 97, 2u, &bad2); });
    a.Join(zemtest::kWaitLimit, "the first caller");
    b.Join(zemtest::kWaitLimit, "the second caller");
    EXPECT_EQ(bad1, 0);
    EXPECT_EQ(bad2, 0);
}

// With the default limit a frame below it converts on the caller, without
// starting the pool, and still equals the one-band result; from the limit
// on the pool runs it.
TEST(ConvOnCaller, SmallFramesLeaveThePoolAlone)
{
    struct Case {
        int w, h;
        int32_t poolStarted;
    } cases[] = {{11, 7, 0}, {64, 50, 0}, {640, 360, 0}, {600, 400, 0}, {640, 480, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        CBmpUtil::YV12CommandThread_SetWorkersForTest(4);  // stops the pool
        ASSERT_EQ(CBmpUtil::m_yv12threadstarted, 0);
        CheckFrame(Make(c.w, c.h, uint32_t(c.h)), 0);
        EXPECT_EQ(CBmpUtil::m_yv12threadstarted, c.poolStarted);
    }
    CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
}

}  // namespace
