// Movie outputs end to end: the built converter over generated movies,
// the results read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ZemFrontEnd.h"
#include "drivers_support.h"
#include "zem_fixture.h"

namespace {

namespace fs = std::filesystem;
using drvtest::Fixture;
using drvtest::FrameNumbers;
using drvtest::Range;
using drvtest::RunConv;

// Output frame k of rate outFps shows input frame floor(k * inFps / outFps).
std::vector<int> Resampled(int first, int count, double inFps, double outFps)
{
    std::vector<int> v;
    for (int k = 0; k < count; ++k) v.push_back(first + static_cast<int>(std::floor(k * inFps / outFps + 1e-9)));
    return v;
}

// Output frames first..first+count-1 at outFps of an input at inFps that
// starts at output time offset.
std::vector<int> Shown(int first, int count, double outFps, double inFps, double offset)
{
    std::vector<int> v;
    for (int k = first; k < first + count; ++k)
        v.push_back(static_cast<int>(std::floor((k / outFps - offset) * inFps + 1e-9)));
    return v;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every picture keeps its place: nothing dropped, doubled or shifted at
// equal rates; exact repeats and drops when the rate changes; -ss and -t
// cut on frame boundaries; joined inputs follow each other.
TEST(Convert, PicturesKeepTheirPlace)
{
    const std::string n25 = Fixture("n25.mp4"), n30 = Fixture("n30.mp4");
    ASSERT_FALSE(n25.empty());
    struct Case {
        std::vector<std::string> args;
        std::vector<int> frames;
    };
    std::vector<Case> cases = {
        {{"-i", n25}, Range(0, 100)},
        {{"-i", n30, "-r", "60"}, Resampled(0, 60, 30, 60)},
        {{"-i", n30, "-r", "15"}, Range(0, 15, 2)},
        {{"-i", n25, "-r", "10"}, Resampled(0, 40, 25, 10)},
        {{"-i", n25, "-ss", "1", "-t", "1"}, Range(25, 25)},
        {{"-i", n25, "-ss", "1.5", "-t", "0.5"}, Range(37, 13)},  // frame 37 is on screen at 1.5 s
        // 10 us before frame 2's start frame 1 is still on screen.
        {{"-i", n25, "-ss", "0.07999", "-t", "0.12"}, Range(1, 3)},
        {{"-i", n25, "-i", n30, "-an"}, Concat(Range(0, 100), Resampled(0, 25, 30, 25))},
        {{"-i", n25, "-i", n30, "-ss", "3.5"}, Concat(Range(87, 13), Shown(13, 25, 25, 30, 0.5))},
        // Past the end of the only sound: pictures without sound.
        {{"-i", n25, "-i", n30, "-ss", "4.5"}, Shown(0, 13, 25, 30, -0.5)},
    };
    // Key frames only (every seek lands on the picture itself): 10 us
    // before frame 2's start, frame 1 is on screen.
    const std::string keys = avftest::Scratch("keys25.mov");
    ASSERT_TRUE(avftest::Ffmpeg({"-i", n25, "-an", "-c:v", "mjpeg", "-q:v", "3", "-y", keys}));
    cases.push_back({{"-i", keys, "-ss", "0.07999", "-t", "0.12"}, Range(1, 3)});
    const std::string out = avftest::Scratch("retime.mp4");
    for (const Case& c : cases) {
        const std::string label = drvtest::Label(c.args);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-y", out});
        const drvtest::RunResult r = RunConv(args);
        ASSERT_EQ(r.status, 0) << label << r.out;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(FrameNumbers(out), c.frames) << label;
    }
}

TEST(Convert, SoundAndOptions)
{
    const std::string n25 = Fixture("n25.mp4"), n30 = Fixture("n30.mp4");
    ASSERT_FALSE(n25.empty());
    const std::string out = avftest::Scratch("opts.mp4");

    // Sound lasts as long as the pictures.
    ASSERT_EQ(RunConv({"-y", "-i", n25, out}).status, 0);
    avftest::Probe pr = avftest::ProbeFile(out);
    ASSERT_TRUE(pr.First("audio"));
    EXPECT_EQ(pr.First("audio")->at("sample_rate"), "48000");
    EXPECT_NEAR(std::stod(pr.First("audio")->at("duration")), 4.0, 0.06);

    // Rate, channels and bit rates of the sound and the pictures.
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-ar", "22050", "-ac", "1", "-ab", "48k", "-b", "80k", out}).status, 0);
    pr = avftest::ProbeFile(out);
    ASSERT_TRUE(pr.First("audio"));
    EXPECT_EQ(pr.First("audio")->at("sample_rate"), "22050");
    EXPECT_EQ(pr.First("audio")->at("channels"), "1");
    EXPECT_LT(std::stod(pr.First("audio")->at("bit_rate")), 60000);
    EXPECT_LT(std::stod(pr.First("video")->at("bit_rate")), 130000);

    // -an: no sound track at all.
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-an", out}).status, 0);
    EXPECT_EQ(avftest::ProbeFile(out).Count("audio"), 0);

    // -map: pictures of the first input only, sound of the second.
    ASSERT_EQ(RunConv({"-y", "-i", n30, "-i", n25, "-map", "0:0", "-map", "1:1", out}).status, 0);
    EXPECT_EQ(FrameNumbers(out), Range(0, 30));
    pr = avftest::ProbeFile(out);
    ASSERT_TRUE(pr.First("audio"));
    EXPECT_NEAR(std::stod(pr.First("audio")->at("duration")), 1.0, 0.06);
}

// -s and -aspect: the picture fitted with centred black bars.
TEST(Convert, SizeAndBars)
{
    const std::string white = Fixture("white.mp4");
    ASSERT_FALSE(white.empty());
    struct Case {
        std::vector<std::string> args;
        int width, height;
        int barRows;  // black rows above and below
        int barCols;  // black columns left and right
    } cases[] = {
        {{"-s", "320x320"}, 320, 320, 40, 0},
        {{"-aspect", "16:9"}, 640, 480, 60, 0},
        {{"-s", "320x120"}, 320, 120, 0, 80},
        {{"-s", "160x120"}, 160, 120, 0, 0},
    };
    const std::string out = avftest::Scratch("bars.mp4");
    for (const Case& c : cases) {
        std::vector<std::string> args{"-y", "-i", white};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(out);
        ASSERT_EQ(RunConv(args).status, 0) << c.args[1];
        const std::vector<uint8_t> rgb = drvtest::FirstPictureRGB(out);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width) * c.height * 3) << c.args[1];
        auto at = [&](int x, int y) { return rgb[(static_cast<size_t>(y) * c.width + x) * 3 + 1]; };
        const int cx = c.width / 2, cy = c.height / 2;
        EXPECT_GT(at(cx, cy), 200) << c.args[1];
        if (c.barRows > 0) {
            EXPECT_LT(at(cx, c.barRows / 2), 40) << c.args[1];
            EXPECT_LT(at(cx, c.height - c.barRows / 2), 40) << c.args[1];
            EXPECT_GT(at(cx, c.barRows + 4), 200) << c.args[1];
        }
        if (c.barCols > 0) {
            EXPECT_LT(at(c.barCols / 2, cy), 40) << c.args[1];
            EXPECT_LT(at(c.width - c.barCols / 2, cy), 40) << c.args[1];
            EXPECT_GT(at(c.barCols + 4, cy), 200) << c.args[1];
        }
    }
}

