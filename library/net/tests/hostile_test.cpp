// An endpoint under hostile peers, driven datagram by datagram through its
// receive path: half messages from many announced users, logons that take
// every peer slot, and logons that claim to be exempt from the community;
// and a peer whose datagrams come closer together than the endpoint's
// threads take turns.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "CNetClient.h"
#include "NetMsgBuf.h"

namespace {

using namespace zemnet;

constexpr uint32_t Addr(uint32_t last) { return 0x0000007F | last << 24; }  // 127.0.0.last

std::vector<uint8_t> Datagram(uint32_t fromUser, uint32_t msgNo, uint16_t port, uint16_t word, uint32_t value,
                              const void* payload, size_t length)
{
    static uint32_t seq = 0;
    tagNetPacketHeader h = {};
    std::memcpy(h.magic, kMagicBytes, 4);
    h.fromUser = fromUser;
    h.msgNo = msgNo;
    h.seq = ++seq;
    h.port = port;
    h.word = word;
    h.value = value;
    std::vector<uint8_t> d(kHeaderBytes + length);
    std::memcpy(d.data(), &h, kHeaderBytes);
    if (length) std::memcpy(d.data() + kHeaderBytes, payload, length);
    return d;
}

void Logon(CNetClient& ep, uint32_t addr, uint16_t port, uint32_t users, const char* community = "ZEMPlayer",
           uint16_t kind = 0)
{
    tagNetLogonData l = {};
    l.kind = kind;
    l.port = port;
    l.furtherUsers = users - 1;
    std::strcpy(l.community, community);
    std::strcpy(l.name, "peer");
    auto d = Datagram(0, 1, port, kTypeLogon | kWordPayload, sizeof l, &l, sizeof l);
    ep.HandleDatagram(d.data(), d.size(), addr, port);
}

// An endpoint that is not started: no sockets, events are dropped. Its
// peers give their slots back at the end.
struct Unstarted {
    Unstarted() { ep.SetUser("server", "C", "ZEMPlayer", 4); }
    ~Unstarted() { ep.RemoveAllLogonPlayers(); }
    CNetClient ep;
};

TEST(HostilePeers, HalfMessagesAreBoundedPerAddressAndProcessAndExpire)
{
    setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
    CQue events;  // outlives the endpoint
    Unstarted u;
    ASSERT_EQ(u.ep.Start(0, &events, 0, 250, 3), 1);
    const std::vector<uint8_t> fragment(kFragmentBytes, 0x5A);
    const uint64_t before = CNetMsgBuf::HeldInProcess();
    // Two addresses announce 32 users each; every user starts a message of
    // 4096 fragments and sends 150 of them.
    for (uint32_t a : {2u, 3u}) Logon(u.ep, Addr(a), 41000, 32);
    ASSERT_EQ(u.ep.GetLogonPlayers(nullptr, 0), 64);
    uint64_t most = 0;
    uint64_t mostOfOne = 0;
    for (uint32_t a : {2u, 3u}) {
        for (uint32_t user = 0; user < 32; ++user)
            for (uint32_t i = 0; i < 150; ++i) {
                const uint16_t word = static_cast<uint16_t>((i == 0 ? 300u : uint32_t{kTypeContinuation}) |
                                                            kWordPayload);
                const uint32_t value = i == 0 ? kMaxFragments * kFragmentBytes : i | kMaxFragments << 16;
                auto d = Datagram(user, 7, 41000, word, value, fragment.data(), fragment.size());
                u.ep.HandleDatagram(d.data(), d.size(), Addr(a), 41000);
                most = std::max(most, CNetMsgBuf::HeldInProcess() - before);
            }
        if (a == 2) mostOfOne = most;
    }
    EXPECT_LE(mostOfOne, kReassemblyBytesPerAddress);
    EXPECT_LE(most, kReassemblyBytesPerProcess);
    EXPECT_GT(most, kReassemblyBytesPerAddress / 2);  // the bound, not a refusal of everything

    // A peer of another address still gets a message of three fragments through.
    Logon(u.ep, Addr(9), 41001, 1);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint16_t word = static_cast<uint16_t>((i == 0 ? 300u : uint32_t{kTypeContinuation}) | kWordPayload);
        auto d = Datagram(0, 1, 41001, word, i == 0 ? 3 * kFragmentBytes : i | 3u << 16, fragment.data(),
                          fragment.size());
        u.ep.HandleDatagram(d.data(), d.size(), Addr(9), 41001);
    }
    bool delivered = false;
    for (void* item; !delivered && (item = events.GetContent(2000)) != nullptr;) {
        auto* msg = static_cast<tagNetPlayMsg*>(item);
        delivered = msg->code == 300 && msg->info.addr == Addr(9) && msg->value == 3 * kFragmentBytes;
        FreeNetPlayMsg(msg);
    }
    EXPECT_TRUE(delivered);

