// The slot table under four threads for ten seconds (the default pass runs
// the same storm briefly).

#include <gtest/gtest.h>

#include <chrono>

#include "handle_test_support.h"

TEST(HandlesSlow, FourThreadsOpenProbeAndCloseForTenSeconds) { handletest::RunHandleStorm(std::chrono::seconds(10)); }
