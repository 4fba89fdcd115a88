// EncodeJpegToMemory of a 1920 x 1080 frame at the default quality, beside
// `cjpeg -quality 75` (libjpeg-turbo-progs) on the same picture as a PPM
// file. cjpeg's figure includes its start and its reading of the file, so
// a second figure times the encoder alone when the program runs long:
// cjpeg on a picture 8 times as tall, its time per 1080-line frame.
//
//   bench_jpeg [FRAMES]     (default 120)
// Target: 60 frames/s or more, and at least 80 % of cjpeg's rate.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImageEncode.h"
#include "TestSupport.h"
#include "bench_picture.h"

using namespace screnvo;

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool WritePpm(const std::string& path, const std::vector<uint32_t>& frame, int w, int h, int copies)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h * copies);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int c = 0; c < copies; c++) {
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const uint32_t p = frame[static_cast<size_t>(y) * w + x];
                row[x * 3] = static_cast<uint8_t>(p >> 16);
                row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
                row[x * 3 + 2] = static_cast<uint8_t>(p);
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const int w = 1920;
    const int h = 1080;
    const std::vector<uint32_t> frame = bench::Frame(w, h, 3);

    uint32_t bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) {
        uint8_t* jpeg = nullptr;
        if (EncodeJpegToMemory(frame.data(), w, h, &jpeg, &bytes, -1.0) != 1) {
            std::fprintf(stderr, "encoding failed\n");
            return 1;
        }
        delete[] jpeg;
    }
    const double ours = frames / Seconds(t0);
    std::printf("EncodeJpegToMemory 1920x1080 q75: %.1f frames/s (%u bytes)\n", ours, bytes);

    const std::string cjpeg = zemtest::FindTool("cjpeg");
    if (cjpeg.empty()) {
        std::printf("cjpeg not installed (libjpeg-turbo-progs): no comparison\n");
        return 0;
    }
    zemtest::TempDir temp;
    const std::string one = temp / "frame.ppm";
    const std::string tall = temp / "tall.ppm";
    if (!WritePpm(one, frame, w, h, 1) || !WritePpm(tall, frame, w, h, 8)) return 1;
    const int runs = std::max(1, frames / 4);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++) {
        if (zemtest::RunTool({cjpeg, "-quality", "75", "-outfile", temp / "out.jpg", one}) != 0) return 1;
    }
    const double cjpegRate = runs / Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    const int tallRuns = std::max(1, runs / 4);
    for (int i = 0; i < tallRuns; i++) {
        if (zemtest::RunTool({cjpeg, "-quality", "75", "-outfile", temp / "tall.jpg", tall}) != 0) return 1;
    }
    const double cjpegTallRate = tallRuns * 8 / Seconds(t0);
    std::printf("cjpeg -quality 75, one frame per run:  %.1f frames/s (ours %.0f %%)\n", cjpegRate,
                100.0 * ours / cjpegRate);
    std::printf("cjpeg -quality 75, 8 frames per run:   %.1f frames/s (ours %.0f %%)\n", cjpegTallRate,
                100.0 * ours / cjpegTallRate);
    return 0;
}
