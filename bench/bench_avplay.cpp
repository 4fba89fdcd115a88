// The player's play-decode path without pacing beside the ffmpeg tool and
// mpv decoding the same 1080p H.264 movie to nothing: frames per second,
// CPU (percent of one core, all threads) and the ratios ours / tool (above
// 1 means we are faster), in RGB32 and in packed 4:2:0. Ours puts the
// pictures in its frame queue, taken by a consumer that drops them; the
// tools decode and convert nothing further. The movie has no sound: mpv's
// null sound output plays in real time even when untimed.
//
//   bench_avplay [frames]     (default 300: ten seconds at 30 fps)
//   bench_avplay --seeks      paused exact seeks: a 10 s 1080p60 H.264 movie
//                             (x264 veryfast, its default key frame interval),
//                             the picture at each whole second in a mixed
//                             order, as a paused player asks for it (seek,
//                             then the picture at the new time): ms each
//                             and the median, best of 3 rounds

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AvfPlay.h"
#ifdef ZEM_BENCH_PLAYER
#include "AFUtil.h"
#endif
#include "Que.h"
#include "RingBuf.h"
#include "VideoQue.h"
#include "avf_test_support.h"
#include "winport.h"

using namespace avftest;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double fps = 0;
    double cpuPercent = 0;
};

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

Run PlayDecode(const std::string& path, int32_t yv12, int frames)
{
    Run r;
    tagAVFReadObj* h = AVF_ReadOpenPlay(path.c_str());
    if (!h) return r;
    CQue queue;
    CRingBuf ring;
    ring.AllocBuf(1 << 20);
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    AVF_StartDecodePlay(h, &queue, &ring, 0, yv12);
    int n = 0;
    while (n < frames) {
        if (auto* rec = static_cast<tagVideoQUE*>(queue.GetContent(1))) {
            FreeVideoQue(rec);
            ++n;
        } else if (AVF_GetCurVideoSec(h) >= AVF_GetAllSec(h) && queue.GetContentNum() == 0) {
            break;
        }
    }
    const double wall = Seconds(t0);
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    AVF_ReadClose(h);
    r.fps = n / wall;
    r.cpuPercent = cpu / wall * 100;
    return r;
}

#ifdef ZEM_BENCH_PLAYER
// The same through the player's movie source of a handle slot, unpaced.
Run SourceDecode(const std::string& path, int32_t yv12)
{
    Run r;
    CQue queue;
    CRingBuf ring;
    ring.AllocBuf(1 << 20);
    CAFUtil src;
    if (src.Open(path.c_str(), &queue, &ring, 0, yv12 ? 1 : 0) != 3) return r;
    std::vector<uint8_t> pcm(1 << 16);
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    src.StartPlay();
    int n = 0;
    for (;;) {
        ring.Read(pcm.data(), static_cast<int32_t>(pcm.size()), 0);
        if (auto* rec = static_cast<tagVideoQUE*>(queue.GetContent(1))) {
            FreeVideoQue(rec);
            ++n;
        } else if (src.IsEndOfFile() && queue.GetContentNum() == 0) {
            break;
        }
    }
    const double wall = Seconds(t0);
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    src.Close();
    r.fps = n / wall;
    r.cpuPercent = cpu / wall * 100;
    return r;
}
#endif

Run Tool(const std::vector<std::string>& argv, int frames)
{
    Run r;
    const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    std::string out;
    if (RunTool(argv, &out) != 0) return r;
    const double wall = Seconds(t0);
    r.fps = frames / wall;
    r.cpuPercent = (CpuSeconds(RUSAGE_CHILDREN) - cpu0) / wall * 100;
    return r;
}

Run Best(Run (*once)(const void*), const void* arg)
{
    Run best;
    for (int i = 0; i < 3; ++i) {
        const Run r = once(arg);
        if (r.fps > best.fps) best = r;
    }
    return best;
}

