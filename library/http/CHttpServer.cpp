#include "CHttpServer.h"

#include "FormatUtil.h"
#include "HttpContentTypes.h"
#include "HttpRequestReader.h"
#include "MutexLock.h"
#include "StrUtil.h"
#include "winport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kBacklog = 20;
constexpr uint32_t kPollMs = 10;
// A client that stops reading a reply must not hold its slot for ever.
constexpr int kSendTimeoutSeconds = 10;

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
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
    }
}

}  // namespace

struct CHttpServer::Shared {
    struct Slot {
        uint32_t index = 0;
        bool busy = false;
        int fd = -1;
        sockaddr_in peer{};
    };

    HANDLE mutex = CreateMutex();  // guards `slots`
    std::string serverName;
    uint32_t port = 0;
    HttpRequestCallback callback = nullptr;
    void* owner = nullptr;
    int listenFd = -1;
    std::vector<Slot> slots;
    std::atomic<bool> acceptRunning{false};
    std::atomic<bool> stopRequest{false};

    Shared() = default;
    ~Shared() { CloseHandle(mutex); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
};

namespace {

using Shared = CHttpServer::Shared;

// What the callback made of one request.
struct Answer {
    std::unique_ptr<char[]> body;
    int length = 0;
    int32_t status = 0;
    const char* statusText = nullptr;
    const char* realm = nullptr;
    const char* contentType = nullptr;  // by the path's extension when the callback set none
    int64_t modified = 0;
    int64_t expires = -1;
};

// One connection: belongs to its connection thread; the watchdog shares the
// ticks, the flags and the socket through atomics.
struct Connection {
    std::shared_ptr<Shared> shared;
    uint32_t slot = 0;
    int fd = -1;
    sockaddr_in peer{};

    std::atomic<uint32_t> lastActivity{0};  // end of the last reply; 0 = idle limit off
    std::atomic<uint32_t> requestStart{0};  // first byte of the request being read; 0 = none
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> watchdogEnded{false};
    std::atomic<bool> closedByWatchdog{false};

    CHttpRequestReader reader;

    Connection()
        : reader(
              [this](uint8_t* buffer, int size) -> long {
                  ssize_t n;
                  do {
                      n = recv(fd, buffer, static_cast<size_t>(size), 0);
                  } while (n < 0 && errno == EINTR);
                  return static_cast<long>(n);
              },
              &requestStart)
    {
    }

