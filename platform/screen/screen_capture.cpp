// The capture thread shared by the backends: pacing at the frame interval,
// scaling to the stream size and the hand-over to the recorder.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "BmpUtil.h"
#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "detail/ScreenGrabber.h"
#include "winport.h"

namespace zem::screen {

std::unique_ptr<detail::IScreenGrabber> IScreenDisplays::OpenGrabber(int32_t, int32_t, int32_t, int32_t, bool,
                                                                     std::string* error)
{
    if (error) *error = "this display backend cannot capture";
    return nullptr;
}

std::unique_ptr<detail::IScreenGrabber> IScreenDisplays::OpenExcludingGrabber(int32_t, int32_t, int32_t, int32_t,
                                                                              std::string* error)
{
    if (error) *error = "this display backend cannot leave windows out";
    return nullptr;
}

namespace {

class CDisplayCapture final : public IDisplayCapture {
public:
    CDisplayCapture(std::unique_ptr<detail::IScreenGrabber> grabber, int32_t pixWidth, int32_t pixHeight,
                    int32_t streamWidth, int32_t streamHeight, double frameRate, bool rawAlpha, CaptureFrameFn onFrame)
        : m_grabber(std::move(grabber)), m_pixWidth(pixWidth), m_pixHeight(pixHeight), m_streamWidth(streamWidth),
          m_streamHeight(streamHeight), m_period(1.0 / frameRate), m_rawAlpha(rawAlpha), m_onFrame(std::move(onFrame))
    {
        if (pixWidth != streamWidth || pixHeight != streamHeight)
            m_scaled.resize(size_t(streamWidth) * size_t(streamHeight) * 4);
    }

    ~CDisplayCapture() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // Reads the first picture on the caller's thread; the thread starts
    // only when that worked.
    bool Start()
    {
        m_firstTick = GetTickCount();
        m_firstTime = std::chrono::steady_clock::now();
        if (!Read()) return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    bool failed() const override { return m_failed.load(); }
    uint64_t frames() const override { return m_frames.load(); }

private:
    // Picture k is due at the start of frame k of the recording, counted
    // from the first picture on the same clock, whatever the work on the
    // pictures before it took: each frame gets the screen of its own time,
    // none two and none a repeat. A little after the frame's start, so the
    // millisecond tick it carries never falls on the frame before. A
    // picture that comes too late for its frame gives way to the frame
    // running then (the recorder repeats the one missed and counts it)
    // instead of catching up in a burst.
    void Run()
    {
        using Clock = std::chrono::steady_clock;
        using Seconds = std::chrono::duration<double>;
        constexpr Seconds kIntoFrame{0.0015};
        const auto due = [&](int64_t k) {
            return m_firstTime + std::chrono::duration_cast<Clock::duration>(k * m_period + kIntoFrame);
        };
        // The frame a tick places a picture in, as the recorder places it.
        const auto frameOfTick = [&](uint32_t t) {
            return static_cast<int64_t>(std::chrono::duration<double>(static_cast<uint32_t>(t - m_firstTick) / 1000.0) /
                                        m_period);
        };
        uint32_t tick = m_firstTick;
        int64_t frame = 0;
        for (;;) {
            // The frame the picture really falls in, by the tick it carries:
            // a wake-up (or a preemption) late past the next frame's start
            // gives this picture to that frame, and the next picture waits
            // for the one after it (two pictures on one frame would be one
            // lost on the recording).
            int64_t taken = frame;
            if (frame > 0) {
                tick = GetTickCount();
                taken = std::max(frame, frameOfTick(tick));
                if (!Read()) {
                    m_failed = true;
                    return;
                }
            }
            Deliver(tick);
            const auto running = static_cast<int64_t>((Clock::now() - m_firstTime - kIntoFrame) / m_period);
            frame = std::max(taken + 1, running);
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_wake.wait_until(lock, due(frame), [this] { return m_stop; })) return;
        }
    }

    bool Read()
    {
        m_pic = m_grabber->GrabShared(m_scratch, size_t(m_pixWidth) * size_t(m_pixHeight) * 4, m_opaque);
        return m_pic != nullptr;
    }

