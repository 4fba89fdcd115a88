// ZEMCut's zoom on 1920 x 1080 frames: one item's zoom in ms per frame at
// the zoom in, the pan and the zoom out (one core; the aim is 10 ms or less,
// so a zoomed preview keeps 30 frames per second), and the picture chain
// with three overlapping zoom items on 1 and 8 threads at once in frames per
// second, as the export threads run it (the step runs under the
// controller's mutex, so the threads take turns there). Beside it ffmpeg's
// crop and scale of the same size on generated frames with one thread.
// A timing program, never a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "PictureChain.h"
#include "RingBuf.h"
#include "ZoomArea.h"

using namespace zemcut;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

using Clock = std::chrono::steady_clock;

std::vector<uint32_t> Picture()
{
    std::vector<uint32_t> f(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            f[static_cast<size_t>(y) * kW + x] = 0xFF000000u | ((x & 0xFF) << 16) | ((y & 0xFF) << 8) |
                                                 ((x ^ y) & 0xFF);
    return f;
}

double ChainFps(AppDelegate& app, const std::vector<uint32_t>& picture, int threads, int framesEach)
{
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) {
        pool.emplace_back([&, k] {
            std::vector<uint32_t> f(picture.size());
            for (int i = 0; i < framesEach; ++i) {
                f = picture;
                const double t = 10.0 + (k * framesEach + i) % 300 / 30.0;  // all three items on
                app.exeFilterWithTelop(EditorState().m_Config, f.data(), kW, kH, kFrameRGB32TopDown, t);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    return threads * framesEach / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main()
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::vector<uint32_t> picture = Picture();
    tagZoomAreaItem item = MakeZoomItem(1, 0.0, 10.0);
    item.in = 2.0;
    item.out = 2.0;
    item.ratioS = 2.0;
    item.centerXS = 30.0;
    item.ratioE = 3.0;
    item.centerXE = 70.0;
    const std::pair<const char*, double> phases[] = {{"zoom in", 1.0}, {"pan", 5.0}, {"zoom out", 9.0}};
    for (auto [name, t] : phases) {
        std::vector<uint32_t> f(picture.size());
        constexpr int kRuns = 60;
        double ms = 0.0;
        for (int i = 0; i < kRuns; ++i) {
            f = picture;
            const auto t0 = Clock::now();
            ExeZoomItem(item, f.data(), kW, kH, t);
            ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        std::printf("exeZoom 1920x1080 %s: %.2f ms per frame (aim 10)\n", name, ms / kRuns);
    }

    EditorStateInit();
    EditorState().m_SoundRingBuf->AllocBuf(AppDelegate::kSoundRingBytes);
    FakeEditorHost host;
    auto app = std::make_unique<AppDelegate>(&host);
    app->initProperty();
    auto* three = new tagZoomAreaItem[3]{MakeZoomItem(1, 0, 30), MakeZoomItem(2, 5, 25), MakeZoomItem(3, 10, 20)};
    app->updateZoomArea(3, three);
    for (int threads : {1, 8})
        std::printf("picture chain with three zoom items, %d thread(s): %.1f frames/s\n", threads,
                    ChainFps(*app, picture, threads, threads == 1 ? 60 : 20));

    const auto t0 = Clock::now();
    const int rc = std::system(
        "ffmpeg -loglevel error -threads 1 -filter_threads 1 -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 "
        "-vf crop=960:540:288:270,scale=1920:1080,format=bgra -f null - </dev/null");
    const double all = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (rc == 0)
        std::printf("ffmpeg testsrc2 + crop,scale of 300 frames (generation included): %.2f ms per frame\n", all / 300);
    app.reset();
    EditorStateShutdown();
    return 0;
}
