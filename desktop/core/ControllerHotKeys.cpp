#include "ControllerHotKeys.h"

namespace screnvo {

HotKeyCalls ControllerHotKeyCalls(AppDelegate& app, IScrenvoHost& host, const AppCalls& calls)
{
    HotKeyCalls c = HotKeyCalls::Defaults();
    c.postToMainThread = [&host](std::function<void()> fn) { host.postToMainThread(std::move(fn)); };
    c.dialogCount = [&host] { return host.dialogCount(); };
    c.updateStatusItem = [&app] { app.updateStatusItem(); };
    c.updateMenu = [&app] { app.updateMenu(); };
    c.saveConfig = [&app] { app.saveConfig(); };
    c.webCameraStart = [&app] { app.webCameraStart(); };
    c.webCameraEnd = [&app] { app.webCameraEnd(); };
    c.audioMonStart = [&app] { app.audioMonStart(); };
    c.audioMonEnd = [&app] { app.audioMonEnd(); };
    c.startSetupDialog = [&app] { app.startDlgThread([&app] { app.DlgThread_Setup(); }); };
    c.changeDisplayMode = [&app](const tagShortCutResDef* s) { app.displayModes().ChangeDisplayMode(s); };
    c.delAllDisableDisplay = [&app] { app.displayModes().delAllDisableDisplay(); };
    if (calls.setDisplayModeNo) c.setDisplayModeNo = calls.setDisplayModeNo;
    c.mirrorWindowStart = calls.mirrorWindowStart;
    c.mirrorWindowEnd = calls.mirrorWindowEnd;
    c.mirrorUpdateDisplay = calls.mirrorUpdateDisplay;
    c.mirrorMoveToNext = calls.mirrorMoveToNext;
    c.setMouseClickMonitor = calls.setMouseClickMonitor;
    c.mouseWindowExists = calls.mouseWindowExists;
    c.mouseWindowStart = calls.mouseWindowStart;
    c.startEffectTimer = calls.startEffectTimer;
    c.setClick = calls.setClick;
    c.clickTimerRunning = calls.clickTimerRunning;
    c.startClickTimer = calls.startClickTimer;
    c.isScreenRecording = calls.isScreenRecording;
    c.screenRecStart = calls.screenRecStart;
    c.screenRecEnd = calls.screenRecEnd;
    c.isMacroRecording = calls.isMacroRecording;
    c.isMacroPlaying = calls.isMacroPlaying;
    c.exeScript = calls.exeScript;
    c.screenkeyon = [&app] { app.screenKeyboard().show(true); };
    c.screenkeyoff = [&app] { app.screenKeyboard().show(false); };
    c.toolBoxShow = [&app](bool on) { return app.toolBox().show(on); };
    c.recVideoWindowStart = [&app] { app.recVideoWindow().recVideoWindowStart(); };
    c.recVideoWindowEnd = [&app] { app.recVideoWindow().recVideoWindowEnd(); };
    c.clipViewerShow = [&app](bool on) { return app.clipViewer().show(on); };
    c.startKeyRecord = calls.startKeyRecord;
    c.endKeyRecord = calls.endKeyRecord;
    c.startKeyMacro = calls.startKeyMacro;
    c.endKeyMacro = calls.endKeyMacro;
    c.rawKey = calls.macroRawKey;
    return c;
}

}  // namespace screnvo
