// Screnvo: the menu-bar program. Its only permanent interface is the status
// item; the controller starts the tools and servers the settings ask for.
//
// Made in this order and destroyed in reverse: the application object, the
// globals, the program (ScrenvoProgram: settings file, host, controller,
// tools).
// SIGTERM, SIGINT and SIGHUP end the event loop like the quit item, so the
// quit sequence (settings saved, switched-off displays switched on) runs at
// a session's logout too, whatever windows are open.

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

#include "MyModalDialog.h"
#include "ScrenvoProgram.h"
#include "ScrenvoState.h"
#include "winport.h"

using namespace screnvo;

namespace {

// Written by QuitSignalCaught: a quit signal that reached a thread which
// unblocked it (a library's own thread) instead of the signalfd. At
// namespace scope because a signal handler is handed no object.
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

    ScrenvoStateInit();
    int rc = 0;
    {
        ScrenvoProgram program;
        program.launch();
        rc = QApplication::exec();
        // Dialog threads use the program's objects: ended while they exist.
        EndProgramDlgThreads("Screnvo");
    }
    ScrenvoStateShutdown();
    if (sfd >= 0) close(sfd);
    return rc;
}
