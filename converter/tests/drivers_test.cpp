// The drivers' shared pieces in the process: picture timing against
// readers of every kind, the -ss walk, the output-file rule and the
// fitting of pictures with black bars.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ConvConvertShared.h"
#include "avf_test_support.h"
#include "winport.h"

namespace {

using namespace zemconv;

namespace fs = std::filesystem;

// Runs the retimer over n pictures of a reader and returns, for each
// output frame, the index of the input picture it shows. reported(i) is
// what the reader says after the take of picture i; fileSec the file's
// duration (0: not known).
template <class Reported>
std::vector<int> Retime(int32_t kind, double inFps, double outFps, double seek, int n, double limit, Reported reported,
                        double fileSec = 0)
{
    CConvPictureClock clock;
    clock.Begin(kind, inFps, seek, 0, fileSec);
    CConvRetimer retimer(outFps, limit);
    std::vector<int> shown;
    int held = -1;
    for (int i = 0; i < n && !retimer.LimitReached(); ++i) {
        const double at = clock.Took(reported(i));
        if (held >= 0)
            for (int64_t k = retimer.DueBefore(at); k > 0; --k, retimer.Wrote()) shown.push_back(held);
        held = i;
    }
    if (held >= 0)
        for (int64_t k = retimer.DueBefore(clock.End()); k > 0; --k, retimer.Wrote()) shown.push_back(held);
    return shown;
}

std::vector<int> Expected(int count, double inFps, double outFps, int first = 0)
{
    std::vector<int> v;
    for (int k = 0; k < count; ++k) v.push_back(static_cast<int>(std::floor(k * inFps / outFps + 1e-9)) - first);
    return v;
}

// What each reader reports: the platform reader the picture's start, the
// ZEM reader a running sum of 1/fps from the seek point, the GIF reader
// the position after the take. The timing must not depend on it.
TEST(DriversTiming, EveryFrameInPlace)
{
    struct Case {
        int32_t kind;
        double inFps, outFps;
        int n;
    } cases[] = {
        {kMovKindPlatform, 25, 25, 100},
        {kMovKindZem, 25, 25, 100},
        {kMovKindGif, 25, 25, 100},
        {kMovKindZem, 30000.0 / 1001, 30000.0 / 1001, 300},
        {kMovKindPlatform, 30, 60, 30},
        {kMovKindZem, 30, 60, 30},
        {kMovKindPlatform, 30, 15, 30},
        {kMovKindGif, 25, 10, 100},
        {kMovKindZem, 1000000.0 / 33367, 1000000.0 / 33367, 500},
    };
    for (const Case& c : cases) {
        const double step = 1.0 / c.inFps;
        std::vector<int> got;
        if (c.kind == kMovKindPlatform) {
            got = Retime(c.kind, c.inFps, c.outFps, 0, c.n, -1, [&](int i) { return i / c.inFps; });
        } else {
            double sum = 0;
            got = Retime(c.kind, c.inFps, c.outFps, 0, c.n, -1, [&](int) { return sum += step; });
        }
        const int outCount = static_cast<int>(std::llround(c.n * c.outFps / c.inFps));
        EXPECT_EQ(got, Expected(outCount, c.inFps, c.outFps)) << c.kind << " " << c.inFps << " -> " << c.outFps;
    }
}

TEST(DriversTiming, SeekAndLimit)
{
    // ZEM from 1.5 s at 25 fps: the reader starts at frame 37 (on screen at
    // 1.5 s); -t 1 gives 25 frames.
    std::vector<int> got = Retime(kMovKindZem, 25, 25, 1.5, 100, 1.0, [](int) { return 0.0; });
    ASSERT_EQ(got.size(), 25u);
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(got.back(), 24);
    // The platform reader delivers the picture on screen at the seek point
    // first (start 1.48 s): it is shown from output time 0.
    got = Retime(kMovKindPlatform, 25, 50, 1.5, 10, -1, [](int i) { return (37 + i) / 25.0; });
    EXPECT_EQ(got, (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}));
    // Near the end the last picture lasts only what is left of it: 0.01 s
    // of frame 99 from 3.99 s is one frame at 50 fps, not two.
    EXPECT_EQ(Retime(kMovKindZem, 25, 50, 3.99, 1, -1, [](int) { return 0.0; }), (std::vector<int>{0}));
    EXPECT_EQ(Retime(kMovKindPlatform, 25, 50, 3.99, 1, -1, [](int) { return 3.96; }), (std::vector<int>{0}));
    // -t 0 writes nothing.
    EXPECT_TRUE(Retime(kMovKindPlatform, 25, 25, 0, 10, 0.0, [](int i) { return i / 25.0; }).empty());
}

TEST(DriversStartWalk, Table)
{
    tagConvParam p;
    InitConvParam(&p);
    const double secs[] = {10, 10, 5};
    struct Case {
        double ss;
        int32_t entry;
        double start;
    } cases[] = {{-1, 0, 0}, {0, 0, 0},      {9.5, 0, 9.5}, {10, 1, 0},
                 {12, 1, 2}, {24.9, 2, 4.9}, {25, -1, 0},   {40, -1, 0}};
    for (const Case& c : cases) {
        p.startsec = c.ss;
        double start = -7;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ConvStartEntry(&p, secs, 3, &start), c.entry) << c.ss;
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.entry >= 0) {
            EXPECT_DOUBLE_EQ(start, c.start) << c.ss;
        } else {
            EXPECT_EQ(out.rfind("Illegal Start Time ", 0), 0u) << out;
        }
    }
    EXPECT_DOUBLE_EQ(ConvPlannedSec(&p, 20), 20 - 40);
    p.durationsec = 30;
    EXPECT_DOUBLE_EQ(ConvPlannedSec(&p, 20), 20);
    p.durationsec = 8;
    EXPECT_DOUBLE_EQ(ConvPlannedSec(&p, 20), 8);
}

