// The player's sound chain at each speed, fed as the sound thread feeds it:
// blocks of movie sound (44.1 kHz 16-bit stereo) of the size the thread
// reads at most. Prints, per speed, the wall and processor time per block
// the real-time factor against the time the block plays, and the page faults
// of the first block and of each later one (fresh memory for every block
// costs a fault per 4 kB, which a busy machine, a virtual one above all,
// makes slow). Never a test: figures only.
//
//   bench_sound_chain [seconds of movie sound, default 30]

#include <ctime>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SoundChain.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;

double ThreadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long ThreadFaults()
{
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return r.ru_minflt + r.ru_majflt;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const int64_t frames = int64_t{seconds} * kRate;
    std::vector<int16_t> sig(static_cast<size_t>(frames * 2));
    uint32_t noise = 2463534242u;
    for (int64_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double v = 6000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate) +
                         static_cast<double>(noise >> 22) - 512;
        sig[static_cast<size_t>(2 * i)] = static_cast<int16_t>(v);
        sig[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(0.7 * v);
    }
    tagSoundSettings config{};
    config.m_Volume = 1.0;
    std::printf("player sound chain on %d s of 44.1 kHz 16-bit stereo, blocks of %d bytes\n", seconds,
                CSoundChain::kRingBytes - 4);
    for (double speed : {1.5, 2.0, 4.0, 0.5, 0.25}) {
        CSoundChain chain;
        chain.MakeRecords(2, kRate, 16, config);
        const long f0 = ThreadFaults();
        chain.BeginBlocks();
        const long beginFaults = ThreadFaults() - f0;
        const auto* bytes = reinterpret_cast<const uint8_t*>(sig.data());
        const int64_t total = frames * 4;
        const int32_t block = CSoundChain::kRingBytes - 4;
        double worst = 0, cpu = 0, wall = 0;
        int blocks = 0;
        long firstFaults = 0, laterFaults = 0;
        for (int64_t off = 0; off + block <= total; off += block) {
            std::memcpy(chain.Input(), bytes + off, static_cast<size_t>(block));
            const long f0 = ThreadFaults();
            const double c0 = ThreadCpu();
            const auto t0 = Clock::now();
            chain.Process(block, speed, config);
            const double w = std::chrono::duration<double>(Clock::now() - t0).count();
            cpu += ThreadCpu() - c0;
            (blocks == 0 ? firstFaults : laterFaults) += ThreadFaults() - f0;
            wall += w;
            worst = std::max(worst, w);
            ++blocks;
        }
        chain.EndBlocks();
        chain.DeleteRecords();
        std::printf("  start: %ld page faults; ", beginFaults);
        const double plays = static_cast<double>(blocks) * block / 4 / kRate / speed;
        std::printf("speed %-5g %6.1f ms a block (worst %6.1f, cpu %6.1f), %6.1fx real time, page faults %ld "
                    "first, %.1f later\n",
                    speed, 1000 * wall / blocks, 1000 * worst, 1000 * cpu / blocks, plays / wall, firstFaults,
                    blocks > 1 ? static_cast<double>(laterFaults) / (blocks - 1) : 0.0);
    }
    return 0;
}
