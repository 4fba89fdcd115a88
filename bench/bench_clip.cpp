// The editor's readers at full speed:
//  - the clip-window movie reader decoding a 1080p H.264 file into RGB32
//    frame records (not real-time), beside `ffmpeg -pix_fmt bgra -f null`;
//  - a DCT (codec 6) ZEM file through the decode thread, opened in the
//    editor's clip form (a window from 1 s, records stamped in clip time)
//    beside the plain form on the same file.
// Prints frames per second and the ratios.
//
//   bench_clip [frames]     (default 300 H.264 frames, 300 ZEM frames)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "AvfClipReader.h"
#include "AviFile.h"
#include "VideoQue.h"
#include "avf_test_support.h"
#include "winport.h"

using namespace avftest;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Frees the records as they come until the reader is at its end; the count.
int Drain(CQue& que, const std::function<bool()>& ended)
{
    int n = 0;
    for (;;) {
        if (auto* q = static_cast<tagVideoQUE*>(que.GetContent(1))) {
            FreeVideoQue(q);
            ++n;
        } else if (ended()) {
            return n;
        }
    }
}

double ClipReaderFps(const std::string& path, int* frames)
{
    tagAVFClipReadObj* h = AVF_ReadOpen(path.c_str(), -1, -1, 1);
    if (!h) return 0;
    CQue que;
    const auto t0 = Clock::now();
    AVF_StartDecode(h, &que, nullptr, 0, 0, 0, 0, 0, 0);
    const double all = AVF_GetAllSec(h);
    const int n = Drain(que, [&] { return AVF_GetCurVideoSec(h) >= all; });
    const double s = Seconds(t0);
    AVF_ReadClose(h);
    *frames = n;
    return n / s;
}

double ZemDecodeFps(const std::string& path, bool clip, int* frames)
{
    CAviFile avi;
    const int32_t r = clip ? avi.ReadOpen(path.c_str(), 0, 0, 3, 1.0, -1, 0) : avi.ReadOpen(path.c_str(), 0, 0, 3);
    if (r != CAviFile::kOpenOk) return 0;
    CQue que;
    const auto t0 = Clock::now();
    avi.StartPlay(&que, nullptr, 0, 3, -1, -1, -1, 0, 0);
    const int n = Drain(que, [&] { return avi.IsDecodeEndOfFile() != 0; });
    const double s = Seconds(t0);
    avi.StopPlay();
    *frames = n;
    return n / s;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
    if (FindTool("ffmpeg").empty()) {
        std::printf("bench_clip: the ffmpeg tool is needed\n");
        return 1;
    }
    const std::string src = Scratch("clip1080.mp4");
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v", std::to_string(frames), "-c:v",
                 "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", src})) {
        std::printf("bench_clip: could not make the source file\n");
        return 1;
    }
    int n = 0;
    const double ours = ClipReaderFps(src, &n);
    std::vector<std::string> tool = {
        FindTool("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "error", "-i", src, "-an",
        "-pix_fmt",         "bgra",         "-f",       "null",      "-"};
    const auto t0 = Clock::now();
    const bool toolOk = RunTool(tool) == 0;
    const double toolFps = toolOk ? frames / Seconds(t0) : 0;
    std::printf("clip reader 1080p H.264 -> RGB32 records: %7.1f frames/s (%d frames)  ffmpeg %7.1f frames/s  "
                "ratio %.2f\n",
                ours, n, toolFps, toolFps > 0 ? ours / toolFps : 0);

    // A DCT ZEM file of moving pictures.
    const std::string zem = Scratch("clip6.zem");
    {
        const int w = 1280, h = 720;
        CAviFile out;
        if (!out.WriteOpenZEM(zem.c_str(), w, h, 30.0, 6, 80, 0, 0, 0, 0, 0, 0)) {
            std::printf("bench_clip: could not write the ZEM file\n");
            return 1;
        }
        std::vector<uint32_t> pic(static_cast<size_t>(w) * h);
        for (int i = 0; i < frames; ++i) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pic[static_cast<size_t>(y) * w + x] = 0xff000000u |
                                                          static_cast<uint32_t>(((x + i * 4) & 0xff) << 16 |
                                                                                ((y + i) & 0xff) << 8 |
                                                                                ((x ^ y) & 0xff));
            out.WriteZEMVideo(pic.data(), i % 30 == 0);
        }
        out.CloseZEM();
    }
    int plainN = 0, clipN = 0;
    double plain = 0, clip = 0;
    // Best of three each, alternating, so that neither gets a cold cache.
    for (int k = 0; k < 3; ++k) {
        plain = std::max(plain, ZemDecodeFps(zem, false, &plainN));
        clip = std::max(clip, ZemDecodeFps(zem, true, &clipN));
    }
    std::printf("ZEM codec 6 720p decode thread: clip form %7.1f frames/s (%d frames)  plain %7.1f frames/s (%d "
                "frames)  ratio %.2f\n",
                clip, clipN, plain, plainN, plain > 0 ? clip / plain : 0);
    return 0;
}
