/*
 * Carries out the harness's web verbs by setting the web mode flags in PlayerState and creating or
 * ending one CWebServer to match them. The server works on the fake application, the shared
 * command queue and a library adapter that forwards its queries to a folder model. The library
 * folder is read from the settings when a server is created, so web-library has to run before the
 * first mode is switched on.
 */
#include "harness_web.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerFolderHost.h"
#include "PlayerState.h"
#include "VideoFile.h"
#include "WebServer.h"

using namespace zemplayer;

namespace {

// The library view's side of the web remote over a real folder model.
class FilerWebLibrary final : public IWebLibrary {
public:
    FilerWebLibrary(const char* libPath, IThumbnailView* view)
        : m_Top(libPath), m_Filer(new CPlayerFolderHost(), nullptr, nullptr, nullptr), m_View(view)
    {
        m_Filer.SetTopDir(&m_Top);
    }
    // The other methods take no lock themselves, so a caller brackets a run of calls, such as
    // SetDir followed by GetCount, with Lock and Unlock. The mutex is recursive: one thread may
    // nest the pair, but each Lock needs its own Unlock.
    void Lock() override { m_Mutex.lock(); }
    void Unlock() override { m_Mutex.unlock(); }
    void SetDir(const char* path) override { m_Filer.SetDir(path); }
    int GetCount() override { return m_Filer.GetCount(); }
    bool IsFolderEntry(int index) override { return m_Filer.IsFolderEntry(index) != 0; }
    int GetMovieType(int index) override { return m_Filer.GetMovieType(index); }
    int64_t GetSuspendPos(int index) override { return m_Filer.GetSuspendPos(index); }
    const CFileObj* GetFileObj(int index) override { return m_Filer.GetFileObj(index); }
    const char* GetEntryName(int index) override
    {
        CFileData* entry = m_Filer.GetEntry(index);
        return entry != nullptr ? entry->m_Name : "";
    }
    std::string GetCurDirPath() override
    {
        CFileObj* dir = m_Filer.GetCurDir();
        return dir != nullptr ? dir->GetRealPath() : "";
    }
    int FindEntry(const CFileObj* file) override { return m_Filer.FindEntry(file); }
    void SyncToFilePath(const CFileObj* file) override
    {
        std::string path = file->GetRealPath();
        const size_t slash = path.rfind('/');
        // Goes to the file's parent folder: "/movies/a.zem" has its last slash at 7, which gives
        // "/movies". With the slash at 0 or none at all, the current folder stays as it is.
        if (slash != std::string::npos && slash > 0) m_Filer.SetDir(path.substr(0, slash).c_str());
    }
    void SetCurObj(int index) override { m_CurObj = index; }
    HANDLE CmdWaitEvent() override { return m_View->CmdWaitEvent(); }

private:
    CFileObj m_Top;
    CQrvFiler m_Filer;
    IThumbnailView* m_View;
    std::recursive_mutex m_Mutex;
    int m_CurObj = -1;
};

std::atomic<bool> g_ServeInterrupted{false};

extern "C" void InterruptServe(int) { g_ServeInterrupted = true; }

}  // namespace

// Members are destroyed in reverse order, so web goes before the library whose raw pointer it was
// given. Keep library declared above web.
struct HarnessWeb::Impl {
    FakeAppDelegate* app;
    std::function<void(const std::string&)> emit;
    std::function<void()> start;
    std::unique_ptr<FilerWebLibrary> library;
    std::unique_ptr<CWebServer> web;
};

HarnessWeb::HarnessWeb(FakeAppDelegate* app, std::function<void(const std::string&)> emit, std::function<void()> start)
    : m_Impl(new Impl{app, std::move(emit), std::move(start), nullptr, nullptr})
{
}

HarnessWeb::~HarnessWeb()
{
    if (m_Impl->web) m_Impl->web->Stop();
    PlayerState().m_WebRemoteOn = 0;
    PlayerState().m_WebAudioOn = 0;
}

// Reads words[0] unchecked, so words must not be empty. A web-library without a path falls through
// to the final test and returns false.
bool HarnessWeb::Run(const std::vector<std::string>& words)
{
    if (words[0] == "web-library" && words.size() >= 2) {
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof(PlayerState().m_Config.m_LibPath), "%s",
                      words[1].c_str());
        return true;
    }
    if (words[0] == "web-serve") {
        // A missing or non-numeric argument gives 0 and no wait; "1.5" gives 1500 ms.
        const double seconds = words.size() >= 2 ? std::strtod(words[1].c_str(), nullptr) : 0.0;
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
        // SIGINT ends the wait early: a client done with the server lets the
        // script go on to its quit, so the harness ends as it would.
        g_ServeInterrupted = false;
        auto previous = std::signal(SIGINT, InterruptServe);
        while (!g_ServeInterrupted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Puts the earlier handler back, so SIGINT outside the wait acts as it did before.
        std::signal(SIGINT, previous);
        return true;
    }
    const bool remote = words[0] == "web-remote";
    if (!remote && words[0] != "web-audio") return false;
    const bool on = words.size() >= 2 && words[1] == "on";
    (remote ? PlayerState().m_WebRemoteOn : PlayerState().m_WebAudioOn) = on ? 1 : 0;
    Impl& s = *m_Impl;
    // While a server runs, switching on the second mode only sets its flag: a port given then is
    // ignored.
    if (on && !s.web) {
        s.start();
        // The listing probes each file as the program does after its
        // launch: without the probes no movie would be listed.
        RegisterPlayerEngineServices();
        const uint32_t port = words.size() >= 3 ? static_cast<uint32_t>(std::strtoul(words[2].c_str(), nullptr, 10))
                                                : PlayerState().m_Config.m_WebPort;
        s.library = std::make_unique<FilerWebLibrary>(PlayerState().m_Config.m_LibPath, s.app->ThumbnailView());
        s.web = std::make_unique<CWebServer>(s.app, &s.app->m_Engine, g_PlayerCmdQue, s.library.get());
        // A failed start drops the server, so the event reports false with port 0 and the next
        // "on" tries again.
        if (!s.web->Start(port, 16)) s.web.reset();
    } else if (PlayerState().m_WebRemoteOn == 0 && PlayerState().m_WebAudioOn == 0 && s.web) {
        // Reached only once both flags are 0; switching off one mode leaves the server up for the
        // other.
        s.web->Stop();
        s.web.reset();
    }
    s.emit(std::string("{\"event\":\"web\",\"running\":") + (s.web ? "true" : "false") +
           ",\"port\":" + std::to_string(s.web ? s.web->GetPort() : 0) + "}");
    return true;
}
