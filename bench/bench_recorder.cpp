// The recorder's two file paths on 1080p (or WxH) frames, offline (as fast
// as they go, not paced by the clock): the MP4 writer at quality 90 with
// each frame stamped at its slot time, and the ZEM writer with codec 3,
// beside the ffmpeg tool encoding the same frames with the MP4 writer's
// settings. Prints frames per second, CPU seconds and file size, and the
// ratio of the MP4 path to ffmpeg. Each MP4 also gets its picture quality
// (PSNR against the frames), beside ffmpeg's libx264 at preset veryfast
// and its own defaults (what the live recording benchmark compares with).
// "motion" makes the frames full motion: the moving test pattern under
// noise that changes every frame, where an encoder finds nothing cheap.
//
//   bench_recorder [frames] [WxH] [motion]     (default 120 1920x1080)

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "AvfMovie.h"
#include "AviFile.h"
#include "RecMp4Writer.h"
#include "avf_test_support.h"

using namespace avftest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFps = 30;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// User and system seconds of this process (or of its waited-for children).
double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double MegaBytes(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

// Average PSNR (dB, RGB planes) of the first `count` pictures of an MP4
// against the raw BGRA frames, looped as they were encoded: from the mean
// of ffmpeg's per-picture squared errors. NaN when ffmpeg fails.
double Psnr(const std::string& mp4, const std::string& raw, const std::string& size, int loops, int count)
{
    std::string out;
    RunTool({FindTool("ffmpeg"),
             "-hide_banner",
             "-nostdin",
             "-loglevel",
             "error",
             "-i",
             mp4,
             "-f",
             "rawvideo",
             "-pix_fmt",
             "bgra",
             "-s",
             size,
             "-r",
             "30",
             "-stream_loop",
             std::to_string(loops),
             "-i",
             raw,
             "-frames:v",
             std::to_string(count),
             "-lavfi",
             "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr=stats_file=-",
             "-f",
             "null",
             "-"},
            &out);
    double sum = 0;
    int n = 0;
    for (size_t at = out.find("mse_avg:"); at != std::string::npos; at = out.find("mse_avg:", at + 1)) {
        sum += std::atof(out.c_str() + at + 8);
        ++n;
    }
    if (n == 0) return std::nan("");
    return sum > 0 ? 10 * std::log10(255.0 * 255.0 / (sum / n)) : INFINITY;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    int width = 1920, height = 1080;
    if (argc > 2 && (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 16 || height < 16 || width > 8192 ||
                     height > 8192)) {
        std::printf("bench_recorder: size WxH, from 16x16 to 8192x8192\n");
        return 1;
    }
    if (FindTool("ffmpeg").empty()) {
        std::printf("bench_recorder: the ffmpeg tool is needed\n");
        return 1;
    }
    const bool motion = argc > 3 && std::string(argv[3]) == "motion";
    const std::string raw = Scratch("frames1080.bgra");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string source = "testsrc2=size=" + size + ":rate=30" + (motion ? ",noise=alls=12:allf=t" : "");
    if (!Ffmpeg({"-f", "lavfi", "-i", source, "-frames:v", motion ? "30" : "10", "-f", "rawvideo", "-pix_fmt", "bgra",
                 raw})) {
        std::printf("bench_recorder: could not make the frames\n");
        return 1;
    }
    const std::vector<uint8_t> frames = ReadFileBytes(raw);
    const size_t frameBytes = static_cast<size_t>(width) * height * 4;
    const size_t distinct = frames.size() / frameBytes;
    if (distinct == 0) return 1;
    auto frame = [&](int i) { return &frames[(static_cast<size_t>(i) % distinct) * frameBytes]; };

    // MP4: what the recording thread does per slot.
    auto t0 = Clock::now();
    double cpu0 = CpuSeconds(RUSAGE_SELF);
    tagRecMP4WriteObj* w = RecMP4_WriteOpen(Scratch("rec.mp4").c_str(), 1, width, height, 90, 0, 0, 0, 44100, 2, -1,
                                            kFps);
    RecMP4_KeepFrameRate(w);
    RecMP4_StartEncode(w, 0);
    for (int i = 0; i < count; ++i) RecMP4_WriteVideo(w, frame(i), static_cast<int64_t>(i * (1000.0 / kFps)));
    const bool ok = RecMP4_WriteClose(w);
    const double mp4 = count / Seconds(t0);
    const double mp4Cpu = CpuSeconds(RUSAGE_SELF) - cpu0;

    // ZEM codec 3 with the recorder's key interval of 90.
    t0 = Clock::now();
    cpu0 = CpuSeconds(RUSAGE_SELF);
    CAviFile avi;
    const bool zemOpen = avi.WriteOpenZEM(Scratch("rec.zem").c_str(), width, height, kFps, 3, 90, 0, 2, 16, 0, 4, 0) !=
                         0;
    for (int i = 0; zemOpen && i < count; ++i) avi.WriteZEMVideo(frame(i), i % 90 == 0 ? 1 : 0);
    if (zemOpen) avi.CloseZEM();
    const double zem = count / Seconds(t0);
    const double zemCpu = CpuSeconds(RUSAGE_SELF) - cpu0;

    const std::string bitrate = std::to_string(AvfVideoBitRate(90, 0, width, height, kFps));
    const std::string rateFactor = std::to_string(RecMP4_RateFactor(90)).substr(0, 4);
    const int loops = (count + static_cast<int>(distinct) - 1) / static_cast<int>(distinct) - 1;
    // The MP4 writer's settings on the same frames, read raw from the file.
    std::vector<std::string> args = {FindTool("ffmpeg")};
    std::istringstream words("-hide_banner -nostdin -loglevel error -y -f rawvideo -pix_fmt bgra -s " + size +
                             " -r 30 -stream_loop " + std::to_string(loops) + " -i " + raw + " -frames:v " +
                             std::to_string(count) + " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -crf " +
                             rateFactor + " -maxrate " + bitrate + " -bufsize " + bitrate + " " + Scratch("tool.mp4"));
    for (std::string word; words >> word;) args.push_back(word);
    t0 = Clock::now();
    cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const bool toolOk = RunTool(args) == 0;
    const double tool = toolOk ? count / Seconds(t0) : 0;
    const double toolCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;

    // libx264 at veryfast and its own defaults (rate factor 23, B-frames).
    args.resize(args.size() - 9);
    args.push_back(Scratch("veryfast.mp4"));
    t0 = Clock::now();
    cpu0 = CpuSeconds(RUSAGE_CHILDREN);
    const bool plainOk = RunTool(args) == 0;
    const double plain = plainOk ? count / Seconds(t0) : 0;
    const double plainCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;

    std::printf("%s, %d frames, quality 90 (rate factor %s, at most %s b/s)\n", size.c_str(), count, rateFactor.c_str(),
                bitrate.c_str());
    std::printf("%s frames\n", motion ? "full-motion" : "test pattern");
    std::printf("MP4 writer  %7.1f frames/s %6.2f CPU s %7.2f MB %5.2f dB%s\n", mp4, mp4Cpu,
                MegaBytes(Scratch("rec.mp4")), Psnr(Scratch("rec.mp4"), raw, size, loops, count),
                ok ? "" : " (FAILED)");
    std::printf("ZEM type 3  %7.1f frames/s %6.2f CPU s %7.2f MB%s\n", zem, zemCpu, MegaBytes(Scratch("rec.zem")),
                zemOpen ? "" : " (FAILED)");
    std::printf("ffmpeg      %7.1f frames/s %6.2f CPU s %7.2f MB %5.2f dB%s\n", tool, toolCpu,
                MegaBytes(Scratch("tool.mp4")), Psnr(Scratch("tool.mp4"), raw, size, loops, count),
                toolOk ? "" : " (FAILED)");
    std::printf("ffmpeg veryfast defaults %7.1f frames/s %6.2f CPU s %7.2f MB %5.2f dB%s\n", plain, plainCpu,
                MegaBytes(Scratch("veryfast.mp4")), Psnr(Scratch("veryfast.mp4"), raw, size, loops, count),
                plainOk ? "" : " (FAILED)");
    std::printf("MP4 / ffmpeg ratio %.2f (target at least 0.90)\n", tool > 0 ? mp4 / tool : 0);
    return 0;
}
