#pragma once
// CRemoteLibClient: the one client through which a program uses the
// libraries of library servers. It owns a CNetClient endpoint (4 users,
// empty role text), turns every call into one request of the remote library
// protocol and waits for its reply (10000 ms; 50000 for a stream seek),
// keeps the open remote files with a block cache each, and reads ahead for
// them on a thread of its own. Registered with SetRemoteLibClient it serves
// every remote CFileObj and the engine's network stream.
//
// Replies carry no request number, so a reply that comes after its request
// gave up would be taken by the next request of the same code: after any
// time-out the next request is preceded by a fence (an existence test of
// "\" that the server answers in order) and every reply older than the
// fence's answer is dropped. Reply data is copied to the caller's buffer by
// the caller, never past its length.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CNetClient.h"
#include "RemoteLibClient.h"

class CRemoteLibClient : public IRemoteLibClient {
public:
    CRemoteLibClient();
    ~CRemoteLibClient() override;
    CRemoteLibClient(const CRemoteLibClient&) = delete;
    CRemoteLibClient& operator=(const CRemoteLibClient&) = delete;

    // Called (on the receive thread) when a server's main user comes or
    // goes: the player posts its library refresh command from it.
    void SetPeerChangeHandler(std::function<void()> handler) { m_PeerChange = std::move(handler); }
    // The box received thumbnails are fitted into (0: the size asked for).
    void SetThumbnailSize(int32_t w, int32_t h)
    {
        m_ThumbW = w;
        m_ThumbH = h;
    }
    void SetReplyWaitMs(uint32_t ms) { m_ReplyWaitMs = ms; }

    // Logs on to the servers at `addrs` (address words) on `port`; 1 when the
    // endpoint runs. Waits up to 2 s for every server's 4 users.
    int32_t Logon(const char* userName, const char* community, uint16_t port, const uint32_t* addrs, int32_t count);
    void Logoff();
    bool IsLogon() const { return m_Logon; }
    // The logged-on peers (every user of every server), at most 256.
    int32_t GetPeers(tagNetPlayerInfo* out, int32_t max);

    // The listing in the argument order of the protocol's client.
    void GetDir(const tagNetPlayerInfo& server, const char* path, CFileObj* parent, CFileObj*** list, uint32_t* count);
    uint64_t GetMacAddress(const tagNetPlayerInfo& server);

