// bench_net: the peer transport's throughput and latency.
//
//   bench_net                      two endpoints in this process, loopback
//   bench_net server PORT          an endpoint that receives until stdin ends
//   bench_net client ADDR PORT     sends to a server, prints the figures
//
// For each message size (1 KB, 64 KB, 1 MB) the client sends acknowledged
// messages one after another for a fixed time and prints MB/s and the mean
// time per message; first it prints how long the send window takes to grow
// from 1 to 8. bench/net_bench.sh runs the client and server at the two
// ends of a netem link in network namespaces, beside iperf3.

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CNetClient.h"
#include "Worker.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Frees the events of an endpoint on a thread of its own, answering logons
// as a library server does.
class Drain {
public:
    Drain(CNetClient* client, bool answer) : m_Client(client), m_Answer(answer)
    {
        m_Thread = std::thread([this] { Run(); });
    }
    ~Drain()
    {
        m_Que.SetContent(nullptr);
        m_Thread.join();
        m_Answers.JoinAll();  // before the client they answer through goes
    }
    CQue* Que() { return &m_Que; }

private:
    void Run()
    {
        for (;;) {
            auto* msg = static_cast<tagNetPlayMsg*>(m_Que.GetContent(INFINITE));
            if (!msg) return;
            if (msg->code == zemnet::kEvLogon && m_Answer) {
                tagNetPlayerInfo info = msg->info;
                m_Answers.Start([this, info](std::stop_token) { m_Client->SendAnswer(info); });
            }
            FreeNetPlayMsg(msg);
        }
    }
    CQue m_Que;
    CNetClient* m_Client;
    bool m_Answer;
    zem::CWorkerSet m_Answers;  // the logon answers, one thread each
    std::thread m_Thread;
};

// Logs on to the server and waits for its answer; the server's user 1.
bool Connect(CNetClient& client, tagConnectionTable& table, const char* addr, uint16_t port, CQue* events,
             tagNetPlayerInfo* server)
{
    tagConnectionEntry entry = {};
    std::strncpy(entry.host, addr, sizeof entry.host - 1);
    entry.port = port;
    std::strcpy(table.community, "ZEMPlayer");
    table.entries.push_back(entry);
    client.SetUser("bench", "", "ZEMPlayer", 4);
    client.SetConnectionTable(&table);
    if (!client.Start(0, events, 0, 250, 3)) return false;
    for (int i = 0; i < 500; ++i) {
        if (client.GetFirstAnswer(server)) {
            server->playerId = 1;
            return true;
        }
        Sleep(10);
    }
    return false;
}

void RunClient(CNetClient& client, const tagNetPlayerInfo& server, double secondsPerSize)
{
    // The window grows by one per 100 acknowledgements: 700 small messages.
    std::vector<uint8_t> small(1024, 0x5A);
    const auto w0 = Clock::now();
    int sent = 0;
    while (client.GetWindow() < zemnet::kMaxWindow && sent < 5000) {
        client.SendRequest(0, server, 300, static_cast<uint32_t>(small.size()), small.data(), true, 0);
        ++sent;
    }
    std::printf("window 1 -> %u: %.3f s (%d messages of 1 KB)\n", client.GetWindow(), Seconds(w0, Clock::now()), sent);
    const uint32_t sizes[] = {1024, 64 * 1024, 1024 * 1024};
    for (uint32_t size : sizes) {
        std::vector<uint8_t> data(size, 0xA5);
        int ok = 0;
        int n = 0;
        const auto t0 = Clock::now();
        while (Seconds(t0, Clock::now()) < secondsPerSize) {
            ok += client.SendRequest(0, server, 301, size, data.data(), true, 0);
            ++n;
        }
        const double s = Seconds(t0, Clock::now());
        std::printf("%8u bytes: %8.1f MB/s  %8.3f ms/message  (%d sent, %d failed, window %u)\n", size,
                    static_cast<double>(ok) * size / s / 1e6, s * 1000.0 / n, n, n - ok, client.GetWindow());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "loopback";
    const double secondsPerSize = std::getenv("BENCH_NET_SECONDS") ? std::atof(std::getenv("BENCH_NET_SECONDS")) : 3.0;
    if (mode == "server" && argc > 2) {
        CNetClient server;
        Drain drain(&server, true);
        server.SetUser("bench-server", "C", "ZEMPlayer", 4);
        if (!server.Start(static_cast<uint16_t>(std::atoi(argv[2])), drain.Que(), 0, 250, 3)) return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        server.Stop();
        return 0;
    }
    if (mode == "client" && argc > 3) {
        CNetClient client;
        Drain drain(&client, false);
        tagConnectionTable table;
        tagNetPlayerInfo server = {};
        if (!Connect(client, table, argv[2], static_cast<uint16_t>(std::atoi(argv[3])), drain.Que(), &server)) {
            std::fprintf(stderr, "no answer from the server\n");
            return 1;
        }
        RunClient(client, server, secondsPerSize);
        client.Stop();
        return 0;
    }
    // Loopback, both ends here.
    setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
    CNetClient serverEp;
    Drain serverDrain(&serverEp, true);
    serverEp.SetUser("bench-server", "C", "ZEMPlayer", 4);
    if (!serverEp.Start(0, serverDrain.Que(), 0, 250, 3)) return 1;
    CNetClient client;
    Drain clientDrain(&client, false);
    tagConnectionTable table;
    tagNetPlayerInfo server = {};
    if (!Connect(client, table, "127.0.0.1", serverEp.GetPort(), clientDrain.Que(), &server)) return 1;
    std::printf("loopback\n");
    RunClient(client, server, secondsPerSize);
    client.Stop();
    serverEp.Stop();
    return 0;
}
