#pragma once
// Pointer devices and the one driver property the desktop program changes:
// libinput's natural scrolling, which reverses a device's wheel in the
// driver. An X client cannot rewrite other programs' wheel events, so
// reversing the wheel is done per device where the driver offers it.
//
// Backends: XInput 2 device properties over XCB (pointer_devices_xcb.cpp)
// and a fake one for tests. Main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zem::input {

struct PointerDevice {
    int id = 0;  // the X input device id
    std::string name;
    // The driver has "libinput Natural Scrolling Enabled".
    bool hasNaturalScroll = false;
    // The device offers two-finger or edge scrolling (a touchpad).
    bool fingerScrolling = false;
    bool naturalScroll = false;  // the property's value now
};

class IPointerDevices {
public:
    virtual ~IPointerDevices() = default;
    // Every pointer device attached to the pointer (no master devices).
    virtual std::vector<PointerDevice> List() = 0;
    // Sets the property; false when the device or property has gone or
    // the server refused.
    virtual bool SetNaturalScroll(int id, bool on) = 0;
};

// The devices of X display `display` (null: DISPLAY); without a server or
// XInput 2 the list is empty. Never null.
std::unique_ptr<IPointerDevices> OpenXcbPointerDevices(const char* display = nullptr);

// Devices held in memory; SetNaturalScroll fails for a device without the
// property. Writes are counted.
class FakePointerDevices final : public IPointerDevices {
public:
    void Add(const PointerDevice& device) { m_devices.push_back(device); }
    const PointerDevice* Find(int id) const;
    int writes() const { return m_writes; }

    std::vector<PointerDevice> List() override { return m_devices; }
    bool SetNaturalScroll(int id, bool on) override;

private:
    std::vector<PointerDevice> m_devices;
    int m_writes = 0;
};

// True when a compositing manager owns the screen's _NET_WM_CM_S<n>
// selection (translucent windows are then blended); false without one or
// without a server.
bool CompositingManagerRunning(const char* display = nullptr);

}  // namespace zem::input
