#include "ControllerHotKeys.h"

namespace screnvo {

namespace {

// An AppCalls member left empty is a part not built: nothing runs, and a
// question is answered no.
template <typename F, typename... A>
void Forward(const F& f, A&&... args)
{
    if (f) f(std::forward<A>(args)...);
}

template <typename F>
bool Answer(const F& f)
{
    return f && f();
}

}  // namespace

ControllerHotKeyCalls::ControllerHotKeyCalls(AppDelegate& app, IScrenvoHost& host, const AppCalls& calls)
    : m_App(app), m_Host(host), m_Calls(calls)
{
}

HotKeyCalls ControllerHotKeyCalls::calls() { return {this, this, this, this, this}; }

void ControllerHotKeyCalls::postToMainThread(std::function<void()> fn) { m_Host.postToMainThread(std::move(fn)); }
int ControllerHotKeyCalls::dialogCount() { return m_Host.dialogCount(); }

int ControllerHotKeyCalls::setDisplayModeNo(uint32_t displayid, int modeNo)
{
    if (m_Calls.setDisplayModeNo) return m_Calls.setDisplayModeNo(displayid, modeNo);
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
    app.startDlgThread([&app] { app.DlgThread_Setup(); });
}
bool ControllerHotKeyCalls::isScreenRecording() { return Answer(m_Calls.isScreenRecording); }
void ControllerHotKeyCalls::screenRecStart() { Forward(m_Calls.screenRecStart); }
void ControllerHotKeyCalls::screenRecEnd() { Forward(m_Calls.screenRecEnd); }
void ControllerHotKeyCalls::exeScript(int index) { Forward(m_Calls.exeScript, index); }

void ControllerHotKeyCalls::mirrorWindowStart() { Forward(m_Calls.mirrorWindowStart); }
void ControllerHotKeyCalls::mirrorWindowEnd() { Forward(m_Calls.mirrorWindowEnd); }
void ControllerHotKeyCalls::mirrorUpdateDisplay() { Forward(m_Calls.mirrorUpdateDisplay); }
void ControllerHotKeyCalls::mirrorMoveToNext() { Forward(m_Calls.mirrorMoveToNext); }
void ControllerHotKeyCalls::setMouseClickMonitor(bool on) { Forward(m_Calls.setMouseClickMonitor, on); }
bool ControllerHotKeyCalls::mouseWindowExists() { return Answer(m_Calls.mouseWindowExists); }
void ControllerHotKeyCalls::mouseWindowStart() { Forward(m_Calls.mouseWindowStart); }
void ControllerHotKeyCalls::startEffectTimer() { Forward(m_Calls.startEffectTimer); }
void ControllerHotKeyCalls::setClick(int kind, int stat) { Forward(m_Calls.setClick, kind, stat); }
bool ControllerHotKeyCalls::clickTimerRunning() { return Answer(m_Calls.clickTimerRunning); }
void ControllerHotKeyCalls::startClickTimer() { Forward(m_Calls.startClickTimer); }
void ControllerHotKeyCalls::recVideoWindowStart() { m_App.recVideoWindow().recVideoWindowStart(); }
void ControllerHotKeyCalls::recVideoWindowEnd() { m_App.recVideoWindow().recVideoWindowEnd(); }
void ControllerHotKeyCalls::audioMonStart() { m_App.audioMonStart(); }
void ControllerHotKeyCalls::audioMonEnd() { m_App.audioMonEnd(); }
void ControllerHotKeyCalls::webCameraStart() { m_App.webCameraStart(); }
void ControllerHotKeyCalls::webCameraEnd() { m_App.webCameraEnd(); }
void ControllerHotKeyCalls::screenkeyon() { m_App.screenKeyboard().show(true); }
void ControllerHotKeyCalls::screenkeyoff() { m_App.screenKeyboard().show(false); }
bool ControllerHotKeyCalls::clipViewerShow(bool on) { return m_App.clipViewer().show(on); }
bool ControllerHotKeyCalls::toolBoxShow(bool on) { return m_App.toolBox().show(on); }

bool ControllerHotKeyCalls::isMacroRecording() { return Answer(m_Calls.isMacroRecording); }
bool ControllerHotKeyCalls::isMacroPlaying() { return Answer(m_Calls.isMacroPlaying); }
void ControllerHotKeyCalls::endKeyRecord(int index, bool fromShortCut)
{
    Forward(m_Calls.endKeyRecord, index, fromShortCut);
}
void ControllerHotKeyCalls::startKeyRecord(bool fromShortCut) { Forward(m_Calls.startKeyRecord, fromShortCut); }
void ControllerHotKeyCalls::endKeyMacro() { Forward(m_Calls.endKeyMacro); }
void ControllerHotKeyCalls::startKeyMacro(int index) { Forward(m_Calls.startKeyMacro, index); }
void ControllerHotKeyCalls::rawKey(const zem::input::InputEvent& e) { Forward(m_Calls.macroRawKey, e); }

}  // namespace screnvo
