/*
 * Holds a logind sleep inhibitor as an open descriptor: take() asks for it over D-Bus and keeps a
 * duplicate in m_Fd, and release(), which the destructor also calls, closes it. m_Fd is -1 while
 * no lock is held. take() keeps the mutex during the bus call, so the other methods wait on their
 * threads until logind answers or the call times out.
 */
#include "SleepLock.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <atomic>
#include <cstdlib>

#include "ToolBox.h"

namespace screnvo {

namespace {

const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";

// Each call gets a connection of its own name: the runner's threads come
// and go, and a named connection is shared by every thread that uses it.
QString ConnectionName()
{
    // Atomic, so two threads asking at once still get different names, such as screnvo-sleeplock-0
    // and screnvo-sleeplock-1.
    static std::atomic<int> next{0};
    return QStringLiteral("screnvo-sleeplock-%1").arg(next++);
}

}  // namespace

SleepLock::~SleepLock() { release(); }

bool SleepLock::take()
{
    std::lock_guard<std::mutex> hold(m_Mutex);
    // Asking again would overwrite m_Fd and leave a lock that release() could no longer close.
    if (m_Fd >= 0) return true;
    const QString name = ConnectionName();
    const char* address = getenv("SCRENVO_LOGIN1_BUS");
    if (!m_SystemBus && (address == nullptr || *address == '\0')) {
        m_Error = "no bus for logind";
        return false;
    }
    bool ok = false;
    {
        // The inner block destroys the connection object and the reply before disconnectFromBus()
        // drops the connection by name.
        QDBusConnection bus = address != nullptr && *address != '\0'
                                  ? QDBusConnection::connectToBus(QString::fromUtf8(address), name)
                                  : QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        if (!bus.isConnected()) {
            m_Error = "no D-Bus system bus";
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                               QString::fromLatin1(kPath),
                                                               QString::fromLatin1(kManager),
                                                               QStringLiteral("Inhibit"));
            call << QStringLiteral("sleep") << QStringLiteral("Screnvo") << QString::fromUtf8(kToolBoxSleepLockWhy)
                 << QStringLiteral("block");
            // Waits at most 10000 ms; a timeout gives an invalid reply and ends in the error
            // branch below.
            QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 10000);
            if (!reply.isValid()) {
                m_Error = reply.error().message().toStdString();
            } else if (!reply.value().isValid()) {
                m_Error = "logind sent no lock";
            } else {
                // The reply's copy closes with it; ours stays open.
                m_Fd = dup(reply.value().fileDescriptor());
                // A failed dup() returns -1, which is also the value for no lock, so m_Fd is right
                // either way.
                ok = m_Fd >= 0;
                if (!ok) m_Error = "no descriptor left for the lock";
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return ok;
}

bool SleepLock::release()
{
    std::lock_guard<std::mutex> hold(m_Mutex);
    if (m_Fd >= 0) close(m_Fd);
    m_Fd = -1;
    return true;
}

bool SleepLock::held() const
{
    std::lock_guard<std::mutex> hold(m_Mutex);
    return m_Fd >= 0;
}

std::string SleepLock::lastError() const
{
    std::lock_guard<std::mutex> hold(m_Mutex);
    // A successful take() does not clear the text, so it has meaning only after take() returned
    // false.
    return m_Error;
}

}  // namespace screnvo
