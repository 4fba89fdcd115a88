// Drawing and colour on 32-bit images: the pixel rule and blend values, row
// order, the unsigned clip, cuts, fills, box blur, backgrounds, hue rotation;
// and positions that reach outside the destination never write outside it.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "BmpUtil.h"

namespace {

using Pixels = std::vector<uint32_t>;
// Must differ from the colours the tests draw, or a stray write of the same value would go unseen.
constexpr uint32_t kPoison = 0xDEADBEEFu;
// Guard pixels on each side. A stray write is caught only within this distance of the image.
constexpr size_t kGuard = 16;

// An image with guard pixels before and after it.
struct Image {
    // The buffer holds w * h pixels plus both guards: a 4x2 image takes 40, with the picture at 16
    // to 23.
    Image(int w, int h, uint32_t fill) : w(w), h(h), buf(size_t(w) * h + 2 * kGuard, kPoison)
    {
        std::fill(buf.begin() + kGuard, buf.end() - kGuard, fill);
    }
    uint32_t* data() { return buf.data() + kGuard; }
    // Does no range check, so x must stay below w: in a 4-wide image x = 4 would read the first
    // pixel of the next row.
    uint32_t at(int x, int y) const { return buf[kGuard + size_t(y) * w + x]; }
    bool GuardsIntact() const
    {
        // One pass checks both ends, pixel i from the front and pixel i from the back.
        for (size_t i = 0; i < kGuard; ++i)
            if (buf[i] != kPoison || buf[buf.size() - 1 - i] != kPoison) return false;
        return true;
    }
    int w, h;
    Pixels buf;
};

TEST(DrawTest, PixelRuleAndBlendValues)
{
    struct Case {
        uint32_t src, dst, want;
    };
    // The source is weighted by its alpha and the destination by 255 minus it. The weights add up
    // to 255 but the sum is divided by 256, so white over white drops to 254. A blended pixel
    // comes out with alpha 0xFF.
    const Case cases[] = {
        {0x80FFFFFFu, 0x00000000u, 0xFF7F7F7Fu},  // white, alpha 128, over black
        {0x80FFFFFFu, 0xFFFFFFFFu, 0xFFFEFEFEu},  // over white: (255*128 + 255*127) >> 8
        {0xFF123456u, 0x00ABCDEFu, 0xFF123456u},  // opaque replaces, alpha included
        {0x00123456u, 0x11ABCDEFu, 0x11ABCDEFu},  // transparent leaves
        {0x01FF0000u, 0x000000FFu, 0xFF0000FDu},  // alpha 1: (255*1)>>8 = 0 red, (255*254)>>8 = 253 blue
    };
    for (const Case& c : cases) {
        Image d(1, 1, c.dst);
        CBmpUtil::Raw_DrawMem32(&c.src, 1, 1, 0, 0, d.data(), 1, 1);
        EXPECT_EQ(d.at(0, 0), c.want) << std::hex << c.src << " over " << c.dst;
        Image b(1, 1, c.dst);
        // The clip's right and bottom edges are inclusive, so a RECT of zeros still lets pixel (0,
        // 0) through.
        CBmpUtil::Raw_DrawMem(&c.src, 1, 1, 0, 0, b.data(), 1, RECT{0, 0, 0, 0});
        EXPECT_EQ(b.at(0, 0), c.want);
    }
}

TEST(DrawTest, BottomUpDestinations)
{
    const uint32_t src[2] = {0xFF0000FFu, 0x80FFFFFFu};
    Image d(4, 100, 0);
    // A negative height makes the destination bottom-up: source row 0 at y 0 lands in the last of
    // the 100 rows, 99.
    CBmpUtil::Raw_DrawMem32(src, 2, 1, 0, 0, d.data(), 4, -100);
    EXPECT_EQ(d.at(0, 99), 0xFF0000FFu);
    EXPECT_EQ(d.at(1, 99), 0xFF7F7F7Fu);
    EXPECT_EQ(d.at(0, 0), 0u);
    Image r(4, 10, 0);
    // Here the height is positive and the function itself counts rows from the bottom: y 2 of 10
    // rows is row 10 - 1 - 2 = 7.
    CBmpUtil::Raw_DrawMem32R(src, 2, 1, 1, 2, r.data(), 4, 10);
    EXPECT_EQ(r.at(1, 7), 0xFF0000FFu);
    EXPECT_EQ(r.at(2, 7), 0xFF7F7F7Fu);
}

TEST(DrawTest, DrawMem24ClearsAndMakesOpaque)
{
    const uint32_t src[2] = {0x00112233u, 0x80445566u};
    Image d(3, 2, 0x12345678u);
    CBmpUtil::Raw_DrawMem24(src, 2, 1, 1, 1, d.data(), 3, 2);
    // The whole image is cleared first, so none of 0x12345678 is left. The source alphas 0x00 and
    // 0x80 neither skip nor blend; both pixels are copied with alpha 0xFF.
    const Pixels want = {0, 0, 0, 0, 0xFF112233u, 0xFF445566u};
    EXPECT_EQ(Pixels(d.buf.begin() + kGuard, d.buf.end() - kGuard), want);
}

TEST(DrawTest, ClipIsInclusiveAndUnsigned)
{
    Pixels src(4 * 3);
    // Each pixel gets its own opaque value, so a drawn pixel tells which source pixel it came
    // from.
    for (size_t i = 0; i < src.size(); ++i) src[i] = 0xFF000000u | uint32_t(i + 1);
    struct Case {
        int x, y;
        RECT clip;
        std::vector<std::pair<int, int>> drawn;  // destination pixels written
    };
    // The second case starts at x 1, left of the clip, yet columns 2 and 3 are drawn. A negative
    // start differs: -1 taken as unsigned is 4294967295, past the right edge, so the columns that
    // would fall inside are not drawn either.
    const Case cases[] = {
        {1, 1, RECT{5, 4, 9, 9}, {}},  // every row above the clip's top
        {1, 1, RECT{2, 2, 3, 2}, {{2, 2}, {3, 2}}},
        {-1, 0, RECT{0, 0, 9, 9}, {}},  // starts left of the clip: nothing
        {0, -1, RECT{0, 0, 9, 9}, {}},  // starts above: nothing
        {7, 0, RECT{0, 0, 9, 0}, {{7, 0}, {8, 0}, {9, 0}}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        Image d(10, 5, 0);
        CBmpUtil::Raw_DrawMem(src.data(), 4, 3, c.x, c.y, d.data(), 10, c.clip);
        // The count together with the check of each listed pixel proves that exactly the listed
        // pixels were written.
        int written = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 10; ++x)
                if (d.at(x, y) != 0) ++written;
        EXPECT_EQ(written, int(c.drawn.size())) << "case " << k;
        // Maps back to the source: in the second case (2, 2) drawn from (1, 1) is source index 1 *
        // 4 + 1 = 5, value 0xFF000006.
        for (auto [x, y] : c.drawn) EXPECT_EQ(d.at(x, y), src[size_t(y - c.y) * 4 + (x - c.x)]) << "case " << k;
        EXPECT_TRUE(d.GuardsIntact());
    }
    // A clip wider than the image never writes into the next row.
    Image d(4, 2, 0);
    // Columns 2 and 3 take source pixels 0 and 1. Source pixel 2 would be column 4, which in
    // memory is (0, 1), so that pixel must stay 0.
    CBmpUtil::Raw_DrawMem(src.data(), 4, 1, 2, 0, d.data(), 4, RECT{0, 0, 100, 100});
    EXPECT_EQ(d.at(3, 0), src[1]);
    EXPECT_EQ(d.at(0, 1), 0u);
}

TEST(DrawTest, PutMemCopyRectFillRect)
{
    Pixels src(100 * 2, 0x01020304u);
    Image d(640, 3, 0);
    // Columns 600 to 639 fit, which gives 40 pixels. The value has alpha 1 and arrives unchanged,
    // so this is a plain copy without blending.
    CBmpUtil::Raw_PutMem(src.data(), 100, 2, 600, 2, d.data(), 640, 3);
    int copied = 0;
    for (int x = 0; x < 640; ++x) copied += d.at(x, 2) != 0;
    EXPECT_EQ(copied, 40);
    EXPECT_EQ(d.at(600, 2), 0x01020304u);
    EXPECT_TRUE(d.GuardsIntact());  // the second source row is below the image

    Pixels img(4 * 3);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint32_t(i);
    Pixels rect(3 * 2, kPoison);
    // The rectangle covers columns 2 to 4 of a 4-wide image. Column 4 does not exist, so the third
    // pixel of each output row keeps its poison while the rows stay 3 apart.
    CBmpUtil::Raw_CopyRect(img.data(), 4, 3, 2, 1, 3, 2, rect.data());
    EXPECT_EQ(rect, (Pixels{6, 7, kPoison, 10, 11, kPoison}));

    struct Fill {
        RECT r;
        int filled;
    };
    // Edges are inclusive: left 2 and right 2 fill one column over rows 0 to 3, 4 pixels. A right
    // edge left of the left one, or a bottom above the top, fills nothing.
    for (const Fill& f : {Fill{RECT{2, 0, 2, 3}, 4}, Fill{RECT{2, 0, 1, 3}, 0}, Fill{RECT{0, 3, 3, 2}, 0},
                          Fill{RECT{0, 0, 3, 3}, 16}}) {
        Image g(4, 4, 0);
        CBmpUtil::Raw_FillRect(g.data(), 4, 4, &f.r, 7);
        int n = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) n += g.at(x, y) == 7;
        EXPECT_EQ(n, f.filled);
    }
}

