// The editor's noise filter: the weight tables, what it leaves alone, the
// out-of-range settings, agreement with a plain reference loop at every
// stripe count and worker form, and parameter changes while filtering.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "Bilateral.h"
#include "CpuLevel.h"
#include "NoiseFilter.h"
#include "PictureChain.h"

using namespace zemcut;

namespace {

// The seed fixes the sequence, so each run filters the same bytes and a failure can be repeated.
// The cast keeps the low byte of every 32-bit draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The filter written out plainly: single-precision sums over the window in
// row order, sum / weight sum truncated.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, int32_t cx, int32_t cy, int32_t bpp, int32_t area,
                               int32_t strength, int32_t edge)
{
    // Area 0, 1 and 2 give windows of 3x3, 5x5 and 7x7.
    const int32_t r = area + 1;
    // The 0.01 keeps the width above zero at strength 0, where the exponent below would otherwise
    // divide by zero. Strength 75 gives 1.51.
    const float ss = static_cast<float>(strength) / 50.0f + 0.01f;
    const float sc = static_cast<float>(404 - 4 * edge);
    // The index is the sum of three channel differences, at most 3 * 255 = 765, so 768 entries
    // cover it.
    std::vector<float> color(768), space;
    for (int i = 0; i < 768; ++i) color[i] = expf(static_cast<float>(i * i) * (-0.5f / (sc * sc)));
    // The quotient is computed in float and only then widened to double. The tests compare bytes
    // exactly, so moving a cast here could change a weight's last bit and a truncated result with
    // it.
    const double c = -0.5f / (ss * ss);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) space.push_back(static_cast<float>(std::exp((dx * dx + dy * dy) * c)));
    // Starting from a copy is what keeps the border and the fourth byte of each pixel as they
    // were.
    std::vector<uint8_t> out = src;
    // Reads come from src and never from out, so pixels already filtered don't feed into their
    // neighbours.
    auto at = [&](int x, int y, int ch) { return src[(static_cast<size_t>(y) * cx + x) * bpp + ch]; };
    // Only pixels with a whole window inside the frame are visited. A frame 2r or less in width or
    // height has none and comes back unchanged.
    for (int y = r; y < cy - r; ++y)
        for (int x = r; x < cx - r; ++x) {
            // The centre pixel adds 1 * 1 to ws, so the division after the loops has no zero
            // divisor.
            float sum[3] = {0, 0, 0}, ws = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    int d = 0;
                    for (int ch = 0; ch < (bpp == 4 ? 3 : 1); ++ch)
                        d += std::abs(at(x + dx, y + dy, ch) - at(x, y, ch));
                    // One channel has to reach the same table as three: a luma step of 10 looks up
                    // entry 30, as a grey pixel does whose three channels each differ by 10.
                    if (bpp == 1) d *= 3;
                    const float w = space[(dy + r) * (2 * r + 1) + dx + r] * color[d];
                    ws += w;
                    for (int ch = 0; ch < (bpp == 4 ? 3 : 1); ++ch) sum[ch] += w * at(x + dx, y + dy, ch);
                }
            for (int ch = 0; ch < (bpp == 4 ? 3 : 1); ++ch)
                out[(static_cast<size_t>(y) * cx + x) * bpp + ch] = static_cast<uint8_t>(sum[ch] / ws);
        }
    return out;
}

// Restores the SIMD level in its destructor, so a test that forces a level can't pass it on to
// later tests, even when an ASSERT returns early. Create it before the first SetSimdLevelForTest
// call, because it saves the level found at construction.
struct SimdGuard {
    SimdLevel saved = GetSimdLevel();
    ~SimdGuard() { SetSimdLevelForTest(saved); }
};

}  // namespace

TEST(Bilateral, TablesFollowTheirFormulas)
{
    auto w = CBilateralFilter::MakeWeights(0, 75, 100);  // colour width 4
    ASSERT_EQ(w->color.size(), 768u);
    ASSERT_EQ(w->space.size(), 9u);
    EXPECT_EQ(w->color[0], 1.0f);
    // Entry 12 is exp(-144 / (2 * 16)) = exp(-4.5), about 0.0111.
    EXPECT_NEAR(w->color[12], 0.0111, 0.0001);
    EXPECT_EQ(w->color[12], expf(144.0f * (-0.5f / 16.0f)));
    EXPECT_EQ(w->space[4], 1.0f);  // the centre
    // Entry 0 is the window's corner, dx = dy = -1, with squared distance 2. The float quotient
    // widened to double repeats the table's own rounding, which the exact comparison needs.
    EXPECT_EQ(w->space[0], static_cast<float>(std::exp(2.0 * static_cast<double>(-0.5f / (1.51f * 1.51f)))));
    w = CBilateralFilter::MakeWeights(2, 75, 0);  // colour width 404, 7x7
    EXPECT_EQ(w->space.size(), 49u);
    // With width 404 the exponents are -10000 / 326432 = -0.031 here and -585225 / 326432 = -1.79
    // for entry 765, the largest possible difference.
    EXPECT_NEAR(w->color[100], 0.97, 0.005);
    EXPECT_NEAR(w->color[765], 0.17, 0.005);
}