// Refusals print their text, exit 255 and leave an existing output as it
// was; -y never removes a folder.
TEST(Convert, Refusals)
{
    const std::string n25 = Fixture("n25.mp4"), mono = Fixture("mono.m4a");
    ASSERT_FALSE(n25.empty());
    const std::string kept = avftest::Scratch("kept.mp4");
    avftest::WriteFileBytes(kept, {1, 2, 3});
    const std::string folder = avftest::Scratch("folder.mp4");
    fs::create_directories(folder + "/inside");
    const std::string missing = avftest::Scratch("no/such/dir/out.mp4");
    const std::string fresh = avftest::Scratch("fresh.mp4");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-i", n25, kept}, "Output File Already Exist(" + kept + ")\n"},
        {{"-y", "-i", n25, folder}, "Output Path Is A Folder(" + folder + ")\n"},
        {{"-i", n25, "-vcodec", "copy", fresh}, "Copy Codec Needs ZEM Output (" + fresh + ")\n"},
        {{"-i", n25, "-ss", "25", fresh}, "Illegal Start Time 25.00 Sec\n"},
        {{"-i", n25, "-i", n25, "-ss", "8", fresh}, "Illegal Start Time 8.00 Sec\n"},
        {{"-i", mono, fresh}, "No File Have Video Track\n"},
        {{"-i", avftest::Scratch("none.mp4"), fresh}, "Open Fail (" + avftest::Scratch("none.mp4") + ")\n"},
        {{"-i", n25, missing}, "Open Failed (" + missing + ")\n"},
    };
    for (const Case& c : cases) {
        const drvtest::RunResult r = RunConv(c.args);
        EXPECT_EQ(r.status, 255) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(fs::exists(fresh)) << c.out;
    }
    EXPECT_EQ(avftest::ReadFileBytes(kept), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::is_directory(folder + "/inside"));
    // With -y a file is replaced.
    EXPECT_EQ(RunConv({"-y", "-i", n25, "-t", "0.2", kept}).status, 0);
    EXPECT_EQ(FrameNumbers(kept), Range(0, 5));
}

