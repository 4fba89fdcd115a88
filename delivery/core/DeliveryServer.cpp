#include "DeliveryServer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "CFileObj.h"
#include "CHttpServer.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "DeliveryPlayer.h"
#include "DeliveryRemote.h"
#include "FormatUtil.h"
#include "HttpRequestGuard.h"
#include "JsonText.h"
#include "PathUtil.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"
#include "VideoFile.h"
#include "Wave.h"
#include "winport.h"

namespace screnvo {

namespace {

int64_t Status(tagHttpRequest* request, int status, const char* text)
{
    request->m_Status = status;
    request->m_StatusText = text;
    return 0;
}

int64_t NotFound(tagHttpRequest* request) { return Status(request, 404, "Not Found"); }

// Reads a WebData file whole; a missing one is reported once per run and
// leaves its reply empty.
std::vector<uint8_t> ReadWebDataFile(const std::string& folder, const char* name)
{
    std::vector<uint8_t> bytes;
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        static std::mutex reportedMutex;  // the paths already reported
        static std::vector<std::string> reported;
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (std::find(reported.begin(), reported.end(), path) == reported.end()) {
            reported.push_back(path);
            std::fprintf(stderr, "Screnvo: WebData file missing: %s\n", path.c_str());
        }
        return bytes;
    }
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// The library folder the web player serves: the one the settings dialog
// names as its library.
std::string LibraryRootOf(const DeliveryLinks& links)
{
    return links.settings != nullptr ? links.settings->zemwebserverpath : "";
}

bool InList(uint32_t address, const uint32_t* list, int32_t count)
{
    for (int32_t i = 0; i < count && i < CDeliveryServer::kMaxAddresses; i++) {
        if (list[i] == address) return true;
    }
    return false;
}

void AppendToList(uint32_t address, uint32_t* list, int32_t* count)
{
    if (list == nullptr || count == nullptr || *count < 0 || *count >= CDeliveryServer::kMaxAddresses) return;
    list[(*count)++] = address;
}

// The upload folder of the settings, made (with its parents, the folder
// itself private to the user) when uploads are on and it does not exist
// yet: its default is a folder of its own that nobody made, on a desktop
// that a fresh account may not have either.
void PrepareUploadFolder(CHttpServer& server, const tagServerSetting& s)
{
    if (s.useuploader != 0 && s.uploaderpath[0] == '/') {
        std::error_code error;
        if (std::filesystem::create_directories(s.uploaderpath, error)) chmod(s.uploaderpath, 0700);
    }
    const int64_t limit = s.uploadlimitmb > 0 ? static_cast<int64_t>(s.uploadlimitmb) << 20
                                              : CHttpServer::kDefaultUploadLimitBytes;
    server.SetUploadFolder(s.uploaderpath, s.useuploader != 0, limit);
}

// The address lists are the program's, not one server's: a settings dialog
// writes them while a connection check appends to them.
std::mutex& AddressListMutex()
{
    static std::mutex mutex;  // the lists and their counts
    return mutex;
}

}  // namespace

void DeliveryServer_WithAddressLists(const std::function<void()>& fn)
{
    std::lock_guard<std::mutex> lock(AddressListMutex());
    fn();
}

int64_t DeliveryNotFound(tagHttpRequest* request) { return NotFound(request); }

tagDeliveryUser::tagDeliveryUser() = default;
tagDeliveryUser::~tagDeliveryUser() = default;

CDeliveryServer::CDeliveryServer(const DeliveryLinks& links) : m_Links(links), m_LibRoot(LibraryRootOf(links))
{
    for (bool& free : m_SlotFree) free = true;
    for (auto& slot : m_PlayerSlots) slot = std::make_unique<tagPlayerSlot>();
    for (auto& icon : m_Icons) icon = std::make_unique<CQrvImage>(0, 0, 0u);
    m_LibRootObj = std::make_unique<CFileObj>(m_LibRoot.c_str());
    // The served library shows no other computers and keeps no play settings:
    // the model needs no host.
    m_Filer = std::make_unique<CQrvFiler>(nullptr, m_Icons[0].get(), m_Icons[1].get(), m_Icons[2].get());
    m_Filer->SetThumbnailSize(128, 128);
    m_Filer->SetTopDir(m_LibRootObj.get());
    m_Remote = std::make_unique<CRemoteControl>(*this, links);
}

CDeliveryServer::~CDeliveryServer()
{
    Stop();
    m_Filer.reset();
}

void CDeliveryServer::SetConfig(const tagServerSetting& s)
{
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    m_Config.portno = s.portno;
    m_Config.startdlg = s.startdlg;
    m_Config.ipcheck = s.ipcheck;
    m_Config.audiofreqtype = s.audiofreqtype;
    m_Config.audioadpcm = s.audioadpcm;
    m_Config.audiomono = s.audiomono;
    std::copy(std::begin(s.pictype), std::end(s.pictype), m_Config.pictype);
    std::copy(std::begin(s.picratio), std::end(s.picratio), m_Config.picratio);
    std::copy(std::begin(s.polling), std::end(s.polling), m_Config.polling);
    m_Config.useuploader = s.useuploader;
    m_Config.usezemwebserver = s.usezemwebserver;
    m_Config.zemwebserverquality = s.zemwebserverquality;
    m_Config.zemwebserveradpcm = s.zemwebserveradpcm;
    std::copy(std::begin(s.option), std::end(s.option), m_Config.option);
    m_Config.useremote = s.useremote;
    m_Config.remoteoption = s.remoteoption;
    std::copy(std::begin(s.uploaderpath), std::end(s.uploaderpath), m_Config.uploaderpath);
}

bool CDeliveryServer::UseRemote() const
{
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    return m_Config.useremote != 0;
}

int32_t CDeliveryServer::RemoteOption() const
{
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    return m_Config.remoteoption;
}

void CDeliveryServer::StoreRemoteOption(int32_t option)
{
    {
        std::lock_guard<std::mutex> lock(m_ConfigMutex);
        m_Config.remoteoption = option;
    }
    tagServerSetting* settings = m_Links.settings;
    if (settings != nullptr) OnMainThread([settings, option] { settings->remoteoption = option; });
}

void CDeliveryServer::OnMainThread(std::function<void()> block) const
{
    if (m_Links.postToMain != nullptr) {
        m_Links.postToMain(std::move(block));
    } else {
        block();
    }
}

tagServerSetting CDeliveryServer::GetConfig() const
{
    std::lock_guard<std::mutex> lock(m_ConfigMutex);
    return m_Config;
}

int CDeliveryServer::Start(const char* webData, bool useUserFolder, const char* userFolder, uint32_t port,
                           uint32_t slotCount)
{
    if (m_Server != nullptr) return 1;
    {
        std::lock_guard<std::mutex> lock(m_ConfigMutex);
        m_UseUserFolder = useUserFolder;
        m_UserFolder = userFolder != nullptr ? userFolder : "";
        m_WebData = webData != nullptr ? webData : "";
    }
    for (auto& count : m_FrameCount) count = 0;
    ResetPictures();
    ResetSound();
    ApplyAudioConfig();
    m_NoImagePng = ReadWebDataFile(m_WebData, "noimage.png");
    m_NoImageJpg = ReadWebDataFile(m_WebData, "noimage.jpg");
    m_VPlayerHtml = ReadWebDataFile(m_WebData, "vplayer.html");
    m_VOptionHtml = ReadWebDataFile(m_WebData, "voption.html");

    m_Server = std::make_unique<CHttpServer>(HttpProfile::Delivery);
    if (m_Links.settings != nullptr) PrepareUploadFolder(*m_Server, *m_Links.settings);
    if (m_Server->Start(port, &CDeliveryServer::HttpCallback, kServerName, slotCount, nullptr, this) != 0) {
        Stop();
        return 0;
    }
    m_Port = m_Server->GetPort();
    for (auto& count : m_SoundCount) count = 0;
    m_Running = true;
    return 1;
}

void CDeliveryServer::Stop()
{
    if (m_Remote != nullptr) m_Remote->Shutdown();
    {
        // Frames and sound arriving from now on find the server stopped.
        std::lock_guard<std::mutex> audio(m_AudioMutex);
        std::lock_guard<std::mutex> picture(m_PictureMutex);
        m_Running = false;
    }
    // Sound replies waiting for a block end now.
    {
        std::lock_guard<std::mutex> wake(m_BlockWaitMutex);
    }
    m_BlockArrived.notify_all();
    if (m_Server != nullptr) {
        m_Server->Stop();
        m_Server.reset();
    }
    ResetPictures();
    m_NoImagePng.clear();
    m_NoImageJpg.clear();
    m_VPlayerHtml.clear();
    m_VOptionHtml.clear();
    std::vector<std::shared_ptr<tagDeliveryUser>> users;
    {
        std::lock_guard<std::mutex> lock(m_UserMutex);
        users.swap(m_Users);
        for (bool& free : m_SlotFree) free = true;
    }
    // Players stopping on their own finish first; then the rest stop.
    m_StopWorkers.JoinAll();
    for (auto& user : users) {
        std::lock_guard<std::recursive_mutex> player(m_PlayerSlots[user->slot]->mutex);
        StopPlayer(user);
        if (user->video != nullptr) user->video->Close();
    }
}

void CDeliveryServer::UpdatePaths()
{
    if (m_Links.settings == nullptr) return;
    const tagServerSetting& s = *m_Links.settings;
    {
        std::lock_guard<std::mutex> lock(m_ConfigMutex);
        m_UseUserFolder = s.usewebfolder != 0;
        m_UserFolder = s.webfolderpath;
    }
    if (m_Server != nullptr) PrepareUploadFolder(*m_Server, s);
}

int CDeliveryServer::GetConnectionCount() const
{
    return m_Server != nullptr ? static_cast<int>(m_Server->GetConnectionCount()) : -1;
}

uint32_t CDeliveryServer::GetPort() const { return m_Port; }

int CDeliveryServer::GetFrameCount(int channel) const
{
    return channel >= 0 && channel < kDeliveryPicChannels ? m_FrameCount[channel].load() : 0;
}

int CDeliveryServer::GetSoundCount(int channel) const
{
    return channel >= 0 && channel < kDeliverySoundChannels ? m_SoundCount[channel].load() : 0;
}

// ---- requests ----

int64_t CDeliveryServer::HttpCallback(tagHttpRequest* request)
{
    auto* self = static_cast<CDeliveryServer*>(request->m_Owner);
    // An accepted connection holds the server from its opening event to its
    // closing one, not only while a call is inside: between two calls the
    // count would fall to zero and a retired server could be freed while
    // the connection thread is about to call again (a question answered
    // after Stop, then its request and the close). The close's decrement is
    // its last touch of the object.
    if (request->m_Kind == 0 && request->m_StateOrPort == 0) {
        self->m_BusyRequests--;
        return 1;
    }
    struct Busy {
        std::atomic<int>& count;
        explicit Busy(std::atomic<int>& c) : count(c) { count++; }
        ~Busy() { count--; }
    } busy(self->m_BusyRequests);
    if (request->m_Kind == 1) {
        if (!IsHttpRequestForThisMachine(request)) return Status(request, 403, "Forbidden");
        if (request->m_Method == 1) return self->OnRequest(request);
        if (request->m_Method == 2) return self->OnPost(request);
        std::printf("HTTPCALLBACK_FILEREQ reqtype == Unknown\n");
        std::fflush(stdout);
        return -1;
    }
    if (request->m_StateOrPort == 1 && self->GetConfig().ipcheck != 0 &&
        !self->CheckConnection(request->m_PeerAddress)) {
        return 0;  // refused: no close event follows
    }
    if (request->m_StateOrPort == 1) self->m_BusyRequests++;  // before the guard lets go
    return 1;
}

bool CDeliveryServer::DecideByLists(uint32_t address, bool* allowed)
{
    const DeliveryLinks& l = m_Links;
    std::lock_guard<std::mutex> lock(AddressListMutex());
    if (l.allowNum != nullptr && l.allow != nullptr && InList(address, l.allow, *l.allowNum)) {
        *allowed = true;
        return true;
    }
    if (l.denyNum != nullptr && l.deny != nullptr && InList(address, l.deny, *l.denyNum)) {
        *allowed = false;
        return true;
    }
    const int32_t mode = l.allowDenyMode != nullptr ? *l.allowDenyMode : 0;
    if (mode == 2) AppendToList(address, l.deny, l.denyNum);
    if (mode == 1) AppendToList(address, l.allow, l.allowNum);
    *allowed = mode == 1;
    return mode == 1 || mode == 2;
}

namespace {
struct AskJob {
    CDeliveryServer* server;
    uint32_t address;
};
}  // namespace

void* CDeliveryServer::AskThreadFunc(void* arg)
{
    std::unique_ptr<AskJob> job(static_cast<AskJob*>(arg));
    CDeliveryServer* self = job->server;
    const uint32_t address = job->address;
    bool yes = false;
    {
        // One question at a time. The lists stay unlocked while the user
        // thinks, so the address-list dialog's OK never waits for the
        // question; an earlier answer for the same address is taken from
        // the lists.
        std::lock_guard<std::mutex> asking(self->m_AskMutex);
        if (!self->DecideByLists(address, &yes)) {
            char dotted[128];
            FormatIPAddress(address, dotted, sizeof(dotted));
            char text[512];
            std::snprintf(text, sizeof(text), kAskText, dotted);
            const DeliveryLinks& l = self->m_Links;
            yes = l.messageBox != nullptr && l.messageBox(text, 2) == 1;
            std::lock_guard<std::mutex> lock(AddressListMutex());
            if (yes) {
                AppendToList(address, l.allow, l.allowNum);
            } else {
                AppendToList(address, l.deny, l.denyNum);
            }
        }
    }
    std::shared_ptr<tagAddressQuestion> question;
    {
        std::lock_guard<std::mutex> lock(self->m_QuestionMutex);
        auto it = std::find_if(self->m_Questions.begin(), self->m_Questions.end(),
                               [address](const auto& q) { return q.first == address; });
        if (it != self->m_Questions.end()) {
            question = it->second;
            self->m_Questions.erase(it);
        }
    }
    if (question != nullptr) {
        {
            std::lock_guard<std::mutex> lock(question->mutex);
            question->done = true;
            question->yes = yes;
        }
        question->answered.notify_all();
    }
    self->m_BusyRequests--;  // the last touch: a retired server may go now
    return nullptr;
}

bool CDeliveryServer::CheckConnection(uint32_t address)
{
    if (IsLocalIPAddr(address)) return true;
    bool allowed = false;
    if (DecideByLists(address, &allowed)) return allowed;
    // The question runs on a thread of its own and the connection waits for
    // its answer a limited time: a user who is away holds no connection,
    // and the answer still goes into the lists for the next one.
    std::shared_ptr<tagAddressQuestion> question;
    {
        std::lock_guard<std::mutex> lock(m_QuestionMutex);
        auto it = std::find_if(m_Questions.begin(), m_Questions.end(),
                               [address](const auto& q) { return q.first == address; });
        if (it != m_Questions.end()) {
            question = it->second;
        } else {
            // As many open questions as the deny list has entries: more
            // unknown addresses at once are refused without asking.
            if (m_Questions.size() >= static_cast<size_t>(kMaxAddresses)) return false;
            question = std::make_shared<tagAddressQuestion>();
            m_BusyRequests++;  // the question keeps a stopped server alive
            auto job = std::make_unique<AskJob>(AskJob{this, address});
            if (CreateThread(nullptr, 0, AskThreadFunc, job.get(), 0, nullptr) == nullptr) {
                m_BusyRequests--;
                return false;
            }
            job.release();  // the question's thread owns it now
            m_Questions.emplace_back(address, question);
        }
    }
    std::unique_lock<std::mutex> lock(question->mutex);
    if (!question->answered.wait_for(lock, std::chrono::milliseconds(kQuestionWaitMs),
                                     [&] { return question->done; })) {
        return false;
    }
    return question->yes;
}

int64_t CDeliveryServer::OnPost(tagHttpRequest* request)
{
    if (m_Links.settings == nullptr || GetConfig().useuploader == 0) return NotFound(request);
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = std::time(nullptr);
    const char zero = 0;
    return SetHttpReplyBody(request, &zero, 1);
}

bool CDeliveryServer::LibraryOn() const { return m_Links.settings != nullptr && GetConfig().usezemwebserver == 1; }

int64_t CDeliveryServer::OnRequest(tagHttpRequest* request)
{
    const std::string path = request->m_Path != nullptr ? request->m_Path : "";
    if (const int64_t remote = RouteRemote(request, path); remote >= 0) return remote;
    if (const int64_t picture = RoutePictures(request, path); picture >= 0) return picture;
    if (const int64_t sound = RouteSound(request, path); sound >= 0) return sound;
    if (LibraryOn()) {
        if (path == "/makeuser.json") return MakeUser(request);
        if (const int64_t player = RoutePlayer(request, path); player >= 0) return player;
    }
    if (const int64_t listing = RouteListings(request, path); listing >= 0) return listing;
    bool useUserFolder;
    std::string userFolder;
    std::string webData;
    {
        std::lock_guard<std::mutex> lock(m_ConfigMutex);
        useUserFolder = m_UseUserFolder;
        userFolder = m_UserFolder;
        webData = m_WebData;
    }
    const size_t lastSlash = path.rfind('/');
    if (useUserFolder && lastSlash != std::string::npos && path.compare(0, lastSlash, "/user") == 0 && lastSlash == 5) {
        std::string name = HttpUrlDecode(path.c_str() + lastSlash + 1);
        std::replace(name.begin(), name.end(), '+', ' ');
        // The user folder is served flat, as its listing shows it: an
        // encoded '/' reaches no folder inside it (an upload folder there).
        if (name.find('/') != std::string::npos) return Status(request, 403, "Forbidden Access");
        return ServeFile(request, userFolder.c_str(), "/" + name, true);
    }
    return ServeFile(request, webData.c_str(), path == "/" ? "/index.html" : path);
}

int64_t CDeliveryServer::ServeFile(tagHttpRequest* request, const char* folder, const std::string& relative,
                                   bool userContent)
{
    std::string joined;
    if (folder[0] == '\0') return NotFound(request);
    if (!ConfinePathBelow(folder, relative, &joined)) return Status(request, 403, "Forbidden Access");
    FILE* f = std::fopen(joined.c_str(), "rb");
    if (f == nullptr) return NotFound(request);
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return NotFound(request);
    }
    const int64_t size = st.st_size;
    int64_t start = 0;
    int64_t length = size;
    if (request->m_RangeStart >= 0) {
        // A range past the end is cut to the last byte; one that starts
        // beyond it, or ends before it starts, cannot be satisfied (416,
        // naming the file's length).
        start = request->m_RangeStart;
        const bool reversed = request->m_RangeEnd >= 0 && request->m_RangeEnd < start;
        *request->m_TotalLength = size;
        if (reversed || start >= size) {
            std::fclose(f);
            return Status(request, 416, "Range Not Satisfiable");
        }
        const int64_t last = request->m_RangeEnd < 0 || request->m_RangeEnd >= size ? size - 1 : request->m_RangeEnd;
        length = last - start + 1;
    }
    if (length <= 0 || fseeko(f, start, SEEK_SET) != 0) {
        std::fclose(f);
        return NotFound(request);
    }
    request->m_Status = 200;
    request->m_StatusText = "OK";
    request->m_UserContent = userContent ? 1 : 0;
    *request->m_ModifiedTime = st.st_mtime;
    *request->m_ExpiresTime = -1;
    if (length > kLargestReadBody) {
        *request->m_BodyFile = f;
        return length;
    }
    std::unique_ptr<char[]> body(new char[static_cast<size_t>(length)]);
    const size_t got = std::fread(body.get(), 1, static_cast<size_t>(length), f);
    std::fclose(f);
    if (got != static_cast<size_t>(length)) return NotFound(request);
    *request->m_Body = body.release();
    return length;
}

