#pragma once
// The program's objects as main() wires them, kept in one place so that the
// wiring test builds exactly what the program runs: the playback engine
// (g_VideoFile), the movie-handle layer, the library sharing (server and
// remote library client), the controller with its window, and the web
// application over the library view.
//
// Threads: made, launched and destroyed on the main thread, with the
// QApplication alive; one at a time in a process.

#include <memory>

#include "VideoFile.h"
#include "ZEMPlayerJNI.h"

namespace zemplayer {

class AppDelegate;
class CLibrarySharing;
class PlayerWebServer;
class ThumbnailViewWebLibrary;

class PlayerProgram {
public:
    PlayerProgram();
    // Takes the web application and the sharing back from the controller
    // and the command table before they go.
    ~PlayerProgram();
    PlayerProgram(const PlayerProgram&) = delete;
    PlayerProgram& operator=(const PlayerProgram&) = delete;

    AppDelegate& App() { return *m_App; }
    PlayerWebServer& Web() { return *m_Web; }
    CLibrarySharing& Sharing() { return *m_Sharing; }

private:
    CVideoFile m_VideoFile;
    CZEMPlayerJNI m_PlayerJNI;
    std::unique_ptr<CLibrarySharing> m_Sharing;
    std::unique_ptr<AppDelegate> m_App;
    std::unique_ptr<ThumbnailViewWebLibrary> m_WebLibrary;
    std::unique_ptr<PlayerWebServer> m_Web;
};

}  // namespace zemplayer
