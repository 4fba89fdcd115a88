#pragma once
// The small HTTP/1.1 server under the player's web remote and web audio and
// Screnvo's delivery server. It listens on one TCP port of every IPv4
// interface, serves each connection on a detached thread of its own from a
// fixed table of slots, keeps connections open between requests with an idle
// limit, and answers HEAD, GET and POST. It knows nothing of the application:
// every connection event and every request goes to one callback, which fills
// in a tagHttpRequest; the server turns that record into the reply.
//
// Bounds on what a client may send (every byte from the socket is hostile):
// a line holds at most 16383 characters, a request at most 256 lines and
// kMaxHeadBytes bytes of head, a body at most kMaxBodyBytes; a request must
// arrive whole within kRequestLimitMs of its first byte, the first byte of a
// connection must come within kRequestLimitMs of its accept, and after a
// reply the next one must arrive whole within kIdleLimitMs. The heads being
// read in the whole process hold at most kHeadBudgetBytes: past it the
// connection whose unfinished head began first is closed. One address holds
// at most half the Player profile's slots (kMaxConnectionsPerPeer in the
// Delivery profile), and when every slot is taken the oldest connection that
// has not sent a whole request yet gives way to a newcomer, so that
// connections that send nothing cannot lock the other clients out.
//
// Two profiles share the core, fixed at construction. Player: small request
// bodies handed to the callback, replies from memory. Delivery (Screnvo's
// web server): byte ranges with 206 replies, 64-bit lengths, bodies streamed
// from an open file, and POST bodies that are multipart/form-data uploads of
// one file into an upload folder instead of request bodies; a request head
// must arrive whole within kRequestLimitMs of its first byte, after which an
// upload body may take as long as it keeps moving (no byte for
// kUploadStallMs ends it); at most kMaxConnectionsPerPeer connections from
// one address.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Worker.h"

struct tagHttpRequest {
    void* m_Owner;           // the owner pointer given to Start
    uint32_t m_Slot;         // index of the connection slot
    uint32_t m_Kind;         // 0 connection event, 1 request
    uint32_t m_PeerAddress;  // peer IPv4 address as stored in the socket address (first octet lowest)
    uint32_t m_StateOrPort;  // kind 0: 1 opened, 0 closed; kind 1: peer port (network byte order)
    uint32_t m_Method;       // 1 GET or HEAD, 2 POST
    const char* m_Path;      // path of the request line up to the first '?'
    const char* m_Query;     // GET/HEAD: text after the first '?' ("" when none); POST: the body
    const char* m_User;      // Basic credentials ("" when none, invalid or longer than 127 bytes)
    const char* m_Password;
    // Delivery: the first range of a "Range: bytes=a-b" header (-1 where
    // absent; "-N" suffix ranges are not taken); always -1 for HEAD and
    // POST and in the Player profile.
    int64_t m_RangeStart;
    int64_t m_RangeEnd;
    // Set by the callback. The texts must outlive the call (constants).
    int32_t m_Status;
    const char* m_StatusText;
    const char* m_Realm;  // of a 401 reply
    // The callback stores a buffer allocated with new[] here; the server frees
    // it after sending (also when the reply carries no body).
    char** m_Body;
    // A constant text, or NULL for the type by the path's extension.
    const char** m_ContentType;
    // On entry the If-Modified-Since time (0 none; -1 for POST); the callback
    // stores the Last-Modified time, -1 meaning now.
    int64_t* m_ModifiedTime;
    // The callback stores the Expires time; -1 means no Expires line.
    int64_t* m_ExpiresTime;
    // Delivery: the callback that applied the range stores the length of the
    // whole resource here (206 goes out only when it is above 0; the end of
    // the range is clamped to the resource's last byte; a range the
    // resource cannot satisfy is answered by setting status 416 with the
    // length stored here), and may
    // hand over an open file positioned at the first byte to send instead of
    // a memory body: the server sends the body length from it and closes it.
    // NULL in the Player profile.
    int64_t* m_TotalLength;
    FILE** m_BodyFile;
    // The Host and Origin header values without surrounding white space,
    // "" when the request has none: the callback decides whether the request
    // names this machine (HttpHostCheck.h).
    const char* m_Host;
    const char* m_Origin;
    // The Sec-Fetch-Site and Referer values the same way: the callback
    // refuses a request that changes state when another site's page made it
    // (HttpRequestComesFromAnotherSite).
    const char* m_FetchSite;
    const char* m_Referer;
    // Set by the callback: nonzero when the body is a file a user or a
    // browser put on this machine. Its reply then carries
    // "X-Content-Type-Options: nosniff" and "Content-Security-Policy:
    // sandbox", so that an uploaded page or picture runs no script from
    // this server's origin.
    int32_t m_UserContent;
};

