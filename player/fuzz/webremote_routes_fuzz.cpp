// Fuzz target: the player's web-remote routes after the request was read:
// the library listing, the options, the controller state, the file change
// and the control words, with whatever Host, Origin, Sec-Fetch-Site and
// Referer the input brings. The commands run on a command thread over the
// recording fakes, as in the web server's tests; nothing goes over a socket.
//
// Input: lines of text. Line 1 the target (path and query), lines 2 to 5
// the Host, Origin, Sec-Fetch-Site and Referer values. A request that does
// not name this machine, or a command from another site, must be refused.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CFileObj.h"
#include "CHttpServer.h"
#include "HttpRequestGuard.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "Que.h"
#include "WebServer.h"
#include "winport.h"

using namespace zemplayer;

namespace {

// The library view over one real folder with two entries.
class FuzzLibrary final : public IWebLibrary {
public:
    explicit FuzzLibrary(FakeThumbnailView* view) : m_View(view) {}
    void Lock() override { m_Mutex.lock(); }
    void Unlock() override { m_Mutex.unlock(); }
    void SetDir(const char* path) override
    {
        m_Dir = path;
        m_Objects.clear();
        for (const char* name : {"sub", "a.zem"}) {
            m_Objects.emplace_back(std::make_unique<CFileObj>((m_Dir + "/" + name).c_str()));
        }
    }
    int GetCount() override { return static_cast<int>(m_Objects.size()); }
    bool IsFolderEntry(int i) override { return i == 0; }
    int GetMovieType(int i) override { return i == 0 ? 0 : 1; }
    int64_t GetSuspendPos(int) override { return -1; }
    const CFileObj* GetFileObj(int i) override { return m_Objects[static_cast<size_t>(i)].get(); }
    const char* GetEntryName(int i) override { return i == 0 ? "sub" : "a.zem"; }
    std::string GetCurDirPath() override { return m_Dir; }
    int FindEntry(const CFileObj* file) override
    {
        for (size_t i = 0; i < m_Objects.size(); i++) {
            if (std::strcmp(m_Objects[i]->GetRealPath(), file->GetRealPath()) == 0) return static_cast<int>(i);
        }
        return -1;
    }
    void SyncToFilePath(const CFileObj* file) override
    {
        std::string path = file->GetRealPath();
        SetDir(path.substr(0, path.rfind('/')).c_str());
    }
    void SetCurObj(int) override {}
    HANDLE CmdWaitEvent() override { return m_View->CmdWaitEvent(); }

private:
    FakeThumbnailView* m_View;
    std::recursive_mutex m_Mutex;
    std::string m_Dir;
    std::vector<std::unique_ptr<CFileObj>> m_Objects;
};

void* CommandThread(void* que)
{
    RunCommandLoop(static_cast<CQue*>(que));
    return nullptr;
}

struct Fixture {
    CQue que;
    FakeAppDelegate app{&que};
    FuzzLibrary library{&app.m_Library};
    CWebServer web{&app, &app.m_Engine, &que, &library};

    Fixture()
    {
        char pattern[] = "/tmp/webremote_routes_fuzz.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        const std::string root = pattern;
        mkdir((root + "/sub").c_str(), 0700);
        FILE* f = std::fopen((root + "/sub/a.zem").c_str(), "wb");
        if (f != nullptr) std::fclose(f);
        if (symlink("/etc", (root + "/out").c_str()) != 0) std::abort();
        app.Install();
        app.m_Engine.m_OpenOnlyExisting = true;
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof(PlayerState().m_Config.m_LibPath), "%s", root.c_str());
        PlayerState().m_WebRemoteOn = 1;
        PlayerState().m_WebAudioOn = 1;
        if (CreateThread(nullptr, 0, CommandThread, &que, 0, nullptr) == nullptr) std::abort();
    }
};

std::string Line(const uint8_t*& p, const uint8_t* end)
{
    std::string line;
    while (p < end && *p != '\n') line.push_back(static_cast<char>(*p++));
    if (p < end) ++p;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* fixture = new Fixture();  // lives for the whole run
    if (size > 8192) return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const std::string target = Line(p, end);
    const std::string host = Line(p, end);
    const std::string origin = Line(p, end);
    const std::string fetchSite = Line(p, end);
    const std::string referer = Line(p, end);
    std::string path;
    std::string query;
    SplitHttpTarget(target.c_str(), &path, &query);

    char* body = nullptr;
    const char* type = nullptr;
    int64_t modified = 0;
    int64_t expires = -1;
    tagHttpRequest request{};
    request.m_Owner = &fixture->web;
    request.m_Kind = 1;
    request.m_Method = 1;
    request.m_Path = path.c_str();
    request.m_Query = query.c_str();
    request.m_User = "";
    request.m_Password = "";
    request.m_RangeStart = -1;
    request.m_RangeEnd = -1;
    request.m_Body = &body;
    request.m_ContentType = &type;
    request.m_ModifiedTime = &modified;
    request.m_ExpiresTime = &expires;
    request.m_Host = host.c_str();
    request.m_Origin = origin.c_str();
    request.m_FetchSite = fetchSite.c_str();
    request.m_Referer = referer.c_str();
    const int length = CWebServer::OnHttpRequest(&request);

    if (!IsHttpRequestForThisMachine(&request) && request.m_Status != 403) std::abort();
    const bool command = path == "/setoption.json" || path == "/changefile.json" || path == "/vcontrol";
    if (command && HttpRequestComesFromAnotherSite(&request) && request.m_Status != 403) std::abort();
    if (length < 0 || (length > 0 && body == nullptr)) std::abort();
    delete[] body;
    // The fakes keep a log of every call: it must not grow over the run.
    fixture->app.m_Log.Clear();
    return 0;
}
