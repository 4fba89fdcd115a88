/*
 * Binds one library server and one remote client to the calls the settings command makes, and
 * publishes them to the rest of the player through PlayerState, the wake services and the peer
 * directory. The constructor wires the parts and registers them, and the destructor takes the
 * registrations back before it stops the server and logs off. m_Lock guards the remembered
 * settings, which the wake-up reads as well as the command thread. It is not held while the server
 * or client is called, so a slow network call does not block a reader of the settings.
 */
#include "LibrarySharingNet.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "CRemoteLibClient.h"
#include "CZEMServer.h"
#include "LibraryOperations.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "ServerMovies.h"

namespace zemplayer {

namespace {

// Peer users the server table looks through at most (every user of up to
// 64 servers).
constexpr int32_t kMaxLivePeers = 256;

// Looks for the address in a snapshot of the client's peers. No client, an empty list and a
// negative count each end as not online.
bool ServerOnline(uint32_t addr)
{
    CRemoteLibClient* client = PlayerState().m_RemoteClient.load();
    if (client == nullptr) return false;
    tagNetPlayerInfo peers[256];
    const int32_t n = client->GetPeers(peers, 256);
    for (int32_t i = 0; i < n; ++i)
        if (peers[i].addr == addr) return true;
    return false;
}
}  // namespace

CLibrarySharing::CLibrarySharing(CQue* cmdQue)
    : m_Movies(std::make_unique<CServerMovies>()), m_Server(std::make_unique<CZEMServer>()),
      m_Client(std::make_unique<CRemoteLibClient>())
{
    m_Server->SetMovies(m_Movies.get());
    // The handler captures the queue and not this object, so a peer change touches no member here.
    m_Client->SetPeerChangeHandler([cmdQue] {
        if (cmdQue != nullptr) PostCmd(cmdQue, CMD_REFRESH_LIBRARY);
    });
    SetRemoteLibClient(m_Client.get());
    PlayerState().m_RemoteClient = m_Client.get();
    PlayerState().m_NetSharing = this;
    tagWakeServices wake;
    wake.isServerOnline = ServerOnline;
    // Captures nothing and finds the object through PlayerState, so a wake-up that comes after the
    // destructor has cleared the pointer returns at once.
    wake.relogon = [] {
        CLibrarySharing* sharing = PlayerState().m_NetSharing.load();
        if (sharing == nullptr) return;
        std::string user, community;
        uint32_t port = 0;
        std::vector<uint32_t> addrs;
        {
            // The values are copied and the lock released before Logon is called: Logon takes the
            // same non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(sharing->m_Lock);
            user = sharing->m_User;
            community = sharing->m_UserCommunity;
            port = sharing->m_UserPort;
            addrs = sharing->m_Addrs;
        }
        // An empty user means that no logon with a name has been remembered, so there is nothing
        // to repeat.
        if (user.empty()) return;
        sharing->Logoff();
        sharing->Logon(user.c_str(), community.c_str(), port, addrs.data(), static_cast<uint32_t>(addrs.size()));
    };
    SetWakeServices(wake);
    SetPeerDirectory(this);
}

CLibrarySharing::~CLibrarySharing()
{
    if (GetPeerDirectory() == this) SetPeerDirectory(nullptr);
    SetWakeServices(tagWakeServices{});
    PlayerState().m_NetSharing = nullptr;
    PlayerState().m_RemoteClient = nullptr;
    m_Server->Stop();
    m_Client->Logoff();
    SetRemoteLibClient(nullptr);
}

bool CLibrarySharing::ServerRunning() { return m_Server->IsRunning(); }

std::string CLibrarySharing::ServerName()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Name;
}

std::string CLibrarySharing::ServerCommunity()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Community;
}

uint32_t CLibrarySharing::ServerPort()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Port;
}

std::string CLibrarySharing::ServerFolder()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Folder;
}

bool CLibrarySharing::StartServer(const char* name, const char* community, uint32_t port, const char* folder)
{
    m_Server->SetEncodeQuality(PlayerState().m_Config.m_QualityDCTP, PlayerState().m_Config.m_QualityDCT);
    if (m_Server->Start(name, community, static_cast<uint16_t>(port), folder) != 1) return false;
    // The settings are stored after a successful start, so a refused start leaves the earlier
    // values readable.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Name = name != nullptr ? name : "";
    m_Community = community != nullptr ? community : "";
    m_Port = port;
    m_Folder = folder != nullptr ? folder : "";
    return true;
}

void CLibrarySharing::StopServer() { m_Server->Stop(); }

bool CLibrarySharing::ClientLoggedOn() { return m_Client->IsLogon(); }

bool CLibrarySharing::Logon(const char* user, const char* community, uint32_t port, const uint32_t* addrs,
                            uint32_t count)
{
    {
        // Remembered before the attempt and whatever its result, so the wake-up can repeat a logon
        // that failed because the server was asleep.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_User = user != nullptr ? user : "";
        m_UserCommunity = community != nullptr ? community : "";
        m_UserPort = port;
        m_Addrs.assign(addrs, addrs + (addrs != nullptr ? count : 0));
    }
    return m_Client->Logon(user, community, static_cast<uint16_t>(port), addrs, static_cast<int32_t>(count)) == 1;
}

void CLibrarySharing::Logoff() { m_Client->Logoff(); }

void CLibrarySharing::GetLivePeers(std::vector<tagNetPlayerInfo>* peers)
{
    peers->clear();
    if (!m_Client->IsLogon()) return;
    std::vector<tagNetPlayerInfo> all(kMaxLivePeers);
    const int32_t n = m_Client->GetPeers(all.data(), kMaxLivePeers);
    // The list stays empty on zero or a negative count, and a count above the buffer is held to
    // 256 entries.
    if (n > 0) peers->assign(all.begin(), all.begin() + std::min<int32_t>(n, kMaxLivePeers));
}

uint64_t CLibrarySharing::GetMacAddress(const tagNetPlayerInfo& server) { return m_Client->GetMacAddress(server); }

}  // namespace zemplayer
