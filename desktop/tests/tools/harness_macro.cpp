// Key-macro and user-script verbs of screnvo-harness, over the launched
// controller's macros (the process's input layer: the X display of
// DISPLAY) and script runner.
//   macro-record-start [hotkey]   starts a system-wide recording (as from
//                                 the hot key: armed once Super and Shift
//                                 are up)
//   macro-record-end K [hotkey]   ends it into macro K (-1 drops it); prints
//                                 the macro's count
//   macro-timing K 0|1            sets macro K's keeptiming
//   macro-play K                  plays macro K and waits for its end;
//                                 prints the events posted and the time
//   macro-dump K                  name, keeptiming, count and every event
//   script-run INDEX              runs script shortcut INDEX as the menu does
//   script-text TEXT [admin]      runs TEXT as a script (with pkexec when
//                                 "admin" ends the line)
//   script-wait [MS]              runs the event loop until no script runs;
//                                 prints the dialog count afterwards

#include "harness_macro.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>
#include <memory>

#include "ControllerMacros.h"
#include "MainQueue.h"
#include "MyModalDialog.h"
#include "ScrenvoState.h"
#include "winport.h"

using namespace screnvo;

namespace {

std::unique_ptr<ControllerMacros> g_Macros;
bool g_RawHooked = false;

void RunEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Raw keys reach the recorder stamped when they arrived, so the recorded
// times do not depend on when the harness next runs its event loop.
void HookRawKeys()
{
    if (g_RawHooked) return;
    g_RawHooked = true;
    zem::input::Input().SetEventCallback([](const zem::input::InputEvent& e) {
        if (e.kind != zem::input::InputEventKind::RawKeyDown && e.kind != zem::input::InputEventKind::RawKeyUp) return;
        const uint32_t at = GetTickCount();
        PostToMainThread([e, at] {
            if (g_Macros) g_Macros->macros().onRawKey(e, at);
        });
    });
}

std::string MacroJson(int k)
{
    const tagKeyMacro& m = g_Screnvo.KeyMacro[k];
    std::string s = "{\"ev\":\"macro\",\"index\":" + std::to_string(k) + ",\"name\":\"";
    for (const char* p = m.name; *p; ++p) {
        if (*p == '"' || *p == '\\') s += '\\';
        if (static_cast<unsigned char>(*p) >= 0x20) s += *p;
    }
    s += "\",\"keeptiming\":" + std::to_string(m.keeptiming) + ",\"count\":" + std::to_string(m.count) +
         ",\"events\":[";
    for (uint32_t i = 0; i < m.count && i < kKeyMacroEvents; ++i) {
        if (i) s += ",";
        s += "[" + std::to_string(m.time_ms[i]) + "," + std::to_string(m.keycode[i]) + "," + std::to_string(m.down[i]) +
             "," + std::to_string(m.flags[i]) + "]";
    }
    return s + "]}";
}

bool ParseMacroIndex(const std::string& text, int& k, bool allowDrop)
{
    char* end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    if (v == -1 && allowDrop) {
        k = -1;
        return true;
    }
    if (v < 0 || v >= kKeyMacroCount) return false;
    k = static_cast<int>(v);
    return true;
}

}  // namespace

void AddHarnessMacroCalls(AppCalls& calls, IScrenvoHost& host, AppDelegate* const& app)
{
    g_Macros = std::make_unique<ControllerMacros>(zem::input::Input(), host, app);
    calls.macros = g_Macros.get();
    calls.scripts = g_Macros.get();
}

ControllerMacros* HarnessMacros() { return g_Macros.get(); }

void EndHarnessMacros()
{
    if (g_RawHooked) zem::input::Input().SetEventCallback(nullptr);
    g_RawHooked = false;
    g_Macros.reset();
}

