#pragma once
// Helpers of the conversion tests: the built converter run by argument
// vector, small movies whose pictures carry their own frame number, and
// readers of what the outside tools decode.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "avf_test_support.h"

namespace drvtest {

struct RunResult {
    int status;
    std::string out;
};

inline RunResult RunConv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ZEMCONV_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r;
    r.status = avftest::RunTool(argv, &r.out);
    return r;
}

// A short label of an argument list: file names without their folders.
inline std::string Label(const std::vector<std::string>& args)
{
    std::string label;
    for (const std::string& a : args) label += std::filesystem::path(a).filename().string() + " ";
    return label;
}

// Pictures of 64x48 in eight vertical stripes of 8 columns: stripe k is
// white when bit k of the frame number is set. Scaling, colour conversion
// and lossy coding leave the number readable.
inline std::string NumberedPictures(int fps, int frames)
{
    return "nullsrc=s=64x48:r=" + std::to_string(fps) + ",trim=end_frame=" + std::to_string(frames) +
           ",geq=lum='if(bitand(N\\,pow(2\\,floor(X/8)))\\,235\\,16)':cb=128:cr=128";
}

inline bool MakeFixtures(const std::string& dir)
{
    const std::string sine = "sine=frequency=440:sample_rate=44100";
    // 100 frames at 25 fps with sound; a key frame every 10 pictures.
    return avftest::Ffmpeg({"-f",
                            "lavfi",
                            "-i",
                            NumberedPictures(25, 100),
                            "-f",
                            "lavfi",
                            "-i",
                            sine,
                            "-t",
                            "4",
                            "-ac",
                            "2",
                            "-c:v",
                            "libx264",
                            "-g",
                            "10",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:a",
                            "aac",
                            dir + "/n25.mp4"}) &&
           // 30 frames at 30 fps, no sound.
           avftest::Ffmpeg({"-f", "lavfi", "-i", NumberedPictures(30, 30), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            dir + "/n30.mp4"}) &&
           // A white picture to see bars against.
           avftest::Ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=640x480:r=25:d=1", "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", dir + "/white.mp4"}) &&
           // One second of mono sound at 22050 Hz.
           avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050", "-t", "1", "-ac", "1", "-c:a",
                            "aac", dir + "/mono.m4a"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050", "-t", "1", "-ac", "1", "-c:a",
                            "pcm_s16le", dir + "/mono.wav"});
}

inline std::string Fixture(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("drivers_fixtures_v1", MakeFixtures);
    return dir.empty() ? "" : dir + "/" + name;
}

// The frame numbers of every picture of the file's first picture stream,
// as decoded by ffmpeg (no frame dropped or repeated on the way).
inline std::vector<int> FrameNumbers(const std::string& path)
{
    static const std::string tool = avftest::FindTool("ffmpeg");
    std::string raw;
    avftest::RunTool({tool, "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                      "scale=64:48", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                     &raw);
    std::vector<int> numbers;
    for (size_t at = 0; at + 64 * 48 <= raw.size(); at += 64 * 48) {
        int n = 0;
        for (int bit = 0; bit < 8; ++bit) {
            int sum = 0;
            for (int y = 8; y < 40; ++y)
                sum += static_cast<uint8_t>(raw[at + static_cast<size_t>(y) * 64 + bit * 8 + 4]);
            if (sum / 32 > 128) n |= 1 << bit;
        }
        numbers.push_back(n);
    }
    return numbers;
}

// RGB24 pixels of the first picture of a file.
inline std::vector<uint8_t> FirstPictureRGB(const std::string& path)
{
    static const std::string tool = avftest::FindTool("ffmpeg");
    std::string raw;
    avftest::RunTool({tool, "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                     &raw);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

inline std::vector<int> Range(int first, int count, int step = 1)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i * step);
    return v;
}

}  // namespace drvtest
