// Analysis files as the viewer reads them, and the viewer's drawing: the
// hostile-header table, golden graphs from a reference drawn here, the
// zoom and clamping rules, the scroll strip and its hit parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "AnalysisGraph.h"

using namespace zemcut;

namespace {

// The header's count is copied as given and never matched to the number of values, so a test can
// claim more or fewer values than follow. The bytes are in the machine's own order.
std::vector<uint8_t> MakeFile(tagAnalyzeHeader h, const std::vector<int64_t>& values)
{
    std::vector<uint8_t> out(sizeof h + values.size() * 8);
    std::memcpy(out.data(), &h, sizeof h);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(out.data() + sizeof h, values.data(), values.size() * 8);
    return out;
}

tagAnalyzeHeader Header(double frate, double start, double period, uint32_t n, int64_t maxVal = 32768)
{
    return tagAnalyzeHeader{0, frate, start, period, n, maxVal};
}

// The graph as the rules describe it, drawn column by column with plain
// loops over every j (no skipping): what MakeAnalysisGraph must match.
std::vector<uint32_t> Reference(const tagAnalyzeHeader& h, const std::vector<int64_t>& v, double start, double period,
                                double point)
{
    // The last index is counted from the already truncated first one, so the number of values in
    // the window depends on this order of rounding.
    const auto i0 = static_cast<int64_t>((start - h.startsec) * h.frate);
    const auto i1 = static_cast<int64_t>(h.frate * period + i0);
    const int64_t n = i1 - i0;
    std::vector<int64_t> col(600, 0);
    for (int64_t j = 0; j < n; ++j) {
        const int64_t i = i0 + j;
        if (i < 0 || i >= static_cast<int64_t>(h.datanum)) continue;
        // Dividing by n + 1 keeps the column below 600 for every j. With n = 700, j = 350 gives
        // 210000 / 701 = 299.
        const int64_t c = j * 600 / (n + 1);
        // A column keeps the largest of its values and starts at 0, so a negative value leaves no
        // bar.
        col[static_cast<size_t>(c)] = std::max(col[static_cast<size_t>(c)], v[static_cast<size_t>(i)]);
    }
    std::vector<uint32_t> img(600 * 128, 0xFF000000u);
    for (int c = 0; c < 600; ++c) {
        // The height is cut to the 128 rows: 40000 against a largest value of 32768 gives 156,
        // drawn as 128. The product is taken in 64 bits, so this reference suits values below
        // 2^56; the test with larger ones checks single pixels instead.
        const int64_t hgt = h.maxanalyzeval > 0 ? std::min<int64_t>(128, col[c] * 128 / h.maxanalyzeval) : 0;
        for (int y = 128 - static_cast<int>(hgt); y < 128; ++y) img[static_cast<size_t>(y) * 600 + c] = 0xFFFFFFFFu;
    }
    // Both ends of the period count as inside. A point exactly at the end works out to column 600
    // and is held at 599.
    if (start <= point && point <= start + period) {
        const int x = std::min(599, static_cast<int>((point - start) * 600 / period));
        for (int y = 0; y < 128; ++y) {
            uint32_t& p = img[static_cast<size_t>(y) * 600 + x];
            // The marker goes over the finished bars, because its colour depends on whether the
            // pixel below is still background.
            p = p == 0xFF000000u ? 0xFFFF0000u : 0xFFFF8080u;
        }
    }
    return img;
}

int CountDiff(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    int d = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) d += a[i] != b[i];
    // A difference in length counts as that many wrong pixels, so a short image cannot pass by
    // matching only its beginning.
    return d + static_cast<int>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// Pixel (x, y) of a 600-wide graph.
uint32_t At(const std::vector<uint32_t>& g, int x, int y) { return g[static_cast<size_t>(y) * 600 + x]; }

}  // namespace

