// An endpoint under hostile peers, driven datagram by datagram through its
// receive path: half messages from many announced users, logons that take
// every peer slot, and logons that claim to be exempt from the community.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
    for (uint16_t kind : {0, 1, 2, 3}) {
        Logon(u.ep, Addr(6), static_cast<uint16_t>(43000 + kind), 1, "Other", kind);
        EXPECT_FALSE(u.ep.FindLogonPlayer(Addr(6), static_cast<uint16_t>(43000 + kind), 0)) << kind;
        Logon(u.ep, Addr(6), static_cast<uint16_t>(43100 + kind), 1, "ZEMPlayer", kind);
        EXPECT_TRUE(u.ep.FindLogonPlayer(Addr(6), static_cast<uint16_t>(43100 + kind), 0)) << kind;
    }
}

}  // namespace