    // IRemoteLibClient
    bool FindLivePeer(uint32_t addr, uint16_t port, tagNetPlayerInfo* peer) override;
    int Stat(const tagNetPlayerInfo& peer, const char* path, uint64_t* size, uint32_t* isDir) override;
    int GetLinkInfo(const tagNetPlayerInfo& peer, const char* path, int32_t* isLink, int32_t* linkFileSize,
                    char* target) override;
    void GetDir(const tagNetPlayerInfo& peer, CFileObj* parent, const char* path, CFileObj*** list,
                uint32_t* count) override;
    int GetMovieType(const tagNetPlayerInfo& peer, const char* path) override;
    CQrvImage* GetThumbnail(const tagNetPlayerInfo& peer, const char* path, uint32_t w, uint32_t h,
                            int32_t ms) override;
    int Remove(const tagNetPlayerInfo& peer, const char* path) override;
    int Exists(const tagNetPlayerInfo& peer, const char* path) override;
    int MkDir(const tagNetPlayerInfo& peer, const char* path) override;
    int MakeLink(const tagNetPlayerInfo& peer, const char* path) override;
    int Rename(const tagNetPlayerInfo& peer, const char* oldPath, const char* newPath) override;
    int OpenRead(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) override;
    int OpenReadNoLink(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) override;
    int OpenWrite(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) override;
    int32_t Read(const tagNetPlayerInfo& peer, int32_t handle, void* buffer, int32_t bufferOffset, uint64_t position,
                 int32_t length) override;
    int32_t ReadAt(const tagNetPlayerInfo& peer, int32_t handle, uint64_t offset, void* buffer, int32_t bufferOffset,
                   int32_t length, int readAhead) override;
    int32_t ReadMulti(const tagNetPlayerInfo& peer, int32_t handle, const uint8_t* list, uint32_t listBytes,
                      void* buffer, uint32_t bufferSize) override;
    int Seek(const tagNetPlayerInfo& peer, int32_t handle, int64_t offset) override;
    int64_t Tell(const tagNetPlayerInfo& peer, int32_t handle) override;
    int32_t Write(const tagNetPlayerInfo& peer, int32_t handle, const void* buffer, int32_t bufferOffset,
                  uint32_t length) override;
    void Close(const tagNetPlayerInfo& peer, int32_t handle) override;
    int RequestSleep(const tagNetPlayerInfo& peer) override;
    double GetFrameRate(const tagNetPlayerInfo& peer, const char* path) override;
    int32_t OpenStream(const tagNetPlayerInfo& peer, const char* path, uint32_t* handle) override;
    int32_t StartEncode(const tagNetPlayerInfo& peer, uint32_t handle, int32_t codec, int32_t size,
                        int32_t rate) override;
    int GetAudioFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value) override;
    int GetVideoFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value) override;
    int StartPlay(const tagNetPlayerInfo& peer, uint32_t handle, double speed) override;
    int32_t GetAudio(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring, uint32_t length,
                     uint32_t flag) override;
    int32_t GetEncodedVideo(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring, uint32_t length) override;
    double GetAllSec(const tagNetPlayerInfo& peer, uint32_t handle) override;
    double GetCurSec(const tagNetPlayerInfo& peer, uint32_t handle) override;
    void StopPlay(const tagNetPlayerInfo& peer, uint32_t handle) override;
    void CloseStream(const tagNetPlayerInfo& peer, uint32_t handle) override;
    void SeekTo(const tagNetPlayerInfo& peer, uint32_t handle, double seconds) override;
    int GetVideoFrame32(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* pixels, uint32_t w,
                        uint32_t h) override;
    int GetCurAudioLevel(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* left, uint32_t* right) override;

    // The receive path for one event, as the receive thread runs it (the
    // fuzz target drives it directly). Does not free the event.
    void HandleEvent(const tagNetPlayMsg& msg);

protected:
    // Sends one message to `to` from user `fromUser`; data NULL sends
    // `length` as the plain value. 1 when delivered.
    virtual int32_t Send(uint32_t fromUser, const tagNetPlayerInfo& to, uint32_t type, uint32_t length,
                         const void* data);
    virtual bool IsServerLogon(const tagNetPlayerInfo& server);

