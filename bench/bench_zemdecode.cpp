// Timing program: decode only of the ZEM codecs at 1920x1080. The
// file is written once, then every frame of it is decoded in rounds; the
// median round gives frames per second and the process CPU time per frame,
// which the load of a shared machine disturbs less than the single pass of
// bench_zemcodec. Never a test.
//
//   bench_zemdecode [rounds] [codecs, e.g. 0145] [decode threads, e.g. 8]
//                   [output mode: 0 RGB32, 1 planar 4:2:0, ...]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AviFile.h"
#include "bench_picture.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 60;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string codecs = argc > 2 ? argv[2] : "0145";
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    const int outputMode = argc > 4 ? std::atoi(argv[4]) : 0;
    std::vector<std::vector<uint32_t>> pictures;
    for (int i = 0; i < 30; ++i) pictures.push_back(bench::Frame(kW, kH, i));
    for (const char ch : codecs) {
        const int codec = ch - '0';
        const std::string path = "/tmp/bench_zemdecode_" + std::to_string(getpid()) + ".avi";
        {
            CAviFile w;
            if (!w.WriteOpenZEM(path.c_str(), kW, kH, 30.0, codec, 80, 0, 0, 0, 0, 0, 0)) return 1;
            for (int i = 0; i < kFrames; ++i)
                w.WriteZEMVideo(pictures[static_cast<size_t>(i % 30)].data(), i % 30 == 0);
            w.CloseZEM();
        }
        CAviFile rd;
        rd.SetHuffmanDecodeThreadWish(threads);
        if (rd.ReadOpen(path.c_str(), 1 << 22, 2, 0) != 0) return 1;
        rd.SetOutputMode(outputMode);
        std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
        std::vector<double> wall, cpu;
        for (int r = 0; r < rounds; ++r) {
            const double t0 = Now(), c0 = CpuSeconds();
            for (int i = 0; i < kFrames; ++i) {
                rd.m_VideoPlayIndexNo = i;
                rd.GetVideoFrame32(out.data());
            }
            wall.push_back(Now() - t0);
            cpu.push_back(CpuSeconds() - c0);
        }
        rd.Close();
        unlink(path.c_str());
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        const double w = wall[wall.size() / 2], c = cpu[cpu.size() / 2];
        std::printf("codec %d dt%d out%d: median %.1f fps, best %.1f fps, CPU %.2f ms/frame\n", codec, threads,
                    outputMode, kFrames / w, kFrames / wall.front(), 1000 * c / kFrames);
        std::fflush(stdout);
    }
    return 0;
}
