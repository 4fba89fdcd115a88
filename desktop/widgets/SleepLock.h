#pragma once
// Keeps the computer from sleeping while the program runs: a logind
// "block" inhibitor lock for sleep, held as the descriptor logind hands
// back (org.freedesktop.login1 on the system bus, or on the bus whose
// address is in SCRENVO_LOGIN1_BUS, for tests). logind's own policy says
// whether the lock is granted; nothing stays behind when the process ends,
// since the lock goes with its descriptor. Any thread (the script runner
// takes and drops it on its worker).

#include <mutex>
#include <string>

namespace screnvo {

class SleepLock {
public:
    // Without `systemBus` only the bus named in SCRENVO_LOGIN1_BUS is used
    // (test tools never take a lock on the machine's own bus).
    explicit SleepLock(bool systemBus = true) : m_SystemBus(systemBus) {}
    ~SleepLock();
    SleepLock(const SleepLock&) = delete;
    SleepLock& operator=(const SleepLock&) = delete;

    // Asks logind for the lock; true when it is held (already held
    // included). False without logind, without a bus, or when refused; the
    // reason is in lastError().
    bool take();
    // Drops the lock; true.
    bool release();
    bool held() const;
    std::string lastError() const;

private:
    mutable std::mutex m_Mutex;  // m_Fd and m_Error
    const bool m_SystemBus;
    int m_Fd = -1;
    std::string m_Error;
};

}  // namespace screnvo
