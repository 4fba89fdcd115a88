// Display verbs of screnvo-harness, over the controller's display handlers
// and the process's displays (SCRENVO_SCREEN=synthetic:FILE or the X
// display). The first display verb builds both tables as a launch does and
// starts watching screen changes.
//   displays            catalog, table and disable list as one JSON line
//   set-mode D M        catalog display D to its sorted mode M
//   disable D           switch catalog display D off (list it)
//   enable J            switch listed display J on again
//   enable-all          empty the list, every display on
//   screen-change       run the screen-change handler now
//   wait-screen MS      wait up to MS for a screen change and handle it
//   sleep-note          the will-sleep handler
//   wake-note           the did-wake handler
//   wait-timer MS       wait up to MS for the pending one-shot timer, fire it
//   pointer X Y         move the synthetic pointer (root coordinates) and
//                       print the display under it

#include "harness_displays.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "DisplayModes.h"
#include "Displays.h"
#include "JsonText.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

using Clock = std::chrono::steady_clock;

// Adds only the surrounding quotes; the escaping is left to AppendEscaped, so a display name
// holding a quote or backslash still gives valid JSON.
std::string Quote(const std::string& text)
{
    std::string out = "\"";
    CJsonText::AppendEscaped(out, text.c_str());
    return out + "\"";
}

// The harness's main thread: work posted by the display layer's watcher.
struct MainQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::function<void()>> work;  // guarded by lock

    // Takes the lock, so another thread may call it while the harness waits in RunFor; the
    // function is only stored here and runs on the thread that calls RunFor.
    void Post(std::function<void()> f)
    {
        std::lock_guard<std::mutex> hold(lock);
        work.push_back(std::move(f));
        ready.notify_all();
    }

    // Runs what was posted, waiting up to ms for the first; false on timeout.
    bool RunFor(long ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is tested before sleeping and after each wake-up, so work posted earlier
        // returns at once and a spurious wake-up doesn't end the wait.
        if (!ready.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !work.empty(); })) return false;
        auto pending = std::move(work);
        work.clear();
        // The batch runs unlocked because a function in it may call Post, which would deadlock on
        // the held lock. Work posted meanwhile lands in the emptied deque and waits for the next
        // RunFor.
        hold.unlock();
        for (auto& f : pending) f();
        return true;
    }
};

struct State {
    MainQueue queue;
    // The single pending one-shot, empty when nothing was started or it was cancelled. Starting
    // another replaces it, and nothing fires it except the wait-timer verb.
    std::function<void()> timer;
    Clock::time_point timerDue;
    std::unique_ptr<CDisplayModes> modes;
    // Set by the change callback when RunFor runs it, and cleared by wait-screen before it waits;
    // the screen-change verb calls the handler directly and leaves this alone.
    bool changed = false;
};

// Builds everything on the first call, with `modes` serving as the "already built" mark. The
// callbacks below call this function again, which is harmless once `modes` is set.
State& Harness()
{
    static State state;
    if (!state.modes) {
        DisplayModesCalls calls = DisplayModesCalls::Defaults();
        // Records the timer instead of running it, so a script decides when it fires. The delay is
        // cut to whole milliseconds: 0.25 s is due 250 ms from now.
        calls.startTimer = [](double seconds, std::function<void()> fire) {
            Harness().timer = std::move(fire);
            Harness().timerDue = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
        };
        calls.cancelTimer = [] { Harness().timer = nullptr; };
        // Has to come before the calls below: a callback that reaches Harness() while `modes` is
        // still null would start the set-up again.
        state.modes = std::make_unique<CDisplayModes>(calls);
        GetDisplayInfo();
        makeDisplayInfo();
        // Registered after the tables are filled, so the handler finds them built. The second
        // function hands the work to the queue, so a change is handled only while wait-screen
        // drains it.
        zem::screen::Displays().SetChangeCallback(
            [] {
                Harness().changed = true;
                Harness().modes->screenChanged();
            },
            [](std::function<void()> f) { Harness().queue.Post(std::move(f)); });
    }
    return state;
}

