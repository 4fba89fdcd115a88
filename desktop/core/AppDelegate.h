#pragma once
// Screnvo's controller: launch, start-up and quit, the dialog threads, the
// status menu's actions and the status item. It owns every long-lived
// object of the program (the settings, the display modes, the tools) and
// reaches windows, menus and message boxes only through IScrenvoHost.
//
// Everything runs on the main thread except the DlgThread_ methods, which
// run on a dialog thread and post every change of program state back to
// the main thread.
//
// The calls into parts of the program that are built separately (the
// desktop, key macros, the sound-input monitor, recording, the servers,
// the mouse tools, the dialogs) go through the interfaces of AppCalls. A
// part left null is not built yet: launch and quit get its interface's own
// bodies, and the menu items that would reach it are disabled, so no item
// opens a dialog that does nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DisplayModes.h"
#include "HotKeys.h"
#include "IDefaultsStore.h"
#include "RemoteCapture.h"
#include "ScreenRecControl.h"
#include "ScrenvoHost.h"
#include "Settings.h"
#include "StatusMenu.h"
#include "Tools.h"
#include "WindowRec.h"

namespace zem::input {
class IInputLayer;
struct InputEvent;
}  // namespace zem::input

namespace screnvo {

class ControllerHotKeyCalls;
class ControllerRecLinks;
class DeliveryService;

// The launch's "OS major version" on Linux: 13 when a PulseAudio server
// answers (system sound can be recorded), else 12.
constexpr int kOsMajorWithSystemSound = 13;
constexpr int kOsMajorWithoutSystemSound = 12;

// The desktop the program runs on, as launch and start-up reach it: the
// sound server, the screen's pixel ratio, the window framework, the
// display tables and modes, the sleep and screen observers, and the hot
// keys when the controller has none of its own. The bodies here are a
// desktop not built: no system sound, a ratio of 1, nothing done.
class IAppDesktop {
public:
    virtual ~IAppDesktop() = default;
    virtual int osMajorVersion() { return kOsMajorWithoutSystemSound; }
    virtual double hiDpiRatio() { return 1.0; }
    virtual void beginBackgroundActivity() {}
    // Right after the settings are read: the window framework's records
    // take the settings' values.
    virtual void bindFrameworkSettings() {}
    // Both display tables, catalog first.
    virtual void getDisplayInfo() {}
    virtual void installObservers() {}
    virtual void installHotkey() {}
    // Display mode switching (the display layer).
    virtual int setDisplayModeNo(uint32_t displayid, int modeNo)
    {
        (void)displayid;
        (void)modeNo;
        return -1;
    }
};

// The program's desktop: the display layer's tables and modes, the
// background activity; no system sound and a ratio of 1 until a program
// says otherwise.
class ProgramDesktop : public IAppDesktop {
public:
    void beginBackgroundActivity() override;
    void getDisplayInfo() override;
    int setDisplayModeNo(uint32_t displayid, int modeNo) override;
};

// The magnifier as the controller reaches it: what its hot keys reach,
// its window's position saved at quit and the capture it restarts after
// screen changes. The bodies here are a magnifier not built: nothing
// happens.
class IAppMirror : public IHotKeyMirror {
public:
    virtual void setMirrorWindowPos() {}
    virtual void startVideoMonitor() {}
    virtual void endVideoMonitor() {}
};

// The mouse tools: what the hot keys reach, the button mapping and wheel
// reversal. The bodies here are tools not built: nothing happens and every
// question is no.
class IAppMouse : public IHotKeyMouse {
public:
    virtual void installMouseTap(bool wheel, bool buttons)
    {
        (void)wheel;
        (void)buttons;
    }
    virtual void removeMouseTap() {}
    // Whether some mouse's driver can reverse its wheel (the preferences
    // disable the reversal box otherwise).
    virtual bool wheelReversalAvailable() { return false; }
};

// The key macros as the controller reaches them: what the hot keys reach,
// the macros read at launch and saved at quit, the menu's items and names.
// The bodies here are macros not built: nothing happens, every question is
// no and a macro has the menu's default name.
class IAppMacros : public IHotKeyMacros {
public:
    virtual void initKeyMacro() {}
    virtual void saveKeyMacro() {}
    // A macro item: k, or -1 the start/stop item.
    virtual void menuMacro(int k) { (void)k; }
    virtual std::string macroName(int index) { return DefaultMacroName(index); }
};

// The user scripts: their setup dialog (on a dialog thread; 1 OK, 0
// Cancel) and a script run by its index. The bodies here are scripts not
// built: the dialog cancels and nothing runs.
class IAppScripts {
public:
    virtual ~IAppScripts() = default;
    virtual int scriptSetupDialog() { return 0; }
    virtual void exeScript(int index) { (void)index; }
};

// The screen recording as the controller and its hot keys reach it. The
// bodies here are a recorder not built: nothing records.
class IAppRecorder {
public:
    virtual ~IAppRecorder() = default;
    virtual bool isScreenRecording() { return false; }
    virtual void screenRecStart() {}
    virtual void screenRecEnd() {}
    // The menu's flush of the recording's written data.
    virtual void screenRecStartFlush() {}
    // Milliseconds since the running recording started; 0 without one.
    virtual int64_t recordingElapsedMs() { return 0; }
};

// The program's recorder: the recording control of the controller the
// program runs (g_Screnvo.Controller.App) and the recording globals.
class ProgramRecorder : public IAppRecorder {
public:
    bool isScreenRecording() override;
    void screenRecStart() override;
    void screenRecEnd() override;
    void screenRecStartFlush() override;
    int64_t recordingElapsedMs() override;
};

// The ZEM server and the delivery server. Starts answer 0 started,
// anything else failed. The bodies here are servers not built: a start
// fails and a stop does nothing.
class IAppServers {
public:
    virtual ~IAppServers() = default;
    virtual int zemServerStart() { return 1; }
    virtual int deliveryServerStart() { return 1; }
    virtual void deliveryServerStop() {}
    virtual void zemServerStop() {}
};

// The program's servers (ServerGlue).
class ProgramServers : public IAppServers {
public:
    int zemServerStart() override;
    int deliveryServerStart() override;
    void deliveryServerStop() override;
    void zemServerStop() override;
};

// The sound-input monitor as the launch and the display modes reach it
// (the monitor's own switch is the controller's audioMonStart and
// audioMonEnd). The bodies here are a monitor not built: no output is
// found and nothing starts.
class IAppSoundMonitor : public IRecMonitorDevices {
public:
    virtual void recMonCreate() {}
};

// The program's sound-input monitor (RecMon) over the equalizer settings.
class ProgramSoundMonitor : public IAppSoundMonitor {
public:
    void recMonCreate() override;
    bool recMonSelectOutDevByName(const char* name) override;
    int recMonStart(const char* inDevName) override;
};

// The preferences dialog, on a dialog thread; 1 OK, 0 Cancel. The body
// here is a dialog not built: cancelled.
class IAppPreferences {
public:
    virtual ~IAppPreferences() = default;
    virtual int setupDialog() { return 0; }
};

// The function enable dialog for a function number, on a dialog thread;
// on OK (1) it sets `checked` to its box. The body here is a dialog not
// built: cancelled.
class IAppFunctionSwitches {
public:
    virtual ~IAppFunctionSwitches() = default;
    virtual int funcEnableDialog(int funcNo, bool& checked)
    {
        (void)funcNo;
        (void)checked;
        return 0;
    }
};

struct AppCalls {
    // Every step of launch, start-up, quit and the menu actions is named
    // here before it runs (tests follow the order through it).
    std::function<void(const char* step)> trace;

