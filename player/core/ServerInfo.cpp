/*
 * Keeps the stored server list in memory, refreshes it from the live peers and moves it to and
 * from its settings file. Callers address entries by index or by address; changes happen under the
 * table's lock, which is released before any file write or network wait. ServerInfo_SetList and
 * ServerInfo_SyncWithPeers save the list themselves, while ServerInfo_Set and ServerInfo_Clear
 * change memory only.
 */
#include "ServerInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "PlayerState.h"
#include "SettingsFile.h"

namespace zemplayer {

namespace {

constexpr const char* kServerInfoFile = ".ZEMPlayer_ServerInfo.dat";

CServerTable& Table() { return PlayerState().m_ServerTable; }

// Caller holds the table's lock.
bool SetLocked(uint32_t port, uint32_t addr)
{
    // The address is the key: a known server only gets the new port and keeps its name, MAC and
    // letter. This works even when the table is full, as the limit applies to new entries.
    for (tagServerEntry& e : Table().m_Entries) {
        if (e.record.addr == addr) {
            e.record.port = port;
            return true;
        }
    }
    if (static_cast<int>(Table().m_Entries.size()) >= kMaxServerInfo) return false;
    tagServerEntry e{};
    e.record.port = port;
    e.record.addr = addr;
    Table().m_Entries.push_back(e);
    return true;
}

}  // namespace

void SetPeerDirectory(IPeerDirectory* directory) { PlayerState().m_PeerDirectory.store(directory); }

IPeerDirectory* GetPeerDirectory() { return PlayerState().m_PeerDirectory.load(); }

// Both address and port must match, unlike in SetLocked. On false the outputs are left untouched.
bool CServerTable::Find(uint32_t addr, uint16_t port, tagServerInfo* record, char* letter) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const tagServerEntry& e : m_Entries) {
        if (e.record.addr == addr && e.record.port == port) {
            if (record) *record = e.record;
            if (letter) *letter = e.letter;
            return true;
        }
    }
    return false;
}

// The pointer stays valid to the end of the process, since the player state holding the table is
// never destroyed.
void ServerInfo_Register() { SetStoredServerList(&Table()); }

void ServerInfo_Clear()
{
    std::lock_guard<std::mutex> lock(Table().m_Mutex);
    Table().m_Entries.clear();
}

int ServerInfo_Num()
{
    std::lock_guard<std::mutex> lock(Table().m_Mutex);
    return static_cast<int>(Table().m_Entries.size());
}

bool ServerInfo_Get(int index, tagServerInfo* record, char* letter)
{
    std::lock_guard<std::mutex> lock(Table().m_Mutex);
    // Checked under the same lock as the read, because the list may have shrunk since the caller
    // asked ServerInfo_Num.
    if (index < 0 || index >= static_cast<int>(Table().m_Entries.size())) return false;
    if (record) *record = Table().m_Entries[static_cast<size_t>(index)].record;
    if (letter) *letter = Table().m_Entries[static_cast<size_t>(index)].letter;
    return true;
}

// Copies under one lock, so the result is a single state of the list, which a loop over
// ServerInfo_Get cannot promise.
std::vector<tagServerInfo> ServerInfo_GetAll()
{
    std::lock_guard<std::mutex> lock(Table().m_Mutex);
    std::vector<tagServerInfo> out;
    out.reserve(Table().m_Entries.size());
    for (const tagServerEntry& e : Table().m_Entries) out.push_back(e.record);
    return out;
}

bool ServerInfo_Set(uint32_t port, uint32_t addr)
{
    std::lock_guard<std::mutex> lock(Table().m_Mutex);
    return SetLocked(port, addr);
}

int ServerInfo_SetList(uint32_t port, int count, const uint32_t* addrs)
{
    if (count < 0) count = 0;
    {
        std::lock_guard<std::mutex> lock(Table().m_Mutex);
        // Erasing first makes room under kMaxServerInfo for the new addresses. With A, B stored
        // and B, C given, A goes, B keeps its record with the new port and C is appended. A count
        // of 0 empties the list.
        std::erase_if(Table().m_Entries, [&](const tagServerEntry& e) {
            return std::find(addrs, addrs + count, e.record.addr) == addrs + count;
        });
        for (int i = 0; i < count; ++i) SetLocked(port, addrs[i]);
    }
    // The table's lock must be released by now, as saveServerInfo takes it again.
    return saveServerInfo();
}

