#pragma once
// CNetClient: one endpoint of the peer protocol (UDP). It keeps local users,
// logs on to the addresses of a connection table, accepts or refuses the
// logons of others, holds one CPlayerNet per remote user index, moves
// messages of any size as acknowledged or unacknowledged fragments, and
// reports everything to its owner as tagNetPlayMsg events in a CQue.
//
// Threads: Start runs a receive thread and a send thread. Every public call
// may be made from any thread except where noted; SendRequest and SendAnswer
// block until the message is done, so they must not be called from the
// thread that reads the owner queue while that queue can fill up.
//
// Hostile input: every datagram is checked before it is believed (sizes of
// fragments and messages, logon texts and user counts, address overrides);
// peers that stay silent for the idle limit give way when a newcomer finds
// the peer slots full.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "CPlayer.h"
#include "NetAccept.h"
#include "NetProtocol.h"
#include "Que.h"

// One local user of an endpoint (slot 0 is the main user).
struct tagNetClientUser {
    uint16_t kind = 0;
    uint16_t status = 0;
    char name[64] = {};
    char role[64] = {};
    char community[64] = {};
    int64_t created = 0;
    uint32_t serial = 0;
    bool used = false;
};

struct tagConnectionEntry {
    char host[64];  // dotted address or host name; "255.255.255.255" broadcasts
    uint32_t port;
    char text[32];
};

// Owned by the caller of CNetClient::Start; read during the logon.
struct tagConnectionTable {
    char community[32] = {};  // Shift-JIS
    CPlayerHuman player;
    std::vector<tagConnectionEntry> entries;
};

// A logged-on peer in the endpoint's list (newest first).
struct tagLogonPlayer {
    uint32_t slot;
    uint32_t serial;
    CPlayerNet* peer;  // owned by the list until handed over with event 130
};

class CNetClient {
public:
    CNetClient();
    virtual ~CNetClient();
    CNetClient(const CNetClient&) = delete;
    CNetClient& operator=(const CNetClient&) = delete;

    // Main user and `users` - 1 further users (at least 1, at most 512).
    void SetUser(const char* name, const char* role, const char* community, int32_t users);
    // userLimit -1: none; entryText NULL: none; rules are copied (at most
    // 1024 of each).
    void SetAcceptList(int32_t userLimit, const char* entryText, bool allowDenyOn, int32_t allowNum,
                       const tagAcceptList* allow, int32_t denyNum, const tagAcceptList* deny);
    // The table logged on to by Start; the caller keeps it alive.
    void SetConnectionTable(const tagConnectionTable* table);

    // Port 0 takes the first free of 55556-55654. Returns 1 when running, 0
    // on failure or when already running.
    int32_t Start(uint16_t port, CQue* owner, int32_t reserved, uint32_t resendMs, uint32_t maxResends);
    // Logs off everyone, ends both threads (at most 2 s each), deletes the
    // peer records without events, posts event 13.
    void Stop();
    void LogonAll();
    void LogoffAll();
    // Removes every peer, each with event 130.
    void RemoveAllLogonPlayers();
    void DeleteUser(int32_t index);
    void DeleteAllUsers();

    bool FindLogonPlayer(uint32_t addr, uint16_t port, uint32_t userIndex, tagNetPlayerInfo* info = nullptr);
    // Copies at most `max` identities (serial in value5), newest first; returns
    // the number of peers.
    int32_t GetLogonPlayers(tagNetPlayerInfo* infos, int32_t max);
    // The answer of a library server to a logon. 1 when acknowledged.
    int32_t SendAnswer(const tagNetPlayerInfo& peer);
    // The same answer, queued without waiting for it: a peer that never
    // acknowledges holds up neither the caller nor other peers.
    void PostAnswer(const tagNetPlayerInfo& peer);
    // True when the peer record exists and acknowledged our answer to its
    // logon (it receives at the address and port it logged on from). The
    // answer's sequence number is drawn at random for every send, so only a
    // peer that read it can acknowledge it.
    bool IsAnswerAcknowledged(uint32_t addr, uint16_t port, uint32_t userIndex);
    // True when, besides, a message we sent that peer after its answer (the
    // reply to one of its requests) was acknowledged: a whole request and
    // reply went between us.
    bool HasExchanged(uint32_t addr, uint16_t port, uint32_t userIndex);
    // Queues one message and waits until it is done: 1 success, 0 failure
    // (also when the peer is gone or the message could never fit a packet
    // table). `data` (NULL: no payload, `length` is then the plain value) is
    // copied. Address 0 returns 1 at once without sending.
    int32_t SendRequest(uint32_t fromUser, const tagNetPlayerInfo& dest, uint32_t type, uint32_t length,
                        const void* data, bool ack, uint32_t key);
    // A header-only datagram to the endpoint's own receive port.
    int32_t SendLocal(uint32_t type, uint32_t value);

    uint16_t GetPort() const { return m_Port; }
    uint16_t GetSendPort() const { return m_SendPort; }
    bool GetFirstAnswer(tagNetPlayerInfo* info);
    // The largest send window of the logged-on peers (1 without peers).
    uint32_t GetWindow();
    // Silence after which a peer may give way to a newcomer (60 s). Tests
    // shorten it.
    void SetPeerIdleLimitMs(uint64_t ms) { m_IdleLimitMs = ms; }

    // The receive path for one datagram, as the receive thread runs it
    // (also driven directly by the fuzz target, without sockets).
    void HandleDatagram(const uint8_t* data, size_t length, uint32_t srcAddr, uint16_t srcPort);

private:
    using PeerList = std::list<tagLogonPlayer>;