// Paused exact seeks through the player's reader: the median ms over the
// rounds' best of each seek.
int PausedSeeks()
{
    const std::string clip = Scratch("seek1080p60.mp4");
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-t", "10", "-c:v", "libx264", "-preset",
                 "veryfast", "-pix_fmt", "yuv420p", clip})) {
        std::printf("bench_avplay: making the clip failed\n");
        return 1;
    }
    const int order[] = {3, 7, 2, 8, 5, 1, 9, 4, 6};
    std::vector<double> best(std::size(order), 1e9);
    std::vector<uint32_t> pixels(1920 * 1080);
    for (int round = 0; round < 3; ++round) {
        tagAVFReadObj* h = AVF_ReadOpenPlay(clip.c_str());
        if (!h) return 1;
        if (AVF_GetVideoFrame(h, pixels.data()) != 1) return 1;  // the first picture, as after the open
        for (size_t i = 0; i < std::size(order); ++i) {
            const auto t0 = Clock::now();
            AVF_ReadSeek(h, order[i]);
            if (AVF_GetVideoFrame(h, pixels.data()) != 1) return 1;
            best[i] = std::min(best[i], Seconds(t0) * 1000);
        }
        AVF_ReadClose(h);
    }
    std::printf("paused exact seeks, 1080p60 H.264, best of 3 rounds (ms):");
    for (const double ms : best) std::printf(" %.0f", ms);
    std::vector<double> sorted = best;
    std::sort(sorted.begin(), sorted.end());
    std::printf("\nmedian %.0f ms\n", sorted[sorted.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--seeks") == 0) return PausedSeeks();
    const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
    const std::string ffmpeg = FindTool("ffmpeg");
    const std::string mpv = FindTool("mpv");
    if (ffmpeg.empty()) {
        std::printf("bench_avplay: the ffmpeg tool is needed\n");
        return 1;
    }
    const std::string clip = Scratch("play1080.mp4");
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v", std::to_string(frames), "-c:v",
                 "libx264", "-preset", "veryfast", "-b:v", "8M", "-pix_fmt", "yuv420p", clip})) {
        std::printf("bench_avplay: making the clip failed\n");
        return 1;
    }
    struct Ctx {
        std::string clip;
        int frames;
        std::vector<std::string> argv;
        int32_t yv12;
    };
    auto ours = [](const void* p) {
        const auto* c = static_cast<const Ctx*>(p);
        return PlayDecode(c->clip, c->yv12, c->frames);
    };
    auto tool = [](const void* p) {
        const auto* c = static_cast<const Ctx*>(p);
        return Tool(c->argv, c->frames);
    };
    const Ctx ffCtx{clip, frames, {ffmpeg, "-hide_banner", "-nostdin", "-benchmark", "-i", clip, "-f", "null", "-"}, 0};
    const Run ff = Best(tool, &ffCtx);
    Run mp;
    if (!mpv.empty()) {
        const Ctx mpCtx{clip, frames, {mpv, "--no-config", "--untimed", "--vo=null", "--ao=null", clip}, 0};
        mp = Best(tool, &mpCtx);
    }
    std::printf("1080p H.264, %d frames, best of 3\n", frames);
    std::printf("%-24s %9s %7s\n", "", "frames/s", "CPU %");
    std::printf("%-24s %9.1f %7.0f\n", "ffmpeg -f null", ff.fps, ff.cpuPercent);
    if (mpv.empty())
        std::printf("%-24s (mpv not installed)\n", "mpv --vo=null");
    else
        std::printf("%-24s %9.1f %7.0f\n", "mpv --vo=null", mp.fps, mp.cpuPercent);
    auto print = [&](const char* name, const Run& r) {
        std::printf("%-24s %9.1f %7.0f   vs ffmpeg %.2f", name, r.fps, r.cpuPercent, ff.fps > 0 ? r.fps / ff.fps : 0);
        if (mp.fps > 0) std::printf(", vs mpv %.2f", r.fps / mp.fps);
        std::printf("\n");
    };
    for (const int32_t yv12 : {0, 1}) {
        const Ctx c{clip, frames, {}, yv12};
        print(yv12 ? "play-decode 4:2:0" : "play-decode RGB32", Best(ours, &c));
    }
#ifdef ZEM_BENCH_PLAYER
    auto source = [](const void* p) {
        const auto* c = static_cast<const Ctx*>(p);
        return SourceDecode(c->clip, c->yv12);
    };
    for (const int32_t yv12 : {0, 1}) {
        const Ctx c{clip, frames, {}, yv12};
        print(yv12 ? "CAFUtil 4:2:0" : "CAFUtil RGB32", Best(source, &c));
    }
#endif
    return 0;
}
