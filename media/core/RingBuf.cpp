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

// Waits for the event to say the content changed, in slices of at most 10 ms:
// reader and writer share the one event and each resets it before waiting,
// so a wake-up can be lost; looking again after each slice bounds that to one
// slice instead of a hang. The elapsed milliseconds plus one are taken off
// `remaining` (unsigned subtraction survives the 32-bit wrap of the tick
// count). Returns false when the time is up (fewer than 2 ms left) or the
// wait failed.
bool CRingBuf::WaitSlice(uint32_t& remaining)
{
    uint32_t slice = remaining < 10 ? remaining : 10;
    uint32_t before = GetTickCount();
    int32_t rc = WaitForSingleObject(m_hEvent, slice);
    if (rc == WAIT_FAILED) return false;
    if (remaining == INFINITE) return true;
    uint32_t spent = GetTickCount() - before + 1;
    if (rc == WAIT_TIMEOUT && spent < slice) spent = slice;
    remaining = spent >= remaining ? 0 : remaining - spent;
    return remaining >= 2;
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
        ResetEvent(m_hEvent);
        ReleaseMutex(m_hMutex);
        if (!WaitSlice(remaining)) return 0;
        WaitForSingleObject(m_hMutex, INFINITE);
    }
    CopyIn(data, n);
    SetEvent(m_hEvent);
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
            ResetEvent(m_hEvent);
            ReleaseMutex(m_hMutex);
            bool more = WaitSlice(remaining);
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
        ResetEvent(m_hEvent);
        ReleaseMutex(m_hMutex);
        WaitSlice(forever);
        WaitForSingleObject(m_hMutex, INFINITE);
        stored = StoredLocked();
    }
    CopyOut(dest, stored);
    SetEvent(m_hEvent);
    ReleaseMutex(m_hMutex);
    return static_cast<int32_t>(stored);
}
