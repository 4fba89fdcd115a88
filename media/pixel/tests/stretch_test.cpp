// RGB32 image stretch: edge cases worked out by hand, the one-row and
// one-column cases as this code settles them, and agreement with a plain
// per-pixel model on random sizes (portable and vector forms alike), with
// guard pixels around every destination.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "BmpUtil.h"
#include "scale_reference.h"

namespace {

using scale_ref::Pixels;

constexpr uint32_t kPoison = 0xDEADBEEFu;
constexpr size_t kGuard = 7;

uint32_t Grey(uint32_t v) { return v * 0x01010101u; }

// Destination with guard pixels before and after; Check() verifies them.
struct Dest {
    explicit Dest(size_t n) : buf(n + 2 * kGuard, kPoison), size(n) {}
    uint32_t* data() { return buf.data() + kGuard; }
    Pixels pixels() const { return Pixels(buf.begin() + kGuard, buf.begin() + kGuard + size); }
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (buf[i] != kPoison || buf[kGuard + size + i] != kPoison) return false;
        return true;
    }
    std::vector<uint32_t> buf;
    size_t size;
};

struct NoSmoothing {
    explicit NoSmoothing(int32_t on) { CBmpUtil::m_NoSmoothing = on; }
    ~NoSmoothing() { CBmpUtil::m_NoSmoothing = 0; }
};

using StretchFn = void (*)(const uint32_t*, int32_t, int32_t, uint32_t*, int32_t, int32_t);
using HalfFn = void (*)(const uint32_t*, int32_t, int32_t, uint32_t*);

// The source starts one pixel into its buffer and the destination kGuard
// (odd) pixels in, so the vector forms see unaligned rows.
Pixels RunStretch(StretchFn fn, const Pixels& src, int sw, int sh, int dw, int dh)
{
    Pixels shifted(src.size() + 1);
    std::copy(src.begin(), src.end(), shifted.begin() + 1);
    Dest d(size_t(dw) * dh);
    fn(shifted.data() + 1, sw, sh, d.data(), dw, dh);
    EXPECT_TRUE(d.GuardsIntact());
    return d.pixels();
}

Pixels RunHalf(HalfFn fn, const Pixels& src, int sw, int sh)
{
    Dest d(size_t((sw + 1) / 2) * ((sh + 1) / 2));
    fn(src.data(), sw, sh, d.data());
    EXPECT_TRUE(d.GuardsIntact());
    return d.pixels();
}

std::vector<uint32_t> Channel0(const Pixels& p)
{
    std::vector<uint32_t> out;
    for (uint32_t v : p) out.push_back(v & 255u);
    return out;
}