    // Half messages that hear nothing for their lifetime are dropped.
    SetTickCountOffsetForTest(kReassemblyLifetimeMs + 1000);
    auto keepAlive = Datagram(0, 0, 41001, kTypeKeepAlive, 0, nullptr, 0);
    u.ep.HandleDatagram(keepAlive.data(), keepAlive.size(), Addr(9), 41001);
    SetTickCountOffsetForTest(0);
    EXPECT_EQ(CNetMsgBuf::HeldInProcess(), before);
    u.ep.RemoveAllLogonPlayers();  // nobody here would acknowledge a logoff
    u.ep.Stop();
    while (void* item = events.GetContent(0)) FreeNetPlayMsg(static_cast<tagNetPlayMsg*>(item));
}

TEST(HostilePeers, AnAddressBeyondItsShareOfSlotsGivesWayToANewcomer)
{
    Unstarted u;
    Logon(u.ep, Addr(2), 42000, kUserSlots);
    Logon(u.ep, Addr(3), 42000, kUserSlots);
    Logon(u.ep, Addr(4), 42000, 4);
    EXPECT_TRUE(u.ep.FindLogonPlayer(Addr(4), 42000, 0));
    EXPECT_TRUE(u.ep.FindLogonPlayer(Addr(4), 42000, 3));
    // Within their share, peers of several addresses stay.
    Logon(u.ep, Addr(5), 42000, 4);
    EXPECT_TRUE(u.ep.FindLogonPlayer(Addr(4), 42000, 0));
    EXPECT_TRUE(u.ep.FindLogonPlayer(Addr(5), 42000, 0));
}

TEST(HostilePeers, EveryKindOfLogonMustCarryTheCommunity)
{
    Unstarted u;
    for (uint16_t kind = 0; kind < 4; ++kind) {
        Logon(u.ep, Addr(6), static_cast<uint16_t>(43000 + kind), 1, "Other", kind);
        EXPECT_FALSE(u.ep.FindLogonPlayer(Addr(6), static_cast<uint16_t>(43000 + kind), 0)) << kind;
        Logon(u.ep, Addr(6), static_cast<uint16_t>(43100 + kind), 1, "ZEMPlayer", kind);
        EXPECT_TRUE(u.ep.FindLogonPlayer(Addr(6), static_cast<uint16_t>(43100 + kind), 0)) << kind;
    }
}