TEST(AnalysisFile, HeaderIsThePackedFortyBytes)
{
    const tagAnalyzeHeader h = Header(10.0, 10.0, 40.0, 3);
    const std::vector<uint8_t> bytes = MakeFile(h, {1, 2, 3});
    // 40 header bytes and three values of 8 bytes; padding inside the structure would make this
    // larger.
    ASSERT_EQ(bytes.size(), 64u);
    double startsec = 0;
    // A 4-byte field and the 8-byte rate come first, which puts the start second at offset 12.
    // That is no multiple of 8, so it is copied out instead of read through a double pointer.
    std::memcpy(&startsec, bytes.data() + 12, 8);
    EXPECT_EQ(startsec, 10.0);
    uint32_t n = 0;
    std::memcpy(&n, bytes.data() + 28, 4);
    EXPECT_EQ(n, 3u);
}

TEST(AnalysisFile, HostileHeadersAreRefusedBeforeAllocating)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        tagAnalyzeHeader h;
        size_t values;  // values actually present
        bool ok;
    };
    // The counts from 2^31 up guard the size check's arithmetic: 0x80000000 x 8 is 0 when cut to
    // 32 bits, so a narrow product would accept the file. The limits themselves, a rate of 1e6 and
    // a period of 1e9, are accepted.
    const Case cases[] = {
        {"whole", Header(10, 0, 1, 10), 10, true},
        {"extra values ignored", Header(10, 0, 1, 2), 5, true},
        {"empty", Header(10, 0, 1, 0), 0, true},
        {"one value short", Header(10, 0, 1, 10), 9, false},
        {"2^31 values in 100 bytes", Header(10, 0, 1, 0x80000000u), 7, false},
        {"all-ones count", Header(10, 0, 1, 0xFFFFFFFFu), 3, false},
        {"frate 0", Header(0, 0, 1, 1), 1, false},
        {"frate -1", Header(-1, 0, 1, 1), 1, false},
        {"frate NaN", Header(nan, 0, 1, 1), 1, false},
        {"frate 1e300", Header(1e300, 0, 1, 1), 1, false},
        {"frate at the bound", Header(1e6, 0, 1, 1), 1, true},
        {"periodsec 0", Header(10, 0, 0, 1), 1, false},
        {"periodsec -5", Header(10, 0, -5, 1), 1, false},
        {"periodsec 2e9", Header(10, 0, 2e9, 1), 1, false},
        {"periodsec at the bound", Header(10, 0, 1e9, 1), 1, true},
        {"startsec inf", Header(10, inf, 1, 1), 1, false},
        {"startsec -2e9", Header(10, -2e9, 1, 1), 1, false},
        {"startsec negative small", Header(10, -3, 1, 1), 1, true},
    };
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("ana_hdr_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        std::vector<int64_t> v(c.values, 7);
        const std::vector<uint8_t> bytes = MakeFile(c.h, v);
        tagAnalyzeHeader out{};
        std::vector<int64_t> values;
        EXPECT_EQ(ParseAnalysisData(bytes.data(), bytes.size(), &out, &values), c.ok) << c.name;
        const auto path = dir / "f.zeaa";
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before the loader opens it. Each case overwrites the one before.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::vector<int64_t> fromDisk;
        EXPECT_EQ(LoadAnalysisFile(path.c_str(), &out, &fromDisk), c.ok) << c.name;
        if (c.ok) {
            // The size must equal the header's count, not the number of values written: the case
            // with five values and a count of 2 loads two.
            EXPECT_EQ(fromDisk.size(), c.h.datanum) << c.name;
            EXPECT_EQ(values, fromDisk) << c.name;
        } else {
            EXPECT_TRUE(fromDisk.empty()) << c.name;
        }
    }
    tagAnalyzeHeader out{};
    std::vector<int64_t> values;
    // One byte less than a header.
    const uint8_t shortHead[39] = {};
    EXPECT_FALSE(ParseAnalysisData(shortHead, sizeof shortHead, &out, &values));
    EXPECT_FALSE(LoadAnalysisFile((dir / "missing.zeaa").c_str(), &out, &values));
    EXPECT_FALSE(LoadAnalysisFile(dir.c_str(), &out, &values)) << "a folder";
    std::filesystem::remove_all(dir);
}

