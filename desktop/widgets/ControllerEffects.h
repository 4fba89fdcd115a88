#pragma once
// The program's mouse tools handed to the controller as its calls: the
// click rings' overlay (TransparentWindow), the timers as QTimers on the
// main thread, the program's own windows for the click watching, and the
// wheel reversal over the X display's pointer devices. Main thread.

#include <QTimer>
#include <map>
#include <memory>

#include "AppDelegate.h"
#include "MouseEffects.h"
#include "PointerDevices.h"

namespace screnvo {

class TransparentWindow;

class ControllerEffects {
public:
    // `input` and `host` must outlive this object. `devices` null: the
    // pointer devices of the X display (none without one).
    ControllerEffects(zem::input::IInputLayer& input, IScrenvoHost& host,
                      std::unique_ptr<zem::input::IPointerDevices> devices = nullptr);
    ~ControllerEffects();
    ControllerEffects(const ControllerEffects&) = delete;
    ControllerEffects& operator=(const ControllerEffects&) = delete;

    // Fills the controller's mouse calls (click monitor, the mapping and
    // reversal at launch and after the preferences, the hot-key functions).
    void addTo(AppCalls& calls);

    CMouseEffects& effects() { return *m_Effects; }
    // The overlay shown now, null when none.
    screnvo::TransparentWindow* overlay();
    // Whether the overlay is blended by a compositing manager.
    bool translucent() const { return m_Translucent; }

private:
    std::unique_ptr<zem::input::IPointerDevices> m_Devices;
    bool m_Translucent = false;
    std::map<int, std::unique_ptr<QTimer>> m_Timers;
    int m_LastTimer = 0;
    std::unique_ptr<CMouseEffects> m_Effects;  // made last, ended first
};

}  // namespace screnvo
