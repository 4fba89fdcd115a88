// The stored server list: its file, its maintenance from the settings and
// the live peers, and lookups by the file layer from several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PlayerConfig.h"
#include "ServerInfo.h"
#include "player_test_support.h"

using namespace zemplayer;

namespace {

// Joined to the scoped home by home.File. Tests plant this file before a load and read it back
// after a save.
constexpr const char* kServers = ".ZEMPlayer_ServerInfo.dat";

// Packs the first octet into the lowest byte: Ip(10, 0, 0, 1) is 0x0100000A. Each part is cast
// before its shift, because a last octet of 128 or more shifted by 24 would overflow a signed int.
uint32_t Ip(int a, int b, int c, int d)
{
    return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |
           (static_cast<uint32_t>(d) << 24);
}

// Takes the count word and the number of records separately so that a file can contradict itself.
// ServerFile(3, 2) is 164 bytes long, while its header promises three records, which need 244.
std::string ServerFile(uint32_t count, uint32_t records)
{
    std::string b(4 + 80 * records, '\0');
    memcpy(b.data(), &count, 4);
    for (uint32_t i = 0; i < records; ++i) {
        tagServerInfo r{};
        r.port = 55655;
        // Carries into the third octet after 256 records, so addresses stay distinct.
        r.addr = Ip(10, 0, static_cast<int>(i / 256), static_cast<int>(i % 256));
        r.mac = 0x001122334455ull + i;
        snprintf(r.name, sizeof(r.name), "server %u", i);
        // Copies the struct as raw bytes, so tagServerInfo must keep the file's 80-byte layout.
        // The offset skips the 4-byte count.
        memcpy(b.data() + 4 + 80 * i, &r, 80);
    }
    return b;
}

TEST(ServerInfo, FileTable)
{
    struct Row {
        const char* name;
        std::string bytes;
        int result;
        int count;  // the table afterwards; -1 = the table from before
    };
    // The 128 and 129 files are both complete, so the second can only be refused for its count.
    // 0xFFFFFFFF is -1 as a signed int, which an upper limit checked in signed arithmetic alone
    // would let through.
    const Row rows[] = {
        {"count 128 loads 128 records", ServerFile(128, 128), 1, 128},
        {"count 129 loads nothing", ServerFile(129, 129), 0, -1},
        {"a huge count loads nothing", ServerFile(0xFFFFFFFF, 3), 0, -1},
        {"fewer records than the count", ServerFile(3, 2), 0, -1},
        {"count 0 empties the table", ServerFile(0, 0), 1, 0},
        {"a file shorter than the count word", std::string("\x01\x00", 2), 0, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScopedPlayerHome home;
        // One known record tells a refused load, which must leave it alone, from a load that
        // empties the table. It is set before the row's bytes are written, so those bytes are what
        // the load finds.
        ASSERT_TRUE(ServerInfo_Set(1234, Ip(192, 168, 1, 9)));  // the table before
        ASSERT_TRUE(zemtest::WriteFileText(home.File(kServers), r.bytes));
        EXPECT_EQ(loadServerInfo(), r.result);
        if (r.count < 0) {
            ASSERT_EQ(ServerInfo_Num(), 1);
            tagServerInfo rec;
            ASSERT_TRUE(ServerInfo_Get(0, &rec, nullptr));
            EXPECT_EQ(rec.addr, Ip(192, 168, 1, 9));
            EXPECT_EQ(rec.port, 1234u);
        } else {
            ASSERT_EQ(ServerInfo_Num(), r.count);
            if (r.count > 0) {
                tagServerInfo last;
                ASSERT_TRUE(ServerInfo_Get(r.count - 1, &last, nullptr));
                // The last record shows that the 80-byte stride held to the end: for 128 records
                // it is "server 127" with MAC 0x0011223344D4.
                EXPECT_EQ(last.mac, 0x001122334455ull + static_cast<uint64_t>(r.count - 1));
                EXPECT_EQ(std::string(last.name), "server " + std::to_string(r.count - 1));
            }
        }
    }
    ScopedPlayerHome home;
    EXPECT_EQ(loadServerInfo(), 0) << "no file";
}

TEST(ServerInfo, SaveWritesTheCountThenTheRecords)
{
    ScopedPlayerHome home;
    ASSERT_EQ(ServerInfo_SetList(55655, 0, nullptr), 1);
    // An empty list still writes its count word, so the file is four zero bytes and not an empty
    // file.
    EXPECT_EQ(zemtest::ReadFileText(home.File(kServers)), std::string(4, '\0'));

    const uint32_t addrs[] = {Ip(10, 0, 0, 1), Ip(10, 0, 0, 2)};
    ASSERT_EQ(ServerInfo_SetList(55655, 2, addrs), 1);
    std::string bytes = zemtest::ReadFileText(home.File(kServers));
    ASSERT_EQ(bytes.size(), 4u + 2 * 80);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    // Clear empties only the table in memory. The load that follows gets both records back from
    // the file.
    ServerInfo_Clear();
    EXPECT_EQ(loadServerInfo(), 1);
    EXPECT_EQ(ServerInfo_Num(), 2);
}

TEST(ServerInfo, SetKeepsOneRecordPerAddress)
{
    ScopedPlayerHome home;
    ASSERT_TRUE(ServerInfo_Set(1000, Ip(10, 1, 1, 1)));
    // The same address again changes the port in place and adds no second record.
    ASSERT_TRUE(ServerInfo_Set(2000, Ip(10, 1, 1, 1)));
    ASSERT_EQ(ServerInfo_Num(), 1);
    tagServerInfo r;
    ASSERT_TRUE(ServerInfo_Get(0, &r, nullptr));
    EXPECT_EQ(r.port, 2000u);
    EXPECT_EQ(r.mac, 0u);
    EXPECT_STREQ(r.name, "");

    for (int i = 1; i < kMaxServerInfo; ++i) ASSERT_TRUE(ServerInfo_Set(1, Ip(10, 2, 0, i)));
    EXPECT_FALSE(ServerInfo_Set(1, Ip(10, 3, 0, 0))) << "a full table takes no new address";
    EXPECT_TRUE(ServerInfo_Set(7, Ip(10, 2, 0, 5))) << "but still changes a port";
}

TEST(ServerInfo, SetListKeepsListedRecordsInOrderAndAppendsTheRest)
{
    ScopedPlayerHome home;
    const uint32_t a = Ip(10, 0, 0, 1), b = Ip(10, 0, 0, 2), c = Ip(10, 0, 0, 3), d = Ip(10, 0, 0, 4);
    const uint32_t first[] = {a, b, c};
    ASSERT_EQ(ServerInfo_SetList(100, 3, first), 1);
    const uint32_t second[] = {d, c, a};  // b goes, d is new
    // Records that stay keep their old order, not the caller's: {a, b, c} updated with {d, c, a}
    // gives a, c, d. The new port reaches the kept records as well as the new one.
    ASSERT_EQ(ServerInfo_SetList(200, 3, second), 1);
    std::vector<tagServerInfo> all = ServerInfo_GetAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].addr, a);
    EXPECT_EQ(all[1].addr, c);
    EXPECT_EQ(all[2].addr, d);
    for (const tagServerInfo& r : all) EXPECT_EQ(r.port, 200u);
}

