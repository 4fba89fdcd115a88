// The transitions on small frames: every type's ends, the exact blends and
// positions the effects are defined by, odd sizes, and the GIF mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "GifObj.h"
#include "TransitionEffects.h"

using namespace zemcut;

namespace {

constexpr uint32_t kA = 0xFF204060u;
constexpr uint32_t kB = 0xFF806040u;

std::vector<uint32_t> Solid(int w, int h, uint32_t c) { return std::vector<uint32_t>(static_cast<size_t>(w) * h, c); }

std::vector<uint32_t> Render(int type, int w, int h, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                             double T, double t, CGifObj* gif = nullptr)
{
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0x12345678u);
    VF_MakeTransitionFrame(type, gif, w, h, a.data(), b.data(), out.data(), T, t);
    return out;
}

uint32_t Rgb(uint32_t p) { return p & 0xFFFFFFu; }

// Channel-wise trunc(a x wa + b x wb), as the blend is defined.
uint32_t Expected(uint32_t a, uint32_t b, double wa, double wb)
{
    uint32_t out = 0;
    for (int s = 0; s <= 16; s += 8) {
        out |= static_cast<uint32_t>(std::trunc(((a >> s) & 255) * wa + ((b >> s) & 255) * wb)) << s;
    }
    return out;
}

// A picture whose every pixel names its place: column in blue, row in green.
std::vector<uint32_t> Coded(int w, int h, uint32_t red)
{
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = 0xFF000000u | red << 16 | y << 8 | x;
    }
    return px;
}

}  // namespace

TEST(TransitionNames, TableOfTwentyTwoEndsWithNull)
{
    EXPECT_EQ(GetTransitionTypeNum(), 22);
    EXPECT_STREQ(GetTransitionTypeName(0), "クロスディゾルブ");
    EXPECT_STREQ(GetTransitionTypeName(16), "クロック");
    EXPECT_STREQ(GetTransitionTypeName(21), "gifマスク");
    EXPECT_EQ(GetTransitionTypeName(22), nullptr);
    for (int n = 0; n < 22; ++n) EXPECT_NE(GetTransitionTypeName(n), nullptr) << n;
}

// At the start every type shows A and at the end B, also past either end;
// the circles leave the corners of a 4:3 frame to the other clip.
TEST(TransitionEnds, EveryTypeStartsWithAAndEndsWithB)
{
    const int w = 64, h = 48;
    const auto a = Solid(w, h, kA);
    const auto b = Solid(w, h, kB);
    for (int type = 0; type < 21; ++type) {
        for (double t : {0.0, -1.0}) {
            const auto out = Render(type, w, h, a, b, 2.0, t);
            const bool cornersB = type == 15;
            EXPECT_EQ(Rgb(out[static_cast<size_t>(h / 2) * w + w / 2]), Rgb(kA)) << type << " t " << t;
            EXPECT_EQ(Rgb(out[0]), Rgb(cornersB ? kB : kA)) << type << " t " << t;
        }
        for (double t : {2.0, 3.0}) {
            const auto out = Render(type, w, h, a, b, 2.0, t);
            const bool cornersA = type == 14;
            EXPECT_EQ(Rgb(out[static_cast<size_t>(h / 2) * w + w / 2]), Rgb(kB)) << type << " t " << t;
            EXPECT_EQ(Rgb(out[static_cast<size_t>(h) * w - 1]), Rgb(cornersA ? kA : kB)) << type << " t " << t;
        }
    }
    // A type past the table leaves the output alone.
    const auto untouched = Render(22, w, h, a, b, 2.0, 1.0);
    EXPECT_EQ(untouched[0], 0x12345678u);
}

TEST(TransitionBlends, DissolveAndFadesAreExact)
{
    const int w = 8, h = 6;
    const auto a = Solid(w, h, kA);
    const auto b = Solid(w, h, kB);
    EXPECT_EQ(Render(0, w, h, a, b, 1.0, 0.25)[0], 0xFF000000u | Expected(kA, kB, 0.75, 0.25));
    EXPECT_EQ(Render(0, w, h, a, b, 1.0, 0.25)[0], 0xFF384858u);
    EXPECT_EQ(Render(1, w, h, a, b, 2.0, 1.0)[5], 0xFF000000u);
    EXPECT_EQ(Render(2, w, h, a, b, 2.0, 1.0)[5], 0xFFFFFFFFu);
    // Half way into the fade to black: A at half strength.
    EXPECT_EQ(Render(1, w, h, a, b, 2.0, 0.5)[0], 0xFF000000u | Expected(kA, 0, 0.5, 0));
    // Fading in from white: B x 0.5 + 127.5, truncated.
    EXPECT_EQ(Rgb(Render(2, w, h, a, b, 2.0, 1.5)[0]), 0xBFAF9Fu);
}