// Takes events off an owner queue until one with `code` comes (others are
// freed); its peer identity, or address 0 after the deadline.
// A datagram socket of the test's own on 127.0.0.1 at a free port; -1 when
// none could be made.
int LoopbackSocket(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

tagNetPlayerInfo WaitPeerEvent(CQue& que, uint32_t code)
{
    const uint64_t end = GetTickCount64() + 5000;
    while (GetTickCount64() < end) {
        auto* msg = static_cast<tagNetPlayMsg*>(que.GetContent(50));
        if (!msg) continue;
        const bool hit = msg->code == code;
        const tagNetPlayerInfo info = msg->info;
        FreeNetPlayMsg(msg);
        if (hit) return info;
    }
    return {};
}

TEST(HostilePeers, APeerThatNeverAcknowledgesHoldsBackOnlyItself)
{
    setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
    CQue serverEvents;
    CQue clientEvents;
    tagConnectionTable table;
    CNetClient server;
    CNetClient client;
    server.SetUser("server", "C", "ZEMPlayer", 4);
    client.SetUser("client", "", "ZEMPlayer", 4);
    // Resends 5 s apart: a deaf peer's message stays outstanding for 15 s.
    ASSERT_EQ(server.Start(0, &serverEvents, 0, 5000, 3), 1);
    tagConnectionEntry entry = {};
    std::strcpy(entry.host, "127.0.0.1");
    entry.port = server.GetPort();
    std::strcpy(table.community, "ZEMPlayer");
    table.entries.push_back(entry);
    client.SetConnectionTable(&table);
    ASSERT_EQ(client.Start(0, &clientEvents, 0, 250, 3), 1);
    const tagNetPlayerInfo toClient = WaitPeerEvent(serverEvents, kEvLogon);
    ASSERT_NE(toClient.addr, 0u);
    ASSERT_EQ(server.SendAnswer(toClient), 1);
    EXPECT_TRUE(server.IsAnswerAcknowledged(toClient.addr, toClient.port, toClient.playerId));

    // A peer that logs on and never reads a datagram.
    uint16_t deafPort = 0;
    const int deaf = LoopbackSocket(&deafPort);
    ASSERT_GE(deaf, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tagNetLogonData l = {};
    l.port = deafPort;
    std::strcpy(l.community, "ZEMPlayer");
    auto logon = Datagram(0, 1, deafPort, kTypeLogon | kWordPayload, sizeof l, &l, sizeof l);
    sa.sin_port = htons(server.GetPort());
    sendto(deaf, logon.data(), logon.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const tagNetPlayerInfo toDeaf = WaitPeerEvent(serverEvents, kEvLogon);
    ASSERT_EQ(toDeaf.port, deafPort);
    server.PostAnswer(toDeaf);

    // The other peer's request goes through while the answer waits.
    auto sent = std::async(std::launch::async,
                           [&] { return server.SendRequest(0, toClient, 300, 5, "hello", true, 0); });
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(sent.get(), 1);
    EXPECT_FALSE(server.IsAnswerAcknowledged(toDeaf.addr, toDeaf.port, toDeaf.playerId));
    close(deaf);
    server.RemoveAllLogonPlayers();
    client.RemoveAllLogonPlayers();
    client.Stop();
    server.Stop();
    for (CQue* q : {&serverEvents, &clientEvents})
        while (void* item = q->GetContent(0)) FreeNetPlayMsg(static_cast<tagNetPlayMsg*>(item));
}

// A peer that acknowledges a message and logs off in the next datagram (the
// server does so after answering a sleep request): the message was
// delivered, and its sender is told so, however late the send thread reads
// the acknowledgement. Both datagrams go through the receive path back to
// back, faster than the send thread wakes, in every round.
TEST(DatagramOrder, AMessageAcknowledgedJustBeforeTheLogoffStaysSent)
{
    setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
    CQue events;
    CNetClient ep;
    ep.SetUser("client", "", "ZEMPlayer", 4);
    ASSERT_EQ(ep.Start(0, &events, 0, 250, 3), 1);
    uint16_t port = 0;
    const int fake = LoopbackSocket(&port);
    ASSERT_GE(fake, 0);
    timeval tv = {5, 0};
    setsockopt(fake, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The sequence number of the next datagram of `type` the endpoint sends
    // the fake peer; 0 when none came.
    auto nextSeq = [&](uint16_t type) -> uint32_t {
        std::vector<uint8_t> d(kMaxDatagramBytes);
        for (;;) {
            const ssize_t n = recv(fake, d.data(), d.size(), 0);
            if (n < static_cast<ssize_t>(kHeaderBytes)) return 0;
            tagNetPacketHeader h;
            std::memcpy(&h, d.data(), kHeaderBytes);
            if ((h.word & kWordTypeMask) == type) return h.seq;
        }
    };
    uint32_t msgNo = 100;
    auto deliver = [&](uint16_t word, uint32_t value) {
        const auto d = Datagram(0, ++msgNo, port, word, value, nullptr, 0);
        ep.HandleDatagram(d.data(), d.size(), Addr(1), port);
    };
    for (int round = 0; round < 20; round++) {
        Logon(ep, Addr(1), port, 1);
        const tagNetPlayerInfo peer = WaitPeerEvent(events, kEvLogon);
        ASSERT_EQ(peer.port, port) << round;
        ep.PostAnswer(peer);
        const uint32_t answer = nextSeq(kTypeAnswer);
        ASSERT_NE(answer, 0u) << round;
        deliver(kTypeAck, answer);
        auto sent = std::async(std::launch::async, [&] { return ep.SendRequest(0, peer, 300, 5, "hello", true, 0); });
        const uint32_t request = nextSeq(300);
        ASSERT_NE(request, 0u) << round;
        deliver(kTypeAck, request);
        deliver(kTypeLogoff, 0);
        EXPECT_EQ(sent.get(), 1) << round;
        EXPECT_FALSE(ep.FindLogonPlayer(peer.addr, peer.port, 0)) << round;
    }
    close(fake);
    ep.Stop();
    while (void* item = events.GetContent(0)) FreeNetPlayMsg(static_cast<tagNetPlayMsg*>(item));
}

}  // namespace
