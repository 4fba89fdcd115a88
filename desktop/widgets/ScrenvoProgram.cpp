#include "ScrenvoProgram.h"

#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "AppDelegate.h"
#include "ClipViewer.h"
#include "ControllerAreas.h"
#include "ControllerEffects.h"
#include "ControllerMacros.h"
#include "ControllerObservers.h"
#include "ControllerRecVideo.h"
#include "ControllerToolBox.h"
#include "DesktopFolder.h"
#include "DisplayPower.h"
#include "DlgCapture.h"
#include "DlgFuncEnable.h"
#include "DlgScriptSetup.h"
#include "DlgSetupServer.h"
#include "DlgZEMSrvSetup.h"
#include "InputLayer.h"
#include "MirrorCore.h"
#include "MirrorWindow.h"
#include "QSettingsDefaultsStore.h"
#include "RecVideoWindow.h"
#include "ScreenKeyboard.h"
#include "ScrenvoHostQt.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"
#include "SleepLock.h"
#include "WebCamera.h"
#include "WebCameraLinks.h"
#include "WindowToolBox.h"

namespace screnvo {

namespace {

// True when a PulseAudio server accepts a connection on its socket: system
// sound can then be recorded.
bool PulseServerAnswers()
{
    std::string path;
    const char* server = getenv("PULSE_SERVER");
    if (server != nullptr && strncmp(server, "unix:", 5) == 0) {
        path = server + 5;
    } else if (server == nullptr) {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr) return false;
        path = std::string(runtime) + "/pulse/native";
    } else {
        return false;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

}  // namespace

struct ScrenvoProgram::Parts {
    // The desktop: system sound when a PulseAudio server answers, the main
    // screen's pixel ratio, the window framework's records and the
    // observers of the running controller.
    class Desktop final : public ProgramDesktop {
    public:
        explicit Desktop(Parts& p) : m_P(p) {}
        int osMajorVersion() override
        {
            return PulseServerAnswers() ? kOsMajorWithSystemSound : kOsMajorWithoutSystemSound;
        }
        double hiDpiRatio() override
        {
            QScreen* screen = QGuiApplication::primaryScreen();
            return screen ? screen->devicePixelRatio() : 1.0;
        }
        void bindFrameworkSettings() override { BindFrameworkSettings(m_P.appPtr ? m_P.appPtr->m_HiDpiRatio : 1.0); }
        void installObservers() override
        {
            if (m_P.appPtr) m_P.observers = std::make_unique<ControllerObservers>(*m_P.appPtr);
        }

    private:
        Parts& m_P;
    };