    // Null: no desktop (no display tables, no observers).
    IAppDesktop* desktop = nullptr;
    // Null: no mouse tools (the effects item disabled).
    IAppMouse* mouse = nullptr;
    // Null: no key macros (their menu items disabled).
    IAppMacros* macros = nullptr;
    // Null: no sound-input monitor (no output device is ever found).
    IAppSoundMonitor* soundMonitor = nullptr;

    // Null: no magnifier (its menu item disabled).
    IAppMirror* mirror = nullptr;

    // Null: no recorder (its menu items disabled).
    IAppRecorder* recorder = nullptr;
    // Null: no scripts (their menu items disabled).
    IAppScripts* scripts = nullptr;

    // Null: no servers (every start fails).
    IAppServers* servers = nullptr;

    // Dialogs of other parts. Null: not built (the items that open them
    // disabled).
    IAppPreferences* preferences = nullptr;
    IAppFunctionSwitches* functionSwitches = nullptr;
    // The recording dialog over the record it edits (DlgThread_ScreenRec),
    // the area overlay and the saved-areas and trimming dialogs. Null: the
    // recording dialog is answered OK with the settings as stored and an
    // area target does nothing.
    IRecDialogs* recDialogs = nullptr;

    // The program's desktop, recorder, servers and sound monitor; the
    // other parts not built.
    static AppCalls Defaults();
};

// A part of AppCalls left null is not built: the interface's own bodies
// (which hold no state) answer for it.
template <typename I>
I& AppPart(I* part)
{
    static I notBuilt;
    return part ? *part : notBuilt;
}

// The recording dialog's targets: per display of the display table its
// catalog name (the catalog entry of the same display id), empty text
// when the catalog has none. Main thread.
std::vector<std::string> RecTargetDisplayNames();

// The delivery server's links of the remote control: the capture record,
// the controller's capture start and stop, the main display and the input
// layer; blocks reach the main thread through `postToMain`.
void AddRemoteControlLinks(DeliveryLinks& links, std::function<void(std::function<void()>)> postToMain);

class AppDelegate {
public:
    // `store` and `host` must outlive the controller. Tools are null tools
    // until set.
    AppDelegate(IDefaultsStore& store, IScrenvoHost& host, AppCalls calls = AppCalls::Defaults());
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Launch; queues exeStartup on the main thread.
    void applicationDidFinishLaunching();
    // The delivery glue's links to this controller, as the launch sets them.
    DeliveryLinks deliveryLinks();
    // The calls as the controller uses them (its own fill-ins included).
    const AppCalls& calls() const { return m_Calls; }
    void exeStartup();
    // Quit, from the event loop's end.
    void applicationWillTerminate();

