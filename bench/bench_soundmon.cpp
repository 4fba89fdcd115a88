// bench_soundmon: the sound-input monitor's block processing (stereo
// widening, the ten-band equalizer with a preset, automatic gain) on 60 s
// of a two-tone signal handed in 10 ms at a time, as the capture does. The
// output is the web output's sink, so no device paces it. Prints the CPU
// time per second of sound as a share of one core, beside the same run with
// every effect off.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "MonitorSound.h"

namespace {

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double Run(bool effects, int seconds)
{
    screnvo::tagRecMonSettings settings;
    settings.sel = effects ? 17 : 0;  // "Rock"
    const int16_t db[11] = {45, 30, 20, 10, -10, -15, 0, 20, 30, 40, 0};
    std::copy(std::begin(db), std::end(db), settings.db);
    settings.autoVol = effects ? 1 : 0;
    settings.stereo = effects ? 1 : 0;
    const screnvo::RecMonSettingsSource published(settings);
    size_t blocks = 0;
    screnvo::CSound sound(published, nullptr, [&blocks](const uint8_t*, int32_t) { ++blocks; });
    sound.SelectOutDev(1, nullptr);
    sound.Start(2, 44100, 16);
    constexpr int kFrames = 441;  // 10 ms
    std::vector<int16_t> piece(kFrames * 2);
    const double start = ThreadCpuSeconds();
    for (int64_t f = 0; f < int64_t(seconds) * 44100; f += kFrames) {
        for (int i = 0; i < kFrames; ++i) {
            const double t = double(f + i) / 44100.0;
            piece[2 * size_t(i)] = int16_t(3000 * std::sin(2 * std::numbers::pi * 440 * t));
            piece[2 * size_t(i) + 1] = int16_t(3000 * std::sin(2 * std::numbers::pi * 1250 * t));
        }
        sound.Write(reinterpret_cast<const uint8_t*>(piece.data()), uint32_t(piece.size() * 2));
    }
    const double used = ThreadCpuSeconds() - start;
    sound.Stop();
    if (blocks == 0) fprintf(stderr, "no block came out\n");
    return used / seconds;
}

}  // namespace

int main()
{
    constexpr int kSeconds = 60;
    const double plain = Run(false, kSeconds);
    const double full = Run(true, kSeconds);
    printf("sound-input monitor, %d s of 44100 Hz stereo in 10 ms pieces:\n", kSeconds);
    printf("  effects off: %.3f %% of one core\n", plain * 100);
    printf("  equalizer + stereo + automatic gain: %.3f %% of one core (%.1fx the plain path)\n", full * 100,
           plain > 0 ? full / plain : 0.0);
    return 0;
}
