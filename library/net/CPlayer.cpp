/*
 * Turns a peer record into its exchangeable identity, empties or compacts its packet table, and
 * frees event messages. Whenever table entries go, m_NextToSend is reset or shifted with them,
 * since it is an index into that table.
 */
#include "CPlayer.h"

#include <cstdlib>
#include <cstring>

tagNetPlayerInfo CPlayer::ToInfo() const
{
    tagNetPlayerInfo info = {};
    info.addr = m_Addr;
    info.port = m_Port;
    info.playerId = m_UserIndex;
    info.value1 = m_KindWord;
    info.value2 = m_Status;
    std::memcpy(info.name, m_Name, sizeof info.name);
    std::memcpy(info.text, m_Text, sizeof info.text);
    std::memcpy(info.text2, m_Community, sizeof info.text2);
    std::memcpy(info.text3, m_Reserved, sizeof info.text3);
    info.value3 = m_LogonTime;
    info.value4 = m_LastSeenTime;
    return info;
}

CPlayerNet::~CPlayerNet() { FailAll(); }

void CPlayerNet::FailAll()
{
    // Fragments of one message share an item; its Complete ignores repeats, so a waiter gets one
    // result.
    for (auto& entry : m_Table)
        if (entry.packet && entry.packet->item) entry.packet->item->Complete(false);
    m_Table.clear();
    m_NextToSend = 0;
    m_Outstanding = 0;
}

void CPlayerNet::Compact()
{
    size_t kept = 0;
    size_t next = m_NextToSend;
    for (size_t i = 0; i < m_Table.size(); ++i) {
        if (m_Table[i].state == 2) {
            // With states 2,1,2,0 and m_NextToSend 3, two drops give 1, still the unsent entry.
            if (i < m_NextToSend) --next;
            continue;
        }
        if (kept != i) m_Table[kept] = std::move(m_Table[i]);
        ++kept;
    }
    m_Table.resize(kept);
    m_NextToSend = next;
}

void FreeNetPlayMsg(tagNetPlayMsg* msg)
{
    if (!msg) return;
    // The peer pointer lives inside data, so it must be deleted before data is freed.
    if (msg->code == zemnet::kEvLeft && msg->data) delete static_cast<tagNetLeftPeer*>(msg->data)->peer;
    std::free(msg->data);
    delete msg;
}
