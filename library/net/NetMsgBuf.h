#pragma once
// Reassembly of one message from its fragments (one slot per peer record).
// Every size comes from the datagrams, so each is checked: a message has at
// most kMaxFragments fragments; the first packet's total and every
// continuation's count must agree; every fragment but the last is exactly
// kFragmentBytes long and the last carries exactly the rest. Memory is taken
// per fragment as it arrives, never from a claimed total, and the bytes
// every slot of the process holds are counted, so that the endpoint can
// bound what one peer and the whole process keep in half messages.

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "NetProtocol.h"

class CNetMsgBuf {
public:
    CNetMsgBuf() = default;
    ~CNetMsgBuf() { Reset(); }
    CNetMsgBuf(const CNetMsgBuf&) = delete;
    CNetMsgBuf& operator=(const CNetMsgBuf&) = delete;

    enum class Result {
        Pending,   // stored (or a repeat of a stored fragment); more to come
        Dropped,   // the datagram disagreed with the message: slot emptied
        Complete,  // the message is whole: TakeMessage
    };

    // One datagram with the payload bit set; `payload` is the `length` bytes
    // after the header. A new message number replaces an incomplete message.
    // `now` (a tick in ms) is remembered as the message's last activity,
    // and as its start when the datagram begins a message.
    Result Put(const tagNetPacketHeader& header, const uint8_t* payload, uint32_t length, uint64_t now = 0);

    // After Complete: the message bytes (malloc'd, at least 1 byte so that an
    // empty message still has a buffer; the caller frees it), its type,
    // length and receiver user index. The slot is empty afterwards.
    uint8_t* TakeMessage(uint32_t* type, uint32_t* length, uint32_t* toUser);

    void Reset();
    bool Busy() const { return m_Active; }
    uint32_t MsgNo() const { return m_MsgNo; }
    // Bytes this slot holds (fragments and their bookkeeping).
    uint64_t Bytes() const { return m_Bytes; }
    uint64_t StartTick() const { return m_StartTick; }
    uint64_t LastTick() const { return m_LastTick; }
    // What one fragment of `length` bytes costs when held.
    static uint64_t FragmentCost(uint32_t length) { return uint64_t{length} + kFragmentOverhead; }
    // Bytes every slot of the process holds.
    static uint64_t HeldInProcess() { return s_Held.load(std::memory_order_relaxed); }

private:
    static constexpr uint64_t kFragmentOverhead = 64;
    static std::atomic<uint64_t> s_Held;
    uint64_t m_Bytes = 0;
    uint64_t m_StartTick = 0;
    uint64_t m_LastTick = 0;
    bool m_Active = false;
    uint32_t m_MsgNo = 0;
    bool m_HaveFirst = false;
    uint32_t m_Type = 0;
    uint32_t m_Total = 0;
    uint32_t m_Count = 0;  // 0 until the first datagram of the message
    uint32_t m_ToUser = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_Fragments;  // by index
};