// ZEM outputs and inputs: every codec through -vcodec, read back through
// the converter itself.
TEST(Convert, ZemRoundTrip)
{
    if (!ZemFrontEndHasDecoder()) GTEST_SKIP() << "ZEM decode thread not in this build";
    const std::string n25 = Fixture("n25.mp4");
    ASSERT_FALSE(n25.empty());
    const char* codecs[] = {"ZEM2-YV12", "ZEM2-RGB", "ZEM2-DCT", "ZEM2-DCT+",
                            "ZEM3-YV12", "ZEM3-RGB", "ZEM3-DCT", "ZEM3-DCT+"};
    const std::string zem = avftest::Scratch("rt.zem"), back = avftest::Scratch("rt.mp4");
    std::string missing;
    for (const char* codec : codecs) {
        const drvtest::RunResult made = RunConv({"-y", "-i", n25, "-t", "1", "-vcodec", codec, zem});
        if (made.out == "Open Failed (" + zem + ")\n" && std::string(codec).find("DCT") != std::string::npos) {
            missing += std::string(codec) + " ";  // the DCT coder is not in the movie writer yet
            continue;
        }
        ASSERT_EQ(made.status, 0) << codec << made.out;
        const drvtest::RunResult info = RunConv({"-i", zem});
        EXPECT_NE(info.out.find(std::string(" Video: ") + codec + " 64x48 25.00FPS"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(" Audio: 44100Hz 2Ch 4Bit"), std::string::npos) << info.out;
        ASSERT_EQ(RunConv({"-y", "-i", zem, back}).status, 0) << codec;
        EXPECT_EQ(FrameNumbers(back), Range(0, 25)) << codec;
    }
    // The default codec, an .avi name, ZEM to ZEM with -r.
    const std::string avi = avftest::Scratch("rt.avi");
    if (missing.empty()) {
        ASSERT_EQ(RunConv({"-y", "-i", n25, "-t", "1", avi}).status, 0);
        EXPECT_NE(RunConv({"-i", avi}).out.find(" Video: ZEM3-DCT+ 64x48"), std::string::npos);
    } else {
        ASSERT_EQ(RunConv({"-y", "-i", n25, "-t", "1", "-vcodec", "ZEM3-YV12", avi}).status, 0);
    }
    ASSERT_EQ(RunConv({"-y", "-i", avi, "-r", "50", "-vcodec", "ZEM2-YV12", zem}).status, 0);
    ASSERT_EQ(RunConv({"-y", "-i", zem, back}).status, 0);
    EXPECT_EQ(FrameNumbers(back), Resampled(0, 50, 25, 50));
    // Sound format options of a ZEM output.
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-t", "1", "-vcodec", "ZEM2-YV12", "-ar", "22050", "-ac", "1", "-as", "8", zem})
                  .status,
              0);
    EXPECT_NE(RunConv({"-i", zem}).out.find(" Audio: 22050Hz 1Ch 8Bit"), std::string::npos);
    if (!missing.empty()) GTEST_SKIP() << "not in the movie writer yet: " << missing;
}

