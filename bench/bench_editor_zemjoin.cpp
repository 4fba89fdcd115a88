// The join of a split ZEM export: N part files of 1920 x 1080 30 fps
// pictures (codec 0, a moving gradient, so every picture costs bytes) with
// 44,100 Hz stereo PCM are written by the ZEM writer, then joined with
// concat_AVI as the export's last thread does; prints the bytes joined and
// MB/s, best of three joins (the parts stay in the page cache, as they do
// right after an export). A timing program, never a test.
//
//   bench_editor_zemjoin [parts] [seconds per part] [folder]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AviFile.h"
#include "ZemPartJoin.h"

using namespace zemcut;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kRate = 44100;

bool WritePart(const std::string& path, int first, int frames)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), kW, kH, 30.0, 0, 80, kRate, 2, 16, 0, 0, 0)) return false;
    std::vector<uint32_t> pic(size_t(kW) * kH);
    std::vector<int16_t> pcm(size_t(kRate / 30) * 2);
    for (int f = first; f < first + frames; ++f) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                pic[size_t(y) * kW + x] = 0xFF000000u | uint32_t((x + f * 7) & 255) << 16 |
                                          uint32_t((y * 3 + f) & 255) << 8 | uint32_t((x ^ y) & 255);
        avi.WriteZEMVideo(pic.data(), f == first);  // 1 for a key frame, 0 for another
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 37 + size_t(f)) & 0x3FFF);
        avi.WriteZEMAudio(pcm.data(), int32_t(pcm.size() * sizeof(int16_t)));
        if (avi.HasWriteError()) return false;
    }
    return avi.CloseZEM() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int parts = argc > 1 ? std::atoi(argv[1]) : 4;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 15;
    const std::filesystem::path dir = argc > 3 ? std::filesystem::path(argv[3])
                                               : std::filesystem::temp_directory_path() /
                                                     ("zem-bench-join-" + std::to_string(getpid()));
    if (parts < 1 || parts > 64 || seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "usage: bench_editor_zemjoin [parts 1-64] [seconds per part] [folder]\n");
        return 2;
    }
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    uintmax_t bytes = 0;
    for (int p = 0; p < parts; ++p) {
        paths.push_back((dir / ("part" + std::to_string(p) + ".zem")).string());
        if (!WritePart(paths.back(), p * seconds * 30, seconds * 30)) {
            std::fprintf(stderr, "bench_editor_zemjoin: cannot write %s\n", paths.back().c_str());
            return 1;
        }
        bytes += std::filesystem::file_size(paths.back());
    }
    std::vector<const char*> names;
    for (const auto& p : paths) names.push_back(p.c_str());
    const std::string out = (dir / "joined.zem").string();
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t r = concat_AVI(parts, names.data(), out.c_str(), double(parts * seconds));
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r != kZemJoinOk) {
            std::fprintf(stderr, "bench_editor_zemjoin: join failed (%d)\n", r);
            return 1;
        }
        best = std::min(best, s);
    }
    std::printf("join of %d parts, %d s of 1080p30 each: %.1f MB in %.3f s, %.0f MB/s (best of 3)\n", parts, seconds,
                double(bytes) / 1e6, best, double(bytes) / 1e6 / best);
    if (argc <= 3) std::filesystem::remove_all(dir);
    return 0;
}
