// screnvo-harness: runs Screnvo's controller logic with the real settings
// file from a script of verbs and prints one JSON line per event.
//
//   screnvo-harness [--home DIR] [-c 'VERB; VERB ...'] [--script FILE]
//
// --home DIR sets HOME and XDG_CONFIG_HOME=DIR/.config first, so the
// settings file and the default paths land there. Without -c or --script
// the verbs come from standard input. Verbs (separated by ";" or lines):
//   load                  read the settings (initConfig)
//   save                  write them (saveConfig)
//   dump-settings [PREFIX] every key with its value in memory
//   set KEY VALUE         change a value in memory
//   store-set KEY VALUE   write a value into the store as text (before load)
//   store-remove KEY      remove a key from the store
//   expect KEY VALUE      compare a value in memory (numbers by value)
//   sleep MS              pause
//   quit                  stop reading verbs
//   launch                the controller's launch and start-up (offscreen
//                         unless QT_QPA_PLATFORM says otherwise); one
//                         "step" event per step; screen changes are
//                         watched, logind only on SCRENVO_LOGIN1_BUS
//   menu-dump             every status-menu item with depth, title, tag,
//                         check mark and whether it may be chosen now
//   menu TAG              chooses an item (a disabled one is refused)
//   status-item           the status item's icon, length and title
//   terminate             the quit sequence
//   wait EVENT [MS]       runs the event loop until an event of that name
//                         was printed (at most MS, default 5000);
//                         "step:NAME" waits for that launch, quit or
//                         handler step
//   answer CLASS CODE     the next dialog of that class (DlgMessage,
//                         DlgVersion) ends at once with CODE instead of
//                         showing; a "dialog" event names it and its text
//   grab OUT.png          the main screen as a PNG file
// and the verbs of the harness_*.cpp files beside this one, one file per
// tool: displays, hot keys, recorder, recording dialog, recording monitor,
// window recording, on-screen keyboard, macros and scripts, delivery,
// camera, ZEM server, custom resolutions, shortcut dialogs, sound-input
// monitor, mouse effects and magnifier; the dialog verbs (harness_dialogs.cpp)
// open the dialog classes those files register.
// Exit status: 0, 1 when an expect failed, 2 on a usage error.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "AppDelegate.h"
#include "ControllerObservers.h"
#include "DlgScriptSetup.h"
#include "InternalAudio.h"
#include "JsonText.h"
#include "QSettingsDefaultsStore.h"
#include "ScrenvoHostQt.h"
#include "ScrenvoState.h"
#include "Settings.h"
#include "StatusItem.h"
#include "harness_area.h"
#include "harness_camera.h"
#include "harness_clip.h"
#include "harness_delivery.h"
#include "harness_dialogs.h"
#include "harness_displays.h"
#include "harness_effects.h"
#include "harness_hotkeys.h"
#include "harness_keyboard.h"
#include "harness_macro.h"
#include "harness_mirror.h"
#include "harness_prefs.h"
#include "harness_rec.h"
#include "harness_recdlg.h"
#include "harness_recmon.h"
#include "harness_recmon_window.h"
#include "harness_resolution.h"
#include "harness_server.h"
#include "harness_shortcuts.h"
#include "harness_toolbox.h"
#include "harness_win.h"
#include "harness_zem.h"
#include "winport.h"

using namespace screnvo;

