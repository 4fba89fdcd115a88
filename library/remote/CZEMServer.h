#pragma once
// CZEMServer: the library server. It shares one library folder with the
// peers it accepts on its own CNetClient endpoint (role "C", 4 users):
// listings, file reads and writes through 16 open-file slots, read-ahead on
// a second thread, thumbnails and movie streams through IZEMServerMovies,
// and the remote sleep. No UI: the player and Screnvo both run it.
//
// Peers reach only the library folder (PeerPath.h); a request the server
// refuses gets the answer of a missing file. Accepted peers are the
// machine's own IPv4 subnets and the configured server addresses.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CNetClient.h"
#include "Worker.h"
#include "ZEMServerMovies.h"

class CLocalHandle;

// One interface address with its mask (address words, first octet low).
struct tagIfSubnet {
    uint32_t addr;
    uint32_t mask;
};

// Accept rules of the server: one address/mask rule per subnet (network
// address = address AND mask) and one address rule per configured address.
std::vector<tagAcceptList> BuildServerAcceptList(const std::vector<tagIfSubnet>& subnets,
                                                 const std::vector<uint32_t>& configured);
// The IPv4 subnets of this machine's interfaces (getifaddrs), loopback included.
std::vector<tagIfSubnet> ReadInterfaceSubnets();

// What a program changes in the server's behaviour, given at construction.
// Nothing on the wire changes with it: only the values of a few replies,
// the program's own calls, and what happens at a logon. The defaults are
// the player's.
struct tagZEMServerVariant {
    // Called for every message of a logged-on peer, before it is handled
    // (keeps the machine awake while peers use it). Empty: none.
    std::function<void()> onPeerMessage;
    // At a peer's logon: the service activity and the display wake request.
    bool activityAtLogon = true;
    // Value of the 0x271 reply when no encoded picture could be sent.
    uint32_t videoFailValue = UINT32_MAX;
    // Prints "NETREQ_??????" for a request code the server does not know.
    bool printUnknownCodes = false;
    // Puts the computer to sleep after a peer's sleep request; 0 when
    // started. Empty: SuspendComputer().
    std::function<int()> systemSleep;
    // Folders that others than the user write into (an upload folder of a
    // web server), asked at every use. A link file in them (or below) was
    // written by a stranger: it is never followed, and it cannot be moved out.
    std::function<std::vector<std::string>()> writableFolders;
};

class CZEMServer {
public:
    CZEMServer();
    explicit CZEMServer(tagZEMServerVariant variant);
    virtual ~CZEMServer();
    CZEMServer(const CZEMServer&) = delete;
    CZEMServer& operator=(const CZEMServer&) = delete;

    // 1 when the endpoint runs. Port 0 takes the first free client port
    // (tests); the program passes its configured port (55655).
    int32_t Start(const char* publicName, const char* community, uint16_t port, const char* libraryPath);
    int32_t StartNet();
    void Stop();
    bool IsRunning() const { return m_Running; }
    uint16_t GetPort() const { return m_Net.GetPort(); }

    // Set before Start; not owned.
    void SetMovies(IZEMServerMovies* movies) { m_Movies = movies; }
    // The server addresses the user listed by hand: accepted beside the
    // machine's own subnets (rebuilt at every Start).
    void SetConfiguredAddresses(const std::vector<uint32_t>& addrs) { m_Configured = addrs; }
    // Encoder qualities of the player settings (DCT+ and DCT).
    void SetEncodeQuality(int32_t qualityDctp, int32_t qualityDct)
    {
        m_QualityDCTP = qualityDctp;
        m_QualityDCT = qualityDct;
    }

    // MACs of "en0".."en15" (stopping at the first without one) that have an
    // IPv4 address, at most `max`; returns how many.
    static int32_t GetMacAddress(uint64_t* macs, int32_t max);

