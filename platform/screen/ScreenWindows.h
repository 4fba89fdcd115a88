#pragma once
// The top-level windows of the desktop for window recording: the list in
// stacking order, the window under a point, a reader of one window's
// picture that keeps working while other windows cover it, and a passive
// watcher of left clicks that picks a window.
//
// "A window" is the top-level frame the window manager put around a client
// (the root's child holding it; the client itself without a reparenting
// window manager), so its picture includes the title bar.
//
// Backends: X through XCB (screen_window_xcb.cpp: EWMH names, Composite
// for covered windows, MIT-SHM reads, XInput 2 raw clicks) and a synthetic
// one whose windows a test describes (screen_windows.cpp), with resizing,
// moving and closing, and HiDPI scales X cannot show.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zem::screen {

constexpr size_t kWindowNameBytes = 255;  // a title's bytes at most

struct ScreenWindow {
    uint32_t id = 0;      // the top-level frame (the recorded window)
    uint32_t client = 0;  // the application's window inside it
    std::string name;     // valid UTF-8, at most kWindowNameBytes
    uint32_t pid = 0;     // the owner's _NET_WM_PID; 0 when it says none
    // The frame's rectangle in root coordinates, points (y downwards).
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Reads of one window's picture on a capture thread (one thread at a time).
class IWindowGrabber {
public:
    virtual ~IWindowGrabber() = default;
    // Reads the whole window, or the rectangle (x, y, w, h, pixels of the
    // window's picture) when `rect` is given, into `out` as packed B, G, R,
    // A pixels with alpha 255; `width`/`height` say the size read. false
    // once the window was resized, unmapped or destroyed, or a read failed;
    // every later call then fails too.
    virtual bool Grab(const int32_t* rect, std::vector<uint8_t>& out, int32_t& width, int32_t& height) = 0;
    // The window's picture size in pixels when the reader was opened.
    virtual int32_t pixelWidth() const = 0;
    virtual int32_t pixelHeight() const = 0;
};

// A left click seen by the click watcher: root position and the Shift state.
using WindowClickFn = std::function<void(int32_t x, int32_t y, bool shift)>;

class IScreenWindows {
public:
    virtual ~IScreenWindows() = default;
    // Mapped top-level windows, bottom to top; empty when no server answers.
    virtual std::vector<ScreenWindow> List() = 0;
    // The top-level window at root point (x, y), 0 over the bare desktop.
    virtual uint32_t WindowAt(int32_t x, int32_t y) = 0;
    // A reader of window `id`; null with a reason when it is not listed or
    // cannot be read. Any thread.
    virtual std::unique_ptr<IWindowGrabber> OpenGrabber(uint32_t id, std::string* error) = 0;
    // Whether a covered window is read whole (Composite); without it only
    // the visible part of the window is read from the screen.
    virtual bool ReadsCoveredWindows() = 0;
    // Starts watching left clicks anywhere (the click still reaches the
    // window under it); onClick runs on the watcher's own thread. Replaces
    // a running watch. false when no watch can run.
    virtual bool StartClickWatch(WindowClickFn onClick) = 0;
    // Ends the watch and waits for its thread; no click is reported after.
    virtual void StopClickWatch() = 0;
};

// The rectangle a window grabber reads: `rect` (x, y, w, h) or, when null,
// the whole width x height picture. false when it is empty or reaches
// outside the picture.
bool WindowReadRect(const int32_t* rect, int32_t width, int32_t height, int32_t out[4]);

// `bytes` as a window title: invalid UTF-8 sequences dropped, cut to at
// most `maxBytes` on a character boundary.
std::string WindowTitleUtf8(std::string_view bytes, size_t maxBytes = kWindowNameBytes);
// Latin-1 (the ICCCM STRING type) as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);

// The X backend of DISPLAY (a backend listing nothing when no server answers).
std::unique_ptr<IScreenWindows> CreateXcbWindows();

// A synthetic backend: windows with pixels `scale` times their points.
// Pictures are numbered: blue = the picture's number (low byte), green =
// x & 0xFF, red = y & 0xFF of the pixel within the window's picture.
std::unique_ptr<IScreenWindows> CreateSyntheticWindows(std::vector<ScreenWindow> windows, double scale = 1.0);
// Synthetic only: change a window as a user would (false for another
// backend or an unknown window). A reader of a resized or closed window
// fails from its next read; a move keeps it going.
bool SyntheticMoveWindow(IScreenWindows& windows, uint32_t id, int32_t x, int32_t y);
bool SyntheticResizeWindow(IScreenWindows& windows, uint32_t id, int32_t width, int32_t height);
bool SyntheticCloseWindow(IScreenWindows& windows, uint32_t id);
// Synthetic only: reports a click to the running watch; false when none runs.
bool SyntheticClick(IScreenWindows& windows, int32_t x, int32_t y, bool shift);

// The process-wide windows backend, opened on first use (synthetic when a
// test installed one with ReplaceWindows, else X). Null reopens.
IScreenWindows& Windows();
void ReplaceWindows(std::unique_ptr<IScreenWindows> windows);

}  // namespace zem::screen
