// Zoom areas: the crop rectangle of each phase against hand-worked values,
// the zoomed frame against a stretch of the crop built here, the black
// surround, row order, unusable magnifications and centres; the dialog's
// test rectangle; the zoom list file's exact bytes, its round trip and a
// table of damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BmpUtil.h"
#include "ZoomArea.h"

using namespace zemcut;

namespace {

// Exercises zoom effects from two sides: the geometry and pixels of a frame, and the text format
// of a saved zoom list. The frame tests build an item with Item, then ask ComputeZoomRect for the
// crop at a time t or let ExeZoomItem overwrite a pixel buffer in place and compare the result.
// The list tests go through ReadText and WriteText, which put the FILE-based reader and writer on
// temporary files so that the expected bytes can stand in the code as strings. Cases are mostly
// rows of a local table, and the tests share constants and helpers but no mutable state.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Argument order matters, since all ten are doubles: the item's span, the lengths of zoom in and
// zoom out, then magnification and centre (x, y in percent) for the start and again for the end of
// the pan. The fixed name "item" is what the round-trip test expects to read back.
tagZoomAreaItem Item(double start, double end, double in, double out, double rS, double xS, double yS, double rE,
                     double xE, double yE)
{
    tagZoomAreaItem it{};
    std::snprintf(it.name, sizeof(it.name), "item");
    it.start = start;
    it.end = end;
    it.in = in;
    it.out = out;
    it.ratioS = rS;
    it.centerXS = xS;
    it.centerYS = yS;
    it.ratioE = rE;
    it.centerXE = xE;
    it.centerYE = yE;
    return it;
}

// A frame whose every pixel differs: x in the low bytes, y above.
std::vector<uint32_t> Gradient(int32_t cx, int32_t cy)
{
    std::vector<uint32_t> f(static_cast<size_t>(cx) * cy);
    // Alpha is 0xff throughout and each colour channel wraps at 256: pixel (300, 2) becomes
    // 0xff022c2e, from y = 2, x = 300 - 256 = 44 and x + y = 302 - 256 = 46.
    for (int32_t y = 0; y < cy; ++y)
        for (int32_t x = 0; x < cx; ++x)
            f[static_cast<size_t>(y) * cx + x] = 0xff000000u | (static_cast<uint32_t>(y & 0xff) << 16) |
                                                 (static_cast<uint32_t>(x & 0xff) << 8) | ((x + y) & 0xff);
    return f;
}

// The stretch's bilinear enlargement may lose one step of a channel, even
// on a picture of one colour.
::testing::AssertionResult Near(uint32_t got, uint32_t want)
{
    // Walks all four bytes, alpha included, so a surround that lost its opacity fails too. Against
    // 0x80 a channel may be 0x7f or 0x81, but not 0x7e.
    for (int shift = 0; shift < 32; shift += 8) {
        // The casts to int come before the subtraction; in unsigned arithmetic 0x7f - 0x80 would
        // wrap to a huge value instead of -1.
        const int a = static_cast<int>((got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
        if (std::abs(a - b) > 1)
            return ::testing::AssertionFailure() << std::hex << "0x" << got << " is not near 0x" << want;
    }
    return ::testing::AssertionSuccess();
}

// Follows one item through zoom in, pan and zoom out on a 640 x 480 frame. Width and height are
// the frame divided by the magnification, truncated; the corner is the centre minus half of that
// truncated size. For r = 3: 640 / 3 gives 213, half of it is 106, and 320 - 106 = 214.
TEST(ZoomArea, CropRectangleOfEachPhase)
{
    struct Row {
        const char* what;
        tagZoomAreaItem item;
        double t;
        tagZoomRect want;
    };
    // During zoom in and zoom out the centre moves along with the magnification. In the half-way
    // zoom in, x goes from 50 % to 25 % and stands at 37.5 %, so left is 240 - 160 = 80; y stands
    // at 62.5 %, so top is 300 - 120 = 180.
    const Row rows[] = {
        // in > 0: the full frame at the start.
        {"zoom in at its start", Item(2, 12, 1, 1, 2, 25, 25, 4, 75, 75), 2.0, {0, 0, 640, 480}},
        // p = 0.5 from 1.0 at the centre to 3.0 at (25 %, 75 %): r 2.
        {"zoom in half way", Item(2, 12, 2, 1, 3, 25, 75, 4, 75, 75), 3.0, {80, 180, 320, 240}},
        // in = 0: the pan starts at once with ratioS.
        {"pan from the start without zoom in", Item(2, 12, 0, 1, 2, 25, 25, 4, 75, 75), 2.0, {0, 0, 320, 240}},
        // The worked case: p = 0.5, r = 3, w 213, h 160.
        {"pan half way", Item(0, 10, 1, 1, 2, 25, 25, 4, 75, 75), 5.0, {214, 160, 213, 160}},
        // out = 0: p = 7.5 / 8, r = 3.875, centre (71.875 %, 71.875 %).
        {"last frame before the end without zoom out",
         Item(0, 8, 0, 0, 2, 25, 25, 4, 75, 75),
         7.5,
         {378, 284, 165, 123}},
        // p = 0.5 from 3.0 at (75 %, 25 %) back to 1.0 at the centre.
        {"zoom out half way", Item(0, 10, 1, 2, 2, 25, 25, 3, 75, 25), 9.0, {240, 60, 320, 240}},
        // in + out beyond the length: no pan, straight to the zoom out.
        // p = (0 - (-1)) / 2 = 0.5 from 2.0 back to 1.0: r 1.5.
        {"in and out longer than the item", Item(0, 2, 1, 2, 2, 50, 50, 2, 50, 50), 1.0, {107, 80, 426, 320}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tagZoomRect rc;
        // ASSERT rather than EXPECT, because rc is declared without values and is worth comparing
        // only after a successful call.
        ASSERT_TRUE(ComputeZoomRect(row.item, 640, 480, row.t, &rc));
        EXPECT_EQ(rc.left, row.want.left);
        EXPECT_EQ(rc.top, row.want.top);
        EXPECT_EQ(rc.w, row.want.w);
        EXPECT_EQ(rc.h, row.want.h);
    }
}

// At t = start with a zoom in, the magnification is still 1 and the crop is the whole frame, so
// even a resampling error of one step would be a failure. This is why the comparison is exact and
// does not use Near.
TEST(ZoomArea, FullFrameAtTheStartIsByteForByte)
{
    // Even, odd and very narrow widths, to catch row handling that only works for convenient
    // sizes.
    for (int32_t cx : {640, 641, 7}) {
        const std::vector<uint32_t> in = Gradient(cx, 33);
        std::vector<uint32_t> out = in;
        ExeZoomItem(Item(1, 5, 0.5, 0.5, 3, 10, 90, 2, 50, 50), out.data(), cx, 33, 1.0);
        EXPECT_EQ(out, in) << cx;
    }
}

// Takes the pan half-way case from the rectangle table and checks that its crop is what fills the
// output.
TEST(ZoomArea, ZoomedFrameIsTheStretchedCrop)
{
    const std::vector<uint32_t> in = Gradient(640, 480);
    std::vector<uint32_t> out = in;
    ExeZoomItem(Item(0, 10, 1, 1, 2, 25, 25, 4, 75, 75), out.data(), 640, 480, 5.0);
    // The crop of the worked case lies inside the frame: 213 x 160 at (214, 160).
    std::vector<uint32_t> crop(213 * 160);
    // Copies the crop into a tightly packed buffer, because the stretch below gets only a width
    // and a height for its source. The offsets 214 and 160 are the left and top of the expected
    // rectangle.
    for (int j = 0; j < 160; ++j)
        for (int i = 0; i < 213; ++i) crop[static_cast<size_t>(j) * 213 + i] = in[(160 + j) * 640 + 214 + i];
    std::vector<uint32_t> want(640 * 480);
    // The expected frame comes from the same stretch routine, so exact equality is fair here. The
    // test therefore fixes which pixels are cropped, not how the stretch interpolates.
    CBmpUtil::Raw_Stretch(crop.data(), 213, 160, want.data(), 640, 480);
    EXPECT_EQ(out, want);
}

// 64 x 48 frame of one colour; samples away from the seams.
TEST(ZoomArea, OutsideTheFrameIsOpaqueBlack)
{
    constexpr uint32_t kColour = 0xff204080u;
    constexpr uint32_t kBlack = 0xff000000u;
    struct Row {
        const char* what;
        tagZoomAreaItem item;
        // Rectangle (x0, y0, x1, y1) of the output that keeps the picture.
        int x0, y0, x1, y1;
    };
    // Where the crop leaves the frame, the picture covers only part of the output. Magnification 2
    // at (0, 0) gives a 32 x 24 crop at (-16, -12); the frame's corner lies half way into it, so
    // the picture starts at (32, 24). Magnification 0.5 gives a 128 x 96 crop at (-32, -24), and
    // 32 / 128 of 64 output columns puts the left edge at 16.
    const Row rows[] = {
        {"magnification 2 at (0, 0)", Item(0, 10, 0, 0, 2, 0, 0, 2, 0, 0), 32, 24, 64, 48},
        {"magnification 0.5 shrinks into a surround", Item(0, 10, 0, 0, 0.5, 50, 50, 0.5, 50, 50), 16, 12, 48, 36},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint32_t> f(64 * 48, kColour);
        ExeZoomItem(row.item, f.data(), 64, 48, 0.0);
        int inside = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Interpolation blends picture and black around an edge, so pixels less than 3
                // away from any edge line are not judged.
                const bool nearSeam = std::abs(x - row.x0) < 3 || std::abs(x - row.x1) < 3 ||
                                      std::abs(y - row.y0) < 3 || std::abs(y - row.y1) < 3;
                if (nearSeam) continue;
                const bool in = x >= row.x0 && x < row.x1 && y >= row.y0 && y < row.y1;
                ASSERT_TRUE(Near(f[y * 64 + x], in ? kColour : kBlack)) << x << "," << y;
                inside += in;
            }
        }
        // Guards against a test that passes without having looked at the picture; with these
        // tables each row counts 27 x 19 = 513 inside pixels.
        EXPECT_GT(inside, 100);
    }
}

TEST(ZoomArea, RowsCountFromTheFirstRowInMemory)
{
    // In a bottom-up frame the first rows in memory are the bottom of the
    // picture: a centre at 25 % of the height shows them.
    constexpr uint32_t kFirst = 0xffff0000u, kLast = 0xff0000ffu;
    // With magnification 2 the crop is 12 rows high. A centre of 25 % puts its top at 6 - 6 = 0
    // and 75 % puts it at 18 - 6 = 12, so each crop holds exactly one colour and the whole output
    // must match it.
    for (double centre : {25.0, 75.0}) {
        std::vector<uint32_t> f(32 * 24);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) f[y * 32 + x] = y < 12 ? kFirst : kLast;
        ExeZoomItem(Item(0, 10, 0, 0, 2, 50, centre, 2, 50, centre), f.data(), 32, 24, 1.0);
        const uint32_t want = centre < 50 ? kFirst : kLast;
        for (uint32_t p : f) ASSERT_TRUE(Near(p, want)) << centre;
    }
}

TEST(ZoomArea, UnusableMagnificationOrCentreLeavesTheFrame)
{
    struct Row {
        const char* what;
        double ratio, x, y;
    };
    // Very small magnifications and far centres give rectangles beyond 32 bits: 40 / 1e-9 is 4e10
    // columns. At 1e9 the crop shrinks below one pixel instead.
    const Row rows[] = {
        {"magnification 0", 0.0, 50, 50},
        {"magnification 1e-9", 1e-9, 50, 50},
        {"magnification NaN", kNaN, 50, 50},
        {"magnification larger than the frame", 1e9, 50, 50},
        {"negative magnification", -2.0, 50, 50},
        {"infinite magnification", std::numeric_limits<double>::infinity(), 50, 50},
        {"centre 1e12 %", 2.0, 1e12, 50},
        {"vertical centre -1e12 %", 2.0, 50, -1e12},
        {"centre NaN", 2.0, kNaN, 50},
    };
    const std::vector<uint32_t> in = Gradient(40, 30);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint32_t> f = in;
        tagZoomRect rc;
        // Start and end values are the same and there is no zoom in or out, so the bad value is in
        // force at every time of the item.
        const tagZoomAreaItem item = Item(0, 10, 0, 0, row.ratio, row.x, row.y, row.ratio, row.x, row.y);
        EXPECT_FALSE(ComputeZoomRect(item, 40, 30, 1.0, &rc));
        // Same item again through the pixel path: a rejected rectangle has to mean an untouched
        // frame, not a black or partly written one.
        ExeZoomItem(item, f.data(), 40, 30, 1.0);
        EXPECT_EQ(f, in);
    }
}

