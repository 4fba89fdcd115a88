/*
 * Holds the process-wide client pointer in an atomic, so registering and fetching need no lock.
 */
#include "RemoteLibClient.h"

#include <atomic>

namespace {
std::atomic<IRemoteLibClient*> g_RemoteLibClient{nullptr};
}  // namespace

void SetRemoteLibClient(IRemoteLibClient* client) { g_RemoteLibClient.store(client); }

IRemoteLibClient* GetRemoteLibClient() { return g_RemoteLibClient.load(); }
