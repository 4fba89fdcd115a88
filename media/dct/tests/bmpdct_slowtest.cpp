// Long comparison of the vector kernels with their scalar twins.
#include <gtest/gtest.h>

#include "BmpDctKernels.h"
#include "dctkernel_support.h"

TEST(DctKernelsSlow, VectorKernelsEqualScalarOnMillionsOfBlocks)
{
    bool any = false;
    for (SimdLevel l : {SimdLevel::SSE41, SimdLevel::AVX2, SimdLevel::NEON}) {
        const tagDctKernelTable* t = DctKernelsFor(l);
        if (!t) continue;
        any = true;
        // 9 kernels x 250,000 blocks per seed, 4 seeds: 9 million block transforms per table.
        for (uint32_t seed : {1u, 2u, 3u, 4u}) {
            const std::string err = CompareKernelTables(DctKernelsScalar(), *t, 250000, seed);
            ASSERT_TRUE(err.empty()) << err;
        }
    }
    if (!any) GTEST_SKIP() << "no vector kernels on this processor";
}