// Positions computed by callers (a title wider than the frame drawn centred)
// can put the source partly outside: the inside part is drawn, nothing
// outside the destination is written.
TEST(DrawTest, OutsidePositionsNeverLeaveTheBuffer)
{
    Pixels title(30 * 4, 0xFF00FF00u);
    // The 30x4 title on a 20x6 image hangs over the left, top, right or bottom edge, or misses the
    // image: -40 + 30 is still left of column 0, and rows -5 to -2 lie above it.
    const std::pair<int, int> positions[] = {{-5, 1}, {-40, 0}, {8, -2}, {15, 5}, {3, 7}, {-5, -5}, {200, 200}};
    for (auto [x, y] : positions) {
        SCOPED_TRACE(::testing::Message() << x << "," << y);
        Image a(20, 6, 0), b(20, 6, 0), c(20, 6, 0), d(20, 6, 0), e(20, 6, 0);
        CBmpUtil::Raw_DrawMem32(title.data(), 30, 4, x, y, a.data(), 20, 6);
        CBmpUtil::Raw_DrawMem32(title.data(), 30, 4, x, y, b.data(), 20, -6);
        CBmpUtil::Raw_DrawMem32R(title.data(), 30, 4, x, y, c.data(), 20, 6);
        CBmpUtil::Raw_DrawMem24(title.data(), 30, 4, x, y, d.data(), 20, 6);
        CBmpUtil::Raw_PutMem(title.data(), 30, 4, x, y, e.data(), 20, 6);
        for (Image* im : {&a, &b, &c, &d, &e}) EXPECT_TRUE(im->GuardsIntact());
        // Inside pixels drawn (top-down forms): picture row y+r, column x+c.
        for (int yy = 0; yy < 6; ++yy)
            for (int xx = 0; xx < 20; ++xx) {
                bool inside = xx >= x && xx < x + 30 && yy >= y && yy < y + 4;
                EXPECT_EQ(a.at(xx, yy), inside ? 0xFF00FF00u : 0u);
                // Image b was drawn with height -6, so picture row yy sits in memory row 5 - yy.
                EXPECT_EQ(b.at(xx, 5 - yy), a.at(xx, yy));
                EXPECT_EQ(e.at(xx, yy), a.at(xx, yy));
            }
    }
    Pixels src(4, 1);
    Pixels out(2 * 2 + kGuard, kPoison);
    // Of the 2x2 rectangle at (-1, -1) only its lower right pixel lies in the source, so only
    // output index 3 is written.
    CBmpUtil::Raw_CopyRect(src.data(), 2, 2, -1, -1, 2, 2, out.data());
    EXPECT_EQ(out, (Pixels{kPoison, kPoison, kPoison, 1,       kPoison, kPoison, kPoison, kPoison, kPoison, kPoison,
                           kPoison, kPoison, kPoison, kPoison, kPoison, kPoison, kPoison, kPoison, kPoison, kPoison}));
    // A fill rectangle reaching past the buffer fills up to its end; a right
    // edge past the row runs on into the next row.
    Image f(4, 2, 0);
    // Row 0 fills indices 3 to 5, that is (3, 0), (0, 1) and (1, 1). Row 1 starts at index 7 and
    // has to stop there, as 8 is the first guard pixel. Index 6, at (2, 1), belongs to neither
    // row.
    const RECT wide{3, -3, 5, 5};
    CBmpUtil::Raw_FillRect(f.data(), 4, 2, &wide, 9);
    EXPECT_TRUE(f.GuardsIntact());
    EXPECT_EQ(f.at(3, 0), 9u);
    EXPECT_EQ(f.at(0, 1), 9u);
    EXPECT_EQ(f.at(2, 1), 0u);
}

