#include "CHttpServer.h"

#include "FormatUtil.h"
#include "HttpContentTypes.h"
#include "HttpRequestGuard.h"
#include "HttpRequestReader.h"
#include "HttpUpload.h"
#include "MutexLock.h"
#include "StrUtil.h"
#include "winport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kBacklog = 20;
constexpr uint32_t kPollMs = 10;
// A client that stops reading a reply must not hold its slot for ever.
constexpr int kSendTimeoutSeconds = 10;
// How long a newcomer waits for the slot of the connection that gave way.
constexpr uint32_t kEvictWaitMs = 1000;

// The slot mutex for the standard waits.
struct SlotLock {
    HANDLE mutex;
    void lock() { WaitForSingleObject(mutex, INFINITE); }
    void unlock() { ReleaseMutex(mutex); }
};

// Milliseconds since a stored tick; a tick count below it counts as passed.
bool TickPassed(uint32_t since, uint32_t limitMs)
{
    uint32_t now = GetTickCount();
    if (now < since) return true;
    return now - since > limitMs;
}

const char* DefaultStatusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
    }
}

}  // namespace

struct HttpUploadPlace {
    std::mutex mutex;  // the owner changes the folder while connections read it
    std::string folder;
    bool enabled = false;
    int64_t maxBytes = CHttpServer::kDefaultUploadLimitBytes;
};

namespace {
struct Connection;
}

struct CHttpServer::Shared {
    struct Slot {
        uint32_t index = 0;
        bool busy = false;
        int fd = -1;
        sockaddr_in peer{};
        uint64_t serial = 0;     // order of accept
        bool requested = false;  // a whole request was read on it
        bool evicted = false;    // shut down to make room for a newcomer
    };

    HANDLE mutex = CreateMutex();  // guards `slots` and `peerCounts`
    // Notified (under `mutex`) when a slot goes free; Stop waits on it.
    std::condition_variable_any slotFreed;
    HttpProfile profile = HttpProfile::Player;
    std::string serverName;
    uint32_t port = 0;
    HttpRequestCallback playerCallback = nullptr;
    HttpDeliveryCallback deliveryCallback = nullptr;
    void* owner = nullptr;
    int listenFd = -1;
    std::vector<Slot> slots;
    uint64_t acceptSerial = 0;
    std::unordered_map<uint32_t, int> peerCounts;  // connections by peer address
    std::shared_ptr<HttpUploadPlace> upload;
    std::atomic<bool> acceptRunning{false};
    std::atomic<bool> stopRequest{false};

    // One watchdog for all connections of the server (a table of 65536 slots
    // with a watchdog thread each would double the threads).
    std::mutex liveMutex;  // guards `live`; a connection leaves it before closing its socket
    std::unordered_set<Connection*> live;

    Shared() = default;
    ~Shared() { CloseHandle(mutex); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    bool Delivery() const { return profile == HttpProfile::Delivery; }
    int64_t Call(tagHttpRequest* request) const
    {
        return deliveryCallback != nullptr ? deliveryCallback(request) : playerCallback(request);
    }
};

namespace {

using Shared = CHttpServer::Shared;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// What the callback made of one request.
struct Answer {
    std::unique_ptr<char[]> body;
    FilePtr file;
    int64_t length = 0;
    int64_t total = 0;
    int32_t status = 0;
    const char* statusText = nullptr;
    const char* realm = nullptr;
    const char* contentType = nullptr;  // by the path's extension when the callback set none
    int64_t modified = 0;
    int64_t expires = -1;
    bool userContent = false;
};

// One reply as it goes out.
struct Reply {
    int status = 200;
    const char* text = "OK";
    const char* realm = nullptr;
    const char* body = nullptr;
    FILE* file = nullptr;  // instead of `body`
    int64_t length = 0;
    bool sendBody = false;
    int64_t modified = -1;
    int64_t expires = -1;
    const char* contentType = nullptr;
    int64_t total = 0;  // 206 only: the range and the resource length
    int64_t rangeStart = -1;
    int64_t rangeEnd = -1;
    bool userContent = false;
};

Reply StatusReply(int status, const char* text, const char* realm = nullptr)
{
    Reply reply;
    reply.status = status;
    reply.text = text;
    reply.realm = realm;
    return reply;
}

// 200 OK with the callback's body (it stays the answer's).
Reply BodyReply(const Answer& answer, bool sendBody)
{
    Reply reply;
    reply.body = answer.body.get();
    reply.file = answer.file.get();
    reply.length = answer.length;
    reply.sendBody = sendBody;
    reply.modified = answer.modified;
    reply.expires = answer.expires;
    reply.contentType = answer.contentType;
    reply.userContent = answer.userContent;
    return reply;
}

// What became of the body of a request in the Delivery profile.
enum class BodyOutcome { Handle, Close, Forbidden, BadLength, TooLarge };

// One connection: belongs to its connection thread; the server's watchdog
// shares the ticks, the flags and the socket through atomics.
struct Connection {
    std::shared_ptr<Shared> shared;
    uint32_t slot = 0;
    int fd = -1;
    sockaddr_in peer{};

