// ZEMPlayer: the movie player's window program.
//
// The process-wide objects are made here in the order the program depends
// on and destroyed in reverse: the command queue (made at static
// initialisation, never destroyed: the command thread may still wait on it),
// the playback engine, the movie-handle layer, then the application object.

#include <QApplication>
#include <cstring>

#include "AppDelegate.h"
#include "LibraryCommands.h"
#include "LibrarySharingNet.h"
#include "PlayerCommands.h"
#include "PlayerWebServer.h"
#include "ThumbnailViewWebLibrary.h"
#include "VideoFile.h"
#include "ZEMPlayerJNI.h"
#include "winport.h"

int main(int argc, char** argv)
{
    // First: thread stacks and pool sizes of the window programs.
    SetZemProgram(ZemProgram::ZEMPlayer);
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

    CVideoFile videoFile;
    g_VideoFile = &videoFile;
    CZEMPlayerJNI playerJNI;
    int rc = 0;
    {
        // The library server and the remote library client, as the network
        // settings start them; they outlive the window's commands.
        CLibrarySharing sharing(g_PlayerCmdQue);
        SetLibrarySharing(&sharing);
        AppDelegate app(&videoFile, g_PlayerCmdQue);
        ThumbnailViewWebLibrary webLibrary(&app.Library());
        PlayerWebServer web(&app, &videoFile, g_PlayerCmdQue, &webLibrary);
        app.SetWebServer(&web);
        app.applicationDidFinishLaunching(launchFile);
        rc = QApplication::exec();
        app.SetWebServer(nullptr);
        SetLibrarySharing(nullptr);
    }
    g_VideoFile = nullptr;
    return rc;
}
