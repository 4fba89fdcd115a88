// The window capture thread: one picture per frame slot while the recorder
// has a free buffer, the area rules, fitting to the source size, and the
// end of the capture when the window changes.

#include "ScreenRecWindow.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BmpUtil.h"
#include "CaptureState.h"
#include "Que.h"
#include "ScreenRec.h"
#include "ScreenWindows.h"
#include "winport.h"

namespace screnvo {

namespace {

// Captures the pictures of one window on a thread of its own and hands them to the recorder
// through links.putFrame. ScreenRec_StartWindowCapture ends an earlier capture, opens a grabber,
// and starts the thread; the loop grabs, cuts and scales until a stop is requested or the window
// no longer fits. The running capture sits in one slot of the shared capture state, guarded by
// m_CaptureLock, so a single one exists at a time. ScreenRec_EndWindowCapture must be called even
// after the loop ended by itself, because it joins the thread.
tagCaptureWindow& Window() { return CaptureState().m_Window; }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ScreenRec_WindowListThread(tagScreenRecState* st, tagWindowCapture& cap);

}  // namespace

// Returns the shared picture buffer, which grows when needed and never shrinks here, so old pixels
// remain in it. A later call with a larger size may move the data. Negative sizes count as 0, and
// widening to size_t before multiplying avoids int overflow: 1920 by 1080 needs 8294400 bytes.
std::vector<uint8_t>& ScreenRec_GetBitmapContext(int32_t width, int32_t height)
{
    const size_t need = size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4;
    std::vector<uint8_t>& context = Window().m_BitmapContext;
    if (context.size() < need) context.resize(need);
    return context;
}

// Copies a rectangle into a tightly packed dst and sets every fourth byte to 255. Bounds are not
// checked, so the caller must keep the rectangle inside the image. With x 10 and y 20 the first
// row starts at 20 * stride + 40.
void ScreenRec_ImageToPixels(const uint8_t* image, int32_t stride, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint8_t* dst)
{
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* src = image + size_t(y + r) * size_t(stride) + size_t(x) * 4;
        uint8_t* out = dst + size_t(r) * size_t(width) * 4;
        std::memcpy(out, src, size_t(width) * 4);
        for (int32_t c = 0; c < width; ++c) out[c * 4 + 3] = 255;
    }
}

bool ScreenRec_StartWindowCapture(tagScreenRecState* st, uint32_t windowId, const double area[4],
                                  const WindowCaptureLinks& links)
{
    if (!st || !area) return false;
    // The old thread must be joined before captureStopRequest is cleared below; otherwise it could
    // miss its request and run on.
    ScreenRec_EndWindowCapture(st);
    st->windowId = windowId;
    std::memcpy(st->areaRect, area, sizeof st->areaRect);
    st->captureStopRequest = 0;
    st->windowChanged = 0;
    st->windowCaptureActive = 0;
    auto cap = std::make_unique<tagWindowCapture>();
    cap->links = links;
    if (!cap->links.tick) cap->links.tick = [] { return GetTickCount(); };
    if (!cap->links.putFrame)
        cap->links.putFrame = [](tagScreenRecState* s, const uint8_t* px, int32_t stride, uint32_t tick, int32_t w,
                                 int32_t h) { ScreenRec_PutFrame(s, px, stride, tick, w, h); };
    zem::screen::IScreenWindows& windows = links.windows ? *links.windows : zem::screen::Windows();
    std::string error;
    cap->grabber = windows.OpenGrabber(windowId, &error);
    if (!cap->grabber) {
        fprintf(stderr, "Screnvo: the window capture did not start: %s\n", error.c_str());
        return false;
    }
    // The negated comparison also rejects a NaN frame rate. The loop divides by the rate and sizes
    // its frame from the source, so neither may be zero.
    if (st->srcWidth < 1 || st->srcHeight < 1 || st->windowWidth < 1 || st->windowHeight < 1 || !(st->frameRate > 0))
        return false;
    // Set before the thread exists, so that the thread's own final clearing cannot be overwritten.
    st->windowCaptureActive = 1;
    tagCaptureWindow& window = Window();
    std::lock_guard<std::mutex> lock(window.m_CaptureLock);
    window.m_Capture = std::move(cap);
    window.m_Capture->thread = std::thread([st, c = window.m_Capture.get()] { ScreenRec_WindowListThread(st, *c); });
    return true;
}

// Takes the capture out of the slot under the lock but joins outside it; a second call finds the
// slot empty and returns. It must not run on the capture thread, which would then join itself.
void ScreenRec_EndWindowCapture(tagScreenRecState* st)
{
    std::unique_ptr<tagWindowCapture> cap;
    {
        std::lock_guard<std::mutex> lock(Window().m_CaptureLock);
        cap = std::move(Window().m_Capture);
    }
    if (!cap) return;
    // The thread sees the request at its next frame and clears
    // windowCaptureActive as its last step: the join waits for both.
    if (st) st->captureStopRequest = 1;
    if (cap->thread.joinable()) cap->thread.join();
}