TEST(ZoomArea, DialogTestRectangle)
{
    struct Row {
        double ratio, x, y;
        bool ok;
        tagZoomTestRect want;
    };
    // The rectangle may reach outside the frame: 0.5 at (0, 0) is 1280 x 960 starting at (-640,
    // -480), and is accepted. The 3.0 row shows that the size is truncated before it is halved;
    // half of 213.33 would give 53 instead of 54.
    const Row rows[] = {
        {2.0, 50, 50, true, {160, 120, 320, 240}},
        {3.0, 25, 75, true, {54, 280, 213, 160}},  // trunc(160 - 106), trunc(360 - 80)
        {0.5, 0, 0, true, {-640, -480, 1280, 960}},
        {0.0, 50, 50, false, {}},
        {-1.0, 50, 50, false, {}},
        {kNaN, 50, 50, false, {}},
        {1e-9, 50, 50, false, {}},
        {2.0, 1e12, 50, false, {}},
    };
    for (const Row& row : rows) {
        tagZoomTestRect rc;
        ASSERT_EQ(ComputeZoomTestRect(row.ratio, row.x, row.y, 640, 480, &rc), row.ok) << row.ratio;
        // A refused input has no rectangle to compare; the empty braces in those rows only fill
        // the field.
        if (!row.ok) continue;
        EXPECT_EQ(rc.x, row.want.x);
        EXPECT_EQ(rc.y, row.want.y);
        EXPECT_EQ(rc.cx, row.want.cx);
        EXPECT_EQ(rc.cy, row.want.cy);
    }
}

