#pragma once
// The peer protocol's wire records and constants. Every ZEMPlayer copy and
// Screnvo speak this format; nothing here may change shape. All multi-byte
// fields are little-endian, which is also the byte order of every machine
// the suite builds for (checked below), so the records are read and written
// by memcpy.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "NetPeerRecords.h"

static_assert(std::endian::native == std::endian::little, "the wire records are little-endian");

namespace zemnet {

constexpr char kMagicBytes[4] = {'2', 'V', 'R', 'Q'};
constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kFragmentBytes = 16384;
constexpr uint32_t kMaxDatagramBytes = kHeaderBytes + kFragmentBytes;  // 16416
// Packet table entries per peer record, and the queued count at which new
// messages for that peer are dropped.
constexpr uint32_t kPacketTableEntries = 4096;
constexpr uint32_t kQueueDropLimit = 3072;
// The most fragments a receiver reassembles: what one sender's packet table
// can hold, so every message a conforming sender can send still arrives.
constexpr uint32_t kMaxFragments = kPacketTableEntries;
// Half messages a receiver keeps: the bytes held for all records of one
// address (one whole message of the largest size still arrives), the bytes
// held in the whole process, and how long a message may go without a
// fragment before it is dropped (a conforming sender gives up on a
// fragment within about a second).
constexpr uint64_t kReassemblyBytesPerAddress = uint64_t{kMaxFragments} * kFragmentBytes + (1u << 20);
constexpr uint64_t kReassemblyBytesPerProcess = 2 * kReassemblyBytesPerAddress;
constexpr uint64_t kReassemblyLifetimeMs = 5000;
constexpr uint32_t kMaxWindow = 8;
constexpr uint32_t kPeerSlots = 512;
// The peer records one address may hold while a newcomer from another
// address finds every slot taken: beyond this share it gives way at once.
constexpr uint32_t kPeerSlotsPerAddress = kPeerSlots / 8;
// Acknowledgements matching nothing sent that a peer may send while its
// logon answer waits (a late one for a resent answer is honest) before it
// can no longer confirm its address.
constexpr uint32_t kMaxStrayAcks = 16;
constexpr uint32_t kUserSlots = 512;
constexpr uint16_t kFirstClientPort = 55556;
constexpr uint16_t kLastClientPort = 55654;
constexpr uint16_t kServerPort = 55655;

// Bits of the message word (offset 22).
constexpr uint16_t kWordTypeMask = 0x0FFF;
constexpr uint16_t kWordKeyShift = 12;
constexpr uint16_t kWordAck = 0x4000;
constexpr uint16_t kWordPayload = 0x8000;

enum : uint32_t {
    kTypeLogon = 1,
    kTypeAnswer = 2,
    kTypeLogoff = 3,
    kTypeContinuation = 4,
    kTypeAck = 5,
    kTypeKeepAlive = 6,
    kTypeEvent = 7,
    kTypeStop = 8,
    kTypeLocalNotice = 12,
};

// Event codes posted to an endpoint's owner (tagNetPlayMsg::code).
enum : uint32_t {
    kEvStarted = 11,
    kEvLocalNotice = 12,
    kEvStopped = 13,
    kEvLogon = 128,
    kEvAnswered = 129,
    kEvLeft = 130,
    kEvPeerEvent = 131,
    kEvDuplicate = 135,
    kEvStranger = 137,
    kEvRefused = 138,
    kEvBadDatagram = 139,
};

// A peer's message of one of these types would reach the owner looking like
// the endpoint's own event (a "peer left" record it would free as a peer), so
// such messages are dropped on arrival.
constexpr bool IsEndpointEventCode(uint32_t code)
{
    switch (code) {
    case kEvStarted:
    case kEvLocalNotice:
    case kEvStopped:
    case kEvLogon:
    case kEvAnswered:
    case kEvLeft:
    case kEvPeerEvent:
    case kEvDuplicate:
    case kEvStranger:
    case kEvRefused:
    case kEvBadDatagram: return true;
    default: return false;
    }
}

}  // namespace zemnet

