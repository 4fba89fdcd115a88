/*
 * Compares peer identities and keeps the registered server list as one atomic pointer, so threads
 * can fetch it during a registration.
 */
#include "NetPeerRecords.h"

#include <atomic>

namespace {
std::atomic<const IStoredServerList*> g_StoredServers{nullptr};
}  // namespace

bool IsSamePeer(const tagNetPlayerInfo& a, const tagNetPlayerInfo& b)
{
    return a.addr == b.addr && a.port == b.port && a.playerId == b.playerId;
}

void SetStoredServerList(const IStoredServerList* list) { g_StoredServers.store(list); }

const IStoredServerList* GetStoredServerList() { return g_StoredServers.load(); }