    // The receive path under the endpoint's locks; the events and send items
    // it makes are handed on by HandleDatagram once the locks are released.
    void DispatchDatagram(const uint8_t* data, size_t length, uint32_t srcAddr, uint16_t srcPort);
    void RecvThreadFunc();
    void SendThreadFunc();
    void SendPass();
    void CheckResends();
    void HandleItem(tagNetSendItem* raw);
    void HandleAckNotice(const tagNetSendItem& notice);
    void ApplyAck(CPlayerNet* peer, uint32_t seq);
    // What an acknowledgement from a peer tells of it: that it read our
    // logon answer, or a later message (under the peer mutex).
    void NoteAck(CPlayerNet* peer, uint32_t seq);
    bool QueueMessage(CPlayerNet* peer, const std::shared_ptr<tagNetSendItem>& item);
    void SendPackets(CPlayerNet* peer);
    bool SendPacket(tagNetPacket& packet, bool ack);
    bool SendDatagram(const void* data, size_t length, uint32_t addr, uint16_t port);
    void SendAck(const tagNetPacketHeader& received, uint32_t srcAddr);
    void PostItem(tagNetSendItem* item);

    void OnLogon(const tagNetLogonData& logon, uint32_t addr);
    void OnAnswer(const tagNetLogonData& logon, uint32_t addr);
    void OnLogoff(const tagNetPacketHeader& header, uint32_t addr);
    void OnMessage(CPlayerNet* peer, const tagNetPacketHeader& header, const uint8_t* payload, uint32_t length);
    bool ReadLogon(const tagNetPacketHeader& header, const uint8_t* payload, uint32_t length, uint32_t srcAddr,
                   tagNetLogonData* logon);
    bool PassesCommunityTest(const tagNetLogonData& logon);
    bool CheckLogon(const tagNetLogonData& logon, uint32_t addr);
    // Community test, accept test (refusal: event 138), then the records.
    PeerList::iterator AdmitPeer(const tagNetLogonData& logon, uint32_t addr);
    PeerList::iterator AddLogonPlayers(const tagNetLogonData& logon, uint32_t addr);
    bool EvictIdlePeer();
    bool EvictOverSharePeer(uint32_t newcomerAddr);
    bool EvictUnconfirmedPeer();
    bool MakeAnswer(const tagNetPlayerInfo& peer, tagNetLogonData* data);
    // Bounds the half messages before a fragment of `length` bytes is
    // stored for `peer`: false when the fragment must be dropped.
    bool MakeReassemblyRoom(CPlayerNet* peer, const tagNetPacketHeader& header, uint32_t length);
    // Drops half messages that had no fragment for the lifetime (at most
    // every 250 ms; peer mutex held).
    void ExpireReassembly(uint64_t now);
    void RemoveLogonPlayer(PeerList::iterator it);
    void RemovePeerGroup(uint32_t addr, uint16_t port);
    PeerList::iterator FindPeer(uint32_t addr, uint16_t port, uint32_t userIndex);
    void FillLogonData(tagNetLogonData* data, const char* community);
    void PostEvent(uint32_t code, const CPlayer& peer, uint32_t toUser, uint32_t value, void* data);
    bool IsOwnAddress(uint32_t addr) const;

    // Locks: the peer mutex guards m_Peers, every packet table (the self
    // record's too), the reassembly slots and the window counters; the logon
    // mutex guards the users, the accept settings and logon decisions (taken
    // before the peer mutex, never after); the event mutex orders posting.
    // The peer mutex is not recursive: nothing called under it takes it
    // again (events and items go to queues, never to a handler on this
    // thread; LogoffAll and SendRequest, which take it, are never called
    // with it held).
    std::mutex m_PeerMutex;
    // Recursive: FillLogonData takes it under LogonAll and MakeAnswer.
    std::recursive_mutex m_LogonMutex;
    std::mutex m_EventMutex;  // the order of the events posted to the owner

    PeerList m_Peers;
    CPlayerNet m_Self;
    CQue m_SendQue;
    CQue* m_Owner = nullptr;
    const tagConnectionTable* m_Connection = nullptr;
    std::vector<tagNetClientUser> m_Users;
    int32_t m_UserCount = 0;

    int32_t m_UserLimit = -1;
    bool m_HasEntryText = false;
    char m_EntryText[32] = {};
    bool m_AllowDenyOn = false;
    std::vector<tagAcceptList> m_Allow;
    std::vector<tagAcceptList> m_Deny;

    int m_RecvSock = -1;
    int m_SendSock = -1;
    uint16_t m_Port = 0;
    uint16_t m_SendPort = 0;
    bool m_LoopbackOnly = false;
    std::vector<uint32_t> m_OwnAddrs;

    std::atomic<uint32_t> m_MsgNo{0};
    std::atomic<uint32_t> m_Seq{0};
    uint32_t m_ResendMs = 250;
    uint32_t m_MaxResends = 3;
    size_t m_StartIndex = 0;
    uint64_t m_LastExpiryTick = 0;
    std::atomic<uint64_t> m_IdleLimitMs{60000};
    bool m_HaveFirstAnswer = false;
    tagNetPlayerInfo m_FirstAnswer = {};

    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_RecvRunning{false};
    std::atomic<bool> m_SendRunning{false};
    std::thread m_RecvThread;
    std::thread m_SendThread;
    std::vector<uint8_t> m_SendBuf;  // send thread's datagram buffer
    // Stop's wait for a thread to end on its own, with a deadline.
    std::mutex m_EndLock;             // guards m_RecvEnded and m_SendEnded
    std::condition_variable m_EndCv;  // notified when one of them is set
    bool m_RecvEnded = false;
    bool m_SendEnded = false;
    void MarkEnded(bool* ended);
    void WaitEndOrDeadline(const std::atomic<bool>& running, const bool* ended);
};
