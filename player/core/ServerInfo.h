#pragma once
// The stored server list: the servers whose libraries the player shows at
// its library root, kept in ".ZEMPlayer_ServerInfo.dat" of the home folder
// as a u32 count followed by count 80-byte tagServerInfo records.
//
// The table and, beside each record, the version letter of the live peer
// last matched to it (run time only, never stored) live behind one mutex in
// the program's state (CServerTable): the table is replaced as a whole while
// the file layer looks peers up from any thread (IStoredServerList is asked
// while remote paths are parsed). Every reader gets copies. Each function
// may be called from any thread.

#include <cstdint>
#include <mutex>
#include <vector>

#include "NetPeerRecords.h"

namespace zemplayer {

// A table longer than this is never written: the file's loader refuses a
// count of 129 or more.
constexpr int kMaxServerInfo = 128;

// What the table needs of the remote library client: its live peers and the
// MAC request. The peer network implements it and registers it at start-up.
class IPeerDirectory {
public:
    virtual ~IPeerDirectory() = default;
    // Every user of every peer now logged on (copies).
    virtual void GetLivePeers(std::vector<tagNetPlayerInfo>* peers) = 0;
    // NETREQ_GETMAC: the server's MAC address (48 bits in the low bytes), 0
    // when it does not answer. Blocks for at most the client's reply wait.
    virtual uint64_t GetMacAddress(const tagNetPlayerInfo& server) = 0;
};

// One record of the table and the version letter of the live peer last
// matched to it (0 = none).
struct tagServerEntry {
    tagServerInfo record;
    char letter;
};

// The table itself, one per process (the program's state holds it), and the
// file layer's view of it. The functions below are its only writers.
class CServerTable final : public IStoredServerList {
public:
    bool Find(uint32_t addr, uint16_t port, tagServerInfo* record, char* letter) const override;

    mutable std::mutex m_Mutex;             // guards m_Entries
    std::vector<tagServerEntry> m_Entries;  // guarded by m_Mutex
};

// Registers the process's peer directory (not owned; NULL for none).
void SetPeerDirectory(IPeerDirectory* directory);
IPeerDirectory* GetPeerDirectory();

// Registers the table as the file layer's stored server list
// (SetStoredServerList). The launch and the harness call this once.
void ServerInfo_Register();

// Empties the table (count 0, no records).
void ServerInfo_Clear();
int ServerInfo_Num();
// A copy of record `index` and its last-seen version letter (letter may be
// NULL); false when the index is outside the table.
bool ServerInfo_Get(int index, tagServerInfo* record, char* letter);
std::vector<tagServerInfo> ServerInfo_GetAll();

// Sets the port of the record with this address, or appends a record with
// the port and address, MAC 0 and an empty name. False only when the table
// is full (kMaxServerInfo) and the address is new. Does not save.
bool ServerInfo_Set(uint32_t port, uint32_t addr);
// Makes the table follow the network settings' address list: the records
// whose address is listed stay in their order, then each listed address is
// set with the port (missing ones appended), then the file is saved.
// Returns saveServerInfo's result.
int ServerInfo_SetList(uint32_t port, int count, const uint32_t* addrs);
// Takes names (32 bytes), version letters and, for a record with MAC 0 whose
// peer has a letter, the MAC address from the live peers whose player id is
// 0 and whose address equals the record's; then saves the file. The MAC
// requests run without the table's lock. Returns saveServerInfo's result.
int ServerInfo_SyncWithPeers();
// The live peer whose address equals record `index`'s and whose player id
// is 0; false when there is none (or no directory is registered).
bool ServerInfo_FindPeer(int index, tagNetPlayerInfo* peer);

// 1 when the file's table was taken over, 0 otherwise (missing file, a count
// of 129 or more, or fewer records than the count: the table stays as it
// was). Every name is NUL-terminated in its last byte.
int loadServerInfo();
// Writes the count, then the records when there is at least one, through a
// temporary file renamed over the old one. 1 on success, 0 otherwise.
int saveServerInfo();

}  // namespace zemplayer