// An entry's position in "catalog" is the D that the verbs take, and its position in "modes" is
// the M of set-mode; "id" and "mode" are the system's own numbers and may differ from those
// positions.
std::string DisplaysJson()
{
    std::ostringstream j;
    j << "{\"ev\":\"displays\",\"catalog\":[";
    for (int d = 0; d < g_Screnvo.Displays.ModeInfoNum; ++d) {
        const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[d];
        j << (d ? "," : "") << "{\"id\":" << info.displayid << ",\"name\":" << Quote(info.name)
          << ",\"unit\":" << info.unit << ",\"vendor\":" << info.vendor << ",\"model\":" << info.model
          << ",\"serial\":" << info.serial << ",\"curmode\":" << info.curmode
          << ",\"depthMin\":" << g_Screnvo.Displays.DepthMin[d] << ",\"depthMax\":" << g_Screnvo.Displays.DepthMax[d]
          << ",\"modes\":[";
        for (int m = 0; m < info.modecount; ++m) {
            const tagDisplayModeDesc& md = info.modes[m].desc;
            // MakeDisplayModeText is given no size, so its text and terminator must fit in these
            // 128 bytes.
            char text[128];
            MakeDisplayModeText(&md, text);
            j << (m ? "," : "") << "{\"mode\":" << md.mode << ",\"w\":" << md.width << ",\"h\":" << md.height
              << ",\"hz\":" << md.freq << ",\"interlaced\":" << ((md.flags & kDisplayModeInterlaced) ? 1 : 0)
              << ",\"depth\":" << md.depth << ",\"density\":" << md.density << ",\"text\":" << Quote(text) << "}";
        }
        j << "]}";
    }
    j << "],\"table\":[";
    // The bound is inclusive: a TableNum of 2 prints entries 0, 1 and 2, while the second
    // condition makes a TableNum of 0 print none instead of entry 0.
    for (int n = 0; n <= g_Screnvo.Displays.TableNum && g_Screnvo.Displays.TableNum > 0; ++n) {
        const tagDisplayTableItem& e = g_Screnvo.Displays.Table[n];
        j << (n ? "," : "") << "{\"x\":" << e.x << ",\"y\":" << e.y << ",\"w\":" << e.width << ",\"h\":" << e.height
          << ",\"hidpi\":" << int(e.hidpi) << ",\"id\":" << e.displayid << "}";
    }
    j << "],\"tableNum\":" << g_Screnvo.Displays.TableNum << ",\"disabled\":[";
    for (int i = 0; i < g_Screnvo.Displays.DisabledNum; ++i)
        j << (i ? "," : "") << "{\"id\":" << g_Screnvo.Displays.Disabled[i].displayid
          << ",\"name\":" << Quote(g_Screnvo.Displays.Disabled[i].name) << "}";
    j << "],\"current\":" << getCurrentDisplayNo() << "}";
    return j.str();
}

// Succeeds only when `args` holds exactly `count` integers. With count 1, "5" passes, while "", "5
// 6" and "5x" fail; with count 0 only blank text passes. On failure `out` may be partly filled.
bool Ints(const std::string& args, int count, long* out)
{
    std::istringstream in(args);
    for (int i = 0; i < count; ++i)
        if (!(in >> out[i])) return false;
    std::string rest;
    return !(in >> rest);
}

}  // namespace