TEST(DrawTest, ShadingIsAClampedBoxBlur)
{
    const uint32_t one = 0x80402010u;
    uint32_t out = 0;
    // With one pixel, clamping makes all nine samples the same, so the average has to give the
    // colour back exactly.
    CBmpUtil::Raw_Shading(&one, 1, 1, &out, 1);
    EXPECT_EQ(out, one);

    std::mt19937 rng(5);
    // Radius 0 must return the source unchanged, and radius 7 is larger than the 5x4 image, so
    // windows reach over opposite edges at once.
    for (auto [w, h, r] : {std::tuple{7, 5, 1}, std::tuple{3, 9, 2}, std::tuple{6, 6, 0}, std::tuple{5, 4, 7}}) {
        Pixels src(size_t(w) * h);
        for (auto& v : src) v = uint32_t(rng());
        Pixels got(src.size());
        CBmpUtil::Raw_Shading(src.data(), w, h, got.data(), uint8_t(r));
        const uint32_t n = uint32_t((2 * r + 1) * (2 * r + 1));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t want = 0;
                // The four bytes, alpha included, are averaged separately, and the division drops
                // the remainder.
                for (int k = 0; k < 4; ++k) {
                    uint32_t sum = 0;
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx) {
                            // Samples outside repeat the nearest edge pixel: at x 0 with dx -1
                            // column 0 counts again. The divisor is therefore the full window, 9
                            // for radius 1, even in a corner.
                            int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
                            sum += (src[size_t(sy) * w + sx] >> (8 * k)) & 255u;
                        }
                    want |= (sum / n) << (8 * k);
                }
                ASSERT_EQ(got[size_t(y) * w + x], want) << w << "x" << h << " r" << r << " at " << x << "," << y;
            }
    }
}

