// Milliseconds per frame of the video view's draw path at 1080p and 2160p,
// beside a plain memcpy of the same frame in the same run (the ratio column
// is draw / memcpy):
//   copy       VideoView::DrawRawData, the frame copied into the view;
//   hand-over  VideoView::DrawRawDataTake as the draw thread calls it, two
//              draw records circulating: the view keeps the record's buffer
//              and gives its previous one back, so no frame is copied.
// Each without and with the colour adjustment. Targets: at 1080p at most 2x
// memcpy for the copy without adjustment, the hand-over well below one
// memcpy, at most 16 ms with all four adjustments on (30 fps never drops a
// frame for them).
//
// Usage: bench_views [seconds per row]   (QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "DrawFrame.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "VideoView.h"

using namespace zemplayer;

namespace {

double g_Seconds = 0.5;

// The best of a few rounds of ten calls, in ms per call.
double Ms(const std::function<void()>& fn)
{
    using Clock = std::chrono::steady_clock;
    fn();
    double best = 1e30;
    const auto until = Clock::now() + std::chrono::duration<double>(g_Seconds);
    for (int round = 0; round < 3 || Clock::now() < until; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < 10; ++i) fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 10);
        QCoreApplication::processEvents();  // the repaints the view posted
    }
    return best;
}

void SetAdjust(bool on)
{
    PlayerState().m_Config.m_BrightOn = on;
    PlayerState().m_Config.m_Bright = 20;
    PlayerState().m_Config.m_ContrastOn = on;
    PlayerState().m_Config.m_Contrast = 15;
    PlayerState().m_Config.m_SaturationOn = on;
    PlayerState().m_Config.m_Saturation = -30;
    PlayerState().m_Config.m_TempOn = on;
    PlayerState().m_Config.m_Temp = 10;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1) g_Seconds = std::atof(argv[1]);
    VideoView view(nullptr);
    std::printf("%-6s %-10s %-12s %10s %10s %7s\n", "size", "path", "adjustment", "draw ms", "memcpy ms", "ratio");
    struct Size {
        const char* name;
        int cx, cy;
    };
    for (const Size& s : {Size{"1080p", 1920, 1080}, Size{"2160p", 3840, 2160}}) {
        std::vector<uint32_t> frame(static_cast<size_t>(s.cx) * s.cy);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        std::vector<uint32_t> copy(frame.size());
        const double copyMs = Ms([&] { std::memcpy(copy.data(), frame.data(), frame.size() * 4); });
        // Two draw records as the engine's pool keeps them; each frame is
        // "decoded" by a write of one word per row, so that the hand-over
        // row measures the draw path, not a decoder.
        const size_t words = DrawFrameWords(s.cx, s.cy);
        uint32_t* records[2] = {new uint32_t[words](), new uint32_t[words]()};
        for (uint32_t* r : records) std::memcpy(r, frame.data(), frame.size() * 4);
        int next = 0;
        for (bool adjust : {false, true}) {
            SetAdjust(adjust);
            const double drawMs = Ms([&] { view.DrawRawData(frame.data(), s.cx, s.cy, false); });
            std::printf("%-6s %-10s %-12s %10.3f %10.3f %7.2f\n", s.name, "copy", adjust ? "all four" : "none", drawMs,
                        copyMs, drawMs / copyMs);
            const double takeMs = Ms([&] {
                uint32_t*& r = records[next];
                next ^= 1;
                for (int32_t y = 0; y < s.cy; ++y) r[static_cast<size_t>(y) * s.cx] = 0xFF000000u | y;
                view.DrawRawDataTake(r, words, s.cx, s.cy, false);
            });
            std::printf("%-6s %-10s %-12s %10.3f %10.3f %7.2f\n", s.name, "hand-over", adjust ? "all four" : "none",
                        takeMs, copyMs, takeMs / copyMs);
        }
        view.FreeRawData();
        for (uint32_t* r : records) delete[] r;
    }
    SetAdjust(false);
    return 0;
}