// ---------------------------------------------------------------- list file

std::string Header() { return std::string(kZoomListHeader) + "\n"; }

// What a read produced. The -7 is a value no valid file can yield, so a test can tell whether the
// reader wrote the count at all.
struct Loaded {
    bool ok = false;
    int32_t num = -7;
    std::unique_ptr<tagZoomAreaItem[]> items;
};

Loaded ReadText(const std::string& text)
{
    Loaded r;
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    // Needed between writing and reading on one stream, and it puts the reader at the header.
    std::rewind(f);
    tagZoomAreaItem* items = nullptr;
    r.ok = ReadZoomList(f, &r.num, &items);
    // The reader hands over an array that the caller must free; the unique_ptr takes it at once
    // and releases it with delete[], even if a later ASSERT leaves the test early.
    r.items.reset(items);
    std::fclose(f);
    return r;
}

std::string WriteText(int32_t num, const tagZoomAreaItem* items)
{
    FILE* f = std::tmpfile();
    WriteZoomList(f, num, items);
    // The position after writing is the length of the output, so this must come before the rewind.
    // It relies on the writer leaving the stream open and positioned at its end.
    std::string s(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(s.data(), 1, s.size(), f), s.size());
    std::fclose(f);
    return s;
}

TEST(ZoomList, WrittenBytes)
{
    // The second item covers the awkward values: an empty name leaves a bare "#", negative centres
    // keep their sign, and 1.0005 is written as 1.000 because the nearest double lies just below
    // it.
    tagZoomAreaItem items[2] = {MakeZoomItem(1, 3.0, 13.0), Item(0.25, 1.5, 0, 0, 1.0005, -5, 100, 0.5, 12.3456, 0)};
    SetZoomItemName(items[1], "");
    const std::string want = std::string("- ZE-ムービーカッター Zoom List Ver1.00 -\n2\n") + "#ズーム領域1\n" +
                             ">3.000:13.000:0.500:0.500:2.000:50.000:50.000:2.000:50.000:50.000:\n" + "#\n" +
                             ">0.250:1.500:0.000:0.000:1.000:-5.000:100.000:0.500:12.346:0.000:\n";
    EXPECT_EQ(WriteText(2, items), want);
    // The length fixes the encoding as well: the eight Japanese characters take 24 bytes in UTF-8,
    // and with 25 ASCII characters and the line feed that makes 50.
    EXPECT_EQ(Header().size(), 50u);
    EXPECT_EQ(WriteText(0, nullptr), Header() + "0\n");
}

