// Seek latency of ZEMCut's timeline: one seek (exeSeek) plus one frame grab
// at 100 random times in a 60 s 1920 x 1080 H.264 file (key frames every
// 250 frames) and in a ZEM file of the DCT codec 6 (key frames every 30),
// median and 95th percentile; beside it the time of one
// `ffmpeg -ss T -i in.mp4 -frames:v 1 -f null -` per seek. Prints
// milliseconds. Then the seek preview's picture (the frame grabber's
// getMovieImage at a time plus its scaling to the preview box) at the same
// times in an H.264 file with a key frame every 2 s and in the ZEM file,
// beside ffmpeg on that H.264 file; the preview keeps pace with its 0.1 s
// tick while a picture takes under 100 ms. A last row moves the pointer
// along the bar (100 times 0.12 s apart, as the preview's tick sees a slow
// drag), where each picture can be decoded on from the one before. The
// machine's load average is printed before and after. The clips are made in a
// temporary folder on the first run (ZEM_BENCH_SEEK_DIR keeps them between
// runs).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "MovieImageGrabber.h"
#include "RingBuf.h"
#include "SeekPreviewBitmap.h"

using namespace zemcut;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kFrames = 1500;  // 60 s at 25 fps

bool Exists(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

bool MakeMp4(const std::string& path, int keyInterval)
{
    const std::string key = std::to_string(keyInterval);
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=60 -c:v libx264 "
                            "-preset ultrafast -g " +
                            key + " -keyint_min " + key + " -sc_threshold 0 -pix_fmt yuv420p '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

bool MakeZem(const std::string& path)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), kW, kH, 25.0, 6, 80, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(static_cast<size_t>(kW) * kH);
    for (int i = 0; i < kFrames; ++i) {
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                f[static_cast<size_t>(y) * kW + x] = 0xFF000000u |
                                                     static_cast<uint32_t>(((x + i * 4) & 0xFF) << 16 |
                                                                           ((y + i) & 0xFF) << 8 | (i & 0xFF));
            }
        }
        avi.WriteZEMVideo(f.data(), i % 30 == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

struct Figures {
    double median;
    double p95;
};

Figures Summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
    return {at(0.5), at(0.95)};
}

// The pointer moving along the bar: each tick a little later.
std::vector<double> AlongTheBar(int n, double from, double step)
{
    std::vector<double> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t[static_cast<size_t>(i)] = from + i * step;
    return t;
}

void PrintLoad(const char* when)
{
    char line[128] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(line, sizeof line, f)) line[0] = 0;
        std::fclose(f);
    }
    std::printf("load average %s: %s", when, line[0] ? line : "unknown\n");
}

std::vector<double> Times(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(0.0, 59.5);
    std::vector<double> t(static_cast<size_t>(n));
    for (double& v : t) v = d(rng);
    return t;
}

// A controller with one clip open (the program ends when it cannot open).
struct OpenedClip {
    explicit OpenedClip(const std::string& path) : app(std::make_unique<AppDelegate>(&host))
    {
        app->initProperty();
        if (!app->fileOpen(path.c_str())) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            std::exit(1);
        }
    }
    FakeEditorHost host;
    std::unique_ptr<AppDelegate> app;
};

