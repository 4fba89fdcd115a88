// Playback rate of a key macro without timing, on an Xvfb display of its
// own: the macro (a and b pressed and released in turn) plays from the
// program's 1 ms precise QTimer through XTest into a window (keylog, when
// its path is given, holds the focus), while a second connection counts
// the raw key events the server delivered. A timing program, not a test.
//
//   bench_macro [events [keylog]]   (default 1000 events)
//
// Printed: events per second from the start of playback to its end; the
// aim is 900 per second or more (the 1 ms timer bounds it at 1000). Also
// printed: the rate of the bare timer, which bounds playback on a loaded
// machine.

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "KeyMacro.h"
#include "ScrenvoState.h"
#include "XvfbServer.h"

using namespace screnvo;

extern char** environ;

int main(int argc, char** argv)
{
    const uint32_t events = argc > 1 ? std::clamp<uint32_t>(atoi(argv[1]), 2, kKeyMacroEvents) : 1000;
    zemtest::XvfbServer x({"-screen", "0", "1024x768x24"});
    if (x.Display().empty()) {
        fprintf(stderr, "bench_macro: Xvfb could not be started\n");
        return 77;
    }
    setenv("DISPLAY", x.Display().c_str(), 1);
    pid_t keylog = 0;
    if (argc > 2) {
        char* args[] = {argv[2], nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&keylog, argv[2], &quiet, nullptr, args, environ) != 0) keylog = 0;
        posix_spawn_file_actions_destroy(&quiet);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ScrenvoStateInit();
    QCoreApplication app(argc, argv);
    auto poster = zem::input::OpenXcbInput(x.Display().c_str());
    auto counter = zem::input::OpenXcbInput(x.Display().c_str());
    std::atomic<int> delivered{0};
    counter->SetEventCallback([&](const zem::input::InputEvent& e) {
        if (e.kind == zem::input::InputEventKind::RawKeyDown || e.kind == zem::input::InputEventKind::RawKeyUp)
            ++delivered;
    });
    counter->WatchRawKeys(true);

    tagKeyMacro& m = g_Screnvo.KeyMacro[0];
    m = tagKeyMacro{};
    m.count = events;
    for (uint32_t i = 0; i < events; ++i) {
        m.keycode[i] = (i / 2) % 2 == 0 ? 0 : 11;  // a, b
        m.down[i] = i % 2 == 0;
    }
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    KeyMacroCalls calls;
    calls.startTimer = [&](std::function<void()> tick) {
        QObject::connect(&timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        timer.start();
    };
    calls.stopTimer = [&] {
        timer.stop();
        QCoreApplication::quit();
    };
    // The bare timer first: ticks per second with nothing to do.
    {
        QTimer bare;
        bare.setTimerType(Qt::PreciseTimer);
        bare.setInterval(1);
        uint32_t ticks = 0;
        QObject::connect(&bare, &QTimer::timeout, [&] {
            if (++ticks == events) {
                bare.stop();
                QCoreApplication::quit();
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        bare.start();
        QCoreApplication::exec();
        const double bs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        printf("bare 1 ms precise timer: %.0f ticks per second\n", events / bs);
    }
    CKeyMacro macros(*poster, calls);
    const auto start = std::chrono::steady_clock::now();
    macros.startKeyMacro(0);
    QCoreApplication::exec();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last raw events on their way.
    for (int i = 0; i < 100 && delivered.load() < static_cast<int>(events); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    counter->WatchRawKeys(false);
    counter->SetEventCallback(nullptr);
    printf("macro playback without timing on Xvfb: %u events in %.3f s, %.0f events per second, %d delivered "
           "(aim: 900 per second or more)\n",
           events, s, events / s, delivered.load());
    if (keylog > 0) {
        kill(keylog, SIGTERM);
        waitpid(keylog, nullptr, 0);
    }
    ScrenvoStateShutdown();
    return 0;
}
