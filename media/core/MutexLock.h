#pragma once
// Scoped ownership of a recursive mutex HANDLE from CreateMutex, so that
// every path out of a block releases what it took.

#include "winport.h"

class CMutexLock {
public:
    // Waits for the mutex (INFINITE by default). A NULL handle or a wait that
    // times out or fails leaves the lock not held: check owns() when a
    // time-out is given.
    explicit CMutexLock(HANDLE mutex, uint32_t timeoutMs = INFINITE) : m_mutex(mutex)
    {
        m_owns = m_mutex && WaitForSingleObject(m_mutex, timeoutMs) == WAIT_OBJECT_0;
    }
    ~CMutexLock() { unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

    bool owns() const { return m_owns; }
    // Releases early; the destructor then does nothing.
    void unlock()
    {
        if (m_owns) ReleaseMutex(m_mutex);
        m_owns = false;
    }

private:
    HANDLE m_mutex;  // the mutex held, not owned
    bool m_owns = false;
};
