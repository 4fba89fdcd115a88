// The remote control's capture on the synthetic displays backend: the start
// parameters of the main display, frames reaching the sink with the
// record's size (as it was at the start, whatever the controller writes
// into the record meanwhile), the sound only when asked for, and refused
// starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "RemoteCapture.h"
#include "ScreenCapture.h"
#include "ScreenDisplays.h"

using namespace screnvo;

using namespace zem::screen;

namespace {

const char kDisplays[] = "output 11 MAIN primary=1 w=320 h=200\n"
                         "mode 320 200\n";

}  // namespace

TEST(RemoteCapture, MainDisplayParametersHalveHiDpiAndRefuseEmptyDisplays)
{
    const struct {
        int32_t w, h;
        bool hidpi;
        uint8_t pixel;
        bool ok;
        int32_t width, height, streamW, streamH;
    } cases[] = {
        {1920, 1080, false, 0, true, 1920, 1080, 1920, 1080},
        {1920, 1080, false, 1, true, 1920, 1080, 1920, 1080},
        {2880, 1801, true, 0, true, 1440, 900, 1440, 900},
        {2880, 1801, true, 1, true, 1440, 900, 2880, 1800},
        {1, 1, true, 0, false, 0, 0, 0, 0},
        {0, 600, false, 0, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        tagRemoteCapParam param;
        param.pixel = c.pixel;
        param.frameRate = 15;
        tagStartDisplayRecParam p;
        EXPECT_EQ(RemoteCapture::MainDisplayParam(c.w, c.h, c.hidpi, 7, param, &p), c.ok) << c.w;
        if (!c.ok) continue;
        EXPECT_EQ(p.displayId, 7u);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.streamWidth, c.streamW);
        EXPECT_EQ(p.streamHeight, c.streamH);
        EXPECT_DOUBLE_EQ(p.frameRate, 15.0);
        EXPECT_TRUE(p.cursor);
    }
}

TEST(RemoteCapture, FramesSoundAndRefusedStarts)
{
    std::string error;
    std::unique_ptr<IScreenDisplays> displays = CreateSyntheticDisplays(kDisplays, &error);
    ASSERT_TRUE(displays) << error;
    tagRemoteCapParam param;
    param.frameRate = 60;
    std::mutex mutex;
    std::atomic<int> frames{0};
    uint32_t seenW = 0;
    uint32_t seenH = 0;
    int sounds = 0;
    int stops = 0;
    bool lastSystem = false;
    RemoteCaptureLinks links;
    links.displays = displays.get();
    links.putFrame = [&](const void* record, const uint8_t* base, int bytesPerRow, uint32_t) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* p = static_cast<const tagRemoteCapParam*>(record);
        seenW = p->width;
        seenH = p->height;
        if (base != nullptr && bytesPerRow >= static_cast<int>(p->width) * 4) frames++;
    };
    links.startSound = [&](bool system) {
        sounds++;
        lastSystem = system;
        return true;
    };
    links.stopSound = [&] { stops++; };
    RemoteCapture capture(param, links);

    tagStartDisplayRecParam p;
    ASSERT_TRUE(RemoteCapture::MainDisplayParam(320, 200, false, 11, param, &p));
    // No sound asked for: pictures only.
    param.soundChannels = 0;
    ASSERT_TRUE(capture.startNew(p, true));
    for (int i = 0; i < 200 && frames.load() < 3; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(frames.load(), 3);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seenW, 320u);
        EXPECT_EQ(seenH, 200u);
    }
    EXPECT_EQ(sounds, 0);
    capture.endNew();
    EXPECT_FALSE(capture.running());
    const int stopped = frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames.load(), stopped);

    // Sound: the system's with the new form, the input device with the old.
    param.soundChannels = 2;
    ASSERT_TRUE(capture.startNew(p, true));
    EXPECT_EQ(sounds, 1);
    EXPECT_TRUE(lastSystem);
    ASSERT_TRUE(capture.startOld(p));  // a restart stops the running one first
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(sounds, 2);
    EXPECT_FALSE(lastSystem);
    capture.endOld();
    EXPECT_EQ(stops, 2);

    // A refused start and an unknown display give false, no sound.
    ASSERT_TRUE(SyntheticRefuseCaptures(*displays, 1));
    EXPECT_FALSE(capture.startNew(p, true));
    p.displayId = 99;
    EXPECT_FALSE(capture.startOld(p));
    EXPECT_EQ(sounds, 2);
    EXPECT_FALSE(capture.running());
}

TEST(RemoteCapture, FramesKeepTheStartsSizeWhileTheControllerWritesTheRecord)
{
    // After a start the controller writes the display and the stream size
    // into its record while the capture thread is already handing in
    // frames; the frames carry the size of the start, read from the
    // capture's own copy.
    std::string error;
    std::unique_ptr<IScreenDisplays> displays = CreateSyntheticDisplays(kDisplays, &error);
    ASSERT_TRUE(displays) << error;
    tagRemoteCapParam param;
    param.frameRate = 60;
    std::atomic<int> frames{0};
    std::atomic<bool> otherSize{false};
    RemoteCaptureLinks links;
    links.displays = displays.get();
    links.putFrame = [&](const void* record, const uint8_t*, int, uint32_t) {
        const auto* p = static_cast<const tagRemoteCapParam*>(record);
        if (p->width != 320 || p->height != 200) otherSize = true;
        frames++;
    };
    RemoteCapture capture(param, links);
    tagStartDisplayRecParam p;
    ASSERT_TRUE(RemoteCapture::MainDisplayParam(320, 200, false, 11, param, &p));
    ASSERT_TRUE(capture.startNew(p, false));
    const int before = frames.load();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint32_t i = 0; frames.load() < before + 5 && std::chrono::steady_clock::now() < limit; i++) {
        param.displayId = 11;
        param.width = 321 + i % 7;
        param.height = 201 + i % 5;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    capture.endNew();
    EXPECT_GE(frames.load(), before + 5);
    EXPECT_FALSE(otherSize.load());
}
