// ZEMCut's export shaping on one thread: frames per second of fitting a
// frame into the output size (the shrink table for reductions by less than
// half, resampling otherwise, with bands when the proportions differ) for
// 32-bit and 4:2:0 frames, and the real-time factor (seconds of 44,100 Hz
// stereo sound per second of wall time) of the speed change and of the
// block treatment with normalisation and automatic level.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ExportShaping.h"
#include "PictureChain.h"

using namespace zemcut;

namespace {

struct FrameFree {
    void operator()(tagVideoQUE* f) const { std::free(f); }
};

void BM_FitFrame(benchmark::State& state)
{
    const auto mode = static_cast<int32_t>(state.range(0));
    const auto srcW = static_cast<int32_t>(state.range(1));
    const auto srcH = static_cast<int32_t>(state.range(2));
    const auto outW = static_cast<int32_t>(state.range(3));
    const auto outH = static_cast<int32_t>(state.range(4));
    const int64_t bytes = ShapedPictureBytes(mode, srcW, srcH);
    std::unique_ptr<tagVideoQUE, FrameFree> frame(
        static_cast<tagVideoQUE*>(std::calloc(1, tagVideoQUE::kHeaderBytes + static_cast<size_t>(bytes))));
    std::mt19937 rng(1);
    for (int64_t i = 0; i < bytes; ++i) frame->Pixels()[i] = static_cast<uint8_t>(rng());
    tagFrameShapeSetup setup;
    setup.outMode = mode;
    setup.outCX = outW;
    setup.outCY = outH;
    ExportFrameShaper shaper(setup);
    for (auto _ : state) {
        frame->cx = srcW;
        frame->cy = srcH;
        frame->size = static_cast<int32_t>(bytes);
        benchmark::DoNotOptimize(shaper.shape(frame.get(), nullptr));
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// mode, source w x h, output w x h
BENCHMARK(BM_FitFrame)
    ->ArgNames({"mode", "sw", "sh", "ow", "oh"})
    ->Args({kFrameRGB32TopDown, 1920, 1080, 1280, 720})  // shrink table
    ->Args({kFrameRGB32TopDown, 1920, 1080, 640, 480})   // resampled down, bands
    ->Args({kFrameRGB32TopDown, 1280, 720, 1920, 1080})  // resampled up
    ->Args({kFrameYV12S, 1920, 1080, 1280, 720})
    ->Args({kFrameYV12S, 1920, 1080, 640, 480})
    ->Args({kFrameYV12S, 1280, 720, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr int32_t kBlockFrames = 4096;
constexpr double kBlockSec = kBlockFrames / 44100.0;

std::vector<int16_t> NoiseBlock()
{
    std::vector<int16_t> pcm(kBlockFrames * 2);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int32_t> d(-8000, 8000);
    for (auto& s : pcm) s = static_cast<int16_t>(d(rng));
    return pcm;
}

void BM_SpeedChange(benchmark::State& state)
{
    const std::vector<int16_t> in = NoiseBlock();
    const int32_t inBytes = static_cast<int32_t>(in.size() * 2);
    const int32_t outBytes = SpeedChangeOutBytes(inBytes, 1.5);
    std::vector<int16_t> out(static_cast<size_t>(outBytes / 2));
    for (auto _ : state) {
        MakeSpeedChangeData(2, 1.5, in.data(), inBytes, out.data(), outBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSec,
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeedChange)->UseRealTime();

void BM_SoundBlock(benchmark::State& state)
{
    const std::vector<int16_t> noise = NoiseBlock();
    tagSoundShaper s;
    s.blockBytes = kBlockFrames * 4;
    s.blockBuf.resize(static_cast<size_t>(s.blockBytes));
    s.normalize = 1;
    s.autoLevel = 1;
    for (auto _ : state) {
        std::memcpy(s.blockBuf.data(), noise.data(), s.blockBuf.size());
        makeOutAudioForEncode(&s, 16000);
        benchmark::DoNotOptimize(s.blockBuf.data());
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSec,
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundBlock)->UseRealTime();

}  // namespace
