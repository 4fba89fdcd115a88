// The ends of the timing: an -r so low that one frame outlasts the input
// still writes that frame, or is refused before anything is written when
// the writer cannot state it; a variable-rate input's output ends with its
// last picture.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ZemFrontEnd.h"
#include "drivers_support.h"

namespace {

namespace fs = std::filesystem;
using drvtest::FrameNumbers;
using drvtest::RunConv;

std::string GifDelays(const std::string& path)
{
    std::string out;
    avftest::RunTool({avftest::FindTool("identify"), "-format", "%T ", path}, &out);
    return out;
}

// Each writer's limit of the frame time: MP4 frame times in microseconds
// within 31 bits and at most 1000 frames a second, ZEM frame times in 100 ns
// units within 32 bits, GIF delays in hundredths within 16 bits. Below
// them the first frame is written however long it lasts; beyond them -r
// is refused and an existing output stays as it was.
TEST(RateLimits, FirstFrameOrRefusal)
{
    if (!ZemFrontEndHasDecoder()) GTEST_SKIP() << "ZEM decode thread not in this build";
    const std::string n30 = drvtest::Fixture("n30.mp4");
    ASSERT_FALSE(n30.empty());
    const std::string zem = avftest::Scratch("rate_in.zem");
    ASSERT_EQ(RunConv({"-y", "-i", n30, "-vcodec", "ZEM2-YV12", zem}).status, 0);
    struct Case {
        std::string in;
        std::vector<std::string> options;
        const char* out;
        bool written;
        std::string check;  // GIF: the delays; ZEM: the listed time
    } cases[] = {
        {n30, {"-r", "1e-6"}, "r.mp4", false, ""},
        {n30, {"-r", "0.0004"}, "r.mp4", false, ""},
        {n30, {"-r", "2000"}, "r.mp4", false, ""},
        {n30, {"-r", "0.0005"}, "r.mp4", true, ""},
        {n30, {"-r", "1e-6"}, "r.zem", false, ""},
        {n30, {"-r", "0.002"}, "r.zem", false, ""},
        {n30, {"-r", "0.0025"}, "r.zem", true, " Time: 400.00Sec\n"},
        {zem, {"-r", "0.002", "-vcodec", "copy"}, "r.zem", false, ""},
        {n30, {"-r", "1e-6"}, "r.gif", false, ""},
        {n30, {"-r", "0.001"}, "r.gif", false, ""},
        {n30, {"-r", "0.002"}, "r.gif", true, "50000 "},
    };
    for (const Case& c : cases) {
        const std::string out = avftest::Scratch(c.out);
        const std::string label = drvtest::Label(c.options) + c.out;
        avftest::WriteAll(out, {7});
        std::vector<std::string> args{"-y", "-i", c.in};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(out);
        const drvtest::RunResult r = RunConv(args);
        if (!c.written) {
            EXPECT_EQ(r.status, 255) << label;
            EXPECT_EQ(r.out, "Illegal -r value\n") << label;
            EXPECT_EQ(avftest::ReadAll(out), (std::vector<uint8_t>{7})) << label;
            continue;
        }
        ASSERT_EQ(r.status, 0) << label << r.out;
        if (std::string(c.out) == "r.zem") {
            EXPECT_NE(RunConv({"-i", out}).out.find(c.check), std::string::npos) << label;
            continue;
        }
        EXPECT_EQ(FrameNumbers(out), std::vector<int>{0}) << label;
        if (std::string(c.out) == "r.gif") {
            EXPECT_EQ(GifDelays(out), c.check) << label;
        }
    }
}

// 41 pictures with B-frames and uneven times, the last one short.
bool MakeVariableRate(const std::string& dir)
{
    return avftest::Ffmpeg({"-f", "lavfi", "-i",
                            "nullsrc=s=64x48:r=25,trim=end_frame=42,"
                            "geq=lum='if(bitand(N\\,pow(2\\,floor(X/8)))\\,235\\,16)':cb=128:cr=128,"
                            "settb=1/1000,setpts='N*50+if(eq(mod(N\\,4)\\,1)\\,13\\,0)-if(gte(N\\,40)\\,47\\,0)'",
                            "-fps_mode", "passthrough", "-enc_time_base", "-1", "-frames:v", "41", "-c:v", "libx264",
                            "-bf", "2", "-pix_fmt", "yuv420p", "-video_track_timescale", "1000", dir + "/vfr.mp4"});
}

// Output frame k at 20 fps shows the picture on screen at k / 20 and is
// written only while k / 20 is before the input's end, as ffprobe reads
// the input's picture times and duration.
TEST(VariableRate, OutputEndsWithTheLastPicture)
{
    const std::string dir = avftest::FixtureDir("vfr_fixture_v1", MakeVariableRate);
    ASSERT_FALSE(dir.empty());
    const std::string vfr = dir + "/vfr.mp4";
    const std::vector<double> starts = avftest::FrameTimes(vfr, "video");
    ASSERT_EQ(starts.size(), 41u);
    const double end = std::stod(avftest::ProbeFile(vfr).format.at("duration"));
    ASSERT_LT(end - starts.back(), 0.05);  // the last picture is short
    std::vector<int> want;
    for (int k = 0; k / 20.0 < end - 1e-6; ++k) {
        int shown = 0;
        while (shown + 1 < static_cast<int>(starts.size()) && starts[static_cast<size_t>(shown) + 1] <= k / 20.0 + 1e-6)
            ++shown;
        want.push_back(shown);
    }
    ASSERT_EQ(want.size(), 40u);
    for (const char* name : {"vfr20.mp4", "vfr20.gif"}) {
        const std::string out = avftest::Scratch(name);
        ASSERT_EQ(RunConv({"-y", "-i", vfr, "-r", "20", out}).status, 0) << name;
        EXPECT_EQ(FrameNumbers(out), want) << name;
    }
}

}  // namespace
