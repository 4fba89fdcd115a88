// Every pooled conversion equals its row-range kernel run over the whole
// frame as one band, for any worker count and any height.
#include "conv_pooled_check.h"

namespace {

using namespace convcheck;

class ConvPooled : public ::testing::Test {

protected:
    void TearDown() override { CBmpUtil::YV12CommandThread_SetWorkersForTest(0); }
};

// Heights around the band arithmetic (below, at and above twice the worker
// count, odd remainders); the slow tests run every height from 2 to 130.
TEST_F(ConvPooled, EqualsOneBandForEveryWorkerCount)
{
    for (int workers = 1; workers <= 16; ++workers) {
        CBmpUtil::YV12CommandThread_SetWorkersForTest(workers);
        for (int h : {2, 3, 4, 5, 7, 10, 16, 17, 31, 33, 64, 100, 101, 130}) {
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

} // namespace
