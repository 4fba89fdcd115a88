// Two endpoints in one process on loopback: logon and answer, messages of
// the sizes at the fragment edges with every substitution key, and the
// endpoint's own lifecycle events.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CNetClient.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

// Takes events off an owner queue until one with `code` comes, within a
// deadline; the others are freed.
std::unique_ptr<tagNetPlayMsg, void (*)(tagNetPlayMsg*)> WaitEvent(CQue& que, uint32_t code, uint32_t timeoutMs = 5000)
{
    const uint64_t end = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < end) {
        auto* msg = static_cast<tagNetPlayMsg*>(que.GetContent(50));
        if (!msg) continue;
        if (msg->code == code) return {msg, FreeNetPlayMsg};
        FreeNetPlayMsg(msg);
    }
    return {nullptr, FreeNetPlayMsg};
}

class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
        server = std::make_unique<CNetClient>();
        client = std::make_unique<CNetClient>();
        server->SetUser("server", "C", "ZEMPlayer", 4);
        client->SetUser("client", "", "ZEMPlayer", 4);
        ASSERT_EQ(server->Start(0, &serverEvents, 0, 250, 3), 1);
        ASSERT_TRUE(WaitEvent(serverEvents, zemnet::kEvStarted));
        tagConnectionEntry entry = {};
        std::strcpy(entry.host, "127.0.0.1");
        entry.port = server->GetPort();
        std::strcpy(table.community, "ZEMPlayer");
        table.entries.push_back(entry);
        client->SetConnectionTable(&table);
        ASSERT_EQ(client->Start(0, &clientEvents, 0, 250, 3), 1);
        auto logon = WaitEvent(serverEvents, zemnet::kEvLogon);
        ASSERT_TRUE(logon);
        EXPECT_EQ(logon->info.addr, kLoopback);
        EXPECT_EQ(logon->info.port, client->GetPort());
        EXPECT_STREQ(logon->info.name, "client");
        EXPECT_EQ(server->SendAnswer(logon->info), 1);
        auto answer = WaitEvent(clientEvents, zemnet::kEvAnswered);
        ASSERT_TRUE(answer);
        EXPECT_STREQ(answer->info.text, "C");
        toServer = answer->info;
    }
    void TearDown() override
    {
        client->Stop();
        EXPECT_TRUE(WaitEvent(clientEvents, zemnet::kEvStopped));
        server->Stop();
        EXPECT_TRUE(WaitEvent(serverEvents, zemnet::kEvStopped));
    }

    CQue serverEvents;
    CQue clientEvents;
    tagConnectionTable table;
    std::unique_ptr<CNetClient> server;
    std::unique_ptr<CNetClient> client;
    tagNetPlayerInfo toServer = {};
};

TEST_F(EndpointTest, LogonMakesOneRecordPerUserEachWay)
{
    std::vector<tagNetPlayerInfo> infos(8);
    EXPECT_EQ(server->GetLogonPlayers(infos.data(), 8), 4);
    EXPECT_EQ(client->GetLogonPlayers(infos.data(), 8), 4);
    // Newest first: user indexes 3, 2, 1, 0, serials rising with logon order.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(infos[i].playerId, static_cast<uint32_t>(3 - i));
    EXPECT_GT(infos[0].value5, infos[3].value5);
    tagNetPlayerInfo first = {};
    EXPECT_TRUE(client->GetFirstAnswer(&first));
    EXPECT_TRUE(IsSamePeer(first, toServer));
}

TEST_F(EndpointTest, MessagesArriveWholeAtEveryFragmentEdge)
{
    const uint32_t sizes[] = {0, 1, 16383, 16384, 16385, 2 * 16384, 5 * 16384 + 3};
    uint32_t type = 300;
    for (uint32_t key = 0; key < 4; ++key) {
        for (uint32_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "key " << key << " size " << size);
            std::vector<uint8_t> data(size + 1);
            for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + key);
            tagNetPlayerInfo dest = toServer;
            dest.playerId = 1 + key % 3;
            ASSERT_EQ(client->SendRequest(0, dest, type, size, data.data(), true, key), 1);
            auto msg = WaitEvent(serverEvents, type);
            ASSERT_TRUE(msg);
            EXPECT_EQ(msg->value, size);
            EXPECT_EQ(msg->toUser, dest.playerId);
            ASSERT_NE(msg->data, nullptr);
            EXPECT_EQ(std::memcmp(msg->data, data.data(), size), 0);
            ++type;
        }
    }
}

