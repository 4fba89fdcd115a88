// Screnvo: the menu-bar program. Its only permanent interface is the status
// item; the controller starts the tools and servers the settings ask for.
//
// Made in this order and destroyed in reverse: the application object, the
// globals, the settings file, the host (status item), the controller.
// SIGTERM, SIGINT and SIGHUP end the event loop like the quit item, so the
// quit sequence (settings saved, switched-off displays switched on) runs at
// a session's logout too, whatever windows are open.

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/signalfd.h>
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
#include "DlgSetup.h"
#include "DlgSetupServer.h"
#include "DlgZEMSrvSetup.h"
#include "InputLayer.h"
#include "MirrorCore.h"
#include "MirrorWindow.h"
#include "QSettingsDefaultsStore.h"
#include "RecVideoWindow.h"
#include "ScreenKeyboard.h"
#include "ScrenvoGlobals.h"
#include "ScrenvoHostQt.h"
#include "ServerGlue.h"
#include "WebCamera.h"
#include "WebCameraLinks.h"
#include "winport.h"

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

// Written by QuitSignalCaught: a quit signal that reached a thread which
// unblocked it (a library's own thread) instead of the signalfd.
int g_QuitPipe[2] = {-1, -1};

void QuitSignalCaught(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_QuitPipe[1], &byte, 1);
    errno = saved;
}

