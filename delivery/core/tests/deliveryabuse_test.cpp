// The delivery server under hostile clients on loopback: connections that
// send nothing or half a request, a re-pointed host name, guessed remote
// ids, traversal in every encoding, oversized heads. Afterwards a
// well-behaved client is served within a second, the silent connections
// are gone after the request limit, and the memory stayed bounded.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CHttpServer.h"
#include "DeliveryServer.h"
#include "ServerGlue.h"
#include "delivery_server_support.h"
#include "delivery_test_support.h"
#include "http_abuse_support.h"
#include "http_client_support.h"

using namespace screnvo;

namespace {

using deliverytest::DeliveryServerTest;
using httptest::BodyOf;
using httptest::StatusOf;
using namespace std::chrono_literals;

TEST_F(DeliveryServerTest, HostileClientsLeaveTheServerServingWithinBounds)
{
    ASSERT_TRUE(StartServer());
    const unsigned port = Port();
    const long rssBefore = httptest::ResidentKb();
    const auto begun = std::chrono::steady_clock::now();

    // One address past its share of connections, another with half requests.
    auto idle = httptest::OpenIdleConnections(port, "127.0.0.2", CHttpServer::kMaxConnectionsPerPeer + 20,
                                              [] { return DeliveryServer_Get()->GetConnectionCount(); });
    auto half = httptest::OpenHalfRequests(port, "127.0.0.3", 20);

    // A name of this machine under someone else's domain reads and plants
    // nothing.
    const std::string rebound = httptest::ThisHostName() + ".attacker.example";
    const std::string reboundHeaders = "Host: " + rebound + "\r\nOrigin: http://" + rebound + "\r\n";
    for (const char* target : {"/", "/user/plain.txt", "/filelist.json", "/remote?U=0&D=getinfo"}) {
        EXPECT_EQ(StatusOf(Get(target, reboundHeaders)), 403) << target;
    }
    const std::string upload = httptest::MultipartBody("planted.html", "<script>1</script>");
    {
        httptest::CRawClient client(port);
        std::string head = httptest::UploadHead("/upload", upload.size());
        head.replace(head.find("Host: 127.0.0.1"), 15, "Host: " + rebound);
        client.Send(head + upload);
        EXPECT_EQ(StatusOf(client.ReadReply()), 403);
    }
    EXPECT_FALSE(std::filesystem::exists(m_Temp / "upload/planted.html"));

    // Another site's page guessing at the remote control: no screen, no input.
    for (const char* target : {"/remote?U=1&D=mousemove:1,1", "/remotecap.bin?U=1&D=1",
                               "/remote?U=18446744073709551615&D=end", "/remote.wav", "/remote.wav?U=1&D=0"}) {
        EXPECT_EQ(StatusOf(Get(target, "Sec-Fetch-Site: cross-site\r\n")), 409) << target;
    }
    EXPECT_EQ(StatusOf(Get("/virtualimg4.jpg", "Sec-Fetch-Site: cross-site\r\n")), 404);

    // Traversal toward a file outside every served folder: its bytes must
    // never come back (its name may, in a listing of a folder not found).
    const std::string kept = "bytes kept outside";
    ASSERT_TRUE(zemtest::WriteFileText(m_Temp / "outside/kept.txt", kept));
    const std::string secret = (m_Temp / "outside/kept.txt").substr(1);
    std::vector<std::string> targets;
    for (const char* prefix : {"/user/", "/", "/makeuser.json?D=/", "/zemserver.json?D=D=/"}) {
        for (const std::string& t : httptest::TraversalTargets(prefix, secret)) targets.push_back(t);
    }
    for (const std::string& target : targets) {
        const std::string reply = Get(target);
        EXPECT_EQ(BodyOf(reply).find(kept), std::string::npos) << target;
        EXPECT_NE(StatusOf(reply), 206) << target;
    }

    // Oversized heads: refused, cut at the bound, or the connection closed;
    // each costs its own connection only.
    for (const std::string& head : httptest::OversizedHeads()) {
        httptest::CRawClient client(port);
        client.Send(head);
        const int status = StatusOf(client.ReadReply());
        EXPECT_TRUE(status == 400 || status == 200 || status == 0) << status;
    }

    // Meanwhile a well-behaved client is served at once.
    const auto took = httptest::QuickestServe(port, "/index.html", 200, [] { return true; });
    EXPECT_GE(took.count(), 0);
    EXPECT_LT(took, 1000ms);

    // The silent and the half-sent connections end at the request limit
    // (ten seconds); the wait allows for the steps above, which a thread
    // sanitizer build on a busy machine has taken over twenty seconds for.
    const auto patience = zemtest::UnderSanitizer() ? 120s : 30s;
    for (auto* group : {&idle, &half}) {
        for (auto& client : *group) {
            EXPECT_TRUE(client->WaitClosed(std::chrono::duration_cast<std::chrono::milliseconds>(
                begun + patience - std::chrono::steady_clock::now())));
        }
    }
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 9500ms);
    idle.clear();
    half.clear();
    EXPECT_TRUE(zemtest::WaitUntil([] { return DeliveryServer_Get()->GetConnectionCount() == 0; }, zemtest::kWaitLimit,
                                   "every connection closed"));
    EXPECT_LT(httptest::TimeToServe(port, "/index.html", 200), 1000ms);
    // 300 connection threads came and went: their stacks are given back.
    // The sanitizers keep state of their own for every thread that ran (the
    // thread sanitizer's grew the process by 100 MiB): the optimised build
    // judges the size.
    const long rssAfter = httptest::ResidentKb();
    if (!zemtest::UnderSanitizer()) {
        EXPECT_LT(rssAfter - rssBefore, 64 * 1024) << rssBefore << " KiB before, " << rssAfter << " after";
    }
}

