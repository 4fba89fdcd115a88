// The remote control's difference pictures on a 1920 x 1080 screen whose
// 1200 x 800 window scrolls text by 4 rows a frame at 30 frames/s: bytes
// and replies per second beside a full-frame JPEG per frame, and the CPU
// time of comparing and encoding.
//
// Two screens around the window: a plain background, and one covered with
// still text. Beside the totals, where the bytes go: the cells and the box
// each reply covers, its bytes per changed cell, and the scrolling window
// alone as a JPEG at the moving quality and at the default one. No
// difference picture can be smaller than the changed window at the moving
// quality, so that against the full frames is the floor of the ratio.
//
// usage: bench_remotecap [frames]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "DeliveryRemote.h"
#include "ImageEncode.h"

using namespace screnvo;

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
std::vector<uint32_t> TextPage(int width, int rows, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> page(static_cast<size_t>(width) * static_cast<size_t>(rows), 0xFFFFFFFFu);
    for (int line = 0; line * kLine < rows; line++) {
        int x = 10;
        const int end = std::min(width - 12, 200 + static_cast<int>(rng() % static_cast<unsigned>(width * 3 / 4)));
        while (x < end) {
            const int glyph = 6 + static_cast<int>(rng() % 5);
            for (int gy = 4; gy < 16 && line * kLine + gy < rows; gy++)
                for (int gx = 0; gx < glyph - 2; gx++)
                    if (rng() % 3 != 0) page[static_cast<size_t>((line * kLine + gy) * width + x + gx)] = 0xFF202020u;
            x += glyph + (rng() % 6 == 0 ? 6 : 0);
        }
    }
    return page;
}

size_t JpegBytes(const uint32_t* pixels, int width, int height, double quality)
{
    uint8_t* jpeg = nullptr;
    uint32_t length = 0;
    if (EncodeJpegToMemory(pixels, width, height, &jpeg, &length, quality) != 1) return 0;
    delete[] jpeg;
    return length;
}

// The scrolling window copied out of the screen.
std::vector<uint32_t> Window(const std::vector<uint32_t>& screen)
{
    std::vector<uint32_t> window(static_cast<size_t>(kWinW) * kWinH);
    for (int y = 0; y < kWinH; y++)
        std::copy_n(screen.begin() + static_cast<ptrdiff_t>((kWinY + y) * kW + kWinX), kWinW,
                    window.begin() + static_cast<ptrdiff_t>(y * kWinW));
    return window;
}

void Run(const char* scene, const std::vector<uint32_t>& background, int frames)
{
    const int scroll = 4;
    const std::vector<uint32_t> page = TextPage(kWinW, kWinH + frames * scroll + kLine, 7);
    std::vector<uint32_t> screen = background;
    CRemoteCapCoder coder;
    coder.UseSize(kW, kH);
    std::vector<uint8_t> reply;
    double diffBytes = 0;
    double fullBytes = 0;
    double fullLowBytes = 0;
    double windowLowBytes = 0;
    double windowBytes = 0;
    double cells = 0;
    double boxPixels = 0;
    int replies = 0;
    int tiles = 0;
    size_t smallest = SIZE_MAX;
    size_t largest = 0;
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
                smallest = std::min(smallest, reply.size());
                largest = std::max(largest, reply.size());
                const int n = static_cast<int>(std::count(coder.CellMap().begin(), coder.CellMap().end(), uint8_t{1}));
                cells += n;
                const std::array<int, 4> box = coder.Box();
                boxPixels += static_cast<double>(box[2] - box[0] + 1) * (box[3] - box[1] + 1);
                if (reply[0] == 0) tiles++;
            }
        }
        encodeCpu += CpuSeconds() - t1;
        t0 = CpuSeconds();
        const size_t full = JpegBytes(screen.data(), kW, kH, -1.0);
        fullCpu += CpuSeconds() - t0;
        if (f == 0) continue;
        fullBytes += static_cast<double>(full);
        // Where the bytes go (not timed).
        fullLowBytes += static_cast<double>(JpegBytes(screen.data(), kW, kH, CRemoteCapCoder::kMovingQuality));
        const std::vector<uint32_t> window = Window(screen);
        windowLowBytes += static_cast<double>(JpegBytes(window.data(), kWinW, kWinH, CRemoteCapCoder::kMovingQuality));
        windowBytes += static_cast<double>(JpegBytes(window.data(), kWinW, kWinH, -1.0));
    }
    const double seconds = (frames - 1) / 30.0;
    const double perReply = replies > 0 ? diffBytes / replies : 0;
    const double meanCells = replies > 0 ? cells / replies : 0;
    std::printf("== %s\n", scene);
    std::printf("frames %d (30/s, %.1f s of scrolling)\n", frames, seconds);
    std::printf("difference pictures: %.0f bytes/s, %.1f replies/s\n", diffBytes / seconds, replies / seconds);
    std::printf("full-frame JPEGs:    %.0f bytes/s (ratio %.3f)\n", fullBytes / seconds, diffBytes / fullBytes);
    std::printf("CPU per second of screen: compare %.3f s, difference encode %.3f s, full-frame encode %.3f s\n",
                compareCpu / seconds * (frames - 1) / frames, encodeCpu / seconds * (frames - 1) / frames,
                fullCpu / seconds * (frames - 1) / frames);
    std::printf("per reply: %.0f bytes (%zu..%zu), %d tile mode of %d, %.1f of 64 cells (%.0f%%), box %.0f%% of the "
                "screen, %.0f bytes per changed cell\n",
                perReply, replies > 0 ? smallest : 0, largest, tiles, replies, meanCells, meanCells / 64 * 100,
                replies > 0 ? boxPixels / replies / (kW * kH) * 100 : 0, meanCells > 0 ? perReply / meanCells : 0);
    std::printf("full frames at the moving quality %.1f: %.0f bytes/s (ratio %.3f)\n", CRemoteCapCoder::kMovingQuality,
                fullLowBytes / seconds, diffBytes / fullLowBytes);
    std::printf("the window alone: %.0f bytes at %.1f, %.0f at the default (%.3f); %.0f%% of a full frame's bytes\n",
                windowLowBytes / (frames - 1), CRemoteCapCoder::kMovingQuality, windowBytes / (frames - 1),
                windowLowBytes / windowBytes, windowBytes / fullBytes * 100);
    std::printf("floor of the ratio (the window alone at %.1f against full frames): %.3f\n",
                CRemoteCapCoder::kMovingQuality, windowLowBytes / fullBytes);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 150;
    Run("plain background", std::vector<uint32_t>(static_cast<size_t>(kW) * kH, 0xFF3070A0u), frames);
    Run("still text around the window", TextPage(kW, kH, 11), frames);
    return 0;
}
