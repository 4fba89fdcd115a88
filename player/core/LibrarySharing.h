#pragma once
// Sharing the library with other computers (the library server) and using
// theirs (the remote library client), as the network settings command
// applies them. The program binds the server and client classes here; the
// null sharing stands in where they are not built, and tests record.
//
// Threads: the command thread calls every method.

#include <cstdint>
#include <string>

namespace zemplayer {

class ILibrarySharing {
public:
    virtual ~ILibrarySharing() = default;

    // ---- the library server ----
    virtual bool ServerRunning() = 0;
    // The settings the running server was started with.
    virtual std::string ServerName() = 0;
    virtual std::string ServerCommunity() = 0;
    virtual uint32_t ServerPort() = 0;
    virtual std::string ServerFolder() = 0;
    // false when it could not start (the server reports why).
    virtual bool StartServer(const char* name, const char* community, uint32_t port, const char* folder) = 0;
    virtual void StopServer() = 0;

    // ---- the remote library client ----
    virtual bool ClientLoggedOn() = 0;
    // addrs: IPv4 address words, first octet in the low byte.
    virtual bool Logon(const char* user, const char* community, uint32_t port, const uint32_t* addrs,
                       uint32_t count) = 0;
    virtual void Logoff() = 0;
};

// Neither server nor client: nothing starts, nothing logs on.
class NullLibrarySharing final : public ILibrarySharing {
public:
    bool ServerRunning() override { return false; }
    std::string ServerName() override { return ""; }
    std::string ServerCommunity() override { return ""; }
    uint32_t ServerPort() override { return 0; }
    std::string ServerFolder() override { return ""; }
    bool StartServer(const char*, const char*, uint32_t, const char*) override { return false; }
    void StopServer() override {}
    bool ClientLoggedOn() override { return false; }
    bool Logon(const char*, const char*, uint32_t, const uint32_t*, uint32_t) override { return false; }
    void Logoff() override {}
};

}  // namespace zemplayer
