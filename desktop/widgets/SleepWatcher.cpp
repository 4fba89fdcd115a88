/*
 * Runs two callbacks around system sleep: start() subscribes to logind's signal and takes a delay
 * lock, then prepareForSleep() drops the lock after the sleep callback and takes it back after the
 * wake one. The signal arrives through the Qt event loop, so the watcher's thread must run one.
 */
#include "SleepWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <cstdio>
#include <cstdlib>

namespace screnvo {

namespace {

const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";
const char kTestBusName[] = "screnvo-login1";

// connectToBus() returns the open connection when the name is already in use, so start() and
// takeLock() share one.
QDBusConnection Bus()
{
    const char* address = getenv("SCRENVO_LOGIN1_BUS");
    if (address != nullptr && *address != '\0')
        return QDBusConnection::connectToBus(QString::fromUtf8(address), QString::fromLatin1(kTestBusName));
    return QDBusConnection::systemBus();
}

}  // namespace

SleepWatcher::SleepWatcher(std::function<void()> onSleep, std::function<void()> onWake, QObject* parent)
    : QObject(parent), m_OnSleep(std::move(onSleep)), m_OnWake(std::move(onWake))
{
}

SleepWatcher::~SleepWatcher()
{
    // Only the named connection is closed; the system bus connection is shared by the whole
    // process and stays open.
    if (getenv("SCRENVO_LOGIN1_BUS") != nullptr) QDBusConnection::disconnectFromBus(QString::fromLatin1(kTestBusName));
}

bool SleepWatcher::start()
{
    QDBusConnection bus = Bus();
    // The order matters: interface() is used only once the bus is known to be connected.
    const bool present = bus.isConnected() && bus.interface() &&
                         bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value();
    if (!present) {
        fprintf(stderr, "Screnvo: no logind on the bus; system sleep and wake are not watched\n");
        return false;
    }
    // Connected before the lock is taken, so the lock never delays a sleep with no slot to drop
    // it. The slot is matched by its text, so a renamed slot or changed argument would still
    // compile but fail at run time.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kManager),
                QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    m_Started = true;
    takeLock();
    return true;
}

void SleepWatcher::takeLock()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kManager), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Screnvo")
         << QStringLiteral("Screnvo stops its recording and switches displays back on first")
         << QStringLiteral("delay");
    // On failure start() still returns true and the callbacks still run, but sleep does not wait
    // for them.
    QDBusReply<QDBusUnixFileDescriptor> reply = Bus().call(call);
    if (reply.isValid())
        m_Lock = reply.value();
    else
        fprintf(stderr, "Screnvo: no sleep inhibitor lock: %s\n", qPrintable(reply.error().message()));
}

void SleepWatcher::prepareForSleep(bool start)
{
    if (start) {
        // Must finish its work before it returns; anything it queues for later is not covered by
        // the lock.
        if (m_OnSleep) m_OnSleep();
        // Closing our copy of the descriptor lets the machine sleep.
        m_Lock = QDBusUnixFileDescriptor();
    } else {
        if (m_OnWake) m_OnWake();
        // A lock still held is kept, and one that was refused earlier is asked for again.
        if (!m_Lock.isValid()) takeLock();
    }
}

}  // namespace screnvo