bool RunMacroVerb(const std::string& verb, const std::string& args, const std::function<void(const std::string&)>& say,
                  std::string& error)
{
    if (verb.rfind("macro-", 0) != 0 && verb.rfind("script-", 0) != 0) return false;
    if (!g_Macros) {
        error = "launch first";
        return true;
    }
    CKeyMacro& macros = g_Macros->macros();
    const std::string first = args.substr(0, args.find(' '));
    const std::string rest = args.find(' ') == std::string::npos ? "" : args.substr(args.find(' ') + 1);
    int k = 0;
    if (verb == "macro-record-start") {
        HookRawKeys();
        macros.startKeyRecord(args == "hotkey");
        say(std::string("{\"ev\":\"macro-recording\",\"on\":") + (macros.recording() ? "true" : "false") + "}");
    } else if (verb == "macro-record-end") {
        if (!ParseMacroIndex(first, k, true)) {
            error = "a macro index 0..11 or -1 is needed";
            return true;
        }
        // Raw keys still on their way are stored first.
        RunEventsFor(300);
        macros.endKeyRecord(k, rest == "hotkey");
        say("{\"ev\":\"macro-recorded\",\"index\":" + std::to_string(k) +
            ",\"count\":" + std::to_string(k >= 0 ? g_Screnvo.KeyMacro[k].count : 0) + "}");
    } else if (verb == "macro-timing") {
        if (!ParseMacroIndex(first, k, false) || (rest != "0" && rest != "1")) {
            error = "a macro index and 0 or 1 are needed";
            return true;
        }
        g_Screnvo.KeyMacro[k].keeptiming = static_cast<uint8_t>(rest == "1");
        say("{\"ev\":\"macro-timing\",\"index\":" + std::to_string(k) + ",\"keeptiming\":" + rest + "}");
    } else if (verb == "macro-play") {
        if (!ParseMacroIndex(first, k, false)) {
            error = "a macro index 0..11 is needed";
            return true;
        }
        QElapsedTimer t;
        t.start();
        macros.startKeyMacro(k);
        while (macros.playing() && t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        say("{\"ev\":\"macro-played\",\"index\":" + std::to_string(k) +
            ",\"events\":" + std::to_string(g_Screnvo.KeyMacro[k].count) + ",\"ms\":" + std::to_string(t.elapsed()) +
            ",\"ended\":" + (macros.playing() ? "false" : "true") + "}");
    } else if (verb == "macro-dump") {
        if (!ParseMacroIndex(first, k, false)) {
            error = "a macro index 0..11 is needed";
            return true;
        }
        say(MacroJson(k));
    } else if (verb == "script-run") {
        char* end = nullptr;
        const long i = strtol(args.c_str(), &end, 10);
        if (end == args.c_str() || i < 0 || i >= g_Screnvo.Shortcut.ScriptNum || i >= kShortcutTableMax) {
            error = "a script index below the script count is needed";
            return true;
        }
        g_Macros->scripts().exeScript(&g_Screnvo.Shortcut.Script[i]);
        say("{\"ev\":\"script-started\",\"index\":" + std::to_string(i) + "}");
    } else if (verb == "script-text") {
        std::string text = args;
        bool admin = false;
        const std::string tail = " admin";
        if (text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
            admin = true;
            text.resize(text.size() - tail.size());
        }
        if (text.empty()) {
            error = "a command line is needed";
            return true;
        }
        tagShortCutScript s{};
        strncpy(s.text, text.c_str(), sizeof s.text - 1);
        s.admin = admin;
        g_Macros->scripts().exeScript(&s);
        say(std::string("{\"ev\":\"script-started\",\"admin\":") + (admin ? "true" : "false") + "}");
    } else if (verb == "script-wait") {
        const long ms = args.empty() ? 10000 : std::clamp(atol(args.c_str()), 0L, 120000L);
        QElapsedTimer t;
        t.start();
        while (g_Macros->scripts().running() > 0 && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The follow-ups the run posted.
        RunEventsFor(50);
        say("{\"ev\":\"script-done\",\"running\":" + std::to_string(g_Macros->scripts().running()) +
            ",\"dialogCount\":" + std::to_string(g_DialogCount.load()) + "}");
    } else {
        return false;
    }
    return true;
}
