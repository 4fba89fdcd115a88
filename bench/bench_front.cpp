// Wall time of `zemconv -i FILE` beside `ffprobe FILE` for one file of each
// kind, and of MOV_ReadOpen + MOV_ReadClose per reader. Figures only; never
// a test.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "MovFrontEnd.h"
#include "avf_test_support.h"
#include "zem_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the mean wall time in milliseconds. One pair of clock readings spans all the runs, so
// starting and ending each process counts in the figure. The total is divided by runs, which must
// therefore be above zero.
double MsPerRun(int runs, const std::vector<std::string>& argv)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) avftest::RunTool(argv);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
}

}  // namespace

int main()
{
    const std::string ffprobe = avftest::FindTool("ffprobe");
    // ffmpeg is needed as well, though only ffprobe is timed, because it makes three of the four
    // fixtures. A machine without the tools ends with 0, so their absence does not count as a
    // failure.
    if (ffprobe.empty() || avftest::FindTool("ffmpeg").empty()) {
        std::printf("ffmpeg/ffprobe missing\n");
        return 0;
    }
    const std::string mp4 = avftest::Scratch("b.mp4"), gif = avftest::Scratch("b.gif"), wav = avftest::Scratch("b.wav");
    const std::string zem = avftest::Scratch("b.zem");
    // The || chain stops at the first fixture that fails, and nothing is timed unless all four
    // exist.
    if (!avftest::Ffmpeg({"-f",       "lavfi",   "-i",      "testsrc=size=1280x720:rate=30",
                          "-f",       "lavfi",   "-i",      "sine=sample_rate=48000",
                          "-t",       "10",      "-ac",     "2",
                          "-c:v",     "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-c:a",    "aac",
                          mp4}) ||
        !avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "10", gif}) ||
        !avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "10", "-ac", "2", wav}) ||
        !fronttest::WriteZemFixture(zem, 7, 1280, 720, 30.0, 300, 44100, 2, 4)) {
        std::printf("fixtures could not be made\n");
        return 1;
    }
    std::printf("%-6s %14s %14s %8s %16s\n", "file", "zemconv -i ms", "ffprobe ms", "ratio", "MOV open+close ms");
    for (const std::string& f : {zem, mp4, wav, gif}) {
        const int runs = 20;
        const double ours = MsPerRun(runs, {ZEMCONV_PATH, "-i", f});
        const double theirs = MsPerRun(runs, {ffprobe, "-v", "error", "-show_format", "-show_streams", f});
        // This figure is taken inside the process, so unlike the two before it holds no process
        // start.
        const auto t0 = Clock::now();
        for (int i = 0; i < runs; ++i) MOV_ReadClose(MOV_ReadOpen(f.c_str()));
        const double open = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / runs;
        // The row is named by the text after the last dot, so a path ending in b.mp4 prints mp4. A
        // ratio below 1 means zemconv was quicker: 5 ms against 20 ms gives 0.25.
        std::printf("%-6s %14.2f %14.2f %8.2f %16.2f\n", f.substr(f.rfind('.') + 1).c_str(), ours, theirs,
                    ours / theirs, open);
    }
    return 0;
}
