// Known values of the YUV equations and of the layouts, one row per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BmpUtil.h"
#include "pixel_support.h"

namespace {

uint32_t Px(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t a = 0) { return b0 | b1 << 8 | b2 << 16 | uint32_t(a) << 24; }

// A uniform 2x2 block: packed encode, packed decode, planar and platform encode.
TEST(ConvGolden, UniformBlocks)
{
    struct Case {
        const char* name;
        uint32_t pixel;
        std::array<uint8_t, 3> internalYCbCr;  // Y, Cb, Cr with byte 0 as R
        std::array<uint8_t, 3> decoded;        // bytes 0..2 after D
        std::array<uint8_t, 3> platformYCbCr;  // Y, Cb, Cr with byte 2 as R
    } cases[] = {
        {"white", Px(255, 255, 255), {235, 128, 128}, {255, 255, 255}, {235, 128, 128}},
        {"black", Px(0, 0, 0, 77), {16, 128, 128}, {0, 0, 0}, {16, 128, 128}},
        {"grey", Px(128, 128, 128), {125, 128, 128}, {127, 127, 127}, {125, 128, 128}},
        {"byte0", Px(255, 0, 0), {81, 91, 239}, {253, 0, 1}, {40, 239, 110}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t rgb[4] = {c.pixel, c.pixel, c.pixel, c.pixel};
        uint8_t packed[6] = {};
        EXPECT_EQ(CBmpUtil::Raw_RGBtoYV12(rgb, 2, 2, packed, 0), 6);
        const uint8_t want[6] = {c.internalYCbCr[0], c.internalYCbCr[0], c.internalYCbCr[0],
                                 c.internalYCbCr[0], c.internalYCbCr[2], c.internalYCbCr[1]};  // byte 4 Cr, byte 5 Cb
        EXPECT_EQ(0, std::memcmp(packed, want, 6));

        uint32_t back[4] = {};
        CBmpUtil::Raw_YV12toRGB(packed, back, 2, 2, 0);
        for (uint32_t p : back) EXPECT_EQ(p, Px(c.decoded[0], c.decoded[1], c.decoded[2], 255));

        uint8_t planes[6] = {};
        EXPECT_EQ(CBmpUtil::RGBtoYV12(rgb, 2, 2, 2, 2, planes, planes + 4, planes + 5, 0), 6);
        EXPECT_EQ(planes[0], c.internalYCbCr[0]);
        EXPECT_EQ(planes[4], c.internalYCbCr[1]);
        EXPECT_EQ(planes[5], c.internalYCbCr[2]);
        uint32_t back2[4] = {};
        CBmpUtil::YV12toRGB(planes, back2, 2, 2, 2, 2, 0);
        for (uint32_t p : back2) EXPECT_EQ(p, Px(c.decoded[0], c.decoded[1], c.decoded[2], 0));  // alpha 0

        uint8_t a[6] = {};
        CBmpUtil::RGBtoYV12A(rgb, 2, 2, a, 0);
        EXPECT_EQ(a[0], c.platformYCbCr[0]);
        EXPECT_EQ(a[4], c.platformYCbCr[1]);
        EXPECT_EQ(a[5], c.platformYCbCr[2]);
        uint32_t back3[4] = {};
        CBmpUtil::YV12AtoRGB32(a, a + 4, reinterpret_cast<uint8_t*>(back3), 2, 2, 2, 2, 0);
        EXPECT_EQ(back3[0] >> 24, 255u);
    }
}

// Between the platform and internal conventions: the same picture with red
// and blue exchanged; greys keep their level, and a colour comes back.
TEST(ConvGolden, ReencodeBetweenConventions)
{
    struct Case {
        uint8_t y, cb, cr;
        uint8_t internalY, internalCb, internalCr;
    } cases[] = {
        {235, 128, 128, 235, 128, 128},
        {16, 128, 128, 16, 128, 128},
        {126, 128, 128, 126, 128, 128},
        {40, 239, 110, 80, 91, 239},  // the platform YUV of byte 0 = 255 (byte0 above), internal within 1
    };
    for (const auto& c : cases) {
        uint8_t a[6] = {c.y, c.y, c.y, c.y, c.cb, c.cr};
        uint8_t y[4], cb[1], cr[1];
        CBmpUtil::YV12AtoYV12(a, y, cb, cr, 2, 2, 2, 2, 0);
        EXPECT_EQ(y[0], c.internalY);
        EXPECT_EQ(y[3], c.internalY);
        EXPECT_EQ(cb[0], c.internalCb);
        EXPECT_EQ(cr[0], c.internalCr);
        uint8_t b[6] = {};
        CBmpUtil::YV12toYV12A(y, cb, cr, b, 2, 2, 2, 2, 0);
        EXPECT_EQ(b[0], c.y);
        EXPECT_EQ(b[4], c.cb);
        EXPECT_EQ(b[5], c.cr);
    }
}

// Every grey level keeps its luma across the conventions, and every YUV
// value comes back within one unit from the way there and back.
TEST(ConvGolden, ReencodeKeepsLevelsAndComesBack)
{
    for (int y = 0; y < 256; ++y) {
        uint8_t a[6] = {uint8_t(y), uint8_t(y), uint8_t(y), uint8_t(y), 128, 128};
        uint8_t iy[4], icb[1], icr[1];
        CBmpUtil::YV12AtoYV12(a, iy, icb, icr, 2, 2, 2, 2, 0);
        ASSERT_EQ(iy[0], y);
        ASSERT_EQ(icb[0], 128);
        ASSERT_EQ(icr[0], 128);
    }
    int worst = 0;
    for (int y = 16; y <= 235; y += 3)
        for (int cb = 16; cb <= 240; cb += 4)
            for (int cr = 16; cr <= 240; cr += 4) {
                uint8_t a[6] = {uint8_t(y), uint8_t(y), uint8_t(y), uint8_t(y), uint8_t(cb), uint8_t(cr)};
                uint8_t iy[4], icb[1], icr[1], b[6];
                CBmpUtil::YV12AtoYV12(a, iy, icb, icr, 2, 2, 2, 2, 0);
                CBmpUtil::YV12toYV12A(iy, icb, icr, b, 2, 2, 2, 2, 0);
                // Only where the way there did not clamp (a colour outside RGB).
                if (iy[0] == 0 || iy[0] == 255 || icb[0] == 0 || icb[0] == 255 || icr[0] == 0 || icr[0] == 255)
                    continue;
                worst = std::max({worst, std::abs(b[0] - y), std::abs(b[4] - cb), std::abs(b[5] - cr)});
            }
    EXPECT_LE(worst, 1);
}

// D keeps the studio range: every grey level decodes within one of
// 255 (Y - 16) / 219, black and white exactly.
TEST(ConvGolden, DecodeKeepsTheStudioRange)
{
    for (int y = 16; y <= 235; ++y) {
        uint8_t planes[6] = {uint8_t(y), uint8_t(y), uint8_t(y), uint8_t(y), 128, 128};
        uint32_t rgb[4] = {};
        CBmpUtil::YV12toRGB(planes, rgb, 2, 2, 2, 2, 0);
        const double exact = 255.0 * (y - 16) / 219.0;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(int((rgb[0] >> (8 * k)) & 255), exact, 1.0) << y;
    }
    uint8_t white[6] = {235, 235, 235, 235, 128, 128};
    uint32_t rgb[4] = {};
    CBmpUtil::YV12toRGB(white, rgb, 2, 2, 2, 2, 0);
    EXPECT_EQ(rgb[0] & 0xFFFFFF, 0xFFFFFFu);
}

// Packed frames and platform frames have opposite row orders.
TEST(ConvGolden, PackedAndPlatformRowOrder)
{
    const int w = 4, h = 4;
    std::vector<uint8_t> a(w * h * 3 / 2, 128);
    for (int x = 0; x < w * 2; ++x) a[x] = 235;     // top row pair white
    for (int x = w * 2; x < w * h; ++x) a[x] = 16;  // bottom pair black
    struct Case {
        uint32_t bottomUp;
        uint8_t topY, bottomY;
    } cases[] = {{1, 235, 16}, {0, 16, 235}};
    for (const auto& c : cases) {
        std::vector<uint8_t> packed(24);
        EXPECT_EQ(CBmpUtil::Raw_YV12AtoYV12(reinterpret_cast<uint32_t*>(a.data()), w, h, packed.data(), c.bottomUp),
                  24);
        std::vector<uint8_t> back(a.size());
        CBmpUtil::Raw_YV12toYV12A(packed.data(), back.data(), back.data() + w * h, w, h);
        EXPECT_EQ(back[0], c.topY) << c.bottomUp;
        EXPECT_EQ(back[w * h - 1], c.bottomY) << c.bottomUp;
    }
}

TEST(ConvGolden, RoundTripPackedKeepsPictureAndRowOrder)
{
    const int w = 6, h = 4;
    // Rows of distinct flat colours, so row order and colour both show.
    std::vector<uint32_t> src(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src[y * w + x] = Px(uint8_t(40 * (y / 2) + 60), 100, uint8_t(200 - 50 * (y / 2)), 9);
    for (uint32_t up : {0u, 1u}) {
        std::vector<uint8_t> packed((w / 2) * (h / 2) * 6);
        CBmpUtil::Raw_RGBtoYV12(src.data(), w, h, packed.data(), up);
        std::vector<uint32_t> back(w * h);
        CBmpUtil::Raw_YV12toRGB(packed.data(), back.data(), w, h, up);
        for (int i = 0; i < w * h; ++i) {
            EXPECT_EQ(back[i] >> 24, 255u);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(int((back[i] >> (8 * k)) & 255), int((src[i] >> (8 * k)) & 255), 4) << i;
        }
        // One side reversed only: upside down.
        CBmpUtil::Raw_YV12toRGB(packed.data(), back.data(), w, h, 1 - up);
        EXPECT_NEAR(int(back[0] & 255), int(src[(h - 1) * w] & 255), 4);
    }
}

TEST(ConvGolden, PaddedRGB24Rows)
{
    const int w = 5, h = 2;
    auto src = pixtest::RandomRGB32(w, h, 5);
    std::vector<uint8_t> dst(16 * h, 0xEE);
    CBmpUtil::Raw_RGB32To24(src.data(), w, h, dst.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(dst[y * 16 + x * 3 + k], uint8_t(src[y * w + x] >> (8 * k)));
        EXPECT_EQ(dst[y * 16 + 15], 0xEE);  // padding not written
    }
}

TEST(ConvGolden, RGB24RoundTripBothRowOrders)
{
    const int w = 7, h = 5;
    auto src = pixtest::RandomRGB32(w, h, 6);
    for (uint32_t up : {0u, 1u}) {
        std::vector<uint8_t> rgb24(w * h * 3);
        EXPECT_EQ(CBmpUtil::Raw_RGBtoRGB24(src.data(), w, h, rgb24.data(), up), w * h * 3);
        EXPECT_EQ(rgb24[((up ? h - 1 : 0) * w) * 3], uint8_t(src[0]));
        std::vector<uint32_t> back(w * h);
        EXPECT_EQ(CBmpUtil::Raw_RGB24toRGB(rgb24.data(), w, h, back.data(), up), w * h * 3);
        for (int i = 0; i < w * h; ++i) EXPECT_EQ(back[i] & 0xFFFFFF, src[i] & 0xFFFFFF);
    }
}

// Every byte of the RGB24 rows for widths around the four-pixel steps of
// the row loops (tails of 0 to 3 pixels), both row orders: the low three
// bytes of each pixel in turn, nothing written past the frame, and back to
// opaque RGB32.
TEST(ConvGolden, RGB24BytesForEveryTailWidth)
{
    const int h = 3;
    for (int w = 1; w <= 13; ++w) {
        auto src = pixtest::RandomRGB32(w, h, uint32_t(40 + w));
        for (uint32_t up : {0u, 1u}) {
            std::vector<uint8_t> rgb24(size_t(w) * h * 3 + 16, 0xEE);
            CBmpUtil::Raw_RGBtoRGB24(src.data(), w, h, rgb24.data(), up);
            for (int y = 0; y < h; ++y) {
                const int row = up ? h - 1 - y : y;
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(rgb24[size_t(row * w + x) * 3 + k], uint8_t(src[size_t(y * w + x)] >> (8 * k)))
                            << "w " << w << " up " << up << " x " << x << " y " << y;
            }
            for (size_t i = size_t(w) * h * 3; i < rgb24.size(); ++i) EXPECT_EQ(rgb24[i], 0xEE) << "w " << w;
            std::vector<uint32_t> back(size_t(w) * h + 4, 0x12345678u);
            CBmpUtil::Raw_RGB24toRGB(rgb24.data(), w, h, back.data(), up);
            for (int i = 0; i < w * h; ++i) ASSERT_EQ(back[size_t(i)], (src[size_t(i)] & 0xFFFFFFu) | 0xFF000000u);
            for (size_t i = size_t(w) * h; i < back.size(); ++i) EXPECT_EQ(back[i], 0x12345678u);
        }
    }
}

// 640x360 into planes of 640x368, rows reversed: row 0 lands on 359 and the
// rows below the picture are left alone.
TEST(ConvGolden, PaddedPlanesFromRGB)
{
    const int w = 640, h = 360, dh = 368;
    std::vector<uint32_t> src(w * h, Px(0, 0, 0));
    for (int x = 0; x < w; ++x) src[x] = Px(255, 255, 255);  // row 0 white
    std::vector<uint8_t> y(w * dh, 0xAA), cb(w / 2 * dh / 2, 0xAA), cr(w / 2 * dh / 2, 0xAA);
    CBmpUtil::RGBtoYV12(src.data(), w, h, w, dh, y.data(), cb.data(), cr.data(), 1);
    EXPECT_EQ(y[359 * w], 235);
    EXPECT_EQ(y[358 * w], 16);
    for (int r = 360; r < dh; ++r) EXPECT_EQ(y[r * w + 5], 0xAA) << r;
    for (int r = 180; r < dh / 2; ++r) EXPECT_EQ(cb[r * (w / 2)], 0xAA) << r;
}

TEST(ConvGolden, CopyFromYV12FillsBlack)
{
    const int w = 640, h = 360, dh = 368;
    auto src = pixtest::RandomBytes(w * h * 3 / 2, 7);
    std::vector<uint8_t> y(w * dh, 0xAA), cb(w / 2 * dh / 2, 0xAA), cr(w / 2 * dh / 2, 0xAA);
    CBmpUtil::CopyFromYV12(y.data(), cb.data(), cr.data(), src.data(), w, h, w, dh, 0);
    EXPECT_EQ(0, std::memcmp(y.data(), src.data(), w * h));
    EXPECT_EQ(0, std::memcmp(cr.data(), src.data() + w * h + w * h / 4, w * h / 4));
    for (int i = w * h; i < w * dh; ++i) ASSERT_EQ(y[i], 16) << i;
    for (int i = w * h / 4; i < w / 2 * dh / 2; ++i) {
        ASSERT_EQ(cb[i], 128) << i;
        ASSERT_EQ(cr[i], 128) << i;
    }
    // Wider destination: the columns right of the picture are black too.
    std::vector<uint8_t> y2(648 * h, 0xAA), cb2(324 * h / 2, 0xAA), cr2(324 * h / 2, 0xAA);
    CBmpUtil::CopyFromYV12(y2.data(), cb2.data(), cr2.data(), src.data(), w, h, 648, h, 1);
    EXPECT_EQ(y2[647], 16);
    EXPECT_EQ(cb2[323], 128);
    EXPECT_EQ(y2[0], src[(h - 1) * w]);
    // A lower destination with reversed rows stays inside it (exact-size buffers).
    std::vector<uint8_t> y3(w * 352), cb3(w / 2 * 176), cr3(w / 2 * 176);
    CBmpUtil::CopyFromYV12(y3.data(), cb3.data(), cr3.data(), src.data(), w, h, w, 352, 1);
    EXPECT_EQ(y3[8 * w], src[351 * w]);
}

TEST(ConvGolden, PlaneLayoutsAndNV12)
{
    const int w = 4, h = 2;
    // YV12G: Y, then Cr (second plane), then Cb (third).
    uint8_t g[12] = {1, 2, 3, 4, 5, 6, 7, 8, /*Cr*/ 50, 51, /*Cb*/ 60, 61};
    uint8_t nv12[12] = {};
    CBmpUtil::CopyFromYV12ToNV12(g, nv12, w, h);
    const uint8_t wantNv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 60, 50, 61, 51};
    EXPECT_EQ(0, std::memcmp(nv12, wantNv, 12));

    uint8_t packed[12] = {};
    EXPECT_EQ(CBmpUtil::Raw_YV12GtoYV12(reinterpret_cast<uint32_t*>(g), w, h, packed, 0), 12);
    const uint8_t wantPacked[12] = {1, 2, 5, 6, 50, 60, 3, 4, 7, 8, 51, 61};
    EXPECT_EQ(0, std::memcmp(packed, wantPacked, 12));

    // Packed to YV12G comes out with rows reversed; back to packed in order.
    uint8_t g2[12] = {};
    CBmpUtil::Raw_YV12toYV12G(packed, g2, g2 + 8, g2 + 10, w, h);
    const uint8_t wantG2[12] = {5, 6, 7, 8, 1, 2, 3, 4, 50, 51, 60, 61};
    EXPECT_EQ(0, std::memcmp(g2, wantG2, 12));

    // YV12S: Cb first.
    uint8_t s[12] = {1, 2, 3, 4, 5, 6, 7, 8, /*Cb*/ 60, 61, /*Cr*/ 50, 51};
    uint8_t packed2[12] = {};
    CBmpUtil::Raw_YV12StoYV12(reinterpret_cast<uint32_t*>(s), w, h, packed2, 0);
    EXPECT_EQ(0, std::memcmp(packed2, wantPacked, 12));
    uint8_t y[8], cb[2], cr[2];
    CBmpUtil::Raw_YV12toYV12S(packed2, y, cb, cr, w, h, 0);
    EXPECT_EQ(0, std::memcmp(y, s, 8));
    EXPECT_EQ(cb[1], 61);
    EXPECT_EQ(cr[0], 50);

    // Planes to one YV12G buffer and back.
    uint8_t g3[12] = {};
    CBmpUtil::YV12toYV12G(y, cb, cr, g3, w, h, w, h, 0);
    EXPECT_EQ(0, std::memcmp(g3, g, 12));
    uint8_t y4[8], cb4[2], cr4[2];
    CBmpUtil::YV12GtoYV12(g3, y4, cb4, cr4, w, h, 0);
    EXPECT_EQ(0, std::memcmp(y4, y, 8));
    EXPECT_EQ(0, std::memcmp(cb4, cb, 2));
    EXPECT_EQ(0, std::memcmp(cr4, cr, 2));
}

TEST(ConvGolden, YV12GToRGBUsesTheInternalRoles)
{
    const int w = 2, h = 2;
    uint32_t rgb[4] = {Px(255, 0, 0), Px(255, 0, 0), Px(255, 0, 0), Px(255, 0, 0)};
    uint8_t g[6] = {};
    CBmpUtil::RGBtoYV12G(rgb, w, h, g, 0);
    EXPECT_EQ(g[4], 239);  // Cr first
    EXPECT_EQ(g[5], 91);
    uint32_t back[4] = {};
    CBmpUtil::YV12GtoRGB32(g, back, w, h, 0);
    EXPECT_EQ(back[0], Px(253, 0, 1, 255));
    uint8_t rgb24[12] = {};
    EXPECT_EQ(CBmpUtil::Raw_YV12GtoRGB24(reinterpret_cast<uint32_t*>(g), w, h, rgb24, 0), 12);
    EXPECT_EQ(rgb24[0], 253);
    EXPECT_EQ(rgb24[1], 0);
}

// An odd destination width or height (a padded DCT frame cropped to an odd
// picture) decodes its last column and row like every other pixel.
TEST(ConvGolden, OddDestinationDecodesLastColumnAndRow)
{
    const int w = 4, h = 4, dw = 3, dh = 3;
    uint8_t s[24];
    std::memset(s, 128, sizeof s);
    s[2 * w + 2] = 200;  // the corner's luma
    for (uint32_t up : {0u, 1u}) {
        std::vector<uint32_t> out(dw * dh, 0x12345678);
        CBmpUtil::YV12toRGB(s, out.data(), w, h, dw, dh, up);
        const int last = up ? 0 : dh - 1;
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                EXPECT_EQ(out[y * dw + x], y == last && x == dw - 1 ? Px(214, 214, 214, 0) : Px(130, 130, 130, 0))
                    << x << "," << y << " up " << up;
    }
}

TEST(ConvGolden, ReverseRows)
{
    const int w = 3, h = 5;
    auto src = pixtest::RandomRGB32(w, h, 9);
    std::vector<uint32_t> once(w * h), twice(w * h);
    CBmpUtil::ReverseY_RGB32(once.data(), src.data(), w, h);
    EXPECT_EQ(once[0], src[(h - 1) * w]);
    CBmpUtil::ReverseY_RGB32(twice.data(), once.data(), w, h);
    EXPECT_EQ(twice, src);

    uint8_t yv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, out[12] = {};
    CBmpUtil::ReverseY_YV12(out, yv, 4, 2);
    const uint8_t want[12] = {5, 6, 7, 8, 1, 2, 3, 4, 9, 10, 11, 12};
    EXPECT_EQ(0, std::memcmp(out, want, 12));

    uint32_t yuy2[4] = {1, 2, 3, 4}, r[4] = {};
    CBmpUtil::ReverseY_YUY2(r, yuy2, 4, 2);
    EXPECT_EQ(r[0], 3u);
    EXPECT_EQ(r[3], 2u);
}

TEST(ConvGolden, ReducedPrecisionDecoders)
{
    // Form 1: five zero bytes are Y 1, Cb 3, Cr 3.
    uint8_t z[5] = {};
    uint32_t out[4] = {};
    CBmpUtil::Raw_YV12toRGBCR1(z, out, 2, 2);
    for (uint32_t p : out) EXPECT_EQ(p, Px(0, 133, 0, 255));
    // Form 0 with the same lost bits gives the same pixels.
    uint8_t z0[6] = {};
    uint32_t out0[4] = {};
    CBmpUtil::Raw_YV12toRGBCR0(z0, out0, 2, 2);
    EXPECT_EQ(0, std::memcmp(out, out0, sizeof out));
    // Odd width and height: raw 3-byte pixels after the blocks.
    uint8_t odd[5 + 6 + 9] = {};
    const uint8_t tail[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::memcpy(odd + 5, tail, sizeof tail);
    uint32_t o[9] = {};
    CBmpUtil::Raw_YV12toRGBCR1(odd, o, 3, 3);
    EXPECT_EQ(o[2], Px(1, 2, 3, 255));
    EXPECT_EQ(o[5], Px(4, 5, 6, 255));
    EXPECT_EQ(o[6], Px(7, 8, 9, 255));
    EXPECT_EQ(o[8], Px(13, 14, 15, 255));
    // Bit positions of form 1 (from the top bit of byte 0: four 7-bit lumas,
    // then 6-bit Cr and Cb, the missing low bits set), each pixel by
    // R = 1.164(Y-16) + 1.596(Cr-128), G = 1.164(Y-16) - 0.813(Cr-128)
    // - 0.391(Cb-128), B = 1.164(Y-16) + 2.018(Cb-128), truncated and clamped.
    struct Case {
        uint8_t block[5];
        uint32_t topLeft, others;
    } cases[] = {
        // Luma top-left all ones: Y 255 (R 78.7, G 428.7, B 25.9); the rest Y 1.
        {{0xFE, 0, 0, 0, 0}, Px(78, 255, 25, 255), Px(0, 133, 0, 255)},
        // The last six bits are Cb's top bits: Cb 63, Cr 3 (G 109.6); with
        // Cr and Cb the other way round G would be 84.
        {{0, 0, 0, 0, 0x0F}, Px(0, 109, 0, 255), Px(0, 109, 0, 255)},
    };
    for (const Case& c : cases) {
        uint8_t b[5];
        std::memcpy(b, c.block, sizeof b);
        CBmpUtil::Raw_YV12toRGBCR1(b, out, 2, 2);
        EXPECT_EQ(out[0], c.topLeft) << int(c.block[0]) << " " << int(c.block[4]);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(out[i], c.others) << i;
    }
}

// A buffer of exactly the layout's size followed by poisoned guard bytes
// that no conversion may touch.
class Guarded {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kPoison = 0xA5;
    explicit Guarded(size_t n) : m_Size(n), m_Bytes(n + kGuard, kPoison) {}
    uint8_t* data() { return m_Bytes.data(); }
    uint32_t* pixels() { return reinterpret_cast<uint32_t*>(m_Bytes.data()); }
    size_t size() const { return m_Size; }
    bool GuardIntact() const
    {
        return std::all_of(m_Bytes.begin() + ptrdiff_t(m_Size), m_Bytes.end(), [](uint8_t b) { return b == kPoison; });
    }

private:
    size_t m_Size;
    std::vector<uint8_t> m_Bytes;
};

// Odd sizes never write past buffers sized for the layout (the guards show
// it in every build, ASan also before them), and the packed decoder fills
// whole row pairs, an odd last column repeating its left neighbour.
TEST(ConvGolden, OddSizesStayInBounds)
{
    for (int w : {1, 2, 3, 5}) {
        for (int h : {1, 2, 3, 5}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            auto src = pixtest::RandomRGB32(w, h, uint32_t(w * 10 + h));
            Guarded packed(size_t((w / 2) * (h / 2) * 6));
            CBmpUtil::Raw_RGBtoYV12(src.data(), w, h, packed.data(), 1);
            Guarded rgb(size_t(w * h) * 4);
            CBmpUtil::Raw_YV12toRGB(packed.data(), rgb.pixels(), w, h, 1);
            int rowsWritten = 0;
            for (int y = 0; y < h; ++y) {
                const uint32_t* row = rgb.pixels() + size_t(y) * w;
                if (row[0] >> 24 != 255) continue;  // a row the decoder left alone
                ++rowsWritten;
                for (int x = 0; x < w; ++x) EXPECT_EQ(row[x] >> 24, 255u) << x << "," << y;
                if (w % 2 == 1) {
                    EXPECT_EQ(row[w - 1], row[w - 2]) << "row " << y;
                }
            }
            EXPECT_EQ(rowsWritten, w >= 2 ? h / 2 * 2 : 0);
            Guarded y(size_t(w * h)), cb(size_t((w / 2) * (h / 2))), cr(cb.size());
            CBmpUtil::RGBtoYV12(src.data(), w, h, w, h, y.data(), cb.data(), cr.data(), 1);
            CBmpUtil::RGBtoYV12(src.data(), w, h, w, h, y.data(), cb.data(), cr.data(), 0);
            Guarded a(size_t(w * h + (w & ~1) * (h / 2)));
            CBmpUtil::RGBtoYV12A(src.data(), w, h, a.data(), 1);
            Guarded rgb24(size_t(w * h * 3));
            CBmpUtil::Raw_YV12AtoRGB24(a.pixels(), w, h, rgb24.data(), 1);
            CBmpUtil::YV12AtoYV12(a.data(), y.data(), cb.data(), cr.data(), w, h, w, h, 1);
            CBmpUtil::YV12toYV12A(y.data(), cb.data(), cr.data(), a.data(), w, h, w, h, 1);
            std::vector<uint8_t> s(y.size() + 2 * cb.size());
            CBmpUtil::YV12toRGB(s.data(), rgb.pixels(), w, h, w, h, 1);
            CBmpUtil::YV12toRGB(y.data(), cb.data(), cr.data(), rgb.data(), w, h, w, h, 0);
            Guarded g(s.size());
            CBmpUtil::YV12toYV12G(y.data(), cb.data(), cr.data(), g.data(), w, h, w, h, 1);
            CBmpUtil::YV12GtoRGB32(g.data(), rgb.pixels(), w, h, 1);
            for (const Guarded* b : {&packed, &rgb, &y, &cb, &cr, &a, &rgb24, &g})
                EXPECT_TRUE(b->GuardIntact()) << "written past a buffer of " << b->size() << " bytes";
        }
    }
}

}  // namespace
