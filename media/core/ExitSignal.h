#pragma once
// CExitSignal: how a thread says it is done with the object that started it,
// and how the starter waits for that without polling.
//
// Set() may be the thread's very last touch of the object holding the
// signal: it notifies while holding the signal's lock, so a waiter cannot
// return (and free the object) before Set has let go of the lock, and after
// that Set touches nothing.

#include <condition_variable>
#include <mutex>

class CExitSignal {
public:
    // Before the next thread is asked to end.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Set = false;
    }

    void Set()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Set = true;
        m_Cv.notify_all();
    }

    // Blocks until Set. Only for a thread that is known to run and has been
    // asked to end: a thread that never started never sets it.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Cv.wait(lock, [this] { return m_Set; });
    }

private:
    std::mutex m_Lock;  // m_Set, with m_Cv
    std::condition_variable m_Cv;
    bool m_Set = false;  // guarded by m_Lock
};
