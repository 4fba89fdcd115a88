// ZEMCut's noise filter on a 1920 x 1080 frame: ms per frame for RGB32 and
// for the Y plane of a YV12 frame at area 0, 1, 2 (3x3, 5x5, 7x7) with 8
// stripes, the vector and the scalar RGB worker, the cost of one call's
// thread starts (a frame so small the workers have almost nothing to do),
// and `ffmpeg -vf bilateral` on 30 generated frames of the same size (its
// window follows sigmaS; the figure includes the test source's drawing).
// A filtered preview at 30 frames per second wants 33 ms or less for 3x3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Bilateral.h"
#include "CpuLevel.h"
#include "TestSupport.h"

using namespace zemcut;

namespace {

constexpr int32_t kCX = 1920, kCY = 1080;

std::vector<uint8_t> Frame(size_t bytes)
{
    std::mt19937 rng(3);
    std::vector<uint8_t> v(bytes);
    // Smooth picture plus noise, as a camera gives.
    for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>((i / 7 % 200) + rng() % 24);
    return v;
}

void BM_NoiseRGB32(benchmark::State& state)
{
    const auto area = static_cast<int32_t>(state.range(0));
    const bool scalar = state.range(1) != 0;
    const SimdLevel saved = GetSimdLevel();
    if (scalar) SetSimdLevelForTest(SimdLevel::None);
    CBilateralFilter f;
    f.SetStripeCount(8);
    const auto src = Frame(static_cast<size_t>(kCX) * kCY * 4);
    auto px = src;
    for (auto _ : state) f.exeFilter_Bilateral(px.data(), kCX, kCY, area, 75, 75);
    SetSimdLevelForTest(saved);
    state.SetLabel(scalar ? "scalar" : "vector");
}
BENCHMARK(BM_NoiseRGB32)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_NoiseYPlane(benchmark::State& state)
{
    const auto area = static_cast<int32_t>(state.range(0));
    CBilateralFilter f;
    f.SetStripeCount(8);
    auto px = Frame(static_cast<size_t>(kCX) * kCY * 3 / 2);
    for (auto _ : state) f.exeFilter_BilateralYV12(px.data(), kCX, kCY, area, 75, 75);
}
BENCHMARK(BM_NoiseYPlane)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// 8 stripes of one row each on a 12 x 10 frame: the time is the starts.
void BM_NoiseThreadStarts(benchmark::State& state)
{
    CBilateralFilter f;
    f.SetStripeCount(8);
    auto px = Frame(12 * 10 * 4);
    for (auto _ : state) f.exeFilter_Bilateral(px.data(), 12, 10, 0, 75, 75);
}
BENCHMARK(BM_NoiseThreadStarts)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FfmpegBilateral(benchmark::State& state)
{
    const auto area = static_cast<int32_t>(state.range(0));
    const std::string ffmpeg = zemtest::FindTool("ffmpeg");
    if (ffmpeg.empty()) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    const int frames = 30;
    // sigmaS near the radius: the filter's reach is about its spatial sigma.
    const std::vector<std::string> argv = {ffmpeg,      "-v",
                                           "error",     "-nostdin",
                                           "-f",        "lavfi",
                                           "-i",        "testsrc2=size=1920x1080:rate=30,format=bgra",
                                           "-frames:v", std::to_string(frames),
                                           "-vf",       "bilateral=sigmaS=" + std::to_string(area + 1) + ":sigmaR=0.4",
                                           "-f",        "null",
                                           "-"};
    double wall = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        zemtest::RunTool(argv);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ms_per_frame"] = wall * 1000.0 / (static_cast<double>(state.iterations()) * frames);
}
BENCHMARK(BM_FfmpegBilateral)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
