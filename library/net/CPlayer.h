#pragma once
// Peer records: CPlayer (the identity), CPlayerHuman (the local player of a
// connection table) and CPlayerNet (one remote user index with its transport
// state). A CPlayerNet belongs to its endpoint while the peer is logged on;
// event 130 hands it to the owner, who deletes it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "NetMsgBuf.h"
#include "NetProtocol.h"

class CPlayer {
public:
    enum : int32_t { kKindBase = 0, kKindHuman = 1, kKindNet = 3 };
    CPlayer() = default;
    virtual ~CPlayer() = default;

    // The identity as peers exchange it (serial 0).
    tagNetPlayerInfo ToInfo() const;

    int32_t m_Kind = kKindBase;
    char m_Name[32] = {};
    char m_Text[64] = {};  // role text
    uint32_t m_Addr = 0;
    uint16_t m_Port = 0;
    uint32_t m_UserIndex = 0;
    uint16_t m_KindWord = 0;
    uint16_t m_Status = 0;
    char m_Community[32] = {};
    char m_Reserved[32] = {};
    int64_t m_LogonTime = 0;
    int64_t m_LastSeenTime = 0;
};

class CPlayerHuman : public CPlayer {
public:
    CPlayerHuman() { m_Kind = kKindHuman; }
};

// Completion shared by a waiting sender and the send thread, so either may
// go first (a sender that gives up leaves it to the send thread).
struct tagSendDone {
    std::mutex mutex;  // done and result, with cv
    std::condition_variable cv;
    bool done = false;
    int32_t result = 0;  // 1 success, -1 failure
    void Complete(bool ok)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (done) return;
        done = true;
        result = ok ? 1 : -1;
        cv.notify_all();
    }
};

// One message (or acknowledgement notice) on its way to the send thread.
struct tagNetSendItem {
    int32_t kind = 0;  // 0 message, 1 acknowledgement notice
    tagNetPlayerInfo dest = {};
    uint32_t type = 0;
    uint32_t fromUser = 0;
    uint32_t length = 0;  // payload length, or the plain value without payload
    bool hasPayload = false;
    std::vector<uint8_t> payload;  // owned copy, already substituted by key
    bool ack = false;
    uint32_t key = 0;
    std::shared_ptr<tagSendDone> done;  // NULL: nobody waits
    uint32_t unacked = 0;               // packets still to be acknowledged
    bool completed = false;

    void Complete(bool ok)
    {
        if (completed) return;
        completed = true;
        if (done) done->Complete(ok);
    }
};

// One datagram of a queued message. The payload stays in the item.
struct tagNetPacket {
    tagNetPacketHeader header = {};
    uint32_t fragmentIndex = 0;
    uint32_t payloadOffset = 0;
    uint32_t payloadLength = 0;
    std::shared_ptr<tagNetSendItem> item;
    uint64_t lastSendTick = 0;
};

struct tagXferBuf {
    std::unique_ptr<tagNetPacket> packet;
    uint32_t seq = 0;
    int32_t state = -1;  // -1 free, 0 queued, 1 sent and unacknowledged, 2 acknowledged
};

class CPlayerNet : public CPlayer {
public:
    CPlayerNet() { m_Kind = kKindNet; }
    ~CPlayerNet() override;

    // Completes every message with packets in the table with failure and
    // empties the table.
    void FailAll();
    // Drops acknowledged entries, keeping the order of the rest.
    void Compact();
    uint32_t QueuedCount() const { return static_cast<uint32_t>(m_Table.size()); }
    bool HasUnsent() const { return m_NextToSend < m_Table.size(); }

    // Transport state, guarded by the endpoint's peer mutex.
    std::vector<tagXferBuf> m_Table;  // at most kPacketTableEntries, in send order
    size_t m_NextToSend = 0;
    uint32_t m_Outstanding = 0;
    uint32_t m_ResendCount = 0;
    // Each peer has a send window of its own (starts at 1, one more every
    // 100 acknowledgements up to 8, one less every second resend), so a peer
    // that never acknowledges holds back only its own messages.
    uint32_t m_Window = 1;
    uint32_t m_AckCount = 0;
    bool m_ResendToggle = false;
    // Our answer to its logon was sent, and acknowledged: the peer reads what
    // is sent to the address it claims. Acknowledgements that match nothing
    // we sent while the answer waits are counted: a peer that guesses at the
    // answer's number is never taken as having read it.
    bool m_AnswerSent = false;
    bool m_AnswerAcked = false;
    uint32_t m_StrayAcks = 0;
    // A later message of ours (a reply) was acknowledged after the answer.
    bool m_ReplyAcked = false;
    // Receive state, used by the receive thread under the peer mutex.
    CNetMsgBuf m_MsgBuf;
    uint32_t m_LastSeq = 0;
    uint64_t m_LastHeardTick = 0;  // tick of the newest datagram from this peer
};
