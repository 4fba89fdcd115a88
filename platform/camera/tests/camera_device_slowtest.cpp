// A real camera or a v4l2loopback device, where the machine has one: it is
// listed with formats and delivers frames of the chosen size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CameraCapture.h"

using namespace zem::camera;

TEST(CameraDevice, ListsAndShowsTheFirstRealCamera)
{
    unsetenv("SCRENVO_TEST_CAMERA");
    const auto cams = ListCameras();
    if (cams.empty()) GTEST_SKIP() << "no V4L2 camera on this machine";
    const auto formats = ListCameraFormats(cams[0]);
    ASSERT_FALSE(formats.empty()) << cams[0].name;
    auto capture = OpenCamera(cams[0], formats[0], formats[0].maxRate());
    ASSERT_TRUE(capture);
    std::atomic<int> frames{0};
    std::atomic<bool> sized{true};
    ASSERT_TRUE(capture->start([&](const uint8_t*, int32_t w, int32_t h, uint64_t) {
        if (w != formats[0].width || h != formats[0].height) sized = false;
        ++frames;
    }));
    for (int i = 0; i < 500 && frames < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    capture->stop();
    EXPECT_GE(frames.load(), 3);
    EXPECT_TRUE(sized.load());
}