int ServerInfo_SyncWithPeers()
{
    IPeerDirectory* directory = GetPeerDirectory();
    if (directory != nullptr) {
        std::vector<tagNetPlayerInfo> peers;
        directory->GetLivePeers(&peers);
        std::vector<tagServerEntry> snapshot;
        {
            std::lock_guard<std::mutex> lock(Table().m_Mutex);
            snapshot = Table().m_Entries;
        }
        // Work on the copy (the MAC requests wait for the network), then put
        // the results into the records that still have those addresses.
        std::vector<bool> matched(snapshot.size(), false);
        for (size_t i = 0; i < snapshot.size(); ++i) {
            tagServerEntry& e = snapshot[i];
            for (const tagNetPlayerInfo& peer : peers) {
                // Only a peer with playerId 0 stands for a server; the port is not compared.
                if (peer.playerId != 0 || peer.addr != e.record.addr) continue;
                matched[i] = true;
                // Clearing first removes the tail of a longer old name; strnlen copes with a peer
                // name that fills its field without a NUL.
                memset(e.record.name, 0, sizeof(e.record.name));
                memcpy(e.record.name, peer.name, strnlen(peer.name, sizeof(peer.name)));
                e.letter = peer.text[0];
                // Asked only while no MAC is stored, so a known one costs no further network wait.
                if (e.letter != 0 && e.record.mac == 0) e.record.mac = directory->GetMacAddress(peer);
            }
        }
        std::lock_guard<std::mutex> lock(Table().m_Mutex);
        for (size_t i = 0; i < snapshot.size(); ++i) {
            if (!matched[i]) continue;
            // Matched by address, not index, because the list may have changed while unlocked: a
            // server removed meanwhile is not brought back.
            for (tagServerEntry& e : Table().m_Entries) {
                if (e.record.addr != snapshot[i].record.addr) continue;
                memcpy(e.record.name, snapshot[i].record.name, sizeof(e.record.name));
                e.letter = snapshot[i].letter;
                if (e.record.mac == 0) e.record.mac = snapshot[i].record.mac;
            }
        }
    }
    return saveServerInfo();
}

bool ServerInfo_FindPeer(int index, tagNetPlayerInfo* peer)
{
    tagServerInfo record;
    // Works on a copy of the record, so the table is not locked while the directory is asked.
    if (!ServerInfo_Get(index, &record, nullptr)) return false;
    IPeerDirectory* directory = GetPeerDirectory();
    if (directory == nullptr) return false;
    std::vector<tagNetPlayerInfo> peers;
    directory->GetLivePeers(&peers);
    for (const tagNetPlayerInfo& p : peers) {
        if (p.addr == record.addr && p.playerId == 0) {
            if (peer) *peer = p;
            return true;
        }
    }
    return false;
}

int loadServerInfo()
{
    constexpr size_t kMaxBytes = 4 + sizeof(tagServerInfo) * kMaxServerInfo;
    std::vector<uint8_t> bytes(kMaxBytes);
    long got = player_detail::ReadFileStart(player_detail::SettingsFilePath(kServerInfoFile), bytes.data(), kMaxBytes);
    if (got < 4) return 0;
    uint32_t count;
    memcpy(&count, bytes.data(), 4);
    // Tested before count sizes anything. This and the other early returns leave the current list
    // as it was.
    if (count > static_cast<uint32_t>(kMaxServerInfo)) return 0;
    if (static_cast<size_t>(got) < 4 + sizeof(tagServerInfo) * count) return 0;
    std::vector<tagServerEntry> table(count);
    for (uint32_t i = 0; i < count; ++i) {
        memcpy(&table[i].record, bytes.data() + 4 + sizeof(tagServerInfo) * i, sizeof(tagServerInfo));
        // The bytes come from a file and may lack a terminator.
        table[i].record.name[sizeof(table[i].record.name) - 1] = '\0';
        // The letter is not stored in the file; it stays 0 until ServerInfo_SyncWithPeers finds
        // the live peer.
        table[i].letter = 0;
    }
    std::lock_guard<std::mutex> lock(Table().m_Mutex);
    Table().m_Entries.swap(table);
    return 1;
}

int saveServerInfo()
{
    // Taken before the table is copied, so a later copy cannot be overwritten by an earlier one.
    // The order is always this lock, then the table's.
    std::lock_guard<std::mutex> saveLock(PlayerState().m_ServerSaveMutex);
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(Table().m_Mutex);
        uint32_t count = static_cast<uint32_t>(Table().m_Entries.size());
        // A 4-byte count, then the records back to back, the layout loadServerInfo expects.
        bytes.resize(4 + sizeof(tagServerInfo) * count);
        memcpy(bytes.data(), &count, 4);
        for (uint32_t i = 0; i < count; ++i) {
            memcpy(bytes.data() + 4 + sizeof(tagServerInfo) * i, &Table().m_Entries[i].record, sizeof(tagServerInfo));
        }
    }
    return player_detail::ReplaceFile(player_detail::SettingsFilePath(kServerInfoFile), bytes.data(), bytes.size()) ? 1
                                                                                                                    : 0;
}

}  // namespace zemplayer
