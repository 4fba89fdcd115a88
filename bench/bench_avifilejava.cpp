// Timing program: frames per second of decoding ZEM movies through the
// player's file-layer reader (CAviFileJava, every frame in order, pictures
// written) beside the media library's reader (CAviFile) on the same file,
// for each codec family (YV12, RGB, DCT, DCT+) at 1920x1080 and 3840x2160,
// and ffmpeg's decoding of the same content as H.264 and MJPEG
// (`ffmpeg -benchmark -i FILE -f null -`); and the reader's rate on the
// Huffman-coded RGB movie with the decoder split over the threads a machine
// of 1, 2, 4 and 8 processors gets. Never a test.
//
//   bench_avifilejava [frames at 1080p] [frames at 2160p]   (defaults 30, 8)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "AviFileJava.h"
#include "CFileObj.h"
#include "Que.h"
#include "bench_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double DecodeJava(const std::string& path, int frames)
{
    CQue freeQue;
    CAviFileJava r;
    r.SetFreeFrameQue(&freeQue);
    CFileObj f(path.c_str());
    if (r.ReadOpen(&f) != 0) return 0;
    std::vector<uint32_t> px(static_cast<size_t>(r.GetWidth() + 16) * (r.GetHeight() + 16));
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        r.SeekTo(i * r.GetMicroSecPerFrame() / 1000000.0);
        r.GetVideoFrame32(px.data(), 1);
    }
    return frames / Seconds(t0, Clock::now());
}

double DecodeMedia(const std::string& path, int frames)
{
    CAviFile r;
    if (r.ReadOpen(path.c_str(), 0, 0, 0) != 0) return 0;
    std::vector<uint32_t> px(static_cast<size_t>(r.m_FrameWidth) * r.m_FrameHeight);
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        r.m_VideoPlayIndexNo = i;
        r.GetVideoFrame32(reinterpret_cast<uint8_t*>(px.data()));
    }
    return frames / Seconds(t0, Clock::now());
}

// ffmpeg's own decode rate: frames over the real time it reports.
double DecodeFfmpeg(const std::string& path, int frames)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -benchmark -i " + path + " -f null - 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double rtime = 0;
    while (std::fgets(line, sizeof(line), p)) {
        const char* at = std::strstr(line, "rtime=");
        if (at) rtime = std::atof(at + 6);
    }
    pclose(p);
    return rtime > 0 ? frames / rtime : 0;
}

bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

int main(int argc, char** argv)
{
    const int frames1080 = argc > 1 ? std::atoi(argv[1]) : 30;
    const int frames2160 = argc > 2 ? std::atoi(argv[2]) : 8;
    char dirTmpl[] = "/tmp/bench_avifilejava_XXXXXX";
    const char* dir = mkdtemp(dirTmpl);
    if (!dir) return 1;
    struct Size {
        int w, h, frames;
    };
    const Size sizes[] = {{1920, 1080, frames1080}, {3840, 2160, frames2160}};
    struct Family {
        const char* name;
        int codec;
    };
    const Family families[] = {{"YV12", 0}, {"RGB", 1}, {"DCT", 2}, {"DCT+", 3}};
    std::printf("%-5s %-9s %10s %10s %7s\n", "codec", "size", "reader", "media", "ratio");
    for (const Size& s : sizes) {
        std::vector<std::vector<uint32_t>> pics;
        for (int i = 0; i < s.frames; ++i) pics.push_back(bench::Frame(s.w, s.h, i));
        const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
        for (const Family& f : families) {
            const std::string path = std::string(dir) + "/m.zem";
            CAviFile w;
            if (!w.WriteOpenZEM(path.c_str(), s.w, s.h, 30.0, f.codec, 80, 0, 2, 16, 0, 0, 0)) return 1;
            for (int i = 0; i < s.frames; ++i) w.WriteZEMVideo(pics[static_cast<size_t>(i)].data(), i % 30 == 0);
            w.CloseZEM();
            const double media = DecodeMedia(path, s.frames);
            const double java = DecodeJava(path, s.frames);
            std::printf("%-5s %-9s %10.1f %10.1f %6.0f%%\n", f.name, size.c_str(), java, media,
                        media > 0 ? 100 * java / media : 0);
            if (f.codec == 1) {
                for (int cpus : {1, 2, 4, 8}) {
                    CZEMPlayerJNI::SetDecodeThreadCountForTest(cpus);
                    std::printf("      RGB, %d processor(s): %.1f frames/s\n", cpus, DecodeJava(path, s.frames));
                }
                CZEMPlayerJNI::SetDecodeThreadCountForTest(-1);
            }
            std::fflush(stdout);
        }
        // The same pictures for ffmpeg: raw RGB32 encoded once per format.
        const std::string raw = std::string(dir) + "/raw.rgba";
        if (FILE* out = std::fopen(raw.c_str(), "wb")) {
            for (const auto& p : pics) std::fwrite(p.data(), 4, p.size(), out);
            std::fclose(out);
        }
        const std::string in = "ffmpeg -nostdin -y -f rawvideo -pix_fmt bgra -s " + size + " -r 30 -i " + raw;
        const std::string h264 = std::string(dir) + "/m.mp4", mjpeg = std::string(dir) + "/m.avi";
        if (Run(in + " -c:v libx264 -preset medium -pix_fmt yuv420p " + h264))
            std::printf("%-5s %-9s %10.1f (ffmpeg)\n", "H264", size.c_str(), DecodeFfmpeg(h264, s.frames));
        if (Run(in + " -c:v mjpeg -q:v 3 -pix_fmt yuvj420p " + mjpeg))
            std::printf("%-5s %-9s %10.1f (ffmpeg)\n", "MJPEG", size.c_str(), DecodeFfmpeg(mjpeg, s.frames));
        std::remove(raw.c_str());
        std::remove(h264.c_str());
        std::remove(mjpeg.c_str());
        std::remove((std::string(dir) + "/m.zem").c_str());
    }
    rmdir(dir);
    return 0;
}