    QSettingsDefaultsStore store;
    ScrenvoHostQt host;
    AppDelegate* appPtr = nullptr;
    // Screen changes (the display layer's RandR notifications) and
    // logind's sleep and wake, installed by start-up.
    std::unique_ptr<ControllerObservers> observers;
    std::unique_ptr<Desktop> desktop;
    // The tool box's sleep lock; it outlives the script runner that takes
    // and drops it.
    SleepLock sleepLock;
    std::unique_ptr<ControllerMacros> macros;
    std::unique_ptr<ControllerEffects> effects;
    std::unique_ptr<ControllerRecDialogs> recDialogs;
    std::unique_ptr<CMirrorController> mirror;
    std::unique_ptr<IAppMirror> appMirror;
    DlgSetupCalls setupCalls;
    std::unique_ptr<ControllerDialogs> dialogs;
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<WebCamera> webCamera;
    std::unique_ptr<ScreenKeyboard> screenKeyboard;
    std::unique_ptr<RecVideoWindow> recVideoWindow;
    ToolBoxLinks toolBoxLinks;
    std::unique_ptr<WindowToolBox> toolBox;
    ClipViewerLinks clipLinks;
    std::unique_ptr<ClipViewer> clipViewer;
};

ScrenvoProgram::ScrenvoProgram() : m(std::make_unique<Parts>())
{
    Parts& p = *m;
    AppCalls calls = AppCalls::Defaults();
    p.desktop = std::make_unique<Parts::Desktop>(p);
    calls.desktop = p.desktop.get();
    // Key macros record raw keys and post keys on this X display.
    p.macros = std::make_unique<ControllerMacros>(zem::input::Input(), p.host, p.appPtr);
    calls.macros = p.macros.get();
    // The scripts, their setup dialog on the controller's dialog thread.
    calls.scripts = p.macros.get();
    // "画面収録を開始..." asks the recording dialog on the recording's
    // dialog thread; area recordings put the overlay on the display and
    // ask its dialogs.
    p.recDialogs = std::make_unique<ControllerRecDialogs>(p.appPtr);
    calls.recDialogs = p.recDialogs.get();
    // Click rings, extra buttons as keys, the middle click and the wheel
    // reversal on this X display; ended after the controller, which puts
    // the reversed mice back at quit.
    p.effects = std::make_unique<ControllerEffects>(zem::input::Input(), p.host);
    calls.mouse = p.effects.get();
    // The magnifier, opened from the menu, its hot keys or start-up.
    p.mirror = MakeMirrorController(
        [&p] {
            if (p.appPtr) p.appPtr->saveConfig();
        },
        [&p] {
            if (p.appPtr) p.appPtr->updateMenu();
        });
    p.appMirror = MakeAppMirror(*p.mirror);
    calls.mirror = p.appMirror.get();
    // The preferences and the function enable dialog, run on the
    // controller's dialog threads.
    p.setupCalls = DlgSetupCalls::Defaults();
    p.setupCalls.store = &p.store;
    p.setupCalls.resolution.updateMenu = [&p] {
        if (p.appPtr) p.appPtr->updateMenu();
    };
    p.setupCalls.resolution.saveConfig = [&p] {
        if (p.appPtr) p.appPtr->saveConfig();
    };
    p.setupCalls.updateMirrorStyle = [m = p.mirror.get()](bool on) { m->updateMyStyle(on); };
    p.setupCalls.updateWorkspaceBehavior = [&p] {
        if (p.appPtr) p.appPtr->screenKeyboard().updateWorkspaceBehavior();
    };
    p.setupCalls.updateMenu = p.setupCalls.resolution.updateMenu;
    p.setupCalls.wheelReversalAvailable = [fx = p.effects.get()] { return fx->wheelReversalAvailable(); };
    p.dialogs = std::make_unique<ControllerDialogs>(p.setupCalls);
    calls.preferences = p.dialogs.get();
    calls.functionSwitches = p.dialogs.get();
    p.app = std::make_unique<AppDelegate>(p.store, p.host, std::move(calls));
    AppDelegate& app = *p.app;
    p.appPtr = &app;
    // The function enable dialog's set-up buttons for the two servers open
    // the server settings dialogs (no parent, modal for the modal style).
    SetFuncSetupDialog(kFuncZEMServer, [] {
        auto dlg = std::make_shared<DlgZEMSrvSetup>();
        return int(dlg->doDialog(nullptr, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType)));
    });
    SetFuncSetupDialog(kFuncDeliveryServer, [&app] {
        auto dlg = std::make_shared<DlgSetupServer>();
        const bool modal = IsModalDialogStyle(g_Screnvo.Basic.WindowBkType);
        dlg->m_UseModalSubDialogs = modal;
        dlg->m_OsMajorVersion = app.osMajorVersion();
        return int(dlg->doDialog(nullptr, modal));
    });
    tagDlgCaptureLinks& recLinks = DlgCaptureLinks();
    recLinks.displayNames = RecTargetDisplayNames;
    recLinks.systemSound = [&app] { return app.osMajorVersion() == kOsMajorWithSystemSound; };
    recLinks.desktopFolder = DesktopFolder;
    recLinks.dialogStyle = [] { return int(g_Screnvo.Basic.WindowBkType); };
    // The camera window, made at launch like every tool, reaching the
    // controller's settings through its links.
    tagWebCamLinks& camLinks = WebCamLinks();
    camLinks.deliveryOn = [] { return g_Screnvo.Basic.DeliveryWebCam != 0; };
    camLinks.setDeliveryOn = [](bool on) {
        g_Screnvo.Basic.DeliveryWebCam = on ? 1 : 0;
        PublishRecSwitches();
    };
    camLinks.putFrame = DeliveryServer_PutFrame;
    camLinks.cameraSound = [&app](const uint8_t* pcm, int32_t bytes) {
        if (bytes > 0) app.xferSound(kSoundWebCam, pcm, uint32_t(bytes));
    };
    camLinks.dialogStyle = [] { return int(g_Screnvo.Basic.WindowBkType); };
    camLinks.desktopFolder = DesktopFolder;
    camLinks.cameraHidden = [&app] {
        g_Screnvo.Basic.WebCamera = 0;
        PublishRecSwitches();
        app.updateMenu();
    };
    p.webCamera = std::make_unique<WebCamera>();
    app.setWebCamera(p.webCamera.get());
    // The global hot keys on this X display, registered by start-up.
    app.useHotKeys(zem::input::Input());
    // The on-screen keyboard; gone before the controller.
    p.screenKeyboard = std::make_unique<ScreenKeyboard>([&app] { app.updateMenu(); });
    // The recording monitor, the recorder's frame sink.
    p.recVideoWindow = std::make_unique<RecVideoWindow>(ControllerRecVideoLinks(app, p.host));
    // The tool box; its switches run on the script runner.
    p.toolBoxLinks = ControllerToolBoxLinks(app, p.host, p.macros->scripts(), p.sleepLock, zem::input::Input(),
                                            [] { return DisplayPowerForce(false); });
    p.toolBox = std::make_unique<WindowToolBox>(p.toolBoxLinks);
    p.macros->setUpdateToolBox([t = p.toolBox.get()] { t->updateDialog(); });
    // The clip viewer, made at launch, its window placed at its first show.
    p.clipLinks.updateMenu = [&app] { app.updateMenu(); };
    p.clipLinks.saveConfig = [&app] { app.saveConfig(); };
    p.clipViewer = std::make_unique<ClipViewer>(p.clipLinks);
    app.setTools(p.screenKeyboard.get(), p.recVideoWindow.get(), p.webCamera.get(), p.clipViewer.get(),
                 p.toolBox.get());
    p.host.attach(&app);
}

void ScrenvoProgram::launch()
{
    Parts& p = *m;
    AppDelegate& app = *p.app;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&app] { app.applicationWillTerminate(); });
    app.applicationDidFinishLaunching();
    RestoreSleepLock(app, p.host, p.macros->scripts(), p.sleepLock, *p.toolBox);
}