int64_t CDeliveryServer::ReplyJson(tagHttpRequest* request, const std::string& json)
{
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = std::time(nullptr);
    return SetHttpReplyBody(request, json.data(), json.size());
}

// ---- web users ----

bool CDeliveryServer::GetQueryValue(const char* query, const char* key, char* value, size_t size)
{
    std::string found;
    if (size == 0 || query == nullptr || !HttpQueryValue(query, key, false, &found)) return false;
    std::snprintf(value, size, "%s", found.c_str());
    return true;
}

bool CDeliveryServer::GetQueryValueAll(const char* query, const char* key, char* value, size_t size)
{
    std::string found;
    if (size == 0 || query == nullptr || !HttpQueryValue(query, key, true, &found)) return false;
    std::snprintf(value, size, "%s", found.c_str());
    return true;
}

int64_t CDeliveryServer::MakeUser(tagHttpRequest* request)
{
    char value[1024];
    if (!GetQueryValueAll(request->m_Query, "D=", value, sizeof(value))) return NotFound(request);
    // The library may be left neither by ".." nor through a link that
    // leads out of it: no folder outside is listed or gets a cache file.
    std::string joined;
    if (m_LibRoot.empty() || !ConfinePathBelow(m_LibRoot.c_str(), HttpUrlDecode(value), &joined)) {
        return NotFound(request);
    }
    const uint64_t id = CreateUser(joined.c_str());
    char text[24];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(id));
    CJsonText json;
    json.Add("UserID", text);
    return ReplyJson(request, json.Finish());
}

