// Seek-preview benchmark: how long the controller takes to make one preview
// picture (getMovieImage at a random time) of a 1080p H.264 clip with a
// 2 s key interval and of a 1080p ZEM DCT+ clip, beside
// `ffmpeg -ss T -i clip -frames:v 1 -f null -` at the same times. The
// preview keeps pace with the bar's 0.1 s poll while a picture takes less
// than 100 ms.
//
//   bench_seekpreview [--count N] [--zemconv PATH] [--keep DIR]
//
// N pictures per clip (20). Needs ffmpeg; the ZEM row needs zemconv.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CFileObj.h"
#include "HeadlessController.h"
#include "IVideoView.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "VideoFile.h"

using namespace zemplayer;

namespace {

// Makes one test clip as H.264 and converts it to ZEM, then times still pictures from each at the
// same random times, once through the player's controller and once by starting ffmpeg per picture.
// main builds or reuses the clips and passes one list of times to Measure, which runs the whole
// controller series before the ffmpeg series and hands both lists of milliseconds to Print. The
// player runs without a window: its view ignores all drawing, and its engine, queue and view live
// inside the player object.
class NullView final : public IVideoView {
public:
    void ClearRawData() override {}
    void repaint() override {}
    void DrawRawData(const uint32_t*, int32_t, int32_t, bool) override {}
    bool RedrawLastRawData() override { return false; }
    void FreeRawData() override {}
    void UpdateSpectrum(int32_t, const int16_t*, int32_t) override {}
};

// A base class rather than a member, because bases are built in order: the engine exists before
// CHeadlessController receives its address and outlives it on destruction.
struct EngineHolder {
    CVideoFile m_OwnEngine;
};

class BenchPlayer final : private EngineHolder, public CHeadlessController {
public:
    // m_Que and m_View are built after the base constructor has run, so that constructor may keep
    // their addresses but must not use the objects yet.
    BenchPlayer() : CHeadlessController(&m_OwnEngine, &m_Que, &m_View) {}
    // Closing happens here because m_Que and m_View are destroyed before the base destructor runs.
    // The queue is emptied last, so commands posted while closing are dropped too.
    ~BenchPlayer() override
    {
        close();
        DiscardQueuedCommands(&m_Que);
    }

private:
    NullView m_View;
    CQue m_Que;
};

// The command goes through the shell, which is why callers put paths in single quotes.
bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes the list by value because sorting reorders it. For an even count the median is the upper
// middle value: with 20 pictures, ms[10], the 11th smallest.
void Print(const char* what, std::vector<double> ms)
{
    if (ms.empty()) {
        printf("%-28s no pictures\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    printf("%-28s mean %7.1f ms  median %7.1f ms  max %7.1f ms  (%zu)\n", what, sum / ms.size(), ms[ms.size() / 2],
           ms.back(), ms.size());
}

void Measure(const char* name, const std::string& clip, const std::vector<double>& times)
{
    std::vector<double> ours;
    std::vector<double> peer;
    {
        BenchPlayer player;
        CFileObj file(clip.c_str());
        if (player.open(&file) != 0) {
            printf("%s: cannot open %s\n", name, clip.c_str());
            return;
        }
        // One object serves the whole series, so its creation stays outside the timings.
        tagGetMovieImageObj* obj = player.makeGetMovieImageObj();
        for (double t : times) {
            int32_t w = 0;
            int32_t h = 0;
            const auto a = std::chrono::steady_clock::now();
            uint32_t* px = player.getMovieImage(obj, t, &w, &h);
            const auto b = std::chrono::steady_clock::now();
            // Failed pictures are left out of the list, so the count Print shows can be lower than
            // the number asked for. The caller owns the pixel array and frees it after the clock
            // has stopped.
            if (px) ours.push_back(Ms(a, b));
            delete[] px;
        }
        player.deleteGetMovieImageObj(obj);
    }
    for (double t : times) {
        char cmd[1024];
        // With -ss before -i, ffmpeg seeks in the input instead of decoding from the start. The
        // measured time includes starting the process.
        snprintf(cmd, sizeof cmd, "ffmpeg -nostdin -loglevel error -ss %.3f -i '%s' -frames:v 1 -f null -", t,
                 clip.c_str());
        const auto a = std::chrono::steady_clock::now();
        const bool ok = Run(cmd);
        const auto b = std::chrono::steady_clock::now();
        if (ok) peer.push_back(Ms(a, b));
    }
    printf("%s\n", name);
    Print("  getMovieImage", ours);
    Print("  ffmpeg -ss T -frames:v 1", peer);
}

}  // namespace

int main(int argc, char** argv)
{
    int count = 20;
    std::string zemconv = "zemconv";
    std::string keep;
    // Options are read in pairs, so a last option without a value is ignored, as is an unknown
    // pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--count")
            count = std::atoi(argv[i + 1]);
        else if (a == "--zemconv")
            zemconv = argv[i + 1];
        else if (a == "--keep")
            keep = argv[i + 1];
    }
    SetZemProgram(ZemProgram::ZEMPlayer);
    RegisterPlayerEngineServices();
    setDefaultConfig();
    const std::string dir = keep.empty() ? std::filesystem::temp_directory_path().string() + "/bench_seekpreview_" +
                                               std::to_string(getpid())
                                         : keep;
    std::filesystem::create_directories(dir);
    const std::string h264 = dir + "/clip1080.mp4";
    const std::string zem = dir + "/clip1080.zem";
    constexpr double kLength = 60.0;
    // A clip already present in the --keep directory is reused. At 30 frames per second, -g 60
    // gives the 2 s key interval.
    if (!std::filesystem::exists(h264) &&
        !Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 60 -c:v libx264 "
             "-preset veryfast -g 60 -pix_fmt yuv420p '" +
             h264 + "'")) {
        fprintf(stderr, "bench_seekpreview: ffmpeg cannot make the clip\n");
        return 1;
    }
    const bool haveZem = std::filesystem::exists(zem) ||
                         Run("'" + zemconv + "' -y -i '" + h264 + "' -vcodec ZEM3-DCT+ '" + zem + "'");
    // The fixed seed repeats the same times on each run of the same build, so results can be
    // compared.
    std::mt19937 rng(28);
    // Times stay below 59 s, a second short of the clip's end, so a picture should exist at each
    // of them.
    std::uniform_real_distribution<double> at(0.0, kLength - 1.0);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) times.push_back(at(rng));
    Measure("H.264 1080p, key every 2 s", h264, times);
    if (haveZem)
        Measure("ZEM DCT+ 1080p", zem, times);
    else
        printf("ZEM DCT+ 1080p: zemconv cannot make the clip\n");
    // Only the temporary directory is deleted; one given with --keep stays for the next run.
    if (keep.empty()) std::filesystem::remove_all(dir);
    return 0;
}
