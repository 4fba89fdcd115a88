#pragma once
// Capture of a display or of an area of it for the screen recorder: a
// thread of its own reads the picture at the frame interval, draws the
// pointer in when asked, scales it to the stream size and hands it to a
// callback on that thread.
//
// Started through the displays backend in use (Displays()): over X the
// root window is read with MIT-SHM (one shared segment per capture; plain
// GetImage without SHM, for a remote display); the synthetic backend paints
// numbered frames at the output's pixel size, and can be told to refuse a
// start or to fail while running (tests).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zem::screen {

class IScreenDisplays;

// What a display capture is started with (the recorder's start record, plus
// the two pointer and own-window switches).
struct tagStartDisplayRecParam {
    uint32_t displayId = 0;  // the output id
    double frameRate = 30;
    uint8_t area = 0;  // 1: only the rectangle below
    // The rectangle in points, relative to the display's top-left corner.
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Size of the delivered frames in pixels.
    int32_t streamWidth = 0;
    int32_t streamHeight = 0;
    uint8_t systemSound = 0;  // recorded by the caller's sound capture on Linux
    bool cursor = false;      // draw the pointer in
    bool excludeOwn = false;  // leave the program's own windows out (see CanExcludeOwnWindows)
    // The consumer sets or ignores the fourth byte itself: pictures are then
    // handed on as read, without a pass over them to make them opaque.
    bool rawAlpha = false;
};

// One frame: streamWidth x streamHeight B, G, R, A pixels (alpha 255, or
// undefined with rawAlpha), rows top-down `stride` bytes apart, valid during
// the call (over X it is the shared segment the server wrote, handed on
// without a copy); tick = GetTickCount when the picture was read. Runs on
// the capture thread.
using CaptureFrameFn =
    std::function<void(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, uint32_t tick)>;

class IDisplayCapture {
public:
    // Stops the thread and waits for it; no frame is delivered afterwards.
    virtual ~IDisplayCapture() = default;
    // Set once a running capture could no longer read the picture (an X
    // error, the display switched off); no frames follow. Any thread.
    virtual bool failed() const = 0;
    // Frames read since the start. Any thread.
    virtual uint64_t frames() const = 0;
};

// Starts a capture of the display `p.displayId` (of the displays backend
// `displays`). Returns only after the first picture was read, so a capture
// that cannot run is refused here: null with a reason in `error` for an
// unknown or inactive display, a rectangle outside it or below one pixel,
// a stream size below 1, a frame rate not above 0, or a failing read.
// Main thread.
std::unique_ptr<IDisplayCapture> StartDisplayCapture(IScreenDisplays& displays, const tagStartDisplayRecParam& p,
                                                     CaptureFrameFn onFrame, std::string* error);

// The pause between two pictures: trunc(1 / rate x 1000) ms (30 and 29.97
// frames per second: 33; 60: 16), at least 1; 0 for a rate not above 0.
int MinFrameIntervalMs(double frameRate);

// Whether StartDisplayCapture can leave the program's own windows out: on X
// with Composite and Render (the pointer is then not drawn in); elsewhere
// excludeOwn has no effect.
bool CanExcludeOwnWindows(IScreenDisplays& displays);

// Synthetic backends only (false otherwise): the next `count` starts are
// refused; a running capture fails at its next picture.
bool SyntheticRefuseCaptures(IScreenDisplays& displays, int count);
bool SyntheticFailRunningCaptures(IScreenDisplays& displays);

}  // namespace zem::screen

namespace zem::screen {

// One-shot reads of root-window rectangles for a thread that picks a new
// rectangle at every picture (the magnifier reads only the area it shows).
// Over X: the same MIT-SHM get-image of the root as the capture thread, on
// a connection of its own, into one shared segment as large as the root.
class IRectCapture {
public:
    virtual ~IRectCapture() = default;
    // Reads width x height root pixels at (x, y) into `dst` (B, G, R, A,
    // alpha 255, rows width x 4 bytes apart), the pointer drawn in when the
    // reader was opened with it. false when the read failed (a rectangle
    // outside the root or larger than it, a display gone); the reader stays
    // usable. One thread at a time.
    virtual bool CaptureRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* dst) = 0;
    // The pointer in root pixels, read on this reader's own connection, so
    // a capture thread need not ask the main thread. false when unknown.
    virtual bool PointerPosition(int32_t& x, int32_t& y) = 0;
};

// A rectangle reader of the displays backend `displays`; null with a reason
// when it cannot capture. Main thread; the reader may then move to another
// thread and outlive a replaced backend.
std::unique_ptr<IRectCapture> OpenRectCapture(IScreenDisplays& displays, bool cursor, std::string* error);

}  // namespace zem::screen