    // One request or event as the request thread handles it (the fuzz target
    // drives it directly). Does not free the message.
    void HandleMessage(const tagNetPlayMsg& msg);
    // Read-ahead jobs queued and not yet done (tests).
    int32_t QueuedReadAheads() { return m_StreamQue.GetContentNum(); }

protected:
    // Sends one message to `to` (whose user index is in playerId) from user
    // `fromUser`; data NULL sends `length` as the plain value.
    virtual int32_t Send(uint32_t fromUser, const tagNetPlayerInfo& to, uint32_t type, uint32_t length,
                         const void* data);
    virtual bool IsLogonPeer(const tagNetPlayerInfo& info);
    // The peer acknowledged the answer to its logon and a reply after it: a
    // whole request and reply went between us.
    virtual bool IsConfirmedPeer(const tagNetPlayerInfo& info);
    // `local` lies in one of the variant's writable folders (or cannot be
    // told apart from one).
    bool InWritableFolder(const std::string& local);
    // `local` is one of the writable folders or a folder above one.
    bool HoldsWritableFolder(const std::string& local);
    // The peer record of the same peer's user `user`.
    virtual bool PeerUser(const tagNetPlayerInfo& info, uint32_t user, tagNetPlayerInfo* out);
    // Runs a sound or video worker (detached in the server; inline in fuzzing).
    virtual void RunWorker(std::function<void()> work);
    // The shared folder (Start sets it); false when it does not resolve.
    bool SetLibrary(const char* libraryPath);

    // The last files opened and written by peers are checked when closed;
    // tests and the fuzz target may shorten the sleep guard.
    uint64_t m_SleepGuardMs = 10000;
    // Further sleep requests are ignored for this long of waking time after
    // one is served.
    uint64_t m_SleepRepeatMs = 60000;

private:
    struct tagOpenFiles;
    struct tagSlot {
        bool used = false;
        uint32_t handle = 0;
        std::shared_ptr<tagOpenFiles> files;
        std::string path;
        bool writing = false;
        uint64_t tick = 0;
    };
    struct tagReadAhead {
        uint32_t handle;
        uint64_t offset;
        uint32_t length;
        tagNetPlayerInfo peer;
    };

    void RequestThreadFunc();
    void StreamThreadFunc();
    void HandleRequest(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length);
    void Reply(const tagNetPlayMsg& msg, uint32_t length, const void* data);
    void ReplyValue(const tagNetPlayMsg& msg, uint32_t value) { Reply(msg, value, nullptr); }

    // Paths: the local path of a peer's path (stored), or with a link file
    // followed; false when refused.
    bool Stored(const uint8_t* data, uint32_t length, std::string* local);
    bool Followed(const uint8_t* data, uint32_t length, std::string* local);

    // Slots, under m_SlotMutex.
    int32_t TakeSlot();
    tagSlot* FindSlot(uint32_t handle);
    void FreeSlot(tagSlot& slot);
    void CloseSlotsOf(const std::string& path, bool writingOnly);
    bool IsOpenForWriting(const std::string& path);
    int32_t OpenSlot(const std::string& path, bool writing);

    void DoRead(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length, bool at);
    void DoReadMulti(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length);
    void DoWrite(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length);
    void DoGetDir(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length);
    void DoThumbnail(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length);
    void DoGetFrame(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length);
    void DoStream(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length);
    void DoPrefetch(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length);
    void DoSleep(const tagNetPlayMsg& msg);
    void ReplyPacked(const tagNetPlayMsg& msg, CQrvImage* image, uint32_t w, uint32_t h);

    CNetClient m_Net;
    CQue m_RequestQue;
    CQue m_StreamQue;
    IZEMServerMovies* m_Movies = nullptr;
    tagZEMServerVariant m_Variant;
    std::vector<uint32_t> m_Configured;
    int32_t m_QualityDCTP = 50;
    int32_t m_QualityDCT = 75;

    std::mutex m_SlotMutex;  // the slots and the next handle
    tagSlot m_Slots[16];
    uint32_t m_NextHandle = 0;

    std::atomic<bool> m_CancelFlag{false};
    // With m_CancelDone: the stream thread has dropped a cancelled handle's jobs.
    std::mutex m_CancelMutex;
    std::condition_variable m_CancelDone;
    std::atomic<uint32_t> m_CancelHandle{0};
    std::atomic<uint32_t> m_AudioBlock{0};
    std::atomic<uint64_t> m_LastSleepTick{0};
    uint64_t m_LastSleepAwakeMs = 0;  // request thread only
    bool m_SleptOnce = false;

    std::string m_Name;
    std::string m_Community;
    uint16_t m_PortWanted = 0;
    std::string m_Root;
    std::string m_RootReal;

    std::atomic<bool> m_Running{false};
    std::thread m_RequestThread;
    std::thread m_StreamThread;
    // The requests' long work (a sound upload); Stop joins it. Last, so it
    // is joined before the members it uses go.
    zem::CWorkerSet m_Workers;
};
