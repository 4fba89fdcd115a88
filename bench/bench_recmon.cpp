// The recording monitor fed as the recorder feeds it: 1920 x 1080 frames at
// 30 a second from a thread of their own. Prints the process's CPU share
// (user + system over wall time, in % of one core) with the monitor closed
// (each frame only clears delivery channel 0) and open, their difference
// (what the monitor costs), and the latency from a frame's hand-in to the
// start of the paint that first shows it (with OpenGL: to the end of the
// composed frame that first shows it) (median and 95th percentile). A
// timing program; targets: the monitor adds at most 10 % of one core, median
// latency at most two frame intervals (67 ms).
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QOpenGLWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "RecVideoView.h"
#include "RecVideoWindow.h"

using namespace screnvo;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRate = 30;

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notes when a paint starts that shows a frame the view had not shown yet.
class PaintWatch : public QObject {
public:
    PaintWatch(RecVideoView& view, std::mutex& lock, std::vector<double>& handedAt)
        : m_View(view), m_Lock(lock), m_HandedAt(handedAt)
    {
    }
    std::vector<double> latencies;

    // A paint (or, with OpenGL, a composed frame) happened now.
    void note()
    {
        const uint64_t in = m_View.framesIn();
        if (in > m_Seen && in > 0) {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (in <= m_HandedAt.size()) latencies.push_back(NowMs() - m_HandedAt[in - 1]);
            m_Seen = in;
        }
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) note();
        return false;
    }

private:
    RecVideoView& m_View;
    std::mutex& m_Lock;
    std::vector<double>& m_HandedAt;
    uint64_t m_Seen = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    uint8_t mon = 0, full = 0;
    int32_t x = 0, y = 0, w = 0, h = 0, delivery = 0;
    tagRecVideoLinks links;
    links.recVideoMon = &mon;
    links.recVideoF = &full;
    links.recVideoX = &x;
    links.recVideoY = &y;
    links.recVideoW = &w;
    links.recVideoH = &h;
    links.deliveryVideoMon = &delivery;
    links.putFrame = [](int, const uint32_t*, int, int) {};
    links.recInfo = [] {
        RecVideoRecInfo info;
        info.recording = true;
        info.currentFrameRate = kRate;
        return info;
    };
    RecVideoWindow window(links);

    std::mutex lock;
    std::vector<double> handedAt;
    PaintWatch watch(*window.view(), lock, handedAt);
    // With OpenGL the surface laid over the view draws the frames, without
    // paint events: its composed frames count instead.
    if (auto* gl = window.view()->usesOpenGL() ? window.view()->findChild<QOpenGLWidget*>() : nullptr)
        QObject::connect(gl, &QOpenGLWidget::frameSwapped, &watch, [&watch] { watch.note(); });
    else
        window.view()->installEventFilter(&watch);

    std::vector<uint8_t> frames[2];
    for (int f = 0; f < 2; ++f) {
        frames[f].resize(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < frames[f].size(); ++i) frames[f][i] = uint8_t(i * (f + 3));
    }
    std::atomic<bool> stop{false};
    std::thread recorder([&] {
        auto next = std::chrono::steady_clock::now();
        uint64_t n = 0;
        while (!stop) {
            // The hand-in time of every frame that reached the view, by its
            // number there.
            const double handed = NowMs();
            window.drawBitmap(frames[n++ % 2].data(), kWidth, kHeight);
            {
                std::lock_guard<std::mutex> hold(lock);
                while (handedAt.size() < window.view()->framesIn()) handedAt.push_back(handed);
            }
            next += std::chrono::microseconds(1000000 / kRate);
            std::this_thread::sleep_until(next);
        }
    });

    auto share = [&](bool monitorOpen) {
        if (monitorOpen) {
            window.recVideoWindowStart();
            window.resize(960, 540);
        }
        Run(500);  // settle
        const double cpu0 = CpuSeconds();
        const double t0 = NowMs();
        Run(seconds * 1000);
        return 100.0 * (CpuSeconds() - cpu0) / ((NowMs() - t0) / 1000.0);
    };
    const double closedShare = share(false);
    const double openShare = share(true);
    stop = true;
    recorder.join();

    std::vector<double> lat = watch.latencies;
    std::sort(lat.begin(), lat.end());
    const double median = lat.empty() ? 0 : lat[lat.size() / 2];
    const double p95 = lat.empty() ? 0 : lat[std::min(lat.size() - 1, lat.size() * 95 / 100)];
    printf("recording monitor, %dx%d at %d fps, %d s each, view 960x540, %s\n", kWidth, kHeight, kRate, seconds,
           window.view()->usesOpenGL() ? "OpenGL" : "QPainter");
    printf("  CPU closed %.1f %%, open %.1f %%: the monitor adds %.1f %% of one core (target <= 10 %%)\n", closedShare,
           openShare, openShare - closedShare);
    printf("  hand-in to paint: median %.1f ms, 95th percentile %.1f ms over %zu paints (target median <= %.0f ms)\n",
           median, p95, lat.size(), 2000.0 / kRate);
    printf("  frames handed in %llu, frames the view took up %llu\n",
           static_cast<unsigned long long>(window.view()->framesIn()),
           static_cast<unsigned long long>(window.view()->uploads()));
    window.recVideoWindowEnd();
    return 0;
}
