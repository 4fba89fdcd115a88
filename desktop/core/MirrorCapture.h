#pragma once
// The magnifier's capture thread. At every tick it reads the pointer on its
// own connection, finds the display under it in its copy of the display
// table, advances the dead-zone following (MirrorArea) for the view's
// current size and ratio, reads only the part of the area that lies on the
// display, and replaces the newest picture with it. The main thread takes
// the newest picture when it draws; an undrawn picture is simply replaced,
// so the capture thread never waits for the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MirrorArea.h"

namespace zem::screen {
class IRectCapture;
class IScreenDisplays;
}  // namespace zem::screen

namespace screnvo {

// One picture and the geometry it was taken with: `pixels` holds the texel
// rectangle of `rect` ((tx1 - tx0) x (ty1 - ty0) B, G, R, A pixels, no row
// padding); empty when the area held no pixel of the display.
struct MirrorPicture {
    std::vector<uint8_t> pixels;
    MirrorAreaRect rect;
    int display = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    double ratio = 1.0;
    uint64_t serial = 0;  // 1 for the first picture of a capture
};

// What a capture is started with, taken on the main thread.
struct MirrorCaptureParams {
    MirrorDisplays displays;
    int intervalMs = 16;
    bool cursor = false;  // Mirror_Pointer
};

// The display table and the layer's outputs now, with Mirror_HiDPICapture.
// Main thread.
MirrorDisplays MirrorDisplaysNow(zem::screen::IScreenDisplays& layer);

class CMirrorCapture {
public:
    // Runs on the capture thread after a new picture replaced an older one,
    // only when the previous notice has been answered by takePicture (so a
    // busy main thread gets one notice, not a queue of them).
    using Notify = std::function<void()>;

    // Starts the thread over `reader`. The view size starts at 0 (nothing
    // is read until setView).
    CMirrorCapture(std::unique_ptr<zem::screen::IRectCapture> reader, const MirrorCaptureParams& params, Notify notify);
    // Stops the thread (see stop).
    ~CMirrorCapture();
    CMirrorCapture(const CMirrorCapture&) = delete;
    CMirrorCapture& operator=(const CMirrorCapture&) = delete;

    // Stops the thread and waits for it up to `waitMs`; a thread still
    // blocked in a read after that is left to end on its own, and whatever
    // it reads then is thrown away. Main thread.
    void stop(int waitMs = 1000);

    // The view's size (points, or pixels when it draws at pixel resolution),
    // the magnification and the free zone, for the next ticks. Any thread.
    void setView(int32_t width, int32_t height, double ratio, double freeZone);

    // The newest picture (null before the first) and whether it is new
    // since the last call; re-arms the notice. Main thread.
    std::shared_ptr<const MirrorPicture> takePicture(bool* isNew = nullptr);

    // Pictures stored and ticks whose read failed since the start.
    uint64_t pictures() const;
    uint64_t failedReads() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace screnvo
