#pragma once
// Helpers for driving dialogs in tests.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

namespace widgets_test {

// The visible top-level window with this object name, or NULL.
inline QWidget* VisibleWindow(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

// Processes events until pred() holds or ms pass. Returns pred().
inline bool SpinUntil(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return pred();
}

// Runs fn on a worker thread while the main thread keeps the event loop
// going; `act` runs on the main thread once, when `ready` holds (polled by a
// timer, so it also fires inside a modal loop the worker started).
template <typename Fn>
auto RunOnWorker(Fn fn, std::function<bool()> ready, std::function<void()> act)
{
    using R = decltype(fn());
    R result{};
    std::atomic<bool> done{false};
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        if (ready()) {
            timer.stop();
            act();
        }
    });
    timer.start();
    std::thread worker([&] {
        result = fn();
        done = true;
    });
    SpinUntil([&] { return done.load(); }, 15000);
    timer.stop();
    worker.join();
    return result;
}

// Runs act(window) on the main thread once the named window is shown
// (polled, so a modal loop started after this call sees it).
inline void WhenShown(const QString& window, std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, window, act] {
        if (QWidget* w = VisibleWindow(window)) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

inline void ClickWhenShown(const QString& window, const QString& button)
{
    WhenShown(window, [button](QWidget* w) {
        if (auto* b = w->findChild<QPushButton*>(button)) b->click();
    });
}

} // namespace widgets_test
