// Window recording in the controller: the click, the lookup, the
// confirmation and the start and end of the recording.

#include "WindowRec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FileTree.h"
#include "ScreenDisplays.h"
#include "ScreenRec.h"
#include "ScreenRecWindow.h"
#include "ScreenWindows.h"
#include "ScrenvoHost.h"
#include "winport.h"

namespace screnvo {

const char kWindowNotFound[] = "ウインドウの識別が出来ませんでした";
const char kWindowStartQuestion[] = "収録を開始しますか？";

namespace {

constexpr int kMaxLookupDisplays = 10;

// Lets a link that was left empty be skipped, since calling an empty std::function would throw.
template <typename F, typename... A>
void CallIf(const F& f, A&&... args)
{
    if (f) f(std::forward<A>(args)...);
}

}  // namespace

WindowRec::WindowRec(IScrenvoHost& host, ScreenRecControl& control, WindowRecLinks links)
    : m_Host(host), m_Control(control), m_Links(std::move(links))
{
}

WindowRec::~WindowRec()
{
    if (m_Picking) windows().StopClickWatch();
    // A recording still running at the controller's end is closed here,
    // while the control it shares the recorder with still exists.
    if (m_Capturing) {
        // The capture thread must have ended before the recorder it feeds is closed.
        ScreenRec_EndWindowCapture(m_Capturing);
        m_Control.closeRecorder();
    }
}

zem::screen::IScreenWindows& WindowRec::windows()
{
    return m_Links.windows ? *m_Links.windows : zem::screen::Windows();
}

zem::screen::IScreenDisplays& WindowRec::displays()
{
    return m_Links.displays ? *m_Links.displays : zem::screen::Displays();
}

// ---- Picking ----

void WindowRec::setMouseClickMonitorforWindowCapture(bool on)
{
    // Counted up on removal as well as on installation: a watcher started as 1 is stopped by
    // raising the number to 2, so a click it had already posted no longer matches.
    const uint32_t era = ++*m_WatchEra;
    if (on) {
        // The watcher's thread posts the click; one that comes after the
        // watch was removed or replaced is dropped on the main thread.
        auto eraNow = m_WatchEra;
        // The callback keeps its own share of the counter and its own number, and passes both on
        // to the main thread, where they are compared.
        m_Picking = windows().StartClickWatch([this, eraNow, era](int32_t x, int32_t y, bool shift) {
            m_Host.postToMainThread([this, eraNow, era, x, y, shift] {
                if (eraNow->load() != era || !m_Picking) return;
                globalMouseLeftForWindowCapture(x, y, shift);
            });
        });
        if (!m_Picking) fprintf(stderr, "Screnvo: clicks cannot be watched; no window can be picked\n");
    } else if (m_Picking) {
        windows().StopClickWatch();
        m_Picking = false;
    }
    CallIf(m_Links.setupStatusItem);
}

void WindowRec::globalMouseLeftForWindowCapture(int32_t x, int32_t y, bool shift)
{
    // Picking ends with the first click, before the lookup, so a second click already queued is
    // dropped even if this one finds no window.
    setMouseClickMonitorforWindowCapture(false);
    m_Control.killRecTimer(0);
    tagMyWindowInfo* info = getMyWindowInfo(x, y);
    m_WindowInfo = info;
    if (!info) {
        m_Host.messageBox(kWindowNotFound, 1);
        return;
    }
    takeWindow(info, shift);
}

bool WindowRec::selectWindow(uint32_t windowId)
{
    double rect[4];
    // The window's top-left corner stands in for the click point, so it decides which display the
    // window is counted on. When the window is not listed the selection becomes null and the
    // earlier one is lost.
    m_WindowInfo = getWindowRectFromID(windowId, rect) ? windowInfoAt(windowId, int32_t(rect[0]), int32_t(rect[1]))
                                                       : nullptr;
    return m_WindowInfo != nullptr;
}

bool WindowRec::pickWindow(uint32_t windowId, bool shift)
{
    if (!selectWindow(windowId)) return false;
    takeWindow(m_WindowInfo, shift);
    return true;
}

// Shows the window on an overlay, then hands over to a dialog thread: one for choosing an area, or
// one that only asks whether to start.
void WindowRec::takeWindow(tagMyWindowInfo* info, bool shift)
{
    if (shift && m_Control.m_Machine.osMajorVersion() >= 13) m_WindowSoundOnly = true;
    CallIf(m_Links.raiseProgram);
    IRecController& controller = m_Control.m_Controller;
    std::unique_ptr<IRecAreaOverlay> overlay = controller.makeOverlay();
    if (overlay) {
        overlay->createWindow(info->displayNo);
        overlay->setRect(info->windowRect);
    }
    if (m_Control.m_RecMode.areaset) {
        if (overlay) overlay->killWindow();
        overlay = controller.makeOverlay();
        // An area cannot be chosen without the overlay.
        if (!overlay) return;
        overlay->createWindow(info->displayNo);
        overlay->setSubArea(info->windowRect);
        // The overlay still held by the control is closed before the new one replaces it, and the
        // new one is in place before the dialog thread starts.
        m_Control.closeOverlay();
        m_Control.m_Overlay = std::move(overlay);
        m_Host.startDialogThread([this] { m_Control.DlgThread_AreaSel(); });
        return;
    }
    m_Control.closeOverlay();
    m_Control.m_Overlay = std::move(overlay);
    m_Host.startDialogThread([this] { DlgThread_FullWindowRec(); });
}

tagMyWindowInfo* WindowRec::getMyWindowInfo(int32_t x, int32_t y)
{
    const uint32_t id = windows().WindowAt(x, y);
    return id ? windowInfoAt(id, x, y) : nullptr;
}

tagMyWindowInfo* WindowRec::windowInfoAt(uint32_t id, int32_t x, int32_t y)
{
    // These values stay when no display holds the point: display 0 with origin 0, 0, which leaves
    // the window rectangle in root coordinates.
    int32_t displayNo = 0, originX = 0, originY = 0;
    int n = 0;
    for (const zem::screen::ScreenOutput& o : displays().ListOutputs()) {
        // Inactive outputs do not use up a number, so displayNo counts active outputs only.
        if (!o.active) continue;
        if (n >= kMaxLookupDisplays) break;
        // The right and bottom edges are exclusive: a display at x 0 and 1920 wide holds 1919,
        // while 1920 belongs to a neighbour starting there.
        if (x >= o.x && y >= o.y && x < o.x + int32_t(o.width) && y < o.y + int32_t(o.height)) {
            displayNo = n;
            originX = o.x;
            originY = o.y;
            break;
        }
        ++n;
    }
    for (const zem::screen::ScreenWindow& w : windows().List()) {
        if (w.id != id) continue;
        // The single record is reused, so pointers returned earlier show the new window too; if
        // the id is not listed, the record keeps its old contents.
        tagMyWindowInfo& info = m_MyWindowInfo;
        info = tagMyWindowInfo{};
        // The record has just been zeroed and at most 255 bytes are copied, so the name always
        // ends in a zero.
        std::memcpy(info.name, w.name.data(), std::min(w.name.size(), sizeof info.name - 1));
        info.windowId = w.id;
        info.displayNo = displayNo;
        // Root to display coordinates: a window at x 2000 on a display starting at 1920 is stored
        // as 80.
        info.windowRect[0] = w.x - originX;
        info.windowRect[1] = w.y - originY;
        info.windowRect[2] = w.width;
        info.windowRect[3] = w.height;
        std::copy(info.windowRect, info.windowRect + 4, info.areaRect);
        m_Client = w.client ? w.client : w.id;
        return &info;
    }
    return nullptr;
}

bool WindowRec::getWindowRectFromID(uint32_t windowId, double rect[4])
{
    std::fill(rect, rect + 4, 0.0);
    for (const zem::screen::ScreenWindow& w : windows().List()) {
        if (w.id != windowId) continue;
        rect[0] = w.x;
        rect[1] = w.y;
        rect[2] = w.width;
        rect[3] = w.height;
        return true;
    }
    return false;
}

bool WindowRec::isOnDisplay(const double rect[4], int32_t displayNo)
{
    tagDisplayTableItem e{};
    if (!m_Control.m_Machine.displayEntry(displayNo, e)) return false;
    // The rectangle is scaled before it is compared with the entry. On a HiDPI entry at x 0 and
    // 2880 wide, a window at 100 with width 1300 spans 200 to 2800 and fits; touching an edge
    // still counts as inside.
    const double s = e.hidpi ? 2 : 1;
    return rect[0] * s >= e.x && (rect[0] + rect[2]) * s <= e.x + e.width && rect[1] * s >= e.y &&
           (rect[1] + rect[3]) * s <= e.y + e.height;
}

// ---- Starting ----

void WindowRec::DlgThread_FullWindowRec()
{
    // The wait for the answer happens on the dialog thread; everything that touches the control is
    // posted to the main thread.
    const int answer = m_Host.messageBox(kWindowStartQuestion, 2);
    m_Host.postToMainThread([this, answer] {
        // The overlay goes whatever the answer was; only answer 1 leads to a start.
        m_Control.closeOverlay();
        if (answer == 1) screenRec_StartWindowRec();
    });
}

// Opens nothing itself: it selects timer mode 2 and sets timer 0, so the start comes later from
// the timer, through startWindowRec.
void WindowRec::armWindowStart()
{
    m_Control.m_TimerMode = 2;
    m_Control.killRecTimer(1);
    m_Control.setRecTimer(0, 100);
}

void WindowRec::screenRec_StartWindowRec()
{
    m_Control.m_RecKind = 0;
    if (m_WindowInfo) std::copy(m_WindowInfo->windowRect, m_WindowInfo->windowRect + 4, m_WindowInfo->areaRect);
    armWindowStart();
}

// The rectangle is taken unchecked; startWindowRec refuses a width or height below 1.
void WindowRec::screenRec_StartWindowAreaRec(const double rect[4])
{
    m_Control.m_RecKind = 1;
    m_Control.closeOverlay();
    if (m_WindowInfo) std::copy(rect, rect + 4, m_WindowInfo->areaRect);
    armWindowStart();
}

bool WindowRec::startWindowRec()
{
    const tagRecMode& m = m_Control.m_RecMode;
    std::string path;
    if (!m_Control.prepareOutputPath(path)) return false;
    tagDisplayTableItem entry{};
    const bool hasEntry = m_WindowInfo && m_Control.m_Machine.displayEntry(m_WindowInfo->displayNo, entry);
    // Without a selected window the size is 0, so the check below also guarantees that
    // m_WindowInfo is not null for the rest of the method. Fractions are cut, so a width of 0.9 is
    // refused as well.
    const int32_t width = m_WindowInfo ? int32_t(m_WindowInfo->areaRect[2]) : 0;
    const int32_t height = m_WindowInfo ? int32_t(m_WindowInfo->areaRect[3]) : 0;
    if (width < 1 || height < 1) {
        m_Host.messageBox(kRecCaptureStartFailed, 1);
        return false;
    }
    const bool hiDpiDisplay = hasEntry && entry.hidpi;
    int32_t srcW = 0, srcH = 0, outW = 0, outH = 0;
    // Fits the area into the fixed output size with its proportions kept, using the smaller ratio.
    // An area of 1000 x 500 for 1280 x 720 has ratios 1.28 and 1.44, giving a 1280 x 640 source;
    // 500 x 1000 gives 360 x 720. The output size stays 1280 x 720 in both cases.
    if (m.outres) {
        const double rx = double(m.outwidth) / width;
        const double ry = double(m.outheight) / height;
        if (rx > ry) {
            srcW = int32_t(ry * width);
            srcH = m.outheight;
        } else {
            srcW = m.outwidth;
            srcH = int32_t(rx * height);
        }
        outW = m.outwidth;
        outH = m.outheight;
    } else {
        // Doubling needs both the setting and a HiDPI display: 800 x 600 points then become 1600 x
        // 1200, otherwise the size in points is used.
        const int32_t k = (m.hidpi && hiDpiDisplay) ? 2 : 1;
        srcW = outW = width * k;
        srcH = outH = height * k;
    }
    // -1 means no zem output; otherwise zem3 moves the type up by 4, so type 1 becomes 5.
    const int32_t zemType = m.zemout ? m.zemtype + (m.zem3 ? 4 : 0) : -1;
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), srcW, srcH, outW, outH, m.quality, m.audio, zemType, m.adpcm,
                                           m.framerate);
    if (!st) {
        m_Host.messageBox(kRecCaptureStartFailed, 1);
        return false;
    }
    // The capture start reads these fields, so they must be filled in first. The window size is
    // doubled by the display's HiDPI state alone, whatever the recording's hidpi setting says.
    st->windowWidth = int32_t(m_WindowInfo->windowRect[2]);
    st->windowHeight = int32_t(m_WindowInfo->windowRect[3]);
    st->hiDpi = 0;
    st->displayNo = m_WindowInfo->displayNo;
    if (hiDpiDisplay) {
        st->windowWidth *= 2;
        st->windowHeight *= 2;
        st->hiDpi = 1;
    }
    WindowCaptureLinks cl;
    cl.windows = &windows();
    // The links hold a pointer to this object, so the capture must end before the object does; the
    // destructor sees to that.
    cl.windowRect = [this](uint32_t id, double rect[4]) { return getWindowRectFromID(id, rect); };
    cl.isOnDisplay = [this](const double rect[4], int32_t no) { return isOnDisplay(rect, no); };
    cl.tick = m_Links.tick;
    cl.putFrame = m_Links.putFrame;
    // A window gone since the click (or one that cannot be read) starts
    // nothing: the recorder that was opened for it is closed again.
    if (!ScreenRec_StartWindowCapture(st, m_WindowInfo->windowId, m_WindowInfo->areaRect, cl)) {
        ScreenRec_Close(st);
        // In preview-only mode nothing is deleted at the path.
        if (!m.onlypreview) DeleteFile(path.c_str());
        m_Host.messageBox(kRecCaptureStartFailed, 1);
        return false;
    }
    // Set only once the capture runs, so after a failed start endWindowRec and the destructor have
    // nothing to end.
    m_Capturing = st;
    m_Control.recorderOpened(st, path);
    // The application window is passed only if sound was limited to the window at the pick;
    // otherwise 0 is.
    m_Control.startWindowSound(m_WindowSoundOnly ? m_Client : 0);
    return true;
}

void WindowRec::endWindowRec()
{
    if (!m_Capturing) return;
    ScreenRec_EndWindowCapture(m_Capturing);
    // Cleared before the recorder is closed, so windowChanged no longer reads its state and a
    // repeated call returns at once.
    m_Capturing = nullptr;
    m_Control.closeRecorder();
    CallIf(m_Links.setupStatusItem);
}

bool WindowRec::windowChanged() const { return m_Capturing && m_Capturing->windowChanged.load() != 0; }

}  // namespace screnvo
