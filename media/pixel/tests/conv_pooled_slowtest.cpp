// Every height from 2 to 130 with every worker count from 1 to 16.
#include "conv_pooled_check.h"

namespace {

TEST(ConvPooledSlow, EqualsOneBandForEveryHeightAndWorkerCount)
{
    for (int workers = 1; workers <= 16; ++workers) {
        CBmpUtil::YV12CommandThread_SetWorkersForTest(workers);
        for (int h = 2; h <= 130; ++h) {
            convcheck::CheckHeight(workers, h);
            if (HasFatalFailure()) break;
        }
        if (HasFatalFailure()) break;
    }
    CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
}

} // namespace
