// Picture levels through every conversion path: an H.264 grey ramp made by
// ffmpeg, converted to each ZEM codec and to MP4, and every ZEM file back to
// MP4 and PNG, keeps each level within 2 of the source (the luma of the MP4
// outputs against the source's luma, the PNG's RGB against ffmpeg's own RGB
// of the source). Each YUV-RGB conversion on the way happens once, in
// BT.601 studio range; a darker or lighter picture shows as a level off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "drivers_support.h"

namespace {

using drvtest::RunConv;

constexpr int kW = 224, kH = 256;  // 14 x 16 flat squares of 16 pixels
constexpr int kSquares = (kW / 16) * (kH / 16);

// Square i holds luma 16 + i (235 from i = 219 on): every studio level.
bool MakeRamp(const std::string& dir)
{
    return avftest::Ffmpeg({"-f", "lavfi", "-i",
                            "nullsrc=s=224x256:r=10,trim=end_frame=3,geq=lum='min(16+floor(Y/16)*14+floor(X/16)\\,235)'"
                            ":cb=128:cr=128",
                            "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", dir + "/ramp.mp4"});
}

// The first picture of a file as ffmpeg decodes it, in the pixel format given.
std::vector<uint8_t> FirstPicture(const std::string& path, const char* pixFmt)
{
    static const std::string tool = avftest::FindTool("ffmpeg");
    std::string raw;
    avftest::RunTool({tool, "-v", "error", "-threads", "1", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                      pixFmt, "-"},
                     &raw);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

// The mean of the middle 4x4 pixels of every square, per channel (the
// squares' edges meet chroma and transform blocks of their neighbours).
std::vector<int> SquareLevels(const std::vector<uint8_t>& pic, int channels)
{
    std::vector<int> levels;
    if (pic.size() < static_cast<size_t>(kW) * kH * channels) return levels;
    for (int sy = 0; sy < kH / 16; ++sy)
        for (int sx = 0; sx < kW / 16; ++sx)
            for (int c = 0; c < channels; ++c) {
                int sum = 0;
                for (int y = 6; y < 10; ++y)
                    for (int x = 6; x < 10; ++x)
                        sum += pic[(static_cast<size_t>(sy * 16 + y) * kW + sx * 16 + x) * channels + c];
                levels.push_back((sum + 8) / 16);
            }
    return levels;
}

std::vector<int> LumaLevels(const std::string& path) { return SquareLevels(FirstPicture(path, "yuv420p"), 1); }
std::vector<int> RgbLevels(const std::string& path) { return SquareLevels(FirstPicture(path, "rgb24"), 3); }

// The largest difference, with the index where it is.
struct Off {
    int worst = 0;
    size_t at = 0;
};
Off WorstOff(const std::vector<int>& got, const std::vector<int>& want)
{
    Off o;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (std::abs(got[i] - want[i]) > std::abs(o.worst)) {
            o.worst = got[i] - want[i];
            o.at = i;
        }
    return o;
}

TEST(ColourLevels, GreyRampKeepsItsLevelsThroughEveryCodec)
{
    const std::string fixtures = avftest::FixtureDir("colour_fixtures_v1", MakeRamp);
    ASSERT_FALSE(fixtures.empty());
    const std::string ramp = fixtures + "/ramp.mp4";
    const std::vector<int> srcLuma = LumaLevels(ramp);
    const std::vector<int> srcRgb = RgbLevels(ramp);
    ASSERT_EQ(srcLuma.size(), static_cast<size_t>(kSquares));
    ASSERT_EQ(srcRgb.size(), static_cast<size_t>(kSquares) * 3);
    ASSERT_EQ(srcLuma.front(), 16);
    ASSERT_EQ(srcLuma.back(), 235);
    ASSERT_EQ(srcRgb.back(), 255);

    zemtest::TempDir dir;
    // One chain per output: H.264 straight to MP4 and PNG, and for each codec
    // H.264 to ZEM, then that ZEM to MP4 and to PNG. The chains run on four
    // threads (most of a conversion's time is waiting for its input's end).
    struct Chain {
        std::string codec;  // "" for the straight conversions
        int status = -1;
        std::vector<int> mp4, png;
    };
    std::vector<Chain> chains;
    for (const char* codec :
         {"", "ZEM2-YV12", "ZEM3-YV12", "ZEM2-RGB", "ZEM3-RGB", "ZEM2-DCT", "ZEM3-DCT", "ZEM2-DCT+", "ZEM3-DCT+"}) {
        chains.push_back({});
        chains.back().codec = codec;
    }
    auto run = [&](Chain& c) {
        std::string from = ramp;
        if (!c.codec.empty()) {
            from = dir / (c.codec + ".zem");
            if (RunConv({"-i", ramp, "-vcodec", c.codec, "-vq", "100", "-y", from}).status != 0) return;
        }
        const std::string out = dir / (c.codec.empty() ? "direct" : c.codec);
        if (RunConv({"-i", from, "-y", out + ".mp4"}).status != 0) return;
        if (RunConv({"-i", from, "-y", out + ".png"}).status != 0) return;
        c.status = 0;
        c.mp4 = LumaLevels(out + ".mp4");
        c.png = RgbLevels(out + ".png");
    };
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (size_t k; (k = next.fetch_add(1)) < chains.size();) run(chains[k]);
        });
    for (std::thread& t : threads) t.join();

    for (const Chain& c : chains) {
        const std::string name = c.codec.empty() ? "MP4" : c.codec;
        SCOPED_TRACE(name);
        ASSERT_EQ(c.status, 0);
        ASSERT_EQ(c.mp4.size(), srcLuma.size());
        ASSERT_EQ(c.png.size(), srcRgb.size());
        const Off m = WorstOff(c.mp4, srcLuma);
        EXPECT_LE(std::abs(m.worst), 2) << name << " to MP4: square " << m.at << " has " << c.mp4[m.at] << " for "
                                        << srcLuma[m.at];
        // The DCT+ codecs' own arithmetic lowers each plane of a flat picture
        // by one (chroma included), which is 3 in red or blue after the decode.
        const int pngLimit = c.codec.find('+') != std::string::npos ? 3 : 2;
        const Off p = WorstOff(c.png, srcRgb);
        EXPECT_LE(std::abs(p.worst), pngLimit)
            << name << " to PNG: value " << p.at << " is " << c.png[p.at] << " for " << srcRgb[p.at];
    }
}

}  // namespace