TEST(AnalysisGraph, GoldenModesWithMarker)
{
    // 70 s at 10 values a second starting at 5 s; a slow ramp with spikes.
    const uint32_t n = 700;
    std::vector<int64_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = (i * 47) % 32769 + (i % 97 == 0 ? 20000 : 0);
    v[350] = 40000;  // above the largest value: full height
    const tagAnalyzeHeader h = Header(10.0, 5.0, 70.0, n);
    struct Case {
        int mode;
        double start;
        double point;
    };
    // The last case asks for second 20, but 60 s of data ending at 75 can start at 15 at the
    // latest. After clamping, point 19 lies inside and is marked at column 40, though it precedes
    // the start asked for.
    const Case cases[] = {{0, 5.0, 40.0}, {2, 20.0, 30.0}, {5, 8.3, 9.0}, {5, 20.0, 19.0}};
    for (const Case& c : cases) {
        const double period = AnalysisZoomPeriod(h, c.mode);
        const double start = ClampAnalysisStart(h, c.start, period);
        // The odd fill shows up as a difference wherever the drawing leaves a pixel unwritten.
        std::vector<uint32_t> img(600 * 128, 0x12345678u);
        MakeAnalysisGraph(h, v.data(), start, period, c.point, img.data());
        EXPECT_EQ(CountDiff(img, Reference(h, v, start, period, c.point)), 0) << "mode " << c.mode;
    }
    // The marker of the first case: red on the background, pink on the bar.
    std::vector<uint32_t> img(600 * 128);
    MakeAnalysisGraph(h, v.data(), 5.0, 70.0, 40.0, img.data());
    // This is column 300, which holds only value 351: 16497, a bar of 64 rows. The top pixel is
    // therefore background and the bottom one bar.
    const int x = static_cast<int>((40.0 - 5.0) * 600 / 70.0);
    EXPECT_EQ(At(img, x, 0), 0xFFFF0000u);
    EXPECT_EQ(At(img, x, 127), 0xFFFF8080u);
    EXPECT_EQ(At(img, 299, 0), 0xFFFFFFFFu) << "the value above the largest fills its column";
}

TEST(AnalysisGraph, ZoomAndClamping)
{
    const tagAnalyzeHeader h = Header(10.0, 10.0, 100.0, 1000);
    EXPECT_DOUBLE_EQ(AnalysisZoomPeriod(h, 0), 100.0);
    EXPECT_DOUBLE_EQ(AnalysisZoomPeriod(h, 1), 50.0);
    EXPECT_DOUBLE_EQ(AnalysisZoomPeriod(h, 4), 6.25);
    // Modes 1 to 4 halve the period once per step, while mode 5 depends on the rate alone: 600
    // columns / 10 values a second = 60 s.
    EXPECT_DOUBLE_EQ(AnalysisZoomPeriod(h, 5), 60.0) << "one value per column at 10 values a second";
    std::vector<int64_t> v(1000, 1);
    AnalysisViewModel m(h, v);
    m.setDrawMode(5);
    tagAnalysisDraw d = m.snapshot();
    EXPECT_DOUBLE_EQ(d.periodSec, 60.0);
    EXPECT_DOUBLE_EQ(d.startSec, 10.0);
    m.command(AnalysisViewModel::kSetStart, 0, d.startSec - d.periodSec);  // page back from the start
    EXPECT_DOUBLE_EQ(m.snapshot().startSec, 10.0);
    m.command(AnalysisViewModel::kSetStart, 0, 95.0);  // page forward past the end
    EXPECT_DOUBLE_EQ(m.snapshot().startSec, 110.0 - 60.0);
    // A mode whose period is longer than the data starts at the data.
    const tagAnalyzeHeader shortFile = Header(1.0, 3.0, 20.0, 20);
    AnalysisViewModel s(shortFile, std::vector<int64_t>(20, 1));
    // Mode 5 shows 600 s here, so the latest start would be 3 + 20 - 600 = -577. The lower bound
    // has to win over the upper one.
    s.setDrawMode(5);
    EXPECT_DOUBLE_EQ(s.snapshot().startSec, 3.0);
}