TEST(Bilateral, MatchesTheReferenceAtEveryStripeCountAndWorkerForm)
{
    // An odd width leaves 97 - 2r columns to filter, also odd, so steps of any even number of
    // pixels leave a remainder that must be handled too.
    const int32_t cx = 97, cy = 61;
    const auto rgb = RandomBytes(static_cast<size_t>(cx) * cy * 4, 11);
    const auto y = RandomBytes(static_cast<size_t>(cx) * cy * 3 / 2, 12);
    SimdGuard guard;
    for (int32_t area : {0, 1, 2}) {
        // One reference serves all stripe counts and levels of an area, since neither may change a
        // byte.
        const auto want = Reference(rgb, cx, cy, 4, area, 60, 70);
        std::vector<uint8_t> ySrc(y.begin(), y.begin() + cx * cy);
        const auto wantY = Reference(ySrc, cx, cy, 1, area, 60, 70);
        for (int32_t stripes : {1, 2, 3, 8}) {
            // On a machine whose detected level is None, both passes run the same form.
            for (SimdLevel level : {SimdLevel::None, guard.saved}) {
                SCOPED_TRACE(testing::Message()
                             << "area " << area << " stripes " << stripes << " simd " << static_cast<int>(level));
                // The level is set before the filter exists, so it holds from construction through
                // both calls.
                SetSimdLevelForTest(level);
                CBilateralFilter f;
                f.SetStripeCount(stripes);
                auto px = rgb;
                f.exeFilter_Bilateral(px.data(), cx, cy, area, 60, 70);
                EXPECT_EQ(px, want);  // includes the untouched fourth bytes and border
                auto yv12 = y;
                f.exeFilter_BilateralYV12(yv12.data(), cx, cy, area, 60, 70);
                EXPECT_TRUE(std::equal(yv12.begin(), yv12.begin() + cx * cy, wantY.begin()));
                EXPECT_TRUE(std::equal(yv12.begin() + cx * cy, yv12.end(), y.begin() + cx * cy));  // chroma
            }
        }
    }
}

// Calls both workers directly on one stripe, so a difference can't come from how a frame is split.
// Scalar and vector are compared within each quotient form, not one form with the other.
TEST(Bilateral, VectorWorkerEqualsScalarInBothQuotientForms)
{
    const int32_t cx = 40, cy = 30;
    const auto src = RandomBytes(static_cast<size_t>(cx) * cy * 4, 5);
    for (bool exact : {false, true}) {
        auto w = CBilateralFilter::MakeWeights(1, 30, 40);
        std::vector<uint8_t> a = src, b = src;
        tagBilateralStripe s;
        // The radius must fit the area given to MakeWeights: area 1 has 25 spatial weights, a 5x5
        // window, so r is 2. Rows 2 to 27 and columns 2 to 37 have their whole window inside
        // 40x30.
        s.r = 2, s.width = cx, s.firstRow = 2, s.endRow = cy - 2, s.firstCol = 2, s.endCol = cx - 2;
        s.src = src.data(), s.spatial = w->space.data(), s.range = w->color.data(), s.exactQuotient = exact;
        s.dst = a.data();
        CNoiseFilter::FilterStripe32Scalar(s);
        s.dst = b.data();
        CNoiseFilter::FilterStripe32Vector(s);
        EXPECT_EQ(a, b) << "exact " << exact;
    }
}

TEST(Bilateral, LeavesFlatFramesBordersAndSmallFramesAlone)
{
    CBilateralFilter f;
    // Strength 0: the spatial weights outside the centre vanish.
    auto src = RandomBytes(50 * 40 * 4, 3);
    auto px = src;
    // The width is 0.01, so a direct neighbour weighs exp(-5000), which is 0 in a float. The
    // quotient is then the centre value over 1, and the result must be exact.
    f.exeFilter_Bilateral(px.data(), 50, 40, 2, 0, 75);
    EXPECT_EQ(px, src);
    // A flat frame stays within 1 of its value.
    std::vector<uint8_t> flat(50 * 40 * 4, 0);
    for (size_t i = 0; i < flat.size(); i += 4) flat[i] = 200, flat[i + 1] = 17, flat[i + 2] = 99, flat[i + 3] = 5;
    px = flat;
    // Rounding in the two sums can put the quotient just under 200, which truncates to 199; hence
    // the tolerance of 1.
    f.exeFilter_Bilateral(px.data(), 50, 40, 1, 100, 100);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_LE(std::abs(px[i] - flat[i]), 1) << i;
    // Frames 2r wide or high (exact sizes: AddressSanitizer sees any stray
    // read), and the r-pixel border of a larger frame.
    for (int32_t area : {0, 1, 2}) {
        const int32_t r = area + 1;
        for (auto [w, h] : {std::pair{2 * r, 30}, std::pair{30, 2 * r}, std::pair{30, 24}}) {
            src = RandomBytes(static_cast<size_t>(w) * h * 4, 9);
            px = src;
            f.exeFilter_Bilateral(px.data(), w, h, area, 75, 75);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Skips pixels with a full window. At 2r wide, such as 6 for area 2, none
                    // qualifies, so the whole frame must match.
                    if (x >= r && y >= r && x < w - r && y < h - r) continue;
                    for (int c = 0; c < 4; ++c) {
                        const size_t i = (static_cast<size_t>(y) * w + x) * 4 + c;
                        ASSERT_EQ(px[i], src[i]) << w << "x" << h << " at " << x << "," << y;
                    }
                }
            // Shows that the filter ran at all; one that did nothing would pass the border checks.
            if (w == 30 && h == 24) {
                EXPECT_NE(px, src);
            }
        }
    }
}

