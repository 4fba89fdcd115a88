// Time from a posted key press to the start of its hot-key function on the
// main thread, on an Xvfb display of its own: the press goes out through
// XTest from one connection, the grab fires on the hot-key layer's input
// thread, which posts to a main-thread queue, where dispatch runs function
// 23 (start recording). A timing program, not a test.
//
//   bench_hotkeys [presses]   (default 1000)
//
// Printed: median, 95th percentile and worst time in milliseconds; the aim
// is a 95th percentile below 20 ms.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "HotKeys.h"
#include "ScrenvoState.h"
#include "XvfbServer.h"

using namespace screnvo;

namespace {

using Clock = std::chrono::steady_clock;

// The main thread's queue.
class MainQueue {
public:
    void Post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.push_back(std::move(fn));
        m_posted.notify_one();
    }
    bool RunOne(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> g(m_lock);
        if (!m_posted.wait_for(g, limit, [this] { return !m_queue.empty(); })) return false;
        auto fn = std::move(m_queue.front());
        m_queue.pop_front();
        g.unlock();
        fn();
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
};

}  // namespace

int main(int argc, char** argv)
{
    const int presses = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    zemtest::XvfbServer x({"-screen", "0", "1024x768x24"});
    if (x.Display().empty()) {
        fprintf(stderr, "bench_hotkeys: Xvfb could not be started\n");
        return 77;
    }
    ScrenvoStateInit();
    auto layer = zem::input::OpenXcbInput(x.Display().c_str());
    auto keyboard = zem::input::OpenXcbInput(x.Display().c_str());  // the user
    MainQueue mainQueue;
    Clock::time_point started;
    bool ran = false;
    // The main queue, and the recording start the key runs (Super+Shift+V).
    struct Bench : IHotKeyHost, IHotKeyController {
        MainQueue& queue;
        Clock::time_point& started;
        bool& ran;
        Bench(MainQueue& q, Clock::time_point& s, bool& r) : queue(q), started(s), ran(r) {}
        void postToMainThread(std::function<void()> fn) override { queue.Post(std::move(fn)); }
        bool isScreenRecording() override { return false; }
        void screenRecStart() override
        {
            started = Clock::now();
            ran = true;
        }
    } bench(mainQueue, started, ran);
    HotKeyCalls calls;
    calls.host = &bench;
    calls.controller = &bench;
    CHotKeys hot(calls, *layer);
    hot.installHotkeyHandler();
    hot.installHotkey();
    if (!hot.m_hotKeyNormalRef[23]) {
        fprintf(stderr, "bench_hotkeys: Super+Shift+V could not be registered\n");
        return 1;
    }
    const uint32_t flags = zem::input::kFlagCommand | zem::input::kFlagShift;
    std::vector<double> ms;
    for (int i = 0; i < presses; ++i) {
        ran = false;
        const Clock::time_point pressed = Clock::now();
        keyboard->PostKey(9, true, flags);
        while (!ran && mainQueue.RunOne(std::chrono::milliseconds(2000))) {
        }
        keyboard->PostKey(9, false, flags);
        if (!ran) {
            fprintf(stderr, "bench_hotkeys: press %d was not delivered\n", i);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(started - pressed).count());
    }
    hot.uninstallHotkey();
    std::sort(ms.begin(), ms.end());
    printf("hot key press to function start, %d presses on Xvfb: median %.3f ms, 95th percentile %.3f ms, "
           "worst %.3f ms (aim: 95th percentile below 20 ms)\n",
           presses, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back());
    ScrenvoStateShutdown();
    return 0;
}
