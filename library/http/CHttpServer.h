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
// a line holds at most 16383 characters, a request at most 256 lines, a body
// at most kMaxBodyBytes; a request must arrive whole within kRequestLimitMs
// of its first byte, and after a reply the next one must arrive whole within
// kIdleLimitMs. A connection that sends nothing at all is left open.

#include <cstdint>
#include <memory>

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
    // The Host and Origin header values without surrounding white space,
    // "" when the request has none: the callback decides whether the request
    // names this machine (HttpHostCheck.h).
    const char* m_Host;
    const char* m_Origin;
};

// Kind 0: nonzero accepts the connection, 0 refuses it. Kind 1: the length
// of the body in bytes. Called on connection threads, several at once: the
// callback locks what it shares.
using HttpRequestCallback = int (*)(tagHttpRequest* request);

class CHttpServer {
public:
    static constexpr int kMaxLineChars = 16383;
    static constexpr int kMaxLines = 256;
    static constexpr int64_t kMaxBodyBytes = 65536;
    static constexpr uint32_t kIdleLimitMs = 2000;
    static constexpr uint32_t kRequestLimitMs = 10000;
    static constexpr int kMaxNameBytes = 127;  // server name, user, password

    CHttpServer();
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
    // Ends the accept thread and every connection: waits until the accept
    // thread has ended and, up to a second per slot, until each connection
    // has let its slot go. A connection thread still inside the callback
    // afterwards ends on its own later without touching this object. Does
    // nothing when the server does not run. Not from inside the callback.
    void Stop();

    bool IsRunning() const;
    uint32_t GetPort() const;

    // Content type by the text after the first '.' of the path (everything
    // after it: "/a.b.css" gives "b.css"), compared exactly and
    // case-sensitively, first match in table order; "text/html" by default.
    static const char* GetContentType(const char* path);
    // RFC 4648 Base64 ('=' filling the last group). Invalid text (a length
    // that is not a multiple of 4, another character, '=' inside) gives false.
    static bool DecodeBase64(const char* text, std::unique_ptr<char[]>& out, int* outLength);

    struct Shared;  // state the connection threads share with the server

private:
    std::shared_ptr<Shared> m_Shared;
};

// RFC 7231 date of seconds since 1970 in UTC: "Thu, 01 Jan 1970 00:00:00 GMT"
// for 0. dst holds at least 30 bytes.
void FormatHttpDate(int64_t seconds, char* dst);
