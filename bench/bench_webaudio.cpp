// Web audio as the player serves it, for bench/webaudio_bench.sh: the web
// application on 127.0.0.1:PORT with web audio on, fed in real time with
// 1024-frame blocks of a 1 kHz 44.1 kHz stereo tone (as the sound thread
// hands them over) for SECONDS; the settings byte chooses the web format.
// At the end one JSON line: the process's CPU seconds, the wall seconds and
// the blocks made.
//
//   bench_webaudio PORT SECONDS SETTINGS

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "PlayerFakes.h"
#include "PlayerState.h"
#include "Que.h"
#include "Sound.h"
#include "WebServer.h"

using namespace zemplayer;

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_webaudio PORT SECONDS SETTINGS\n");
        return 2;
    }
    const auto port = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const double seconds = std::strtod(argv[2], nullptr);
    const auto settings = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 0));

    CQue que;
    FakeAppDelegate app(&que);
    CWebServer web(&app, &app.m_Engine, &que, nullptr);
    web.SetAudioParam(settings);
    PlayerState().m_WebAudioOn = 1;
    PlayerState().m_WebAudioRunning = 1;
    if (!web.Start(port, 64)) {
        std::fprintf(stderr, "cannot listen on port %u\n", port);
        return 1;
    }

    constexpr int kRate = 44100;
    constexpr int kFrames = 1024;
    std::vector<int16_t> block(kFrames * 2);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    int64_t frame = 0;
    int blocks = 0;
    for (;;) {
        const auto due = start + std::chrono::microseconds(frame * 1000000 / kRate);
        std::this_thread::sleep_until(due);
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) break;
        for (int i = 0; i < kFrames; i++, frame++) {
            const auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 1000.0 * frame / kRate)));
            block[2 * i] = v;
            block[2 * i + 1] = v;
        }
        web.PutSound(block.data(), static_cast<int32_t>(block.size() * 2), kRate, 2, 16);
        blocks++;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    PlayerState().m_WebAudioRunning = 0;
    web.Stop();
    PlayerState().m_WebAudioOn = 0;
    std::printf("{\"cpu_s\":%.3f,\"wall_s\":%.3f,\"blocks\":%d}\n", cpu, wall, blocks);
    return 0;
}