uint64_t CDeliveryServer::CreateUser(const char* path)
{
    std::shared_ptr<tagDeliveryUser> evicted;
    auto user = std::make_shared<tagDeliveryUser>();
    std::lock_guard<std::mutex> lock(m_UserMutex);
    if (m_Users.size() >= static_cast<size_t>(kMaxUsers)) {
        auto oldest = m_Users.begin();
        for (auto it = m_Users.begin(); it != m_Users.end(); ++it) {
            if ((*it)->lastAccess.load() < (*oldest)->lastAccess.load()) oldest = it;
        }
        evicted = *oldest;
        m_SlotFree[evicted->slot] = true;
        m_Users.erase(oldest);
    }
    // Random, so that no client finds another's player by counting.
    uint64_t id = HttpRandomId();
    while (std::any_of(m_Users.begin(), m_Users.end(), [id](const auto& other) { return other->userId == id; })) {
        id = HttpRandomId();
    }
    user->userId = id;
    for (int i = 0; i < kMaxUsers; i++) {
        if (m_SlotFree[i]) {
            user->slot = i;
            m_SlotFree[i] = false;
            break;
        }
    }
    std::snprintf(user->path, sizeof(user->path), "%s", path);
    user->lastAccess = PollNow();
    user->fileObj = std::make_unique<CFileObj>(path);
    user->video = std::make_unique<CVideoFile>();
    user->wave = std::make_unique<CWave>();
    user->server = this;
    if (m_Links.settings != nullptr) {
        const tagServerSetting config = GetConfig();
        for (int i = 0; i < 10; i++) user->option[i] = static_cast<uint32_t>(config.option[i]);
    }
    {
        std::lock_guard<std::mutex> library(m_LibraryMutex);
        char parent[1024];
        GetParentPath(path, parent);
        m_Filer->SetDir(parent);
        const int index = m_Filer->FindEntry(user->fileObj.get());
        user->fileNo = index >= 0 ? m_Filer->GetFileNo(index) : 0;
        user->fileCount = m_Filer->GetFileCount();
    }
    PutPlayerPicture(user, nullptr, 0, 0);
    m_Users.push_back(user);
    if (evicted != nullptr) {
        std::lock_guard<std::recursive_mutex> player(m_PlayerSlots[evicted->slot]->mutex);
        StopPlayer(evicted);
        evicted->video->Close();
    }
    return id;
}