// Every quit signal that is not ignored (nohup's SIGHUP stays ignored) gets
// QuitSignalCaught, so none can end the process without its quit sequence.
void CatchQuitSignals()
{
    if (pipe2(g_QuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = QuitSignalCaught;
        act.sa_flags = SA_RESTART;
        sigfillset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

// Reads what `fd` (the signalfd or the pipe) holds and ends the event loop.
// exit(), not quit(): Qt's quit first asks every window to close, and a
// window that refuses (the camera window hides itself instead of closing)
// would cancel the quit and leave the program running.
void QuitOnSignal(int fd)
{
    char buf[sizeof(signalfd_siginfo)];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    SetZemProgram(ZemProgram::Screnvo);
    // Blocked before any thread starts, so every thread leaves them to the
    // signalfd read on the main thread.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    CatchQuitSignals();

    // An X11 program: under Wayland it runs on XWayland.
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "xcb", 1);
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (strcmp(platform, "xcb") == 0 && (getenv("DISPLAY") == nullptr || *getenv("DISPLAY") == '\0')) {
        fprintf(stderr, "Screnvo: no X display (DISPLAY is not set). Start it in a desktop session, or under "
                        "scripts/xsession.sh --wm --tray.\n");
        return 1;
    }

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Screnvo"));
    QApplication::setQuitOnLastWindowClosed(false);

    const int sfd = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier quitNotifier(sfd, QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &qapp, [sfd] { QuitOnSignal(sfd); });
    std::unique_ptr<QSocketNotifier> caughtNotifier;
    if (g_QuitPipe[0] >= 0) {
        caughtNotifier = std::make_unique<QSocketNotifier>(g_QuitPipe[0], QSocketNotifier::Read);
        QObject::connect(caughtNotifier.get(), &QSocketNotifier::activated, &qapp, [] { QuitOnSignal(g_QuitPipe[0]); });
    }

    ScrenvoGlobalsInit();
    int rc = 0;
    {
        QSettingsDefaultsStore store;
        ScrenvoHostQt host;
        AppCalls calls = AppCalls::Defaults();
        calls.osMajorVersion = [] {
            return PulseServerAnswers() ? kOsMajorWithSystemSound : kOsMajorWithoutSystemSound;
        };
        calls.hiDpiRatio = [] {
            QScreen* screen = QGuiApplication::primaryScreen();
            return screen ? screen->devicePixelRatio() : 1.0;
        };
        AppDelegate* appPtr = nullptr;
        calls.bindFrameworkSettings = [&appPtr] { BindFrameworkSettings(appPtr ? appPtr->m_HiDpiRatio : 1.0); };
        // Screen changes (the display layer's RandR notifications) and
        // logind's sleep and wake, installed by start-up.
        std::unique_ptr<ControllerObservers> observers;
        calls.installObservers = [&appPtr, &observers] {
            if (appPtr) observers = std::make_unique<ControllerObservers>(*appPtr);
        };
        // The tool box's sleep lock; it outlives the script runner that
        // takes and drops it.
        SleepLock sleepLock;
        // Key macros record raw keys and post keys on this X display.
        ControllerMacros macros(zem::input::Input(), host, appPtr);
        macros.addTo(calls);
        // "画面収録を開始..." asks the recording dialog on the recording's
        // dialog thread.
        calls.recDialog = RunRecordingDialog;
        calls.scriptSetupDialog = RunScriptSetupDialog;
        // Area recordings: the overlay on the display and its dialogs.
        AddAreaSelectionCalls(calls, appPtr);
        // Click rings, extra buttons as keys, the middle click and the
        // wheel reversal on this X display; ended after the controller, which
        // puts the reversed mice back at quit.
        ControllerEffects effects(zem::input::Input(), host);
        effects.addTo(calls);
        // The magnifier, opened from the menu, its hot keys or start-up.
        auto mirror = MakeMirrorController(
            [&appPtr] {
                if (appPtr) appPtr->saveConfig();
            },
            [&appPtr] {
                if (appPtr) appPtr->updateMenu();
            });
        AddMirrorCalls(calls, *mirror);
        // The preferences and the function enable dialog, run on the
        // controller's dialog threads.
        DlgSetupCalls setupCalls = DlgSetupCalls::Defaults();
        setupCalls.store = &store;
        setupCalls.resolution.updateMenu = [&appPtr] {
            if (appPtr) appPtr->updateMenu();
        };
        setupCalls.resolution.saveConfig = [&appPtr] {
            if (appPtr) appPtr->saveConfig();
        };
        setupCalls.updateMirrorStyle = [m = mirror.get()](bool on) { m->updateMyStyle(on); };
        setupCalls.updateWorkspaceBehavior = [&appPtr] {
            if (appPtr) appPtr->screenKeyboard().updateWorkspaceBehavior();
        };
        setupCalls.updateMenu = setupCalls.resolution.updateMenu;
        setupCalls.wheelReversalAvailable = calls.wheelReversalAvailable;
        calls.setupDialog = [setupCalls] { return RunSetupDialog(setupCalls); };
        calls.funcEnableDialog = RunFuncEnableDialog;
        AppDelegate app(store, host, std::move(calls));
        appPtr = &app;
        // The function enable dialog's set-up buttons for the two servers open
        // the server settings dialogs (no parent, modal for the modal style).
        SetFuncSetupDialog(kFuncZEMServer, [] {
            auto dlg = std::make_shared<DlgZEMSrvSetup>();
            return int(dlg->doDialog(nullptr, IsModalDialogStyle(Basic_WindowBkType)));
        });
        SetFuncSetupDialog(kFuncDeliveryServer, [&app] {
            auto dlg = std::make_shared<DlgSetupServer>();
            const bool modal = IsModalDialogStyle(Basic_WindowBkType);
            dlg->m_UseModalSubDialogs = modal;
            dlg->m_OsMajorVersion = app.osMajorVersion();
            return int(dlg->doDialog(nullptr, modal));
        });
        tagDlgCaptureLinks& recLinks = DlgCaptureLinks();
        recLinks.displayNames = RecTargetDisplayNames;
        recLinks.systemSound = [&app] { return app.osMajorVersion() == kOsMajorWithSystemSound; };
        recLinks.desktopFolder = DesktopFolder;
        recLinks.dialogStyle = [] { return int(Basic_WindowBkType); };
        // The camera window, made at launch like every tool, reaching the
        // controller's settings through its links.
        tagWebCamLinks& camLinks = WebCamLinks();
        camLinks.deliveryOn = [] { return Basic_DeliveryWebCam != 0; };
        camLinks.setDeliveryOn = [](bool on) { Basic_DeliveryWebCam = on ? 1 : 0; };
        camLinks.putFrame = DeliveryServer_PutFrame;
        camLinks.cameraSound = [&app](const uint8_t* pcm, int32_t bytes) {
            if (bytes > 0) app.xferSound(kSoundWebCam, pcm, uint32_t(bytes));
        };
        camLinks.dialogStyle = [] { return int(Basic_WindowBkType); };
        camLinks.desktopFolder = DesktopFolder;
        camLinks.cameraHidden = [&app] {
            Basic_WebCamera = 0;
            app.updateMenu();
        };
        WebCamera webCamera;
        app.setWebCamera(&webCamera);
        // The global hot keys on this X display, registered by start-up.
        app.useHotKeys(zem::input::Input());
        // The on-screen keyboard; gone before the controller.
        ScreenKeyboard screenKeyboard([&app] { app.updateMenu(); });
        // The recording monitor, the recorder's frame sink.
        RecVideoWindow recVideoWindow(ControllerRecVideoLinks(app, host));
        // The tool box; its switches run on the script runner.
        WindowToolBox toolBox(ControllerToolBoxLinks(app, host, macros.scripts(), sleepLock, zem::input::Input(),
                                                     [] { return DisplayPowerForce(false); }));
        macros.setUpdateToolBox([&toolBox] { toolBox.updateDialog(); });
        // The clip viewer, made at launch, its window placed at its first show.
        ClipViewerLinks clipLinks;
        clipLinks.updateMenu = [&app] { app.updateMenu(); };
        clipLinks.saveConfig = [&app] { app.saveConfig(); };
        ClipViewer clipViewer(std::move(clipLinks));
        app.setTools(&screenKeyboard, &recVideoWindow, &webCamera, &clipViewer, &toolBox);
        host.attach(&app);
        QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &qapp, [&app] { app.applicationWillTerminate(); });
        app.applicationDidFinishLaunching();
        RestoreSleepLock(app, host, macros.scripts(), sleepLock, toolBox);
        rc = QApplication::exec();
        macros.setUpdateToolBox({});
        // The clip viewer goes before the controller that points at it.
        app.setTools(&screenKeyboard, &recVideoWindow, &webCamera, nullptr, &toolBox);
        // The camera window goes before the controller that points at it.
        app.setWebCamera(nullptr);
        DlgCaptureLinks() = {};
        app.setRecVideoWindow(nullptr);
        mirror.reset();
        observers.reset();
        appPtr = nullptr;
        host.attach(nullptr);
    }
    ScrenvoGlobalsShutdown();
    if (sfd >= 0) close(sfd);
    return rc;
}