Figures SeekAndGrab(const std::string& path, const std::vector<double>& times)
{
    OpenedClip clip(path);
    AppDelegate* app = clip.app.get();
    std::vector<uint32_t> frame;
    std::vector<double> ms;
    int32_t cx = 0, cy = 0;
    for (double t : times) {
        const auto t0 = std::chrono::steady_clock::now();
        app->exeSeek(t, false);
        app->grabCurrentFrame(frame, cx, cy);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return Summarise(ms);
}

Figures PreviewPicture(const std::string& path, const std::vector<double>& times)
{
    OpenedClip clip(path);
    AppDelegate* app = clip.app.get();
    tagGetMovieImageObj* obj = app->makeGetMovieImageObj(0.0);
    std::vector<double> ms;
    for (double t : times) {
        const auto t0 = std::chrono::steady_clock::now();
        int32_t w = 0, h = 0, pw = 0, ph = 0;
        std::unique_ptr<uint32_t[]> raw(app->getMovieImage(obj, t, &w, &h));
        if (!ScaleSeekPreviewPicture(raw.get(), w, h, 1.0, &pw, &ph)) std::fprintf(stderr, "no picture at %g\n", t);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    app->deleteGetMovieImageObj(obj);
    return Summarise(ms);
}

Figures FfmpegPerSeek(const std::string& path, const std::vector<double>& times)
{
    std::vector<double> ms;
    for (double t : times) {
        const std::string cmd = "ffmpeg -loglevel error -ss " + std::to_string(t) + " -i '" + path +
                                "' -frames:v 1 -f null - </dev/null";
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed at %g\n", t);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return Summarise(ms);
}

}  // namespace

int main(int argc, char** argv)
{
    // --preview: only the seek preview's rows.
    const bool previewOnly = argc > 1 && std::string(argv[1]) == "--preview";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::string dir;
    if (const char* keep = std::getenv("ZEM_BENCH_SEEK_DIR")) {
        dir = keep;
        mkdir(dir.c_str(), 0700);
    } else {
        char tmpl[] = "/tmp/zem-bench-seek-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    const std::string mp4 = dir + "/in.mp4";
    const std::string mp4Key2s = dir + "/key2s.mp4";
    const std::string zem = dir + "/in.zem";
    if (!Exists(mp4) && !MakeMp4(mp4, 250)) return 1;
    if (!Exists(mp4Key2s) && !MakeMp4(mp4Key2s, 50)) return 1;
    if (!Exists(zem) && !MakeZem(zem)) return 1;

    EditorStateInit();
    EditorState().m_SoundRingBuf->AllocBuf(AppDelegate::kSoundRingBytes);
    const std::vector<double> times = Times(100, 46);
    PrintLoad("before");
    if (!previewOnly) {
        const Figures h264 = SeekAndGrab(mp4, times);
        const Figures zemf = SeekAndGrab(zem, times);
        const Figures ff = FfmpegPerSeek(mp4, times);
        std::printf("seek + grab, H.264 1080p (key every 250): median %.1f ms, p95 %.1f ms\n", h264.median, h264.p95);
        std::printf("seek + grab, ZEM codec 6 1080p (key every 30): median %.1f ms, p95 %.1f ms\n", zemf.median,
                    zemf.p95);
        std::printf("ffmpeg -ss T -frames:v 1 per seek: median %.1f ms, p95 %.1f ms\n", ff.median, ff.p95);
    }
    const Figures prevH264 = PreviewPicture(mp4Key2s, times);
    const Figures prevZem = PreviewPicture(zem, times);
    const Figures ff2 = FfmpegPerSeek(mp4Key2s, times);
    const Figures along = PreviewPicture(mp4Key2s, AlongTheBar(100, 20.0, 0.12));
    std::printf("seek-preview picture, H.264 1080p (key every 2 s): median %.1f ms, p95 %.1f ms\n", prevH264.median,
                prevH264.p95);
    std::printf("seek-preview picture, ZEM codec 6 1080p: median %.1f ms, p95 %.1f ms\n", prevZem.median, prevZem.p95);
    std::printf("ffmpeg -ss T -frames:v 1, key every 2 s: median %.1f ms, p95 %.1f ms\n", ff2.median, ff2.p95);
    std::printf("seek-preview picture along the bar (0.12 s steps), H.264 key every 2 s: median %.1f ms, p95 %.1f ms\n",
                along.median, along.p95);
    PrintLoad("after");
    EditorStateShutdown();
    if (!std::getenv("ZEM_BENCH_SEEK_DIR")) std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
