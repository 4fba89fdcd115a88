#pragma once
// System sleep and wake from logind: the PrepareForSleep signal of
// org.freedesktop.login1 on the system bus (or on the bus whose address is
// in SCRENVO_LOGIN1_BUS, for tests). A "delay" inhibitor lock for sleep is
// held while the program runs, so the sleep handler runs before the machine
// sleeps; it is released after the handler and taken again on wake.
// Without logind the watcher does nothing and says so on stderr once.
// Main thread.

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <functional>

namespace screnvo {

class SleepWatcher : public QObject {
    Q_OBJECT
public:
    SleepWatcher(std::function<void()> onSleep, std::function<void()> onWake, QObject* parent = nullptr);
    ~SleepWatcher() override;
    // Connects and takes the lock; false (with the stderr line) without logind.
    bool start();
    bool holdsLock() const { return m_Lock.isValid(); }

private slots:
    void prepareForSleep(bool start);

private:
    void takeLock();

    std::function<void()> m_OnSleep;
    std::function<void()> m_OnWake;
    QDBusUnixFileDescriptor m_Lock;
    bool m_Started = false;
};

}  // namespace screnvo