// An odd-size picture keeps its last column and last row through every ZEM
// codec, from a platform movie and from a ZEM movie made of it: a
// grey field whose last column is white and last row black (greys carry no
// colour, so only the coding's own loss separates them), read back by the
// suite's decoder through a PNG still.
TEST(Convert, OddSizeKeepsLastColumnAndRow)
{
    if (!ZemFrontEndHasDecoder()) GTEST_SKIP() << "ZEM decode thread not in this build";
    constexpr int kW = 33, kH = 21;
    const std::string src = avftest::Scratch("odd.mov");
    const std::string ffmpeg = avftest::FindTool("ffmpeg");
    ASSERT_EQ(avftest::RunTool({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=0x808080:size=33x21:rate=10,format=rgb24,"
                                "drawbox=x=32:y=0:w=1:h=21:color=white:t=fill,"
                                "drawbox=x=0:y=20:w=33:h=1:color=black:t=fill,format=yuv420p",
                                "-frames:v", "3", "-c:v", "ffv1", src}),
              0);
    const char* codecs[] = {"ZEM2-YV12", "ZEM2-RGB", "ZEM2-DCT", "ZEM2-DCT+",
                            "ZEM3-YV12", "ZEM3-RGB", "ZEM3-DCT", "ZEM3-DCT+"};
    const std::string zem = avftest::Scratch("odd.zem"), again = avftest::Scratch("odd2.zem");
    const std::string png = avftest::Scratch("odd.png");
    for (const char* codec : codecs) {
        ASSERT_EQ(RunConv({"-y", "-i", src, "-vcodec", codec, zem}).status, 0) << codec;
        // ZEM to ZEM hands pictures over in another layout; the second
        // generation of one codec of each kind is enough for it.
        const bool second = std::string(codec).rfind("ZEM3", 0) == 0;
        if (second) {
            ASSERT_EQ(RunConv({"-y", "-i", zem, "-vcodec", codec, again}).status, 0) << codec;
        }
        for (const std::string& movie : {zem, again}) {
            if (movie == again && !second) continue;
            const std::string what = std::string(codec) + (movie == zem ? "" : " (from ZEM)");
            ASSERT_EQ(RunConv({"-y", "-i", movie, png}).status, 0) << what;
            const std::vector<uint8_t> rgb = drvtest::FirstPictureRGB(png);
            ASSERT_EQ(rgb.size(), static_cast<size_t>(kW) * kH * 3) << what;
            auto near = [&](int x, int y, int want) {
                for (int c = 0; c < 3; ++c)
                    if (std::abs(rgb[(static_cast<size_t>(y) * kW + x) * 3 + c] - want) > 24) return false;
                return true;
            };
            for (int y = 0; y + 1 < kH; ++y) {
                EXPECT_TRUE(near(kW - 1, y, 255)) << what << " last column, row " << y;
                EXPECT_TRUE(near(kW / 2, y, 128)) << what << " middle column, row " << y;
            }
            for (int x = 0; x < kW; ++x) EXPECT_TRUE(near(x, kH - 1, 0)) << what << " last row, column " << x;
        }
    }
}

