/*
 * Works out one SIMD level and keeps it in g_Level. GetSimdLevel fills it on first use by passing
 * the result of Detect through Cap with the ZEM_SIMD string, and SetSimdLevelForTest overwrites it
 * by the same route.
 */
#include "CpuLevel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

SimdLevel Detect()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::AVX2;
    if (__builtin_cpu_supports("sse4.1")) return SimdLevel::SSE41;
    return SimdLevel::SSE2;
#elif defined(__aarch64__)
    return SimdLevel::NEON;
#else
    return SimdLevel::None;
#endif
}

// A request can only lower the level: with SSE41 detected, "avx2" gives SSE41 and "sse2" gives
// SSE2. A missing, empty or unknown string keeps the detected level.
SimdLevel Cap(SimdLevel detected, const char* want)
{
    if (!want || !*want) return detected;
    SimdLevel w = detected;
    if (!std::strcmp(want, "none") || !std::strcmp(want, "0") || !std::strcmp(want, "scalar"))
        w = SimdLevel::None;
    else if (!std::strcmp(want, "sse2"))
        w = SimdLevel::SSE2;
    else if (!std::strcmp(want, "sse41"))
        w = SimdLevel::SSE41;
    else if (!std::strcmp(want, "avx2"))
        w = SimdLevel::AVX2;
    else if (!std::strcmp(want, "neon"))
        w = SimdLevel::NEON;
    if (w == SimdLevel::None) return w;
    // Never above what the processor has, never across architectures.
    if (detected == SimdLevel::NEON) return w == SimdLevel::NEON ? w : detected;
    // NEON is 10 in the enum, so it must be sorted out before the numeric comparison, which has
    // meaning only among the x86 levels.
    if (w == SimdLevel::NEON) return detected;
    return static_cast<int>(w) < static_cast<int>(detected) ? w : detected;
}

// -1 marks a level not yet worked out; None is 0.
std::atomic<int> g_Level{-1};

}  // namespace

SimdLevel GetSimdLevel()
{
    int v = g_Level.load(std::memory_order_acquire);
    if (v < 0) {
        v = static_cast<int>(Cap(Detect(), std::getenv("ZEM_SIMD")));
        g_Level.store(v, std::memory_order_release);
    }
    return static_cast<SimdLevel>(v);
}

void SetSimdLevelForTest(SimdLevel level)
{
    SimdLevel detected = Detect();
    const char* name = SimdLevelName(level);
    g_Level.store(static_cast<int>(Cap(detected, name)), std::memory_order_release);
}

const char* SimdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::None: return "none";
    case SimdLevel::SSE2: return "sse2";
    case SimdLevel::SSE41: return "sse41";
    case SimdLevel::AVX2: return "avx2";
    case SimdLevel::NEON: return "neon";
    }
    return "none";
}
