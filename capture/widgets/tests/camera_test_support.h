#pragma once
// Event-loop helpers of the camera window tests: frames and dialog-thread
// results reach the window through the main queue.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace camtest {

// Runs the event loop for at least `ms` milliseconds.
inline void Pump(int ms = 0)
{
    QElapsedTimer t;
    t.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

// Runs the event loop until cond() holds or `ms` pass; returns cond().
inline bool PumpUntil(const std::function<bool()>& cond, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return cond();
}

}  // namespace camtest
