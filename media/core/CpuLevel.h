#pragma once
// Which vector instruction level the pixel and codec kernels may use.
// Detected once at start; ZEM_SIMD in the environment can force it down
// (none, sse2, sse41, avx2 on x86-64; none, neon on ARM64), so the portable
// scalar kernels run and are tested on any machine.

enum class SimdLevel : int {
    None = 0,
    SSE2 = 1,
    SSE41 = 2,
    AVX2 = 3,
    NEON = 10,
};

// Level in force for this process (detected, capped by ZEM_SIMD). Thread-safe;
// computed on first use.
SimdLevel GetSimdLevel();
// For tests: force a level (capped at what the CPU has) until the next call.
// Kernel tables built before the call are not rebuilt by it.
void SetSimdLevelForTest(SimdLevel level);
const char* SimdLevelName(SimdLevel level);