TEST(StretchTest, HandWorkedValues)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> src;  // grey levels, one row unless sh > 1
        int sw, sh, dw, dh;
        std::vector<uint32_t> want;  // channel 0 of the result (all channels equal)
    };
    const std::vector<Case> cases = {
        {"two-pixel spans of 200", {200, 200, 200}, 3, 1, 2, 1, {200, 200}},
        {"two-pixel spans of black add 1", {0, 0, 0}, 3, 1, 2, 1, {1, 1}},
        {"vertical two-row spans add 1", std::vector<uint32_t>(16, 0), 4, 4, 2, 3, {1, 1, 1, 1, 1, 1}},
        {"horizontal general span adds nothing", std::vector<uint32_t>(9, 0), 9, 1, 2, 1, {0, 0}},
        {"[0,255] to 4", {0, 255}, 2, 1, 4, 1, {0, 127, 255, 255}},
        {"[0,255] to 3", {0, 255}, 2, 1, 3, 1, {0, 169, 255}},
        {"equal sizes copy", {1, 2, 3, 4, 5, 6}, 3, 2, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"exact halving averages 2x2", {0, 3, 8, 9, 5, 7, 12, 14}, 4, 2, 2, 1, {3, 10}},
        // Past the next-to-last column the pair stays on the last two
        // columns with the fraction unadjusted: 0, 50, then 0, 50 again.
        {"both grow: bilinear, last column pair held",
         {0, 100, 0, 100},
         2,
         2,
         4,
         4,
         {0, 50, 0, 50, 0, 50, 0, 50, 0, 50, 0, 50, 0, 50, 0, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pixels src;
        for (uint32_t v : c.src) src.push_back(Grey(v));
        for (StretchFn fn : {&CBmpUtil::Raw_Stretch, &CBmpUtil::NOSIMD_Raw_Stretch}) {
            Pixels out = RunStretch(fn, src, c.sw, c.sh, c.dw, c.dh);
            EXPECT_EQ(Channel0(out), c.want);
            for (uint32_t v : out) EXPECT_EQ(v, Grey(v & 255u));
        }
    }
}

TEST(StretchTest, NearestModeSamplesAndKeepsCopies)
{
    NoSmoothing on(1);
    const Pixels src = {Grey(10), Grey(20), Grey(30), Grey(40)};
    EXPECT_EQ(RunStretch(&CBmpUtil::Raw_Stretch, src, 4, 1, 2, 1), (Pixels{Grey(10), Grey(30)}));
    EXPECT_EQ(RunStretch(&CBmpUtil::Raw_Stretch, src, 4, 1, 8, 1),
              (Pixels{Grey(10), Grey(10), Grey(20), Grey(20), Grey(30), Grey(30), Grey(40), Grey(40)}));
    EXPECT_EQ(RunStretch(&CBmpUtil::Raw_Stretch, src, 2, 2, 2, 2), src);
    // The horizontal pass alone also goes nearest, in both directions.
    EXPECT_EQ(RunStretch(&CBmpUtil::Raw_StretchX, src, 2, 2, 1, 1), (Pixels{Grey(10)}));
}

TEST(StretchTest, EmptyDestinationWritesNothing)
{
    const Pixels src(16, Grey(7));
    for (auto [dw, dh] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, 2}}) {
        Dest d(4);
        CBmpUtil::Raw_Stretch(src.data(), 4, 4, d.data(), dw, dh);
        CBmpUtil::Raw_EnLargeSIMD(src.data(), 4, 4, d.data(), dw, dh);
        EXPECT_EQ(d.pixels(), Pixels(4, kPoison));
    }
}

TEST(StretchTest, HalfOddSizesAndOneRow)
{
    Pixels src(5 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = Grey(uint32_t(i * 10));
    // 5x3 -> 3x2: last pixel of each row unwritten, last row repeats row 0.
    Pixels out = RunHalf(&CBmpUtil::Raw_HalfSIMD, src, 5, 3);
    EXPECT_EQ(out[0], Grey((0 + 10 + 50 + 60) / 4));
    EXPECT_EQ(out[1], Grey((20 + 30 + 70 + 80) / 4));
    EXPECT_EQ(out[2], kPoison);
    EXPECT_EQ(out[3], out[0]);
    EXPECT_EQ(out[4], out[1]);
    EXPECT_EQ(out[5], kPoison);
    // One source row: no row below to pair with, so pixel pairs along the
    // row are averaged, (a + b) >> 1.
    Pixels one = {Grey(0), Grey(9), Grey(100), Grey(201)};
    EXPECT_EQ(RunHalf(&CBmpUtil::Raw_HalfSIMD, one, 4, 1), (Pixels{Grey(4), Grey(150)}));
    EXPECT_EQ(RunHalf(&CBmpUtil::NOSIMD_Raw_HalfSIMD, one, 4, 1), (Pixels{Grey(4), Grey(150)}));
}

TEST(StretchTest, EnlargeOnePixelWideInterpolatesVerticallyOnly)
{
    // No column pair exists: the one column pairs with itself.
    const Pixels src = {Grey(0), Grey(200)};
    for (StretchFn fn : {&CBmpUtil::Raw_EnLargeSIMD, &CBmpUtil::NOSIMD_Raw_EnLargeSIMD}) {
        Pixels out = RunStretch(fn, src, 1, 2, 3, 4);
        // Column 0 (fraction 0) carries the vertical blend; further columns
        // blend the column with itself, losing at most the truncation of
        // the two separately shifted products.
        const uint32_t rows[4] = {0, 100, 200, 200};
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(out[size_t(y) * 3], Grey(rows[y])) << y;
            for (int x = 1; x < 3; ++x) {
                uint32_t v = out[size_t(y) * 3 + x];
                EXPECT_EQ(v, Grey(v & 255u));
                EXPECT_LE(rows[y] - (v & 255u), 1u) << x << "," << y;
            }
        }
    }
}

