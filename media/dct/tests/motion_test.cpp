// Motion search: the SAD kernels and the staged search of one macroblock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "CpuLevel.h"
#include "DctEnc.h"

namespace {

using Plane = std::vector<unsigned char>;

Plane Noise(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    Plane p(size_t(w) * h);
    for (auto& b : p) b = uint8_t(rng());
    return p;
}

// current(x, y) = reference(x + sx, y + sy), clamped at the plane's edges.
Plane Shifted(const Plane& ref, int w, int h, int sx, int sy)
{
    Plane p(ref.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = ref[size_t(std::clamp(y + sy, 0, h - 1)) * w + std::clamp(x + sx, 0, w - 1)];
    return p;
}

struct Vec {
    int dx, dy;
    bool operator==(const Vec&) const = default;
};

Vec Search(CDctEnc& c, Plane& ref, Plane& cur, int w, int h, int x, int y)
{
    Vec v{};
    c.GetVector(ref.data(), cur.data(), nullptr, nullptr, nullptr, nullptr, w, h, x, y, &v.dx, &v.dy);
    return v;
}

}  // namespace

// Every vector table scores like the portable one: random blocks, odd
// strides, unaligned positions, every candidate count.
TEST(DctMotion, VectorKernelsEqualScalar)
{
    const CDctEnc::tagSadKernels& scalar = CDctEnc::SadKernelsScalar();
    for (SimdLevel level : {SimdLevel::SSE2, SimdLevel::SSE41, SimdLevel::AVX2, SimdLevel::NEON}) {
        const CDctEnc::tagSadKernels* k = CDctEnc::SadKernelsFor(int(level));
        if (!k) continue;
        SCOPED_TRACE(k->name);
        std::mt19937 rng(11);
        for (int trial = 0; trial < 300; ++trial) {
            const int stride = 48 + int(rng() % 40);
            Plane plane = Noise(stride, 20, uint32_t(rng()));
            if (trial % 3 == 0)  // near-equal blocks: small sums
                for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(100 + (plane[i] & 3));
            Plane other = plane;
            if (trial % 5 == 1) {  // the largest sums: 255 against 0 everywhere
                std::fill(plane.begin(), plane.end(), 0);
                std::fill(other.begin(), other.end(), 255);
            }
            const unsigned char* cur = other.data() + rng() % 7;
            const unsigned char* ref = plane.data() + stride * 2 + rng() % 5;
            ASSERT_EQ(k->Sad(cur, ref, stride), scalar.Sad(cur, ref, stride));
            // Every other trial nine consecutive candidates, as the first
            // stage of the search scores them.
            const bool run = trial % 2;
            const int count = run ? 9 : 1 + int(rng() % 9);
            int offsets[9], a[9], b[9];
            const int base = int(rng() % 25);
            for (int i = 0; i < count; ++i) offsets[i] = run ? base + i : int(rng() % 33);
            k->Sads(cur, ref, stride, offsets, count, a);
            scalar.Sads(cur, ref, stride, offsets, count, b);
            for (int i = 0; i < count; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " candidate " << i;
        }
    }
}

TEST(DctMotion, MultiCandidateKernelsKeepTheLowestIndexOfTheMinimum)
{
    // A flat reference: every candidate ties, index 0 wins; a block equal to
    // the candidate at offset 4k wins with SAD 0.
    const int stride = 64;
    Plane ref(size_t(stride) * 16, 90), cur(size_t(stride) * 16, 100);
    int sad = -1, idx = -1;
    CDctEnc::GetDifOfBlockYx9_1(cur.data(), ref.data(), stride, &sad, &idx);
    EXPECT_EQ(sad, 2560);
    EXPECT_EQ(idx, 0);
    ref = Noise(stride, 16, 3);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) cur[size_t(j) * stride + i] = ref[size_t(j) * stride + i + 24];
    CDctEnc::GetDifOfBlockYx6_4(cur.data(), ref.data(), stride, &sad, &idx);
    EXPECT_EQ(sad, 0);
    EXPECT_EQ(idx, 6);
    CDctEnc::GetDifOfBlockYx9_4(cur.data(), ref.data(), stride, &sad, &idx);
    EXPECT_EQ(idx, 6);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) cur[size_t(j) * stride + i] = ref[size_t(j) * stride + i + 3];
    CDctEnc::GetDifOfBlockYx5_1(cur.data(), ref.data(), stride, &sad, &idx);
    EXPECT_EQ(sad, 0);
    EXPECT_EQ(idx, 3);
}

