// Page composition against ImageMagick's coalesced frames, and the dump.
#include <gtest/gtest.h>

#include "GifObj.h"
#include "gif_support.h"

using giftest::BuildGif;
using giftest::Frame;

namespace {

Frame Pattern(int left, int top, int w, int h, int seed, int colors)
{
    Frame f;
    f.left = left;
    f.top = top;
    f.width = w;
    f.height = h;
    for (int i = 0; i < w * h; i++) {
        f.index.push_back(uint8_t((i * 7 + seed * 3 + i / w) % colors));
    }
    return f;
}

// Compares every page (asked for in `order`) with ImageMagick's frames:
// where ImageMagick has a visible pixel ours must have its colour, where it
// has a transparent one ours must be transparent too.
void ExpectPagesMatch(const std::string& path, const std::vector<int>& order)
{
    CGifObj gif;
    ASSERT_EQ(gif.LoadFile(path.c_str()), 0);
    std::vector<std::vector<uint8_t>> im;
    if (!giftest::CoalesceRgba(path, gif.m_screenWidth, gif.m_screenHeight, &im)) {
        GTEST_SKIP() << "ImageMagick convert is not available";
    }
    ASSERT_EQ(int(im.size()), gif.GetImageNum());
    size_t area = size_t(gif.m_screenWidth) * size_t(gif.m_screenHeight);
    std::vector<uint32_t> page(area);
    for (int n : order) {
        int32_t alpha = -1;
        ASSERT_EQ(gif.MakeDrawPage(n, 0, page.data(), &alpha), 0);
        const std::vector<uint8_t>& ref = im[size_t(n)];
        int bad = 0;
        bool anyClear = false;
        for (size_t i = 0; i < area && bad < 5; i++) {
            const uint8_t* p = &ref[i * 4];
            uint32_t want = p[3] == 0 ? 0 : 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            anyClear |= p[3] == 0;
            uint32_t got = (page[i] >> 24) == 0 ? 0 : page[i];
            if (got != want) {
                bad++;
                ADD_FAILURE() << path << " page " << n << " pixel " << i << ": " << std::hex << got << " != " << want;
            }
        }
        EXPECT_EQ(alpha, anyClear ? 1 : 0) << "page " << n;
    }
}

}  // namespace

// Disposals 1/2/3, transparency, interlace, local tables.
TEST(GifPage, BuiltFramesMatchImageMagick)
{
    std::vector<uint32_t> pal;
    for (int i = 0; i < 16; i++) {
        pal.push_back(uint32_t((i * 37) % 256) << 16 | uint32_t((i * 91) % 256) << 8 | uint32_t((i * 53) % 256));
    }
    std::vector<Frame> frames;
    frames.push_back(Pattern(0, 0, 12, 9, 0, 16));  // full screen, disposal 0
    Frame f = Pattern(2, 1, 6, 5, 1, 16);
    f.disposal = 2;
    f.transparent = 3;
    frames.push_back(f);
    f = Pattern(5, 3, 5, 5, 2, 4);
    f.disposal = 3;
    f.transparent = 1;
    f.local = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    frames.push_back(f);
    f = Pattern(1, 2, 7, 6, 3, 16);
    f.interlace = true;
    f.disposal = 1;
    frames.push_back(f);
    f = Pattern(9, 6, 3, 3, 4, 16);
    f.disposal = 2;
    frames.push_back(f);
    f = Pattern(0, 0, 4, 3, 5, 16);
    f.transparent = 0;
    f.disposal = 3;
    frames.push_back(f);

    std::string path = giftest::Scratch("built.gif");
    ASSERT_TRUE(giftest::WriteFileBytes(path, BuildGif(12, 9, pal, frames, 0)));
    int n = int(frames.size());
    std::vector<int> forward;
    std::vector<int> backward;
    for (int i = 0; i < n; i++) {
        forward.push_back(i);
        backward.push_back(n - 1 - i);
    }
    ExpectPagesMatch(path, forward);
    ExpectPagesMatch(path, backward);
    ExpectPagesMatch(path, {3, 1, 5, 2, 2, 0, 4});
    // The same file without its trailer keeps every frame.
    std::string cut = giftest::Scratch("built_no_trailer.gif");
    ASSERT_TRUE(giftest::WriteFileBytes(cut, BuildGif(12, 9, pal, frames, 0, false)));
    ExpectPagesMatch(cut, forward);
}

