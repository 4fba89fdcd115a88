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
#include <string>

#include "TestSupport.h"

namespace widgets_test {

// The visible top-level window with this object name, or NULL.
inline QWidget* VisibleWindow(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

// Processes events until pred() holds; when it does not within the wait
// limit the test fails, naming `what`. Returns pred().
inline bool SpinUntil(const std::function<bool()>& pred, const std::string& what,
                      const zemtest::SourcePlace& where = zemtest::SourcePlace::current())
{
    return zemtest::WaitUntil(
        pred, zemtest::kWaitLimit, what,
        [] {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QTest::qWait(1);
        },
        where);
}

// Runs fn on a worker thread while the main thread keeps the event loop
// going; `act` runs on the main thread once, when `ready` holds (polled by a
// timer, so it also fires inside a modal loop the worker started). A worker
// that does not end within the wait limit ends the test process.
template <typename Fn>
auto RunOnWorker(Fn fn, std::function<bool()> ready, std::function<void()> act,
                 const zemtest::SourcePlace& where = zemtest::SourcePlace::current())
{
    using R = decltype(fn());
    R result{};
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        if (ready()) {
            timer.stop();
            act();
        }
    });
    timer.start();
    zemtest::TestThread worker([&] { result = fn(); });
    if (!SpinUntil([&] { return worker.Ended(); }, "the dialog's worker returns", where))
        zemtest::AbandonStuckTest("the dialog's worker", where);
    timer.stop();
    worker.Join(zemtest::kWaitLimit, "the dialog's worker", where);
    return result;
}

// Runs act(window) on the main thread once the named window is shown
// (polled, so a modal loop started after this call sees it). A window that
// is not shown within the wait limit ends the test process: the modal loop
// waiting for it would never return.
inline void WhenShown(const QString& window, std::function<void(QWidget*)> act,
                      const zemtest::SourcePlace& where = zemtest::SourcePlace::current())
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QElapsedTimer since;
    since.start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, window, act, since, where] {
        if (QWidget* w = VisibleWindow(window)) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (since.elapsed() > zemtest::kWaitLimit.count()) {
            zemtest::AbandonStuckTest("the wait for window " + window.toStdString(), where);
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

}  // namespace widgets_test
