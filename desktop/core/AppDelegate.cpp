// Screnvo's controller: launch, start-up, quit, dialog threads and the
// status menu's actions.

#include "AppDelegate.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ControllerCalls.h"
#include "ControllerHotKeys.h"
#include "ControllerRecLinks.h"
#include "CustomModes.h"
#include "DeliveryService.h"
#include "DesktopFolder.h"
#include "Displays.h"
#include "InputLayer.h"
#include "InternalAudio.h"
#include "RecMon.h"
#include "ScreenRec.h"
#include "ScrenvoDeliveryLinks.h"
#include "ScrenvoState.h"
#include "ScrenvoZEMServer.h"
#include "ServerGlue.h"
#include "SysUtil.h"
#include "winport.h"

namespace screnvo {

namespace {

// Calls f only when it holds something, since calling an empty std::function throws
// std::bad_function_call. The arguments are worked out either way, so they should be cheap.
template <typename F, typename... A>
void CallIf(const F& f, A&&... args)
{
    if (f) f(std::forward<A>(args)...);
}

// What the delivery server reads of the controller: the server settings and
// address lists, the address check's question, the resource folder and the
// recording state of the status texts. The camera's state comes with the
// camera window.
DeliveryLinks ControllerDeliveryLinks(AppDelegate& app, IScrenvoHost& host)
{
    // Starts from the program's common links; a field not assigned below keeps the value it got
    // here.
    DeliveryLinks links = ScrenvoDeliveryLinks();
    links.messageBox = [&host](const char* text, int buttons) { return host.messageBox(text, buttons); };
    links.resourceFolder = [&host] { return host.resourceFolder(); };
    // On the server's connection threads: the published copies of the
    // recording mode's target and of the switches, never the settings the
    // main thread and the dialogs write. The controller outlives the
    // server's connections (its end stops the server).
    links.status = [&app] {
        DeliveryStatus st;
        // One snapshot held for the whole call: displayNo and areaSet come from the same published
        // target, and the shared_ptr keeps it alive even if the main thread publishes a new one
        // meanwhile.
        const std::shared_ptr<const tagRecTarget> target = g_Screnvo.RecTarget.Get();
        const tagRecSwitches& switches = g_Screnvo.RecSwitches;
        st.hasController = true;
        st.displayNo = target->displayNo;
        st.areaSet = target->areaSet;
        st.recording = app.isScreenRecording();
        st.recVideoMon = switches.recVideoMon;
        st.deliveryVideoMon = switches.deliveryVideoMon;
        st.webCamera = switches.webCamera;
        st.deliveryWebCam = switches.deliveryWebCam;
        return st;
    };
    AddRemoteControlLinks(links, [&host](std::function<void()> block) { host.postToMainThread(std::move(block)); });
    links.drawText = [&host](const std::string& text, int size, uint32_t background, std::vector<uint32_t>& pixels,
                             int& width,
                             int& height) { return host.drawText(text, size, background, pixels, width, height); };
    return links;
}

// True when at least one mouse setting needs the tap. A wheel speed of 0 counts as unset, any
// other value as set. Launch and the setup dialog both decide by this rule, so a new mouse setting
// that needs the tap has to be added here.
bool WantsMouseTap()
{
    return g_Screnvo.Basic.UseMouseButton || g_Screnvo.Basic.ReverseWheel || g_Screnvo.Basic.WheelSpeed != 0;
}

const char kZemStartQuestion[] = "ZEMサーバーを開始します";
const char kDeliveryStartQuestion[] = "配信Webサーバーを開始します";
const char kZemStartFailed[] = "ZEMサーバーの開始に失敗しました";
const char kWebCameraUnavailable[] = "現在、本機能は利用できません\n利用可能なカメラが見つかりません";
const char kDeliveryStartFailed[] = "配信Webサーバーの開始に失敗しました";

}  // namespace

void ProgramDesktop::beginBackgroundActivity() { BeginBackgroundActivity(); }
void ProgramDesktop::getDisplayInfo()
{
    GetDisplayInfo();
    makeDisplayInfo();
}
int ProgramDesktop::setDisplayModeNo(uint32_t displayid, int modeNo) { return SetDisplayModeNo(displayid, modeNo); }

bool ProgramRecorder::isScreenRecording() { return screenRec_IsRecording(); }
// Starting goes through the process's controller, so before one is registered, or after it has
// gone, the request does nothing. Ending goes straight to the recorder and needs no controller.
void ProgramRecorder::screenRecStart()
{
    if (g_Screnvo.Controller.App) g_Screnvo.Controller.App->screenRec_Start();
}
void ProgramRecorder::screenRecEnd() { screenRec_End(); }
void ProgramRecorder::screenRecStartFlush() { ScreenRec_StartFlush(); }
int64_t ProgramRecorder::recordingElapsedMs()
{
    return g_Screnvo.Controller.App ? g_Screnvo.Controller.App->recordingElapsedMs() : int64_t(0);
}

// The two servers report success differently: the ZEM start by a true value, the delivery start by
// exactly 1. Both are turned into 0 for started and 1 for failed, which is what
// startServersFromAnswers and serverDialog test.
int ProgramServers::zemServerStart() { return ZEMServer_Start() ? 0 : 1; }
int ProgramServers::deliveryServerStart() { return DeliveryServer_Start() == 1 ? 0 : 1; }
void ProgramServers::deliveryServerStop() { DeliveryServer_Stop(); }
void ProgramServers::zemServerStop() { ZEMServer_Stop(); }

void ProgramSoundMonitor::recMonCreate() { RecMon_Create(g_Screnvo.EqualizerPublished); }
bool ProgramSoundMonitor::recMonSelectOutDevByName(const char* name) { return RecMon_SelectOutDevByName(name); }
int ProgramSoundMonitor::recMonStart(const char* inDevName) { return RecMon_Start(inDevName); }

// Fills in the four parts this program supplies itself. The parts not assigned here keep their
// AppCalls initial value; itemAvailable takes a null part to mean that its menu items do nothing.
AppCalls AppCalls::Defaults()
{
    // The program's parts hold no state of their own: one of each serves
    // every controller.
    static ProgramRecorder recorder;
    static ProgramServers servers;
    static ProgramSoundMonitor soundMonitor;
    static ProgramDesktop desktop;
    AppCalls c;
    c.desktop = &desktop;
    c.soundMonitor = &soundMonitor;
    c.recorder = &recorder;
    c.servers = &servers;
    return c;
}

// Wires the parts together; settings are read and servers started later, from
// applicationDidFinishLaunching. The order matters at the end: the recording control takes its
// links from m_RecLinks, and the window recording is handed the finished recording control. The
// calls argument has been moved from, so the body reads m_Calls.
AppDelegate::AppDelegate(IDefaultsStore& store, IScrenvoHost& host, AppCalls calls)
    : m_Host(host), m_Store(store), m_Calls(std::move(calls)), m_Settings(store),
      m_Delivery(std::make_shared<DeliveryService>())
{
    DisplayModesCalls dm = DisplayModesCalls::Defaults();
    // Only a part that exists replaces the default call. The lambdas keep the bare pointer, so
    // each part has to outlive the display-mode object built here.
    if (IAppRecorder* recorder = m_Calls.recorder) {
        dm.isScreenRecording = [recorder] { return recorder->isScreenRecording(); };
        dm.screenRecEnd = [recorder] { recorder->screenRecEnd(); };
    }
    if (IAppSoundMonitor* monitor = m_Calls.soundMonitor) {
        dm.recMonSelectOutDevByName = [monitor](const char* name) { return monitor->recMonSelectOutDevByName(name); };
        dm.recMonStart = [monitor](const char* inDevName) { return monitor->recMonStart(inDevName); };
    }
    if (IAppMirror* mirror = m_Calls.mirror) {
        dm.startVideoMonitor = [mirror] { mirror->startVideoMonitor(); };
        dm.endVideoMonitor = [mirror] { mirror->endVideoMonitor(); };
    }
    dm.updateMenu = [this] { updateMenu(); };
    dm.applyCustomModes = [this] { return ApplyStoredCustomModes(m_Store, true); };
    // The wake retry's one timer, on the main thread.
    dm.startTimer = [this](double seconds, std::function<void()> fire) {
        // Arming cancels the previous timer first, so at most one is pending. The id is 0 when
        // none is armed, so the host's cancelTimer has to accept 0.
        m_Host.cancelTimer(m_WakeUpTimer);
        m_WakeUpTimer = m_Host.startTimer(seconds, [this, fire = std::move(fire)] {
            // Cleared before fire runs, because fire may arm the next retry. Clearing it
            // afterwards would wipe the new timer's id, and neither cancelTimer nor the destructor
            // could then cancel it.
            m_WakeUpTimer = 0;
            fire();
        });
    };
    dm.cancelTimer = [this] {
        m_Host.cancelTimer(m_WakeUpTimer);
        m_WakeUpTimer = 0;
    };
    m_DisplayModes = std::make_unique<CDisplayModes>(std::move(dm));
    m_RecLinks = std::make_unique<ControllerRecLinks>(*this);
    m_ScreenRec = std::make_unique<ScreenRecControl>(m_Host, m_Settings.m_RecMode, m_RecLinks->links());
    WindowRecLinks windowLinks;
    windowLinks.setupStatusItem = [this] { setupStatusItem(false); };
    windowLinks.raiseProgram = [this] { m_Host.raiseProgram(); };
    m_WindowRec = std::make_unique<WindowRec>(m_Host, *m_ScreenRec, windowLinks);
    RemoteCaptureLinks remote;
    // Shared by the start and stop links, so both act on the same recorder and it lives as long as
    // either link does. A std::function must be copyable, which rules out a unique_ptr capture.
    auto remoteSound = std::make_shared<RecordEx>();
    remote.startSound = [remoteSound](bool systemSound) {
        const auto sink = [](void*, const uint8_t* block, int32_t bytes) {
            // Empty and negative sizes are dropped before the cast: as a uint32_t, -1 would become
            // 4294967295 bytes.
            if (bytes > 0) screnvo::xferSound(kSoundRemote, block, uint32_t(bytes));
        };
        // A null device name selects the system sound; otherwise the default input device is asked
        // for by its fixed Japanese name, so that text must stay exactly as it is.
        return remoteSound->record(0, systemSound ? nullptr : "規定の入力デバイス", 1, 100, sink, nullptr);
    };
    remote.stopSound = [remoteSound] { remoteSound->stop(); };
    m_RemoteCapture = std::make_unique<RemoteCapture>(g_Screnvo.RemoteCap, std::move(remote));
}

// Gives one name per display, in table order. Entry 0 of the table is the main display's own entry
// and is skipped: with TableNum 2 the result holds the names for Table[1] and Table[2], at indexes
// 0 and 1. With the largest count the loop reads Table[kDisplayMax], so the table needs
// kDisplayMax + 1 entries.
std::vector<std::string> RecTargetDisplayNames()
{
    std::vector<std::string> names;
    // Both counts are clamped, so a negative one gives an empty list and one that is too large
    // cannot run past the arrays.
    const int count = std::clamp(g_Screnvo.Displays.TableNum, 0, kDisplayMax);
    const int catalog = std::clamp(g_Screnvo.Displays.ModeInfoNum, 0, kDisplayMax);
    for (int i = 0; i < count; ++i) {
        std::string name;
        for (int c = 0; c < catalog; ++c)
            if (g_Screnvo.Displays.ModeInfo[c].displayid == g_Screnvo.Displays.Table[i + 1].displayid) {
                // A name may fill all of its kDisplayNameBytes with no terminating zero, so the
                // length is bounded instead of relying on one.
                name.assign(g_Screnvo.Displays.ModeInfo[c].name,
                            strnlen(g_Screnvo.Displays.ModeInfo[c].name, kDisplayNameBytes));
                break;
            }
        // Added even when no catalog entry matched. The empty name keeps each index in step with
        // its table entry.
        names.push_back(name);
    }
    return names;
}

ScreenRecControlLinks AppDelegate::screenRecLinks() { return m_RecLinks->links(); }

AppDelegate::~AppDelegate()
{
    // The hot keys reach the controller and its settings: they go first.
    if (m_HotKeys) {
        // The hook goes before the hot keys are destroyed; otherwise a change of settings could
        // still call into them.
        m_Settings.setHotKeyClearHook(nullptr);
        m_HotKeys->uninstallHotkey();
        m_HotKeys.reset();
    }
    if (m_WakeUpTimer != 0) m_Host.cancelTimer(m_WakeUpTimer);
    // The next recording reaches neither the monitor nor the controller.
    if (m_RecorderLinked) ScreenRec_SetLinks({});
    // Only the controller that is registered as the process's own takes down the shared state. One
    // that was never launched, or that another has replaced, leaves the service binding and the
    // mutexes alone.
    if (g_Screnvo.Controller.App == this) {
        g_Screnvo.Controller.App = nullptr;
        m_Delivery->Stop();
        // Cleared after the stop, when connections no longer use them. The links refer to this
        // controller and its host, while the service is held by shared_ptr and may outlive both.
        m_Delivery->SetLinks({});
        DeliveryService_Unbind(m_Delivery.get());
        // The mutexes are the controller's; nothing uses them once it goes.
        if (g_Screnvo.Controller.DeliveryMutex != nullptr) CloseHandle(g_Screnvo.Controller.DeliveryMutex);
        if (g_Screnvo.Controller.MirrorMutex != nullptr) CloseHandle(g_Screnvo.Controller.MirrorMutex);
        // Back to null because the launch makes a mutex only where it finds null; a later
        // controller would otherwise take over a closed handle.
        g_Screnvo.Controller.DeliveryMutex = nullptr;
        g_Screnvo.Controller.MirrorMutex = nullptr;
    }
}

// Adds what remote control needs to links that are already filled. The start and end links look
// the controller up at each call instead of capturing it, so they need no controller to exist when
// they are made.
void AddRemoteControlLinks(DeliveryLinks& links, std::function<void(std::function<void()>)> postToMain)
{
    links.remoteCapParam = &g_Screnvo.RemoteCap;
    links.postToMain = std::move(postToMain);
    // Through the process's controller: a stop queued while it goes finds
    // none.
    links.remoteCapStart = [] {
        return g_Screnvo.Controller.App != nullptr && g_Screnvo.Controller.App->remoteCap_Start();
    };
    links.remoteCapEnd = [] {
        if (g_Screnvo.Controller.App != nullptr) g_Screnvo.Controller.App->remoteCap_End();
    };
    // The HTTP threads ask: the table as the last refresh published it.
    links.mainDisplay = [] {
        // The entry is copied out within this one statement. The snapshot returned by Get() may be
        // released at its end, so keeping a reference into it would be wrong.
        const tagDisplayTableItem d = g_Screnvo.DisplayTablePublished.Get()->table[0];
        return RemoteMainDisplay{d.x, d.y, d.width, d.height, d.hidpi != 0, d.displayid};
    };
    links.input = [] { return &zem::input::Input(); };
}

// Starting also restarts: a running capture is ended first, so after a false return nothing from
// before is still running. The false comes either from MainDisplayParam finding no usable
// parameters or from the capture itself failing to start.
bool AppDelegate::remoteCap_Start()
{
    remoteCap_End();
    const tagDisplayTableItem& main = g_Screnvo.Displays.Table[0];
    zem::screen::tagStartDisplayRecParam p;
    if (!RemoteCapture::MainDisplayParam(main.width, main.height, main.hidpi != 0, main.displayid, g_Screnvo.RemoteCap,
                                         &p))
        return false;
    // The version picks one of two capture routes, and remoteCap_End makes the same test. The two
    // must agree, or a capture started by one route would be ended by the other. The version is
    // read during launch, so remote capture has to come after that.
    const bool ok = m_OsMajorVersion >= 13 ? remoteCap_StartNew(p) : remoteCap_StartOld(p);
    if (!ok) return false;
    // Written only once the capture runs. The size stored is that of the stream, which
    // MainDisplayParam worked out, not that of the display.
    g_Screnvo.RemoteCap.displayId = p.displayId;
    g_Screnvo.RemoteCap.width = static_cast<uint32_t>(p.streamWidth);
    g_Screnvo.RemoteCap.height = static_cast<uint32_t>(p.streamHeight);
    return true;
}

bool AppDelegate::remoteCap_StartNew(const zem::screen::tagStartDisplayRecParam& p)
{
    // Only this route is given the input sound choice; the old one takes just the parameters.
    return m_RemoteCapture->startNew(p, g_Screnvo.Server.Setting.remoteiaudio != 0);
}

bool AppDelegate::remoteCap_StartOld(const zem::screen::tagStartDisplayRecParam& p)
{
    return m_RemoteCapture->startOld(p);
}

void AppDelegate::remoteCap_End()
{
    if (m_OsMajorVersion >= 13)
        remoteCap_EndNew();
    else
        remoteCap_EndOld();
}

void AppDelegate::remoteCap_EndNew() { m_RemoteCapture->endNew(); }
void AppDelegate::remoteCap_EndOld() { m_RemoteCapture->endOld(); }

// Replaces the hot keys with ones that use the given input layer. The old object is destroyed
// before the new one is built, so the two never exist together; assigning directly would build the
// new one first. The calls object is made once and kept for later replacements.
void AppDelegate::useHotKeys(zem::input::IInputLayer& input)
{
    if (m_HotKeys) m_Settings.setHotKeyClearHook(nullptr);
    m_HotKeys.reset();
    if (!m_HotKeyCalls) m_HotKeyCalls = std::make_unique<ControllerHotKeyCalls>(*this, m_Host, m_Calls);
    m_HotKeys = std::make_unique<CHotKeys>(m_HotKeyCalls->calls(), input);
    m_HotKeys->attachSettings(m_Settings);
}

// Reports the name of a start-up, menu or quit step to the trace call, if one was given. It has no
// other effect.
void AppDelegate::step(const char* name) const { CallIf(m_Calls.trace, name); }

// Uses the controller's own hot keys once useHotKeys has set them up, and the desktop part's until
// then.
void AppDelegate::installHotkey()
{
    if (m_HotKeys)
        m_HotKeys->installHotkey();
    else
        AppPart(m_Calls.desktop).installHotkey();
}

// Takes the tool windows. A null one is replaced by a stand-by object, so the rest of the
// controller calls these members without testing them. The settings get the camera pointer as it
// came, null included, and must handle that themselves.
void AppDelegate::setTools(IScreenKeyboard* keyboard, IRecVideoWindow* recVideo, IWebCamera* camera, IClipViewer* clip,
                           IToolBox* toolBox)
{
    m_ScreenKeyboard = keyboard ? keyboard : &m_NullKeyboard;
    m_WebCamera = camera ? camera : &m_NullCamera;
    m_ClipViewer = clip ? clip : &m_NullClip;
    m_ToolBox = toolBox ? toolBox : &m_NullToolBox;
    m_Settings.setWebCamera(camera);
    setRecVideoWindow(recVideo);
}

void AppDelegate::setRecVideoWindow(IRecVideoWindow* recVideo)
{
    m_RecVideoWindow = recVideo ? recVideo : &m_NullRecVideo;
    // Each recording takes these when it starts: its frames go to the
    // monitor, and the index rewrite's end reaches the controller.
    ScreenRecLinks links;
    links.monitor = m_RecVideoWindow->frameSink();
    links.onlyPreview = [this] { return m_Settings.m_RecMode.onlypreview != 0; };
    links.dataFlushEnd = [this] { dataFlushEnd(); };
    ScreenRec_SetLinks(links);
    // Tells the destructor to take the links back: two of them capture this controller and must
    // not be called once it has gone.
    m_RecorderLinked = true;
}

void AppDelegate::setWebCamera(IWebCamera* camera)
{
    m_WebCamera = camera ? camera : &m_NullCamera;
    m_Settings.setWebCamera(camera);
}

// The setting is turned on only after the camera window has opened. On failure the user is told
// and nothing is changed or saved.
void AppDelegate::webCameraStart()
{
    if (!m_WebCamera->show(true)) {
        m_Host.messageBox(kWebCameraUnavailable, 1);
        return;
    }
    g_Screnvo.Basic.WebCamera = 1;
    // The delivery status is read on connection threads from the published switches, not from
    // Basic, so a change to Basic has to be published before they can see it.
    PublishRecSwitches();
    saveConfig();
    updateMenu();
}

void AppDelegate::webCameraEnd()
{
    // If the window does not close, the setting stays on, so the menu goes on matching what is on
    // the screen.
    if (!m_WebCamera->show(false)) return;
    g_Screnvo.Basic.WebCamera = 0;
    PublishRecSwitches();
    saveConfig();
    updateMenu();
}

// The input is opened and the output device chosen before the monitor starts. audioMonEnd goes the
// other way: the monitor stops first, then the input that feeds it.
void AppDelegate::audioMonStart()
{
    RecMon_StartInput(g_Screnvo.Basic.RecMonInDevName);
    AppPart(m_Calls.soundMonitor).recMonSelectOutDevByName(g_Screnvo.Basic.RecMonDevName);
    RecMon_Start();
    g_Screnvo.Basic.RecMon = 1;
    saveConfig();
    updateMenu();
}

void AppDelegate::audioMonEnd()
{
    RecMon_Stop();
    RecMon_StopInput();
    g_Screnvo.Basic.RecMon = 0;
    saveConfig();
    updateMenu();
}

void AppDelegate::showClipViewer(bool on)
{
    m_ClipViewer->show(on);
    // This call is a toggle, so it is made only when the viewer is being opened, and it relies on
    // the viewer opening as an ordinary window.
    if (on && g_Screnvo.Basic.ClipViewerF) m_ClipViewer->toggleFullScreen();
}

// Flips a setting, applies it, then saves and rebuilds the menu. The reference leads into the
// global settings, so the save sees the new value. The result is always 0 or 1: a stored 5 becomes
// 0 and apply gets false.
void AppDelegate::toggleSetting(uint8_t& setting, const std::function<void(bool)>& apply)
{
    setting = !setting;
    apply(setting != 0);
    saveConfig();
    updateMenu();
}

// Dialog threads reach this through a post to the main thread instead of calling it directly,
// since the settings are written there.
void AppDelegate::saveConfig()
{
    step("saveConfig");
    m_Settings.saveConfig();
}

// ---- Launch, start-up, quit ----

DeliveryLinks AppDelegate::deliveryLinks()
{
    DeliveryLinks links = ControllerDeliveryLinks(*this, m_Host);
    // A ZEM peer's sleep request sleeps the computer as a recording limit does.
    links.suspendCommand = [this] { return m_Settings.suspendCommand(); };
    // The web player's stored default options are written on the main thread.
    links.saveConfig = [this] { m_Host.postToMainThread([this] { saveConfig(); }); };
    return links;
}

// The first half of the start. The controller is registered first because other parts look it up,
// and the settings are read before the steps that depend on them. Displays, menu and windows are
// left to exeStartup, which is posted so that it runs from the event loop.
void AppDelegate::applicationDidFinishLaunching()
{
    step("delegate");
    g_Screnvo.Controller.App = this;
    step("mutexes");
    if (g_Screnvo.Controller.DeliveryMutex == nullptr) g_Screnvo.Controller.DeliveryMutex = CreateMutex();
    if (g_Screnvo.Controller.MirrorMutex == nullptr) g_Screnvo.Controller.MirrorMutex = CreateMutex();
    // The capture sources, the tool windows and the servers' threads reach
    // this controller's service through the delivery part's flat functions.
    DeliveryService_Bind(m_Delivery);
    m_Delivery->SetLinks(deliveryLinks());
    m_Delivery->LoadAudioImage();
    step("osVersion");
    m_OsMajorVersion = AppPart(m_Calls.desktop).osMajorVersion();
    m_ProcessId = static_cast<int>(getpid());
    step("hiDpiRatio");
    m_HiDpiRatio = AppPart(m_Calls.desktop).hiDpiRatio();
    step("initConfig");
    // The steps below choose what to start from g_Screnvo.Basic and g_Screnvo.Server.Setting, so
    // none of them may move above this call.
    m_Settings.initConfig();
    // Streamed movies follow the stored rotation choices until a dialog changes them.
    ServedMovies_SetZEMRotation(g_Screnvo.Server.Setting.disablerotate);
    ServedMovies_SetDeliveryRotation(g_Screnvo.Server.Setting.zemwebservernorotate);
    AppPart(m_Calls.desktop).bindFrameworkSettings();
    if (WantsMouseTap()) {
        step("mouseTap");
        // The first flag asks for wheel handling, the second for button handling. With a wheel
        // speed of 3 and the other two settings off, the call gets true and false.
        AppPart(m_Calls.mouse)
            .installMouseTap(g_Screnvo.Basic.ReverseWheel || g_Screnvo.Basic.WheelSpeed != 0,
                             g_Screnvo.Basic.UseMouseButton != 0);
    }
    // The display-override folders have no Linux counterpart; extra
    // resolutions are added as display-server modes at start-up instead.
    if (g_Screnvo.Basic.DisableAppNap) {
        step("beginBackgroundActivity");
        AppPart(m_Calls.desktop).beginBackgroundActivity();
    }
    step("initKeyMacro");
    AppPart(m_Calls.macros).initKeyMacro();
    step("recMon");
    IAppSoundMonitor& monitor = AppPart(m_Calls.soundMonitor);
    monitor.recMonCreate();
    // If the stored output device cannot be selected, monitoring is switched off in the settings
    // instead of starting without it; the next save stores that.
    if (!monitor.recMonSelectOutDevByName(g_Screnvo.Basic.RecMonDevName))
        g_Screnvo.Basic.RecMon = 0;
    else if (g_Screnvo.Basic.RecMon)
        monitor.recMonStart(g_Screnvo.Basic.RecMonInDevName);
    step("loadAudioImage");
    step("postStartup");
    m_Host.postToMainThread([this] { exeStartup(); });
}

// The second half of the start, run from the event loop. The displays come before the menu, which
// lists their modes, and the menu before the status item. The servers come last, because they may
// first have to ask the user.
void AppDelegate::exeStartup()
{
    step("displays");
    AppPart(m_Calls.desktop).getDisplayInfo();
    // The user's own modes, then the tables again with them.
    if (ApplyStoredCustomModes(m_Store, false)) AppPart(m_Calls.desktop).getDisplayInfo();
    step("menu");
    makeMenu();
    setupStatusItem(true);
    step("hotkeyHandler");
    // Installed even when the hot keys are switched off: applyFuncEnable can switch them on later
    // and then calls only installHotkey.
    if (m_HotKeys) m_HotKeys->installHotkeyHandler();
    if (g_Screnvo.Basic.Shortcut) {
        step("installHotkey");
        installHotkey();
    }
    if (g_Screnvo.Basic.Effect) {
        step("mouseClickMonitor");
        AppPart(m_Calls.mouse).setMouseClickMonitor(true);
    }
    step("observers");
    AppPart(m_Calls.desktop).installObservers();
    if (g_Screnvo.Basic.Mirror) {
        step("mirror");
        // The start turns the setting on again when the magnifier opens.
        g_Screnvo.Basic.Mirror = 0;
        AppPart(m_Calls.mirror).mirrorWindowStart();
    }
    step("screenKeyboard");
    if (g_Screnvo.Basic.ScreenKey) m_ScreenKeyboard->show(true);
    step("recVideoWindow");
    if (g_Screnvo.Basic.RecVideoMon) m_RecVideoWindow->recVideoWindowStart();
    step("webCamera");
    // The camera gets its stored settings before it may be shown, so it opens with them.
    m_WebCamera->setM_WebCam(m_Settings.m_WebCam);
    // A camera that cannot open at start-up just switches the setting off. The message that
    // webCameraStart would show is left out here.
    if (g_Screnvo.Basic.WebCamera && !m_WebCamera->show(true)) {
        g_Screnvo.Basic.WebCamera = 0;
        PublishRecSwitches();
    }
    step("clipViewer");
    showClipViewer(g_Screnvo.Basic.ClipViewer != 0);
    step("toolBox");
    m_ToolBox->show(g_Screnvo.Basic.ToolBox != 0);
    if (g_Screnvo.Basic.ZEMServer || g_Screnvo.Basic.DeliveryServer) {
        step("startupDialog");
        // On a dialog thread because a question box waits for its answer, and the main thread must
        // not be held up by that.
        startDlgThread([this] { DlgThread_Startup(); });
    }
}

// The quit sequence. A running recording is ended first, and the windows are handled before the
// save, so whatever they put into the settings is stored with it. The delivery server is stopped
// last.
void AppDelegate::applicationWillTerminate()
{
    if (AppPart(m_Calls.recorder).isScreenRecording()) {
        step("screenRecEnd");
        m_Calls.recorder->screenRecEnd();
    }
    if (g_Screnvo.Basic.RecVideoMon) {
        step("setRecVideoWindowPos");
        m_RecVideoWindow->setRecVideoWindowPos();
    }
    if (g_Screnvo.Basic.WebCamera) {
        step("finishRecord");
        m_WebCamera->finishRecord();
    }
    saveConfig();
    step("saveKeyMacro");
    AppPart(m_Calls.macros).saveKeyMacro();
    step("delAllDisableDisplay");
    // Despite its name this gives displays back: those switched off from the menu are switched on
    // again, as nobody would do it after the program has ended.
    m_DisplayModes->delAllDisableDisplay();
    step("deliveryServerStop");
    AppPart(m_Calls.servers).deliveryServerStop();
}

void AppDelegate::screenChanged() { m_DisplayModes->screenChanged(); }

void AppDelegate::receiveSleepNote()
{
    step("sleep");
    m_DisplayModes->receiveSleepNote();
}

void AppDelegate::receiveWakeNote()
{
    step("wake");
    m_DisplayModes->receiveWakeNote();
}

// ---- Dialog threads ----

void AppDelegate::startDlgThread(std::function<void()> selector)
{
    // Counted, not a flag: a dialog thread that starts the next one (the
    // version dialog asking to be shown again) posts that start before its
    // own end, and the end must not clear the new thread's mark.
    ++m_ModelessDlgExist;
    m_Host.startDialogThread([this, selector = std::move(selector)] {
        selector();
        // The count is lowered on the main thread and after anything the selector posted. When the
        // version dialog asks to be shown again, the count goes 1, 2, 1 and does not touch 0, so
        // the menu stays disabled throughout.
        m_Host.postToMainThread([this] { endDlgThread(); });
    });
}

void AppDelegate::endDlgThread()
{
    if (m_ModelessDlgExist > 0) --m_ModelessDlgExist;
}

void AppDelegate::DlgThread_Version()
{
    // Blocks this dialog thread until the user closes the dialog. The save and a possible new
    // round are then posted, since both belong to the main thread.
    const bool retry = m_Host.runVersionDialog();
    m_Host.postToMainThread([this, retry] {
        saveConfig();
        if (retry) startDlgThread([this] { DlgThread_Version(); });
    });
}

void AppDelegate::DlgThread_Setup()
{
    AppPart(m_Calls.preferences).setupDialog();
    m_Host.postToMainThread([this] {
        saveConfig();
        // The dialog may have changed the mouse settings. The tap is removed when nothing needs it
        // any more; otherwise it is installed with the new flags, even if one was there before.
        if (!WantsMouseTap())
            AppPart(m_Calls.mouse).removeMouseTap();
        else
            AppPart(m_Calls.mouse)
                .installMouseTap(g_Screnvo.Basic.ReverseWheel || g_Screnvo.Basic.WheelSpeed != 0,
                                 g_Screnvo.Basic.UseMouseButton != 0);
    });
}

void AppDelegate::DlgThread_ScriptSetup() { AppPart(m_Calls.scripts).scriptSetupDialog(); }

void AppDelegate::DlgThread_FuncEnable()
{
    // Copied once, so the dialog and the change applied afterwards concern the same function even
    // if the global is written again. onMenuTest sets it before it starts this thread.
    const int funcNo = g_FuncEnableNo;
    bool checked = false;
    // Any result other than 1 leaves the setting as it was.
    if (AppPart(m_Calls.functionSwitches).funcEnableDialog(funcNo, checked) != 1) return;
    m_Host.postToMainThread([this, funcNo, checked] { applyFuncEnable(funcNo, checked); });
}

// Applies the dialog's answer for function 0 to 3, the numbers onMenuTest gives out: sound
// monitor, hot keys, ZEM server, delivery server. Each case acts only when the answer differs from
// the current setting, so confirming an unchanged box starts or stops nothing. The save and the
// menu rebuild happen regardless.
void AppDelegate::applyFuncEnable(int funcNo, bool checked)
{
    // A server's question and start run on a dialog thread of their own,
    // started after this one has ended: one dialog thread at a time.
    auto startServerDialog = [this](bool zem) {
        // The extra post is what keeps the order. The dialog thread posted this function and then
        // its own end; posting the start puts it third, so the count goes 1, 0, 1. A direct call
        // would start the second dialog thread while the first still counts.
        m_Host.postToMainThread([this, zem] {
            startDlgThread([this, zem] { zem ? DlgThread_ZEMServer() : DlgThread_DeliveryServer(); });
        });
    };
    switch (funcNo) {
    case 0:
        if (checked && !g_Screnvo.Basic.RecMon)
            audioMonStart();
        else if (!checked && g_Screnvo.Basic.RecMon)
            audioMonEnd();
        break;
    case 1:
        if (checked && !g_Screnvo.Basic.Shortcut) {
            g_Screnvo.Basic.Shortcut = 1;
            installHotkey();
        } else if (!checked && g_Screnvo.Basic.Shortcut) {
            if (m_HotKeys) m_HotKeys->uninstallHotkey();
            g_Screnvo.Basic.Shortcut = 0;
        }
        break;
    case 2:
        if (!checked && g_Screnvo.Basic.ZEMServer) {
            AppPart(m_Calls.servers).zemServerStop();
            g_Screnvo.Basic.ZEMServer = 0;
        } else if (checked && !g_Screnvo.Basic.ZEMServer) {
            // The ZEM setting stays 0 here and is set from the answer in serverDialog.
            startServerDialog(true);
        }
        break;
    case 3:
        if (!checked && g_Screnvo.Basic.DeliveryServer) {
            AppPart(m_Calls.servers).deliveryServerStop();
            g_Screnvo.Basic.DeliveryServer = 0;
        } else if (checked && !g_Screnvo.Basic.DeliveryServer) {
            // Set ahead of the question, so the menu rebuilt below already shows the delivery
            // server as on. serverDialog then overwrites it with the answer.
            g_Screnvo.Basic.DeliveryServer = 1;
            startServerDialog(false);
        }
        break;
    default: break;
    }
    saveConfig();
    updateMenu();
}

void AppDelegate::DlgThread_Startup()
{
    // Read on the main thread before the thread started; the answers come
    // from message boxes on this thread.
    bool zem = false;
    // With usestartdlg off, the || stops before the message box and the answer is yes. Otherwise
    // any result but 0 counts as yes.
    if (g_Screnvo.Basic.ZEMServer)
        zem = !g_Screnvo.Server.Setting.usestartdlg || m_Host.messageBox(kZemStartQuestion, 2) != 0;
    bool delivery = false;
    if (g_Screnvo.Basic.DeliveryServer)
        delivery = !g_Screnvo.Server.Setting.startdlg || m_Host.messageBox(kDeliveryStartQuestion, 2) != 0;
    m_Host.postToMainThread([this, zem, delivery] { startServersFromAnswers(zem, delivery); });
}

// Runs on the main thread with both answers. The answers overwrite the settings, and a failed
// start clears its own again. As the result is saved, a server that was declined or failed is not
// asked about at the next start until it is switched on again.
void AppDelegate::startServersFromAnswers(bool zem, bool delivery)
{
    g_Screnvo.Basic.ZEMServer = zem;
    g_Screnvo.Basic.DeliveryServer = delivery;
    if (zem) {
        step("zemServerStart");
        if (AppPart(m_Calls.servers).zemServerStart() != 0) {
            m_Host.messageBox(kZemStartFailed, 1);
            g_Screnvo.Basic.ZEMServer = 0;
        }
    }
    if (g_Screnvo.Basic.DeliveryServer) {
        step("deliveryServerStart");
        if (AppPart(m_Calls.servers).deliveryServerStart() != 0) {
            m_Host.messageBox(kDeliveryStartFailed, 1);
            g_Screnvo.Basic.DeliveryServer = 0;
        }
    }
    saveConfig();
    updateMenu();
}

// Asks on the calling dialog thread, then does the rest on the main thread. The answer is stored
// and shown in the menu before the server starts; if the start fails, the setting goes back to 0
// and is saved a second time.
void AppDelegate::serverDialog(bool zem)
{
    const bool ask = zem ? g_Screnvo.Server.Setting.usestartdlg : g_Screnvo.Server.Setting.startdlg;
    const bool yes = !ask || m_Host.messageBox(zem ? kZemStartQuestion : kDeliveryStartQuestion, 2) != 0;
    m_Host.postToMainThread([this, zem, yes] {
        // Refers to a global setting, not to anything on the dialog thread's stack, so it can
        // still be written after the start has returned.
        uint8_t& setting = zem ? g_Screnvo.Basic.ZEMServer : g_Screnvo.Basic.DeliveryServer;
        setting = yes;
        saveConfig();
        updateMenu();
        // A refusal has been saved by now, so the setting is off and there is nothing left to
        // start.
        if (!yes) return;
        IAppServers& servers = AppPart(m_Calls.servers);
        step(zem ? "zemServerStart" : "deliveryServerStart");
        if ((zem ? servers.zemServerStart() : servers.deliveryServerStart()) != 0) {
            m_Host.messageBox(zem ? kZemStartFailed : kDeliveryStartFailed, 1);
            setting = 0;
            saveConfig();
            updateMenu();
        }
    });
}

void AppDelegate::DlgThread_DeliveryServer() { serverDialog(false); }

void AppDelegate::DlgThread_ZEMServer() { serverDialog(true); }

// ---- Status menu and status item ----

void AppDelegate::makeMenu()
{
    MenuState state;
    state.macroRecording = AppPart(m_Calls.macros).isMacroRecording();
    state.macroPlaying = AppPart(m_Calls.macros).isMacroPlaying();
    state.recording = AppPart(m_Calls.recorder).isScreenRecording();
    state.recMode = m_Settings.m_RecMode;
    // Left empty without a macro part, so whoever builds the menu must test it before asking for a
    // name.
    if (IAppMacros* macros = m_Calls.macros) state.macroName = [macros](int k) { return macros->macroName(k); };
    // The namespace prefix is needed: inside this class the plain name finds the member function,
    // which hides the free function that builds the menu.
    m_Menu = screnvo::makeMenu(state,
                               [this](const tagDisplayModeDesc* mode) { return m_DisplayModes->isDispRes(mode); });
    m_Host.menuChanged();
}

void AppDelegate::updateMenu()
{
    step("updateMenu");
    makeMenu();
}

// The menu is usable only with no index rewrite running, no dialog open and no dialog thread
// started or still ending.
bool AppDelegate::menuEnabled() const
{
    // Between a click that starts a dialog thread and the dialog's window,
    // the dialog count is still 0; the thread flag closes that gap.
    return !g_Screnvo.Controller.DataFlushing && m_Host.dialogCount() == 0 && m_ModelessDlgExist == 0;
}

// Says whether the part behind a menu item exists. onMenuTest relies on it: after this check it
// uses the m_Calls pointers without testing them. A new item that needs one of those parts must be
// listed here too, or a null part would be dereferenced.
bool AppDelegate::itemAvailable(int tag) const
{
    switch (tag) {
    case kTagSetup: return m_Calls.preferences != nullptr;
    case kTagScriptSetup: return m_Calls.scripts != nullptr;
    case kTagRecMon:
    case kTagShortcut:
    case kTagZEMServer:
    case kTagDeliveryServer: return m_Calls.functionSwitches != nullptr;
    case kTagScreenRec:
    case kTagDataFlush: return m_Calls.recorder != nullptr;
    case kTagMirror: return m_Calls.mirror != nullptr;
    case kTagEffect: return m_Calls.mouse != nullptr;
    case kTagMacroStartStop: return m_Calls.macros != nullptr;
    default: break;
    }
    if (tag >= kTagMacro && tag < kTagMacro + kMacroCount) return m_Calls.macros != nullptr;
    if (tag >= kTagScript && tag < kTagScript + 1000) return m_Calls.scripts != nullptr;
    return true;
}

// Carries out a menu item by its tag. Fixed items are handled in the switch; then come the ranges
// for macros, scripts and switched-off displays. What remains below kTagEnableDisplay is a display
// number and an item number packed into one tag.
void AppDelegate::onMenuTest(int tag)
{
    if (!itemAvailable(tag)) return;
    switch (tag) {
    case kTagQuit:
        step("quitQuestion");
        // Only a result of exactly 1 quits; any other answer leaves the program running.
        if (m_Host.messageBox("プログラムを終了します", 2) == 1) {
            AppPart(m_Calls.mirror).setMirrorWindowPos();
            step("quit");
            m_Host.quit();
        }
        return;
    case kTagVersion: startDlgThread([this] { DlgThread_Version(); }); return;
    case kTagScriptSetup: startDlgThread([this] { DlgThread_ScriptSetup(); }); return;
    case kTagSetup: startDlgThread([this] { DlgThread_Setup(); }); return;
    case kTagMirror:
        if (g_Screnvo.Basic.Mirror)
            m_Calls.mirror->mirrorWindowEnd();
        else
            m_Calls.mirror->mirrorWindowStart();
        updateMenu();
        return;
    case kTagEffect:
        toggleSetting(g_Screnvo.Basic.Effect, [this](bool on) { m_Calls.mouse->setMouseClickMonitor(on); });
        return;
    case kTagScreenKey:
        toggleSetting(g_Screnvo.Basic.ScreenKey, [this](bool on) { m_ScreenKeyboard->show(on); });
        return;
    case kTagMacroStartStop:
        // -1 stands for the start/stop item itself; the macro items below pass their own number
        // from 0 up.
        m_Calls.macros->menuMacro(-1);
        updateMenu();
        return;
    case kTagScreenRec:
        if (m_Calls.recorder->isScreenRecording())
            m_Calls.recorder->screenRecEnd();
        else
            m_Calls.recorder->screenRecStart();
        saveConfig();
        updateMenu();
        return;
    case kTagDataFlush:
        // Set before the rewrite starts, so the menu is already disabled while it runs.
        // dataFlushEnd clears it again.
        g_Screnvo.Controller.DataFlushing = true;
        step("startFlush");
        m_Calls.recorder->screenRecStartFlush();
        return;
    case kTagRecMon:
    case kTagShortcut:
    case kTagZEMServer:
    case kTagDeliveryServer:
        // The numbers are the cases of applyFuncEnable, so the two must be changed together. The
        // global is written before the thread starts, because the thread reads it first thing.
        g_FuncEnableNo = tag == kTagRecMon ? 0 : tag == kTagShortcut ? 1 : tag == kTagZEMServer ? 2 : 3;
        startDlgThread([this] { DlgThread_FuncEnable(); });
        return;
    case kTagRecVideoMon:
        if (g_Screnvo.Basic.RecVideoMon)
            m_RecVideoWindow->recVideoWindowEnd();
        else
            m_RecVideoWindow->recVideoWindowStart();
        return;
    case kTagWebCamera:
        if (g_Screnvo.Basic.WebCamera)
            webCameraEnd();
        else
            webCameraStart();
        return;
    case kTagClipViewer: toggleSetting(g_Screnvo.Basic.ClipViewer, [this](bool on) { showClipViewer(on); }); return;
    case kTagToolBox: toggleSetting(g_Screnvo.Basic.ToolBox, [this](bool on) { m_ToolBox->show(on); }); return;
    default: break;
    }
    if (tag >= kTagMacro && tag < kTagMacro + kMacroCount) {
        m_Calls.macros->menuMacro(tag - kTagMacro);
        return;
    }
    if (tag >= kTagScript && tag < kTagScript + 1000) {
        // The tag range is wider than the list of scripts, so a number at or past the current
        // count is ignored.
        if (tag - kTagScript < g_Screnvo.Shortcut.ScriptNum) m_Calls.scripts->exeScript(tag - kTagScript);
        return;
    }
    if (tag >= kTagEnableDisplay && tag < kTagEnableDisplay + kDisplayMax) {
        if (tag - kTagEnableDisplay >= g_Screnvo.Displays.DisabledNum) return;
        m_DisplayModes->delDisableDisplay(tag - kTagEnableDisplay);
        updateMenu();
        return;
    }
    if (tag < 0 || tag >= kTagEnableDisplay) return;
    // Splits the tag: 2 * kTagDisplayBand + 5 gives display 2 and item 5. The item is either one
    // of two special numbers or a mode number, so mode numbers have to stay clear of both.
    const int d = tag / kTagDisplayBand;
    const int r = tag % kTagDisplayBand;
    if (d >= g_Screnvo.Displays.ModeInfoNum || d >= kDisplayMax) return;
    tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[d];
    if (r == kTagMarkResolution) {
        // Only the first kMarkDisplays displays have a place for a mark. Vendor and model are kept
        // beside the mode number, as the number means something only for that monitor.
        if (d < kMarkDisplays) {
            g_Screnvo.Basic.MarkResNo[d] = info.curmode;
            g_Screnvo.Basic.MarkVendor[d] = info.vendor;
            g_Screnvo.Basic.MarkProduct[d] = info.model;
        }
        saveConfig();
        updateMenu();
    } else if (r == kTagDisableDisplay) {
        m_DisplayModes->addDisableDisplay(d);
        updateMenu();
    } else {
        step("setDisplayMode");
        AppPart(m_Calls.desktop).setDisplayModeNo(info.displayid, r);
        // The screen-change handling that follows rebuilds the menu.
        info.curmode = r;
    }
}

StatusItemLook AppDelegate::statusItemLook() const
{
    StatusItemState s;
    s.macroRecording = AppPart(m_Calls.macros).isMacroRecording();
    s.macroPlaying = AppPart(m_Calls.macros).isMacroPlaying();
    // m_WindowRec is made near the end of the constructor; a look asked for before that counts as
    // not picking.
    s.pickingWindow = m_WindowRec && m_WindowRec->isPicking();
    s.recording = AppPart(m_Calls.recorder).isScreenRecording();
    s.iconblink = m_Settings.m_RecMode.iconblink != 0;
    s.icontext = m_Settings.m_RecMode.icontext != 0;
    s.flushing = g_Screnvo.Controller.DataFlushing;
    s.elapsedMs = AppPart(m_Calls.recorder).recordingElapsedMs();
    s.fileSize = m_CurFileSize;
    return MakeStatusItemLook(s);
}

// Milliseconds since the recording began, or 0 when none is running. The difference is cut to 32
// bits before it is widened, which makes it right across one wrap of the tick: a start at
// 4294967000 and a current tick of 500 give 796. A recording longer than about 49.7 days would
// count from 0 again.
int64_t AppDelegate::recordingElapsedMs() const
{
    if (!m_ScreenRec->isRecording()) return 0;
    // The recording's start tick is a GetTickCount value, which wraps.
    return int64_t(uint32_t(GetTickCount() - m_ScreenRec->startTick()));
}

// Sends the current look to the host; create is true only for the first call, at start-up. The
// file size is read only while recording, so after the end the member keeps the last size read.
void AppDelegate::setupStatusItem(bool create)
{
    if (create) step("statusItem");
    // The recording timer refreshes the item: the size it shows follows
    // the file the recording writes.
    if (m_ScreenRec->isRecording()) m_CurFileSize = m_ScreenRec->fileSize();
    m_Host.setStatusItem(statusItemLook(), create);
}

void AppDelegate::updateStatusItem() { m_Host.refreshStatusItem(); }

void AppDelegate::dataFlushEnd()
{
    // Posted because the recorder reports the end of the rewrite, while the menu reads this flag
    // on the main thread. The posted block captures nothing, so it does not need the controller to
    // exist when it runs.
    m_Host.postToMainThread([] { g_Screnvo.Controller.DataFlushing = false; });
}

}  // namespace screnvo
