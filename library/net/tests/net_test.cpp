// The peer protocol's pure parts: reassembly bounds, accept rules, the
// substitution tables and address texts. The wire behaviour of a running
// endpoint is checked by tests/tools/peer_probe.py and endpoint_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NetAccept.h"
#include "NetMsgBuf.h"
#include "NetProtocol.h"

namespace {

using zemnet::kFragmentBytes;

// One datagram as a table row gives it. For a first fragment `value` is the length of the whole
// message, for type 4 it is what Cont() packs. The default message number 1 puts the datagrams of
// a row into the same message unless the row says otherwise.
struct Datagram {
    uint32_t type;  // 4: continuation
    uint32_t value;
    uint32_t length;
    uint32_t msgNo = 1;
};

// Byte i is i * 13 + seed modulo 256, so seed 1 gives 1, 14, 27 and so on. Since 13 is odd, 256
// neighbouring bytes all differ, and two seeds below 256 differ at each position, which makes a
// misplaced byte or a swapped fragment show up.
std::vector<uint8_t> Bytes(uint32_t length, uint8_t seed)
{
    std::vector<uint8_t> b(length);
    for (uint32_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

// Builds a header with the key bits left at 0. Key 0 is the identity table, so payloads pass
// unchanged unless a test sets a key itself. The fixed toUser of 2 is what the reassembly test
// expects back from TakeMessage.
tagNetPacketHeader Header(const Datagram& d)
{
    tagNetPacketHeader h = {};
    std::memcpy(h.magic, zemnet::kMagicBytes, 4);
    h.msgNo = d.msgNo;
    h.word = static_cast<uint16_t>(d.type | zemnet::kWordPayload);
    h.value = d.value;
    h.toUser = 2;
    return h;
}

constexpr uint32_t F = kFragmentBytes;
// Index in the low 16 bits, count in the high 16: Cont(1, 2) is 0x00020001.
constexpr uint32_t Cont(uint32_t index, uint32_t count) { return index | count << 16; }

// Each row feeds datagrams to one slot; the fragment bytes of index i are
// Bytes(length, i), so a delivered message shows where every byte came from.
struct ReassemblyRow {
    const char* name;
    // Fed in this order; results[i] is what Put must return for datagrams[i].
    std::vector<Datagram> datagrams;
    std::vector<CNetMsgBuf::Result> results;
    uint32_t deliveredLength;  // when the last result is Complete
};

TEST(NetMsgBuf, ReassemblesOnlyWhatTheDatagramsAgreeOn)
{
    using R = CNetMsgBuf::Result;
    // The lengths sit on fragment borders: F + 1 needs two fragments with 1 byte in the last, 2 *
    // F + 5 needs three with 5 bytes in the last. A first fragment states the total and a
    // continuation states the count, so either one arriving first fixes what the other must agree
    // with.
    const std::vector<ReassemblyRow> rows = {
        {"one full fragment", {{300, F, F}}, {R::Complete}, F},
        {"empty message", {{300, 0, 0}}, {R::Complete}, 0},
        {"two fragments in order", {{300, F + 1, F}, {4, Cont(1, 2), 1}}, {R::Pending, R::Complete}, F + 1},
        {"continuations first",
         {{4, Cont(2, 3), 5}, {4, Cont(1, 3), F}, {300, 2 * F + 5, F}},
         {R::Pending, R::Pending, R::Complete},
         2 * F + 5},
        {"repeated fragment ignored",
         {{300, F + 1, F}, {300, F + 1, F}, {4, Cont(1, 2), 1}},
         {R::Pending, R::Pending, R::Complete},
         F + 1},
        {"most fragments a sender can queue", {{300, 4096 * F, F}}, {R::Pending}, 0},
        {"total beyond 4096 fragments", {{300, 0x7FFFFFFF, F}}, {R::Dropped}, 0},
        {"continuation count beyond 4096", {{4, Cont(1, 4097), F}}, {R::Dropped}, 0},
        {"count disagrees with total", {{300, 3 * F, F}, {4, Cont(1, 2), F}}, {R::Pending, R::Dropped}, 0},
        {"counts disagree", {{4, Cont(1, 3), F}, {4, Cont(2, 4), F}}, {R::Pending, R::Dropped}, 0},
        {"index at count", {{4, Cont(3, 3), F}}, {R::Dropped}, 0},
        {"index 0 as continuation", {{4, Cont(0, 3), F}}, {R::Dropped}, 0},
        {"count 1 as continuation", {{4, Cont(0, 1), 1}}, {R::Dropped}, 0},
        {"short first fragment", {{300, F + 1, F - 1}}, {R::Dropped}, 0},
        {"single fragment shorter than total", {{300, 100, 99}}, {R::Dropped}, 0},
        {"short middle fragment", {{300, 2 * F + 1, F}, {4, Cont(1, 3), 10}}, {R::Pending, R::Dropped}, 0},
        {"short last fragment", {{300, F + 100, F}, {4, Cont(1, 2), 99}}, {R::Pending, R::Dropped}, 0},
        {"early last fragment too long", {{4, Cont(1, 2), 101}, {300, F + 100, F}}, {R::Pending, R::Dropped}, 0},
        {"empty last continuation", {{4, Cont(1, 2), 0}}, {R::Dropped}, 0},
        {"new message number replaces",
         {{300, 2 * F, F}, {301, 3, 3, 2}, {4, Cont(1, 2), F}},
         {R::Pending, R::Complete, R::Pending},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The loop indexes results by datagram, so a row with uneven lists has to stop here.
        ASSERT_EQ(row.datagrams.size(), row.results.size());
        CNetMsgBuf buf;
        for (size_t i = 0; i < row.datagrams.size(); ++i) {
            const Datagram& d = row.datagrams[i];
            // Takes the index back out of Cont() to seed the bytes; a first fragment has index 0.
            const uint32_t index = d.type == 4 ? (d.value & 0xFFFF) : 0;
            auto bytes = Bytes(d.length, static_cast<uint8_t>(index));
            R r = buf.Put(Header(d), bytes.data(), d.length);
            EXPECT_EQ(static_cast<int>(r), static_cast<int>(row.results[i])) << "datagram " << i;
            // A message can complete before the end of a row. In the last row message 2 replaces
            // the unfinished message 1 and is taken, so the late continuation of message 1 starts
            // afresh and gives Pending.
            if (r != R::Complete) continue;
            uint32_t type = 0;
            uint32_t length = 0;
            uint32_t toUser = 0;
            uint8_t* data = buf.TakeMessage(&type, &length, &toUser);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(toUser, 2u);
            if (i + 1 == row.datagrams.size()) {
                EXPECT_EQ(length, row.deliveredLength);
                // When a row starts with a continuation, the first fragment comes last, and its
                // type 300 must be reported rather than the 4 that arrived first.
                EXPECT_EQ(type, row.datagrams[0].type == 4 ? row.datagrams.back().type : type);
                for (uint32_t at = 0; at < length; ++at) {
                    // Recomputes Bytes() from the position alone: at = F + 2 lies in fragment 1 at
                    // offset 2, so the expected byte is 2 * 13 + 1 = 27.
                    const uint32_t fragment = at / F;
                    const auto expected = static_cast<uint8_t>((at - fragment * F) * 13 + fragment);
                    ASSERT_EQ(data[at], expected) << "byte " << at;
                }
            }
            // The taken message belongs to the caller and is released with free(), and the slot
            // must be idle again at once.
            std::free(data);
            EXPECT_FALSE(buf.Busy());
        }
    }
}

// Sends a message of F + 7 bytes in two fragments for each key, so the reverse substitution has to
// work in the first fragment and in the continuation.
TEST(NetMsgBuf, UndoesTheSubstitutionOfEachKey)
{
    for (uint32_t key = 0; key < 4; ++key) {
        SCOPED_TRACE(key);
        auto plain = Bytes(F + 7, 0);
        std::vector<uint8_t> wire(plain.size());
        for (size_t i = 0; i < plain.size(); ++i) wire[i] = NetSubstTable(key)[plain[i]];
        CNetMsgBuf buf;
        tagNetPacketHeader h = Header({300, F + 7, F});
        h.word = static_cast<uint16_t>(h.word | key << zemnet::kWordKeyShift);
        EXPECT_EQ(buf.Put(h, wire.data(), F), CNetMsgBuf::Result::Pending);
        // The continuation gets a fresh word with type 4, and the key must be put in again because
        // it travels in each header. The message number stays that of the first fragment.
        h.word = static_cast<uint16_t>(4 | zemnet::kWordPayload | key << zemnet::kWordKeyShift);
        h.value = Cont(1, 2);
        ASSERT_EQ(buf.Put(h, wire.data() + F, 7), CNetMsgBuf::Result::Complete);
        uint32_t type = 0;
        uint32_t length = 0;
        uint32_t toUser = 0;
        uint8_t* data = buf.TakeMessage(&type, &length, &toUser);
        // A hard stop on a wrong length, because memcmp below reads `length` bytes from both
        // buffers.
        ASSERT_EQ(length, plain.size());
        EXPECT_EQ(std::memcmp(data, plain.data(), length), 0);
        std::free(data);
    }
}

TEST(NetSubst, TablesArePermutationsWithInversesAndKeyZeroIsIdentity)
{
    for (uint32_t key = 0; key < 4; ++key) {
        SCOPED_TRACE(key);
        // Counts how often each output value occurs. With 256 inputs and 256 possible outputs, 256
        // counts of exactly 1 mean that no value is doubled or left out.
        std::vector<int> seen(256, 0);
        bool identity = true;
        for (int b = 0; b < 256; ++b) {
            const uint8_t s = NetSubstTable(key)[b];
            ++seen[s];
            identity = identity && s == b;
            EXPECT_EQ(NetSubstInverse(key)[s], b);
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
        // Checks both directions: key 0 changes nothing, and keys 1 to 3 each change at least one
        // byte.
        EXPECT_EQ(identity, key == 0);
    }
    // The published tables (docs/peer-protocol.md) start like this.
    EXPECT_EQ(NetSubstTable(1)[0], 0xF6);
}

tagAcceptList Rule(int32_t kind, const char* text)
{
    tagAcceptList r = {};
    r.kind = kind;
    // The zeroed struct and the limit of one byte less than the field keep the text terminated
    // even when it is cut.
    std::strncpy(r.text, text, sizeof r.text - 1);
    return r;
}

TEST(NetAccept, RulesMatchByKind)
{
    uint32_t a77 = 0;
    uint32_t a21 = 0;
    ASSERT_TRUE(ParseDottedIPv4("192.168.1.77", &a77));
    ASSERT_TRUE(ParseDottedIPv4("192.168.2.1", &a21));
    tagNetLogonData logon = {};
    std::strcpy(logon.community, "ZEMPlayer");
    std::strcpy(logon.name, "living room");
    struct Row {
        tagAcceptList rule;
        uint32_t addr;
        bool match;
    } rows[] = {
        {Rule(2, "192.168.1.0/255.255.255.0"), a77, true},
        {Rule(2, "192.168.1.0/255.255.255.0"), a21, false},
        {Rule(2, "0.0.0.0/0.0.0.0"), a21, true},
        {Rule(2, "192.168.1.0"), a77, false},
        {Rule(2, "192.168.1.0/255.255.255"), a77, false},
        {Rule(1, "192.168.1.77"), a77, true},
        {Rule(1, "192.168.1.77"), a21, false},
        {Rule(1, "192.168.1.777"), a77, false},
        {Rule(1, "host"), a77, false},
        {Rule(3, "ZEMPlayer"), a21, true},
        {Rule(3, "ZEMPlaye"), a21, false},
        {Rule(3, "ZEMPlayer2"), a21, false},
        {Rule(4, "living room"), a21, true},
        {Rule(4, "Living room"), a21, false},
        {Rule(5, ""), a21, true},
        {Rule(6, ""), a21, false},
        {Rule(0, ""), a21, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.rule.kind) + " " + row.rule.text);
        EXPECT_EQ(MatchAcceptRule(row.rule, row.addr, logon), row.match);
    }
}

TEST(NetProtocol, DottedAddressTexts)
{
    struct Row {
        const char* text;
        bool ok;
        uint32_t addr;
    } rows[] = {
        {"127.0.0.1", true, 0x0100007F},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"0.0.0.0", true, 0},
        {"1.2.3.4", true, 0x04030201},
        {"1.2.3", false, 0},
        {"1.2.3.4.", false, 0},
        {"1.2.3.4.5", false, 0},
        {"256.1.1.1", false, 0},
        {"1..2.3", false, 0},
        {" 1.2.3.4", false, 0},
        {"0001.2.3.4", false, 0},
        {"", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // A start value that none of the accepted rows expects, so a parser that reports success
        // without writing the address is caught, also for 0.0.0.0.
        uint32_t addr = 0xDEADBEEF;
        EXPECT_EQ(ParseDottedIPv4(row.text, &addr), row.ok);
        if (row.ok) {
            EXPECT_EQ(addr, row.addr);
        }
    }
}

}  // namespace