ScrenvoProgram::~ScrenvoProgram()
{
    Parts& p = *m;
    p.macros->setUpdateToolBox({});
    // The clip viewer goes before the controller that points at it.
    p.app->setTools(p.screenKeyboard.get(), p.recVideoWindow.get(), p.webCamera.get(), nullptr, p.toolBox.get());
    // The camera window goes before the controller that points at it.
    p.app->setWebCamera(nullptr);
    DlgCaptureLinks() = {};
    p.app->setRecVideoWindow(nullptr);
    p.mirror.reset();
    p.observers.reset();
    p.appPtr = nullptr;
    p.host.attach(nullptr);
    p.clipViewer.reset();
    p.toolBox.reset();
    p.recVideoWindow.reset();
    p.screenKeyboard.reset();
    p.webCamera.reset();
    p.app.reset();
    p.effects.reset();
    p.macros.reset();
}

AppDelegate& ScrenvoProgram::app() { return *m->app; }
ScrenvoHostQt& ScrenvoProgram::host() { return m->host; }
const DlgSetupCalls& ScrenvoProgram::setupCalls() const { return m->setupCalls; }
const ClipViewerLinks& ScrenvoProgram::clipViewerLinks() const { return m->clipLinks; }
const ToolBoxLinks& ScrenvoProgram::toolBoxLinks() const { return m->toolBoxLinks; }

}  // namespace screnvo
