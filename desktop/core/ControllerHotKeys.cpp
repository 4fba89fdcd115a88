/*
 * Forwards what the hot-key functions ask for to the host, the controller or one of the optional
 * parts, and holds no state of its own beyond three references. Controller tools are fetched
 * through their accessors inside each call, and optional parts are looked up through AppPart at
 * the same moment, so nothing is cached that a later change of tools or parts would leave stale.
 */
#include "ControllerHotKeys.h"

namespace screnvo {

// Keeps references and calls nothing on them, so building this object does not need the tools or
// parts to be set yet.
ControllerHotKeyCalls::ControllerHotKeyCalls(AppDelegate& app, IScrenvoHost& host, const AppCalls& calls)
    : m_App(app), m_Host(host), m_Calls(calls)
{
}

// The five pointers are this one object, each converted to the interface its slot expects. They
// own nothing, so the returned struct may be copied freely but must not be used after this object
// is gone.
HotKeyCalls ControllerHotKeyCalls::calls() { return {this, this, this, this, this}; }

void ControllerHotKeyCalls::postToMainThread(std::function<void()> fn) { m_Host.postToMainThread(std::move(fn)); }
int ControllerHotKeyCalls::dialogCount() { return m_Host.dialogCount(); }

int ControllerHotKeyCalls::setDisplayModeNo(uint32_t displayid, int modeNo)
{
    if (m_Calls.desktop) return m_Calls.desktop->setDisplayModeNo(displayid, modeNo);
    // The class name in front turns off virtual dispatch and runs the interface's own body. A
    // plain call would come back to this override and recurse without end while no desktop part is
    // set.
    return IHotKeyDisplays::setDisplayModeNo(displayid, modeNo);
}
void ControllerHotKeyCalls::changeDisplayMode(const tagShortCutResDef* def)
{
    m_App.displayModes().ChangeDisplayMode(def);
}
void ControllerHotKeyCalls::delAllDisableDisplay() { m_App.displayModes().delAllDisableDisplay(); }

void ControllerHotKeyCalls::updateStatusItem() { m_App.updateStatusItem(); }
void ControllerHotKeyCalls::updateMenu() { m_App.updateMenu(); }
void ControllerHotKeyCalls::saveConfig() { m_App.saveConfig(); }
void ControllerHotKeyCalls::startSetupDialog()
{
    AppDelegate& app = m_App;
    // The lambda captures the controller rather than this object, so the dialog's work depends on
    // the controller's lifetime alone. The local reference is there for that: naming m_App inside
    // the lambda would capture this instead.
    app.startDlgThread([&app] { app.DlgThread_Setup(); });
}
// AppPart takes the pointer, which may be null, and gives something that can be called either way,
// so the forwarding calls below need no null test of their own.
bool ControllerHotKeyCalls::isScreenRecording() { return AppPart(m_Calls.recorder).isScreenRecording(); }
void ControllerHotKeyCalls::screenRecStart() { AppPart(m_Calls.recorder).screenRecStart(); }
void ControllerHotKeyCalls::screenRecEnd() { AppPart(m_Calls.recorder).screenRecEnd(); }
void ControllerHotKeyCalls::exeScript(int index) { AppPart(m_Calls.scripts).exeScript(index); }

void ControllerHotKeyCalls::mirrorWindowStart() { AppPart(m_Calls.mirror).mirrorWindowStart(); }
void ControllerHotKeyCalls::mirrorWindowEnd() { AppPart(m_Calls.mirror).mirrorWindowEnd(); }
void ControllerHotKeyCalls::mirrorUpdateDisplay() { AppPart(m_Calls.mirror).mirrorUpdateDisplay(); }
void ControllerHotKeyCalls::mirrorMoveToNext() { AppPart(m_Calls.mirror).mirrorMoveToNext(); }
void ControllerHotKeyCalls::setMouseClickMonitor(bool on) { AppPart(m_Calls.mouse).setMouseClickMonitor(on); }
bool ControllerHotKeyCalls::mouseWindowExists() { return AppPart(m_Calls.mouse).mouseWindowExists(); }
void ControllerHotKeyCalls::mouseWindowStart() { AppPart(m_Calls.mouse).mouseWindowStart(); }
void ControllerHotKeyCalls::startEffectTimer() { AppPart(m_Calls.mouse).startEffectTimer(); }
void ControllerHotKeyCalls::setClick(int kind, int stat) { AppPart(m_Calls.mouse).setClick(kind, stat); }
bool ControllerHotKeyCalls::clickTimerRunning() { return AppPart(m_Calls.mouse).clickTimerRunning(); }
void ControllerHotKeyCalls::startClickTimer() { AppPart(m_Calls.mouse).startClickTimer(); }
void ControllerHotKeyCalls::recVideoWindowStart() { m_App.recVideoWindow().recVideoWindowStart(); }
void ControllerHotKeyCalls::recVideoWindowEnd() { m_App.recVideoWindow().recVideoWindowEnd(); }
void ControllerHotKeyCalls::audioMonStart() { m_App.audioMonStart(); }
void ControllerHotKeyCalls::audioMonEnd() { m_App.audioMonEnd(); }
void ControllerHotKeyCalls::webCameraStart() { m_App.webCameraStart(); }
void ControllerHotKeyCalls::webCameraEnd() { m_App.webCameraEnd(); }
// On and off are two entries for the hot keys but one call on the keyboard, told apart by the
// argument.
void ControllerHotKeyCalls::screenkeyon() { m_App.screenKeyboard().show(true); }
void ControllerHotKeyCalls::screenkeyoff() { m_App.screenKeyboard().show(false); }
// The tool's own answer goes back to the hot key unchanged, here and for the tool box, so the
// caller can act on what show reported and not on what it asked for.
bool ControllerHotKeyCalls::clipViewerShow(bool on) { return m_App.clipViewer().show(on); }
bool ControllerHotKeyCalls::toolBoxShow(bool on) { return m_App.toolBox().show(on); }

bool ControllerHotKeyCalls::isMacroRecording() { return AppPart(m_Calls.macros).isMacroRecording(); }
bool ControllerHotKeyCalls::isMacroPlaying() { return AppPart(m_Calls.macros).isMacroPlaying(); }
void ControllerHotKeyCalls::endKeyRecord(int index, bool fromShortCut)
{
    AppPart(m_Calls.macros).endKeyRecord(index, fromShortCut);
}
void ControllerHotKeyCalls::startKeyRecord(bool fromShortCut) { AppPart(m_Calls.macros).startKeyRecord(fromShortCut); }
void ControllerHotKeyCalls::endKeyMacro() { AppPart(m_Calls.macros).endKeyMacro(); }
void ControllerHotKeyCalls::startKeyMacro(int index) { AppPart(m_Calls.macros).startKeyMacro(index); }
void ControllerHotKeyCalls::rawKey(const zem::input::InputEvent& e) { AppPart(m_Calls.macros).rawKey(e); }

}  // namespace screnvo
