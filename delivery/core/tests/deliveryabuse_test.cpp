// The delivery server under hostile clients on loopback: connections that
// send nothing or half a request, a re-pointed host name, guessed remote
// ids, traversal in every encoding, oversized heads. Afterwards a
// well-behaved client is served within a second, the silent connections
// are gone after the request limit, and the memory stayed bounded.

#include <chrono>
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
    for (const char* target :
         {"/remote?U=1&D=mousemove:1,1", "/remotecap.bin?U=1&D=1", "/remote?U=18446744073709551615&D=end"}) {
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
    const auto took = httptest::TimeToServe(port, "/index.html", 200);
    EXPECT_GE(took.count(), 0);
    EXPECT_LT(took, 1000ms);

    // The silent and the half-sent connections end at the request limit.
    for (auto* group : {&idle, &half}) {
        for (auto& client : *group) {
            EXPECT_TRUE(client->WaitClosed(
                std::chrono::duration_cast<std::chrono::milliseconds>(begun + 30s - std::chrono::steady_clock::now())));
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

}  // namespace
