// Transition benchmark: VF_MakeTransitionFrame at 1920 x 1080 on one core,
// for the types a 30 fps transition must render in real time while both
// clips decode (60 frames per second to reach), beside ffmpeg's xfade with
// the nearest transition rendering the same number of frames (its own
// decoding of two colour sources included, so the ratio flatters ffmpeg a
// little).
//
//   bench_transitions [frames]    (60 by default)

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TransitionEffects.h"

using namespace zemcut;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ffmpeg's time for `frames` frames of xfade `name` at 1080p (0 when the
// tool is missing or fails).
double FfmpegSeconds(const char* name, int frames)
{
    const double len = frames / 30.0;
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -nostdin -loglevel error -f lavfi -i color=c=0x204060:s=1920x1080:r=30:d=%.3f "
                  "-f lavfi -i color=c=0x806040:s=1920x1080:r=30:d=%.3f -filter_complex "
                  "\"[0][1]xfade=transition=%s:duration=%.3f:offset=0,format=bgra\" -frames:v %d -threads 1 "
                  "-filter_threads 1 -f null - 2>/dev/null",
                  len + 1, len + 1, name, len, frames);
    const auto start = Clock::now();
    if (std::system(cmd) != 0) return 0;
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int w = 1920, h = 1080;
    std::vector<uint32_t> a(static_cast<size_t>(w) * h), b(a.size()), out(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        b[i] = 0xFF000000u | static_cast<uint32_t>(i * 40503u);
    }
    struct Case {
        int type;
        const char* xfade;
    };
    const Case cases[] = {{0, "fade"},        {1, "fadeblack"}, {3, "pixelize"}, {4, "wipeleft"}, {8, "slideleft"},
                          {14, "circleopen"}, {16, "radial"},   {17, nullptr},   {19, nullptr}};
    std::printf("transitions at %d x %d, %d frames each, one core (target 60 fps)\n", w, h, frames);
    std::printf("  %-22s %10s %14s %8s\n", "type", "fps", "ffmpeg fps", "ratio");
    for (const Case& c : cases) {
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            VF_MakeTransitionFrame(c.type, nullptr, w, h, a.data(), b.data(), out.data(), 1.0, (i + 0.5) / frames);
        }
        const double fps = frames / Seconds(start);
        const double peer = c.xfade != nullptr ? FfmpegSeconds(c.xfade, frames) : 0;
        const double peerFps = peer > 0 ? frames / peer : 0;
        std::printf("  %2d %-19s %10.1f %14s %8s\n", c.type, GetTransitionTypeName(c.type), fps,
                    peerFps > 0 ? std::to_string(static_cast<int>(peerFps + 0.5)).c_str() : "-",
                    peerFps > 0 ? std::to_string(fps / peerFps).substr(0, 5).c_str() : "-");
    }
    return 0;
}
