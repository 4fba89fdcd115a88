#pragma once
// CChangeSignal: wakes the threads that wait for a shared structure to
// change (a queue or ring gaining or losing content).
//
// A waiter takes a ticket while it holds the structure's own lock, releases
// that lock, then waits for a change later than the ticket. Every change is
// announced with Notify while the structure's lock is held, so a change made
// after the ticket can never be missed: unlike one auto-reset event shared
// by producers and consumers, no waiter can consume or clear the wake-up
// another waiter needs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "winport.h"

class CChangeSignal {
public:
    uint64_t Ticket()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Seq;
    }

    void Notify()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            ++m_Seq;
        }
        m_Cv.notify_all();
    }

    // true when a change came after the ticket, false when `ms` passed
    // first. INFINITE waits without limit.
    bool WaitAfter(uint64_t ticket, uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        auto changed = [&] { return m_Seq != ticket; };
        if (ms == INFINITE) {
            m_Cv.wait(lock, changed);
            return true;
        }
        return m_Cv.wait_for(lock, std::chrono::milliseconds(ms), changed);
    }

private:
    std::mutex m_Lock;  // m_Seq, so that a wait with m_Cv never misses a change
    std::condition_variable m_Cv;
    uint64_t m_Seq = 0;  // guarded by m_Lock
};
