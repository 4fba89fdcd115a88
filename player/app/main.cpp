// ZEMPlayer: the movie player's window program.
//
// The process-wide objects are made in the order the program depends on
// and destroyed in reverse: the command queue (made at static
// initialisation, never destroyed: the command thread may still wait on it),
// then the program's objects (PlayerProgram: the playback engine, the
// movie-handle layer, the sharing, the application object, the web
// application).

#include <QApplication>
#include <cstdlib>
#include <cstring>

#include "AppDelegate.h"
#include "AppLayout.h"
#include "MyModalDialog.h"
#include "PlayerProgram.h"
#include "winport.h"

using namespace zemplayer;

int main(int argc, char** argv)
{
    // First: thread stacks and pool sizes of the window programs.
    SetZemProgram(ZemProgram::ZEMPlayer);
    // Before the application object: the menu bar asks for a global menu on
    // the session bus, which would start a bus of its own where none runs.
    if (MenuBarStaysInWindow(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR")))
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar, true);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZEMPlayer"));
    QApplication::setQuitOnLastWindowClosed(true);

    // The file to open comes as the first argument that is no option.
    const char* launchFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0) {
            launchFile = argv[i];
            break;
        }
    }

    int rc = 0;
    {
        PlayerProgram program;
        program.App().applicationDidFinishLaunching(launchFile);
        rc = QApplication::exec();
        // Dialog threads use the program's objects: ended while they exist.
        EndProgramDlgThreads("ZEMPlayer");
    }
    return rc;
}
