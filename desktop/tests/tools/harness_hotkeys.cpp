// Hot-key verbs of screnvo-harness, over the hot-key code and the process's
// input layer (the X display of DISPLAY). The functions' calls into the
// rest of the program print a "hotkey-call" event each instead of acting;
// recording answers as if each start worked, so a second start key ends it.
//   hotkeys-install     registers the three tables; prints how many entries
//   hotkeys-uninstall   releases them
//   grabs               every registered entry: id, key code and mask
//   hotkey N            built-in function N, as from its hot key
//   hotkey-id ID        dispatch as if the grab of ID fired
//   hotkey-wait MS      waits up to MS for a pressed hot key and runs it

#include "harness_hotkeys.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "HotKeys.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

struct HotKeyHarness : IHotKeyHost, IHotKeyDisplays, IHotKeyController, IHotKeyTools {
    std::function<void(const std::string&)> emit;
    std::mutex lock;
    std::condition_variable posted;
    std::deque<std::function<void()>> queue;  // guarded by lock
    bool recording = false;
    std::unique_ptr<CHotKeys> hot;

    void Note(const std::string& what) { emit("{\"ev\":\"hotkey-call\",\"call\":\"" + what + "\"}"); }

    void postToMainThread(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(std::move(fn));
        posted.notify_all();
    }
    int dialogCount() override { return 0; }
    bool isScreenRecording() override { return recording; }
    void screenRecStart() override
    {
        recording = true;
        Note("screenRec_Start");
    }
    void screenRecEnd() override
    {
        recording = false;
        Note("screenRec_End");
    }
    void updateStatusItem() override { Note("updateStatusItem"); }
    void updateMenu() override { Note("updateMenu"); }
    void saveConfig() override { Note("saveConfig"); }
    void startSetupDialog() override { Note("startSetupDialog"); }
    void mirrorWindowStart() override { Note("mirrorWindowStart"); }
    void mirrorWindowEnd() override { Note("mirrorWindowEnd"); }
    void recVideoWindowStart() override { Note("recVideoWindowStart"); }
    void recVideoWindowEnd() override { Note("recVideoWindowEnd"); }
    void delAllDisableDisplay() override { Note("delAllDisableDisplay"); }
    void exeScript(int i) override
    {
        emit("{\"ev\":\"hotkey-call\",\"call\":\"exeScript\",\"index\":" + std::to_string(i) + "}");
    }
    void changeDisplayMode(const tagShortCutResDef* s) override
    {
        emit("{\"ev\":\"hotkey-call\",\"call\":\"changeDisplayMode\",\"index\":" +
             std::to_string(s - g_Screnvo.Shortcut.Res) + "}");
    }

    HotKeyCalls Calls() { return {this, this, this, this, nullptr}; }

    CHotKeys& Hot()
    {
        if (!hot) {
            hot = std::make_unique<CHotKeys>(Calls());
            hot->installHotkeyHandler();
        }
        return *hot;
    }

    // Runs what the input thread posted; true when something ran.
    bool RunPosted(long ms)
    {
        std::unique_lock<std::mutex> g(lock);
        posted.wait_for(g, std::chrono::milliseconds(ms), [this] { return !queue.empty(); });
        if (queue.empty()) return false;
        auto fn = std::move(queue.front());
        queue.pop_front();
        g.unlock();
        fn();
        return true;
    }
};

HotKeyHarness& State()
{
    static HotKeyHarness h;
    return h;
}

}  // namespace

CHotKeys& HarnessHotKeys() { return State().Hot(); }

namespace {

void EmitGrabs(HotKeyHarness& h)
{
    CHotKeys& hot = h.Hot();
    auto one = [&](int id, const tagShorcutNormalDef& d) {
        h.emit("{\"ev\":\"grab\",\"id\":" + std::to_string(id) + ",\"keycode\":" + std::to_string(d.keycode) +
               ",\"mask\":" + std::to_string(d.modekey) + "}");
    };
    for (int i = 0; i < kShortcutNormalMax; ++i)
        if (hot.m_hotKeyNormalRef[i]) one(i, g_Screnvo.Shortcut.Normal[i]);
    for (int i = 0; i < kShortcutTableMax; ++i) {
        if (hot.m_hotKeyResRef[i]) one(kHotKeyResBase + i, g_Screnvo.Shortcut.Res[i].def);
        if (hot.m_hotKeyScriptRef[i]) one(kHotKeyScriptBase + i, g_Screnvo.Shortcut.Script[i].def);
    }
}

int Registered(const CHotKeys& hot)
{
    int n = 0;
    for (bool r : hot.m_hotKeyNormalRef) n += r;
    for (bool r : hot.m_hotKeyResRef) n += r;
    for (bool r : hot.m_hotKeyScriptRef) n += r;
    return n;
}

}  // namespace

bool RunHotKeyVerb(const std::string& verb, const std::string& args,
                   const std::function<void(const std::string&)>& emit, std::string& error)
{
    HotKeyHarness& h = State();
    h.emit = emit;
    if (verb == "hotkeys-install") {
        h.Hot().installHotkey();
        emit("{\"ev\":\"hotkeys-installed\",\"registered\":" + std::to_string(Registered(h.Hot())) + "}");
    } else if (verb == "hotkeys-uninstall") {
        h.Hot().uninstallHotkey();
        emit("{\"ev\":\"hotkeys-uninstalled\"}");
    } else if (verb == "grabs") {
        EmitGrabs(h);
    } else if (verb == "hotkey" || verb == "hotkey-id") {
        if (args.empty()) {
            error = "a number is needed";
            return true;
        }
        const int n = atoi(args.c_str());
        if (verb == "hotkey")
            h.Hot().exeNormalHotkeyFunc(n, true);
        else
            h.Hot().dispatch(n);
        emit("{\"ev\":\"" + verb + "\",\"n\":" + std::to_string(n) + "}");
    } else if (verb == "hotkey-wait") {
        h.Hot();
        const long ms = args.empty() ? 5000 : std::clamp(atol(args.c_str()), 0L, 60000L);
        const bool ran = h.RunPosted(ms);
        emit(std::string("{\"ev\":\"hotkey-pressed\",\"ok\":") + (ran ? "true" : "false") + "}");
    } else {
        return false;
    }
    return true;
}
