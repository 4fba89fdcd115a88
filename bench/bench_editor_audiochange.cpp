// ZEMCut's audio change tool with chorus, pitch +100 and the band-pass
// preset on 44,100 Hz stereo 16-bit sound:
//  - BM_AudioChangeOutput: the WAV output of the whole source; the counter
//    rtf is seconds of source written per second of wall time;
//  - BM_AudioChangePreviewBlock: one 16,384-byte preview block on the
//    calling thread (the preview makes one per 10 ms timer tick at most).
// The source is $ZEM_BENCH_AUDIOCHANGE_IN when set (the export bench's
// sox comparison uses the same file), else 30 s of tones made here.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AudioChange.h"
#include "EditorState.h"
#include "Wave.h"

using namespace zemcut;

namespace {

const std::string& Source()
{
    static const std::string path = [] {
        if (const char* in = std::getenv("ZEM_BENCH_AUDIOCHANGE_IN")) return std::string(in);
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/zem-bench-ac-XXXXXX";
        const std::string dir = mkdtemp(tmpl.data());
        std::vector<int16_t> pcm(static_cast<size_t>(30 * 44100) * 2);
        for (size_t i = 0; i < pcm.size() / 2; ++i) {
            const double t = static_cast<double>(i) / 44100;
            const double v = 6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1750 * t);
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(v);
        }
        std::string p = dir + "/in.wav";
        CWave w;
        w.SetFormat(2, 44100, 16);
        w.Open(p.data(), 1);
        w.Write(reinterpret_cast<uint8_t*>(pcm.data()), static_cast<int32_t>(pcm.size() * 2));
        w.Close();
        return p;
    }();
    return path;
}

void Configure(CAudioChange& ac)
{
    tagAudioChangeSettings& s = ac.m_Set;
    s.m_ComboPitch = 3;
    s.m_PitchVal = 100;
    s.m_ComboFilter = 3;
    AudioChangeFilterPreset(3, &s.m_FilterHighPass, &s.m_FilterLowPass);
    s.m_ComboEffect = 3;
    tagAudioChangeEffectPreset e{};
    AudioChangeEffectPreset(3, &e);
    s.m_EffectDelay = e.delay;
    s.m_EffectDelayR = e.delayR;
    s.m_EffectAmp = e.amp;
    s.m_EffectFreq = e.freq;
    s.m_EffectMix = e.mix;
    s.m_EffectFeedback = e.feedback;
    s.m_ComboEffectWave = e.wave;
}

void BM_AudioChangeOutput(benchmark::State& state)
{
    EditorState().m_Config.m_WavFreq = 44100;
    EditorState().m_Config.m_WavChannels = 2;
    EditorState().m_Config.m_WavBits = 16;
    CAudioChange ac;
    if (!ac.ReadSource(Source().c_str())) {
        state.SkipWithError("source");
        return;
    }
    Configure(ac);
    const std::string out = std::filesystem::temp_directory_path().string() + "/zem-bench-ac-out.wav";
    double written = 0, wall = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ac.StartOutput(0, out.c_str());
        while (ac.OutputBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ac.StopOutput();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        written += ac.AllSec();
    }
    std::filesystem::remove(out);
    state.counters["rtf"] = wall > 0 ? written / wall : 0;
}
BENCHMARK(BM_AudioChangeOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_AudioChangePreviewBlock(benchmark::State& state)
{
    CAudioChange ac;
    if (!ac.ReadSource(Source().c_str()) || (Configure(ac), !ac.StartPreview(0.0))) {
        state.SkipWithError("source");
        return;
    }
    std::vector<uint8_t> block(16384);
    double l = 0, r = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto _ : state) {
        ac.GetSoundData(block.data(), 16384, &l, &r);
        if (l == 0) {
            // The reader fell behind (or the end came): not a block's work.
            state.PauseTiming();
            if (ac.m_EncodeCurSec.load() > ac.AllSec() - 1) ac.Seek(0.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state.ResumeTiming();
        }
    }
    ac.StopPreview();
}
BENCHMARK(BM_AudioChangePreviewBlock)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