// Large frames take the blends from tables: the same bytes as the formula.
TEST(TransitionBlends, LargeFramesMatchTheFormulaPixelForPixel)
{
    const int w = 320, h = 240;
    std::vector<uint32_t> a(static_cast<size_t>(w) * h), b(a.size());
    uint32_t seed = 12345;
    for (size_t i = 0; i < a.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        a[i] = seed;
        seed = seed * 1664525u + 1013904223u;
        b[i] = seed;
    }
    const auto dissolve = Render(0, w, h, a, b, 1.7, 0.63);
    const auto fade = Render(1, w, h, a, b, 1.7, 0.2);
    const double H = 1.7 / 2;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(dissolve[i], 0xFF000000u | Expected(a[i], b[i], (1.7 - 0.63) / 1.7, 0.63 / 1.7)) << i;
        ASSERT_EQ(fade[i], 0xFF000000u | Expected(a[i], b[i], (H - 0.2) / H, 0.0)) << i;
    }
}

TEST(TransitionBlends, LengthThatIsNotAboveZeroGivesB)
{
    const int w = 4, h = 4;
    const auto a = Solid(w, h, kA);
    const auto b = Solid(w, h, kB);
    for (double T : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        for (int type = 0; type < 22; ++type) EXPECT_EQ(Render(type, w, h, a, b, T, 0.0)[0], kB) << type << " " << T;
    }
}

TEST(TransitionMosaic, HalfWayUsesBInBlocksOfAnEighth)
{
    const int w = 64, h = 48;
    const auto a = Solid(w, h, kA);
    const auto b = Coded(w, h, 0x10);
    const auto out = Render(3, w, h, a, b, 1.0, 0.5);
    // Blocks of 8 x 6, each the mean of its pixels: columns 0..7 mean 3,
    // rows 0..5 mean 2 (sums div counts).
    for (int by = 0; by < h / 6; ++by) {
        for (int bx = 0; bx < w / 8; ++bx) {
            const uint32_t want = 0xFF100000u | static_cast<uint32_t>(by * 6 + 2) << 8 | (bx * 8 + 3);
            for (int y = by * 6; y < by * 6 + 6; ++y) {
                for (int x = bx * 8; x < bx * 8 + 8; ++x) {
                    ASSERT_EQ(out[static_cast<size_t>(y) * w + x], want) << x << "," << y;
                }
            }
        }
    }
}

TEST(TransitionWipes, SoftEdgeAndSlidesLandWhereDefined)
{
    {
        const int w = 200, h = 100;
        const auto out = Render(4, w, h, Solid(w, h, kA), Solid(w, h, kB), 1.0, 0.5);
        EXPECT_EQ(Rgb(out[94]), Rgb(kA));                      // left of w - p = 95
        EXPECT_EQ(Rgb(out[95]), Expected(kA, kB, 1.0, 0.0));   // the edge itself: f = 0
        EXPECT_EQ(Rgb(out[100]), Expected(kA, kB, 0.5, 0.5));  // half the 10-pixel zone
        EXPECT_EQ(Rgb(out[105]), Rgb(kB));                     // past the zone
    }
    {
        const int w = 64, h = 48;
        const auto b = Coded(w, h, 0x20);
        const auto out = Render(8, w, h, Solid(w, h, kA), b, 1.0, 0.25);
        for (int x = 0; x < w; ++x) {
            const uint32_t want = x >= 48 ? b[static_cast<size_t>(10) * w + (x - 48)] : kA;
            EXPECT_EQ(out[static_cast<size_t>(10) * w + x], want) << x;
        }
    }
}

// Each wipe against its rule written out pixel by pixel, with a soft zone.
TEST(TransitionWipes, EveryDirectionFollowsItsRule)
{
    const int w = 120, h = 80;
    const auto a = Coded(w, h, 0x30);
    const auto b = Coded(w, h, 0x90);
    const double r = 0.4;
    for (int type = 4; type <= 7; ++type) {
        const auto out = Render(type, w, h, a, b, 1.0, r);
        const int size = type <= 5 ? w : h;
        const double p = std::trunc(size * r * 1.05);
        const double e = type <= 5 ? w / 20 : h / 20;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                double d = -1;
                if (type == 4 && x >= w - p) d = p - w + x;
                if (type == 5 && x <= p) d = p - x;
                if (type == 6 && y >= h - p) d = y - (h - p);
                if (type == 7 && y <= p) d = p - y;
                const uint32_t want = d < 0 ? a[i]
                                            : 0xFF000000u |
                                                  Expected(a[i], b[i], 1 - std::min(1.0, d / e), std::min(1.0, d / e));
                ASSERT_EQ(out[i], want) << type << " " << x << "," << y;
            }
        }
    }
}