// Datagram header (32 bytes at the start of every datagram).
struct tagNetPacketHeader {
    char magic[4];      // "2VRQ"
    uint32_t fromUser;  // sender user index
    uint32_t toUser;    // receiver user index
    uint32_t msgNo;     // same for every fragment of one message
    uint32_t seq;       // per datagram sent, including resends; never 0
    uint16_t port;      // sender's receive port: acknowledgements go there
    uint16_t word;      // type | key << 12 | 0x4000 ack | 0x8000 payload
    uint32_t value;     // total length / index | count << 16 / plain value / acked sequence
    uint32_t zero;      // must be 0
};
static_assert(sizeof(tagNetPacketHeader) == 32);
static_assert(offsetof(tagNetPacketHeader, port) == 20 && offsetof(tagNetPacketHeader, word) == 22);
static_assert(offsetof(tagNetPacketHeader, value) == 24 && offsetof(tagNetPacketHeader, zero) == 28);

// Payload of logon and answer messages (208 bytes).
struct tagNetLogonData {
    uint16_t kind;
    uint16_t status;
    uint16_t reserved0;
    uint16_t port;          // sender's receive port
    uint32_t firstUser;     // first user index announced
    uint32_t addrOverride;  // 0: the datagram's source address
    uint32_t furtherUsers;  // users - 1
    uint8_t reserved1[28];
    char community[32];  // Shift-JIS
    char name[32];       // Shift-JIS
    char entryText[32];
    char role[64];
};
static_assert(sizeof(tagNetLogonData) == 208);
static_assert(offsetof(tagNetLogonData, port) == 6 && offsetof(tagNetLogonData, addrOverride) == 12);
static_assert(offsetof(tagNetLogonData, furtherUsers) == 16 && offsetof(tagNetLogonData, community) == 48);
static_assert(offsetof(tagNetLogonData, name) == 80 && offsetof(tagNetLogonData, entryText) == 112);
static_assert(offsetof(tagNetLogonData, role) == 144);

// The peer identity's fields at the offsets peers exchange.
static_assert(offsetof(tagNetPlayerInfo, addr) == 0 && offsetof(tagNetPlayerInfo, port) == 4);
static_assert(offsetof(tagNetPlayerInfo, playerId) == 8 && offsetof(tagNetPlayerInfo, value1) == 12);
static_assert(offsetof(tagNetPlayerInfo, value2) == 14 && offsetof(tagNetPlayerInfo, name) == 16);
static_assert(offsetof(tagNetPlayerInfo, text) == 48 && offsetof(tagNetPlayerInfo, text2) == 112);
static_assert(offsetof(tagNetPlayerInfo, text3) == 144 && offsetof(tagNetPlayerInfo, value3) == 176);
static_assert(offsetof(tagNetPlayerInfo, value4) == 184 && offsetof(tagNetPlayerInfo, value5) == 192);

// Event record posted to an endpoint's owner queue. The owner frees it with
// FreeNetPlayMsg, which also frees `data` (and for event 130 deletes the
// leaving peer record).
struct tagNetPlayMsg {
    uint32_t code;
    tagNetPlayerInfo info;  // the peer's; the endpoint's own for 11, 13, 135, 137, 138, 139
    uint32_t toUser;        // receiver user index
    uint32_t value;
    int64_t time;  // seconds since 1970
    void* data;    // malloc'd, or NULL
};

class CPlayerNet;
// Data of event 130: the record of the peer that left, now the owner's.
struct tagNetLeftPeer {
    CPlayerNet* peer;
    int32_t slot;
};

void FreeNetPlayMsg(tagNetPlayMsg* msg);

// The four substitution tables (key 0 is the identity) and their inverses,
// the same in every endpoint of every program.
const uint8_t* NetSubstTable(uint32_t key);
const uint8_t* NetSubstInverse(uint32_t key);

// Dotted IPv4 text to an address word (first octet in the low byte); false
// for anything but four decimal octets.
bool ParseDottedIPv4(const char* text, uint32_t* addr);

// A host text to an address word: dotted text first, else a host-name
// lookup (IPv4). false when neither resolves.
bool ResolveHostIPv4(const char* host, uint32_t* addr);
