#pragma once
// The program's library sharing: the library server (CZEMServer, serving
// movies through the player's movie handles) and the remote library client
// (CRemoteLibClient, registered for every remote file), bound to what the
// library commands ask of them. The client's peer changes post the library
// refresh; the wake-up of a sleeping server uses the client's peer list.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LibrarySharing.h"
#include "ServerInfo.h"

class CQue;
class CRemoteLibClient;
class CServerMovies;
class CZEMServer;

namespace zemplayer {

class CLibrarySharing final : public ILibrarySharing, public IPeerDirectory {
public:
    // cmdQue: where the client's peer changes post CMD_REFRESH_LIBRARY.
    explicit CLibrarySharing(CQue* cmdQue);
    // Stops the server, logs the client off and unregisters both.
    ~CLibrarySharing() override;
    CLibrarySharing(const CLibrarySharing&) = delete;
    CLibrarySharing& operator=(const CLibrarySharing&) = delete;

    bool ServerRunning() override;
    std::string ServerName() override;
    std::string ServerCommunity() override;
    uint32_t ServerPort() override;
    std::string ServerFolder() override;
    bool StartServer(const char* name, const char* community, uint32_t port, const char* folder) override;
    void StopServer() override;

    bool ClientLoggedOn() override;
    bool Logon(const char* user, const char* community, uint32_t port, const uint32_t* addrs, uint32_t count) override;
    void Logoff() override;

    // The server table's view of the client's peers (registered while this
    // object lives): the library top lists the live servers through it.
    void GetLivePeers(std::vector<tagNetPlayerInfo>* peers) override;
    uint64_t GetMacAddress(const tagNetPlayerInfo& server) override;

private:
    std::unique_ptr<CServerMovies> m_Movies;
    std::unique_ptr<CZEMServer> m_Server;
    std::unique_ptr<CRemoteLibClient> m_Client;
    std::mutex m_Lock;  // guards the settings below
    std::string m_Name, m_Community, m_Folder;
    uint32_t m_Port = 0;
    // The last logon, for the wake-up's logon again.
    std::string m_User, m_UserCommunity;
    uint32_t m_UserPort = 0;
    std::vector<uint32_t> m_Addrs;
};

}  // namespace zemplayer