    void Deliver(uint32_t tick)
    {
        // Made opaque in place; always before scaling, so a scaled picture is
        // the one an opaque source gives.
        if (!m_opaque && (!m_rawAlpha || !m_scaled.empty()))
            CBmpUtil::CopyOpaqueRGB32(m_pic, m_pic, size_t(m_pixWidth) * size_t(m_pixHeight));
        const uint8_t* out = m_pic;
        if (!m_scaled.empty()) {
            CBmpUtil::StretchRGB32(m_pic, m_pixWidth, m_pixHeight, m_scaled.data(), m_streamWidth, m_streamHeight);
            out = m_scaled.data();
        }
        m_onFrame(out, m_streamWidth * 4, m_streamWidth, m_streamHeight, tick);
        ++m_frames;
    }

    std::unique_ptr<detail::IScreenGrabber> m_grabber;
    const int32_t m_pixWidth;
    const int32_t m_pixHeight;
    const int32_t m_streamWidth;
    const int32_t m_streamHeight;
    const std::chrono::duration<double> m_period;
    const bool m_rawAlpha;
    CaptureFrameFn m_onFrame;
    // The capture thread's only: the last picture read (the grabber's own
    // memory, or m_scratch for grabbers that copy) and whether it is opaque.
    std::vector<uint8_t> m_scratch;
    uint8_t* m_pic = nullptr;
    bool m_opaque = true;
    std::vector<uint8_t> m_scaled;
    // The first picture's time, as the recording's tick and on the steady
    // clock the schedule waits on.
    uint32_t m_firstTick = 0;
    std::chrono::steady_clock::time_point m_firstTime;
    std::atomic<bool> m_failed{false};
    std::atomic<uint64_t> m_frames{0};
    std::mutex m_lock;  // guards m_stop
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace

int MinFrameIntervalMs(double frameRate)
{
    if (!(frameRate > 0)) return 0;
    return std::max(1, int(std::trunc(1.0 / frameRate * 1000.0)));
}

bool CanExcludeOwnWindows(IScreenDisplays& displays) { return displays.CanExcludeOwnWindows(); }

std::unique_ptr<IDisplayCapture> StartDisplayCapture(IScreenDisplays& displays, const tagStartDisplayRecParam& p,
                                                     CaptureFrameFn onFrame, std::string* error)
{
    auto fail = [error](const std::string& why) -> std::unique_ptr<IDisplayCapture> {
        if (error) *error = why;
        return nullptr;
    };
    const int intervalMs = MinFrameIntervalMs(p.frameRate);
    if (intervalMs <= 0) return fail("frame rate not above 0");
    if (p.streamWidth < 1 || p.streamHeight < 1) return fail("stream size below 1 pixel");
    for (const ScreenOutput& o : displays.ListOutputs()) {
        if (o.id != p.displayId) continue;
        if (!o.active || o.width == 0 || o.height == 0) return fail("display is switched off");
        // Points to pixels: 1 on X, 2 on a synthetic HiDPI display.
        const double sx = double(o.pixelWidth) / o.width;
        const double sy = double(o.pixelHeight) / o.height;
        int32_t x0 = 0, y0 = 0, x1 = int32_t(o.width), y1 = int32_t(o.height);
        if (p.area) {
            // An area reaching past the display is cut to it.
            x0 = std::max(p.x, 0);
            y0 = std::max(p.y, 0);
            x1 = int32_t(std::min<int64_t>(int64_t(p.x) + p.width, o.width));
            y1 = int32_t(std::min<int64_t>(int64_t(p.y) + p.height, o.height));
        }
        if (x1 - x0 < 1 || y1 - y0 < 1) return fail("capture rectangle below 1 pixel");
        const int32_t px = int32_t(std::lround(o.x * sx + x0 * sx));
        const int32_t py = int32_t(std::lround(o.y * sy + y0 * sy));
        const int32_t pw = std::max(1, int32_t(std::lround((x1 - x0) * sx)));
        const int32_t ph = std::max(1, int32_t(std::lround((y1 - y0) * sy)));
        auto grabber = p.excludeOwn && displays.CanExcludeOwnWindows()
                           ? displays.OpenExcludingGrabber(px, py, pw, ph, error)
                           : displays.OpenGrabber(px, py, pw, ph, p.cursor, error);
        if (!grabber) return nullptr;
        auto cap = std::make_unique<CDisplayCapture>(std::move(grabber), pw, ph, p.streamWidth, p.streamHeight,
                                                     p.frameRate, p.rawAlpha, std::move(onFrame));
        if (!cap->Start()) return fail("the first picture could not be read");
        return cap;
    }
    return fail("no such display");
}

}  // namespace zem::screen
