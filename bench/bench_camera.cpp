// The camera window on the synthetic camera at 1920 x 1080, 30 frames a
// second, with the date telop: the process's CPU share (user + system over
// wall time, in % of one core) and the latency from a frame's capture to
// the paint that first shows it (median and 95th percentile). Beside it, the
// cost of one 1080p YUYV conversion, which a real YUYV camera adds on its
// capture thread (the synthetic camera makes BGRA itself). A timing
// program; targets: at most 20 % of one core, median latency under 50 ms.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "CameraCapture.h"
#include "WebCamera.h"
#include "WebCameraView.h"

using namespace screnvo;

namespace {

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

uint64_t NowMs()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The real event loop (it sleeps between events), as the program runs it.
void Run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    setenv("SCRENVO_TEST_CAMERA", "1920x1080@30", 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    QApplication app(argc, argv);

    std::vector<uint64_t> latencies;
    WebCameraView::PaintedHook() = [&latencies](uint64_t captureMs) {
        if (captureMs) latencies.push_back(NowMs() - captureMs);
    };
    WebCamera camera;
    tagWebCam wc{};
    wc.telop = 1;
    wc.maxfps = 30;
    wc.boostratio = 1;
    wc.volume = 100;
    camera.setM_WebCam(wc);
    if (!camera.show(true)) {
        std::fprintf(stderr, "the synthetic camera could not be shown\n");
        return 1;
    }
    Run(1000);  // settle
    latencies.clear();
    const auto before = camera.stats();
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    Run(seconds * 1000);
    const double cpu = CpuSeconds() - cpu0;
    const double elapsed = wall.elapsed() / 1000.0;
    const auto after = camera.stats();
    camera.show(false);
    Run(100);

    std::sort(latencies.begin(), latencies.end());
    const auto pct = [&](double p) { return latencies.empty() ? 0 : latencies[size_t(p * (latencies.size() - 1))]; };
    std::printf("camera 1920x1080@30 telop: %.1f s, frames arrived %llu, taken %llu, dropped %llu, painted %zu\n",
                elapsed, (unsigned long long)(after.arrived - before.arrived),
                (unsigned long long)(after.taken - before.taken), (unsigned long long)(after.dropped - before.dropped),
                latencies.size());
    std::printf("cpu %.1f %% of one core (target <= 20 %%)\n", 100.0 * cpu / elapsed);
    std::printf("capture-to-paint latency median %llu ms, p95 %llu ms (target median < 50 ms)\n",
                (unsigned long long)pct(0.5), (unsigned long long)pct(0.95));

    // One 1080p YUYV frame through the conversion of a real camera.
    std::vector<uint8_t> yuyv(1920 * 1080 * 2, 128), bgra(1920 * 1080 * 4);
    const int reps = 60;
    QElapsedTimer conv;
    conv.start();
    for (int i = 0; i < reps; ++i) zem::camera::ConvertYuyvToBgra(yuyv.data(), yuyv.size(), 1920, 1080, bgra.data());
    std::printf("YUYV->BGRA 1920x1080: %.2f ms a frame (%.1f %% of one core at 30 fps)\n",
                conv.nsecsElapsed() / 1e6 / reps, conv.nsecsElapsed() / 1e9 / reps * 30 * 100);
    return 0;
}