void CDeliveryServer::DeleteUser(uint64_t userId)
{
    std::shared_ptr<tagDeliveryUser> user;
    {
        std::lock_guard<std::mutex> lock(m_UserMutex);
        auto it = std::find_if(m_Users.begin(), m_Users.end(), [userId](const auto& u) { return u->userId == userId; });
        if (it == m_Users.end()) return;
        user = *it;
        m_SlotFree[user->slot] = true;
        m_Users.erase(it);
    }
    std::lock_guard<std::recursive_mutex> player(m_PlayerSlots[user->slot]->mutex);
    StopPlayer(user);
    user->video->Close();
}

uint32_t CDeliveryServer::GetPlayStateForTest(const std::string& userId)
{
    std::shared_ptr<tagDeliveryUser> user = FindUser(("U=" + userId).c_str());
    return user != nullptr ? user->playState.load() : 0;
}

std::shared_ptr<tagDeliveryUser> CDeliveryServer::FindUser(const char* query)
{
    char value[64];
    if (!GetQueryValue(query, "U=", value, sizeof(value)) || value[0] == '\0') return nullptr;
    char* end = nullptr;
    errno = 0;
    const uint64_t id = std::strtoull(value, &end, 16);
    if (errno == ERANGE || end == value || id == 0) return nullptr;
    std::lock_guard<std::mutex> lock(m_UserMutex);
    for (const auto& user : m_Users) {
        if (user->userId == id) return user;
    }
    return nullptr;
}

int CDeliveryServer::GetUserCount()
{
    std::lock_guard<std::mutex> lock(m_UserMutex);
    return static_cast<int>(m_Users.size());
}

}  // namespace screnvo