TEST(ZoomList, RoundTripRoundsToThreeDecimals)
{
    tagZoomAreaItem items[2] = {Item(1.23456, 9.87654, 0.0004, 0.0006, 2.5, 33.3333, 66.6666, 1.25, 0, 100),
                                MakeZoomItem(2, 0, 10)};
    const Loaded r = ReadText(WriteText(2, items));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.num, 2);
    const tagZoomAreaItem& a = r.items[0];
    EXPECT_STREQ(a.name, "item");
    const double got[] = {a.start,    a.end,      a.in,     a.out,      a.ratioS,
                          a.centerXS, a.centerYS, a.ratioE, a.centerXE, a.centerYE};
    // Three decimals are all the file keeps, so 0.0004 vanishes to 0 while 0.0006 becomes 0.001.
    const double want[] = {1.235, 9.877, 0.0, 0.001, 2.5, 33.333, 66.667, 1.25, 0, 100};
    for (int k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << k;
    EXPECT_STREQ(r.items[1].name, "ズーム領域2");
    EXPECT_DOUBLE_EQ(r.items[1].end, 10.0);
}

TEST(ZoomList, DamagedFiles)
{
    // The end time of 2 is the mark the last loop of this test looks for in every item that was
    // read.
    const std::string values = ">1:2:0:0:2:50:50:2:50:50:\n";
    struct Row {
        const char* what;
        std::string text;
        bool ok;
        int32_t num;
    };
    // Other lines are skipped while an item's '#' line is sought, but an empty line is refused
    // there, and the line right after '#' must begin with '>'. The length limit counts the '#' but
    // not the line feed: '#' plus 4094 characters is 4095 bytes and passes, one more fails.
    const Row rows[] = {
        {"one item", Header() + "1\n#a\n" + values, true, 1},
        {"count 0 empties", Header() + "0\n", true, 0},
        {"stray lines between items", Header() + "2\nnote\n#a\n" + values + "x\n>y\n#b\n" + values, true, 2},
        {"header ending in CR LF", std::string(kZoomListHeader) + "\r\n1\n#a\n" + values, false, 0},
        {"header with more text", std::string(kZoomListHeader) + "x\n0\n", false, 0},
        {"short header", std::string(kZoomListHeader, 20) + "\n0\n", false, 0},
        {"no count", Header(), false, 0},
        {"count not a number", Header() + "many\n", false, 0},
        {"count -1", Header() + "-1\n", false, 0},
        {"count beyond 32 bits", Header() + "4294967297\n", false, 0},
        {"count 1,000,000,000 in a small file", Header() + "1000000000\n#a\n" + values, false, 0},
        {"fewer items than the count", Header() + "2\n#a\n" + values, false, 0},
        {"'#' line without a '>' line", Header() + "1\n#a\nx" + values, false, 0},
        {"'#' line at the end", Header() + "1\n#a\n", false, 0},
        {"empty line where an item belongs", Header() + "1\n\n#a\n" + values, false, 0},
        {"a 5000-byte line", Header() + "1\n#" + std::string(5000, 'n') + "\n" + values, false, 0},
        {"a 4095-byte line", Header() + "1\n#" + std::string(4094, 'n') + "\n" + values, true, 1},
        {"a 4096-byte line", Header() + "1\n#" + std::string(4095, 'n') + "\n" + values, false, 0},
        {"no header", "", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Loaded r = ReadText(row.text);
        ASSERT_EQ(r.ok, row.ok);
        if (!row.ok) {
            // Failure is all or nothing: even when a first item was read properly, as in the file
            // with fewer items than its count, neither count nor array reaches the caller.
            EXPECT_EQ(r.num, -7);  // untouched
            EXPECT_EQ(r.items, nullptr);
            continue;
        }
        EXPECT_EQ(r.num, row.num);
        // A count of 0 is a success that yields a null array, so callers must go by the return
        // value and not by the pointer.
        EXPECT_EQ(r.items == nullptr, row.num == 0);
        for (int32_t i = 0; i < r.num; ++i) EXPECT_DOUBLE_EQ(r.items[i].end, 2.0);
    }
}

TEST(ZoomList, LongNamesAreCutOnACharacterBoundary)
{
    std::string name = "a";
    // Each character is three bytes in UTF-8. A name holds at most 1023 bytes plus its terminator;
    // after "a" there is room for 1022, and 1022 / 3 leaves 340 whole characters, or 1021 bytes in
    // all.
    for (int i = 0; i < 700; ++i) name += "あ";  // 2101 bytes
    const Loaded r = ReadText(Header() + "1\n#" + name + "\n>1:2:0:0:2:50:50:2:50:50:\n");
    ASSERT_TRUE(r.ok);
    const size_t n = std::strlen(r.items[0].name);
    EXPECT_EQ(n, 1021u);  // "a" and 340 whole characters
    EXPECT_EQ(std::string(r.items[0].name), name.substr(0, 1021));

    tagZoomAreaItem it{};
    // With one-byte characters no boundary gets in the way, so the name fills all 1023 bytes. This
    // calls the setter directly, while the case above goes through the reader.
    SetZoomItemName(it, std::string(3000, 'z').c_str());
    EXPECT_EQ(std::strlen(it.name), 1023u);
}

TEST(ZoomList, FilesOnDisk)
{
    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "/zoom_list_test.zezl";
    tagZoomAreaItem items[1] = {MakeZoomItem(1, 0, 10)};
    ASSERT_TRUE(SaveZoomListFile(path.c_str(), 1, items));
    int32_t num = 0;
    tagZoomAreaItem* got = nullptr;
    ASSERT_TRUE(LoadZoomListFile(path.c_str(), &num, &got));
    // Takes ownership before got is passed to the failing load below, so the array is freed once
    // whatever that call does to the pointer.
    std::unique_ptr<tagZoomAreaItem[]> own(got);
    EXPECT_EQ(num, 1);
    // A missing folder makes the save fail; it is reported through the return value and the folder
    // is not created.
    EXPECT_FALSE(SaveZoomListFile((dir + "/no/such/folder/x.zezl").c_str(), 1, items));
    EXPECT_FALSE(LoadZoomListFile((dir + "/no-such-file.zezl").c_str(), &num, &got));
    std::remove(path.c_str());
}

}  // namespace