    std::atomic<uint32_t> lastActivity{0};  // end of the last reply; 0 = idle limit off
    std::atomic<uint32_t> requestStart{0};  // first byte of the request head being read; 0 = none
    std::atomic<uint32_t> bodyActivity{0};  // last bytes of an upload body being read; 0 = none
    // The connection's accept (after the address check) until its first
    // request is read: a first byte must come within the request limit.
    std::atomic<uint32_t> opened{0};
    std::atomic<bool> closedByWatchdog{false};
    // The head being read is charged to the process's budget (the
    // connection thread's own flag; the charge is under the budget's mutex).
    bool inHead = false;
    uint64_t headSerial = 0;
    uint64_t headCharge = 0;

    CHttpRequestReader reader;

    Connection()
        : reader(
              [this](uint8_t* buffer, int size) -> long {
                  // A connection closed by a limit reads no further, also
                  // what is still queued on its socket.
                  if (closedByWatchdog.load()) return 0;
                  ssize_t n;
                  do {
                      n = recv(fd, buffer, static_cast<size_t>(size), 0);
                  } while (n < 0 && errno == EINTR);
                  if (n > 0 && bodyActivity.load(std::memory_order_relaxed) != 0) bodyActivity.store(Tick());
                  if (n > 0 && inHead) ChargeHead(static_cast<uint64_t>(n));
                  return static_cast<long>(n);
              },
              &requestStart)
    {
    }
    ~Connection() { ReleaseHead(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    static uint32_t Tick()
    {
        uint32_t now = GetTickCount();
        return now != 0 ? now : 1;
    }

    // Whether the watchdog ends the connection now.
    bool TimedOut() const;
    void ChargeHead(uint64_t bytes);
    void ReleaseHead();
    HttpReadResult ReadRequest();
    BodyOutcome ReadBody(const HttpRequestHead& head);
    // Hands one request to the callback; the reply it made.
    Answer Ask(const tagHttpRequest& base, uint32_t method, const std::string& path, const char* query,
               int64_t modified);
    bool SendStatusOnly(const Answer& answer);
    // *replied: whether a reply went out (a POST with a query gets none).
    void HandleRequest(const HttpRequestHead& head, bool* keepOpen, bool* replied);
    bool HandleGet(const HttpRequestHead& head, bool sendBody, const tagHttpRequest& base);
    bool HandlePost(const std::string& pathWord, const tagHttpRequest& base);
    bool SendAll(const iovec* parts, int count);
    bool SendFileBody(FILE* file, int64_t length);
    bool SendResponse(const Reply& reply);
};

bool Connection::TimedOut() const
{
    uint32_t last = lastActivity.load();
    uint32_t start = requestStart.load();
    uint32_t body = bodyActivity.load();
    // The Delivery profile stops the idle clock at the first byte of the next
    // request: from then on the request's own limits hold, and an upload on
    // a kept-alive connection may take minutes.
    bool idleCounts = last != 0 && (!shared->Delivery() || start == 0);
    uint32_t first = opened.load();
    return (first != 0 && start == 0 && TickPassed(first, CHttpServer::kRequestLimitMs)) ||
           (idleCounts && TickPassed(last, CHttpServer::kIdleLimitMs)) ||
           (start != 0 && TickPassed(start, CHttpServer::kRequestLimitMs)) ||
           (body != 0 && TickPassed(body, CHttpServer::kUploadStallMs));
}

// The bytes of request heads being read in the whole process, whatever
// server reads them: past CHttpServer::kHeadBudgetBytes the connection whose
// unfinished head began first is closed, so that many addresses each within
// their share cannot add up to gigabytes of half-sent heads.
struct HeadBudget {
    std::mutex mutex;
    uint64_t total = 0;
    uint64_t serial = 0;
    std::map<uint64_t, Connection*> holders;  // by the order their heads began
};

HeadBudget& TheHeadBudget()
{
    static HeadBudget budget;
    return budget;
}

void Connection::ChargeHead(uint64_t bytes)
{
    HeadBudget& budget = TheHeadBudget();
    std::lock_guard<std::mutex> lock(budget.mutex);
    if (closedByWatchdog.load()) return;
    if (headSerial == 0) {
        headSerial = ++budget.serial;
        budget.holders.emplace(headSerial, this);
    }
    headCharge += bytes;
    budget.total += bytes;
    while (budget.total > CHttpServer::kHeadBudgetBytes && !budget.holders.empty()) {
        // A holder leaves the table (under this mutex) before it is freed,
        // and its socket is closed only after that: shutting it down here
        // reaches the right connection.
        Connection* oldest = budget.holders.begin()->second;
        budget.holders.erase(budget.holders.begin());
        budget.total -= oldest->headCharge;
        oldest->headCharge = 0;
        oldest->headSerial = 0;
        oldest->closedByWatchdog.store(true);
        shutdown(oldest->fd, SHUT_RDWR);
    }
}

void Connection::ReleaseHead()
{
    HeadBudget& budget = TheHeadBudget();
    std::lock_guard<std::mutex> lock(budget.mutex);
    if (headSerial == 0) return;
    budget.holders.erase(headSerial);
    budget.total -= headCharge;
    headCharge = 0;
    headSerial = 0;
}

HttpReadResult Connection::ReadRequest()
{
    inHead = true;
    HttpReadResult result = shared->Delivery() ? reader.ReadHead() : reader.Read();
    inHead = false;
    ReleaseHead();
    {
        // A connection that gave way to a newcomer hands nothing on; one
        // that has sent a whole request no longer gives way.
        CMutexLock lock(shared->mutex);
        Shared::Slot& s = shared->slots[slot];
        if (s.evicted) return HttpReadResult::None;
        if (result == HttpReadResult::Request) s.requested = true;
    }
    // A request cut off by the watchdog is not handed on: no reply could
    // reach the peer.
    if (closedByWatchdog.load()) return HttpReadResult::None;
    return result;
}

// Reads the whole body that the head announces, storing an upload: the
// connection stays in step with the client when it goes on.
BodyOutcome Connection::ReadBody(const HttpRequestHead& head)
{
    HttpBodyHead body;
    ReadHttpBodyHead(reader.Lines(), &body);
    if (!body.lengthValid) return BodyOutcome::BadLength;
    if (body.length == 0) return BodyOutcome::Handle;
    std::string folder;
    int64_t maxBytes = 0;
    {
        std::lock_guard<std::mutex> lock(shared->upload->mutex);
        if (!shared->upload->enabled) return BodyOutcome::Close;
        folder = shared->upload->folder;
        maxBytes = shared->upload->maxBytes;
    }
    // The file is stored before the callback sees the request, so the
    // callback's check that the request names this machine would come too
    // late: a page elsewhere must not plant files here.
    if (!HttpHostNamesThisMachine(head.host.c_str()) ||
        !HttpOriginMatchesHost(head.origin.c_str(), head.host.c_str())) {
        return BodyOutcome::Forbidden;
    }
    if (body.length > maxBytes) return BodyOutcome::TooLarge;
    if (body.boundary.empty() || body.length < static_cast<int64_t>(body.boundary.size()) + 8) {
        return BodyOutcome::Close;
    }
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return BodyOutcome::Close;
    bool stored = false;
    {
        CHttpUploadStore store(dirFd, folder.size(), body.boundary);
        std::vector<uint8_t> buffer(65536);
        int64_t left = body.length;
        bodyActivity.store(Tick());
        bool ok = true;
        while (left > 0 && ok) {
            long n = reader.ReadSome(buffer.data(), static_cast<size_t>(std::min<int64_t>(left, 65536)));
            if (n <= 0 || closedByWatchdog.load()) break;
            left -= n;
            ok = store.Feed(buffer.data(), static_cast<size_t>(n));
        }
        bodyActivity.store(0);
        stored = left == 0 && ok && store.Finish();
    }
    close(dirFd);
    return stored ? BodyOutcome::Handle : BodyOutcome::Close;
}

bool Connection::SendAll(const iovec* parts, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    size_t sent = 0;
    while (sent < total) {
        iovec rest[2];
        int left = 0;
        size_t skip = sent;
        for (int i = 0; i < count; ++i) {
            const iovec& part = parts[i];
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            rest[left].iov_base = static_cast<char*>(part.iov_base) + skip;
            rest[left].iov_len = part.iov_len - skip;
            skip = 0;
            ++left;
        }
        msghdr msg{};
        msg.msg_iov = rest;
        msg.msg_iovlen = static_cast<size_t>(left);
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The body length from the file's current position, by sendfile (no copy
// through this process). A file shorter than promised fails the reply.
bool Connection::SendFileBody(FILE* file, int64_t length)
{
    off_t offset = ftello(file);
    if (offset < 0) return false;
    int source = fileno(file);
    while (length > 0) {
        size_t piece = static_cast<size_t>(std::min<int64_t>(length, 1 << 30));
        ssize_t n = sendfile(fd, source, &offset, piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        length -= n;
    }
    return true;
}

bool Connection::SendResponse(const Reply& reply)
{
    char date[32];
    std::string head;
    head.reserve(320);
    char line[128];
    std::snprintf(line, sizeof(line), "HTTP/1.1 %d ", reply.status);
    head += line;
    head += reply.text != nullptr ? reply.text : "";
    head += "\r\n";
    if (reply.status == 401) {
        head += "WWW-Authenticate: Basic realm=\"";
        head += reply.realm != nullptr ? reply.realm : "";
        head += "\"\r\n";
    }
    int64_t now = static_cast<int64_t>(time(nullptr));
    FormatHttpDate(now, date);
    head += "Date: ";
    head += date;
    head += "\r\nServer: ";
    head += shared->serverName;
    head += "\r\n";
    if (reply.length != 0) {
        FormatHttpDate(reply.modified == -1 ? now : reply.modified, date);
        head += "Last-Modified: ";
        head += date;
        head += "\r\n";
        if (reply.expires != -1) {
            FormatHttpDate(reply.expires, date);
            head += "Expires: ";
            head += date;
            head += "\r\n";
        }
        head += "Content-Type: ";
        head += reply.contentType != nullptr ? reply.contentType : "text/html";
        head += "\r\n";
        if (reply.userContent) {
            // A file someone put here must not run script as this origin:
            // no guessing of its type, and a sandbox if a browser shows it.
            head += "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: sandbox\r\n";
        }
    }
    if (shared->Delivery()) head += "Accept-Ranges: bytes\r\n";
    std::snprintf(line, sizeof(line), "Cache-Control: no-store\r\nContent-Length: %lld\r\n",
                  static_cast<long long>(reply.length));
    head += line;
    if (reply.status == 206) {
        int64_t end = reply.rangeEnd == -1 ? reply.total - 1 : reply.rangeEnd;
        std::snprintf(line, sizeof(line), "Content-Range: bytes %lld-%lld/%lld\r\n",
                      static_cast<long long>(reply.rangeStart), static_cast<long long>(end),
                      static_cast<long long>(reply.total));
        head += line;
    } else if (reply.status == 416) {
        std::snprintf(line, sizeof(line), "Content-Range: bytes */%lld\r\n", static_cast<long long>(reply.total));
        head += line;
    }
    head += "\r\n";

    bool withBody = reply.length > 0 && reply.sendBody;
    // Header and a memory body leave in one call where the socket takes
    // them, so that a small reply is one segment.
    iovec parts[2];
    parts[0].iov_base = head.data();
    parts[0].iov_len = head.size();
    size_t bodyBytes = withBody && reply.file == nullptr && reply.body != nullptr ? static_cast<size_t>(reply.length)
                                                                                  : 0;
    parts[1].iov_base = const_cast<char*>(reply.body);
    parts[1].iov_len = bodyBytes;
    if (!SendAll(parts, 2)) return false;
    if (withBody && reply.file != nullptr) return SendFileBody(reply.file, reply.length);
    return true;
}

Answer Connection::Ask(const tagHttpRequest& base, uint32_t method, const std::string& path, const char* query,
                       int64_t modified)
{
    Answer answer;
    answer.modified = modified;
    char* raw = nullptr;
    FILE* file = nullptr;
    tagHttpRequest request = base;
    request.m_Method = method;
    request.m_Path = path.c_str();
    request.m_Query = query;
    request.m_Body = &raw;
    request.m_ContentType = &answer.contentType;
    request.m_ModifiedTime = &answer.modified;
    request.m_ExpiresTime = &answer.expires;
    if (shared->Delivery()) {
        request.m_TotalLength = &answer.total;
        request.m_BodyFile = &file;
    }
    int64_t length = shared->Call(&request);
    answer.body.reset(raw);
    answer.file.reset(file);
    answer.length = length < 0 || (raw == nullptr && file == nullptr) ? 0 : length;
    answer.status = request.m_Status;
    answer.statusText = request.m_StatusText;
    answer.realm = request.m_Realm;
    answer.userContent = request.m_UserContent != 0;
    if (answer.contentType == nullptr) answer.contentType = CHttpServer::GetContentType(path.c_str());
    return answer;
}

bool Connection::SendStatusOnly(const Answer& answer)
{
    // A callback that sets no usable status gets the natural answer.
    int status = answer.status >= 100 && answer.status <= 599 ? answer.status : 404;
    const char* text = answer.statusText != nullptr ? answer.statusText : DefaultStatusText(status);
    return SendResponse(StatusReply(status, text, answer.realm));
}

// Returns false when the connection ends (GET replies other than 200 OK or
// 206, or a failed send).
bool Connection::HandleGet(const HttpRequestHead& head, bool sendBody, const tagHttpRequest& base)
{
    std::string path;
    std::string query;
    SplitHttpTarget(head.pathWord.c_str(), &path, &query);
    tagHttpRequest request = base;
    if (shared->Delivery() && sendBody) {
        request.m_RangeStart = head.rangeStart;
        request.m_RangeEnd = head.rangeEnd;
    }
    Answer answer = Ask(request, 1, path, query.c_str(), *base.m_ModifiedTime);
    if (answer.status == 416 && shared->Delivery()) {
        Reply refused = StatusReply(416, DefaultStatusText(416));
        refused.total = answer.total;
        return SendResponse(refused) && !sendBody;
    }
    if (answer.status != 200) return SendStatusOnly(answer) && !sendBody;
    if (answer.length == 0) return SendResponse(StatusReply(404, "Not Found")) && !sendBody;
    Reply reply = BodyReply(answer, sendBody);
    // The callback applied the range exactly when it told the resource's
    // length; a route that ignores ranges answers with the whole body.
    if (request.m_RangeStart != -1 && answer.total > 0) {
        reply.status = 206;
        reply.text = "Partial Content";
        reply.total = answer.total;
        reply.rangeStart = request.m_RangeStart;
        // A range running past the end covers the resource to its last byte.
        reply.rangeEnd = request.m_RangeEnd < 0 || request.m_RangeEnd >= answer.total ? answer.total - 1
                                                                                      : request.m_RangeEnd;
    }
    return SendResponse(reply);
}

// Returns false when the request is not answered (a POST with a query).
bool Connection::HandlePost(const std::string& pathWord, const tagHttpRequest& base)
{
    std::string path;
    std::string query;
    SplitHttpTarget(pathWord.c_str(), &path, &query);
    if (!query.empty()) return false;
    std::string text = reader.Body() != nullptr ? std::string(reader.Body()) : std::string();
    Answer answer = Ask(base, 2, path, text.c_str(), -1);
    if (answer.status == 200) {
        SendResponse(BodyReply(answer, true));
    } else {
        SendStatusOnly(answer);
    }
    return true;
}

void Connection::HandleRequest(const HttpRequestHead& head, bool* keepOpen, bool* replied)
{
    *keepOpen = true;
    *replied = true;
    int64_t modified = head.ifModifiedSince;
    tagHttpRequest base{};
    base.m_Owner = shared->owner;
    base.m_Slot = slot;
    base.m_Kind = 1;
    base.m_PeerAddress = peer.sin_addr.s_addr;
    base.m_StateOrPort = peer.sin_port;
    base.m_User = head.user.c_str();
    base.m_Password = head.password.c_str();
    base.m_RangeStart = -1;
    base.m_RangeEnd = -1;
    base.m_Host = head.host.c_str();
    base.m_Origin = head.origin.c_str();
    base.m_FetchSite = head.fetchSite.c_str();
    base.m_Referer = head.referer.c_str();
    base.m_ModifiedTime = &modified;

    const char* method = head.method.c_str();
    if (IsSameStr(method, "HEAD")) {
        *keepOpen = HandleGet(head, false, base);
    } else if (IsSameStr(method, "GET")) {
        *keepOpen = HandleGet(head, true, base);
    } else if (IsSameStr(method, "POST")) {
        *replied = HandlePost(head.pathWord, base);
    } else {
        *keepOpen = SendResponse(StatusReply(400, "Bad Request"));
    }
}

void WatchdogThreadFunc(Shared& shared, zem::CWorker& self, std::stop_token stop)
{
    do {
        std::lock_guard<std::mutex> lock(shared.liveMutex);
        for (Connection* conn : shared.live) {
            if (conn->closedByWatchdog.load() || !conn->TimedOut()) continue;
            // Shut down rather than close: the pending receive of the
            // connection thread fails at once, and the descriptor stays
            // that thread's to close (once), so its number cannot be
            // reused under its feet.
            conn->closedByWatchdog.store(true);
            shutdown(conn->fd, SHUT_RDWR);
        }
    } while (self.SleepFor(stop, std::chrono::milliseconds(kPollMs)));
}

void FreeSlot(Shared& shared, uint32_t slot)
{
    CMutexLock lock(shared.mutex);
    Shared::Slot& s = shared.slots[slot];
    {
        auto it = shared.peerCounts.find(s.peer.sin_addr.s_addr);
        if (it != shared.peerCounts.end() && --it->second <= 0) shared.peerCounts.erase(it);
    }
    s.busy = false;
    s.fd = -1;
    shared.slotFreed.notify_all();
}

void* ConnectionThreadFunc(void* arg)
{
    std::unique_ptr<Connection> conn(static_cast<Connection*>(arg));
    Shared& shared = *conn->shared;
    {
        std::lock_guard<std::mutex> lock(shared.liveMutex);
        shared.live.insert(conn.get());
    }

    tagHttpRequest event{};
    event.m_Owner = shared.owner;
    event.m_Slot = conn->slot;
    event.m_Kind = 0;
    event.m_PeerAddress = conn->peer.sin_addr.s_addr;
    event.m_StateOrPort = 1;
    event.m_Path = event.m_Query = event.m_User = event.m_Password = event.m_Host = event.m_Origin = "";
    event.m_FetchSite = event.m_Referer = "";
    event.m_RangeStart = event.m_RangeEnd = -1;
    if (shared.Call(&event) != 0) {
        for (;;) {
            HttpReadResult result = conn->ReadRequest();
            conn->requestStart.store(0);
            conn->opened.store(0);
            // The idle limit runs from the end of the last reply: a request
            // that gets none leaves it as it was (a POST with a query on a
            // fresh connection waits like a client that sent nothing).
            uint32_t lastReply = conn->lastActivity.exchange(0);
            if (result == HttpReadResult::None || result == HttpReadResult::BodyCut) break;
            bool keepOpen = false;
            bool replied = true;
            if (result == HttpReadResult::Request) {
                HttpRequestHead head;
                ParseHttpRequestHead(conn->reader.Lines(), &head);
                BodyOutcome body = shared.Delivery() ? conn->ReadBody(head) : BodyOutcome::Handle;
                if (body == BodyOutcome::Handle) {
                    conn->HandleRequest(head, &keepOpen, &replied);
                } else if (body == BodyOutcome::Forbidden) {
                    conn->SendResponse(StatusReply(403, "Forbidden"));
                } else if (body == BodyOutcome::BadLength) {
                    conn->SendResponse(StatusReply(400, "Bad Request"));
                } else if (body == BodyOutcome::TooLarge) {
                    // Refused unread: the connection ends after the answer.
                    conn->SendResponse(StatusReply(413, DefaultStatusText(413)));
                }
            } else {
                // The rest of the stream cannot be told apart from this
                // request: answer and end the connection.
                conn->SendResponse(StatusReply(400, "Bad Request"));
            }
            conn->reader.Clear();
            if (!keepOpen) break;
            // A request that got no reply on a fresh connection starts the
            // first-byte clock again.
            if (!replied && lastReply == 0) conn->opened.store(Connection::Tick());
            conn->lastActivity.store(!replied ? lastReply : Connection::Tick());
        }
        event.m_StateOrPort = 0;
        shared.Call(&event);
    }
    {
        std::lock_guard<std::mutex> lock(shared.liveMutex);
        shared.live.erase(conn.get());
    }
    int fd = conn->fd;
    uint32_t slot = conn->slot;
    std::shared_ptr<Shared> keep = conn->shared;
    conn.reset();
    // The slot goes free before the descriptor is closed: Stop shuts down
    // the sockets of busy slots under the mutex, and must never reach a
    // number that was closed and reused.
    FreeSlot(*keep, slot);
    close(fd);
    return nullptr;
}

// The connections one address may hold: the Delivery profile's fixed share
// of its large table, half of the Player profile's few slots (a browser
// opens up to six to one server), so one address cannot take them all.
int PeerShare(const Shared& shared)
{
    if (shared.Delivery()) return CHttpServer::kMaxConnectionsPerPeer;
    return std::max(1, static_cast<int>(shared.slots.size() / 2));
}

Shared::Slot* FindFreeSlot(Shared& shared)
{
    for (Shared::Slot& s : shared.slots) {
        if (!s.busy) return &s;
    }
    return nullptr;
}

// Under the slot mutex (`lock`, which the wait lets go): the first free
// slot, or NULL when the peer holds its share or no slot could be freed.
// With every slot busy, a connection that has not sent a whole request yet
// is shut down and its slot awaited, whatever its address: a few addresses
// that open connections and send nothing cannot keep the others out. It is
// the oldest such connection of the address that holds the most: a hoarder
// that opens again whatever was shut down then takes its turns from itself
// and the other hoarders, and never, however many rounds that makes, from a
// client whose one connection has not been read yet on a busy machine.
template <typename Lock>
Shared::Slot* TakeSlot(Shared& shared, const sockaddr_in& peer, Lock& lock)
{
    auto it = shared.peerCounts.find(peer.sin_addr.s_addr);
    if (it != shared.peerCounts.end() && it->second >= PeerShare(shared)) return nullptr;
    Shared::Slot* free = FindFreeSlot(shared);
    if (free == nullptr) {
        Shared::Slot* oldest = nullptr;
        int oldestHolds = 0;
        for (Shared::Slot& s : shared.slots) {
            if (!s.busy || s.requested || s.evicted) continue;
            const auto held = shared.peerCounts.find(s.peer.sin_addr.s_addr);
            const int holds = held == shared.peerCounts.end() ? 0 : held->second;
            if (oldest == nullptr || holds > oldestHolds || (holds == oldestHolds && s.serial < oldest->serial)) {
                oldest = &s;
                oldestHolds = holds;
            }
        }
        if (oldest == nullptr) return nullptr;
        oldest->evicted = true;
        shutdown(oldest->fd, SHUT_RDWR);
        shared.slotFreed.wait_for(lock, std::chrono::milliseconds(kEvictWaitMs),
                                  [&] { return shared.stopRequest.load() || FindFreeSlot(shared) != nullptr; });
        free = FindFreeSlot(shared);
        if (free == nullptr || shared.stopRequest.load()) return nullptr;
    }
    ++shared.peerCounts[peer.sin_addr.s_addr];
    free->serial = ++shared.acceptSerial;
    free->requested = false;
    free->evicted = false;
    return free;
}

void AcceptThreadFunc(const std::shared_ptr<Shared>& own)
{
    Shared& shared = *own;
    for (;;) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        int fd = accept4(shared.listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            if (shared.stopRequest.load()) break;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                Sleep(kPollMs);  // out of descriptors for a moment: the backlog waits
                continue;
            }
            break;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        timeval sendLimit{kSendTimeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));

        SlotLock slotLock{shared.mutex};
        std::unique_lock<SlotLock> lock(slotLock);
        Shared::Slot* free = TakeSlot(shared, peer, lock);
        if (free == nullptr) {
            close(fd);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->shared = own;
        conn->slot = free->index;
        conn->fd = fd;
        conn->peer = peer;
        // The first byte is awaited from the accept on, also while the
        // owner's callback still decides about the connection.
        conn->opened.store(Connection::Tick());
        free->busy = true;
        free->fd = fd;
        free->peer = peer;
        // Detached: a connection may outlast Stop inside its callback (a
        // question to the user), holding the shared state and its owner's
        // reference; Stop waits for the others with a deadline.
        if (CreateThread(nullptr, 0, ConnectionThreadFunc, conn.get(), 0, nullptr) != nullptr) {
            conn.release();  // the connection thread owns it now
        } else {
            lock.unlock();
            FreeSlot(shared, free->index);
            close(fd);
        }
    }
    shared.acceptRunning.store(false);
}

}  // namespace

void SplitHttpTarget(const char* target, std::string* path, std::string* query)
{
    const char* mark = std::strchr(target, '?');
    if (mark == nullptr) {
        path->assign(target);
        query->clear();
        return;
    }
    path->assign(target, static_cast<size_t>(mark - target));
    query->assign(mark + 1);
}

CHttpServer::CHttpServer(HttpProfile profile) : m_Profile(profile), m_Upload(std::make_shared<HttpUploadPlace>()) {}

CHttpServer::~CHttpServer() { Stop(); }

bool CHttpServer::IsRunning() const { return m_Shared != nullptr && m_Shared->acceptRunning.load(); }

uint32_t CHttpServer::GetPort() const { return m_Shared != nullptr ? m_Shared->port : 0; }

uint32_t CHttpServer::GetConnectionCount() const
{
    if (m_Shared == nullptr) return 0;
    CMutexLock lock(m_Shared->mutex);
    uint32_t count = 0;
    for (const Shared::Slot& s : m_Shared->slots) count += s.busy ? 1 : 0;
    return count;
}

void CHttpServer::SetUploadFolder(const char* folder, bool enabled, int64_t maxBytes)
{
    std::lock_guard<std::mutex> lock(m_Upload->mutex);
    m_Upload->maxBytes = maxBytes > 0 ? maxBytes : kDefaultUploadLimitBytes;
    m_Upload->folder = folder != nullptr ? folder : "";
    m_Upload->enabled = enabled && !m_Upload->folder.empty() && m_Upload->folder.size() <= kMaxFolderBytes;
}

int CHttpServer::Start(uint32_t port, HttpRequestCallback callback, const char* serverName, uint32_t slotCount,
                       void* owner)
{
    if (callback == nullptr) return -1;
    return StartProfile(port, nullptr, callback, serverName, slotCount, owner);
}

int CHttpServer::Start(uint32_t port, HttpDeliveryCallback callback, const char* serverName, uint32_t slotCount,
                       const char* /*logPath*/, void* owner)
{
    if (callback == nullptr) return -1;
    return StartProfile(port, callback, nullptr, serverName, slotCount, owner);
}

int CHttpServer::StartProfile(uint32_t port, HttpDeliveryCallback callback, HttpRequestCallback playerCallback,
                              const char* serverName, uint32_t slotCount, void* owner)
{
    if (IsRunning() || port > 65535) return -1;
    std::signal(SIGPIPE, SIG_IGN);

    auto shared = std::make_shared<Shared>();
    if (shared->mutex == nullptr) return -1;
    shared->profile = m_Profile;
    shared->upload = m_Upload;
    shared->slots.resize(slotCount);
    for (uint32_t i = 0; i < slotCount; ++i) shared->slots[i].index = i;
    GetContentType("");  // builds the table before any connection thread asks
    std::string name = serverName != nullptr ? serverName : "";
    shared->serverName = name.substr(0, kMaxNameBytes);
    shared->deliveryCallback = callback;
    shared->playerCallback = playerCallback;
    shared->owner = owner;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(address);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, kBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    shared->listenFd = fd;
    shared->port = ntohs(address.sin_port);
    // Without its watchdog no connection would have time limits.
    if (!m_Watchdog.Start([this, shared](std::stop_token stop) { WatchdogThreadFunc(*shared, m_Watchdog, stop); })) {
        close(fd);
        return -1;
    }
    shared->acceptRunning.store(true);
    if (!m_Accept.Start([shared](std::stop_token) { AcceptThreadFunc(shared); })) {
        shared->acceptRunning.store(false);
        m_Watchdog.Stop();
        close(fd);
        return -1;
    }
    m_Shared = shared;
    return 0;
}

void CHttpServer::Stop()
{
    if (m_Shared == nullptr) return;
    Shared& shared = *m_Shared;
    shared.stopRequest.store(true);
    // shutdown wakes the blocked accept (close alone does not on Linux).
    shutdown(shared.listenFd, SHUT_RDWR);
    m_Accept.Join();
    close(shared.listenFd);
    shared.listenFd = -1;
    {
        CMutexLock lock(shared.mutex);
        for (const Shared::Slot& s : shared.slots) {
            if (s.busy) shutdown(s.fd, SHUT_RDWR);
        }
    }
    // Connections end with their sockets: each gets up to a second to free
    // its slot. One still inside the owner's callback then (a question to
    // the user) keeps the shared state alive through its own reference.
    {
        SlotLock slotLock{shared.mutex};
        std::unique_lock<SlotLock> lock(slotLock);
        for (const Shared::Slot& s : shared.slots) {
            if (s.busy) shared.slotFreed.wait_for(lock, std::chrono::seconds(1), [&s] { return !s.busy; });
        }
    }
    m_Watchdog.Stop();
    m_Shared.reset();
}

const char* CHttpServer::GetContentType(const char* path) { return LookupHttpContentType(path); }

bool CHttpServer::DecodeBase64(const char* text, std::unique_ptr<char[]>& out, int* outLength)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length % 4 != 0) return false;
    auto result = std::make_unique<char[]>(length / 4 * 3 + 1);
    size_t produced = 0;
    for (size_t i = 0; i < length; i += 4) {
        bool last = i + 4 == length;
        int pad = 0;
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            int v = k >= 4 - pad ? 0 : value(text[i + static_cast<size_t>(k)]);
            if (v < 0) return false;
            bits = (bits << 6) | static_cast<uint32_t>(v);
        }
        result[produced++] = static_cast<char>(bits >> 16);
        if (pad < 2) result[produced++] = static_cast<char>((bits >> 8) & 0xFF);
        if (pad < 1) result[produced++] = static_cast<char>(bits & 0xFF);
    }
    result[produced] = '\0';
    out = std::move(result);
    *outLength = static_cast<int>(produced);
    return true;
}

void FormatHttpDate(int64_t seconds, char* dst)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    if (gmtime_r(&t, &parts) == nullptr || parts.tm_year + 1900 > 9999 || parts.tm_year + 1900 < 0) {
        t = 0;
        gmtime_r(&t, &parts);
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday], parts.tm_mday,
                  kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::memcpy(dst, text, 30);
    dst[29] = '\0';
}