TEST(TransitionShapes, BoxAndClockCoverTheirAreas)
{
    const int w = 64, h = 48;
    const auto a = Solid(w, h, kA);
    const auto b = Solid(w, h, kB);
    const auto box = Render(12, w, h, a, b, 1.0, 0.5);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 16 && x < 48 && y >= 12 && y < 36;
            ASSERT_EQ(box[static_cast<size_t>(y) * w + x], inside ? kB : kA) << x << "," << y;
        }
    }
    // A quarter of the sweep: B between 12 and 3 o'clock only.
    const auto clock = Render(16, w, h, a, b, 1.0, 0.25);
    auto at = [&](int x, int y) { return clock[static_cast<size_t>(y) * w + x]; };
    EXPECT_EQ(at(48, 12), kB);
    EXPECT_EQ(at(16, 12), kA);
    EXPECT_EQ(at(16, 36), kA);
    EXPECT_EQ(at(48, 36), kA);
}

TEST(TransitionTurns, HalfWayIsBlackAndOddSizesRunClean)
{
    const int w = 64, h = 48;
    for (int type : {17, 18}) {
        const auto out = Render(type, w, h, Solid(w, h, kA), Solid(w, h, kB), 1.0, 0.5);
        for (uint32_t p : out) ASSERT_EQ(p, 0xFF000000u) << type;
    }
    // Tiny frames: no division by zero, nothing written outside the frame
    // (the sanitizers watch).
    for (auto [fw, fh] : {std::pair{1, 1}, std::pair{19, 7}}) {
        const auto a = Solid(fw, fh, kA);
        const auto b = Solid(fw, fh, kB);
        for (int type = 0; type < 22; ++type) {
            for (double t : {0.0, 0.3, 0.5, 0.77, 1.0}) (void)Render(type, fw, fh, a, b, 1.0, t);
        }
    }
}

// A 2 x 2 mask GIF of pure red, pure blue, equal red and blue, and black.
TEST(TransitionGifMask, RedShowsABlueShowsBMixturesBlend)
{
    CGifObj gif;
    gif.m_screenWidth = 2;
    gif.m_screenHeight = 2;
    gif.m_global.bits = 2;
    gif.m_global.count = 4;
    gif.m_global.rgba = {0xFF0000FFu, 0xFFFF0000u, 0xFF800080u, 0xFF000000u};  // R,G,B,A bytes
    gif.m_global.SyncBgra();
    tagImageObj* frame = gif.AddImageObj();
    frame->width = 2;
    frame->height = 2;
    frame->delay = 10;
    frame->local.bits = 0;
    frame->index = {0, 1, 2, 3};
    frame->decoded = true;
    std::vector<uint32_t> page(4);
    int32_t alpha = 0;
    ASSERT_EQ(gif.MakeDrawPage(0, 0, page.data(), &alpha), 0);
    ASSERT_EQ(page[0] & 0xFFFFFFu, 0xFF0000u) << "the mask's first pixel is red";

    const int w = 2, h = 2;
    const auto out = Render(21, w, h, Solid(w, h, kA), Solid(w, h, kB), 1.0, 0.5, &gif);
    EXPECT_EQ(out[0], kA);
    EXPECT_EQ(out[1], kB);
    EXPECT_EQ(out[2], 0xFF000000u | Expected(kA, kB, 0.5, 0.5));
    EXPECT_EQ(out[3], 0xFF000000u);
    // No mask, or one without frames: a copy of A.
    CGifObj empty;
    EXPECT_EQ(Render(21, w, h, Solid(w, h, kA), Solid(w, h, kB), 1.0, 0.5, &empty)[0], kA);
    EXPECT_EQ(Render(21, w, h, Solid(w, h, kA), Solid(w, h, kB), 1.0, 0.5)[0], kA);
}

