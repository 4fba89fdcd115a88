#pragma once
// CRingBuf: blocking byte ring that carries PCM from one thread to another.
// One recursive mutex guards positions and bytes; every write and read sets
// an auto-reset event and announces the change to the waiting threads. It holds at
// most size-1 bytes (191,999 in the 192,000-byte rings of the front ends).
// Designed for one writer thread and one reader thread at a time.

#include <cstdint>
#include <functional>

#include "ChangeSignal.h"
#include "winport.h"

class CRingBuf {
public:
    CRingBuf();
    ~CRingBuf();
    CRingBuf(const CRingBuf&) = delete;
    CRingBuf& operator=(const CRingBuf&) = delete;

    // Gives the ring its storage; called once on a new ring before any use.
    // Out of memory is fatal, as for any allocation of the program.
    void AllocBuf(int32_t size);
    void Reset();  // drops the content; sets no event
    int32_t GetValidSize();
    int32_t GetFreeSize();
    // 1 when all len bytes were stored, 0 when nothing was (time-out, or len
    // larger than the ring can ever hold). With a time-out of 0 the call does
    // not wait: it stores the bytes only when they fit now.
    int32_t Write(const uint8_t* data, int32_t len, int32_t timeout);
    // Number of bytes taken (0..len); a timed-out read takes what was there.
    int32_t Read(uint8_t* dest, int32_t len, int32_t timeout);
    // Waits without limit for data and takes all of it; dest must hold
    // size-1 bytes. Returns the count.
    int32_t ReadWithBlock(uint8_t* dest);
    // Waits until ready(stored byte count) holds: true, or false when
    // `timeout` ms passed first. Woken by every read, write and reset, so a
    // writer keeping a lead and a reader waiting for a whole block neither
    // poll nor wake late.
    template <class Ready>
    bool WaitValid(Ready ready, int32_t timeout);

    // Waits until ready(stored bytes) holds, `ms` pass (INFINITE: no
    // limit), or stopped() holds; returns whether ready held at the last
    // look. For a thread that waits for the other side of the ring (room
    // for a block, enough bytes for one) without taking anything: every
    // write, read and reset wakes it. The thread that makes stopped() hold
    // calls Wake afterwards, so the wait ends at once.
    bool WaitUntil(const std::function<bool(int32_t stored)>& ready, uint32_t ms,
                   const std::function<bool()>& stopped = {});
    // Wakes every thread waiting in WaitUntil, Read or Write to look again.
    void Wake() { m_Change.Notify(); }

private:
    uint32_t StoredLocked() const;
    void CopyIn(const uint8_t* data, uint32_t len);
    void CopyOut(uint8_t* dest, uint32_t len);
    bool WaitChange(uint64_t ticket, uint32_t& remaining);

    tagMyHandleObj* m_hMutex;  // the positions and bytes below
    tagMyHandleObj* m_hEvent;  // set after every write and read
    CChangeSignal m_Change;    // what waiters wait on
    uint8_t* m_Buf;            // owned; guarded by m_hMutex
    uint32_t m_Size;           // fixed after AllocBuf
    uint32_t m_WritePos;       // guarded by m_hMutex
    uint32_t m_ReadPos;        // guarded by m_hMutex
};

template <class Ready>
bool CRingBuf::WaitValid(Ready ready, int32_t timeout)
{
    uint32_t remaining = timeout < 0 ? 0 : static_cast<uint32_t>(timeout);
    for (;;) {
        WaitForSingleObject(m_hMutex, INFINITE);
        const bool done = ready(static_cast<int32_t>(StoredLocked()));
        const uint64_t ticket = m_Change.Ticket();
        ReleaseMutex(m_hMutex);
        if (done) return true;
        if (remaining == 0 || !WaitChange(ticket, remaining)) {
            WaitForSingleObject(m_hMutex, INFINITE);
            const bool last = ready(static_cast<int32_t>(StoredLocked()));
            ReleaseMutex(m_hMutex);
            return last;
        }
    }
}