    HttpReadResult ReadRequest();
    // Hands one request to the callback; the reply it made.
    Answer Ask(const tagHttpRequest& base, uint32_t method, const std::string& path, const char* query,
               int64_t modified);
    bool SendStatusOnly(const Answer& answer);
    // *replied: whether a reply went out (a POST with a query gets none).
    void HandleRequest(bool* keepOpen, bool* replied);
    bool HandleGet(const std::string& pathWord, bool sendBody, const tagHttpRequest& base);
    bool HandlePost(const std::string& pathWord, const tagHttpRequest& base);
    bool SendResponse(int status, const char* text, const char* realm, const char* replyBody, int length, bool sendBody,
                      int64_t modified, int64_t expires, const char* contentType);
};

HttpReadResult Connection::ReadRequest()
{
    HttpReadResult result = reader.Read();
    // A request cut off by the watchdog is not handed on: no reply could
    // reach the peer.
    if (closedByWatchdog.load()) return HttpReadResult::None;
    return result;
}

bool Connection::SendResponse(int status, const char* text, const char* realm, const char* replyBody, int length,
                              bool sendBody, int64_t modified, int64_t expires, const char* contentType)
{
    char date[32];
    std::string head;
    head.reserve(256);
    char line[64];
    std::snprintf(line, sizeof(line), "HTTP/1.1 %d ", status);
    head += line;
    head += text != nullptr ? text : "";
    head += "\r\n";
    if (status == 401) {
        head += "WWW-Authenticate: Basic realm=\"";
        head += realm != nullptr ? realm : "";
        head += "\"\r\n";
    }
    int64_t now = static_cast<int64_t>(time(nullptr));
    FormatHttpDate(now, date);
    head += "Date: ";
    head += date;
    head += "\r\nServer: ";
    head += shared->serverName;
    head += "\r\n";
    if (length != 0) {
        FormatHttpDate(modified == -1 ? now : modified, date);
        head += "Last-Modified: ";
        head += date;
        head += "\r\n";
        if (expires != -1) {
            FormatHttpDate(expires, date);
            head += "Expires: ";
            head += date;
            head += "\r\n";
        }
        head += "Content-Type: ";
        head += contentType != nullptr ? contentType : "text/html";
        head += "\r\n";
    }
    std::snprintf(line, sizeof(line), "Cache-Control: no-store\r\nContent-Length: %d\r\n\r\n", length);
    head += line;

    // Header and body leave in one call where the socket takes them, so that
    // a small reply is one segment.
    iovec parts[2];
    parts[0].iov_base = head.data();
    parts[0].iov_len = head.size();
    size_t bodyBytes = (length > 0 && sendBody && replyBody != nullptr) ? static_cast<size_t>(length) : 0;
    parts[1].iov_base = const_cast<char*>(replyBody);
    parts[1].iov_len = bodyBytes;
    size_t total = head.size() + bodyBytes;
    size_t sent = 0;
    while (sent < total) {
        iovec rest[2];
        int count = 0;
        size_t skip = sent;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            rest[count].iov_base = static_cast<char*>(part.iov_base) + skip;
            rest[count].iov_len = part.iov_len - skip;
            skip = 0;
            ++count;
        }
        msghdr msg{};
        msg.msg_iov = rest;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

Answer Connection::Ask(const tagHttpRequest& base, uint32_t method, const std::string& path, const char* query,
                       int64_t modified)
{
    Answer answer;
    answer.modified = modified;
    char* raw = nullptr;
    tagHttpRequest request = base;
    request.m_Method = method;
    request.m_Path = path.c_str();
    request.m_Query = query;
    request.m_Body = &raw;
    request.m_ContentType = &answer.contentType;
    request.m_ModifiedTime = &answer.modified;
    request.m_ExpiresTime = &answer.expires;
    int length = shared->callback(&request);
    answer.body.reset(raw);
    answer.length = length < 0 || raw == nullptr ? 0 : length;
    answer.status = request.m_Status;
    answer.statusText = request.m_StatusText;
    answer.realm = request.m_Realm;
    if (answer.contentType == nullptr) answer.contentType = CHttpServer::GetContentType(path.c_str());
    return answer;
}

bool Connection::SendStatusOnly(const Answer& answer)
{
    // A callback that sets no usable status gets the natural answer.
    int status = answer.status >= 100 && answer.status <= 599 ? answer.status : 404;
    const char* text = answer.statusText != nullptr ? answer.statusText : DefaultStatusText(status);
    return SendResponse(status, text, answer.realm, nullptr, 0, false, 0, -1, nullptr);
}

// Returns false when the connection ends (GET replies other than 200 OK, or a
// failed send).
bool Connection::HandleGet(const std::string& pathWord, bool sendBody, const tagHttpRequest& base)
{
    size_t q = pathWord.find('?');
    std::string path = pathWord.substr(0, q);
    std::string query = q == std::string::npos ? std::string() : pathWord.substr(q + 1);
    Answer answer = Ask(base, 1, path, query.c_str(), *base.m_ModifiedTime);
    if (answer.status != 200) return SendStatusOnly(answer) && !sendBody;
    if (answer.length == 0) {
        return SendResponse(404, "Not Found", nullptr, nullptr, 0, false, 0, -1, nullptr) && !sendBody;
    }
    return SendResponse(200, "OK", nullptr, answer.body.get(), answer.length, sendBody, answer.modified, answer.expires,
                        answer.contentType);
}

// Returns false when the request is not answered (a POST with a query).
bool Connection::HandlePost(const std::string& pathWord, const tagHttpRequest& base)
{
    size_t q = pathWord.find('?');
    if (q != std::string::npos && q + 1 < pathWord.size()) return false;
    std::string path = pathWord.substr(0, q);
    std::string text = reader.Body() != nullptr ? std::string(reader.Body()) : std::string();
    Answer answer = Ask(base, 2, path, text.c_str(), -1);
    if (answer.status == 200) {
        SendResponse(200, "OK", nullptr, answer.body.get(), answer.length, true, answer.modified, answer.expires,
                     answer.contentType);
    } else {
        SendStatusOnly(answer);
    }
    return true;
}

void Connection::HandleRequest(bool* keepOpen, bool* replied)
{
    *keepOpen = true;
    *replied = true;
    HttpRequestHead head;
    ParseHttpRequestHead(reader.Lines(), &head);

    tagHttpRequest base{};
    base.m_Owner = shared->owner;
    base.m_Slot = slot;
    base.m_Kind = 1;
    base.m_PeerAddress = peer.sin_addr.s_addr;
    base.m_StateOrPort = peer.sin_port;
    base.m_User = head.user.c_str();
    base.m_Password = head.password.c_str();
    base.m_Host = head.host.c_str();
    base.m_Origin = head.origin.c_str();
    base.m_ModifiedTime = &head.ifModifiedSince;

    const char* method = head.method.c_str();
    if (IsSameStr(method, "HEAD")) {
        *keepOpen = HandleGet(head.pathWord, false, base);
    } else if (IsSameStr(method, "GET")) {
        *keepOpen = HandleGet(head.pathWord, true, base);
    } else if (IsSameStr(method, "POST")) {
        *replied = HandlePost(head.pathWord, base);
    } else {
        *keepOpen = SendResponse(400, "Bad Request", nullptr, nullptr, 0, false, 0, -1, nullptr);
    }
}

void* WatchdogThreadFunc(void* arg)
{
    auto* conn = static_cast<Connection*>(arg);
    for (;;) {
        if (conn->stopRequest.load()) break;
        uint32_t last = conn->lastActivity.load();
        uint32_t start = conn->requestStart.load();
        bool idle = last != 0 && TickPassed(last, CHttpServer::kIdleLimitMs);
        bool stalled = start != 0 && TickPassed(start, CHttpServer::kRequestLimitMs);
        if (idle || stalled) {
            // Shut down rather than close: the pending receive of the
            // connection thread fails at once, and the descriptor stays that
            // thread's to close (once), so its number cannot be reused under
            // its feet.
            conn->closedByWatchdog.store(true);
            shutdown(conn->fd, SHUT_RDWR);
            break;
        }
        Sleep(kPollMs);
    }
    conn->watchdogEnded.store(true);
    return nullptr;
}

void FreeSlot(Shared& shared, uint32_t slot)
{
    CMutexLock lock(shared.mutex);
    shared.slots[slot].busy = false;
    shared.slots[slot].fd = -1;
}

void* ConnectionThreadFunc(void* arg)
{
    std::unique_ptr<Connection> conn(static_cast<Connection*>(arg));
    Shared& shared = *conn->shared;
    bool watchdog = CreateThread(nullptr, 0, WatchdogThreadFunc, conn.get(), 0, nullptr) != nullptr;

    tagHttpRequest event{};
    event.m_Owner = shared.owner;
    event.m_Slot = conn->slot;
    event.m_Kind = 0;
    event.m_PeerAddress = conn->peer.sin_addr.s_addr;
    event.m_StateOrPort = 1;
    event.m_Path = event.m_Query = event.m_User = event.m_Password = event.m_Host = event.m_Origin = "";
    // Without its watchdog a connection would have no time limits: refuse it.
    bool accepted = watchdog && shared.callback(&event) != 0;
    if (accepted) {
        for (;;) {
            HttpReadResult result = conn->ReadRequest();
            conn->requestStart.store(0);
            // The idle limit runs from the end of the last reply: a request
            // that gets none leaves it as it was (a POST with a query on a
            // fresh connection waits like a client that sent nothing).
            uint32_t lastReply = conn->lastActivity.exchange(0);
            if (result == HttpReadResult::None || result == HttpReadResult::BodyCut) break;
            bool keepOpen = false;
            bool replied = true;
            if (result == HttpReadResult::Request) {
                conn->HandleRequest(&keepOpen, &replied);
            } else {
                // The rest of the stream cannot be told apart from this
                // request: answer and end the connection.
                conn->SendResponse(400, "Bad Request", nullptr, nullptr, 0, false, 0, -1, nullptr);
            }
            conn->reader.Clear();
            if (!keepOpen) break;
            uint32_t now = GetTickCount();
            conn->lastActivity.store(!replied ? lastReply : now != 0 ? now : 1);
        }
        event.m_StateOrPort = 0;
        shared.callback(&event);
    }
    if (watchdog) {
        conn->stopRequest.store(true);
        while (!conn->watchdogEnded.load()) Sleep(kPollMs);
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

struct AcceptArg {
    std::shared_ptr<Shared> shared;
};

void* AcceptThreadFunc(void* arg)
{
    std::unique_ptr<AcceptArg> own(static_cast<AcceptArg*>(arg));
    Shared& shared = *own->shared;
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

        CMutexLock lock(shared.mutex);
        Shared::Slot* free = nullptr;
        for (Shared::Slot& s : shared.slots) {
            if (!s.busy) {
                free = &s;
                break;
            }
        }
        if (free == nullptr) {
            close(fd);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->shared = own->shared;
        conn->slot = free->index;
        conn->fd = fd;
        conn->peer = peer;
        free->busy = true;
        free->fd = fd;
        free->peer = peer;
        if (CreateThread(nullptr, 0, ConnectionThreadFunc, conn.get(), 0, nullptr) != nullptr) {
            conn.release();  // the connection thread owns it now
        } else {
            free->busy = false;
            free->fd = -1;
            close(fd);
        }
    }
    shared.acceptRunning.store(false);
    return nullptr;
}

}  // namespace

CHttpServer::CHttpServer() = default;

CHttpServer::~CHttpServer() { Stop(); }

bool CHttpServer::IsRunning() const { return m_Shared != nullptr && m_Shared->acceptRunning.load(); }

uint32_t CHttpServer::GetPort() const { return m_Shared != nullptr ? m_Shared->port : 0; }

int CHttpServer::Start(uint32_t port, HttpRequestCallback callback, const char* serverName, uint32_t slotCount,
                       void* owner)
{
    if (IsRunning() || callback == nullptr || port > 65535) return -1;
    std::signal(SIGPIPE, SIG_IGN);

    auto shared = std::make_shared<Shared>();
    if (shared->mutex == nullptr) return -1;
    shared->slots.resize(slotCount);
    for (uint32_t i = 0; i < slotCount; ++i) shared->slots[i].index = i;
    GetContentType("");  // builds the table before any connection thread asks
    std::string name = serverName != nullptr ? serverName : "";
    shared->serverName = name.substr(0, kMaxNameBytes);
    shared->callback = callback;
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
    shared->acceptRunning.store(true);
    auto arg = std::make_unique<AcceptArg>();
    arg->shared = shared;
    if (CreateThread(nullptr, 0, AcceptThreadFunc, arg.get(), 0, nullptr) == nullptr) {
        close(fd);
        return -1;
    }
    arg.release();
    m_Shared = shared;
    return 0;
}

void CHttpServer::Stop()
{
    if (!IsRunning()) return;
    Shared& shared = *m_Shared;
    shared.stopRequest.store(true);
    // shutdown wakes the blocked accept (close alone does not on Linux).
    shutdown(shared.listenFd, SHUT_RDWR);
    while (shared.acceptRunning.load()) Sleep(kPollMs);
    close(shared.listenFd);
    shared.listenFd = -1;
    {
        CMutexLock lock(shared.mutex);
        for (const Shared::Slot& s : shared.slots) {
            if (s.busy) shutdown(s.fd, SHUT_RDWR);
        }
    }
    for (const Shared::Slot& s : shared.slots) {
        for (int i = 0; i < 10; ++i) {
            {
                CMutexLock lock(shared.mutex);
                if (!s.busy) break;
            }
            Sleep(100);
        }
    }
    // A connection thread still inside the callback keeps the shared state
    // alive through its own reference.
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
