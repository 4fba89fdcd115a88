/*
 * Supplies the load and the measurements for tests of a server under abuse. Some helpers open
 * connections that stay silent or stop in mid-request and hand them to the caller, who keeps them
 * open by keeping the clients; CSilentHolders does this on a thread of its own and replaces those
 * the server closes. FetchOnce makes one complete request, TimeToServe times it, and QuickestServe
 * repeats that while the load lasts. The rest builds awkward paths and oversized heads, or reads
 * facts about this process and host.
 */
#include "http_abuse_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace httptest {

std::vector<std::unique_ptr<CRawClient>> OpenIdleConnections(unsigned port, const char* source, int count,
                                                             const std::function<int()>& connections)
{
    std::vector<std::unique_ptr<CRawClient>> clients;
    for (int i = 0; i < count; i++) {
        // Read before connecting, since the server may count the new connection at once. The loop
        // below then waits until the count rises, the server closes the client, or 5 s pass.
        // Without a counter there is no wait.
        const int before = connections != nullptr ? connections() : 0;
        clients.push_back(std::make_unique<CRawClient>(port, source));
        if (connections == nullptr) continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (connections() <= before && !clients.back()->WaitClosed(std::chrono::milliseconds(1)) &&
               std::chrono::steady_clock::now() < deadline) {
        }
    }
    return clients;
}

CSilentHolders::CSilentHolders(unsigned port, const std::vector<std::string>& sources, int count)
{
    // The arguments are captured by value because the thread outlives the constructor call. The
    // clients live inside the thread, so they are closed by the time the destructor's join
    // returns.
    m_Thread = std::thread([this, port, sources, count] {
        std::vector<std::pair<std::string, std::unique_ptr<CRawClient>>> held;
        for (const std::string& source : sources) {
            for (int i = 0; i < count; i++)
                held.emplace_back(source, std::make_unique<CRawClient>(port, source.c_str()));
        }
        while (!m_Stop.load()) {
            for (auto& [source, client] : held) {
                if (m_Stop.load()) break;
                // A zero wait only asks whether the server has closed this one, so a single pass
                // over all holders stays quick.
                if (!client->WaitClosed(std::chrono::milliseconds(0))) continue;
                client = std::make_unique<CRawClient>(port, source.c_str());
                m_Reopened++;
            }
        }
    });
}

CSilentHolders::~CSilentHolders()
{
    m_Stop = true;
    // Opening the first set does not look at m_Stop, so destroying the object early still waits
    // for that to finish.
    m_Thread.join();
}

std::vector<std::unique_ptr<CRawClient>> OpenHalfRequests(unsigned port, const char* source, int count)
{
    std::vector<std::unique_ptr<CRawClient>> clients = OpenIdleConnections(port, source, count);
    for (size_t i = 0; i < clients.size(); i++) {
        // Even clients stop inside a header value, odd ones inside the request line.
        clients[i]->Send(i % 2 == 0 ? "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait: " : "GET /ha");
    }
    return clients;
}

// Returns an empty string if connecting or sending fails. Lines in `headers` must each end in
// "\r\n", and a "Host:" among them replaces the default one.
std::string FetchOnce(unsigned port, const std::string& target, const std::string& headers,
                      std::chrono::milliseconds limit)
{
    CRawClient client(port);
    if (!client.Ok()) return "";
    std::string head = "GET " + target + " HTTP/1.1\r\n";
    if (headers.find("Host:") == std::string::npos) head += "Host: 127.0.0.1\r\n";
    if (!client.Send(head + headers + "Connection: close\r\n\r\n")) return "";
    return client.ReadReply(false, limit);
}

std::chrono::milliseconds TimeToServe(unsigned port, const std::string& target, int status)
{
    const auto begun = std::chrono::steady_clock::now();
    const std::string reply = FetchOnce(port, target, "", std::chrono::milliseconds(5000));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    // -1 stands for a wrong status or no reply, so a quick error is not taken for good service.
    return StatusOf(reply) == status ? took : std::chrono::milliseconds(-1);
}

std::chrono::milliseconds QuickestServe(unsigned port, const std::string& target, int status,
                                        const std::function<bool()>& hostile, int tries)
{
    std::chrono::milliseconds best = TimeToServe(port, target, status);
    // Times of 40, 25 and 30 ms give 25, but one failed try makes the result -1 and ends the loop.
    // The first try runs without asking hostile().
    for (int i = 1; i < tries && best.count() >= 0 && hostile(); i++) {
        const std::chrono::milliseconds took = TimeToServe(port, target, status);
        best = took.count() < 0 ? took : std::min(best, took);
    }
    return best;
}

std::vector<std::string> TraversalTargets(const std::string& prefix, const std::string& name)
{
    // Spellings of "../" that different decoders may accept: "%252e" needs two decodings, "%c0%ae"
    // is an overlong UTF-8 dot, and "....//" becomes "../" once an inner "../" is removed. Each is
    // repeated six times; with the four targets added below that makes 24.
    const char* const ups[] = {
        "../",     "..%2F", "..%2f", "%2e%2e/",   "%2E%2E%2F",     "%2e%2e%2f",          ".%2e/",    "%252e%252e%252f",
        "..%252f", "..\\",  "..%5c", "..%5C",     "%c0%ae%c0%ae/", "%c0%ae%c0%ae%c0%af", "..%c0%af", "..%ef%bc%8f",
        "....//",  ".../",  "..;/",  "%2e%2e%5c",
    };
    std::vector<std::string> targets;
    for (const char* up : ups) {
        std::string climb;
        for (int i = 0; i < 6; i++) climb += up;
        targets.push_back(prefix + climb + name);
    }
    targets.push_back(prefix + "%2F" + name);
    targets.push_back(prefix + "%00../" + name);
    targets.push_back(prefix + name + "%00.txt");
    targets.push_back("/" + name);
    return targets;
}

std::vector<std::string> OversizedHeads()
{
    std::string manyLines = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 400; i++) manyLines += "X-Line-" + std::to_string(i) + ": x\r\n";
    std::string longLine = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(70000, 'l') + "\r\n";
    // Lines of 16010 bytes are added until the head reaches 1 MB, which takes 66 of them. No
    // single line is as long as the 70000 characters above.
    std::string megabyte = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (megabyte.size() < 1024 * 1024) megabyte += "X-Fill: " + std::string(16000, 'f') + "\r\n";
    std::string longTarget = "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    return {manyLines + "\r\n", longLine + "\r\n", megabyte + "\r\n", longTarget + "\r\n"};
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // atol skips the blanks before the number and stops at the unit after it.
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

std::string ThisHostName()
{
    char name[256] = {};
    // The zeroed buffer and the size less one keep the name terminated even if it is cut short.
    gethostname(name, sizeof(name) - 1);
    return name;
}

}  // namespace httptest