TEST(DriversOutput, OverwriteRule)
{
    auto p = std::make_unique<tagConvParam>();
    InitConvParam(p.get());
    const std::string dir = avftest::Scratch("rule");
    fs::create_directories(dir + "/folder.zem/x");
    avftest::WriteFileBytes(dir + "/file.zem", {1});
    fs::create_symlink(dir + "/file.zem", dir + "/link.zem");
    ::mkfifo((dir + "/fifo.zem").c_str(), 0600);
    struct Case {
        const char* name;
        bool overwrite;
        int32_t result;
        const char* message;
        bool gone;
    } cases[] = {
        {"none.zem", false, 1, "", false},
        {"file.zem", false, 0, "Output File Already Exist(%s)\n", false},
        {"folder.zem", true, 0, "Output Path Is A Folder(%s)\n", false},
        {"fifo.zem", true, 0, "Output Path Is Not A File(%s)\n", false},
        {"link.zem", true, 1, "", true},  // the link goes, not what it names
        {"file.zem", true, 1, "", true},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        std::strcpy(p->outpath, path.c_str());
        p->overwrite = c.overwrite ? 1 : 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ConvPrepareOutput(p.get()), c.result) << c.name;
        char expect[2048];
        std::snprintf(expect, sizeof expect, c.message, path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expect);
        std::error_code ec;
        EXPECT_EQ(!fs::exists(fs::symlink_status(path, ec)), c.gone || std::string(c.name) == "none.zem") << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir + "/folder.zem/x"));
}

// Where the picture lands inside the destination, read from the pixels.
struct Placed {
    int top, left, height, width;
};

Placed Fit(int sw, int sh, int dw, int dh, double aspect)
{
    std::vector<uint32_t> src(static_cast<size_t>(sw) * sh, 0xFFFFFFFFu);
    std::vector<uint32_t> dst(static_cast<size_t>(dw) * dh, 0x12345678u);
    StretchImage(src.data(), sw, sh, dst.data(), dw, dh, aspect);
    Placed r{-1, -1, 0, 0};
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            uint32_t v = dst[static_cast<size_t>(y) * dw + x];
            EXPECT_NE(v, 0x12345678u) << x << "," << y;  // every pixel written
            // The scaler may round white down by one step.
            EXPECT_TRUE(v == 0 || (v & 0xF0F0F0u) == 0xF0F0F0u) << x << "," << y << " " << std::hex << v;
            if (v && r.top < 0) r.top = y, r.left = x;
            if (v && y == r.top) r.width++;
            if (v && x == r.left) r.height++;
        }
    return r;
}

TEST(DriversStretch, BarsTable)
{
    struct Case {
        int sw, sh, dw, dh;
        double aspect;
        Placed want;
    } cases[] = {
        {640, 480, 320, 320, -1, {40, 0, 240, 320}},
        {640, 480, 640, 480, 16.0 / 9, {60, 0, 360, 640}},
        {640, 480, 320, 120, -1, {0, 80, 120, 160}},
        {640, 480, 160, 120, -1, {0, 0, 120, 160}},  // same aspect: whole picture
        {33, 17, 35, 19, -1, {0, 0, 18, 35}},        // height trunc(18.03): one bar row
        {100, 10, 20, 20, -1, {9, 0, 2, 20}},        // truncated halves
        {8, 8, 5, 7, 1.0, {1, 0, 5, 5}},
    };
    for (const Case& c : cases) {
        const Placed got = Fit(c.sw, c.sh, c.dw, c.dh, c.aspect);
        EXPECT_EQ(got.top, c.want.top) << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh;
        EXPECT_EQ(got.left, c.want.left) << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh;
        EXPECT_EQ(got.height, c.want.height) << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh;
        EXPECT_EQ(got.width, c.want.width) << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh;
    }
    // An aspect that fits nothing leaves a black picture, never garbage.
    const Placed none = Fit(16, 16, 4, 4, 1e-9);
    EXPECT_EQ(none.top, -1);
}

// A reader that hands over nothing is given up only after the bound,
// counted again from each thing taken.
TEST(DriversStall, BoundRestartsOnProgress)
{
    // Progress comes once half the bound is gone: the bound is counted
    // again from it, so the watch gives up a whole bound after it. The
    // bound is long beside a busy machine's late wake-ups (a pause of a
    // millisecond may take ten).
    constexpr uint32_t kBound = 400;
    SetConvStallMsForTest(kBound);
    CConvStallWatch watch;
    const uint64_t begun = GetTickCount64();
    uint64_t restarted = 0;
    int passes = 0;
    while (!watch.IdlePass()) {
        if (restarted == 0 && GetTickCount64() - begun >= kBound / 2) {
            watch.Progress();
            restarted = GetTickCount64();
        }
        ASSERT_LT(++passes, 1000000);
    }
    ASSERT_NE(restarted, 0u) << "given up before half the bound had gone";
    EXPECT_GE(GetTickCount64() - restarted, kBound);
    SetConvStallMsForTest(0);
    CConvStallWatch normal;
    EXPECT_FALSE(normal.IdlePass());
}

}  // namespace