TEST(AnalysisGraph, MarkerAtTheRightEdgeAndOutside)
{
    const tagAnalyzeHeader h = Header(10.0, 0.0, 60.0, 600);
    std::vector<int64_t> v(600, 0);
    std::vector<uint32_t> img(600 * 128);
    for (double viewCX : {600.0, 1200.0, 333.0}) {
        // A click on the last pixel of the view and the exact end.
        for (double point : {AnalysisPointSec(viewCX - 0.5, viewCX, 0.0, 60.0), 60.0}) {
            MakeAnalysisGraph(h, v.data(), 0.0, 60.0, point, img.data());
            EXPECT_EQ(At(img, 599, 64), 0xFFFF0000u) << viewCX << " " << point;
        }
    }
    MakeAnalysisGraph(h, v.data(), 10.0, 20.0, 40.5, img.data());
    for (uint32_t p : img) ASSERT_EQ(p, 0xFF000000u) << "a point outside the period draws no marker";
    EXPECT_DOUBLE_EQ(AnalysisPointSec(300.0, 600.0, 10.0, 60.0), 40.0);
}

TEST(AnalysisGraph, LargestValueNotAboveZeroIsAllBlackAndHugeValuesAreFull)
{
    std::vector<int64_t> v(10, int64_t{1} << 62);
    v[3] = std::numeric_limits<int64_t>::min();  // a u64 above 2^63 reads negative
    std::vector<uint32_t> img(600 * 128);
    // A largest value of 0 or below must not be used as a divisor. The point -1 lies before the
    // period, so no marker disturbs the all-black check.
    for (int64_t maxVal : {int64_t{0}, int64_t{-5}}) {
        MakeAnalysisGraph(Header(10.0, 0.0, 1.0, 10, maxVal), v.data(), 0.0, 1.0, -1.0, img.data());
        for (uint32_t p : img) ASSERT_EQ(p, 0xFF000000u);
    }
    MakeAnalysisGraph(Header(10.0, 0.0, 1.0, 10, 58752000), v.data(), 0.0, 1.0, -1.0, img.data());
    // j x 600 / 11: value j lands in column 54 x j (rounded down).
    EXPECT_EQ(At(img, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(img, 54, 0), 0xFFFFFFFFu);
    // Value 3 lands at 1800 / 11 = 163.
    EXPECT_EQ(At(img, 163, 127), 0xFF000000u) << "the negative value draws nothing";
    EXPECT_EQ(At(img, 1, 127), 0xFF000000u);
}

TEST(AnalysisGraph, HugeRateAndPeriodDrawAtOnce)
{
    // 10 values claiming a billion seconds at a million a second: only the
    // ten indexes in the data are visited.
    const tagAnalyzeHeader h = Header(1e6, 0.0, 1e9, 10);
    std::vector<int64_t> v(10, 32768);
    for (int mode = 0; mode <= 5; ++mode) {
        AnalysisViewModel m(h, v);
        m.setDrawMode(mode);
        const tagAnalysisDraw d = m.snapshot();
        EXPECT_EQ(d.graph.size(), 600u * 128u);
        // No point was set, so this also shows that a new model's point is at second 0, the start
        // of this data.
        EXPECT_EQ(d.graph[127 * 600], 0xFFFF8080u) << "column 0 is full and marked, mode " << mode;
    }
}

TEST(AnalysisGraph, SyncMovesOnlyThePointInsideElseCentres)
{
    const tagAnalyzeHeader h = Header(10.0, 0.0, 100.0, 1000);
    AnalysisViewModel m(h, std::vector<int64_t>(1000, 5));
    m.setDrawMode(2);  // 25 s visible
    m.command(AnalysisViewModel::kSetStart, 0, 40.0);
    // Each sync is judged against the window the previous step left. Here 40 to 65 s is visible,
    // so 50 is inside; 80 is not, and the start moves back by half of 25 s.
    m.sync(50.0);
    EXPECT_DOUBLE_EQ(m.snapshot().startSec, 40.0);
    EXPECT_DOUBLE_EQ(m.pointSec(), 50.0);
    m.sync(80.0);
    EXPECT_DOUBLE_EQ(m.snapshot().startSec, 80.0 - 12.5);
    EXPECT_DOUBLE_EQ(m.pointSec(), 80.0);
    // 99 - 12.5 = 86.5 is held at 100 - 25 = 75; the next sync would give -11.5 and is held at 0.
    m.sync(99.0);  // centred past the end: the end bound
    EXPECT_DOUBLE_EQ(m.snapshot().startSec, 75.0);
    m.sync(1.0);
    EXPECT_DOUBLE_EQ(m.snapshot().startSec, 0.0);
}

TEST(AnalysisGraph, ScrollStripKnobAndParts)
{
    const tagScrollKnob knob = AnalysisScrollKnob(25.0, 25.0, 0.0, 100.0);
    // The strip's 600 pixels stand for the whole data: 25 of 100 s gives 150. One second of 1000
    // would be 0.6 pixels, hence the minimum width.
    EXPECT_EQ(knob.start, 150);
    EXPECT_EQ(knob.width, 150);
    EXPECT_EQ(AnalysisScrollKnob(0.0, 1.0, 0.0, 1000.0).width, 16) << "never narrower than 16";

    std::vector<uint32_t> strip(600 * 16, 0x11111111u);
    DrawAnalysisScrollBar(strip.data(), 0, knob, false);
    EXPECT_EQ(strip[0], 0x11111111u) << "mode 0 draws nothing";
    DrawAnalysisScrollBar(strip.data(), 2, knob, false);
    EXPECT_EQ(strip[0], 0xFFF0F0F0u);
    // The probes sit on the knob's edges: row 2 and column 150 are inside, as are row 13 and
    // column 299, while row 1 and column 300 are already background.
    EXPECT_EQ(strip[2 * 600 + 150], 0xFFB0B0B0u);
    EXPECT_EQ(strip[13 * 600 + 299], 0xFFB0B0B0u);
    EXPECT_EQ(strip[1 * 600 + 150], 0xFFF0F0F0u);
    EXPECT_EQ(strip[2 * 600 + 300], 0xFFF0F0F0u);
    DrawAnalysisScrollBar(strip.data(), 2, knob, true);
    EXPECT_EQ(strip[5 * 600 + 200], 0xFF808080u);
    // This knob would reach column 690. No pixel is compared afterwards; the call only has to stay
    // within the buffer.
    DrawAnalysisScrollBar(strip.data(), 1, tagScrollKnob{590, 100}, false);  // clipped at the edge

    struct Case {
        double x, y;
        int mode;
        int part;
    };
    // A 1200 x 144 view: the strip is the bottom 16 rows, columns halve.
    const Case cases[] = {
        {10, 10, 2, 0},   {10, 127, 0, 0},  {10, 130, 0, -1}, {-1, 10, 2, -1},  {1200, 10, 2, -1},
        {10, 144, 2, -1}, {299, 130, 2, 1}, {300, 130, 2, 2}, {599, 130, 2, 2}, {600, 130, 2, 3},
    };
    // Part 0 is the graph, 1 left of the knob, 2 the knob, 3 right of it, and -1 outside the view
    // or on the strip in mode 0. View x 299 halves to 149, just before the knob; 600 halves to
    // 300, just past it.
    for (const Case& c : cases)
        EXPECT_EQ(AnalysisGraphPart(c.x, c.y, 1200, 144, c.mode, knob), c.part) << c.x << "," << c.y;
}

TEST(AnalysisGraph, TimesAndTitles)
{
    EXPECT_EQ(AnalysisTimeStr(0.0), "00:00:00");
    // The fraction of a second is dropped, not rounded; hours may grow past two digits.
    EXPECT_EQ(AnalysisTimeStr(3725.9), "01:02:05");
    EXPECT_EQ(AnalysisTimeStr(360000.0), "100:00:00");
    EXPECT_EQ(AnalysisTitle(0, "/a/b/音.zeaa"), "分析情報 [音声] - 音.zeaa");
    EXPECT_EQ(AnalysisTitle(1, "plain.zeav"), "分析情報 [映像] - plain.zeav");
    // Kinds other than 0 tested here get the picture title, and a path ending in a slash leaves
    // the name empty.
    EXPECT_EQ(AnalysisTitle(7, "/x/"), "分析情報 [映像] - ");
}
