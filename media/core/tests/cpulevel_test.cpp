/*
 * Checks that the reported SIMD level can be forced down and, on x86-64, that NEON is not
 * accepted, then puts the detected level back.
 */
#include "CpuLevel.h"

#include <gtest/gtest.h>

TEST(CpuLevel, ForcingDownNeverRaisesAboveTheProcessor)
{
    SimdLevel detected = GetSimdLevel();
    SetSimdLevelForTest(SimdLevel::None);
    EXPECT_EQ(GetSimdLevel(), SimdLevel::None);
#if defined(__x86_64__)
    SetSimdLevelForTest(SimdLevel::SSE2);
    EXPECT_EQ(GetSimdLevel(), SimdLevel::SSE2);
    SetSimdLevelForTest(SimdLevel::NEON);
    EXPECT_NE(GetSimdLevel(), SimdLevel::NEON);
#endif
    SetSimdLevelForTest(detected);
    EXPECT_EQ(GetSimdLevel(), detected);
}
