/*
 * Gives the key macros and the script runner their callbacks into the controller, the host and one
 * shared QTimer, then passes the controller's calls on to them. The macros start and stop the
 * timer through their callbacks, and each timeout runs the tick they supplied. Status, menu and
 * save requests go to the controller if it exists at that moment.
 */
#include "ControllerMacros.h"

#include "DlgScriptSetup.h"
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
        // The same timer serves each start, so the earlier tick is disconnected first; otherwise
        // one timeout would run both the old and the new one.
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
        return g_Screnvo.Shortcut.NormalNum > 10 ? g_Screnvo.Shortcut.Normal[10].modekey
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
        // Looked up at call time, so setUpdateToolBox may come after construction; until then the
        // request does nothing.
        if (m_UpdateToolBox) m_UpdateToolBox();
    };
    m_Scripts = std::make_unique<CScriptRunner>(std::move(s));
}

ControllerMacros::~ControllerMacros()
{
    // m_Timer is declared before m_Macros and so is destroyed after it. Stopping it here keeps a
    // late tick from reaching macros that are gone.
    m_Timer.stop();
    m_Timer.disconnect();
}

bool ControllerMacros::isMacroRecording() { return m_Macros->recording(); }
bool ControllerMacros::isMacroPlaying() { return m_Macros->playing(); }
void ControllerMacros::endKeyRecord(int index, bool fromShortCut) { m_Macros->endKeyRecord(index, fromShortCut); }
void ControllerMacros::startKeyRecord(bool fromShortCut) { m_Macros->startKeyRecord(fromShortCut); }
void ControllerMacros::endKeyMacro() { m_Macros->endKeyMacro(); }
void ControllerMacros::startKeyMacro(int index) { m_Macros->startKeyMacro(index); }
void ControllerMacros::rawKey(const zem::input::InputEvent& e) { m_Macros->onRawKey(e); }
void ControllerMacros::initKeyMacro() { screnvo::initKeyMacro(); }
void ControllerMacros::saveKeyMacro() { screnvo::saveKeyMacro(); }
void ControllerMacros::menuMacro(int k) { m_Macros->menuMacro(k); }
std::string ControllerMacros::macroName(int index) { return std::string(g_Screnvo.KeyMacro[index].name); }

int ControllerMacros::scriptSetupDialog() { return RunScriptSetupDialog(); }
void ControllerMacros::exeScript(int index)
{
    // The index must lie below both the stored count and the table's fixed size, so a count larger
    // than the table cannot lead past its end. Other indexes do nothing.
    if (index >= 0 && index < g_Screnvo.Shortcut.ScriptNum && index < kShortcutTableMax)
        m_Scripts->exeScript(&g_Screnvo.Shortcut.Script[index]);
}

}  // namespace screnvo
