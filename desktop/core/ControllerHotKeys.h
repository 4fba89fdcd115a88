#pragma once
// The hot-key functions' side of the controller: its main queue and dialog
// count (the host), its status item, menu, settings and setup dialog, its
// display modes, and the parts it reaches through AppCalls (the desktop,
// recording, the magnifier, mouse effects, key macros, scripts), and the
// tools it keeps to itself (recording monitor, camera, sound monitor,
// keyboard, clip viewer, tool box), reached through the controller at each
// call so that tools set after the hot keys are the ones used. A part of
// AppCalls left null is not built: its interface's own bodies answer.
// Main thread.

#include "AppDelegate.h"
#include "HotKeys.h"

namespace screnvo {

class ControllerHotKeyCalls final : public IHotKeyHost,
                                    public IHotKeyDisplays,
                                    public IHotKeyController,
                                    public IHotKeyTools,
                                    public IHotKeyMacros {
public:
    // `app`, `host` and `calls` must outlive this object.
    ControllerHotKeyCalls(AppDelegate& app, IScrenvoHost& host, const AppCalls& calls);

    // The hot keys' calls: every part points here.
    HotKeyCalls calls();

    // IHotKeyHost
    void postToMainThread(std::function<void()> fn) override;
    int dialogCount() override;

    // IHotKeyDisplays
    int setDisplayModeNo(uint32_t displayid, int modeNo) override;
    void changeDisplayMode(const tagShortCutResDef* def) override;
    void delAllDisableDisplay() override;

    // IHotKeyController
    void updateStatusItem() override;
    void updateMenu() override;
    void saveConfig() override;
    void startSetupDialog() override;
    bool isScreenRecording() override;
    void screenRecStart() override;
    void screenRecEnd() override;
    void exeScript(int index) override;

    // IHotKeyTools
    void mirrorWindowStart() override;
    void mirrorWindowEnd() override;
    void mirrorUpdateDisplay() override;
    void mirrorMoveToNext() override;
    void setMouseClickMonitor(bool on) override;
    bool mouseWindowExists() override;
    void mouseWindowStart() override;
    void startEffectTimer() override;
    void setClick(int kind, int stat) override;
    bool clickTimerRunning() override;
    void startClickTimer() override;
    void recVideoWindowStart() override;
    void recVideoWindowEnd() override;
    void audioMonStart() override;
    void audioMonEnd() override;
    void webCameraStart() override;
    void webCameraEnd() override;
    void screenkeyon() override;
    void screenkeyoff() override;
    bool clipViewerShow(bool on) override;
    bool toolBoxShow(bool on) override;

    // IHotKeyMacros
    bool isMacroRecording() override;
    bool isMacroPlaying() override;
    void endKeyRecord(int index, bool fromShortCut) override;
    void startKeyRecord(bool fromShortCut) override;
    void endKeyMacro() override;
    void startKeyMacro(int index) override;
    void rawKey(const zem::input::InputEvent& e) override;

private:
    AppDelegate& m_App;
    IScrenvoHost& m_Host;
    const AppCalls& m_Calls;
};

}  // namespace screnvo