// A 12-bit stream that runs on without clear codes after the dictionary is
// full: 100 x 50 pixels, one root code each.
TEST(GifPage, TwelveBitStreamWithoutClearMatchesImageMagick)
{
    std::vector<uint32_t> pal;
    for (int i = 0; i < 256; i++) {
        pal.push_back(uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 3 % 256));
    }
    Frame big;
    big.width = 100;
    big.height = 50;
    std::vector<std::pair<int, int>> codes{{256, 9}};
    int next = 258;
    int bits = 9;
    for (int i = 0; i < 4998; i++) {
        codes.push_back({(i * 5 + i / 100) % 256, bits});
        if (i > 0 && next < 4096) {
            next++;
        }
        if (next >= (1 << bits) && bits < 12) {
            bits++;
        }
    }
    codes.push_back({4095, 12});  // two pixels from a full dictionary's last entry
    codes.push_back({257, 12});
    big.lzw = giftest::PackCodes(codes);
    std::string path = giftest::Scratch("twelve.gif");
    ASSERT_TRUE(giftest::WriteFileBytes(path, BuildGif(100, 50, pal, {big})));
    ExpectPagesMatch(path, {0});
}

// A file made by ImageMagick and optimised by gifsicle (sub-rectangles,
// transparency, gifsicle's own code stream).
TEST(GifPage, ToolMadeFileMatchesImageMagick)
{
    std::string convert = giftest::FindTool("convert");
    std::string gifsicle = giftest::FindTool("gifsicle");
    if (convert.empty() || gifsicle.empty()) {
        GTEST_SKIP() << "convert or gifsicle is not available";
    }
    std::string raw = giftest::Scratch("tool_raw.gif");
    std::string opt = giftest::Scratch("tool_opt.gif");
    ASSERT_EQ(giftest::RunTool({convert,
                                "-size",
                                "40x30",
                                "-delay",
                                "5",
                                "gradient:red-blue",
                                "(",
                                "-size",
                                "40x30",
                                "gradient:red-blue",
                                "-fill",
                                "yellow",
                                "-draw",
                                "rectangle 5,5 15,12",
                                ")",
                                "(",
                                "-size",
                                "40x30",
                                "gradient:red-blue",
                                "-fill",
                                "green",
                                "-draw",
                                "circle 25,15 30,20",
                                ")",
                                "-interlace",
                                "GIF",
                                "-loop",
                                "0",
                                raw}),
              0);
    ASSERT_EQ(giftest::RunTool({gifsicle, "-O3", "--colors", "64", raw, "-o", opt}), 0);
    ExpectPagesMatch(raw, {0, 1, 2});
    ExpectPagesMatch(opt, {0, 1, 2, 0, 2});
}

TEST(GifPage, DumpFixtureMatchesImageMagickAndGolden)
{
    std::string path = std::string(ZEM_TEST_DATA_DIR) + "/dump.gif";
    ExpectPagesMatch(path, {0, 1});

    CGifObj gif;
    gif.SetTrace(1);
    ASSERT_EQ(gif.LoadFile(path.c_str()), 0);
    EXPECT_EQ(gif.GetTraceText(), zemtest::ReadFileText(std::string(ZEM_TEST_DATA_DIR) + "/dump.txt"));
    EXPECT_EQ(gif.m_loopCount, 6);
    EXPECT_EQ(gif.m_backgroundIndex, 1);

    // A new object collects nothing; SetTrace(-1) drops the text, and on an
    // empty text turns the trace on.
    CGifObj quiet;
    EXPECT_EQ(quiet.GetTraceFlag(), 0);
    ASSERT_EQ(quiet.LoadFile(path.c_str()), 0);
    EXPECT_TRUE(quiet.GetTraceText().empty());
    gif.SetTrace(-1);
    EXPECT_TRUE(gif.GetTraceText().empty());
    EXPECT_EQ(gif.GetTraceFlag(), 1);
    quiet.SetTrace(-1);
    EXPECT_EQ(quiet.GetTraceFlag(), -1);
    quiet.Trace(" %d-%d-%d\n", 1, 2, 3);
    EXPECT_EQ(quiet.GetTraceText(), " 1-2-3\n");
    quiet.ClearAll();
    EXPECT_EQ(quiet.GetTraceFlag(), 1);
    // A long trace grows as needed.
    for (int i = 0; i < 3000; i++) {
        quiet.Trace("%x ", i);
    }
    EXPECT_GT(quiet.GetTraceText().size(), 10000u);
}

