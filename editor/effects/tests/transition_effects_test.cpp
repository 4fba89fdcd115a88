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
