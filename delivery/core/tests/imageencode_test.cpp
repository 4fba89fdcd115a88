/*
 * Checks the JPEG and PNG encoders by round trip. A picture of 32-bit colour words is encoded to
 * memory, saved in a temporary folder, decoded by ImageMagick and scored against the source by
 * PSNR, and the PNG is also read back through DecodePngFile. A second test needs no outside tool:
 * it compares JPEG lengths across quality values and passes input that must be refused.
 */
#include <cmath>
#include <memory>

#include "ImageEncode.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace screnvo;

namespace {

// Eight vertical bars of known colours (0xAARRGGBB words, alpha left odd).
std::vector<uint32_t> Bars(int w, int h)
{
    const uint32_t colours[] = {0x00FFFFFF, 0x12FFFF00, 0x3400FFFF, 0x5600FF00,
                                0x78FF00FF, 0x9AFF0000, 0xBC0000FF, 0xDE000000};
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
        // The integer division picks the bar: with w = 1280 each is 160 pixels wide, so x = 159
        // gives index 0 and x = 160 gives 1.
        for (int x = 0; x < w; x++) pixels[static_cast<size_t>(y) * w + x] = colours[x * 8 / w];
    }
    return pixels;
}

// PSNR of decoded RGB bytes against the words' colours.
double Psnr(const std::vector<uint32_t>& pixels, const std::string& rgb)
{
    double sum = 0;
    for (size_t i = 0; i < pixels.size(); i++) {
        const int want[3] = {static_cast<int>(pixels[i] >> 16 & 255), static_cast<int>(pixels[i] >> 8 & 255),
                             static_cast<int>(pixels[i] & 255)};
        for (int c = 0; c < 3; c++) {
            const double d = want[c] - static_cast<uint8_t>(rgb[i * 3 + c]);
            sum += d * d;
        }
    }
    const double mse = sum / static_cast<double>(pixels.size() * 3);
    // Equal pictures would divide by zero here, so 99.0 stands for an exact match, which the PNG
    // check relies on.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string DecodeWithImageMagick(const std::string& convert, const std::string& file)
{
    std::string rgb;
    // The output is bare RGB, three bytes a pixel with no header. A failed run gives an empty
    // string, which the callers' size check catches before Psnr indexes it.
    if (zemtest::RunTool({convert, file, "-depth", "8", "rgb:-"}, &rgb) != 0) return "";
    return rgb;
}

}  // namespace

TEST(ImageEncode, JpegAndPngDecodeInTheRightColours)
{
    const std::string convert = zemtest::FindTool("convert");
    if (convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    const int w = 1280;
    const int h = 720;
    const std::vector<uint32_t> bars = Bars(w, h);
    zemtest::TempDir temp;

    uint8_t* jpeg = nullptr;
    uint32_t jpegLength = 0;
    ASSERT_EQ(EncodeJpegToMemory(bars.data(), w, h, &jpeg, &jpegLength, -1.0), 1);
    // The encoder's buffer comes from new[] and belongs to the caller; the owner frees it even
    // when a later ASSERT leaves the test early.
    std::unique_ptr<uint8_t[]> jpegOwner(jpeg);
    ASSERT_TRUE(zemtest::WriteFileBytes(temp / "bars.jpg", std::vector<uint8_t>(jpeg, jpeg + jpegLength)));
    const std::string fromJpeg = DecodeWithImageMagick(convert, temp / "bars.jpg");
    ASSERT_EQ(fromJpeg.size(), bars.size() * 3);
    EXPECT_GE(Psnr(bars, fromJpeg), 30.0);

    uint8_t* png = nullptr;
    uint32_t pngLength = 0;
    ASSERT_EQ(EncodePngToMemory(bars.data(), w, h, &png, &pngLength), 1);
    std::unique_ptr<uint8_t[]> pngOwner(png);
    ASSERT_TRUE(zemtest::WriteFileBytes(temp / "bars.png", std::vector<uint8_t>(png, png + pngLength)));
    const std::string fromPng = DecodeWithImageMagick(convert, temp / "bars.png");
    ASSERT_EQ(fromPng.size(), bars.size() * 3);
    EXPECT_EQ(Psnr(bars, fromPng), 99.0);  // lossless
    // A minimum alpha of 1 means every pixel is opaque, although the source words carry eight
    // different alpha bytes.
    std::string alpha;
    ASSERT_EQ(zemtest::RunTool({convert, temp / "bars.png", "-format", "%[fx:minima.a]", "info:"}, &alpha), 0);
    EXPECT_EQ(alpha, "1");

    std::vector<uint32_t> back;
    int bw = 0;
    int bh = 0;
    ASSERT_TRUE(DecodePngFile(temp / "bars.png", &back, &bw, &bh));
    EXPECT_EQ(bw, w);
    EXPECT_EQ(bh, h);
    EXPECT_EQ(back[0], 0xFFFFFFFFu);
    EXPECT_EQ(back[static_cast<size_t>(w) - 1], 0xFF000000u);
    EXPECT_FALSE(DecodePngFile(temp / "bars.jpg", &back, &bw, &bh));
}

TEST(ImageEncode, QualityAndBadInput)
{
    const int w = 640;
    const int h = 360;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    // The multiplication scatters neighbouring colours, and such a noisy picture makes the JPEG
    // length react clearly to the quality.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint32_t>(i * 2654435761u);
    auto size = [&](double q) {
        uint8_t* out = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(EncodeJpegToMemory(pixels.data(), w, h, &out, &length, q), 1);
        delete[] out;
        return length;
    };
    EXPECT_LT(size(0.3), size(-1.0));
    EXPECT_LT(size(-1.0), size(1.0));
    EXPECT_EQ(size(-1.0), size(0.75));  // the library's default quality
    EXPECT_EQ(size(0.0), size(0.01));   // kept within 1..100

    // This pointer is only a marker, neither read through nor freed: a refused call must leave
    // both outputs as they were.
    uint8_t* untouched = reinterpret_cast<uint8_t*>(&pixels);
    uint32_t length = 7;
    EXPECT_EQ(EncodeJpegToMemory(nullptr, w, h, &untouched, &length, 0.5), 0);
    EXPECT_EQ(EncodeJpegToMemory(pixels.data(), 0, h, &untouched, &length, 0.5), 0);
    EXPECT_EQ(EncodePngToMemory(pixels.data(), w, -1, &untouched, &length), 0);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(untouched, reinterpret_cast<uint8_t*>(&pixels));
}