// Kind 0: nonzero accepts the connection, 0 refuses it. Kind 1: the length
// of the body in bytes. Called on connection threads, several at once: the
// callback locks what it shares.
using HttpRequestCallback = int (*)(tagHttpRequest* request);
// The Delivery profile's callback: the same with a 64-bit body length.
using HttpDeliveryCallback = int64_t (*)(tagHttpRequest* request);

enum class HttpProfile { Player, Delivery };

struct HttpUploadPlace;

// Text helpers of the request target, on the caller's buffers.
// The path is the target up to its first '?', the query the rest after it.
void SplitHttpTarget(const char* target, std::string* path, std::string* query);

class CHttpServer {
public:
    static constexpr int kMaxLineChars = 16383;
    static constexpr int kMaxLines = 256;
    static constexpr int kMaxHeadBytes = 32768;
    static constexpr uint64_t kHeadBudgetBytes = 16u << 20;
    static constexpr int64_t kMaxBodyBytes = 65536;
    static constexpr uint32_t kIdleLimitMs = 2000;
    static constexpr uint32_t kRequestLimitMs = 10000;
    static constexpr int kMaxNameBytes = 127;  // server name, user, password
    static constexpr uint32_t kUploadStallMs = 10000;
    static constexpr int kMaxConnectionsPerPeer = 256;
    static constexpr int kMaxUploadHeaderBytes = 16384;
    static constexpr int kMaxFolderBytes = 1023;
    static constexpr int64_t kDefaultUploadLimitBytes = int64_t{4096} << 20;

    explicit CHttpServer(HttpProfile profile = HttpProfile::Player);
    // Stops the server when it still runs.
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Listens on `port` of every IPv4 interface (SO_REUSEADDR, backlog 20)
    // and starts the accept thread. Port 0 takes a free port (GetPort tells
    // which). Returns 0 when the server listens, -1 when socket, bind or
    // listen failed or the thread could not start (nothing then runs), or
    // when the server already runs.
    int Start(uint32_t port, HttpRequestCallback callback, const char* serverName, uint32_t slotCount, void* owner);
    // The Delivery profile's start. No access log is written: `logPath` is
    // there for the callers that pass NULL.
    int Start(uint32_t port, HttpDeliveryCallback callback, const char* serverName, uint32_t slotCount,
              const char* logPath, void* owner);
    // Ends the accept thread and every connection: waits until the accept
    // thread has ended and, up to a second per slot, until each connection
    // has let its slot go. A connection thread still inside the callback
    // afterwards ends on its own later without touching this object. Does
    // nothing when the server does not run. Not from inside the callback.
    void Stop();

    bool IsRunning() const;
    uint32_t GetPort() const;
    // Connections that hold a slot.
    uint32_t GetConnectionCount() const;
    // Delivery: where POST uploads go (at most kMaxFolderBytes; a longer
    // folder turns uploads off), whether they are taken at all, and the
    // largest body taken (a longer Content-Length gets 413 before a byte is
    // stored). Any thread, also while connections read it.
    void SetUploadFolder(const char* folder, bool enabled, int64_t maxBytes = kDefaultUploadLimitBytes);

    // Content type by the text after the first '.' of the path (everything
    // after it: "/a.b.css" gives "b.css"), compared exactly and
    // case-sensitively, first match in table order; "text/html" by default.
    static const char* GetContentType(const char* path);
    // RFC 4648 Base64 ('=' filling the last group). Invalid text (a length
    // that is not a multiple of 4, another character, '=' inside) gives false.
    static bool DecodeBase64(const char* text, std::unique_ptr<char[]>& out, int* outLength);

    struct Shared;  // state the connection threads share with the server

private:
    int StartProfile(uint32_t port, HttpDeliveryCallback callback, HttpRequestCallback playerCallback,
                     const char* serverName, uint32_t slotCount, void* owner);

    HttpProfile m_Profile;
    std::shared_ptr<Shared> m_Shared;
    // Kept here as well, so that it can be set before Start.
    std::shared_ptr<HttpUploadPlace> m_Upload;
    // The accept thread and the connection watchdog, joined by Stop. Last,
    // so they are joined before the members above go.
    zem::CWorker m_Accept;
    zem::CWorker m_Watchdog;
};

// RFC 7231 date of seconds since 1970 in UTC: "Thu, 01 Jan 1970 00:00:00 GMT"
// for 0. dst holds at least 30 bytes.
void FormatHttpDate(int64_t seconds, char* dst);
