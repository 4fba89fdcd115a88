#pragma once
// A raw loopback client for the server tests: every wait has a deadline.

#include <chrono>
#include <string>

namespace httptest {

class CRawClient {
public:
    // Connects to 127.0.0.1:port; Ok() tells whether it did.
    explicit CRawClient(unsigned port);
    // From a given loopback address ("127.0.0.2"): another peer.
    CRawClient(unsigned port, const char* sourceAddress);
    ~CRawClient();
    CRawClient(const CRawClient&) = delete;
    CRawClient& operator=(const CRawClient&) = delete;

    bool Ok() const { return m_Fd >= 0; }
    bool Send(const std::string& bytes);
    // One reply: the header block up to the empty line and the number of body
    // bytes its Content-Length names (none for a reply to HEAD when `head`).
    // "" when the connection closed or nothing came within `limit`.
    std::string ReadReply(bool head = false, std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
    // Waits until the server closes the connection (true) or `limit` passes
    // (false); bytes that arrive meanwhile are kept for ReadReply.
    bool WaitClosed(std::chrono::milliseconds limit);
    // Whatever arrives within `limit` (for "no reply at all").
    std::string ReadFor(std::chrono::milliseconds limit);

private:
    // Reads what is there within `limit`; false when the peer closed.
    bool Pull(std::chrono::milliseconds limit, bool* closed);

    int m_Fd = -1;
    std::string m_Pending;
    bool m_Closed = false;
};

// Status code of a reply ("HTTP/1.1 200 OK..." gives 200); 0 for none.
int StatusOf(const std::string& reply);
// The header lines' names in order ("Date", "Server", ...), status line left out.
std::string HeaderNames(const std::string& reply);
// The value of a header ("" when absent).
std::string HeaderOf(const std::string& reply, const std::string& name);
std::string BodyOf(const std::string& reply);

// Bytes that show a shifted or lost piece: no short period.
std::string TestPattern(size_t size);
// Descriptors this process holds open.
int OpenDescriptors();

}  // namespace httptest
