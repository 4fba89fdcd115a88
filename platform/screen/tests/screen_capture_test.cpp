// Display capture on the synthetic backend: refused starts, the rectangle
// and stream sizes, the pacing interval and a capture failing while it
// runs. (The X backend is exercised by the recorder's Xvfb tests.)

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "TestSupport.h"

using namespace zem::screen;

namespace {

std::unique_ptr<IScreenDisplays> TwoDisplays()
{
    std::string error;
    auto d = CreateSyntheticDisplays("output 11 MAIN primary=1 w=1440 h=900 pw=2880 ph=1800\n"
                                     "mode 2880 1800 density=2\n"
                                     "output 12 SIDE x=1440 w=1920 h=1080\n"
                                     "mode 1920 1080\n"
                                     "output 13 OFF active=0\n"
                                     "mode 800 600\n",
                                     &error);
    EXPECT_TRUE(d) << error;
    return d;
}

struct Seen {
    std::mutex lock;
    int frames = 0;
    int32_t width = 0, height = 0, stride = 0;
    uint8_t firstBlue = 0, lastBlue = 0;
    uint8_t alpha = 0;
};

CaptureFrameFn Into(Seen& s)
{
    return [&s](const uint8_t* px, int32_t stride, int32_t w, int32_t h, uint32_t) {
        std::lock_guard<std::mutex> l(s.lock);
        if (s.frames == 0) s.firstBlue = px[0];
        s.lastBlue = px[0];
        s.alpha = px[3];
        s.width = w;
        s.height = h;
        s.stride = stride;
        ++s.frames;
    };
}

void WaitFrames(Seen& s, int n)
{
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard<std::mutex> l(s.lock);
            if (s.frames >= n) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TEST(ScreenCapture, MinimumFrameInterval)
{
    const struct {
        double fps;
        int ms;
    } cases[] = {{30, 33}, {29.97, 33}, {60, 16}, {1, 1000}, {2000, 1}, {0, 0}, {-5, 0}};
    for (const auto& c : cases) EXPECT_EQ(MinFrameIntervalMs(c.fps), c.ms) << c.fps;
}

TEST(ScreenCapture, StartsRefusesAndScales)
{
    auto d = TwoDisplays();
    const struct {
        const char* what;
        tagStartDisplayRecParam p;
        bool starts;
    } cases[] = {
        {"whole HiDPI display, pixel stream", {11, 30, 0, 0, 0, 0, 0, 2880, 1800}, true},
        {"whole display scaled down", {12, 60, 0, 0, 0, 0, 0, 768, 480}, true},
        {"area cut at the display's edge", {12, 30, 1, 1800, 1000, 400, 400, 120, 80}, true},
        {"area of width 0", {12, 30, 1, 0, 0, 0, 10, 10, 10}, false},
        {"area beside the display", {12, 30, 1, 1920, 0, 100, 100, 100, 100}, false},
        {"unknown display", {99, 30, 0, 0, 0, 0, 0, 100, 100}, false},
        {"switched-off display", {13, 30, 0, 0, 0, 0, 0, 100, 100}, false},
        {"stream of height 0", {12, 30, 0, 0, 0, 0, 0, 100, 0}, false},
        {"frame rate 0", {12, 0, 0, 0, 0, 0, 0, 100, 100}, false},
    };
    for (const auto& c : cases) {
        Seen seen;
        std::string error;
        auto cap = StartDisplayCapture(*d, c.p, Into(seen), &error);
        EXPECT_EQ(cap != nullptr, c.starts) << c.what << ": " << error;
        if (!cap) {
            EXPECT_FALSE(error.empty()) << c.what;
            continue;
        }
        WaitFrames(seen, 2);
        cap.reset();
        std::lock_guard<std::mutex> l(seen.lock);
        EXPECT_GE(seen.frames, 2) << c.what;
        EXPECT_EQ(seen.width, c.p.streamWidth) << c.what;
        EXPECT_EQ(seen.height, c.p.streamHeight) << c.what;
        EXPECT_EQ(seen.stride, c.p.streamWidth * 4) << c.what;
        EXPECT_EQ(seen.alpha, 255) << c.what;
        EXPECT_NE(seen.firstBlue, seen.lastBlue) << c.what << ": the pictures advance";
    }
}

TEST(ScreenCapture, RefusedStartsAndFailureWhileRunning)
{
    auto d = TwoDisplays();
    const tagStartDisplayRecParam p{12, 60, 0, 0, 0, 0, 0, 64, 36};
    ASSERT_TRUE(SyntheticRefuseCaptures(*d, 1));
    Seen seen;
    std::string error;
    EXPECT_EQ(StartDisplayCapture(*d, p, Into(seen), &error), nullptr);
    auto cap = StartDisplayCapture(*d, p, Into(seen), &error);
    ASSERT_TRUE(cap) << "only one start was refused: " << error;
    WaitFrames(seen, 3);
    EXPECT_FALSE(cap->failed());
    ASSERT_TRUE(SyntheticFailRunningCaptures(*d));
    // Up to 2 s: a loaded machine (or a sanitizer) can delay the next read.
    for (int i = 0; i < 400 && !cap->failed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(cap->failed());
    const uint64_t at = cap->frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(cap->frames(), at) << "no frames after the failure";
    // A new start after the failure runs again.
    EXPECT_TRUE(StartDisplayCapture(*d, p, Into(seen), &error)) << error;
}

TEST(ScreenCapture, PacedAtTheFrameInterval)
{
    auto d = TwoDisplays();
    Seen seen;
    const auto begun = std::chrono::steady_clock::now();
    auto cap = StartDisplayCapture(*d, {12, 20, 0, 0, 0, 0, 0, 32, 18}, Into(seen), nullptr);
    ASSERT_TRUE(cap);
    const auto frames = [&] {
        std::lock_guard<std::mutex> l(seen.lock);
        return seen.frames;
    };
    // Pictures keep coming: two at least, however slow the machine (a
    // sanitizer build beside a busy build may take longer than half a
    // second for them).
    EXPECT_TRUE(zemtest::WaitUntil([&] { return frames() >= 2; }, zemtest::kWaitLimit, "two pictures"));
    std::this_thread::sleep_until(begun + std::chrono::milliseconds(500));
    cap.reset();
    // 20 per second: no more than the time ran for, the first at once,
    // never a busy loop.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LE(frames(), 20 * ms / 1000 + 2) << ms << " ms";
}

TEST(ScreenCapture, EachPictureIsTakenAtItsOwnFrame)
{
    // Work on each picture that takes half a frame (a large screen
    // converted and queued) moves no picture off its frame: picture k is
    // taken during frame k of the 30 fps clock counted from the first, by
    // the millisecond tick the recorder places it with, and no frame gets
    // two.
    auto d = TwoDisplays();
    std::mutex lock;
    std::vector<uint32_t> ticks;
    auto cap = StartDisplayCapture(
        *d, {12, 30, 0, 0, 0, 0, 0, 32, 18},
        [&](const uint8_t*, int32_t, int32_t, int32_t, uint32_t tick) {
            {
                std::lock_guard<std::mutex> l(lock);
                ticks.push_back(tick);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        },
        nullptr);
    ASSERT_TRUE(cap);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    cap.reset();
    ASSERT_GE(ticks.size(), 2u);
    std::vector<int64_t> frames;
    for (uint32_t t : ticks) frames.push_back(static_cast<int64_t>(static_cast<uint32_t>(t - ticks[0]) * 30 / 1000.0));
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << i;
    // How far apart the pictures come is a timing judgement: the optimised
    // build's. Most a frame apart, not a frame after the work (49 ms); the
    // median, since a loaded machine delays some.
    if (!zemtest::UnderSanitizer()) {
        std::vector<uint32_t> apart;
        for (size_t i = 1; i < ticks.size(); ++i) apart.push_back(ticks[i] - ticks[i - 1]);
        ASSERT_GE(apart.size(), 5u);
        std::nth_element(apart.begin(), apart.begin() + static_cast<std::ptrdiff_t>(apart.size() / 2), apart.end());
        EXPECT_LE(apart[apart.size() / 2], 40u);
    }
}