TEST(GifPage, SortBitWithoutGlobalTable)
{
    std::vector<uint8_t> b = BuildGif(1, 1, {}, {});
    b[10] = 0x08;
    CGifObj gif;
    gif.SetTrace(1);
    gif.LoadMemory(b.data(), b.size());
    const std::string& t = gif.GetTraceText();
    EXPECT_NE(t.find(" -->Global Color Table Flag = No\n -->Color Resolution = 1\n -->Sort Flag = Yes\n"),
              std::string::npos);
}

// Background colour, restarts and repeated pages.
TEST(GifPage, BackgroundRestartAndRepeat)
{
    std::vector<uint32_t> pal = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
    Frame a;  // 2 x 1 at (0,0) of a 3 x 2 screen
    a.width = 2;
    a.height = 1;
    a.index = {1, 2};
    a.disposal = 2;
    Frame b = a;
    b.left = 1;
    b.top = 1;
    b.index = {3, 3};
    b.disposal = 0;
    Frame c = a;
    c.index = {2, 2};
    std::vector<uint8_t> bytes = BuildGif(3, 2, pal, {a, b, c, a});
    CGifObj gif;
    ASSERT_EQ(gif.LoadMemory(bytes.data(), bytes.size()), 0);
    const uint32_t bg = 0x80112233u;
    const uint32_t W = 0xFFFFFFFFu, R = 0xFFFF0000u, G = 0xFF00FF00u;
    std::vector<uint32_t> page(6);
    int32_t alpha = -1;
    // Page 0 of a frame smaller than the screen keeps the canvas's zeros.
    ASSERT_EQ(gif.MakeDrawPage(0, bg, page.data(), &alpha), 0);
    EXPECT_EQ(page, (std::vector<uint32_t>{W, R, 0, 0, 0, 0}));
    EXPECT_EQ(alpha, 1);
    ASSERT_EQ(gif.MakeDrawPage(3, bg, page.data(), &alpha), 0);
    // Frame 0 was disposed of with bg, frame 2 (disposal 2) too.
    EXPECT_EQ(page, (std::vector<uint32_t>{W, R, 0, 0, G, G}));
    // Back to page 1: the canvas is filled with bg and frames 0-1 redrawn.
    ASSERT_EQ(gif.MakeDrawPage(1, bg, page.data(), &alpha), 0);
    EXPECT_EQ(page, (std::vector<uint32_t>{bg, bg, bg, bg, G, G}));
    // The same page again still copies and sets the alpha flag.
    std::vector<uint32_t> again(6, 7);
    alpha = -1;
    ASSERT_EQ(gif.MakeDrawPage(1, 0, again.data(), &alpha), 0);
    EXPECT_EQ(again, page);
    EXPECT_EQ(alpha, 1);
    EXPECT_EQ(gif.MakeDrawPage(4, 0, nullptr, nullptr), -1);
    EXPECT_EQ(gif.MakeDrawPage(-1, 0, nullptr, nullptr), -1);
    // The raw page is the frame alone in BGRA order.
    std::vector<uint32_t> raw(2);
    EXPECT_EQ(gif.MakeRawPage(1, raw.data()), -1);
    EXPECT_EQ(raw, (std::vector<uint32_t>{G, G}));
}
