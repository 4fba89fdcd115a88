// The remote control's difference pictures on a 1920 x 1080 screen whose
// 1200 x 800 window scrolls text by 4 rows a frame at 30 frames/s: bytes
// and replies per second beside a full-frame JPEG per frame, and the CPU
// time of comparing and encoding.
//
// usage: bench_remotecap [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "DeliveryRemote.h"
#include "ImageEncode.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kWinX = 300;
constexpr int kWinY = 140;
constexpr int kWinW = 1200;
constexpr int kWinH = 800;
constexpr int kLine = 20;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A page of text-like lines: dark glyph blobs on white, 20-row lines.
std::vector<uint32_t> TextPage(int rows)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> page(static_cast<size_t>(kWinW) * static_cast<size_t>(rows), 0xFFFFFFFFu);
    for (int line = 0; line * kLine < rows; line++) {
        int x = 10;
        const int end = 200 + static_cast<int>(rng() % 900);
        while (x < end) {
            const int glyph = 6 + static_cast<int>(rng() % 5);
            for (int gy = 4; gy < 16 && line * kLine + gy < rows; gy++)
                for (int gx = 0; gx < glyph - 2; gx++)
                    if (rng() % 3 != 0) page[static_cast<size_t>((line * kLine + gy) * kWinW + x + gx)] = 0xFF202020u;
            x += glyph + (rng() % 6 == 0 ? 6 : 0);
        }
    }
    return page;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 150;
    const int scroll = 4;
    const std::vector<uint32_t> page = TextPage(kWinH + frames * scroll + kLine);
    std::vector<uint32_t> screen(static_cast<size_t>(kW) * kH, 0xFF3070A0u);
    CRemoteCapCoder coder;
    coder.UseSize(kW, kH);
    std::vector<uint8_t> reply;
    double diffBytes = 0;
    double fullBytes = 0;
    int replies = 0;
    double compareCpu = 0;
    double encodeCpu = 0;
    double fullCpu = 0;
    for (int f = 0; f < frames; f++) {
        for (int y = 0; y < kWinH; y++)
            std::copy_n(page.begin() + static_cast<ptrdiff_t>((y + f * scroll) * kWinW), kWinW,
                        screen.begin() + static_cast<ptrdiff_t>((kWinY + y) * kW + kWinX));
        double t0 = CpuSeconds();
        const bool changed = coder.Compare(screen.data(), f == 0);
        double t1 = CpuSeconds();
        compareCpu += t1 - t0;
        if (changed && coder.MakeReply(f == 0 ? CRemoteCapCoder::Kind::Full : CRemoteCapCoder::Kind::Changed, &reply)) {
            if (f > 0) {
                diffBytes += static_cast<double>(reply.size());
                replies++;
            }
        }
        encodeCpu += CpuSeconds() - t1;
        uint8_t* jpeg = nullptr;
        uint32_t length = 0;
        t0 = CpuSeconds();
        if (EncodeJpegToMemory(screen.data(), kW, kH, &jpeg, &length, -1.0) == 1) {
            if (f > 0) fullBytes += length;
            delete[] jpeg;
        }
        fullCpu += CpuSeconds() - t0;
    }
    const double seconds = (frames - 1) / 30.0;
    std::printf("frames %d (30/s, %.1f s of scrolling)\n", frames, seconds);
    std::printf("difference pictures: %.0f bytes/s, %.1f replies/s\n", diffBytes / seconds, replies / seconds);
    std::printf("full-frame JPEGs:    %.0f bytes/s (ratio %.3f)\n", fullBytes / seconds, diffBytes / fullBytes);
    std::printf("CPU per second of screen: compare %.3f s, difference encode %.3f s, full-frame encode %.3f s\n",
                compareCpu / seconds * (frames - 1) / frames, encodeCpu / seconds * (frames - 1) / frames,
                fullCpu / seconds * (frames - 1) / frames);
    return 0;
}
