#pragma once
// Hostile traffic for the servers' abuse checks, over loopback only: idle
// connections, half requests, oversized heads, traversal in the encodings a
// browser or a script may use, and the measures taken afterwards (how soon
// a well-behaved client is served, the process's resident memory).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client_support.h"

namespace httptest {

// `count` connections from `source` ("127.0.0.2": another loopback
// address) that send nothing. With `connections` (the server's count of
// open connections) each is made once the one before was taken or
// refused: a burst would overflow the listen backlog of 20, and the kernel
// would hold the next ones back for a second each.
std::vector<std::unique_ptr<CRawClient>> OpenIdleConnections(unsigned port, const char* source, int count,
                                                             const std::function<int()>& connections = nullptr);
// `count` connections from each of `sources` that send nothing, each
// reopened as soon as the server closes it, until the object goes: a few
// addresses trying to hold the server's table.
class CSilentHolders {
public:
    CSilentHolders(unsigned port, const std::vector<std::string>& sources, int count);
    ~CSilentHolders();
    CSilentHolders(const CSilentHolders&) = delete;
    CSilentHolders& operator=(const CSilentHolders&) = delete;
    int Reopened() const { return m_Reopened.load(); }

private:
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Reopened{0};
    std::thread m_Thread;
};
// Connections that send the start of a request and stop.
std::vector<std::unique_ptr<CRawClient>> OpenHalfRequests(unsigned port, const char* source, int count);
// One GET on a connection of its own ("Connection: close"); `headers` are
// whole lines, a Host line added when they hold none. The reply, "" when
// none came within `limit`.
std::string FetchOnce(unsigned port, const std::string& target, const std::string& headers = "",
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
// How long a GET of `target` took to be answered with `status`; a
// negative value when it was not.
std::chrono::milliseconds TimeToServe(unsigned port, const std::string& target, int status);
// The quickest of up to `tries` such GETs, each begun while `hostile` still
// holds (the first always): a server that keeps a client waiting behind the
// hostile ones is slow at every try, while a busy machine's stall is slow at
// one. Negative when any try was not answered.
std::chrono::milliseconds QuickestServe(unsigned port, const std::string& target, int status,
                                        const std::function<bool()>& hostile, int tries = 3);
// Request paths under `prefix` ("/user/") that climb out of the folder to
// `name` in every encoding: plain, %-encoded, mixed case, doubly encoded,
// backslashes, overlong UTF-8, NUL, absolute paths.
std::vector<std::string> TraversalTargets(const std::string& prefix, const std::string& name);
// Whole requests whose heads press on the bounds (too many lines, a line
// too long, a megabyte of head, a long target): the server refuses them
// (400), reads them only up to its bounds, or closes.
std::vector<std::string> OversizedHeads();
// The process's resident set in KiB (VmRSS).
long ResidentKb();
// The host name as this machine has it (gethostname).
std::string ThisHostName();

}  // namespace httptest
