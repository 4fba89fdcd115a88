// Real-time factors (audio seconds / wall seconds, and audio seconds / CPU
// seconds of the process) of the pitch shifter that ZEMCut's exports and
// ZEMPlayer's speed change use, on 44.1 kHz 16-bit stereo at the speeds the
// exports use (pitch = 1 / speed), beside sox's pitch effect on the same
// signal in the same run, with the shifter's delay. Never a test: figures
// only.
//
//   bench_pitch [seconds of audio, default 60]

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EditWave.h"
#include "TestSupport.h"

using zemcut::CEditWave;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kBlockFrames = 4096;  // an export's sound block

// A chord whose notes glide, on a low hiss: every band has something to move.
std::vector<int16_t> Chord(int64_t frames)
{
    std::vector<int16_t> s(static_cast<size_t>(frames * 2));
    uint32_t noise = 2463534242u;
    double phase[3] = {0, 0, 0};
    const double notes[3] = {196.0, 246.9, 293.7};
    for (int64_t i = 0; i < frames; ++i) {
        const double glide = 1.0 + 0.05 * std::sin(2 * M_PI * 0.25 * static_cast<double>(i) / kRate);
        double v = 0;
        for (int n = 0; n < 3; ++n) {
            phase[n] += 2 * M_PI * notes[n] * glide / kRate;
            v += 3000 * std::sin(phase[n]);
        }
        noise = noise * 1664525u + 1013904223u;
        const double hiss = static_cast<double>(noise >> 22) - 512;
        s[static_cast<size_t>(2 * i)] = static_cast<int16_t>(v + hiss);
        s[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(0.8 * v - hiss);
    }
    return s;
}

// The signal as a WAV file, for sox to read.
void SaveForSox(std::string path, std::vector<int16_t>& sig)
{
    CWave wav;
    if (wav.SetFormat(2, kRate, 16) != 0 || wav.Open(path.data(), 1) != 0) return;
    wav.Write(reinterpret_cast<uint8_t*>(sig.data()), static_cast<int32_t>(sig.size() * sizeof(int16_t)));
    wav.Close();
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int64_t frames = int64_t{seconds} * kRate;
    std::vector<int16_t> sig = Chord(frames);
    std::vector<int16_t> out(sig.size());
    const double audio = static_cast<double>(seconds);

    zemtest::TempDir dir;
    const std::string in = dir.Path("in.wav"), res = dir.Path("out.wav");
    SaveForSox(in, sig);
    const std::string sox = zemtest::FindTool("sox");
    std::printf("pitch shift on %d s of 44.1 kHz 16-bit stereo, blocks of %d frames, pitch = 1 / speed "
                "(real-time factor = audio seconds / wall seconds; sox includes its start-up and file I/O)\n",
                seconds, kBlockFrames);
    for (double speed : {2.0, 1.5, 0.5, 0.25, 0.125}) {
        const double pitch = 1.0 / speed;
        CEditWave w;
        zemcut::tagPitchPara* p = w.SetPitch(2, kRate, 16, pitch, speed);
        if (!p) continue;
        const int32_t latency = CEditWave::PitchLatencyFrames(p);
        const auto t0 = Clock::now();
        const double c0 = ProcessCpuSeconds();
        const size_t block = kBlockFrames * 2;
        for (size_t pos = 0; pos < sig.size(); pos += block) {
            const size_t len = std::min(block, sig.size() - pos);
            w.Pitch(p, sig.data() + pos, out.data() + pos, static_cast<int32_t>(len * 2));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = ProcessCpuSeconds() - c0;
        w.DelPitch(p);
        double soxWall = -1;
        if (!sox.empty()) {
            const double cents = 1200.0 * std::log2(pitch);
            const auto s0 = Clock::now();
            zemtest::RunTool({sox, "-D", "-V0", in, res, "pitch", std::to_string(cents)});
            soxWall = std::chrono::duration<double>(Clock::now() - s0).count();
        }
        std::printf("speed %-5g delay %5.1f ms %8.1fx wall %8.1fx CPU", speed, 1000.0 * latency / kRate, audio / wall,
                    audio / cpu);
        if (soxWall > 0)
            std::printf("   sox pitch %+.0f cents %8.1fx   ratio %.2f\n", 1200.0 * std::log2(pitch), audio / soxWall,
                        soxWall / wall);
        else
            std::printf("   sox n/a\n");
    }
    return 0;
}