// Random sizes: shrink, enlarge and mixed, at most 257 source pixels per
// destination pixel and direction; odd widths; every form against the
// plain model.
TEST(StretchTest, RandomSizesAgreeWithPlainModel)
{
    const uint32_t seed = 20261212;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> small(1, 40);
    for (int iter = 0; iter < 300; ++iter) {
        int sw = small(rng), sh = small(rng), dw = small(rng), dh = small(rng);
        if (iter % 10 == 0) {
            sw = 257 * dw;  // the widest span the 16-bit sums allow
            dh = 1 + sh / 3;
        }
        if (iter % 10 == 1) {
            sw = 2 * dw;  // exact halving
            sh = 2 * dh;
        }
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << " iter " << iter << ": " << sw << "x" << sh << " -> " << dw << "x" << dh);
        Pixels src = scale_ref::RandomPixels(rng, size_t(sw) * sh);
        const Pixels want = scale_ref::Stretch(src, sw, sh, dw, dh, false);
        EXPECT_EQ(RunStretch(&CBmpUtil::Raw_Stretch, src, sw, sh, dw, dh), want);
        EXPECT_EQ(RunStretch(&CBmpUtil::NOSIMD_Raw_Stretch, src, sw, sh, dw, dh), want);
        const Pixels wantX = scale_ref::StretchX(src, sw, sh, dw, dh);
        const int rowsX = (sw == dw && sh == dh) ? dh : sh;
        EXPECT_EQ(RunStretch(&CBmpUtil::Raw_StretchX, src, sw, sh, dw, rowsX), wantX);
        EXPECT_EQ(RunStretch(&CBmpUtil::NOSIMD_Raw_StretchX, src, sw, sh, dw, rowsX), wantX);
        const Pixels wantE = scale_ref::EnLarge(src, sw, sh, dw, dh);
        EXPECT_EQ(RunStretch(&CBmpUtil::Raw_EnLargeSIMD, src, sw, sh, dw, dh), wantE);
        EXPECT_EQ(RunStretch(&CBmpUtil::NOSIMD_Raw_EnLargeSIMD, src, sw, sh, dw, dh), wantE);
        {
            NoSmoothing on(1);
            EXPECT_EQ(RunStretch(&CBmpUtil::Raw_Stretch, src, sw, sh, dw, dh),
                      scale_ref::Stretch(src, sw, sh, dw, dh, true));
        }
        if (HasFailure()) break;
    }
}

TEST(StretchTest, HalfAgreesOnRandomSizes)
{
    std::mt19937 rng(7);
    for (int iter = 0; iter < 60; ++iter) {
        int sw = 1 + int(rng() % 37), sh = 1 + int(rng() % 9);
        SCOPED_TRACE(::testing::Message() << sw << "x" << sh);
        Pixels src = scale_ref::RandomPixels(rng, size_t(sw) * sh);
        Pixels want = scale_ref::Half(src, sw, sh, kPoison);
        for (HalfFn fn : {&CBmpUtil::Raw_HalfSIMD, &CBmpUtil::NOSIMD_Raw_HalfSIMD})
            EXPECT_EQ(RunHalf(fn, src, sw, sh), want);
    }
}

}  // namespace
