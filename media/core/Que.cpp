/*
 * A ring of kSlots pointers under m_Mutex, filled at either end by SetContent and SetContentTop
 * and emptied at the read end through PopLocked. A call that must wait takes a ticket from
 * m_Change while holding the mutex, releases it, waits, and then looks at the ring again. Only
 * pointers are stored; no item is freed here.
 */
#include "Que.h"

#include "MutexLock.h"

CQue::CQue()
    : m_Mutex(CreateMutex(nullptr, 0, nullptr)), m_Event(CreateEvent1(nullptr, 0, 0, nullptr)),
      m_UnLockEvent(CreateEvent1(nullptr, 0, 0, nullptr)), m_WritePos(0), m_ReadPos(0), m_InLock(0), m_Content{}
{
}

CQue::~CQue()
{
    CloseHandle(m_Mutex);
    CloseHandle(m_Event);
    CloseHandle(m_UnLockEvent);
}

// The caller holds the mutex. With the write position at 1 and the read position at kSlots - 2,
// the difference is 3 - kSlots, and adding kSlots gives 3 items.
int32_t CQue::CountLocked() const
{
    int32_t n = m_WritePos - m_ReadPos;
    return n < 0 ? n + kSlots : n;
}

int32_t CQue::GetContentNum()
{
    CMutexLock lock(m_Mutex);
    return CountLocked();
}

// Waits for a change after `ticket`, taking the time spent off `remaining`.
// false when the time ran out first.
bool CQue::WaitChanged(uint64_t ticket, uint32_t& remaining)
{
    if (remaining == INFINITE) return m_Change.WaitAfter(ticket, INFINITE);
    uint32_t before = GetTickCount();
    bool changed = m_Change.WaitAfter(ticket, remaining);
    // Unsigned subtraction stays right when the tick count wraps between the two readings.
    uint32_t spent = GetTickCount() - before;
    remaining = spent >= remaining ? 0 : remaining - spent;
    return changed;
}

void CQue::WaitForRoomLocked()
{
    // One slot stays empty, because equal positions mean an empty ring. The loop checks again
    // after each wake-up, as another producer may have taken the room.
    while (CountLocked() == kSlots - 1) {
        uint64_t ticket = m_Change.Ticket();
        ReleaseMutex(m_Mutex);
        uint32_t forever = INFINITE;
        WaitChanged(ticket, forever);
        WaitForSingleObject(m_Mutex, INFINITE);
    }
}

int32_t CQue::SetContent(void* item)
{
    WaitForSingleObject(m_Mutex, INFINITE);
    WaitForRoomLocked();
    // Waiters woken here still need the mutex, so they cannot look at the ring before the item is
    // stored.
    SetEvent(m_Event);
    m_Change.Notify();
    m_Content[m_WritePos] = item;
    m_WritePos = (m_WritePos + 1) % kSlots;
    ReleaseMutex(m_Mutex);
    return 1;
}

int32_t CQue::SetContentTop(void* item)
{
    WaitForSingleObject(m_Mutex, INFINITE);
    WaitForRoomLocked();
    SetEvent(m_Event);
    m_Change.Notify();
    // Steps back before storing, so this item is the next one taken.
    m_ReadPos = m_ReadPos == 0 ? kSlots - 1 : m_ReadPos - 1;
    m_Content[m_ReadPos] = item;
    ReleaseMutex(m_Mutex);
    return 1;
}

void* CQue::PopLocked()
{
    void* item = m_Content[m_ReadPos];
    m_ReadPos = (m_ReadPos + 1) % kSlots;
    SetEvent(m_Event);
    m_Change.Notify();
    return item;
}

void* CQue::Take(int32_t timeout, bool lock)
{
    // A timeout of -1 becomes INFINITE.
    const uint32_t ms = static_cast<uint32_t>(timeout);
    uint32_t remaining = ms;
    WaitForSingleObject(m_Mutex, INFINITE);
    for (;;) {
        while (m_WritePos == m_ReadPos) {
            uint64_t ticket = m_Change.Ticket();
            ReleaseMutex(m_Mutex);
            // The mutex is already released on this path, so returning leaves nothing held.
            if (remaining == 0 || !WaitChanged(ticket, remaining)) return nullptr;
            WaitForSingleObject(m_Mutex, INFINITE);
        }
        if (!m_InLock) break;
        ReleaseMutex(m_Mutex);
        if (WaitForSingleObject(m_UnLockEvent, ms) != WAIT_OBJECT_0) return nullptr;
        WaitForSingleObject(m_Mutex, INFINITE);
        if (m_WritePos != m_ReadPos) break;
    }
    void* item = PopLocked();
    if (lock) {
        ResetEvent(m_UnLockEvent);
        m_InLock = 1;
    }
    ReleaseMutex(m_Mutex);
    return item;
}

void* CQue::GetContent(int32_t timeout) { return Take(timeout, false); }

bool CQue::TryGetContent(void** item)
{
    CMutexLock lock(m_Mutex);
    if (m_WritePos == m_ReadPos || m_InLock) return false;
    *item = PopLocked();
    return true;
}
void* CQue::GetAndLock(int32_t timeout) { return Take(timeout, true); }
int32_t CQue::UnLock() { return SetEvent(m_UnLockEvent); }

void CQue::ResetContent()
{
    WaitForSingleObject(m_Mutex, INFINITE);
    m_WritePos = 0;
    m_ReadPos = 0;
    SetEvent(m_Event);
    m_Change.Notify();
    ReleaseMutex(m_Mutex);
}

int32_t CQue::DelContent(void* item)
{
    WaitForSingleObject(m_Mutex, INFINITE);
    // Removes the first match only. Deleting B from A, B, C moves C into B's slot and steps the
    // write position back, which keeps the order.
    for (int32_t i = m_ReadPos; i != m_WritePos; i = (i + 1) % kSlots) {
        if (m_Content[i] != item) continue;
        for (int32_t j = i, next = (i + 1) % kSlots; next != m_WritePos; j = next, next = (next + 1) % kSlots)
            m_Content[j] = m_Content[next];
        m_WritePos = m_WritePos == 0 ? kSlots - 1 : m_WritePos - 1;
        break;
    }
    ReleaseMutex(m_Mutex);
    return 0;
}
