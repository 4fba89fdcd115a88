#pragma once
// The program's mouse tools as the controller reaches them: the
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

class ControllerEffects final : public IAppMouse {
public:
    // `input` and `host` must outlive this object. `devices` null: the
    // pointer devices of the X display (none without one).
    ControllerEffects(zem::input::IInputLayer& input, IScrenvoHost& host,
                      std::unique_ptr<zem::input::IPointerDevices> devices = nullptr);
    ~ControllerEffects() override;
    ControllerEffects(const ControllerEffects&) = delete;
    ControllerEffects& operator=(const ControllerEffects&) = delete;

    // IAppMouse: the click monitor, the mapping and reversal at launch and
    // after the preferences, the hot-key functions.
    void installMouseTap(bool wheel, bool buttons) override;
    void removeMouseTap() override;
    void setMouseClickMonitor(bool on) override;
    bool mouseWindowExists() override;
    void mouseWindowStart() override;
    void startEffectTimer() override;
    void setClick(int kind, int stat) override;
    bool clickTimerRunning() override;
    void startClickTimer() override;
    bool wheelReversalAvailable() override;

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