namespace {

// A quoted JSON string (the web pages' escaping).
std::string Json(const std::string& text)
{
    std::string out = "\"";
    CJsonText::AppendEscaped(out, text.c_str());
    return out + "\"";
}

// Dialog threads print too.
std::mutex g_EmitLock;
std::set<std::string> g_Seen;  // names of the events printed so far; guarded by g_EmitLock

bool Seen(const std::string& name)
{
    std::lock_guard<std::mutex> hold(g_EmitLock);
    return g_Seen.count(name) != 0;
}

void Emit(const std::string& line)
{
    std::lock_guard<std::mutex> hold(g_EmitLock);
    const size_t at = line.find("\"ev\":\"");
    if (at != std::string::npos) g_Seen.insert(line.substr(at + 6, line.find('"', at + 6) - at - 6));
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void EmitError(const std::string& verb, const std::string& message)
{
    Emit("{\"ev\":\"error\",\"verb\":" + Json(verb) + ",\"message\":" + Json(message) + "}");
}

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The verb's first word and the rest; a value in double quotes loses them.
void SplitVerb(const std::string& line, std::string& word, std::string& rest)
{
    size_t sp = line.find_first_of(" \t");
    word = line.substr(0, sp);
    rest = sp == std::string::npos ? "" : Trim(line.substr(sp));
}

void SplitKeyValue(const std::string& args, std::string& key, std::string& value)
{
    SplitVerb(args, key, value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
}

bool SameValue(const std::string& want, const std::string& got)
{
    if (want == got) return true;
    char* endW = nullptr;
    char* endG = nullptr;
    double w = strtod(want.c_str(), &endW);
    double g = strtod(got.c_str(), &endG);
    return !want.empty() && !got.empty() && *endW == '\0' && *endG == '\0' && w == g;
}

// Answers queued by `answer`, by dialog class; taken by the thread that
// shows the dialog.
std::mutex g_AnswerLock;
std::map<std::string, std::deque<int>> g_Answers;  // guarded by g_AnswerLock

void QueueAnswer(const std::string& dialogClass, int code)
{
    std::lock_guard<std::mutex> hold(g_AnswerLock);
    g_Answers[dialogClass].push_back(code);
}

// The program's host, except that dialogs answered in advance by the
// script end at once (on the thread that asked, as a shown dialog would).
class HarnessHost : public ScrenvoHostQt {
public:
    int messageBox(const char* text, int buttons) override
    {
        int code = 0;
        if (!answered("DlgMessage", text, code)) return ScrenvoHostQt::messageBox(text, buttons);
        return code == 1 ? 1 : 0;
    }

    // A message box that only the script answers (no answer: no), for
    // verbs that run without a launched controller.
    static int scriptedMessageBox(const char* text, int)
    {
        int code = 0;
        return answered("DlgMessage", text, code) && code == 1 ? 1 : 0;
    }

    bool runVersionDialog() override
    {
        int code = 0;
        if (!answered("DlgVersion", "", code)) return ScrenvoHostQt::runVersionDialog();
        return false;
    }

private:
    static bool answered(const std::string& dialogClass, const char* text, int& code)
    {
        bool have = false;
        {
            std::lock_guard<std::mutex> hold(g_AnswerLock);
            auto& queue = g_Answers[dialogClass];
            if (!queue.empty()) {
                code = queue.front();
                queue.pop_front();
                have = true;
            }
        }
        Emit("{\"ev\":\"dialog\",\"class\":" + Json(dialogClass) + ",\"text\":" + Json(text) +
             ",\"answered\":" + (have ? "true" : "false") + ",\"code\":" + std::to_string(have ? code : 0) + "}");
        return have;
    }
};

class Harness {
public:
    Harness()
        : m_Store(std::make_unique<QSettingsDefaultsStore>()), m_Settings(std::make_unique<SettingsStore>(*m_Store))
    {
        AddRecDialogClasses();
        AddShortcutDialogClasses(HarnessHost::scriptedMessageBox);
        AddServerDialogClasses(HarnessHost::scriptedMessageBox);
        AddScriptDialogClasses();
    }

    // Runs one verb; false ends the script.
    bool run(const std::string& line)
    {
        std::string verb;
        std::string args;
        SplitVerb(line, verb, args);
        std::string key;
        std::string value;
        SplitKeyValue(args, key, value);
        if (verb == "load") {
            m_Settings->initConfig();
            Emit("{\"ev\":\"loaded\",\"file\":" + Json(m_Store->fileName()) + "}");
        } else if (verb == "save") {
            bool ok = m_Settings->saveConfig();
            Emit(std::string("{\"ev\":\"saved\",\"ok\":") + (ok ? "true" : "false") + "}");
        } else if (verb == "dump-settings") {
            for (const auto& [k, v] : m_Settings->dump(args)) {
                Emit("{\"ev\":\"setting\",\"key\":" + Json(k) + ",\"value\":" + Json(v) + "}");
            }
        } else if (verb == "set" && !key.empty()) {
            if (!m_Settings->set(key, value)) return usage(verb, "unknown key or bad value: " + key);
            Emit("{\"ev\":\"set\",\"key\":" + Json(key) + ",\"value\":" + Json(value) + "}");
        } else if (verb == "store-set" && !key.empty()) {
            m_Store->setString(key, value);
            Emit("{\"ev\":\"store-set\",\"key\":" + Json(key) + "}");
        } else if (verb == "store-remove" && !key.empty()) {
            m_Store->remove(key);
            Emit("{\"ev\":\"store-remove\",\"key\":" + Json(key) + "}");
        } else if (verb == "expect" && !key.empty()) {
            expect(key, value);
        } else if (verb == "sleep") {
            long ms = std::clamp(atol(args.c_str()), 0L, 60000L);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (verb == "quit") {
            return false;
        } else if (verb == "launch") {
            launch();
        } else if (verb == "menu-dump" && m_App) {
            dumpMenu(m_App->menu(), 0);
        } else if (verb == "menu" && m_App && !args.empty()) {
            const int tag = atoi(args.c_str());
            const bool ok = m_App->menuEnabled() && m_App->itemAvailable(tag);
            if (ok) m_App->onMenuTest(tag);
            Emit("{\"ev\":\"menu\",\"tag\":" + std::to_string(tag) + ",\"chosen\":" + (ok ? "true" : "false") + "}");
        } else if (verb == "status-item" && m_App) {
            const StatusItemLook look = m_App->statusItemLook();
            Emit("{\"ev\":\"status-item\",\"icon\":" + Json(look.icon) + ",\"length\":" + std::to_string(look.length) +
                 ",\"title\":" + Json(look.title) + "}");
        } else if (verb == "terminate" && m_App) {
            m_App->applicationWillTerminate();
            Emit("{\"ev\":\"terminated\"}");
        } else if (verb == "wait" && !key.empty()) {
            const long ms = value.empty() ? 5000 : std::clamp(atol(value.c_str()), 0L, 60000L);
            QElapsedTimer t;
            t.start();
            while (!Seen(key) && t.elapsed() < ms) {
                if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                std::this_thread::sleep_for(std::chrono::milliseconds(QCoreApplication::instance() ? 0 : 20));
            }
            Emit("{\"ev\":\"waited\",\"for\":" + Json(key) + ",\"ok\":" + (Seen(key) ? "true" : "false") + "}");
        } else if (verb == "answer" && !key.empty() && !value.empty()) {
            QueueAnswer(key, atoi(value.c_str()));
            Emit("{\"ev\":\"answer\",\"class\":" + Json(key) + "}");
        } else if (verb == "grab" && !args.empty()) {
            grab(args);
        } else if (std::string error; RunDisplayVerb(verb, args, Emit, error)) {
            if (!error.empty()) return usage(verb, error);
        } else if (std::string hotKeyError; RunHotKeyVerb(verb, args, Emit, hotKeyError)) {
            if (!hotKeyError.empty()) return usage(verb, hotKeyError);
        } else if (std::string ctlError; RunRecControlVerb(
                       m_App.get(), verb, args, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); },
                       Emit, ctlError)) {
            if (!ctlError.empty()) return usage(verb, ctlError);
        } else if (std::string areaError; RunAreaVerb(m_App.get(), verb, args, Emit, areaError)) {
            if (!areaError.empty()) return usage(verb, areaError);
        } else if (std::string winError; RunWindowVerb(
                       m_App.get(), verb, args, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); },
                       Emit, winError)) {
            if (!winError.empty()) return usage(verb, winError);
        } else if (std::string monError; RunRecMonVerb(m_App.get(), verb, args, Emit, monError)) {
            if (!monError.empty()) return usage(verb, monError);
        } else if (std::string recError; RunRecVerb(verb, args, onlyPreview(), Emit, recError)) {
            if (!recError.empty()) return usage(verb, recError);
        } else if (std::string clipError; RunClipVerb(verb, args, Emit, clipError)) {
            if (!clipError.empty()) return usage(verb, clipError);
        } else if (std::string mirrorError; RunMirrorVerb(verb, args, Emit, mirrorError)) {
            if (!mirrorError.empty()) return usage(verb, mirrorError);
        } else if (std::string toolBoxError; RunToolBoxVerb(verb, args, Emit, toolBoxError)) {
            if (!toolBoxError.empty()) return usage(verb, toolBoxError);
        } else if (std::string oskError; RunKeyboardVerb(verb, args, Emit, oskError)) {
            if (!oskError.empty()) return usage(verb, oskError);
        } else if (std::string macroError; RunMacroVerb(verb, args, Emit, macroError)) {
            if (!macroError.empty()) return usage(verb, macroError);
        } else if (std::string fxError; RunEffectsVerb(verb, args, Emit, fxError)) {
            if (!fxError.empty()) return usage(verb, fxError);
        } else if (std::string deliveryError;
                   RunDeliveryVerb(verb, args, Emit, HarnessHost::scriptedMessageBox, deliveryError)) {
            if (!deliveryError.empty()) return usage(verb, deliveryError);
        } else if (std::string zemError; RunZEMVerb(
                       verb, args, Emit, [this] { return m_Settings->suspendCommand(); }, zemError)) {
            if (!zemError.empty()) return usage(verb, zemError);
        } else if (std::string camError; RunCameraVerb(verb, args, Emit, camError)) {
            if (!camError.empty()) return usage(verb, camError);
        } else if (std::string resError; RunResolutionVerb(
                       verb, args, *m_Store,
                       [this] {
                           if (m_App) m_App->updateMenu();
                       },
                       Emit, HarnessHost::scriptedMessageBox, resError)) {
            if (!resError.empty()) return usage(verb, resError);
        } else if (std::string recDlgError; RunRecDialogVerb(verb, args, Emit, recDlgError)) {
            if (!recDlgError.empty()) return usage(verb, recDlgError);
        } else if (std::string monWinError; RunRecMonitorVerb(verb, args, Emit, monWinError)) {
            if (!monWinError.empty()) return usage(verb, monWinError);
        } else if (std::string prefsError; RunPrefsVerb(m_App.get(), verb, args, Emit, prefsError)) {
            if (!prefsError.empty()) return usage(verb, prefsError);
        } else if (std::string dlgError; RunDialogVerb(verb, args, Emit, dlgError)) {
            if (!dlgError.empty()) return usage(verb, dlgError);
        } else {
            return usage(verb, "unknown verb or missing argument");
        }
        return true;
    }

