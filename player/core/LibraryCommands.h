#pragma once
// The library, file and network commands of the command thread: showing
// the library in the main window or its own window, walking its folders,
// making thumbnails one per command, the file operations (output, add,
// paste, move, convert, repair, split, record, wake and sleep a server) and
// applying the network settings.
//
// The handlers are registered with the command table (SetPlayerCmdHandler)
// and, like every handler, never free the parameter: the thread frees it by
// the kind table afterwards (for a paste that is the view's clearCutObj).
// They use PlayerState().m_AppDelegate for the controller and the host for what only the
// program's window has.
//
// Threads: the handlers run on the command thread; registration happens
// before the thread starts.

#include <cstdint>
#include <string>

class CFileData;
class CFileObj;

namespace zemplayer {

class ILibrarySharing;
class ILibraryView;

class ILibraryCommandHost {
public:
    virtual ~ILibraryCommandHost() = default;
    // The library view (never NULL while registered).
    virtual ILibraryView* LibraryView() = 0;
    // Opens the library in its own window, or closes it (g_WindowLibraryOn
    // follows at once; the window work runs on the main thread).
    virtual void OpenLibraryWindow() = 0;
    virtual void CloseLibraryWindow() = 0;
    // Closes the engine under the controller's lock; m_FileObj stays chosen.
    virtual void CloseEngine() = 0;
    // The engine's position of the open movie in seconds.
    virtual double EngineCurSec() = 0;
    // The library server runs, or no longer runs (the title shows it).
    virtual void SetLibServerRunning(bool running) = 0;
    // The first use of the library: the proposed folder and the questions
    // for a folder to be made or an existing one to be used.
    virtual std::string NewLibFolderPath() = 0;
    virtual std::string NewLibFolderMessage() = 0;
    virtual std::string OldLibFolderMessage() = 0;
};

// Applies the network settings to the sharing: starts the library server
// (restarts it when its settings changed) or stops it, tells `host` (may be
// NULL) whether it runs, and logs the remote library client on or off. The
// launch calls it before the command thread starts, CMD_REFRESH_SERVERS on
// the command thread; never both at once. The logon may wait up to 2 s for
// the configured servers to answer.
void ApplyLibrarySharing(ILibraryCommandHost* host);

// Registers the handlers with `host`, or unregisters them (NULL).
void RegisterLibraryCommands(ILibraryCommandHost* host);

// The sharing classes the network command applies; NULL gives the null
// sharing. Set before the command thread starts.
void SetLibrarySharing(ILibrarySharing* sharing);
// The sharing set now (NULL while the null sharing stands in).
ILibrarySharing* GetLibrarySharing();

// The routines the file commands call, replaceable as a whole (NULL gives
// the program's routines of FileRoutines.h and LibraryOperations.h).
struct tagLibraryRoutines {
    void (*copyFiles)(const char* title, CFileObj* const* list, int count, CFileObj* dir, CFileData* const* records,
                      int recordCount, int depth);
    void (*moveFiles)(const char* title, CFileObj* const* list, int count, CFileObj* dir, CFileData* const* records,
                      int recordCount, int depth);
    void (*moveFilesToLibrary)(CFileObj* const* list, int count, CFileObj* dir);
    void (*linkFilesToLibrary)(CFileObj* const* list, int count, CFileObj* dir);
    void (*convertToDCT)(const char* title, CFileObj* const* list, int count);
    void (*convertToMP4)(const char* title, CFileObj* const* list, int count);
    void (*repairMovies)(const char* title, CFileObj* const* list, int count);
    void (*splitMovie)(const char* title, int index, double seconds);
    void (*recordAudio)();
    void (*makeServerOnline)(CFileObj* server);
    bool (*sleepServer)(CFileObj* server);
};
void SetLibraryRoutines(const tagLibraryRoutines* routines);

}  // namespace zemplayer
