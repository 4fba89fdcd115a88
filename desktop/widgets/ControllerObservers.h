#pragma once
// What start-up watches for the controller: screen changes of the display
// layer (RandR notifications, gathered and delivered on the main thread)
// and logind's sleep and wake. Made by the controller's observer step and
// destroyed before the controller; the program and the test harness share
// it. Main thread.

#include <memory>

namespace screnvo {

class AppDelegate;
class SleepWatcher;

class ControllerObservers {
public:
    // watchSleep false leaves logind alone (screen changes only).
    explicit ControllerObservers(AppDelegate& app, bool watchSleep = true);
    ~ControllerObservers();
    ControllerObservers(const ControllerObservers&) = delete;
    ControllerObservers& operator=(const ControllerObservers&) = delete;

    // True while the sleep-delay lock is held.
    bool holdsSleepLock() const;

private:
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);  // false once the controller may go
    std::unique_ptr<SleepWatcher> m_Sleep;
};

}  // namespace screnvo
