/*
 * Drives a server over a loopback socket with raw bytes and takes its replies apart. Pull is the
 * one place that receives: it appends to m_Pending, from which ReadReply cuts a single reply and
 * ReadFor takes everything, so bytes that arrive during a wait are kept for the next reader. A
 * close, once seen, stays in m_Closed and ends later waits at once. The free functions work on the
 * reply text, and ReadReply uses HeaderOf to size the body.
 */
#include "http_client_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace httptest {

using Clock = std::chrono::steady_clock;

CRawClient::CRawClient(unsigned port) : CRawClient(port, nullptr) {}

CRawClient::CRawClient(unsigned port, const char* sourceAddress)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // Binding must come before connect, which would otherwise pick the source itself; the port
    // stays 0, so the kernel chooses a free one.
    if (sourceAddress != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            close(fd);
            return;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return;
    }
    // Set last, so Ok() is true just for a connected socket.
    m_Fd = fd;
}

CRawClient::~CRawClient()
{
    if (m_Fd >= 0) close(m_Fd);
}

bool CRawClient::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test process.
        ssize_t n = send(m_Fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CRawClient::Pull(std::chrono::milliseconds limit, bool* closed)
{
    *closed = m_Closed;
    if (m_Closed) return false;
    pollfd p{m_Fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(limit.count()));
    // A timeout or a failed poll counts as still open; the callers loop and check their own
    // deadlines.
    if (r <= 0) return true;
    char buffer[65536];
    ssize_t n = recv(m_Fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
        m_Closed = true;
        *closed = true;
        return false;
    }
    m_Pending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string CRawClient::ReadReply(bool head, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        size_t end = m_Pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string header = m_Pending.substr(0, end + 4);
            size_t length = head ? 0 : std::strtoul(HeaderOf(header, "Content-Length").c_str(), nullptr, 10);
            // A reply still short of its body stays in m_Pending for the next round; bytes past it
            // stay for the next reply.
            if (m_Pending.size() >= header.size() + length) {
                std::string reply = m_Pending.substr(0, header.size() + length);
                m_Pending.erase(0, reply.size());
                return reply;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return "";
        bool closed = false;
        Pull(std::min(left, std::chrono::milliseconds(100)), &closed);
        if (closed) return "";
    }
}

bool CRawClient::WaitClosed(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        bool closed = false;
        Pull(std::chrono::milliseconds(10), &closed);
        if (closed) return true;
        if (Clock::now() >= deadline) return false;
    }
}

std::string CRawClient::ReadFor(std::chrono::milliseconds limit)
{
    WaitClosed(limit);
    std::string got = m_Pending;
    m_Pending.clear();
    return got;
}

int StatusOf(const std::string& reply)
{
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
    return std::atoi(reply.c_str() + 9);
}

std::string HeaderNames(const std::string& reply)
{
    std::string names;
    size_t pos = reply.find("\r\n");
    while (pos != std::string::npos) {
        size_t start = pos + 2;
        size_t end = reply.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        std::string line = reply.substr(start, end - start);
        if (!names.empty()) names += ",";
        names += line.substr(0, line.find(':'));
        pos = end;
    }
    return names;
}

std::string HeaderOf(const std::string& reply, const std::string& name)
{
    // The leading line break keeps Content-Length from matching inside X-Content-Length; the name
    // is matched in its exact case.
    std::string key = "\r\n" + name + ": ";
    size_t at = reply.find(key);
    size_t headEnd = reply.find("\r\n\r\n");
    if (at == std::string::npos || at >= headEnd) return "";
    size_t start = at + key.size();
    return reply.substr(start, reply.find("\r\n", start) - start);
}

std::string BodyOf(const std::string& reply)
{
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string TestPattern(size_t size)
{
    std::string bytes(size, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, byte 256 is 1792 + 1 =
    // 1793, kept as 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

int OpenDescriptors()
{
    int count = 0;
    // The descriptor that lists the folder is counted too, so compare two calls rather than read
    // one as absolute.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace httptest