// Part-way pictures of the circles, the 3D turns and the cube on a 64 x 48
// frame, placed by the geometry alone (worked out by hand from the
// transition's definition, not from the code):
// - circle at r = 0.5: a circle of diameter trunc(64 x 0.5 x 1.2) = 38 about
//   the centre (32, 24); pixels well inside it show B (open) or A (close),
//   pixels well outside the other;
// - 3D turn about the vertical axis (17) at r = 0.25: A stands between the
//   projected edges x' = 15.3 (far: 35.5 rows high) and 67.0 (near: higher
//   than the frame); at r = 0.75 B stands between -3.0 (near) and 48.7 (far);
//   black around them;
// - 3D turn about the horizontal axis (18) at r = 0.25: A between the rows
//   y' = 10.6 (far: 50.6 columns wide) and 47.1 (near: wider than the frame);
// - cube at r = 0.5: the two faces meet at the frame's middle, each 32
//   columns (19; rows for 20) high at its outer edge, higher than the frame
//   at the fold: A on the left (top), B on the right (bottom).
TEST(TransitionTurns, PartWayPicturesShowTheirGeometry)
{
    const int w = 64, h = 48;
    const auto a = Solid(w, h, kA);
    const auto b = Solid(w, h, kB);
    constexpr uint32_t K = 0xFF000000u;
    struct Probe {
        int type;
        double r;
        int x, y;
        uint32_t want;
    };
    const Probe probes[] = {
        // Circle open and close: centre, just inside, just outside, corner.
        {14, 0.5, 32, 24, kB},
        {14, 0.5, 32 + 17, 24, kB},
        {14, 0.5, 32 + 21, 24, kA},
        {14, 0.5, 32, 24 - 21, kA},
        {14, 0.5, 0, 0, kA},
        {15, 0.5, 32, 24, kA},
        {15, 0.5, 32 - 17, 24, kA},
        {15, 0.5, 32 - 21, 24, kB},
        {15, 0.5, 63, 47, kB},
        // 3D turn, vertical axis, A turning away.
        {17, 0.25, 5, 24, K},
        {17, 0.25, 14, 24, K},
        {17, 0.25, 17, 24, kA},
        {17, 0.25, 17, 3, K},
        {17, 0.25, 17, 44, K},
        {17, 0.25, 62, 0, kA},
        {17, 0.25, 62, 47, kA},
        // B turning in: the mirror image.
        {17, 0.75, 58, 24, K},
        {17, 0.75, 50, 24, K},
        {17, 0.75, 46, 24, kB},
        {17, 0.75, 46, 3, K},
        {17, 0.75, 46, 44, K},
        {17, 0.75, 1, 0, kB},
        {17, 0.75, 1, 47, kB},
        // 3D turn, horizontal axis.
        {18, 0.25, 32, 4, K},
        {18, 0.25, 32, 9, K},
        {18, 0.25, 32, 12, kA},
        {18, 0.25, 4, 12, K},
        {18, 0.25, 60, 12, K},
        {18, 0.25, 0, 46, kA},
        {18, 0.25, 63, 46, kA},
        // Cube about the vertical axis at half-way.
        {19, 0.5, 0, 24, K},
        {19, 0.5, 63, 24, K},
        {19, 0.5, 4, 24, kA},
        {19, 0.5, 4, 3, K},
        {19, 0.5, 4, 44, K},
        {19, 0.5, 30, 0, kA},
        {19, 0.5, 33, 0, kB},
        {19, 0.5, 59, 24, kB},
        {19, 0.5, 59, 3, K},
        // Cube about the horizontal axis at half-way.
        {20, 0.5, 32, 2, kA},
        {20, 0.5, 3, 2, K},
        {20, 0.5, 0, 22, kA},
        {20, 0.5, 0, 25, kB},
        {20, 0.5, 32, 45, kB},
        {20, 0.5, 3, 45, K},
    };
    for (const Probe& p : probes) {
        const auto out = Render(p.type, w, h, a, b, 2.0, 2.0 * p.r);
        EXPECT_EQ(out[static_cast<size_t>(p.y) * w + p.x], p.want)
            << "type " << p.type << " at r " << p.r << ", pixel " << p.x << "," << p.y;
    }
    // Within the circle's antialiased rim either picture may show; inside
    // it only the inner picture, outside only the outer one.
    for (int type : {14, 15}) {
        const auto out = Render(type, w, h, a, b, 1.0, 0.5);
        const uint32_t in = type == 14 ? kB : kA, outside = type == 14 ? kA : kB;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double d = std::hypot(x + 0.5 - 32.0, y + 0.5 - 24.0);
                const uint32_t px = out[static_cast<size_t>(y) * w + x];
                const uint32_t want = d < 18.0 ? in : d > 20.5 ? outside : px;
                ASSERT_TRUE(px == want && (px == in || px == outside)) << type << " " << x << "," << y;
            }
        }
    }
    // The turned pictures are seen, not mirrored: on the cube's left face
    // A's own columns run from its left edge at the outside to its right
    // edge at the fold, and rows keep their order.
    const auto coded = Coded(w, h, 0x11);
    const auto cube = Render(19, w, h, coded, b, 1.0, 0.5);
    auto column = [&](int x, int y) { return static_cast<int>(cube[static_cast<size_t>(y) * w + x] & 0xFF); };
    auto row = [&](int x, int y) { return static_cast<int>((cube[static_cast<size_t>(y) * w + x] >> 8) & 0xFF); };
    EXPECT_LT(column(3, 24), 8);
    EXPECT_GT(column(31, 24), 56);
    for (int x = 3; x < 31; ++x) EXPECT_LE(column(x, 24), column(x + 1, 24)) << x;
    EXPECT_LT(row(30, 2), row(30, 24));
    EXPECT_LT(row(30, 24), row(30, 45));
    EXPECT_NEAR(row(30, 24), 24, 1);
}