TEST_F(EndpointTest, ValueMessagesAndPeerEvents)
{
    ASSERT_EQ(client->SendRequest(2, toServer, 400, 0x12345678, nullptr, true, 0), 1);
    auto msg = WaitEvent(serverEvents, 400);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->value, 0x12345678u);
    EXPECT_EQ(msg->data, nullptr);
    // An event message sets the sender's status word (bit 6 is kept).
    ASSERT_EQ(client->SendRequest(0, toServer, zemnet::kTypeEvent, 0x21, nullptr, true, 0), 1);
    auto ev = WaitEvent(serverEvents, zemnet::kEvPeerEvent);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->value, 0x21u);
    EXPECT_EQ(ev->info.value2, 0x21);
}

TEST_F(EndpointTest, PeerMessagesWithTheEndpointsOwnEventCodesAreDropped)
{
    // A message typed like "peer left" with a 16-byte payload would be taken
    // for the endpoint's record of a leaving peer and freed as one.
    std::vector<uint8_t> bogus(16, 0xAB);
    for (uint32_t code : {zemnet::kEvLeft, zemnet::kEvLogon, zemnet::kEvDuplicate, zemnet::kEvRefused}) {
        ASSERT_EQ(client->SendRequest(0, toServer, code, 16, bogus.data(), true, 0), 1);
        ASSERT_EQ(client->SendRequest(2, toServer, code, 16, nullptr, true, 0), 1);
    }
    ASSERT_EQ(client->SendRequest(0, toServer, 500, 4, bogus.data(), true, 0), 1);
    for (;;) {
        auto* msg = static_cast<tagNetPlayMsg*>(serverEvents.GetContent(5000));
        ASSERT_NE(msg, nullptr) << "the message after the dropped ones never came";
        const uint32_t code = msg->code;
        FreeNetPlayMsg(msg);
        if (code == 500) break;
        EXPECT_FALSE(zemnet::IsEndpointEventCode(code)) << "event " << code << " came from a peer's message";
    }
    std::vector<tagNetPlayerInfo> infos(8);
    EXPECT_EQ(server->GetLogonPlayers(infos.data(), 8), 4);
}

TEST_F(EndpointTest, SendsToNobodyEndAtOnceOrWhenThePeerIsMissing)
{
    tagNetPlayerInfo none = {};
    EXPECT_EQ(client->SendRequest(0, none, 300, 0, nullptr, true, 0), 1);
    // 127.0.0.1 itself is carried by the self record without acknowledgement;
    // any other address that is not logged on is dropped and its sender
    // gives up at its next step.
    tagNetPlayerInfo stranger = toServer;
    stranger.addr = 0x0200007F;
    EXPECT_EQ(client->SendRequest(0, stranger, 300, 5, "hello", true, 0), 0);
    // A message that could never fit a packet table fails at once.
    std::vector<uint8_t> big(4096u * zemnet::kFragmentBytes + 1);
    EXPECT_EQ(client->SendRequest(0, toServer, 300, static_cast<uint32_t>(big.size()), big.data(), true, 0), 0);
}

TEST_F(EndpointTest, LogoffRemovesThePeerEverywhere)
{
    client->LogoffAll();
    int left = 0;
    while (left < 4 && WaitEvent(serverEvents, zemnet::kEvLeft)) ++left;
    EXPECT_EQ(left, 4);
    EXPECT_EQ(server->GetLogonPlayers(nullptr, 0), 0);
    EXPECT_FALSE(server->FindLogonPlayer(kLoopback, client->GetPort(), 0));
}

}  // namespace
