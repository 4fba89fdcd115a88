#pragma once
// What the camera window and its preview need of the rest of the program,
// set once by the program at start-up (tests set their own): the camera
// delivery setting, picture channel 1 of the delivery server, and the
// controller's part of hiding the window. The capture folder cannot reach
// the controller's globals itself (the controller links the capture).

#include <cstdint>
#include <functional>
#include <string>

namespace screnvo {

struct tagWebCamLinks {
    // Basic_DeliveryWebCam: read, and toggled by the window's box.
    std::function<bool()> deliveryOn;
    std::function<void(bool)> setDeliveryOn;
    // DeliveryServer_PutFrame; NULL pixels clear the channel.
    std::function<void(int channel, const uint32_t* pixels, int width, int height)> putFrame;
    // The window was hidden by itself: Basic_WebCamera off, status menu
    // rebuilt.
    std::function<void()> cameraHidden;
    // The sound router, which hands the camera's input (source 3) back to
    // writeAudio and on to the delivery server; empty: straight to
    // writeAudio.
    std::function<void(const uint8_t* pcm, int32_t bytes)> cameraSound;
    // Basic_WindowBkType, the dialog style (questions from the dialog
    // thread are modal in the modal style); empty: modeless.
    std::function<int()> dialogStyle;
    // The user's desktop folder, where the default camera files go; it is
    // made when missing. Empty: no folder is made.
    std::function<std::string()> desktopFolder;
};

// The program's links; the defaults keep the setting in memory and send
// frames to the server glue.
tagWebCamLinks& WebCamLinks();

}  // namespace screnvo