    // The status menu.
    void makeMenu();
    void updateMenu();
    const std::vector<MenuItem>& menu() const { return m_Menu; }
    // Whether the menu's items may be chosen now: no flush running, no
    // dialog shown and no controller dialog thread between its start and
    // its window.
    bool menuEnabled() const;
    // Whether the part an item reaches is built (else the item is disabled).
    bool itemAvailable(int tag) const;
    void onMenuTest(int tag);
    void setupStatusItem(bool create);
    void updateStatusItem();
    StatusItemLook statusItemLook() const;
    // Milliseconds since the running screen recording started; 0 without
    // one.
    int64_t recordingElapsedMs() const;
    // Any thread: the flush ended; the menu is enabled again on the main
    // thread.
    void dataFlushEnd();

    // Dialog threads.
    void startDlgThread(std::function<void()> selector);
    void endDlgThread();
    bool modelessDlgExist() const { return m_ModelessDlgExist != 0; }
    void DlgThread_Version();
    void DlgThread_Setup();
    void DlgThread_ScriptSetup();
    void DlgThread_Startup();
    void DlgThread_DeliveryServer();
    void DlgThread_ZEMServer();
    void DlgThread_FuncEnable();
    // The function enable dialog's OK with its box (main thread): the
    // function switched on or off, then the settings saved and the menu
    // rebuilt.
    void applyFuncEnable(int funcNo, bool checked);

    // Sleep, wake and screen changes (forwarded to the display modes).
    void screenChanged();
    void receiveSleepNote();
    void receiveWakeNote();

    void saveConfig();

    // Tools; null tools until their windows are built.
    void setTools(IScreenKeyboard* keyboard, IRecVideoWindow* recVideo, IWebCamera* camera, IClipViewer* clip,
                  IToolBox* toolBox);
    // The on-screen keyboard (the null tool until one is set).
    IScreenKeyboard& screenKeyboard() { return *m_ScreenKeyboard; }
    // The tool box (the null tool until one is set).
    IToolBox& toolBox() { return *m_ToolBox; }
    // The recording monitor and the clip viewer (null tools until set).
    IRecVideoWindow& recVideoWindow() { return *m_RecVideoWindow; }
    IClipViewer& clipViewer() { return *m_ClipViewer; }
    // The camera window alone (null: the null camera).
    void setWebCamera(IWebCamera* camera);
    // The recording monitor alone (null: the null tool), which also becomes
    // the recorder's frame sink from the next recording on.
    void setRecVideoWindow(IRecVideoWindow* recVideo);
    // Opens the camera window, or says that no camera can be shown; closes
    // it. Both keep Basic_WebCamera, the settings and the menu in step.
    void webCameraStart();
    void webCameraEnd();
    // The sound-input monitor switched on (its input capture, the stored
    // output, Basic_RecMon on even when no output was found) and off.
    void audioMonStart();
    void audioMonEnd();

    // The global hot keys over `input` (the program's X display, a
    // synthetic layer in tests), owned by the controller from now on:
    // start-up installs them and reading the settings releases them. Call
    // before the launch; `input` must outlive the controller.
    void useHotKeys(zem::input::IInputLayer& input);
    CHotKeys* hotKeys() { return m_HotKeys.get(); }

