#include "WebServer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CFileObj.h"
#include "CHttpServer.h"
#include "HttpRequestGuard.h"
#include "IAppDelegate.h"
#include "IControlView.h"
#include "IVideoFile.h"
#include "JsonText.h"
#include "PathUtil.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "Sound.h"
#include "WebData.h"

namespace zemplayer {

namespace {

// WebData indexes (the order of g_WebDataNames).
enum : int {
    kIndexHtml = 0,
    kVirtualPageCss = 1,
    kFavicon = 2,
    kAndroidIcon = 3,
    kAppleIcon = 4,
    kSilentM4a = 5,
    kWebImg = 6,
    kControllerHtml = 7,
    kDirectoryHtml = 8,
    kOptionHtml = 9,
    kControlCss = 10,
};

struct tagRoute {
    const char* path;
    int file;
};

constexpr tagRoute kIconRoutes[] = {
    {"/favicon.ico", kFavicon},
    {"/android-192x192.png", kAndroidIcon},
    {"/apple-touch-icon.png", kAppleIcon},
};
constexpr tagRoute kAudioRoutes[] = {
    {"/", kIndexHtml},
    {"/index.html", kIndexHtml},
    {"/virtualpage.css", kVirtualPageCss},
    {"/silent.m4a", kSilentM4a},
};
constexpr tagRoute kRemoteFileRoutes[] = {
    {"/webimg.png", kWebImg},       {"/silent.m4a", kSilentM4a}, {"/rc", kControllerHtml},
    {"/libfolder", kDirectoryHtml}, {"/option", kOptionHtml},    {"/control.css", kControlCss},
};

constexpr const char* kQueryKey = "D=";

int NotFound(tagHttpRequest* request)
{
    request->m_Status = 404;
    request->m_StatusText = "Not Found";
    return 0;
}

// A 200 reply with a copy of the bytes; an empty one is the server's 404.
int Reply(tagHttpRequest* request, const void* data, size_t length)
{
    if (length == 0) return NotFound(request);
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = -1;
    return SetHttpReplyBody(request, data, length);
}

int ReplyText(tagHttpRequest* request, const std::string& text) { return Reply(request, text.data(), text.size()); }

int ReplyFile(tagHttpRequest* request, int index)
{
    int length = 0;
    const uint8_t* data = GetWebData(index, &length);
    if (data == nullptr) return NotFound(request);
    return Reply(request, data, static_cast<size_t>(length));
}

const tagRoute* FindRoute(const tagRoute* table, size_t count, const std::string& path)
{
    for (size_t i = 0; i < count; i++) {
        if (path == table[i].path) return &table[i];
    }
    return nullptr;
}

template <size_t N>
const tagRoute* FindRoute(const tagRoute (&table)[N], const std::string& path)
{
    return FindRoute(table, N, path);
}

// The folder of a library file relative to the library ("/" when it lies
// outside), and its last element ("ライブラリ" for the top).
struct tagLibraryPlace {
    bool inside = false;
    std::string folder = "/";
    std::string shortFolder;
};

tagLibraryPlace PlaceOf(const CFileObj* file, const char* libPath)
{
    tagLibraryPlace place;
    char relative[1024];
    if (file != nullptr && libPath[0] != '\0' && MakeRelativeParentPath(file->GetRealPath(), libPath, relative)) {
        place.inside = true;
        place.folder = relative;
    }
    char last[1024];
    GetLastPathName(place.folder.c_str(), last);
    place.shortFolder = last[0] != '\0' ? last : CWebServer::kLibraryName;
    return place;
}

bool SameRealPath(const CFileObj* a, const char* realPath)
{
    return a != nullptr && std::strcmp(a->GetRealPath(), realPath) == 0;
}

// Holds the library view's lock for a scope.
class LibraryLock {
public:
    explicit LibraryLock(IWebLibrary* library) : m_Library(library) { m_Library->Lock(); }
    ~LibraryLock() { m_Library->Unlock(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    IWebLibrary* m_Library;
};

}  // namespace

CWebServer::CWebServer(IAppDelegate* app, IVideoFile* engine, CQue* cmdQue, IWebLibrary* library)
    : m_App(app), m_Engine(engine), m_CmdQue(cmdQue), m_Library(library)
{
}

CWebServer::~CWebServer() { Stop(); }

bool CWebServer::Start(uint32_t port, uint32_t slotCount)
{
    if (m_Server != nullptr) return true;
    auto server = std::make_unique<CHttpServer>();
    if (server->Start(port, &CWebServer::OnHttpRequest, kServerName, slotCount, this) != 0) return false;
    m_Server = std::move(server);
    SetWebSoundSink(&CWebAudio::SoundSink, &m_Audio);
    return true;
}

void CWebServer::Stop()
{
    if (m_Server == nullptr) return;
    SetWebSoundSink(nullptr, nullptr);
    m_Server->Stop();
    m_Server.reset();
}

bool CWebServer::IsRunning() const { return m_Server != nullptr && m_Server->IsRunning(); }
uint32_t CWebServer::GetPort() const { return m_Server != nullptr ? m_Server->GetPort() : 0; }
uint32_t CWebServer::GetConnectionCount() const { return m_Server != nullptr ? m_Server->GetConnectionCount() : 0; }
void CWebServer::SetLibrary(IWebLibrary* library) { m_Library = library; }

int CWebServer::OnHttpRequest(tagHttpRequest* request)
{
    if (request->m_Kind == 0) return 1;
    // The player serves no POST (and asks for no credentials).
    if (request->m_Method != 1) return NotFound(request);
    return static_cast<CWebServer*>(request->m_Owner)->Route(request);
}

int CWebServer::Route(tagHttpRequest* request)
{
    if (!IsHttpRequestForThisMachine(request)) {
        request->m_Status = 403;
        request->m_StatusText = "Forbidden";
        return 0;
    }
    const bool remoteOn = PlayerState().m_WebRemoteOn.load() != 0;
    const bool audioOn = PlayerState().m_WebAudioOn.load() != 0;
    if (!remoteOn && !audioOn) return NotFound(request);
    const std::string path = request->m_Path != nullptr ? request->m_Path : "";
    if (const tagRoute* icon = FindRoute(kIconRoutes, path)) return ReplyFile(request, icon->file);
    if (audioOn) {
        if (path == "/wavdata.wav") {
            const std::string body = m_Audio.Reply(request->m_Query);
            return Reply(request, body.data(), body.size());
        }
        if (const tagRoute* route = FindRoute(kAudioRoutes, path)) return ReplyFile(request, route->file);
    }
    if (!remoteOn) return NotFound(request);
    return RouteRemote(request, path);
}

int CWebServer::RouteRemote(tagHttpRequest* request, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    {
        // A copy of the names the settings dialogs write: the request
        // confines, lists and names with one library folder even when an OK
        // changes it meanwhile.
        std::lock_guard<std::mutex> names(PlayerState().m_SharedNamesLock);
        const tagPlayerConfig& cfg = PlayerState().m_Config;
        const tagNetConfig& net = PlayerState().m_NetConfig;
        m_RequestLibPath.assign(cfg.m_LibPath, strnlen(cfg.m_LibPath, sizeof cfg.m_LibPath));
        m_RequestServerName.assign(net.m_MyName, strnlen(net.m_MyName, sizeof net.m_MyName));
    }
    std::printf("---> %s\n", TraceSafeText(path.c_str()).c_str());
    std::fflush(stdout);
    const char* query = request->m_Query != nullptr ? request->m_Query : "";
    // The commands come as plain GETs, so another site's page could send
    // them through a link or a picture: those are refused as a foreign
    // Origin is.
    const bool changesState = path == "/setoption.json" || path == "/changefile.json" || path == "/vcontrol";
    if (changesState && HttpRequestComesFromAnotherSite(request)) {
        request->m_Status = 403;
        request->m_StatusText = "Forbidden";
        return 0;
    }
    if (path == "/zemplayer.json") return ReplyText(request, ListLibrary(query));
    if (path == "/getoption.json") return ReplyText(request, GetOption());
    if (path == "/setoption.json") return ReplyText(request, SetOption(query));
    if (path == "/vcontroller.json") return ReplyText(request, ControllerState());
    if (path == "/changefile.json") return ReplyText(request, ChangeFile(query));
    if (path == "/vcontrol") return ReplyText(request, Control(query));
    if (const tagRoute* route = FindRoute(kRemoteFileRoutes, path)) return ReplyFile(request, route->file);
    return NotFound(request);
}

const char* CWebServer::LibPath() const { return m_RequestLibPath.c_str(); }

CWebServer::tagOpenMovie CWebServer::OpenMovie()
{
    // The command thread closes the movie (and frees its file object) under
    // the movie lock: the file and the engine's length are read in one go
    // under it, so that a reply never names one movie with another's length.
    tagOpenMovie movie;
    const auto lock = m_App->LockMovie();
    if (m_App->m_FileObj == nullptr) return movie;
    movie.file = std::make_unique<CFileObj>(*m_App->m_FileObj);
    movie.allSec = m_Engine->GetAllSec();
    return movie;
}

std::string CWebServer::ListLibrary(const char* query)
{
    IWebLibrary* library = m_Library.load();
    if (library == nullptr) return "";
    // The page sends the folder as D=D=/path: the folder is the value of the
    // second key inside the first value.
    std::string outer;
    std::string raw;
    std::string folder = "/";
    if (HttpQueryValue(query, kQueryKey, true, &outer) && HttpQueryValue(outer.c_str(), kQueryKey, true, &raw)) {
        folder = HttpUrlDecode(raw.c_str());
    }
    if (folder == "/") folder.clear();
    std::string joined;
    if (!ConfinePathBelow(LibPath(), folder, &joined)) return "";

    const int levels = GetPathLevelNum(folder.c_str());
    std::string levelNames = kLibraryName;
    for (int i = 1; i < levels; i++) {
        levelNames += ';';
        levelNames += GetPathLevelName(folder.c_str(), i);
    }
    const std::unique_ptr<CFileObj> open = m_App->CopyOpenFile();
    std::string types;
    std::string names;
    int shown = 0;
    {
        LibraryLock lock(library);
        library->SetDir(joined.c_str());
        const int count = library->GetCount();
        for (int i = 0; i < count; i++) {
            // Links leading out of the library are not shown (nor opened).
            const CFileObj* entry = library->GetFileObj(i);
            if (entry != nullptr && IsLinkLeadingOut(LibPath(), entry->GetPath())) continue;
            int type = 100;
            if (!library->IsFolderEntry(i)) {
                type = library->GetMovieType(i);
                if (library->GetSuspendPos(i) > 0) type += 16;
                const CFileObj* file = library->GetFileObj(i);
                if (file != nullptr && SameRealPath(open.get(), file->GetRealPath())) type += 32;
            }
            if (shown++ > 0) {
                types += ';';
                names += ';';
            }
            types += std::to_string(type);
            names += library->GetEntryName(i);
        }
    }
    CJsonText json;
    json.AddInt("CategoryPathNum", levels);
    json.Add("CategoryPath_Name", levelNames);
    json.Add("MyServerName", m_RequestServerName.c_str());
    json.AddInt("FileListNum", shown);
    json.Add("FileList_Type", types);
    json.Add("FileList_Name", names);
    return json.Finish();
}

std::string CWebServer::GetOption()
{
    // The sound settings as last published and the other options under
    // their writers' lock: the menus, the keys and the commands change them
    // on their own threads.
    const tagRemoteView view = LockedRemoteView();
    const std::shared_ptr<const tagSoundSettings> sound = PlayerState().m_PublishedSound.Get();
    const uint32_t word = (static_cast<uint32_t>(view.speedIndex) << 20) |
                          (static_cast<uint32_t>(sound->m_Volume * 10.0) << 16) |
                          (static_cast<uint32_t>(view.videoRatio) << 12) |
                          (static_cast<uint32_t>(view.videoAspect) << 8) | (sound->m_AutoVolume << 4) |
                          sound->m_VirtualStereo;
    CJsonText json;
    json.AddInt("optionval", word);
    return json.Finish();
}

std::string CWebServer::SetOption(const char* query)
{
    std::string value;
    if (!HttpQueryValue(query, kQueryKey, false, &value)) return "";
    const uint32_t word = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    // A write of the sound run beside the picture's fields, published for
    // the sound thread.
    double volume = static_cast<double>((word >> 16) & 0xF) / 10.0;
    volume = volume > 1.0 ? 1.0 : volume;
    ChangeSoundSettings([word, volume](tagPlayerConfig& cfg) {
        cfg.m_Sound.m_VirtualStereo = word & 0xF;
        cfg.m_Sound.m_AutoVolume = (word >> 4) & 0xF;
        cfg.m_VideoAspect = static_cast<int32_t>((word >> 8) & 0xF);
        cfg.m_VideoRatio = static_cast<int32_t>((word >> 12) & 0xF);
        cfg.m_Sound.m_Volume = volume;
        // A browser may send any word: the run is held in its ranges before
        // it is published. The run alone: the rest of the block is the
        // dialogs', which write it on the main thread under no lock this
        // thread holds.
        ValidateSoundSettings(&cfg.m_Sound);
    });
    IControlView* control = m_App->ControlView();
    control->SetVolume(volume);

    // The speed (and the restart of a running delivery it needs) is the
    // command thread's: it stops, seeks and plays the same sound chain,
    // and two threads doing that at once could free its records twice.
    PostCmd(m_CmdQue, CMD_SPEED_SET, CmdParam(new int32_t(static_cast<int32_t>((word >> 20) & 0xF))));
    SyncCommands();
    return "{\nstat: 1\n}\n";
}

std::string CWebServer::ControllerState()
{
    std::string libFolder = "/";
    if (IWebLibrary* library = m_Library.load()) {
        std::string dir;
        {
            LibraryLock lock(library);
            dir = library->GetCurDirPath();
        }
        char relative[1024];
        if (!dir.empty() && LibPath()[0] != '\0' && MakeRelativePath(dir.c_str(), LibPath(), relative)) {
            libFolder = relative;
        }
    }
    CJsonText json;
    json.AddInt("targetview", m_App->m_TargetView);
    json.Add("libFolder", libFolder);
    const tagOpenMovie movie = OpenMovie();
    const CFileObj* file = movie.file.get();
    if (file == nullptr) {
        json.Add("fileopen", "0");
        json.Add("islibrary", "0");
        json.Add("folder", libFolder);
        return json.Finish();
    }
    IControlView* control = m_App->ControlView();
    json.Add("fileopen", "1");
    json.AddSeconds("allsec", movie.allSec);
    json.AddSeconds("cursec", control->GetCurPos());
    json.AddInt("inplay", control->InPlay() ? 1 : 0);
    json.Add("file", file->GetName());
    const tagLibraryPlace place = PlaceOf(file, LibPath());
    if (!place.inside) {
        json.Add("islibrary", "0");
        json.Add("folder", "/");
        return json.Finish();
    }
    json.Add("islibrary", "1");
    json.Add("folder", place.folder);
    json.Add("shortfolder", place.shortFolder);
    json.AddInt("fileno", LockedRemoteView().playAllNo);
    json.AddInt("filenum", m_App->m_AutoPlayAllNum);
    return json.Finish();
}

std::string CWebServer::ChangeFile(const char* query)
{
    IWebLibrary* library = m_Library.load();
    std::string raw;
    if (library == nullptr || !HttpQueryValue(query, kQueryKey, true, &raw)) return "";
    std::string joined;
    if (!ConfinePathBelow(LibPath(), HttpUrlDecode(raw.c_str()), &joined)) return "";
    CFileObj target(joined.c_str());
    int index = -1;
    {
        LibraryLock lock(library);
        library->SyncToFilePath(&target);
        index = library->FindEntry(&target);
        library->SetCurObj(index);
    }
    PostCmd(m_CmdQue, CMD_CLOSE);
    PostCmd(m_CmdQue, CMD_OPEN, CmdParam(new CFileObj(target)));
    PostCmd(m_CmdQue, CMD_PLAY_ENTRY, CmdParam(new int32_t(index)));
    HANDLE done = library->CmdWaitEvent();
    ResetEvent(done);
    PostCmd(m_CmdQue, CMD_SYNC, CmdParam(done));
    WaitForSingleObject(done, INFINITE);
    // The open may have failed (a missing or unreadable file): the browser
    // hears of it instead of a success it cannot check.
    CJsonText json;
    json.Add("Stat", SameRealPath(m_App->CopyOpenFile().get(), target.GetRealPath()) ? "Ok" : "Ng");
    return json.Finish();
}

void CWebServer::SyncCommands()
{
    HANDLE done = CreateEvent1(nullptr, 0, 0, nullptr);
    if (done == nullptr) return;
    ResetEvent(done);
    PostCmd(m_CmdQue, CMD_SYNC, CmdParam(done));
    WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
}

std::string CWebServer::Control(const char* query)
{
    struct tagControl {
        const char* word;
        const char* trace;
        int32_t code;
    };
    static constexpr tagControl kSimple[] = {
        {"play", "Play", CMD_PLAY},      {"pause", "Pause", CMD_STOP},    {"close", "Close", CMD_CLOSE},
        {"top1", "Top1", CMD_PLAY_PREV}, {"end1", "End1", CMD_PLAY_NEXT},
    };
    static constexpr const char kSeekTo[] = "seekto:";
    std::string value;
    HttpQueryValue(query, kQueryKey, false, &value);
    auto begins = [&value](const char* word) { return value.compare(0, std::strlen(word), word) == 0; };
    auto posted = [this](const char* trace) {
        std::printf("%s\n", trace);
        std::fflush(stdout);
        SyncCommands();
    };
    for (const tagControl& c : kSimple) {
        if (begins(c.word)) {
            PostCmd(m_CmdQue, c.code);
            posted(c.trace);
            return PlayingState();
        }
    }
    if (begins("suspend")) {
        // The position goes to the open file's own entry, wherever the view
        // was browsed to since; nothing when the file is not in the library.
        IWebLibrary* library = m_Library.load();
        const std::unique_ptr<CFileObj> open = m_App->CopyOpenFile();
        if (library != nullptr && open != nullptr) {
            CFileObj& file = *open;
            int index = -1;
            {
                LibraryLock lock(library);
                library->SyncToFilePath(&file);
                index = library->FindEntry(&file);
            }
            if (index >= 0) PostCmd(m_CmdQue, CMD_SUSPEND, CmdParam(new int32_t(index)));
        }
        posted("Suspend");
    } else if (begins("top0")) {
        PostCmd(m_CmdQue, CMD_SEEK, CmdParam(new double(0.0)));
        posted("Top0");
    } else if (begins("end0")) {
        PostCmd(m_CmdQue, CMD_SEEK, CmdParam(new double(OpenMovie().allSec)));
        posted("End0");
    } else if (begins(kSeekTo)) {
        double seconds = 0.0;
        // No number after the word seeks nowhere, nor does "nan"; any other
        // number is held to the movie ("inf" and 1e308 seek to its end).
        if (std::sscanf(value.c_str() + sizeof(kSeekTo) - 1, "%lf", &seconds) == 1 && !std::isnan(seconds)) {
            const double end = OpenMovie().allSec;
            seconds = seconds < 0.0 ? 0.0 : seconds > end ? end : seconds;
            PostCmd(m_CmdQue, CMD_SEEK, CmdParam(new double(seconds)));
        }
        posted("SeekTo");
    }
    return PlayingState();
}

std::string CWebServer::PlayingState()
{
    const tagOpenMovie movie = OpenMovie();
    const CFileObj* file = movie.file.get();
    if (file == nullptr) return "";
    const tagLibraryPlace place = PlaceOf(file, LibPath());
    CJsonText json;
    json.Add("folder", place.folder);
    json.Add("shortfolder", place.shortFolder);
    json.Add("file", file->GetName());
    json.AddInt("fileno", LockedRemoteView().playAllNo);
    json.AddInt("filenum", m_App->m_AutoPlayAllNum);
    json.AddSeconds("allsec", movie.allSec);
    json.AddSeconds("cursec", m_App->ControlView()->GetCurPos());
    return json.Finish();
}

}  // namespace zemplayer
