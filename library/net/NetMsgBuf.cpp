/*
 * Collects the fragments of one message in any order and joins them once all are present. Put
 * checks a datagram against what the slot already knows, then decodes and stores it; after
 * Complete, TakeMessage hands over the bytes and empties the slot. Reset is the common way out,
 * and keeps the process-wide byte count in step.
 */
#include "NetMsgBuf.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t FragmentCount(uint32_t total)
{
    // The 64-bit sum cannot wrap for totals near 4 GiB. 16385 bytes give 2 fragments, and an empty
    // message still takes one.
    return total == 0 ? 1
                      : static_cast<uint32_t>((uint64_t{total} + zemnet::kFragmentBytes - 1) / zemnet::kFragmentBytes);
}

// Length the fragment `index` of a message of `total` bytes in `count`
// fragments must have.
uint32_t FragmentLength(uint32_t total, uint32_t count, uint32_t index)
{
    if (index + 1 < count) return zemnet::kFragmentBytes;
    return total - (count - 1) * zemnet::kFragmentBytes;
}

}  // namespace

std::atomic<uint64_t> CNetMsgBuf::s_Held{0};

void CNetMsgBuf::Reset()
{
    s_Held.fetch_sub(m_Bytes, std::memory_order_relaxed);
    m_Bytes = 0;
    m_Active = false;
    m_HaveFirst = false;
    m_Type = 0;
    m_Total = 0;
    m_Count = 0;
    m_Fragments.clear();
}

CNetMsgBuf::Result CNetMsgBuf::Put(const tagNetPacketHeader& header, const uint8_t* payload, uint32_t length,
                                   uint64_t now)
{
    using namespace zemnet;
    const uint32_t type = header.word & kWordTypeMask;
    if (!m_Active || header.msgNo != m_MsgNo) {
        Reset();
        m_Active = true;
        m_MsgNo = header.msgNo;
        m_StartTick = now;
    }
    m_LastTick = now;
    const bool first = type != kTypeContinuation;
    uint32_t index = 0;
    uint32_t count = 0;
    if (first) {
        count = FragmentCount(header.value);
    } else {
        index = header.value & 0xFFFF;
        count = header.value >> 16;
        // Index 0 belongs to the first packet, whose type is the message's own, so a continuation
        // cannot claim it.
        if (count < 2 || index == 0 || index >= count) count = 0;
    }
    if (count == 0 || count > kMaxFragments || (m_Count != 0 && m_Count != count)) {
        Reset();
        return Result::Dropped;
    }
    m_Count = count;
    // A repeat leaves before the byte counts change, so resends are not charged twice.
    if (m_Fragments.count(index) != 0) return Result::Pending;

    bool lengthOk;
    if (first) {
        lengthOk = length == FragmentLength(header.value, count, 0);
        // A last fragment stored before the total was known must carry the rest.
        auto last = m_Fragments.find(count - 1);
        // For a total of 40000 in 3 fragments, the stored last one must hold 40000 - 32768 = 7232
        // bytes.
        if (lengthOk && count > 1 && last != m_Fragments.end())
            lengthOk = last->second.size() == FragmentLength(header.value, count, count - 1);
    } else if (m_HaveFirst) {
        lengthOk = length == FragmentLength(m_Total, count, index);
    } else {
        // With the total still unknown, a last fragment may have any length from 1 to 16384; the
        // first packet settles it later.
        lengthOk = index + 1 < count ? length == kFragmentBytes : length >= 1 && length <= kFragmentBytes;
    }
    if (!lengthOk) {
        Reset();
        return Result::Dropped;
    }
    if (first) {
        m_HaveFirst = true;
        m_Type = type;
        m_Total = header.value;
    }
    const uint8_t* inverse = NetSubstInverse(header.word >> kWordKeyShift);
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) bytes[i] = inverse[payload[i]];
    m_Fragments.emplace(index, std::move(bytes));
    // Both counters must grow by the same amount, because Reset subtracts m_Bytes from s_Held.
    m_Bytes += FragmentCost(length);
    s_Held.fetch_add(FragmentCost(length), std::memory_order_relaxed);
    m_ToUser = header.toUser;
    // Stored indexes are distinct and below m_Count, so equal numbers mean no gap.
    return m_HaveFirst && m_Fragments.size() == m_Count ? Result::Complete : Result::Pending;
}

uint8_t* CNetMsgBuf::TakeMessage(uint32_t* type, uint32_t* length, uint32_t* toUser)
{
    auto* data = static_cast<uint8_t*>(std::malloc(m_Total == 0 ? 1 : m_Total));
    if (data) {
        size_t at = 0;
        // The map runs in index order, and the lengths Put checked add up to m_Total, so the
        // copies fit the buffer.
        for (const auto& [index, bytes] : m_Fragments) {
            if (!bytes.empty()) std::memcpy(data + at, bytes.data(), bytes.size());
            at += bytes.size();
        }
    }
    *type = m_Type;
    *length = m_Total;
    *toUser = m_ToUser;
    // Runs even when malloc failed: the caller then gets null and the message is gone.
    Reset();
    return data;
}
