// The click rings' cost on an Xvfb display of their own (no compositor:
// the overlay is cut to the ring's shape at every redraw). With the effects
// on and the pointer idle, the process's CPU share over a period (aim:
// below 1 % of one core); then, while a second connection clicks 20 times a
// second through XTest, the overlay's redraws per second (aim: 55 or more)
// and the CPU share. A timing program, not a test.
//
//   bench_mouse_effects [idle seconds [click seconds]]   (default 30 and 10)

#include <sys/resource.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ControllerEffects.h"
#include "InputLayer.h"
#include "MainQueue.h"
#include "ScrenvoState.h"
#include "TransparentWindow.h"
#include "XvfbServer.h"
#include "rec_host_support.h"

namespace {

// Only the main queue is used by the mouse tools.
class BenchHost final : public QuietScrenvoHost {
public:
    void postToMainThread(std::function<void()> fn) override { PostToMainThread(std::move(fn)); }
    int messageBox(const char*, int) override { return 0; }
    void startDialogThread(std::function<void()>) override {}
    int startTimer(double, std::function<void()>) override { return 0; }
    void cancelTimer(int) override {}
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void RunFor(double seconds)
{
    QTimer::singleShot(int(seconds * 1000), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    const double idleS = argc > 1 ? std::clamp(atof(argv[1]), 1.0, 600.0) : 30;
    const double clickS = argc > 2 ? std::clamp(atof(argv[2]), 1.0, 600.0) : 10;
    zemtest::XvfbServer x({"-screen", "0", "1280x720x24"});
    if (x.Display().empty()) {
        fprintf(stderr, "bench_mouse_effects: Xvfb could not be started\n");
        return 77;
    }
    setenv("DISPLAY", x.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    ScrenvoStateInit();
    QApplication app(argc, argv);
    g_Screnvo.Basic.Effect = 1;
    for (int k = 0; k < kEffectKinds; ++k) g_Screnvo.Effect.On[k] = 1;
    g_Screnvo.Effect.Speed[kEffectLeft] = 2;  // 20 redraws a ring
    g_Screnvo.Effect.Size[kEffectLeft] = 2;
    {
        BenchHost host;
        ControllerEffects fx(zem::input::Input(), host);
        fx.effects().setMouseClickMonitor(true);

        double cpu = CpuSeconds();
        double t = Now();
        RunFor(idleS);
        printf("effects on, pointer idle: %.3f %% of one core over %.0f s (aim: below 1 %%)\n",
               100 * (CpuSeconds() - cpu) / (Now() - t), idleS);

        // Clicks from another connection, as a user's would come.
        auto poster = zem::input::OpenXcbInput(x.Display().c_str());
        QTimer clicker;
        clicker.setTimerType(Qt::PreciseTimer);
        clicker.setInterval(50);
        int clicks = 0;
        int64_t redraws = 0;
        const void* seen = nullptr;
        int seenRedraws = 0;
        // The redraws of each overlay, summed as overlays come and go.
        auto sample = [&] {
            screnvo::TransparentWindow* o = fx.overlay();
            if (o != seen) {
                redraws += seenRedraws;
                seen = o;
                seenRedraws = 0;
            }
            if (o) seenRedraws = o->view()->redraws();
        };
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            sample();
            poster->PostMouseButton(640, 360, zem::input::kButtonLeft, true);
            poster->PostMouseButton(640, 360, zem::input::kButtonLeft, false);
            ++clicks;
        });
        cpu = CpuSeconds();
        t = Now();
        clicker.start();
        RunFor(clickS);
        clicker.stop();
        sample();
        const double s = Now() - t;
        redraws += seenRedraws;
        printf("%d clicks in %.1f s: %.1f overlay redraws per second (aim: 55 or more), %.2f %% of one core\n", clicks,
               s, redraws / s, 100 * (CpuSeconds() - cpu) / s);
        fx.effects().setMouseClickMonitor(false);
    }
    ScrenvoStateShutdown();
    return 0;
}
