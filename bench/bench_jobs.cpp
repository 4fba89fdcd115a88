// Timing program: the conversion jobs of CZEMEncode at 720p and 1080p.
//   - the DCT+ job with the noise filter off and at radius 1, 2, 3, and the
//     MP4 job, in frames per second, beside ffmpeg's libx264 (veryfast) at
//     the same size, rate and bit rate, with both outputs' PSNR against the
//     source from ffmpeg's psnr filter;
//   - the noise filter (radius 2) beside ffmpeg's bilateral filter on the
//     same frames;
//   - the range job beside cp of the same number of bytes.
// Never a test.
//
//   bench_jobs [seconds] [folder]        (defaults 4, /tmp/bench_jobs)

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "NoiseFilter.h"
#include "ZEMEncode.h"

using namespace zemplayer;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int Run(const std::string& cmd) { return std::system(cmd.c_str()); }

int64_t FileBytes(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Runs a job to its end; seconds taken, or -1 when it failed.
template <class Start>
double TimeJob(Start start)
{
    CZEMEncode job;
    const double t0 = Now();
    if (!start(job)) return -1;
    while (job.GetProgress() != -1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double t = Now() - t0;
    return job.GetResult() == CZEMEncode::kResultDone ? t : -1;
}

// PSNR (average) of a file against the source, from ffmpeg's psnr filter.
double Psnr(const std::string& file, const std::string& src, int w, int h)
{
    const std::string log = file + ".psnr";
    const std::string cmd = "ffmpeg -hide_banner -nostats -i '" + file + "' -i '" + src +
                            "' -lavfi '[0:v]scale=" + std::to_string(w) + ":" + std::to_string(h) +
                            "[a];[1:v]scale=" + std::to_string(w) + ":" + std::to_string(h) +
                            "[b];[a][b]psnr' -f null - 2> '" + log + "'";
    Run(cmd);
    FILE* f = std::fopen(log.c_str(), "r");
    if (!f) return 0;
    char line[512];
    double v = 0;
    while (std::fgets(line, sizeof line, f))
        if (const char* p = std::strstr(line, "average:")) v = std::atof(p + 8);
    std::fclose(f);
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 4;
    const std::string dir = argc > 2 ? argv[2] : "/tmp/bench_jobs";
    Run("mkdir -p '" + dir + "'");
    const double fps = 30;
    const int frames = static_cast<int>(seconds * fps);
    for (int h : {720, 1080}) {
        const int w = h * 16 / 9;
        const std::string tag = std::to_string(h) + "p";
        const std::string src = dir + "/src" + tag + ".mp4";
        // A moving test picture with grain, stored near losslessly so that
        // decoding it costs little beside the encoders.
        if (FileBytes(src) <= 0 &&
            Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                ":rate=30 -vf noise=alls=8:allf=t -t " + std::to_string(seconds) +
                " -c:v libx264 -preset ultrafast -crf 10 -pix_fmt yuv420p '" + src + "'") != 0) {
            std::fprintf(stderr, "ffmpeg could not make the source\n");
            return 1;
        }
        std::printf("== %s, %d frames at 30 fps ==\n", tag.c_str(), frames);
        for (int r : {0, 1, 2, 3}) {
            const std::string out = dir + "/dct" + tag + "_r" + std::to_string(r) + ".zem";
            const double t = TimeJob([&](CZEMEncode& j) {
                j.SetFilterParams(r, 75, 75);
                return j.StartDCT(src.c_str(), out.c_str(), 7, 30, 50, 0, fps);
            });
            std::printf("DCT+ job, filter r=%d: %.1f frames/s (%s real time)\n", r, t > 0 ? frames / t : 0.0,
                        t > 0 && frames / t >= fps ? "faster than" : "slower than");
        }
        const std::string mp4 = dir + "/job" + tag + ".mp4";
        const double tj = TimeJob([&](CZEMEncode& j) { return j.StartMP4(src.c_str(), mp4.c_str(), 60, 0, fps); });
        const int64_t kbps = FileBytes(mp4) * 8 / 1000 / seconds;
        const std::string x264 = dir + "/x264" + tag + ".mp4";
        const double t0 = Now();
        Run("ffmpeg -v error -y -i '" + src + "' -an -c:v libx264 -preset veryfast -b:v " + std::to_string(kbps) +
            "k -r 30 '" + x264 + "'");
        const double tf = Now() - t0;
        std::printf("MP4 job: %.1f frames/s, %lld kbit/s, PSNR %.2f dB\n", tj > 0 ? frames / tj : 0.0,
                    static_cast<long long>(kbps), Psnr(mp4, src, w, h));
        std::printf("ffmpeg libx264 veryfast: %.1f frames/s, PSNR %.2f dB; job / ffmpeg %.2f\n", frames / tf,
                    Psnr(x264, src, w, h), tj > 0 ? tf / tj : 0.0);

        // The noise filter alone on the same frames.
        std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        CNoiseFilter nf;
        nf.SetParams(2, 75, 75);
        const double n0 = Now();
        for (int i = 0; i < frames; ++i) nf.FilterRGB32(frame.data(), w, h);
        const double nt = Now() - n0;
        const double b0 = Now();
        Run("ffmpeg -v error -i '" + src + "' -vf format=gbrp,bilateral=sigmaS=1.51:sigmaR=0.408:planes=7 -f null -");
        const double bt = Now() - b0;
        std::printf("noise filter r=2 (RGB32): %.1f frames/s; ffmpeg bilateral (3 planes, decode included): %.1f "
                    "frames/s\n",
                    frames / nt, frames / bt);

        // The range job beside cp of the same bytes, on a minute of stored
        // chunks of this size's typical length (copied without decoding, so
        // their content does not matter; a short file would time only the
        // open and the close).
        const std::string zem = dir + "/long" + tag + ".zem";
        const uint32_t chunkBytes = static_cast<uint32_t>(FileBytes(dir + "/dct" + tag + "_r0.zem") / frames);
        if (FileBytes(zem) <= 0) {
            CAviFile wr;
            if (wr.WriteOpenZEMContainer(zem.c_str(), w, h, fps, 7, 0, 0, 0, 0)) {
                std::vector<uint8_t> chunk(chunkBytes);
                for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 131 >> 3);
                for (int i = 0; i < 60 * 30; ++i) wr.WriteStream(0, i % 30 == 0, chunkBytes, chunk.data());
                wr.Close();
            }
        }
        const std::string part = dir + "/range" + tag + ".zem";
        const double rt = TimeJob([&](CZEMEncode& j) { return j.StartRange(zem.c_str(), part.c_str(), 5.0, 55.0); });
        const int64_t bytes = FileBytes(part);
        const std::string blob = dir + "/blob" + tag, copy = dir + "/blobcopy" + tag;
        Run("head -c " + std::to_string(bytes) + " '" + zem + "' > '" + blob + "'");
        const double c0 = Now();
        Run("cp '" + blob + "' '" + copy + "'");
        const double ct = Now() - c0;
        // cp may copy inside the kernel (copy_file_range); cat moves the
        // bytes through user space as the job does.
        const double a0 = Now();
        Run("cat '" + blob + "' > '" + copy + "'");
        const double at = Now() - a0;
        std::printf("range job: %.3f s for %lld bytes; cp %.3f s, job / cp %.2f; cat %.3f s, job / cat %.2f\n", rt,
                    static_cast<long long>(bytes), ct, ct > 0 ? rt / ct : 0.0, at, at > 0 ? rt / at : 0.0);
        Run("rm -f '" + blob + "' '" + copy + "' '" + part + "'");
    }
    return 0;
}
