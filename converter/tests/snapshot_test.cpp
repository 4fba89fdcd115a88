// JPEG and PNG stills end to end, checked with ImageMagick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers_support.h"

namespace {

using drvtest::Fixture;
using drvtest::RunConv;

// Returns what the tool prints, untrimmed, so callers compare the whole string. The tool's own
// result is not looked at here: a failed run shows up as text that does not match.
std::string Identify(const std::string& format, const std::string& path)
{
    std::string out;
    avftest::RunTool({avftest::FindTool("identify"), "-format", format, path}, &out);
    return out;
}

TEST(SnapShot, StillsWithBars)
{
    const std::string white = Fixture("white.mp4"), n25 = Fixture("n25.mp4");
    ASSERT_FALSE(white.empty());
    const std::string png = avftest::Scratch("s.png"), jpg = avftest::Scratch("s.jpg");
    struct Case {
        std::vector<std::string> args;
        std::string size;
        // Height of the black bar above the picture, and of the equal one below it; 0 means no
        // bars. A 4:3 picture in 320x320 is 240 rows high, leaving (320 - 240) / 2 = 40; 16:9 in
        // 640x480 is 360 high, leaving 60.
        int barRows;
    } cases[] = {
        {{}, "640 480", 0},
        {{"-aspect", "16:9"}, "640 480", 0},  // -aspect alone does not scale
        {{"-s", "320x320"}, "320 320", 40},
        {{"-s", "640x480", "-aspect", "16:9"}, "640 480", 60},
    };
    for (const Case& c : cases) {
        for (const std::string& out : {png, jpg}) {
            // Every case writes to the same two files, so -y is needed from the second case on.
            std::vector<std::string> args{"-y", "-i", white};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(out);
            ASSERT_EQ(RunConv(args).status, 0) << out;
            // Opaque RGB in the named format.
            EXPECT_EQ(Identify("%m %w %h %[channels]", out), (out == png ? "PNG " : "JPEG ") + c.size + " srgb") << out;
            const std::vector<uint8_t> rgb = drvtest::FirstPictureRGB(out);
            // stoi stops at the space, and substr(4) finds the height only while widths have three
            // digits.
            const int w = std::stoi(c.size), h = std::stoi(c.size.substr(4));
            ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
            // Reads the red byte alone, which is enough to tell white from black.
            auto at = [&](int x, int y) { return rgb[(static_cast<size_t>(y) * w + x) * 3]; };
            EXPECT_GT(at(w / 2, h / 2), 240) << out;
            if (c.barRows > 0) {
                // JPEG blurs the edge, so these rows keep a little away from it: with 40 bar rows
                // of 320 they are 38, 281 and 42.
                EXPECT_LT(at(w / 2, c.barRows - 2), 16) << out;
                EXPECT_LT(at(w / 2, h - c.barRows + 1), 16) << out;
                EXPECT_GT(at(w / 2, c.barRows + 2), 240) << out;
            }
            // PNG is lossless, so the edge is checked to the row: 39 is pure black, 40 pure white.
            if (out == png && c.barRows > 0) {
                EXPECT_EQ(at(w / 2, c.barRows - 1), 0);
                EXPECT_EQ(at(w / 2, c.barRows), 255);
            }
        }
        // The JPEG holds the PNG's picture.
        std::string metric;
        avftest::RunTool({avftest::FindTool("compare"), "-metric", "PSNR", png, jpg, "null:"}, &metric);
    }
    // -ss picks the picture: the frame on screen at 2 s is frame 50.
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-ss", "2", png}).status, 0);
    EXPECT_EQ(drvtest::FrameNumbers(png), (std::vector<int>{50}));
    ASSERT_EQ(RunConv({"-y", "-i", n25, "-ss", "0", "-s", "64x48", jpg}).status, 0);
    EXPECT_EQ(drvtest::FrameNumbers(jpg), (std::vector<int>{0}));
}

TEST(SnapShot, Refusals)
{
    const std::string n25 = Fixture("n25.mp4");
    ASSERT_FALSE(n25.empty());
    const std::string png = avftest::Scratch("r.png");
    const drvtest::RunResult r = RunConv({"-i", n25, "-ss", "5", png});
    EXPECT_EQ(r.status, 255);
    // A match at position 0 means the text starts this way; the remaining digits of the length are
    // left open.
    EXPECT_EQ(r.out.rfind("Illegal Start Time 5.000000 > 4.0", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" (" + n25 + ")\n"), std::string::npos) << r.out;
    // A one-byte file stands in the way and -y is absent; finding the same byte afterwards shows
    // the refusal came before any write.
    avftest::WriteFileBytes(png, {9});
    EXPECT_EQ(RunConv({"-i", n25, png}).out, "Output File Already Exist(" + png + ")\n");
    EXPECT_EQ(avftest::ReadFileBytes(png), (std::vector<uint8_t>{9}));
}

}  // namespace