TEST(DrawTest, BackgroundUnderAlphaWithStripes)
{
    Image im(9, 8, 0x00000000u);
    *(im.data() + 1) = 0xFF123456u;      // opaque stays
    *(im.data() + 9 + 1) = 0x80FFFFFFu;  // blended over the colour
    CBmpUtil::Raw_SetBackForAlpha(im.data(), 9, 8, 0xFF102030u, 1);
    // Stripe pixels have the colour bytes inverted and alpha kept: 0x10 becomes 0xEF, 0x20 becomes
    // 0xDF, 0x30 becomes 0xCF. The ones checked lie in row 7 and column 7.
    const uint32_t inverted = 0xFFEFDFCFu;
    EXPECT_EQ(im.at(0, 7), inverted);
    EXPECT_EQ(im.at(7, 0), inverted);
    EXPECT_EQ(im.at(8, 7), inverted);
    EXPECT_EQ(im.at(0, 0), 0xFF102030u);
    EXPECT_EQ(im.at(1, 0), 0xFF123456u);
    // (255*128 + c*127) >> 8 per byte over 0x10, 0x20, 0x30
    EXPECT_EQ(im.at(1, 1), 0xFF000000u | (((255 * 128 + 0x10 * 127) >> 8) << 16) |
                               (((255 * 128 + 0x20 * 127) >> 8) << 8) | ((255 * 128 + 0x30 * 127) >> 8));
    Image plain(9, 8, 0);
    // With the last argument 0 row 7 has no stripe, and the colour is stored as given, its alpha
    // of 0 included.
    CBmpUtil::Raw_SetBackForAlpha(plain.data(), 9, 8, 0x00102030u, 0);
    EXPECT_EQ(plain.at(0, 7), 0x00102030u);
}

TEST(DrawTest, HueRotationAndRedBlueExchange)
{
    struct Case {
        uint32_t colour;
        int32_t degrees;
        uint32_t want;
    };
    // Blue has hue 240, and -30 gives 210, halfway from cyan to blue: green is 127.5, cut to 0x7F.
    // Greys have no hue and keep their colour at any angle. Alpha comes out as 0xFF even where it
    // was 0.
    const Case cases[] = {
        {0xFFFF0000u, 120, 0xFF00FF00u},  {0xFFFF0000u, 360, 0xFFFF0000u}, {0x00FF8000u, 0, 0xFFFF8000u},
        {0x00FF8000u, 180, 0xFF007FFFu},  {0x000000FFu, -30, 0xFF007FFFu}, {0x00646464u, 77, 0xFF646464u},
        {0x00646464u, -720, 0xFF646464u}, {0x00000000u, 90, 0xFF000000u},
    };
    for (const Case& c : cases) {
        uint32_t v = c.colour;
        CBmpUtil::Raw_ChgHSVColor(c.degrees, &v);
        EXPECT_EQ(v, c.want) << std::hex << c.colour << " by " << std::dec << c.degrees;
    }
    // Red and blue change places while green and the top byte stay.
    EXPECT_EQ(CBmpUtil::GetInternalColor(0x00112233u), 0x00332211u);
    EXPECT_EQ(CBmpUtil::GetInternalColor(0xAB112233u), 0xAB332211u);
}

}  // namespace