// Answers from a fixed peer list and logs each MAC request, so a test can check which servers were
// asked. Nothing here is locked, so calls and checks must not overlap.
class FakePeers final : public IPeerDirectory {
public:
    void GetLivePeers(std::vector<tagNetPlayerInfo>* peers) override { *peers = m_Peers; }
    uint64_t GetMacAddress(const tagNetPlayerInfo& server) override
    {
        m_MacAsked.push_back(server.addr);
        return m_Mac;
    }
    std::vector<tagNetPlayerInfo> m_Peers;
    std::vector<uint32_t> m_MacAsked;
    uint64_t m_Mac = 0xA1B2C3D4E5F6ull;
};

tagNetPlayerInfo Peer(uint32_t addr, uint32_t playerId, const char* name, char letter)
{
    tagNetPlayerInfo p{};
    p.addr = addr;
    p.port = 55655;
    p.playerId = playerId;
    memcpy(p.name, name, strnlen(name, sizeof(p.name)));  // a 32-byte name has no NUL
    p.text[0] = letter;
    return p;
}

TEST(ServerInfo, SyncWithPeersTakesNamesLettersAndMissingMacs)
{
    ScopedPlayerHome home;
    FakePeers peers;
    // Registers a pointer to a local object, so it has to be unset before the test returns.
    SetPeerDirectory(&peers);
    ServerInfo_Register();
    const uint32_t a = Ip(10, 0, 0, 1), b = Ip(10, 0, 0, 2), c = Ip(10, 0, 0, 3);
    const uint32_t list[] = {a, b, c};
    ASSERT_EQ(ServerInfo_SetList(55655, 3, list), 1);
    const char name32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // exactly 32 bytes
    peers.m_Peers = {
        Peer(a, 0, name32, 'C'),
        Peer(a, 1, "second user", 'C'),  // only player id 0 names the server
        Peer(b, 0, "old peer", 0),       // no letter: no MAC request
        Peer(Ip(10, 9, 9, 9), 0, "unlisted", 'B'),
    };
    ASSERT_EQ(ServerInfo_SyncWithPeers(), 1);
    // Only a is asked: b has no letter, c has no live peer, and the unlisted peer has no record.
    EXPECT_EQ(peers.m_MacAsked, std::vector<uint32_t>{a});

    tagServerInfo r;
    char letter = 1;
    ASSERT_TRUE(ServerInfo_Get(0, &r, &letter));
    // The source name has no NUL, so this holds only if the copy stops at 32 bytes and terminates
    // the result.
    EXPECT_EQ(std::string(r.name), std::string(name32, 32));
    EXPECT_EQ(letter, 'C');
    EXPECT_EQ(r.mac, 0xA1B2C3D4E5F6ull);
    ASSERT_TRUE(ServerInfo_Get(1, &r, &letter));
    EXPECT_STREQ(r.name, "old peer");
    // The variable still held 'C' from record 0, so a 0 here shows that Get writes the letter even
    // when there is none.
    EXPECT_EQ(letter, 0);
    EXPECT_EQ(r.mac, 0u);
    ASSERT_TRUE(ServerInfo_Get(2, &r, &letter));
    EXPECT_STREQ(r.name, "");

    // A known MAC is not asked again.
    ASSERT_EQ(ServerInfo_SyncWithPeers(), 1);
    EXPECT_EQ(peers.m_MacAsked.size(), 1u);

    // The file layer sees the record and the letter; the letter is not stored.
    tagServerInfo found;
    char foundLetter = 0;
    ASSERT_TRUE(GetStoredServerList()->Find(a, 55655, &found, &foundLetter));
    EXPECT_EQ(foundLetter, 'C');
    EXPECT_FALSE(GetStoredServerList()->Find(a, 55656, &found, &foundLetter)) << "the port must match too";
    ServerInfo_Clear();
    // Reloading brings back the MAC, so the sync must have saved the table. The letter comes back
    // as 0.
    ASSERT_EQ(loadServerInfo(), 1);
    ASSERT_TRUE(ServerInfo_Get(0, &r, &letter));
    EXPECT_EQ(letter, 0);
    EXPECT_EQ(r.mac, 0xA1B2C3D4E5F6ull);

    tagNetPlayerInfo live;
    // Two live peers share address a; the one with player id 0 is returned.
    ASSERT_TRUE(ServerInfo_FindPeer(0, &live));
    EXPECT_EQ(live.playerId, 0u);
    EXPECT_EQ(live.addr, a);
    EXPECT_FALSE(ServerInfo_FindPeer(2, &live)) << "no live peer at that address";
    EXPECT_FALSE(ServerInfo_FindPeer(7, &live)) << "no such record";
    SetPeerDirectory(nullptr);
    SetStoredServerList(nullptr);
}

