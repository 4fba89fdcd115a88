#pragma once
// Window and window-area recording in the controller: picking a window with
// a click after the recording dialog, looking it up, confirming, and the
// start and end of a recording fed by the recorder's window capture
// (ScreenRecWindow.h). The start, limits, loop, names and end otherwise are
// the display recording's (ScreenRecControl).
//
// The controller owns one WindowRec beside its ScreenRecControl and hands
// the recording control's window links to it. Every method runs on the
// main thread except DlgThread_FullWindowRec (a dialog thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "DisplayRecords.h"
#include "ScreenRecControl.h"

namespace zem::screen {
class IScreenWindows;
class IScreenDisplays;
}  // namespace zem::screen

namespace screnvo {

class IScrenvoHost;

extern const char kWindowNotFound[];       // no window under the click
extern const char kWindowStartQuestion[];  // asked before a whole-window recording

// The clicked window (one record per WindowRec; the controller points at
// it after a click that found a window).
struct tagMyWindowInfo {
    char name[256];        // title, UTF-8, at most 255 bytes, zero-filled
    uint32_t windowId;     // the top-level frame
    int32_t displayNo;     // the display holding the click (0 when none does)
    double windowRect[4];  // x, y, width, height in points, relative to that display's top-left corner
    double areaRect[4];    // what is recorded: the window rectangle, or an area relative to the window
};

struct WindowRecLinks {
    // Backends; null: zem::screen::Windows() and Displays().
    zem::screen::IScreenWindows* windows = nullptr;
    zem::screen::IScreenDisplays* displays = nullptr;
    // Brings the program's windows to the front (after a click).
    std::function<void()> raiseProgram;
    // Refreshes the status item ("picking a window" shows there).
    std::function<void()> setupStatusItem;
    // The recorder's capture clock and picture hand-over; empty: the real
    // ones (see WindowCaptureLinks).
    std::function<uint32_t()> tick;
    std::function<void(tagScreenRecState* st, const uint8_t* pixels, int32_t stride, uint32_t tick, int32_t width,
                       int32_t height)>
        putFrame;
};

class WindowRec {
public:
    // `control` and `host` must outlive this. The display table and the
    // overlay come from the control's links.
    WindowRec(IScrenvoHost& host, ScreenRecControl& control, WindowRecLinks links = {});
    ~WindowRec();
    WindowRec(const WindowRec&) = delete;
    WindowRec& operator=(const WindowRec&) = delete;

    // Installs (true) or removes the click watcher; refreshes the status item.
    void setMouseClickMonitorforWindowCapture(bool on);
    // A left click at root point (x, y) while picking: takes the window.
    void globalMouseLeftForWindowCapture(int32_t x, int32_t y, bool shift);
    // The window at root point (x, y) with its display; NULL when the point
    // holds no listed window.
    tagMyWindowInfo* getMyWindowInfo(int32_t x, int32_t y);
    // The window's current bounds (points, root coordinates); all zero and
    // false when it is not listed.
    bool getWindowRectFromID(uint32_t windowId, double rect[4]);
    // Whether `rect` (points, scaled by 2 on a HiDPI entry) lies inside
    // display table entry displayNo + 1.
    bool isOnDisplay(const double rect[4], int32_t displayNo);
    void DlgThread_FullWindowRec();
    void screenRec_StartWindowRec();
    void screenRec_StartWindowAreaRec(const double rect[4]);
    // The start timer's window start; false (after its message) when
    // nothing started.
    bool startWindowRec();
    void endWindowRec();
    // The recorder's window-changed flag (the recording timer ends on it).
    bool windowChanged() const;

    bool isPicking() const { return m_Picking.load(); }
    bool windowSoundOnly() const { return m_WindowSoundOnly; }
    void clearWindowSoundOnly() { m_WindowSoundOnly = false; }
    const tagMyWindowInfo* windowInfo() const { return m_WindowInfo; }
    // Takes window `windowId` as if it had been clicked (tests, the
    // harness); false when it is not listed.
    bool pickWindow(uint32_t windowId, bool shift);
    // Only looks window `windowId` up as the clicked one (an area
    // recording of it follows with screenRec_StartWindowAreaRec).
    bool selectWindow(uint32_t windowId);

private:
    zem::screen::IScreenWindows& windows();
    zem::screen::IScreenDisplays& displays();
    // The record of listed window `id` with the display holding (x, y).
    tagMyWindowInfo* windowInfoAt(uint32_t id, int32_t x, int32_t y);
    void takeWindow(tagMyWindowInfo* info, bool shift);
    void armWindowStart();

    IScrenvoHost& m_Host;
    ScreenRecControl& m_Control;
    WindowRecLinks m_Links;
    std::atomic<bool> m_Picking{false};
    bool m_WindowSoundOnly = false;
    // The record of the window found last; m_WindowInfo points at it after
    // a click or a pick that found one.
    tagMyWindowInfo m_MyWindowInfo{};
    tagMyWindowInfo* m_WindowInfo = nullptr;
    uint32_t m_Client = 0;                     // the picked window's application window (its sound)
    tagScreenRecState* m_Capturing = nullptr;  // the recorder the window capture feeds
    // Each watcher gets a number; a click posted by a watcher that was
    // replaced or removed meanwhile is dropped.
    std::shared_ptr<std::atomic<uint32_t>> m_WatchEra = std::make_shared<std::atomic<uint32_t>>(0);
};

}  // namespace screnvo