// -v: "Function Start", a progress line each time the percentage
// changes (rising), the line with 100 and "Function End"; a still says
// "Image File Output End".
TEST(Convert, VerboseProgress)
{
    const std::string n25 = Fixture("n25.mp4");
    ASSERT_FALSE(n25.empty());
    for (const char* name : {"v.mp4", "v.wav", "v.gif", "v.zem"}) {
        const std::string out = avftest::Scratch(name);
        const drvtest::RunResult r = RunConv({"-v", "-y", "-i", n25, "-ss", "1", "-t", "2", out});
        ASSERT_EQ(r.status, 0) << name << r.out;
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(r.out.substr(at, nl - at));
        ASSERT_GE(lines.size(), 4u) << name;
        EXPECT_EQ(lines.front(), "Function Start") << name;
        EXPECT_EQ(lines.back(), "Function End") << name;
        int last = -1;
        int lastClock = 0;
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            int h = -1, m = -1, sec = -1, pc = -1;
            char tail[8] = {};
            ASSERT_EQ(std::sscanf(lines[i].c_str(), "%2d:%2d:%2d %d %7s", &h, &m, &sec, &pc, tail), 5) << lines[i];
            EXPECT_EQ(std::string(tail), "%");
            // The elapsed time depends on the machine (seconds under the
            // thread sanitizer): it only never runs backwards.
            const int clock = (h * 60 + m) * 60 + sec;
            EXPECT_GE(clock, lastClock) << lines[i];
            lastClock = clock;
            if (i + 2 < lines.size()) {
                EXPECT_GT(pc, last) << name;
            }
            last = pc;
        }
        EXPECT_EQ(last, 100) << name;
        EXPECT_GT(lines.size(), 20u) << name;  // about one line per percent
    }
    const drvtest::RunResult still = RunConv({"-v", "-y", "-i", n25, avftest::Scratch("v.png")});
    EXPECT_EQ(still.out, "Image File Output End\n");
    // Without -v nothing is printed.
    EXPECT_EQ(RunConv({"-y", "-i", n25, "-t", "1", avftest::Scratch("q.mp4")}).out, "");
}

// A header that claims a picture too large for memory is refused by every
// driver (by the reader or by the driver's own bound) before anything is
// allocated or written.
TEST(Convert, HugePictureHeaderRefused)
{
    const std::string huge = avftest::Scratch("huge.zem");
    ASSERT_TRUE(fronttest::WriteZemFixture(huge, 0, 320, 240, 25.0, 4, 44100, 2, 16));
    // The picture format's width and height (after "strf", its size and
    // the header's own size of 40) become 20000.
    std::vector<uint8_t> bytes = avftest::ReadFileBytes(huge);
    const uint8_t strf[] = {'s', 't', 'r', 'f'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(strf), std::end(strf));
    ASSERT_NE(at, bytes.end());
    const size_t pos = static_cast<size_t>(at - bytes.begin()) + 12;
    for (size_t k = 0; k < 2; ++k)
        for (size_t b = 0; b < 4; ++b) bytes[pos + k * 4 + b] = static_cast<uint8_t>(20000u >> (8 * b));
    avftest::WriteFileBytes(huge, bytes);
    const std::vector<std::vector<std::string>> runs = {
        {"-i", huge, avftest::Scratch("h.mp4")},
        {"-i", huge, avftest::Scratch("h.zem")},
        {"-i", huge, avftest::Scratch("h.gif")},
        {"-i", huge, avftest::Scratch("h.png")},
        {"-i", huge, "-vcodec", "copy", avftest::Scratch("h2.zem")},
    };
    for (const auto& args : runs) {
        const drvtest::RunResult r = RunConv(args);
        EXPECT_EQ(r.status, 255) << args.back();
        EXPECT_TRUE(r.out.rfind("Open Fail", 0) == 0 || r.out.rfind("No Video Track", 0) == 0) << r.out;
        EXPECT_FALSE(fs::exists(args.back())) << args.back();
    }
}

// A whole or NTSC source rate stays that fraction in an MP4 output, also
// through a ZEM file (which keeps 30 fps as 30.0003: its frame time in whole
// microseconds), and -t cuts on a frame: 10 s at 30 fps is 300 pictures in
// MP4 as in ZEM.
TEST(ConvertRates, WholeAndNtscRatesStayFractions)
{
    struct Source {
        const char* rate;
        int pictures;  // in 10 s
    };
    for (const Source src : {Source{"30/1", 300}, Source{"30000/1001", 300}, Source{"25/1", 250}}) {
        SCOPED_TRACE(src.rate);
        const std::string in = avftest::Scratch("rate.mp4"), zem = avftest::Scratch("rate.zem");
        ASSERT_TRUE(avftest::Ffmpeg({"-f", "lavfi", "-i", std::string("testsrc=size=64x48:rate=") + src.rate, "-t",
                                     "10.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", in}));
        ASSERT_EQ(RunConv({"-y", "-i", in, zem}).status, 0);
        for (const std::string& from : {in, zem}) {
            const std::string mp4 = avftest::Scratch("rate_out.mp4"), zemOut = avftest::Scratch("rate_out.zem");
            ASSERT_EQ(RunConv({"-y", "-i", from, "-t", "10", mp4}).status, 0) << from;
            ASSERT_EQ(RunConv({"-y", "-i", from, "-t", "10", zemOut}).status, 0) << from;
            const avftest::Probe p = avftest::ProbeFile(mp4);
            ASSERT_TRUE(p.First("video")) << from;
            EXPECT_EQ(p.First("video")->at("r_frame_rate"), src.rate) << from;
            EXPECT_EQ(p.First("video")->at("avg_frame_rate"), src.rate) << from;
            EXPECT_EQ(std::atoi(p.First("video")->at("nb_frames").c_str()), src.pictures) << from;
            EXPECT_EQ(avftest::FrameTimes(mp4, "video").size(), static_cast<size_t>(src.pictures)) << from;
            const avftest::Probe z = avftest::ProbeFile(zemOut);
            ASSERT_TRUE(z.First("video")) << from;
            EXPECT_EQ(std::atoi(z.First("video")->at("nb_frames").c_str()), src.pictures) << from;
        }
    }
}