    // Recording: the recording control's methods under their own names
    // (see ScreenRecControl.h). Main thread; xferSound any thread.
    ScreenRecControl& screenRec() { return *m_ScreenRec; }
    // Window recordings: the click picker and the window capture (see WindowRec.h).
    WindowRec& windowRec() { return *m_WindowRec; }
    bool isScreenRecording() const { return m_ScreenRec->isRecording(); }
    void screenRec_Start() { m_ScreenRec->screenRec_Start(); }
    void screenRec1() { m_ScreenRec->screenRec1(); }
    void desktopWindow() { m_ScreenRec->desktopWindow(); }
    void screenRec_StartDisplayRec() { m_ScreenRec->screenRec_StartDisplayRec(); }
    void screenRec_StartDisplayAreaRec(const double rect[4]) { m_ScreenRec->screenRec_StartDisplayAreaRec(rect); }
    void screenRec_Cancel() { m_ScreenRec->screenRec_Cancel(); }
    void setRecTimer(int timer, int periodMs) { m_ScreenRec->setRecTimer(timer, periodMs); }
    void killRecTimer(int timer) { m_ScreenRec->killRecTimer(timer); }
    bool startDisplayRec() { return m_ScreenRec->startDisplayRec(); }
    void endDisplayRec() { m_ScreenRec->endDisplayRec(); }
    void screenRec_End() { m_ScreenRec->screenRec_End(); }
    void screenRec_ReStart() { m_ScreenRec->screenRec_ReStart(); }
    void xferSound(int source, const void* buf, uint32_t length) { m_ScreenRec->xferSound(source, buf, length); }
    void RecMonChange() { m_ScreenRec->RecMonChange(); }

    // Remote control's capture of the main display (RemoteCapture.h); main
    // thread. remoteCap_Start shows no message: its caller tells a failure
    // once it released what it holds.
    bool remoteCap_Start();
    void remoteCap_End();
    bool remoteCap_StartNew(const zem::screen::tagStartDisplayRecParam& p);
    bool remoteCap_StartOld(const zem::screen::tagStartDisplayRecParam& p);
    void remoteCap_EndNew();
    void remoteCap_EndOld();

    SettingsStore& settings() { return m_Settings; }
    CDisplayModes& displayModes() { return *m_DisplayModes; }
    int osMajorVersion() const { return m_OsMajorVersion; }
    int processId() const { return m_ProcessId; }
    double m_HiDpiRatio = 1.0;
    int64_t m_CurFileSize = 0;
    int g_FuncEnableNo = 0;

    // The recording control's links to this controller, as the controller
    // made its recording control with them.
    ScreenRecControlLinks screenRecLinks();

private:
    // The recording control's links reach the controller's tools, calls,
    // store and window recordings.
    friend class ControllerRecLinks;

    void step(const char* name) const;
    // The controller's hot keys when it has them, else the desktop's.
    void installHotkey();
    void startServersFromAnswers(bool zem, bool delivery);
    void serverDialog(bool zem);
    void showClipViewer(bool on);
    // A menu switch: flips the setting, applies it, saves, rebuilds the menu.
    void toggleSetting(uint8_t& setting, const std::function<void(bool)>& apply);

    IScrenvoHost& m_Host;
    IDefaultsStore& m_Store;
    AppCalls m_Calls;
    SettingsStore m_Settings;
    std::unique_ptr<CDisplayModes> m_DisplayModes;
    std::unique_ptr<ControllerHotKeyCalls> m_HotKeyCalls;  // what the hot keys reach; outlives them
    std::unique_ptr<CHotKeys> m_HotKeys;
    std::vector<MenuItem> m_Menu;
    // Controller dialog threads started and not yet ended.
    std::atomic<int> m_ModelessDlgExist{0};
    int m_WakeUpTimer = 0;  // the host's id of the pending wake retry, 0 none
    int m_OsMajorVersion = 0;
    int m_ProcessId = 0;
    // The delivery service this controller owns; bound for the delivery
    // part's flat functions while the controller is the program's.
    std::shared_ptr<DeliveryService> m_Delivery;

    IScreenKeyboard m_NullKeyboard;
    IRecVideoWindow m_NullRecVideo;
    NullWebCamera m_NullCamera;
    IClipViewer m_NullClip;
    IToolBox m_NullToolBox;
    IScreenKeyboard* m_ScreenKeyboard = &m_NullKeyboard;
    IRecVideoWindow* m_RecVideoWindow = &m_NullRecVideo;
    IWebCamera* m_WebCamera = &m_NullCamera;
    IClipViewer* m_ClipViewer = &m_NullClip;
    IToolBox* m_ToolBox = &m_NullToolBox;
    bool m_RecorderLinked = false;  // the recorder's links point here
    // Made last: they reach the members above.
    std::unique_ptr<ControllerRecLinks> m_RecLinks;
    std::unique_ptr<ScreenRecControl> m_ScreenRec;
    std::unique_ptr<WindowRec> m_WindowRec;  // uses m_ScreenRec; goes first
    std::unique_ptr<RemoteCapture> m_RemoteCapture;
};

}  // namespace screnvo
