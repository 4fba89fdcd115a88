#pragma once
// The delivery switches of the recording monitor and the camera
// (Basic_RecVideoMon, Basic_DeliveryVideoMon, Basic_WebCamera and
// Basic_DeliveryWebCam) as the threads off the main thread read them: the
// recorder thread (the monitor's pictures), the sound threads (whether a
// block goes to the delivery server as well) and the delivery server's
// connections (the status texts). The settings themselves belong to the
// main thread; each of their writers renews these copies after it writes.

#include <atomic>

namespace screnvo {

struct tagRecSwitches {
    std::atomic<bool> recVideoMon{false};
    std::atomic<bool> deliveryVideoMon{false};
    std::atomic<bool> webCamera{false};
    std::atomic<bool> deliveryWebCam{false};

    // The monitor's pictures and the screen sound go to the delivery
    // server: the monitor is open and its delivery on.
    bool monitorDelivered() const { return recVideoMon.load() && deliveryVideoMon.load(); }
};

}  // namespace screnvo
