// ZEMCut's audio mixer: real-time factor of mixing 2, 8 and 32 WAV files of
// 10 s (44,100 Hz stereo 16-bit) into one 44,100 Hz stereo stream, the
// output drained as fast as it comes, beside `ffmpeg -filter_complex
// amix=inputs=N` and `sox -m` on the same files in the same run. The
// counter rtf is seconds of sound mixed per second of wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "MixAudio.h"
#include "RingBuf.h"
#include "TestSupport.h"
#include "Wave.h"

using namespace zemcut;

namespace {

// Length of each input and the sound credited to each run of an outside tool, so a change here
// moves both together.
constexpr double kSeconds = 10.0;
// Must be at least the largest Arg below, since the benchmarks index Inputs() without a bounds
// check.
constexpr int kMaxFiles = 32;

// The inputs, made once in a temporary folder.
const std::vector<std::string>& Inputs()
{
    // The static is filled on the first call only. BM_MixAudio makes that call while timing is
    // paused and the tool benchmarks make it while building argv, so writing the files is not
    // measured.
    static const std::vector<std::string> files = [] {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/zem-bench-mix-XXXXXX";
        const std::string dir = mkdtemp(tmpl.data());
        std::vector<std::string> v;
        // The fixed seed repeats the same noise from run to run, and one generator runs on through
        // the loop so that the files differ from each other.
        std::mt19937 rng(1);
        std::uniform_int_distribution<int32_t> d(-3000, 3000);
        // Interleaved stereo: 10 s * 44,100 * 2 = 882,000 samples, or 1,764,000 bytes in each
        // file.
        std::vector<int16_t> pcm(static_cast<size_t>(kSeconds * 44100) * 2);
        for (int i = 0; i < kMaxFiles; ++i) {
            for (auto& s : pcm) s = static_cast<int16_t>(d(rng));
            std::string path = dir + "/in" + std::to_string(i) + ".wav";
            CWave w;
            w.Open(path.data(), 1);
            w.SetFormat(2, 44100, 16);
            w.Write(reinterpret_cast<uint8_t*>(pcm.data()), static_cast<int32_t>(pcm.size() * 2));
            w.Close();
            v.push_back(path);
        }
        return v;
    }();
    return files;
}

void BM_MixAudio(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buf(4096);
    double mixed = 0;
    double wall = 0;
    for (auto _ : state) {
        // Each iteration gets a new mixer and ring, and their setup stays out of both the
        // benchmark's time and wall.
        state.PauseTiming();
        CMixAudio mix;
        for (size_t i = 0; i < n; ++i) mix.AddFile(Inputs()[i].c_str(), -1.0);
        CRingBuf ring;
        ring.AllocBuf(192000);
        mix.SetOutput(&ring);
        mix.Seek(0.0);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        mix.StartMix(44100, 2, 16);
        int64_t bytes = 0;
        // Both conditions are needed: the position may come within 0.2 s of the end while the ring
        // still holds sound, and the ring may be empty for a moment in mid-stream.
        while (mix.GetCurSec() < mix.GetEndSec() - 0.2 || ring.GetValidSize() > 0)
            bytes += ring.Read(buf.data(), 4096, 5);
        mix.StopMix();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // 44,100 frames * 2 channels * 2 bytes = 176,400 bytes a second. Only bytes really drained
        // count, so a tail left unread does not raise rtf.
        mixed += static_cast<double>(bytes) / 176400.0;
    }
    state.counters["rtf"] = wall > 0 ? mixed / wall : 0;
}
BENCHMARK(BM_MixAudio)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One outside tool over the same files; rtf as above.
void RunTool(benchmark::State& state, const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) {
        state.SkipWithError("tool not found");
        return;
    }
    double wall = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        zemtest::RunTool(argv);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Each run counts as the full 10 s whatever N is, because the inputs overlap: 3 runs in 1.5 s
    // give 30 / 1.5 = 20.
    state.counters["rtf"] = wall > 0 ? kSeconds * static_cast<double>(state.iterations()) / wall : 0;
}

void BM_FfmpegAmix(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<std::string> argv = {zemtest::FindTool("ffmpeg"), "-v", "error", "-nostdin"};
    for (size_t i = 0; i < n; ++i) {
        argv.push_back("-i");
        argv.push_back(Inputs()[i]);
    }
    // The empty string holds the place of the filter text, which the next line writes over it.
    for (const char* a : {"-filter_complex", ""}) argv.push_back(a);
    argv.back() = "amix=inputs=" + std::to_string(n);
    for (const char* a : {"-f", "s16le", "-y", "/dev/null"}) argv.push_back(a);
    RunTool(state, argv);
}
// Real time is needed because the tool works in a process of its own, whose CPU time this thread's
// clock does not show.
BENCHMARK(BM_FfmpegAmix)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SoxMix(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<std::string> argv = {zemtest::FindTool("sox"), "-m"};
    for (size_t i = 0; i < n; ++i) argv.push_back(Inputs()[i]);
    // The null output makes sox do the mix without writing a file.
    argv.push_back("-n");
    RunTool(state, argv);
}
BENCHMARK(BM_SoxMix)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
