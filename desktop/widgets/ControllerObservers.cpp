#include "ControllerObservers.h"

#include "AppDelegate.h"
#include "MainQueue.h"
#include "ScreenDisplays.h"
#include "SleepWatcher.h"

namespace screnvo {

ControllerObservers::ControllerObservers(AppDelegate& app, bool watchSleep)
{
    zem::screen::Displays().SetChangeCallback(
        [&app, alive = m_Alive] {
            if (*alive) app.screenChanged();
        },
        [](std::function<void()> fn) { ::PostToMainThread(std::move(fn)); });
    if (!watchSleep) return;
    m_Sleep = std::make_unique<SleepWatcher>([&app] { app.receiveSleepNote(); }, [&app] { app.receiveWakeNote(); });
    m_Sleep->start();
}

ControllerObservers::~ControllerObservers()
{
    // A change posted before this still runs later; it must not reach the
    // controller, which goes next.
    *m_Alive = false;
    zem::screen::Displays().SetChangeCallback(nullptr, nullptr);
}

bool ControllerObservers::holdsSleepLock() const { return m_Sleep && m_Sleep->holdsLock(); }

}  // namespace screnvo