namespace {

// The capture thread's loop; `cap` lives until the thread was joined.
void ScreenRec_WindowListThread(tagScreenRecState* st, tagWindowCapture& cap)
{
    const WindowCaptureLinks& links = cap.links;
    zem::screen::IWindowGrabber& grabber = *cap.grabber;

    const double interval = 1000.0 / st->frameRate;
    const uint32_t start = links.tick();
    const int32_t srcW = st->srcWidth, srcH = st->srcHeight;
    std::vector<uint8_t> frame(size_t(srcW) * size_t(srcH) * 4);
    // areaRect is in points; with hiDpi an area 400 points wide becomes 800 pixels.
    const int32_t s = st->hiDpi ? 2 : 1;
    const double* area = st->areaRect;
    // The area in pixels of the window's picture.
    const int32_t ax = int32_t(area[0] * s), ay = int32_t(area[1] * s);
    const int32_t aw = int32_t(area[2] * s), ah = int32_t(area[3] * s);
    const bool whole = aw == st->windowWidth && ah == st->windowHeight;
    bool poolUsed = false;
    uint32_t lastSlot = 0;
    std::vector<uint8_t> cut;
    while (!st->captureStopRequest.load()) {
        // Unsigned subtraction keeps the elapsed time right when the tick wraps. At 30 frames a
        // second the interval is about 33.3 ms, so 100 ms gives slot 3 or its neighbour by
        // rounding, and slot 0 yields no picture.
        const auto slot = uint32_t(double(links.tick() - start) / interval);
        if (slot == lastSlot) {
            SleepMs(1);
            ++st->idleWaits;
            continue;
        }
        // Going from slot 2 to slot 5 adds two dropped slots, 3 and 4.
        st->droppedSlots += slot - lastSlot - 1;
        ++st->writtenSlots;
        bool changed = false;
        if (st->freeFrames->GetContentNum() > 0) {
            std::vector<uint8_t>& image = ScreenRec_GetBitmapContext(st->windowWidth, st->windowHeight);
            int32_t w = 0, h = 0;
            bool got = false;
            bool readWhole = whole;
            if (!whole) {
                double rect[4] = {0, 0, 0, 0};
                // Without a windowRect link an area capture ends here as changed.
                if (!links.windowRect || !links.windowRect(st->windowId, rect)) {
                    changed = true;
                } else if (int32_t(rect[2] * s) != st->windowWidth || int32_t(rect[3] * s) != st->windowHeight) {
                    changed = true;
                } else {
                    // The area is relative to the window: a window at 300, 200 with an area at 10,
                    // 20 is tested at 310, 220. The grab itself keeps window coordinates.
                    const double onScreen[4] = {rect[0] + area[0], rect[1] + area[1], area[2], area[3]};
                    if (links.isOnDisplay && links.isOnDisplay(onScreen, st->displayNo)) {
                        const int32_t r[4] = {ax, ay, aw, ah};
                        got = grabber.Grab(r, image, w, h);
                        changed = !got || w != aw || h != ah;
                    } else {
                        readWhole = true;
                    }
                }
            }
            if (!changed && readWhole) {
                got = grabber.Grab(nullptr, image, w, h);
                changed = !got || w != st->windowWidth || h != st->windowHeight;
            }
            if (!changed) {
                const uint8_t* pic = image.data();
                if (w != aw || h != ah) {
                    // The area cut out of the whole picture (kept inside it).
                    if (int64_t(ax) + aw > w || int64_t(ay) + ah > h || ax < 0 || ay < 0) {
                        changed = true;
                    } else {
                        cut.resize(size_t(aw) * size_t(ah) * 4);
                        ScreenRec_ImageToPixels(image.data(), w * 4, ax, ay, aw, ah, cut.data());
                        pic = cut.data();
                    }
                    w = aw;
                    h = ah;
                }
                if (!changed) {
                    // A picture of 801 by 601 passes for a source of 800 by 600; its stride stays
                    // 3204, which skips the extra column.
                    if (w >= srcW && h >= srcH && w - srcW <= 1 && h - srcH <= 1) {
                        // Equal, or the source size made even: the last
                        // column or row is left out, nothing is scaled.
                        links.putFrame(st, pic, w * 4, links.tick(), srcW, srcH);
                    } else {
                        if (w == 2 * srcW && h == 2 * srcH) {
                            CBmpUtil::Raw_HalfSIMD(reinterpret_cast<const uint32_t*>(pic), w, h,
                                                   reinterpret_cast<uint32_t*>(frame.data()));
                        } else {
                            CBmpUtil::StretchRGB32(pic, w, h, frame.data(), srcW, srcH);
                            poolUsed = true;
                        }
                        links.putFrame(st, frame.data(), srcW * 4, links.tick(), srcW, srcH);
                    }
                }
            }
        }
        // Advanced even when no buffer was free, so a missed slot is not tried again.
        lastSlot = slot;
        if (changed) {
            st->windowChanged = 1;
            break;
        }
    }
    if (poolUsed) CBmpUtil::YV12CommandThread_End();
    st->windowCaptureActive = 0;
}

}  // namespace

}  // namespace screnvo