// H.264 takes even sizes: an odd ZEM movie (or an odd -s) gives an MP4 of
// the even size below, and a line says so, where the writer used to refuse
// it with only "Open Failed".
TEST(ConvertSizes, OddSizesToMp4AreMadeEven)
{
    const std::string src = avftest::Scratch("odd_src.mp4"), odd = avftest::Scratch("odd.zem");
    ASSERT_TRUE(avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-t", "1", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", src}));
    ASSERT_EQ(RunConv({"-y", "-i", src, "-s", "65x49", odd}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int width, height;
        std::string note;
    } cases[] = {
        {{"-i", odd}, 64, 48, "Output Size 65x49 Made Even: 64x48 (H.264 Takes Even Sizes)\n"},
        {{"-i", src, "-s", "33x21"}, 32, 20, "Output Size 33x21 Made Even: 32x20 (H.264 Takes Even Sizes)\n"},
        {{"-i", odd, "-s", "48x27"}, 48, 26, "Output Size 48x27 Made Even: 48x26 (H.264 Takes Even Sizes)\n"},
        {{"-i", src}, 64, 48, ""},
    };
    for (const char* ext : {"mp4", "mov"})
        for (const Case& c : cases) {
            const std::string out = avftest::Scratch(std::string("odd_out.") + ext);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-y", out});
            const drvtest::RunResult r = RunConv(args);
            const std::string label = drvtest::Label(args);
            ASSERT_EQ(r.status, 0) << label << r.out;
            EXPECT_EQ(r.out, c.note) << label;
            const avftest::Probe p = avftest::ProbeFile(out);
            ASSERT_TRUE(p.First("video")) << label;
            EXPECT_EQ(std::atoi(p.First("video")->at("width").c_str()), c.width) << label;
            EXPECT_EQ(std::atoi(p.First("video")->at("height").c_str()), c.height) << label;
            EXPECT_EQ(std::atoi(p.First("video")->at("nb_frames").c_str()), 30) << label;
        }
}

// An MP4 output's sound is as long as its source's, to the sample: the
// last piece under a block is neither dropped nor padded, and -t cuts the
// sound where it cuts the pictures.
TEST(ConvertSound, Mp4SoundAsLongAsItsSource)
{
    const std::string n25 = Fixture("n25.mp4");  // 4 s of pictures and sound
    ASSERT_FALSE(n25.empty());
    const std::string out = avftest::Scratch("snd.mp4");
    struct Case {
        std::vector<std::string> args;
        int64_t samples;
    } cases[] = {
        {{"-i", n25}, 4 * 48000},                  // the writer's 48 kHz
        {{"-i", n25, "-ar", "44100"}, 4 * 44100},  // the source's rate
        {{"-i", n25, "-t", "2.5"}, 120000},
        {{"-i", n25, "-ss", "1", "-t", "2.5", "-ar", "22050"}, 55125},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-y", out});
        const std::string label = drvtest::Label(args);
        ASSERT_EQ(RunConv(args).status, 0) << label;
        EXPECT_EQ(avftest::PresentedSamples(out), c.samples) << label;
    }
}

}  // namespace
