#include "NetSearch.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "CNetClient.h"

namespace {
constexpr int32_t kSearchUserLimit = 200;
constexpr uint32_t kSearchResendMs = 500;
constexpr uint32_t kSearchResends = 2;
constexpr int32_t kMaxAnswers = 256;
}  // namespace

bool SearchServers(const char* host, uint16_t port, const char* community, uint32_t ownAddr, uint32_t waitMs,
                   std::vector<uint32_t>* found)
{
    found->clear();
    CQue events;
    CNetClient client;
    client.SetUser("", "", community, 1);
    client.SetAcceptList(kSearchUserLimit, nullptr, false, 0, nullptr, 0, nullptr);
    tagConnectionTable table;
    std::strncpy(table.community, community, sizeof table.community - 1);
    tagConnectionEntry entry = {};
    std::strncpy(entry.host, host, sizeof entry.host - 1);
    entry.port = port;
    table.entries.push_back(entry);
    client.SetConnectionTable(&table);
    if (!client.Start(0, &events, 0, kSearchResendMs, kSearchResends)) return false;

    // The event reader keeps the answers seen so far, as the dialog's message
    // thread does; it ends with event 13.
    std::vector<tagNetPlayerInfo> peers(kMaxAnswers);
    int32_t peerNum = 0;
    std::thread reader([&] {
        for (;;) {
            auto* msg = static_cast<tagNetPlayMsg*>(events.GetContent(100));
            if (!msg) continue;
            const uint32_t code = msg->code;
            if (code == zemnet::kEvAnswered)
                peerNum = std::min(client.GetLogonPlayers(peers.data(), kMaxAnswers), kMaxAnswers);
            FreeNetPlayMsg(msg);
            if (code == zemnet::kEvStopped) return;
        }
    });
    // The search listens for answers for the time it was given: the wait
    // is the search itself, whatever arrives.
    Sleep(waitMs);
    client.LogoffAll();
    client.RemoveAllLogonPlayers();
    client.Stop();
    reader.join();
    // Oldest answer first, each address once.
    for (int32_t i = peerNum - 1; i >= 0; --i) {
        const tagNetPlayerInfo& p = peers[i];
        if (p.playerId != 0 || p.addr == ownAddr) continue;
        if (std::find(found->begin(), found->end(), p.addr) == found->end()) found->push_back(p.addr);
    }
    return true;
}
