#pragma once
// The tools the controller owns, each reached through one small interface
// that its window class implements. Until a tool's window exists the
// controller holds its null tool: show answers false (nothing could be
// shown) and the other calls do nothing, so start-up and quit run the same
// way before and after the tool is built. Main thread.

#include "SettingsRecords.h"

namespace screnvo {

class IRecFrameSink;

// The on-screen keyboard.
class IScreenKeyboard {
public:
    virtual ~IScreenKeyboard() = default;
    virtual bool show(bool) { return false; }
    // Applies Keyboard_Workspace (every desktop or the current one).
    virtual void updateWorkspaceBehavior() {}
};

// The recording monitor window.
class IRecVideoWindow {
public:
    virtual ~IRecVideoWindow() = default;
    virtual void recVideoWindowStart() {}
    virtual void recVideoWindowEnd() {}
    // Stores the window's frame into the settings variables.
    virtual void setRecVideoWindowPos() {}
    // The title from the recording's state (the recording timer, the end
    // of a recording).
    virtual void updateTitle() {}
    // Where the recorder hands each frame it writes; null: nowhere.
    virtual IRecFrameSink* frameSink() { return nullptr; }
};

// The camera window.
class IWebCamera {
public:
    virtual ~IWebCamera() = default;
    // Copies the window's current camera settings (the fields its controls
    // edit). Main thread.
    virtual void getWebCam(tagWebCam& out) const = 0;
    // Hands the window its copy of the camera settings.
    virtual void setM_WebCam(const tagWebCam&) {}
    // False when no usable camera could be shown.
    virtual bool show(bool) { return false; }
    // Ends a running camera recording.
    virtual void finishRecord() {}
    // The camera's sound (interleaved 16-bit stereo PCM, 44100 Hz) from the
    // sound router, for a running camera recording. Any thread.
    virtual void writeAudio(const void*, uint32_t) {}
};

// The clip viewer.
class IClipViewer {
public:
    virtual ~IClipViewer() = default;
    virtual bool show(bool) { return false; }
    virtual void toggleFullScreen() {}
};

// The tool box.
class IToolBox {
public:
    virtual ~IToolBox() = default;
    virtual bool show(bool) { return false; }
    // The computer switches from the settings (Basic_SleepOff). Any thread.
    virtual void updateDialog() {}
};

// The null camera keeps the controller's settings as they are.
class NullWebCamera : public IWebCamera {
public:
    void getWebCam(tagWebCam&) const override {}
};

// The magnifier window (made anew at each opening; see MirrorCore.h).
// Frames are in desktop points with the lower-left corner and y upwards.
class IMirrorWindow {
public:
    virtual ~IMirrorWindow() = default;
    virtual void frame(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const = 0;
    virtual void setFrame(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    virtual bool isFullScreen() const = 0;
    virtual void orderFront() = 0;
    virtual void minimize() = 0;
    // Closes the window without calling back into the controller.
    virtual void close() = 0;
    // A new picture or a new ratio: redraw.
    virtual void updateDisplay() = 0;
    // Applies Mirror_Top and Mirror_WorkSpace.
    virtual void updateStyle() = 0;
    // The view's size as the capture uses it (points, or pixels when
    // Mirror_HiDPIDisp draws at pixel resolution), its size in points, and
    // whether its pixels differ from its points.
    virtual void viewSize(int32_t& w, int32_t& h, int32_t& pointsW, int32_t& pointsH, bool& hiDpi) const = 0;
};

}  // namespace screnvo