private:
    struct tagCache;
    struct tagHandleEntry {
        uint32_t addr = 0;  // 0: free
        uint32_t port = 0;
        uint32_t remote = 0;
        std::unique_ptr<tagCache> cache;
    };
    // One awaited reply: its code, and what the receive thread put there.
    struct tagPending {
        uint32_t code = 0;  // 0: nothing awaited
        bool done = false;
        bool stopped = false;  // a stop of the play ended the wait before the reply
        uint32_t value = 0;
        bool hasData = false;
        std::vector<uint8_t> data;
    };
    struct tagReply {
        bool ok = false;
        uint32_t value = 0;
        bool hasData = false;
        std::vector<uint8_t> data;
    };
    struct tagPrefetch {
        tagNetPlayerInfo to;
        uint32_t remote;
        uint64_t offset;
        uint32_t length;
    };

    // One request under the request mutex (taken by the caller): the fence
    // first when one is owed, then the request and its wait.
    tagReply Request(const tagNetPlayerInfo& server, uint32_t code, const std::vector<uint8_t>* payload, uint32_t value,
                     uint32_t waitMs);
    tagReply Transact(const tagNetPlayerInfo& server, uint32_t code, const std::vector<uint8_t>* payload,
                      uint32_t value, uint32_t waitMs);
    tagReply PathRequest(const tagNetPlayerInfo& server, uint32_t code, const char* path);
    // 1 when a path request is answered with a non-zero value.
    int PathFlag(const tagNetPlayerInfo& server, uint32_t code, const char* path);
    int32_t Open(const tagNetPlayerInfo& server, uint32_t code, const char* path, int32_t* handle);
    bool Entry(const tagNetPlayerInfo& server, int32_t index, uint32_t* remote);
    int32_t ReadRequest(const tagNetPlayerInfo& server, uint32_t remote, const uint64_t* offset, uint8_t* dest,
                        int32_t length);
    bool CacheLookup(int32_t index, uint64_t offset, uint8_t* dest, int32_t length);
    void MoveReadAhead(const tagNetPlayerInfo& server, int32_t index, uint64_t pos, uint64_t window);
    void StorePrefetch(const tagNetPlayMsg& msg);
    void RefreshPeers();
    void RecvThreadFunc();
    void ReadAheadThreadFunc();
    void DeliverInto(tagPending& pending, const tagNetPlayMsg& msg);
    // A stream read (sound or pictures) into its own reply slot: sent under
    // the request mutex and awaited outside it. The caller holds the slot's
    // own mutex.
    // `owed` counts the replies of reads that a stop ended before they came:
    // they are dropped as they arrive, so that none answers a later read.
    tagPending StreamRead(const tagNetPlayerInfo& peer, tagPending& slot, uint32_t& owed, uint32_t code,
                          const std::vector<uint8_t>& payload);

    CNetClient m_Net;
    CQue m_Events;
    CQue m_ReadAheadQue;
    tagConnectionTable m_Table;
    uint16_t m_ServerPort = 0;
    std::atomic<bool> m_Logon{false};
    std::thread m_RecvThread;
    std::thread m_ReadAheadThread;
    std::function<void()> m_PeerChange;
    int32_t m_ThumbW = 0;
    int32_t m_ThumbH = 0;
    std::atomic<uint32_t> m_ReplyWaitMs{10000};

    std::mutex m_RequestMutex;  // one ordinary request and its reply at a time (never re-entered)
    std::mutex m_AudioMutex;    // one sound request at a time, beside the others
    std::mutex m_VideoMutex;    // one picture request at a time, beside the others
    // Replies: guarded by m_ReplyMutex, signalled by m_ReplyCv.
    std::mutex m_ReplyMutex;
    std::condition_variable m_ReplyCv;
    tagPending m_General;
    tagPending m_Audio;
    tagPending m_Video;
    uint32_t m_AudioOwed = 0;
    uint32_t m_VideoOwed = 0;
    uint32_t m_FineRate = 0;
    bool m_FenceOwed = false;
    uint32_t m_LastTimedOut = 0;

    std::mutex m_PeerMutex;                  // m_Peers
    std::condition_variable m_PeersChanged;  // with m_PeerMutex: m_Peers was refreshed
    std::vector<tagNetPlayerInfo> m_Peers;

    std::mutex m_HandleMutex;  // m_Handles
    // With m_HandleMutex: a read-ahead piece was stored in a handle's cache.
    std::condition_variable m_CacheStored;
    tagHandleEntry m_Handles[128];
    std::mutex m_ReadAheadMutex;  // the position below and the queueing order
    int64_t m_ReadAheadPos = -1;
    std::atomic<bool> m_ReadAheadCancel{false};
    // With m_ReadAheadTaken: the read-ahead thread took a piece from its queue.
    std::mutex m_ReadAheadTakenMutex;
    std::condition_variable m_ReadAheadTaken;
};

// The wake-on-LAN packet: six 0xFF bytes and sixteen copies of the 48-bit
// MAC, most significant byte first.
void BuildMagicPacket(uint64_t mac, uint8_t out[102]);
// Sends it by UDP to host:port (broadcast permission for the broadcast
// address). A failure is reported with kMagicPacketError through the
// reporter the program sets (its message box; stderr when none). False on
// failure.
bool SendMagicPacket(const char* host, uint16_t port, uint64_t mac);
extern const char kMagicPacketError[];
void SetRemoteErrorReporter(void (*report)(const char* text));

// "%d.%d.%d.%d" of an address word (first octet in the low byte), in a
// buffer of the calling thread that its next call overwrites. (The link
// display name is the player's MakeDispName, PlayerStrings.h.)
const char* NetAddrToStr(uint32_t addr);
