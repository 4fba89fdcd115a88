/*
 * Hands closures to the GUI thread through the application object's event queue; while no
 * application object exists they are dropped without being run.
 */
#include "MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool IsMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void PostToMainThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void RunOnMainThreadAndWait(const std::function<void()>& fn)
{
    // A blocking queued call to the caller's own thread would deadlock.
    if (IsMainThread()) {
        fn();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Capturing fn by reference holds because this call blocks until it has run.
    QMetaObject::invokeMethod(
        app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}