// Each row pairs settings outside the range with the in-range ones that must give the same bytes.
TEST(Bilateral, OutOfRangeSettingsFilterLikeTheNearestEnd)
{
    const int32_t cx = 33, cy = 29;
    const auto src = RandomBytes(static_cast<size_t>(cx) * cy * 4, 21);
    const struct {
        int32_t area, strength, edge, likeArea, likeStrength, likeEdge;
    } rows[] = {
        {1, 75, 101, 1, 75, 100}, {-3, 75, 75, 0, 75, 75}, {1000, 75, 75, 2, 75, 75},
        {1, -1, 75, 1, 0, 75},    {1, 500, -7, 1, 100, 0}, {INT32_MIN, INT32_MAX, INT32_MAX, 0, 100, 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.area << " " << row.strength << " " << row.edge);
        CBilateralFilter f;
        auto got = src, want = src;
        f.exeFilter_Bilateral(got.data(), cx, cy, row.area, row.strength, row.edge);
        f.exeFilter_Bilateral(want.data(), cx, cy, row.likeArea, row.likeStrength, row.likeEdge);
        EXPECT_EQ(got, want);
        auto w = CBilateralFilter::MakeWeights(row.area, row.strength, row.edge);
        // Unclamped, edge 101 would make the colour width 404 - 404 = 0 and entry 0 a product of 0
        // and minus infinity, which is NaN.
        for (float v : w->color) ASSERT_FALSE(std::isnan(v));
    }
}

TEST(Bilateral, RegistersAsThePictureChainsNoiseStep)
{
    // The braces zero every field not set below, so noise is the one step switched on here.
    tagEditorConfig cfg{};
    cfg.m_NoiseUse = 1;
    cfg.m_NoiseArea = 0;
    cfg.m_NoiseStrength = 75;
    cfg.m_NoiseEdge = 75;
    tagPictureChainInput in;
    in.config = &cfg;
    const auto src = RandomBytes(20 * 16 * 4, 8);
    CBilateralFilter f;
    RegisterBilateralNoiseStep(&f);
    auto px = src;
    RunPictureChain(in, px.data(), 20, 16, kFrameRGB32TopDown, 0.0);
    // The step refers to the local f, so it is withdrawn before f goes out of scope and before
    // another test runs the chain.
    RegisterBilateralNoiseStep(nullptr);
    auto want = src;
    f.exeFilter_Bilateral(want.data(), 20, 16, 0, 75, 75);
    EXPECT_EQ(px, want);
    // Without this, a chain and a filter that both did nothing would agree.
    EXPECT_NE(px, src);
    EXPECT_EQ(GetPictureChainSteps().noise, nullptr);
}

TEST(Bilateral, ParameterChangesWhileOtherThreadsFilter)
{
    CBilateralFilter f;
    f.SetStripeCount(2);
    std::atomic<bool> stop{false};
    // The loops load the three values separately, so a frame may mix old and new settings. That is
    // why no pixel values are checked.
    std::atomic<int32_t> area{0}, strength{75}, edge{75};
    std::atomic<int64_t> frames{0};
    auto filterLoop = [&](bool yv12) {
        // Each thread owns its buffer and shares only the filter. The YV12 call needs 24 * 20 * 3
        // / 2 = 720 of these 1920 bytes.
        auto px = RandomBytes(24 * 20 * 4, yv12 ? 1 : 2);
        while (!stop) {
            if (yv12)
                f.exeFilter_BilateralYV12(px.data(), 24, 20, area, strength, edge);
            else
                f.exeFilter_Bilateral(px.data(), 24, 20, area, strength, edge);
            ++frames;
        }
    };
    std::thread a(filterLoop, false), b(filterLoop, true);
    for (int i = 0; i < 1000; ++i) {
        area = i % 3;
        strength = i % 101;
        edge = (i * 7) % 101;
        // Every tenth change waits for a filtered frame, so changes and
        // filtering overlap.
        if (i % 10 == 0) {
            const int64_t seen = frames;
            while (frames == seen) std::this_thread::yield();
        }
    }
    stop = true;
    a.join();
    b.join();
    // 100 of the 1000 changes waited for the count to move, and each wait saw at least one new
    // frame.
    EXPECT_GE(frames.load(), 100);
}