bool RunDisplayVerb(const std::string& verb, const std::string& args,
                    const std::function<void(const std::string&)>& emit, std::string& error)
{
    static const char* verbs[] = {"displays",    "set-mode",   "disable",   "enable",     "enable-all", "screen-change",
                                  "wait-screen", "sleep-note", "wake-note", "wait-timer", "pointer"};
    bool known = false;
    for (const char* v : verbs) known = known || verb == v;
    // Tested before Harness(), so a verb belonging to another part of the harness doesn't build
    // the display tables or start the watcher.
    if (!known) return false;
    // From here on the verb is ours, so refusals set `error` and still return true.
    State& s = Harness();
    long n[2] = {0, 0};
    const int wanted = (verb == "set-mode" || verb == "pointer")                                                  ? 2
                       : (verb == "disable" || verb == "enable" || verb == "wait-screen" || verb == "wait-timer") ? 1
                                                                                                                  : 0;
    if (!Ints(args, wanted, n)) {
        error = "expects " + std::to_string(wanted) + " numbers";
        return true;
    }
    if (verb == "displays") {
        emit(DisplaysJson());
    } else if (verb == "set-mode") {
        // The display index is checked first because the last test uses it to index ModeInfo.
        if (n[0] < 0 || n[0] >= g_Screnvo.Displays.ModeInfoNum || n[1] < 0 ||
            n[1] >= g_Screnvo.Displays.ModeInfo[n[0]].modecount) {
            error = "no such display or mode";
            return true;
        }
        const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[n[0]];
        // Translates the sorted position into the display's id and the mode's own number: if
        // position 3 holds mode 7, 7 is passed. A failing switch is not an `error`; its code goes
        // out as "rc".
        const int rc = SetDisplayModeNo(info.displayid, int(info.modes[n[1]].desc.mode));
        emit("{\"ev\":\"set-mode\",\"rc\":" + std::to_string(rc) + "}");
    } else if (verb == "disable") {
        s.modes->addDisableDisplay(int(n[0]));
        // The count is read after the call, so a script can tell from it whether the list grew.
        emit("{\"ev\":\"disable\",\"listed\":" + std::to_string(g_Screnvo.Displays.DisabledNum) + "}");
    } else if (verb == "enable") {
        s.modes->delDisableDisplay(int(n[0]));
        emit("{\"ev\":\"enable\",\"listed\":" + std::to_string(g_Screnvo.Displays.DisabledNum) + "}");
    } else if (verb == "enable-all") {
        s.modes->delAllDisableDisplay();
        emit("{\"ev\":\"enable-all\"}");
    } else if (verb == "screen-change") {
        s.modes->screenChanged();
        emit("{\"ev\":\"screen-changed\"}");
    } else if (verb == "wait-screen") {
        // Forgets changes handled by earlier verbs; one still queued counts, since it is handled
        // in the loop below.
        s.changed = false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::clamp(n[0], 0L, 60000L));
        // Loops because RunFor also returns after work that was no screen change; each pass waits
        // only for the time left. With MS 0 the loop is not entered and queued work stays queued.
        while (!s.changed && Clock::now() < deadline)
            s.queue.RunFor(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        emit(std::string("{\"ev\":\"") + (s.changed ? "screen-changed" : "timeout") + "\"}");
    } else if (verb == "sleep-note") {
        s.modes->receiveSleepNote();
        emit("{\"ev\":\"sleep-note\"}");
    } else if (verb == "wake-note") {
        s.modes->receiveWakeNote();
        emit(std::string("{\"ev\":\"wake-note\",\"retry\":") + (s.modes->wakeRetryPending() ? "true" : "false") + "}");
    } else if (verb == "wait-timer") {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::clamp(n[0], 0L, 60000L));
        // Reports the timeout at once, without sleeping, when no timer is pending or it falls due
        // after the deadline. With MS 1000, a timer due in 3 s is left pending for a later
        // wait-timer.
        if (!s.timer || s.timerDue > deadline) {
            emit("{\"ev\":\"timeout\"}");
            return true;
        }
        // Returns immediately for a timer already overdue. The queue is not drained during this
        // sleep, so screen changes wait for wait-screen.
        std::this_thread::sleep_until(s.timerDue);
        // Called through a copy because the function may start or cancel a timer, which assigns
        // `s.timer` and would destroy the function while it is running.
        auto fire = s.timer;
        fire();
        emit("{\"ev\":\"timer\",\"RecMon\":" + std::to_string(g_Screnvo.Basic.RecMon) + "}");
    } else if (verb == "pointer") {
        if (!zem::screen::SyntheticSetPointer(zem::screen::Displays(), int32_t(n[0]), int32_t(n[1]))) {
            error = "the pointer moves only on synthetic displays";
            return true;
        }
        emit("{\"ev\":\"pointer\",\"display\":" + std::to_string(getCurrentDisplayNo()) + "}");
    }
    return true;
}