    int status() const { return m_Usage ? 2 : m_Failed ? 1 : 0; }

    ~Harness()
    {
        EndZEMVerbs();
        EndDeliveryVerbs();
        EndRecVerbs();
        EndKeyboardVerbs();
        EndToolBoxVerbs(HarnessMacros());
        EndMirrorVerbs();
        EndClipVerbs();
        EndCameraVerbs();
        EndResolutionVerbs();
        EndDialogVerbs();
        EndRecDialogVerbs();
        EndWindowVerbs();
        m_Observers.reset();
        EndRecMonitorVerbs();
        if (m_Host) m_Host->attach(nullptr);
        m_App.reset();
        m_AppRaw = nullptr;
        FreeRecMonitor();
        EndHarnessMacros();
        EndHarnessEffects();
        m_Host.reset();
    }

private:
    // The recording's only-preview switch: the launched controller's
    // settings, else the harness's own.
    bool onlyPreview()
    {
        return (m_App ? m_App->settings().m_RecMode.onlypreview : m_Settings->m_RecMode.onlypreview) != 0;
    }

    void launch()
    {
        if (!QCoreApplication::instance()) {
            if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
            static int argc = 1;
            static char name[] = "screnvo-harness";
            static char* argv[] = {name, nullptr};
            m_QApp = std::make_unique<QApplication>(argc, argv);
            QApplication::setQuitOnLastWindowClosed(false);
        }
        m_Host = std::make_unique<HarnessHost>();
        AppCalls calls = AppCalls::Defaults();
        m_Desktop = std::make_unique<Desktop>(*this);
        calls.desktop = m_Desktop.get();
        calls.trace = [](const char* step) {
            Emit("{\"ev\":\"step\",\"name\":" + Json(step) + "}");
            std::lock_guard<std::mutex> hold(g_EmitLock);
            g_Seen.insert(std::string("step:") + step);
        };
        AddHarnessMacroCalls(calls, *m_Host, m_AppRaw);
        AddRecDialogCalls(calls, Emit, m_AppRaw);
        AddHarnessEffectsCalls(calls, *m_Host);
        AddHarnessMirrorCalls(
            calls,
            [this] {
                if (m_AppRaw) m_AppRaw->saveConfig();
            },
            [this] {
                if (m_AppRaw) m_AppRaw->updateMenu();
            },
            Emit);
        AddHarnessPrefsCalls(
            calls, *m_Store,
            [this] {
                if (m_AppRaw) m_AppRaw->updateMenu();
            },
            Emit);
        m_App = std::make_unique<AppDelegate>(*m_Store, *m_Host, std::move(calls));
        m_AppRaw = m_App.get();
        StartRecDialogLinks(*m_App);
        m_App->setTools(HarnessScreenKeyboard([this] { m_App->updateMenu(); }), nullptr, nullptr, nullptr,
                        HarnessToolBox(*m_App, *m_Host, *HarnessMacros(), Emit));
        AttachRecMonitor(*m_App, *m_Host);
        m_Host->attach(m_App.get());
        m_App->applicationDidFinishLaunching();
        RestoreHarnessSleepLock(*m_App, *m_Host, *HarnessMacros());
        // Start-up runs from the event loop.
        QElapsedTimer t;
        t.start();
        while (m_App->menu().empty() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Emit(std::string("{\"ev\":\"launched\",\"tray\":") + (m_Host->statusItem()->usesTray() ? "true" : "false") +
             "}");
    }

    void grab(const std::string& path)
    {
        QScreen* screen = QCoreApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
        const bool ok = screen && screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
        Emit("{\"ev\":\"grab\",\"file\":" + Json(path) + ",\"ok\":" + (ok ? "true" : "false") + "}");
    }

    void dumpMenu(const std::vector<MenuItem>& items, int depth)
    {
        for (const MenuItem& m : items) {
            const bool enabled = m.tag >= 0 && m_App->menuEnabled() && m_App->itemAvailable(m.tag);
            Emit("{\"ev\":\"item\",\"depth\":" + std::to_string(depth) + ",\"title\":" + Json(m.title) +
                 ",\"tag\":" + std::to_string(m.tag) + ",\"separator\":" + (m.separator ? "true" : "false") +
                 ",\"checked\":" + (m.checked ? "true" : "false") + ",\"enabled\":" + (enabled ? "true" : "false") +
                 "}");
            dumpMenu(m.submenu, depth + 1);
        }
    }

    std::unique_ptr<QApplication> m_QApp;
    std::unique_ptr<HarnessHost> m_Host;
    // The desktop: system sound when the sound server records it, and
    // logind only on the bus a test names: a test never takes a sleep lock
    // on the machine's own bus.
    class Desktop final : public ProgramDesktop {
    public:
        explicit Desktop(Harness& h) : m_H(h) {}
        int osMajorVersion() override
        {
            return InternalAudioAvailable() ? kOsMajorWithSystemSound : kOsMajorWithoutSystemSound;
        }
        void installObservers() override
        {
            m_H.m_Observers = std::make_unique<ControllerObservers>(*m_H.m_App,
                                                                    getenv("SCRENVO_LOGIN1_BUS") != nullptr);
        }

    private:
        Harness& m_H;
    };
    std::unique_ptr<Desktop> m_Desktop;
    std::unique_ptr<AppDelegate> m_App;
    AppDelegate* m_AppRaw = nullptr;  // the macros' view of m_App
    std::unique_ptr<ControllerObservers> m_Observers;

    bool usage(const std::string& verb, const std::string& message)
    {
        EmitError(verb, message);
        m_Usage = true;
        return false;
    }

    void expect(const std::string& key, const std::string& want)
    {
        std::string got;
        bool found = false;
        if (m_Settings->registeredDefault(key, got)) {
            found = true;
        } else {
            for (const auto& [k, v] : m_Settings->dump(key)) {
                if (k == key) {
                    got = v;
                    found = true;
                }
            }
        }
        bool ok = found && SameValue(want, got);
        if (!ok) m_Failed = true;
        Emit("{\"ev\":\"expect\",\"key\":" + Json(key) + ",\"want\":" + Json(want) +
             ",\"got\":" + (found ? Json(got) : "null") + ",\"ok\":" + (ok ? "true" : "false") + "}");
    }

    std::unique_ptr<QSettingsDefaultsStore> m_Store;
    std::unique_ptr<SettingsStore> m_Settings;
    bool m_Failed = false;
    bool m_Usage = false;
};

std::vector<std::string> SplitScript(const std::string& text)
{
    std::vector<std::string> verbs;
    std::string current;
    for (char c : text) {
        if (c == ';' || c == '\n') {
            if (!Trim(current).empty()) verbs.push_back(Trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!Trim(current).empty()) verbs.push_back(Trim(current));
    return verbs;
}

int Usage()
{
    fprintf(stderr, "usage: screnvo-harness [--home DIR] [-c 'VERB; ...'] [--script FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    SetZemProgram(ZemProgram::Screnvo);
    std::string script;
    bool haveScript = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        std::string v = argv[++i];
        if (a == "--home") {
            mkdir(v.c_str(), 0700);
            setenv("HOME", v.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (v + "/.config").c_str(), 1);
        } else if (a == "-c") {
            script = v;
            haveScript = true;
        } else if (a == "--script") {
            std::ifstream in(v);
            if (!in) return Usage();
            std::stringstream ss;
            ss << in.rdbuf();
            script = ss.str();
            haveScript = true;
        } else {
            return Usage();
        }
    }
    ScrenvoStateInit();
    int status = 0;
    {
        Harness h;
        if (haveScript) {
            for (const std::string& verb : SplitScript(script))
                if (!h.run(verb)) break;
        } else {
            // Verbs from standard input run as each line arrives, so a test
            // can act between them (press keys, read events).
            bool going = true;
            for (std::string line; going && std::getline(std::cin, line);)
                for (const std::string& verb : SplitScript(line))
                    if (!(going = h.run(verb))) break;
        }
        status = h.status();
    }
    ScrenvoStateShutdown();
    return status;
}
