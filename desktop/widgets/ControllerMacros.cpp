#include "ControllerMacros.h"

#include "MyModalDialog.h"
#include "ScrenvoState.h"

namespace screnvo {

ControllerMacros::ControllerMacros(zem::input::IInputLayer& input, IScrenvoHost& host, AppDelegate* const& app)
    : m_App(app)
{
    m_Timer.setTimerType(Qt::PreciseTimer);
    m_Timer.setInterval(1);
    KeyMacroCalls k;
    k.startTimer = [this](std::function<void()> tick) {
        m_Timer.disconnect();
        QObject::connect(&m_Timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        m_Timer.start();
    };
    k.stopTimer = [this] {
        m_Timer.stop();
        m_Timer.disconnect();
    };
    k.setupStatusItem = [this] {
        if (m_App) m_App->setupStatusItem(false);
    };
    k.updateMenu = [this] {
        if (m_App) m_App->updateMenu();
    };
    k.recordHotKeyMask = [] {
        // Function 10 starts a recording.
        return g_ShortcutNormalNum > 10 ? g_ShortcutNormal[10].modekey
                                        : zem::input::kMaskCommand | zem::input::kMaskShift;
    };
    m_Macros = std::make_unique<CKeyMacro>(input, std::move(k));

    ScriptRunnerCalls s;
    s.addDialogCount = [](int d) { g_DialogCount += d; };
    s.postToMainThread = [&host](std::function<void()> fn) { host.postToMainThread(std::move(fn)); };
    s.messageBox = [&host](const char* text, int buttons) { return host.messageBox(text, buttons); };
    s.saveConfig = [this] {
        if (m_App) m_App->saveConfig();
    };
    s.updateMenu = [this] {
        if (m_App) m_App->updateMenu();
    };
    s.updateToolBox = [this] {
        if (m_UpdateToolBox) m_UpdateToolBox();
    };
    m_Scripts = std::make_unique<CScriptRunner>(std::move(s));
}

ControllerMacros::~ControllerMacros()
{
    m_Timer.stop();
    m_Timer.disconnect();
}

void ControllerMacros::addTo(AppCalls& calls)
{
    CKeyMacro* m = m_Macros.get();
    CScriptRunner* s = m_Scripts.get();
    calls.initKeyMacro = [] { initKeyMacro(); };
    calls.saveKeyMacro = [] { saveKeyMacro(); };
    calls.isMacroRecording = [m] { return m->recording(); };
    calls.isMacroPlaying = [m] { return m->playing(); };
    calls.menuMacro = [m](int k) { m->menuMacro(k); };
    calls.startKeyRecord = [m](bool f) { m->startKeyRecord(f); };
    calls.endKeyRecord = [m](int k, bool f) { m->endKeyRecord(k, f); };
    calls.startKeyMacro = [m](int k) { m->startKeyMacro(k); };
    calls.endKeyMacro = [m] { m->endKeyMacro(); };
    calls.macroRawKey = [m](const zem::input::InputEvent& e) { m->onRawKey(e); };
    calls.macroName = [](int k) { return std::string(g_KeyMacro[k].name); };
    calls.exeScript = [s](int i) {
        if (i >= 0 && i < g_ShortcutScriptNum && i < kShortcutTableMax) s->exeScript(&g_ShortcutScript[i]);
    };
}

}  // namespace screnvo
