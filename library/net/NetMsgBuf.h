#pragma once
// Reassembly of one message from its fragments (one slot per peer record).
// Every size comes from the datagrams, so each is checked: a message has at
// most kMaxFragments fragments; the first packet's total and every
// continuation's count must agree; every fragment but the last is exactly
// kFragmentBytes long and the last carries exactly the rest. Memory is taken
// per fragment as it arrives, never from a claimed total.

#include <cstdint>
#include <map>
#include <vector>

#include "NetProtocol.h"

class CNetMsgBuf {
public:
    enum class Result {
        Pending,   // stored (or a repeat of a stored fragment); more to come
        Dropped,   // the datagram disagreed with the message: slot emptied
        Complete,  // the message is whole: TakeMessage
    };

    // One datagram with the payload bit set; `payload` is the `length` bytes
    // after the header. A new message number replaces an incomplete message.
    Result Put(const tagNetPacketHeader& header, const uint8_t* payload, uint32_t length);

    // After Complete: the message bytes (malloc'd, at least 1 byte so that an
    // empty message still has a buffer; the caller frees it), its type,
    // length and receiver user index. The slot is empty afterwards.
    uint8_t* TakeMessage(uint32_t* type, uint32_t* length, uint32_t* toUser);

    void Reset();
    bool Busy() const { return m_Active; }

private:
    bool m_Active = false;
    uint32_t m_MsgNo = 0;
    bool m_HaveFirst = false;
    uint32_t m_Type = 0;
    uint32_t m_Total = 0;
    uint32_t m_Count = 0;  // 0 until the first datagram of the message
    uint32_t m_ToUser = 0;
    std::map<uint32_t, std::vector<uint8_t>> m_Fragments;  // by index
};
