// Platform reader and writer beside the ffmpeg tool doing the same work:
// decoding a 1080p H.264 file to RGB32 and to NV12, and encoding 1080p
// RGB32 frames to H.264 with the writer's settings (x264 preset veryfast,
// the quality-90 average bit rate). Prints frames per second and the ratio
// ours / tool; the ratio is our pipeline's overhead over FFmpeg's own.
//
//   bench_av [frames]     (default 90 decoded, 60 encoded)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AvfMovie.h"
#include "avf_test_support.h"
#include "winport.h"

using namespace avftest;
using Clock = std::chrono::steady_clock;

namespace {

// The size and rate are shared by the source clip, our writer and the tool's arguments. The ffmpeg
// command lines spell the rate as a literal 30, so a change to kFps must be made there too.
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr double kFps = 30;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Decodes every picture of the file in the layout; frames per second.
double DecodeOurs(const std::string& path, int32_t mode, int* frames)
{
    tagAVFReadObj* h = AVF_ReadOpen(path.c_str());
    if (!h) return 0;
    std::vector<uint8_t> frame(static_cast<size_t>(AvfFrameBytes(mode, kW, kH)));
    // The clock starts after the open and the buffer allocation, but before decoding starts, so
    // the decoder's start-up counts.
    const auto t0 = Clock::now();
    AVF_StartDecode(h, 0, -1, -1, 0, mode);
    int n = 0;
    for (;;) {
        // A zero return means no picture was handed over, which happens both while the decoder is
        // still working and after the last picture. The end flag below tells the two apart; until
        // it is set the loop sleeps 1 ms and asks again.
        if (AVF_GetVideo(h, frame.data())) {
            ++n;
            continue;
        }
        uint8_t end = 0;
        AVF_GetDecodeStat(h, &end, nullptr, nullptr, nullptr);
        if (end) break;
        Sleep(1);
    }
    // Taken before the close, so tearing down the reader is not counted.
    const double s = Seconds(t0);
    AVF_ReadClose(h);
    *frames = n;
    return n / s;
}

// Seconds of real time for one ffmpeg run, process start included, or -1 when the tool fails.
// Callers test for a value above zero and print a rate and ratio of 0 otherwise.
double TimeTool(const std::vector<std::string>& args)
{
    // Options common to all runs: -nostdin keeps the tool off the terminal, and -y lets it
    // overwrite a file left in the scratch folder instead of stopping to ask.
    std::vector<std::string> argv = {FindTool("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto t0 = Clock::now();
    if (RunTool(argv) != 0) return -1;
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv)
{
    // At least 10, because the raw file for the encode test takes 10 pictures from this clip. Text
    // that is not a number reads as 0 and so also gives 10.
    const int decodeFrames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 90;
    // Two thirds of the decode count: 90 gives 60, and the minimum of 10 gives 6.
    const int encodeFrames = decodeFrames * 2 / 3;
    if (FindTool("ffmpeg").empty()) {
        std::printf("bench_av: the ffmpeg tool is needed\n");
        return 1;
    }
    // One bit rate for the source clip, and for the tool's encode the same figure that quality 90
    // yields, so that both encoders aim at equal output.
    const std::string bitrate = std::to_string(AvfVideoBitRate(90, -1, kW, kH, kFps));
    const std::string src = Scratch("src1080.mp4");
    const std::string raw = Scratch("src1080.bgra");
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    // The second command reads the clip the first one makes, so the order matters, and && skips it
    // when the first fails. Ten raw pictures of 1920 * 1080 * 4 bytes come to 82,944,000 bytes.
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30", "-frames:v", std::to_string(decodeFrames),
                 "-c:v", "libx264", "-preset", "veryfast", "-b:v", bitrate, "-pix_fmt", "yuv420p", src}) ||
        !Ffmpeg({"-i", src, "-frames:v", "10", "-f", "rawvideo", "-pix_fmt", "bgra", raw})) {
        std::printf("bench_av: could not make the source files\n");
        return 1;
    }
    std::printf("1080p H.264, %d frames; x264 preset veryfast at %s b/s\n", decodeFrames, bitrate.c_str());

    struct Layout {
        int32_t mode;
        const char* name;
        const char* pixFmt;
    };
    // Pairs our layout number with the tool's pixel format, so that both sides do the same
    // conversion after decoding.
    for (const Layout l : {Layout{0, "RGB32", "bgra"}, Layout{3, "YV12A", "nv12"}}) {
        int n = 0;
        const double ours = DecodeOurs(src, l.mode, &n);
        const double tool = TimeTool({"-i", src, "-an", "-pix_fmt", l.pixFmt, "-f", "null", "-"});
        const double toolFps = tool > 0 ? decodeFrames / tool : 0;
        std::printf("decode to %-5s  ours %7.1f frames/s (%d frames)  ffmpeg %7.1f frames/s  ratio %.2f\n", l.name,
                    ours, n, toolFps, toolFps > 0 ? ours / toolFps : 0);
    }

    // Encoding: ten distinct RGB32 frames, cycled.
    const std::vector<uint8_t> frames = ReadFileBytes(raw);
    const size_t frameBytes = static_cast<size_t>(kW) * kH * 4;
    // Whole pictures only; a partial one at the end is dropped by the division. Zero must stop
    // here, since the count is a divisor below.
    const size_t distinct = frames.size() / frameBytes;
    if (distinct == 0) return 1;
    const std::string out = Scratch("enc.mp4");
    const auto t0 = Clock::now();
    tagAVFWriteObj* w = AVF_WriteOpen(out.c_str(), 1, kW, kH, 90, -1, -1, 0, 0, 0, -1, kFps);
    AVF_StartEncode(w, 0);
    // Cycles through the pictures already in memory, so no file reading is timed: with ten of
    // them, frame 13 sends picture 3.
    for (int i = 0; i < encodeFrames; ++i) AVF_WriteVideo(w, &frames[(static_cast<size_t>(i) % distinct) * frameBytes]);
    // The close lies inside the timed span, so work the writer finishes only then is counted. Its
    // result just marks the printed line as FAILED.
    const int ok = AVF_WriteClose(w);
    const double ours = encodeFrames / Seconds(t0);
    // -stream_loop counts the repeats after the first pass, so this is the number of passes
    // rounded up, less one. For 60 frames of ten pictures that is 5; for 66 it is 6, which offers
    // 70 frames, and -frames:v cuts them to 66.
    const int loops = (encodeFrames + static_cast<int>(distinct) - 1) / static_cast<int>(distinct) - 1;
    const double tool = TimeTool({"-f",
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
                                  std::to_string(encodeFrames),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-b:v",
                                  bitrate,
                                  "-pix_fmt",
                                  "nv12",
                                  "-color_range",
                                  "tv",
                                  "-colorspace",
                                  "smpte170m",
                                  "-f",
                                  "mp4",
                                  Scratch("enc_tool.mp4")});
    const double toolFps = tool > 0 ? encodeFrames / tool : 0;
    std::printf("encode RGB32    ours %7.1f frames/s (%d frames%s)  ffmpeg %7.1f frames/s  ratio %.2f\n", ours,
                encodeFrames, ok ? "" : ", FAILED", toolFps, toolFps > 0 ? ours / toolFps : 0);
    return 0;
}
