#include "Que.h"

CQue::CQue() : m_WritePos(0), m_ReadPos(0), m_InLock(0), m_Content{}
{
    m_Mutex = CreateMutex(nullptr, 0, nullptr);
    m_Event = CreateEvent1(nullptr, 0, 0, nullptr);
    m_UnLockEvent = CreateEvent1(nullptr, 0, 0, nullptr);
}

CQue::~CQue()
{
    CloseHandle(m_Mutex);
    CloseHandle(m_Event);
    CloseHandle(m_UnLockEvent);
}

int32_t CQue::CountLocked() const
{
    int32_t n = m_WritePos - m_ReadPos;
    return n < 0 ? n + kSlots : n;
}

int32_t CQue::GetContentNum()
{
    int32_t w = __atomic_load_n(&m_WritePos, __ATOMIC_RELAXED);
    int32_t r = __atomic_load_n(&m_ReadPos, __ATOMIC_RELAXED);
    int32_t n = w - r;
    return n < 0 ? n + kSlots : n;
}

// Producers and consumers share the one event, and each resets it before it
// waits: a consumer that drains the queue and resets the event while a
// producer is between its own reset and its wait would leave both asleep.
// So waits are taken in slices of at most kSliceMs and the condition is looked
// at again after each slice; a lost wake-up costs one slice, never a hang.
bool CQue::WaitChanged(uint32_t& remaining)
{
    uint32_t slice = remaining < kSliceMs ? remaining : kSliceMs;
    uint32_t before = GetTickCount();
    int32_t rc = WaitForSingleObject(m_Event, slice);
    if (rc == WAIT_FAILED) return false;
    if (remaining == INFINITE) return true;
    uint32_t spent = GetTickCount() - before;
    if (rc == WAIT_TIMEOUT && spent < slice) spent = slice;
    remaining = spent >= remaining ? 0 : remaining - spent;
    return rc == WAIT_OBJECT_0 || remaining > 0;
}

void CQue::WaitForRoomLocked()
{
    while (CountLocked() == kSlots - 1) {
        ResetEvent(m_Event);
        ReleaseMutex(m_Mutex);
        uint32_t forever = INFINITE;
        WaitChanged(forever);
        WaitForSingleObject(m_Mutex, INFINITE);
    }
}

int32_t CQue::SetContent(void* item)
{
    WaitForSingleObject(m_Mutex, INFINITE);
    WaitForRoomLocked();
    SetEvent(m_Event);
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
    m_ReadPos = m_ReadPos == 0 ? kSlots - 1 : m_ReadPos - 1;
    m_Content[m_ReadPos] = item;
    ReleaseMutex(m_Mutex);
    return 1;
}

void* CQue::Take(int32_t timeout, bool lock)
{
    const uint32_t ms = static_cast<uint32_t>(timeout);
    uint32_t remaining = ms;
    WaitForSingleObject(m_Mutex, INFINITE);
    for (;;) {
        while (m_WritePos == m_ReadPos) {
            ResetEvent(m_Event);
            ReleaseMutex(m_Mutex);
            if (remaining == 0 || !WaitChanged(remaining)) return nullptr;
            WaitForSingleObject(m_Mutex, INFINITE);
        }
        if (!m_InLock) break;
        ReleaseMutex(m_Mutex);
        if (WaitForSingleObject(m_UnLockEvent, ms) != WAIT_OBJECT_0) return nullptr;
        WaitForSingleObject(m_Mutex, INFINITE);
        if (m_WritePos != m_ReadPos) break;
    }
    void* item = m_Content[m_ReadPos];
    m_ReadPos = (m_ReadPos + 1) % kSlots;
    SetEvent(m_Event);
    if (lock) {
        ResetEvent(m_UnLockEvent);
        m_InLock = 1;
    }
    ReleaseMutex(m_Mutex);
    return item;
}

void* CQue::GetContent(int32_t timeout) { return Take(timeout, false); }
void* CQue::GetAndLock(int32_t timeout) { return Take(timeout, true); }
int32_t CQue::UnLock() { return SetEvent(m_UnLockEvent); }

void CQue::ResetContent()
{
    WaitForSingleObject(m_Mutex, INFINITE);
    m_WritePos = 0;
    m_ReadPos = 0;
    SetEvent(m_Event);
    ReleaseMutex(m_Mutex);
}

int32_t CQue::DelContent(void* item)
{
    WaitForSingleObject(m_Mutex, INFINITE);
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
