// The recording monitor under load: a recorder thread handing in 3840 x 2160
// frames at 60 per second for 30 s while the main thread paints and resizes
// the window in a loop (run under the sanitizers: the frame buffers are never
// read while written, nothing leaks).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "RecVideoView.h"
#include "RecVideoWindow.h"
#include "camera_test_support.h"
#include "recvideo_test_support.h"

using namespace screnvo;

TEST(RecVideoWindowLoad, UhdFramesWhilePaintingAndResizing)
{
    rvtest::ControllerFake fake;
    fake.delivery = 1;
    fake.info.recording = true;
    RecVideoWindow window(fake.links());
    window.recVideoWindowStart();
    window.updateTitle();

    std::atomic<bool> stop{false};
    std::atomic<int> handed{0};
    std::thread recorder([&] {
        const std::vector<uint8_t> a = rvtest::Frame(3840, 2160, 10, 20, 30);
        const std::vector<uint8_t> b = rvtest::Frame(3840, 2160, 200, 100, 50);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            const std::vector<uint8_t>& f = handed % 2 ? a : b;
            window.drawBitmap(f.data(), 3840, 2160);
            ++handed;
            fake.takePuts();  // the glue copies and lets go
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    });
    QElapsedTimer t;
    t.start();
    int i = 0;
    while (t.elapsed() < 30000) {
        window.resize(320 + (i % 11) * 60, 180 + (i % 7) * 50);
        ++i;
        camtest::Pump(5);
    }
    stop = true;
    recorder.join();
    camtest::Pump(50);
    EXPECT_EQ(window.view()->framesIn(), uint64_t(handed.load()));
    EXPECT_GT(window.view()->uploads(), 10u);
    window.recVideoWindowEnd();
}
