#include "RingBuf.h"

#include <cstdlib>
#include <cstring>

CRingBuf::CRingBuf() : m_Buf(nullptr), m_Size(0), m_WritePos(0), m_ReadPos(0)
{
    m_hMutex = CreateMutex(nullptr, 0, nullptr);
    m_hEvent = CreateEvent1(nullptr, 0, 0, nullptr);
}

CRingBuf::~CRingBuf()
{
    std::free(m_Buf);
    CloseHandle(m_hMutex);
    CloseHandle(m_hEvent);
}

void CRingBuf::AllocBuf(int32_t size)
{
    if (size < 1) size = 1;
    m_Buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!m_Buf) std::abort();
    m_Size = static_cast<uint32_t>(size);
}

uint32_t CRingBuf::StoredLocked() const
{
    return m_WritePos >= m_ReadPos ? m_WritePos - m_ReadPos : m_WritePos + m_Size - m_ReadPos;
}

void CRingBuf::Reset()
{
    WaitForSingleObject(m_hMutex, INFINITE);
    m_WritePos = 0;
    m_ReadPos = 0;
    m_Change.Notify();  // a writer waiting for room sees it
    ReleaseMutex(m_hMutex);
}

int32_t CRingBuf::GetValidSize()
{
    WaitForSingleObject(m_hMutex, INFINITE);
    uint32_t n = StoredLocked();
    ReleaseMutex(m_hMutex);
    return static_cast<int32_t>(n);
}

int32_t CRingBuf::GetFreeSize()
{
    if (m_Size == 0) return 0;
    return static_cast<int32_t>(m_Size - 1) - GetValidSize();
}

void CRingBuf::CopyIn(const uint8_t* data, uint32_t len)
{
    uint32_t first = len < m_Size - m_WritePos ? len : m_Size - m_WritePos;
    std::memcpy(m_Buf + m_WritePos, data, first);
    std::memcpy(m_Buf, data + first, len - first);
    m_WritePos = (m_WritePos + len) % m_Size;
}

void CRingBuf::CopyOut(uint8_t* dest, uint32_t len)
{
    uint32_t first = len < m_Size - m_ReadPos ? len : m_Size - m_ReadPos;
    std::memcpy(dest, m_Buf + m_ReadPos, first);
    std::memcpy(dest + first, m_Buf, len - first);
    m_ReadPos = (m_ReadPos + len) % m_Size;
}

// Waits for a change after `ticket`. The elapsed milliseconds plus one are
// taken off `remaining` (unsigned subtraction survives the 32-bit wrap of the
// tick count). Returns false when the time is up (fewer than 2 ms left).
bool CRingBuf::WaitChange(uint64_t ticket, uint32_t& remaining)
{
    if (remaining == INFINITE) return m_Change.WaitAfter(ticket, INFINITE);
    uint32_t before = GetTickCount();
    bool changed = m_Change.WaitAfter(ticket, remaining);
    uint32_t spent = GetTickCount() - before + 1;
    remaining = spent >= remaining ? 0 : remaining - spent;
    return changed && remaining >= 2;
}

int32_t CRingBuf::Write(const uint8_t* data, int32_t len, int32_t timeout)
{
    if (len < 0 || m_Size == 0) return 0;
    uint32_t n = static_cast<uint32_t>(len);
    // A block larger than the ring can ever hold would wait forever or
    // overwrite unread bytes.
    if (n > m_Size - 1) return 0;
    WaitForSingleObject(m_hMutex, INFINITE);
    uint32_t remaining = static_cast<uint32_t>(timeout);
    while (m_Size - 1 - StoredLocked() < n) {
        // A zero time-out never overwrites unread bytes: it refuses.
        if (timeout == 0) {
            ReleaseMutex(m_hMutex);
            return 0;
        }
        uint64_t ticket = m_Change.Ticket();
        ReleaseMutex(m_hMutex);
        if (!WaitChange(ticket, remaining)) return 0;
        WaitForSingleObject(m_hMutex, INFINITE);
    }
    CopyIn(data, n);
    SetEvent(m_hEvent);
    m_Change.Notify();
    ReleaseMutex(m_hMutex);
    return 1;
}

int32_t CRingBuf::Read(uint8_t* dest, int32_t len, int32_t timeout)
{
    if (len <= 0 || m_Size == 0) return 0;
    uint32_t want = static_cast<uint32_t>(len);
    WaitForSingleObject(m_hMutex, INFINITE);
    uint32_t stored = StoredLocked();
    uint32_t take = want;
    if (timeout == 0) {
        take = stored < want ? stored : want;
    } else {
        uint32_t remaining = static_cast<uint32_t>(timeout);
        while (stored < want) {
            uint64_t ticket = m_Change.Ticket();
            ReleaseMutex(m_hMutex);
            bool more = WaitChange(ticket, remaining);
            WaitForSingleObject(m_hMutex, INFINITE);
            if (!more) {
                // Take what was there at the last count (it cannot have
                // shrunk: this is the only reader).
                take = stored;
                break;
            }
            stored = StoredLocked();
        }
    }
    CopyOut(dest, take);
    SetEvent(m_hEvent);
    m_Change.Notify();
    ReleaseMutex(m_hMutex);
    return static_cast<int32_t>(take);
}

int32_t CRingBuf::ReadWithBlock(uint8_t* dest)
{
    if (m_Size == 0) return 0;
    WaitForSingleObject(m_hMutex, INFINITE);
    uint32_t stored = StoredLocked();
    uint32_t forever = INFINITE;
    while (stored == 0) {
        uint64_t ticket = m_Change.Ticket();
        ReleaseMutex(m_hMutex);
        WaitChange(ticket, forever);
        WaitForSingleObject(m_hMutex, INFINITE);
        stored = StoredLocked();
    }
    CopyOut(dest, stored);
    SetEvent(m_hEvent);
    m_Change.Notify();
    ReleaseMutex(m_hMutex);
    return static_cast<int32_t>(stored);
}

bool CRingBuf::WaitUntil(const std::function<bool(int32_t stored)>& ready, uint32_t ms,
                         const std::function<bool()>& stopped)
{
    uint32_t remaining = ms;
    for (;;) {
        WaitForSingleObject(m_hMutex, INFINITE);
        const bool now = ready(static_cast<int32_t>(StoredLocked()));
        // The ticket is taken before the stop is looked at: a stop request
        // with its Wake after this point ends the wait below at once.
        const uint64_t ticket = m_Change.Ticket();
        ReleaseMutex(m_hMutex);
        if (now) return true;
        if (stopped && stopped()) return false;
        if (remaining == 0 || !WaitChange(ticket, remaining)) {
            WaitForSingleObject(m_hMutex, INFINITE);
            const bool last = ready(static_cast<int32_t>(StoredLocked()));
            ReleaseMutex(m_hMutex);
            return last;
        }
    }
}