// Global shifts within reach of the staged search are found on interior
// macroblocks of a noisy picture.
TEST(DctMotion, GlobalShiftsAreFound)
{
    const int w = 96, h = 96;
    CDctEnc c;
    Plane ref = Noise(w, h, 5);
    const Vec shifts[] = {{1, 0},   {-4, 4},  {3, -2},  {0, -1},   {8, 0},  {0, -12},
                          {16, 16}, {-16, 4}, {12, -8}, {-8, -16}, {4, 12}, {-12, 0}};
    for (const Vec& s : shifts) {
        SCOPED_TRACE(testing::Message() << "shift " << s.dx << "," << s.dy);
        Plane cur = Shifted(ref, w, h, s.dx, s.dy);
        for (int y = 32; y <= 48; y += 16)
            for (int x = 32; x <= 48; x += 16) EXPECT_EQ(Search(c, ref, cur, w, h, x, y), s);
    }
}

// A SAD of 512 at (0, 0) is good enough; 513 starts the search.
TEST(DctMotion, StopsAtSad512)
{
    const int w = 64, h = 64, x = 16, y = 16;
    CDctEnc c;
    // Rows of different levels with one bright column: the macroblock equals
    // the reference one column to the right, and (0, 0) costs 2 x 16 per row.
    Plane ref(size_t(w) * h);
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) ref[size_t(yy) * w + xx] = uint8_t(20 + 6 * yy + (xx == x + 8 ? 16 : 0));
    Plane cur = Shifted(ref, w, h, 1, 0);
    ASSERT_EQ(CDctEnc::GetDifOfBlockY(cur.data() + y * w + x, ref.data() + y * w + x, w), 512);
    EXPECT_EQ(Search(c, ref, cur, w, h, x, y), (Vec{0, 0}));
    cur[size_t(y) * w + x] += 1;
    ASSERT_EQ(CDctEnc::GetDifOfBlockY(cur.data() + y * w + x, ref.data() + y * w + x, w), 513);
    EXPECT_EQ(Search(c, ref, cur, w, h, x, y), (Vec{1, 0}));
}

// Ties keep the candidate visited first: (0, 0) before any other.
TEST(DctMotion, TiesKeepTheEarlierCandidate)
{
    const int w = 64, h = 64;
    CDctEnc c;
    Plane ref(size_t(w) * h, 50), cur(size_t(w) * h, 53);  // every SAD is 768
    EXPECT_EQ(Search(c, ref, cur, w, h, 16, 16), (Vec{0, 0}));
    EXPECT_EQ(Search(c, ref, cur, w, h, 0, 48), (Vec{0, 0}));
}

// At the plane's edges the search stays inside the plane and off its last
// column and row; the last macroblock column only looks left.
TEST(DctMotion, EdgesStayInsideThePlane)
{
    const int w = 80, h = 48;
    CDctEnc c;
    Plane ref = Noise(w, h, 8);
    for (const Vec& s : {Vec{-3, -2}, Vec{2, 3}, Vec{-12, 0}, Vec{8, 8}, Vec{0, 16}}) {
        Plane cur = Shifted(ref, w, h, s.dx, s.dy);
        for (int y = 0; y < h; y += 16) {
            for (int x = 0; x < w; x += 16) {
                const Vec v = Search(c, ref, cur, w, h, x, y);
                if (v.dx == CDctEnc::kIntraMark) continue;
                EXPECT_GE(x + v.dx, 0);
                EXPECT_GE(y + v.dy, 0);
                EXPECT_LE(x + v.dx + 16, w - 1);
                EXPECT_LE(y + v.dy + 16, h - 1);
                if (x == w - 16) {
                    EXPECT_TRUE(v.dx < 0 || v == (Vec{0, 0}));
                }
            }
        }
    }
    // One macroblock: nowhere to go.
    Plane one = Noise(16, 16, 1), other = Noise(16, 16, 2);
    const Vec v = Search(c, one, other, 16, 16, 0, 0);
    EXPECT_TRUE(v == (Vec{0, 0}) || v.dx == CDctEnc::kIntraMark);
}

// Nothing matches: the intra mark, counted once per macroblock, also from
// the workers.
TEST(DctMotion, IntraMarkWhenNothingMatches)
{
    const int w = 64, h = 48;
    CDctEnc c;
    c.InitEncode(w, h, 3, 3, 5, 1, 0);
    Plane ref = Noise(w, h, 21), cur = Noise(w, h, 22);
    std::copy(ref.begin(), ref.end(), c.m_RefPlane[0]);
    std::copy(cur.begin(), cur.end(), c.m_InPlane[0]);
    EXPECT_EQ(c.GetVector_Multi(), 12);
    for (int m = 0; m < 12; ++m) {
        EXPECT_EQ(c.m_VectorX[m], CDctEnc::kIntraMark);
        EXPECT_EQ(c.m_VectorY[m], 0);
    }
    // Same pictures: no intra mark, and the count starts again at 0.
    std::copy(ref.begin(), ref.end(), c.m_InPlane[0]);
    EXPECT_EQ(c.GetVector_Multi(), 0);
    c.EndEncode(1);
}