// Four readers look records up while a fifth replaces the table again and
// again: every answer is a whole record of the address and port asked.
TEST(ServerInfo, LookupsFromSeveralThreadsWhileTheListChanges)
{
    ScopedPlayerHome home;
    ServerInfo_Register();
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // Takes t by value because the loop changes it while the threads run. The counters and the
        // flag are shared by reference and outlive the joins.
        readers.emplace_back([&, t] {
            uint32_t n = static_cast<uint32_t>(t);
            while (!stop) {
                uint32_t addr = Ip(10, 0, 0, static_cast<int>(n++ % 16));
                tagServerInfo r;
                char letter;
                if (GetStoredServerList()->Find(addr, 55655, &r, &letter)) {
                    ++found;
                    // Catches a record mixed from two updates, or a name without its final NUL.
                    if (r.addr != addr || r.port != 55655 || r.name[63] != 0) ++wrong;
                }
            }
        });
    }
    std::thread writer([&] {
        std::vector<uint32_t> list;
        for (int round = 0; round < 100; ++round) {
            list.clear();
            for (int i = 0; i < 16; ++i) {
                // Leaves out a different third each round, so lookups both hit and miss: round 0
                // drops 0, 3, 6, 9, 12 and 15, round 1 drops 2, 5, 8, 11 and 14.
                if ((i + round) % 3 != 0) list.push_back(Ip(10, 0, 0, i));
            }
            ServerInfo_SetList(55655, static_cast<int>(list.size()), list.data());
        }
        stop = true;
    });
    writer.join();
    for (std::thread& r : readers) r.join();
    // Without a single hit, the check for wrong records would pass without testing anything.
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // Comes after the joins, because the readers call through GetStoredServerList() without a null
    // check.
    SetStoredServerList(nullptr);
}

}  // namespace
