#pragma once
// The tools the controller owns, each reached through one small interface
// that its window class implements. Until a tool's window exists the
// controller holds none (a null pointer), and callers skip it.

#include "SettingsRecords.h"

// The camera window.
class IWebCamera {
public:
    virtual ~IWebCamera() = default;
    // Copies the window's current camera settings (the fields its controls
    // edit). Main thread.
    virtual void getWebCam(tagWebCam& out) const = 0;
};
