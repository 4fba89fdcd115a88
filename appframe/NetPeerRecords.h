#pragma once
// Records of the peer network that the file access layer reads: the peer
// identity, the stored server list record and one remote listing entry.
// The peer network itself lives with the library; it registers its stored
// server list here (SetStoredServerList) so the file layer can name peers.

#include <cstdint>

// Identity of a peer (200 bytes). Two identities denote the same peer when
// address, port and player id are equal.
struct tagNetPlayerInfo {
    uint32_t addr;  // IPv4 address word, first octet in the low byte
    uint16_t port;
    uint32_t playerId;
    uint16_t value1;
    uint16_t value2;
    char name[32];  // Shift-JIS
    char text[64];  // text[0]: protocol letter 'A', 'B', 'C'...; 0 = never received
    char text2[32];
    char text3[32];
    int64_t value3;
    int64_t value4;
    uint32_t value5;
};
static_assert(sizeof(tagNetPlayerInfo) == 200, "peer identity is 200 bytes");

// One record of the stored server list (80 bytes).
struct tagServerInfo {
    uint32_t port;
    uint32_t addr;  // IPv4 address word
    uint64_t mac;   // 0 until fetched from the peer
    char name[64];  // Shift-JIS; empty = show the address
};
static_assert(sizeof(tagServerInfo) == 80, "server record is 80 bytes");

// One entry of a remote listing as the remote library client hands it over.
struct tagRemoteDirItem {
    char name[1024];  // UTF-8
    int64_t size;
    uint32_t dirFlag;
};

bool IsSamePeer(const tagNetPlayerInfo& a, const tagNetPlayerInfo& b);

// The stored server list, as the library's settings keep it. Lookups are
// made while parsing remote paths, from any thread.
class IStoredServerList {
public:
    virtual ~IStoredServerList() = default;
    // The record with this address and port, and the protocol letter last
    // seen from that peer (0 when never seen).
    virtual bool Find(uint32_t addr, uint16_t port, tagServerInfo* record, char* letter) const = 0;
};

// Registers the process's stored server list (not owned; NULL for none).
void SetStoredServerList(const IStoredServerList* list);
const IStoredServerList* GetStoredServerList();
