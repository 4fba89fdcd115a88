/*
 * Lists the stored servers at the library's top and copies the play settings between the settings
 * block and the folder model's record. Each stored server becomes one entry, built from its live
 * peer when one answers and else from the stored record. The settings copies are raw byte copies,
 * which the layout checks below make valid.
 */
#include "PlayerFolderHost.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "CFileData.h"
#include "CFileObj.h"
#include "IVideoFile.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "ServerInfo.h"
#include "StrUtil.h"

namespace zemplayer {

CPlayerFolderHost::CPlayerFolderHost(IVideoFile* engine) : m_Engine(engine) {}

// Defined here because deleting the engine needs the complete IVideoFile, which the header only
// declares.
CPlayerFolderHost::~CPlayerFolderHost() = default;

void CPlayerFolderHost::AddServerEntries(std::vector<CFileObj*>& entries)
{
    bool mounted = false;
    {
        // The network dialog's OK writes the switch under this lock, while
        // a web connection may be listing the library's top.
        std::lock_guard<std::mutex> names(PlayerState().m_SharedNamesLock);
        // Only the switch is read under the lock; the server calls below take the table's lock and
        // may wait for the network.
        mounted = PlayerState().m_NetConfig.m_Mount != 0;
    }
    if (!mounted) return;
    int servers = ServerInfo_Num();
    for (int i = 0; i < servers; ++i) {
        tagNetPlayerInfo peer{};
        tagServerInfo record{};
        // An index that has left the list since the count fails both calls and adds nothing.
        if (ServerInfo_FindPeer(i, &peer)) {
            entries.push_back(new CFileObj(&peer));
        } else if (ServerInfo_Get(i, &record, nullptr)) {
            entries.push_back(new CFileObj(&record));
        }
    }
    // Runs after the listing, so names and MAC addresses learned now reach the stored records for
    // a later one.
    ServerInfo_SyncWithPeers();
}

static_assert(sizeof(tagPlayParam) == offsetof(tagPlayerConfig, m_Magic) - offsetof(tagPlayerConfig, m_ReservedCC0));
// Equal size alone would miss fields that moved inside the run, so two fields' offsets are
// compared as well.
static_assert(offsetof(tagPlayerConfig, m_Temp) - offsetof(tagPlayerConfig, m_ReservedCC0) ==
              offsetof(tagPlayParam, m_Temp));
static_assert(offsetof(tagPlayerConfig, m_Sound) - offsetof(tagPlayerConfig, m_ReservedCC0) ==
              offsetof(tagPlayParam, m_Sound));

tagPlayParam PlayParamOf(const tagPlayerConfig& config)
{
    tagPlayParam param;
    std::memcpy(&param, reinterpret_cast<const char*>(&config) + offsetof(tagPlayerConfig, m_ReservedCC0),
                sizeof param);
    return param;
}

void ApplyPlayParam(const tagPlayParam& param, tagPlayerConfig* config)
{
    std::memcpy(reinterpret_cast<char*>(config) + offsetof(tagPlayerConfig, m_ReservedCC0), &param, sizeof param);
}

tagPlayParam CurrentPlayParam()
{
    // The mutex is not recursive: calling this from a ChangeSoundSettings callback would lock it
    // twice on one thread.
    const std::lock_guard<std::mutex> lock(PlayerState().m_SoundWriteLock);
    return PlayParamOf(PlayerState().m_Config);
}

}  // namespace zemplayer