// One address's whole share of connections, each sending 4 MB of header
// lines without the empty line and reopened as it closes: every head is cut
// at its bound, so the server's memory grows by less than 64 MB, and a
// well-behaved client is served within a second meanwhile.
TEST_F(DeliveryServerTest, HugeHeadsFromOneAddressKeepTheMemoryBounded)
{
    ASSERT_TRUE(StartServer());
    const unsigned port = Port();
    std::string head = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 250; i++) head += "X-Fill-" + std::to_string(i) + ": " + std::string(16370, 'f') + "\r\n";
    ASSERT_GT(head.size(), 4000000u);
    const long rssBefore = httptest::ResidentKb();
    std::atomic<long> rssPeak{rssBefore};
    std::atomic<int> cut{0};
    std::atomic<int> opened{0};
    std::atomic<bool> done{false};
    std::atomic<int> sendersDone{0};
    std::vector<std::thread> senders;
    constexpr int kThreads = 16;
    for (int t = 0; t < kThreads; t++) {
        senders.emplace_back([&] {
            // Each thread keeps its sixteenth of the share open and sends
            // on every connection in turn, three rounds.
            std::vector<std::unique_ptr<httptest::CRawClient>> own;
            for (int i = 0; i < CHttpServer::kMaxConnectionsPerPeer / kThreads; i++) {
                own.push_back(std::make_unique<httptest::CRawClient>(port, "127.0.0.2"));
                opened++;
            }
            for (int round = 0; round < 3; round++) {
                for (auto& client : own) {
                    // The kernel may take the whole head into its buffers;
                    // the server's close, well before the request limit,
                    // tells that it stopped at the bound.
                    client->Send(head);
                    if (client->WaitClosed(5s)) cut++;
                    client = std::make_unique<httptest::CRawClient>(port, "127.0.0.2");
                }
            }
            sendersDone++;
        });
    }
    std::thread watcher([&] {
        while (!done.load()) {
            rssPeak = std::max(rssPeak.load(), httptest::ResidentKb());
            std::this_thread::sleep_for(5ms);
        }
    });
    // Measured once the share is open: a burst of connects beyond the listen
    // backlog would delay any client by the kernel's one-second retry.
    EXPECT_TRUE(zemtest::WaitUntil([&] { return opened.load() == CHttpServer::kMaxConnectionsPerPeer; },
                                   zemtest::kWaitLimit, "the share is open"));
    const auto took = httptest::QuickestServe(port, "/index.html", 200, [&] { return sendersDone.load() == 0; });
    for (auto& t : senders) t.join();
    done = true;
    watcher.join();
    EXPECT_GE(took.count(), 0);
    // The server closed every head at its bound, long before 4 MB.
    EXPECT_EQ(cut.load(), 3 * CHttpServer::kMaxConnectionsPerPeer);
    const long grown = rssPeak.load() - rssBefore;
    std::printf("RSS grew %ld KiB under 768 heads of 4 MB\n", grown);
    const auto after = httptest::TimeToServe(port, "/index.html", 200);
    EXPECT_GE(after.count(), 0);
    // The bounds are the optimised build's: under the address sanitizer freed
    // buffers wait in its quarantine (256 MB) before the memory is used again,
    // the thread sanitizer's shadow grows with every byte touched (190-250 MB
    // here) and both are many times slower; their runs still check the cuts
    // and the answers for memory errors and races.
    if (!zemtest::UnderSanitizer()) {
        EXPECT_LT(took, 1000ms);
        EXPECT_LT(grown, 64 * 1024) << rssBefore << " KiB before, " << rssPeak.load() << " at the peak";
        EXPECT_LT(after, 1000ms);
    }
}

}  // namespace
