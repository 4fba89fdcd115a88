#pragma once
// CWebServer: the player's web application on CHttpServer. A browser on the
// local network remote-controls playback (/rc), browses the library
// (/libfolder) and sets play options (/option), or listens to the player's
// sound (web audio). Requests that change the player become commands on the
// command queue; the JSON replies read the controller's state after those
// commands have run.
//
// What a browser may reach: only requests whose Host (and Origin, when
// present) name this machine, so a page on the internet whose name is
// re-pointed here cannot read the library; only library paths that stay
// inside the library folder once symbolic links are resolved.
//
// Threads: Start and Stop on the main thread; the routing on the server's
// connection threads, several at once. Web-remote requests run one at a time
// under the request mutex, including the waits for their commands. The open
// movie and the engine are read under the controller's movie lock, which the
// command thread holds while it opens and closes them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "WebAudio.h"
#include "winport.h"

class CFileObj;
class CHttpServer;
class CQue;
class IVideoFile;
struct tagHttpRequest;

namespace zemplayer {

class IAppDelegate;

// The modes the router follows at every request: the web remote is on (set
// by the controller's menu action), web audio is on (the sound output is the
// web page). The server runs while either is set. Written by the main
// thread, read by the connection threads.

// The library view as the web application sees it: its folder model, its
// lock, and the moves the remote asks of it. The library view implements it.
class IWebLibrary {
public:
    virtual ~IWebLibrary() = default;
    // The view's (recursive) mutex: the folder model has no lock of its own,
    // and the command thread and the drawing read it too.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // ---- the folder model (entry indexes count folders too) ----
    virtual void SetDir(const char* path) = 0;
    virtual int GetCount() = 0;
    virtual bool IsFolderEntry(int index) = 0;
    // 0 none, 1 ZEM or AVI, 2 other movie.
    virtual int GetMovieType(int index) = 0;
    // Milliseconds; -1 none.
    virtual int64_t GetSuspendPos(int index) = 0;
    virtual const CFileObj* GetFileObj(int index) = 0;
    // The entry's file name; never NULL for an index in range.
    virtual const char* GetEntryName(int index) = 0;
    // Real path of the shown folder; "" when there is none.
    virtual std::string GetCurDirPath() = 0;
    // Entry index of the file in the shown folder; negative when absent.
    virtual int FindEntry(const CFileObj* file) = 0;
    // ---- the view ----
    // Shows the folder of the file and marks it.
    virtual void SyncToFilePath(const CFileObj* file) = 0;
    // Makes the entry the view's current one (m_CurObj).
    virtual void SetCurObj(int index) = 0;
    // The long-lived event behind a play start (m_CmdWaitEvent).
    virtual HANDLE CmdWaitEvent() = 0;
};

class CWebServer {
public:
    static constexpr const char* kServerName = "Screnvo/1.00";
    // Name of the library's top level in the listing and the state replies.
    static constexpr const char* kLibraryName = "ライブラリ";

    // The collaborators are not owned and outlive the object; `library` may
    // be NULL (the library routes then answer 404).
    CWebServer(IAppDelegate* app, IVideoFile* engine, CQue* cmdQue, IWebLibrary* library);
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // True when the server runs (also when it ran already); false when it
    // could not listen (it is then stopped). Port 0 takes a free port.
    bool Start(uint32_t port, uint32_t slotCount);
    void Stop();
    bool IsRunning() const;
    uint32_t GetPort() const;
    // Connections the server holds now, each in one of its slots.
    uint32_t GetConnectionCount() const;

    void SetLibrary(IWebLibrary* library);

    // Web audio: the web format from the settings byte (drops the current
    // block), and one block of the sound output. While the server runs it
    // is CSound's web sound sink, so the blocks come by themselves.
    void SetAudioParam(uint8_t settings) { m_Audio.SetAudioParam(settings); }
    bool PutSound(const void* pcm, int32_t bytes, int32_t rate, int32_t channels, int32_t bits)
    {
        return m_Audio.PutSound(pcm, bytes, rate, channels, bits);
    }
    CWebAudio& Audio() { return m_Audio; }

    // The CHttpServer callback (owner: the CWebServer).
    static int OnHttpRequest(tagHttpRequest* request);
    // Fills the reply of one GET or HEAD request; returns the body length.
    int Route(tagHttpRequest* request);

private:
    int RouteRemote(tagHttpRequest* request, const std::string& path);
    std::string ListLibrary(const char* query);
    std::string GetOption();
    std::string SetOption(const char* query);
    std::string ControllerState();
    std::string ChangeFile(const char* query);
    std::string Control(const char* query);
    std::string PlayingState();
    // The open movie as the command thread last left it: a copy of its file
    // object (NULL when none is open) and its length.
    struct tagOpenMovie {
        std::unique_ptr<CFileObj> file;
        double allSec = 0.0;
    };
    tagOpenMovie OpenMovie();
    // Posts CMD_SYNC with an event of its own and waits until it has run.
    void SyncCommands();
    const char* LibPath() const;

    IAppDelegate* m_App;
    IVideoFile* m_Engine;
    CQue* m_CmdQue;
    std::atomic<IWebLibrary*> m_Library;
    CWebAudio m_Audio;
    std::mutex m_RequestMutex;  // serialises RouteRemote: one remote-control request at a time
    // The library folder and this computer's name as the request being
    // served found them when it started (guarded by m_RequestMutex).
    std::string m_RequestLibPath;
    std::string m_RequestServerName;
    std::unique_ptr<CHttpServer> m_Server;
};

}  // namespace zemplayer
