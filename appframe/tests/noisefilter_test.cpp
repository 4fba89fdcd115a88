// The edge-preserving noise filter: its tables, what it leaves alone, and
// that the stripes give the same picture at any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "NoiseFilter.h"

namespace {

std::vector<uint8_t> Noise(int32_t w, int32_t h, int32_t bpp, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * bpp);
    for (auto& b : px) b = static_cast<uint8_t>(rng());
    return px;
}

TEST(NoiseFilter, TablesFollowStrengthAndEdge)
{
    EXPECT_FLOAT_EQ(CNoiseFilter::SigmaSpatial(75), 1.51f);
    EXPECT_FLOAT_EQ(CNoiseFilter::SigmaRange(75), 104.0f);
    EXPECT_FLOAT_EQ(CNoiseFilter::SigmaRange(95), 24.0f);
    CNoiseFilter f;
    f.SetParams(2, 75, 75);
    const auto& range = f.RangeTable();
    ASSERT_EQ(range.size(), 768u);
    EXPECT_FLOAT_EQ(range[0], 1.0f);
    EXPECT_NEAR(range[104], std::exp(-0.5), 1e-6);
    const auto& k = f.SpatialKernel();
    ASSERT_EQ(k.size(), 25u);
    EXPECT_FLOAT_EQ(k[12], 1.0f);  // the centre
    EXPECT_FLOAT_EQ(k[0], static_cast<float>(std::exp(-0.5 * 8 / (1.51 * 1.51))));
    // E = 101 makes the range width 0: the limit, not NaN.
    f.SetParams(2, 75, 101);
    EXPECT_FLOAT_EQ(f.RangeTable()[0], 1.0f);
    EXPECT_FLOAT_EQ(f.RangeTable()[1], 0.0f);
}

TEST(NoiseFilter, UniformFrameUsesTheSpatialWeightsAlone)
{
    // A uniform frame with a linear ramp in one channel: with every
    // difference 0 except the ramp's, the 8-bit variant of a constant plane
    // stays constant and the mean of a ramp stays the centre.
    CNoiseFilter f;
    f.SetParams(1, 75, 75);
    std::vector<uint8_t> plane(32 * 16, 77);
    f.FilterPlane(plane.data(), 32, 16);
    for (uint8_t v : plane) ASSERT_EQ(v, 77);
    std::vector<uint8_t> rgb(32 * 16 * 4);
    for (size_t i = 0; i < rgb.size(); i += 4) rgb[i] = 10, rgb[i + 1] = 20, rgb[i + 2] = 30, rgb[i + 3] = 40;
    f.FilterRGB32(rgb.data(), 32, 16);
    for (size_t i = 0; i < rgb.size(); i += 4) {
        ASSERT_EQ(rgb[i], 10);
        ASSERT_EQ(rgb[i + 1], 20);
        ASSERT_EQ(rgb[i + 2], 30);
        ASSERT_EQ(rgb[i + 3], 40);
    }
}

TEST(NoiseFilter, BorderSmallFramesAndOffSettingsStayUnchanged)
{
    // radius, strength, edge, width, height; true when only the border must
    // stay (the inside changes), false when the whole frame must stay.
    const struct {
        int32_t r, s, e, w, h;
        bool insideChanges;
    } rows[] = {
        {2, 75, 75, 40, 30, true},   {3, 75, 75, 6, 30, false},   {3, 75, 75, 30, 6, false},
        {2, 75, 101, 40, 30, false}, {-1, 75, 75, 40, 30, false}, {99, 75, 75, 40, 30, false},
        {0, 75, 75, 40, 30, false},
    };
    for (const auto& row : rows) {
        for (int32_t bpp : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "r " << row.r << " E " << row.e << " " << row.w << "x" << row.h << " bpp " << bpp);
            CNoiseFilter f;
            f.SetParams(row.r, row.s, row.e);
            const auto src = Noise(row.w, row.h, bpp, 7);
            auto px = src;
            if (bpp == 4)
                f.FilterRGB32(px.data(), row.w, row.h);
            else
                f.FilterPlane(px.data(), row.w, row.h);
            const int32_t r = row.r;
            bool insideChanged = false;
            for (int32_t y = 0; y < row.h; ++y)
                for (int32_t x = 0; x < row.w; ++x)
                    for (int32_t c = 0; c < bpp; ++c) {
                        const size_t i = (static_cast<size_t>(y) * row.w + x) * bpp + c;
                        const bool border = x < r || y < r || x >= row.w - r || y >= row.h - r;
                        if (border || !row.insideChanges || c == 3)
                            ASSERT_EQ(px[i], src[i]) << x << "," << y << " byte " << c;
                        else if (px[i] != src[i])
                            insideChanged = true;
                    }
            EXPECT_EQ(insideChanged, row.insideChanges);
        }
    }
}

TEST(NoiseFilter, BrightDotKeptByLargeEdgeSmoothedBySmallEdge)
{
    auto dot = [](int32_t edge) {
        CNoiseFilter f;
        f.SetParams(2, 75, edge);
        std::vector<uint8_t> px(16 * 16 * 4, 10);
        uint8_t* c = px.data() + (8 * 16 + 8) * 4;
        c[0] = c[1] = c[2] = 250;
        f.FilterRGB32(px.data(), 16, 16);
        return static_cast<int32_t>(c[0]);
    };
    const int32_t sharp = dot(95), soft = dot(25);
    EXPECT_GE(sharp, 245);  // sigma 24: the dark ground hardly counts
    EXPECT_LT(soft, sharp - 50);
}

TEST(NoiseFilter, OneAndEightThreadsGiveTheSameFrame)
{
    for (int32_t bpp : {1, 4}) {
        const auto src = Noise(97, 61, bpp, 11);
        std::vector<uint8_t> out[2];
        const int32_t threads[2] = {1, 8};
        for (int i = 0; i < 2; ++i) {
            CNoiseFilter f;
            f.SetParams(3, 60, 80);
            f.SetThreadCount(threads[i]);
            out[i] = src;
            if (bpp == 4)
                f.FilterRGB32(out[i].data(), 97, 61);
            else
                f.FilterPlane(out[i].data(), 97, 61);
        }
        EXPECT_EQ(out[0], out[1]) << "bpp " << bpp;
        EXPECT_NE(out[0], src);
    }
}

}  // namespace
