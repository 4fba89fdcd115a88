#pragma once
// The recorder's window capture: a thread that reads one window's picture
// (whole, or an area of it) once per frame slot, fits it to the recorder's
// source size and hands it to the recorder; it notices a window that was
// resized, unmapped or closed and raises the recorder's window-changed
// flag, which ends the recording at the recording timer's next tick.
//
// One window capture at a time, process-wide. Start and end on the main
// thread.

#include <cstdint>
#include <functional>
#include <vector>

namespace zem::screen {
class IScreenWindows;
}

namespace screnvo {

struct tagScreenRecState;

struct WindowCaptureLinks {
    // The windows backend; null: zem::screen::Windows().
    zem::screen::IScreenWindows* windows = nullptr;
    // The controller's getWindowRectFromID: the window's current bounds in
    // points (root coordinates); false when it is not listed.
    std::function<bool(uint32_t windowId, double rect[4])> windowRect;
    // The controller's isOnDisplay:displayno:.
    std::function<bool(const double rect[4], int32_t displayNo)> isOnDisplay;
    // GetTickCount and ScreenRec_PutFrame; empty: the real ones (tests
    // replace them to see the pictures and drive the clock).
    std::function<uint32_t()> tick;
    std::function<void(tagScreenRecState* st, const uint8_t* pixels, int32_t stride, uint32_t tick, int32_t width,
                       int32_t height)>
        putFrame;
};

// Starts feeding `st` from window `windowId`: the recorder's window fields
// (window size, display number, HiDPI) must be set; `area` is x, y, width,
// height in points relative to the window's top-left corner. Sets the
// window fields and flags (stop request 0, active 1, changed 0) and starts
// the capture thread. false, with nothing started and active 0, when the
// window cannot be read (gone since it was picked) or the sizes are unusable.
bool ScreenRec_StartWindowCapture(tagScreenRecState* st, uint32_t windowId, const double area[4],
                                  const WindowCaptureLinks& links = {});
// Asks the capture thread to end and waits (polling every 10 ms) until it
// has cleared window capture active. Nothing when none runs.
void ScreenRec_EndWindowCapture(tagScreenRecState* st);
// Copies the rectangle (x, y, width, height) of a captured picture of row
// stride `stride` into `dst` as packed B, G, R, A pixels with alpha 255.
void ScreenRec_ImageToPixels(const uint8_t* image, int32_t stride, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint8_t* dst);
// The capture thread's picture buffer, at least width x height pixels:
// grown to the larger size when needed, never shrunk. Capture thread only.
std::vector<uint8_t>& ScreenRec_GetBitmapContext(int32_t width, int32_t height);

}  // namespace screnvo
