// The clip viewer's own PNG reader against Qt's: the same colour words for
// every form it takes (odd sizes, every row filter Qt's writer picks),
// every other form left to Qt, and cut or damaged data refused without
// harm.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <vector>

#include "ClipPng.h"

using namespace screnvo;

namespace {

// Both tests make their PNG data in memory: Picture draws the pixels, Png has Qt encode them, and
// DecodeClipPng reads them back. The callback handed to the reader supplies the memory for the
// rows and also shows how far the reader came. Forms it leaves to Qt must be turned down before it
// is called, while broken image data shows up only afterwards. The first test compares whole rows
// with Qt's own reading, the second changes bytes at known PNG offsets.
QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

// Noise and gradients, so that the writer uses several row filters.
QImage Picture(int w, int h, QImage::Format format)
{
    // Drawn as ARGB32 whatever the wanted format, since setPixel takes a palette index, not a
    // colour, on an indexed image. The conversion comes last.
    QImage image(w, h, QImage::Format_ARGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps by definition, so every run draws the same picture. The
            // noise is taken from the top byte and lies in 0..31.
            seed = seed * 1103515245u + 12345u;
            const int noise = int(seed >> 24) & 31;
            // Alpha is x * y, so it is 0 in the whole first row and column: the one-column RGBA
            // case has colours under full transparency, and those must come back too.
            image.setPixel(x, y, qRgba((x * 7 + noise) & 255, (y * 5) & 255, (x + y + noise) & 255, (x * y) & 255));
        }
    return image.convertToFormat(format);
}

ClipPngResult Decode(const QByteArray& png, QImage& out)
{
    return DecodeClipPng(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()),
                         [&out](int32_t w, int32_t h) -> uint32_t* {
                             // A row of 32-bit pixels needs no padding, so the image is one
                             // unbroken block of w * h words, as the reader fills it. If the
                             // callback is not called, out stays null.
                             out = QImage(w, h, QImage::Format_ARGB32);
                             return reinterpret_cast<uint32_t*>(out.bits());
                         });
}

}  // namespace

TEST(ClipPng, DecodesThePlainFormsAsQtDoesAndLeavesTheOthers)
{
    struct Case {
        const char* name;
        int w, h;
        QImage::Format format;
        ClipPngResult want;
    };
    const Case cases[] = {
        {"RGB", 97, 61, QImage::Format_RGB32, ClipPngResult::Decoded},
        {"RGBA", 97, 61, QImage::Format_ARGB32, ClipPngResult::Decoded},
        {"RGB, one pixel", 1, 1, QImage::Format_RGB32, ClipPngResult::Decoded},
        {"RGBA, one column", 1, 300, QImage::Format_ARGB32, ClipPngResult::Decoded},
        {"RGB, one row", 1001, 1, QImage::Format_RGB32, ClipPngResult::Decoded},
        {"grey", 40, 30, QImage::Format_Grayscale8, ClipPngResult::Other},
        {"palette", 40, 30, QImage::Format_Indexed8, ClipPngResult::Other},
        {"16 bits a channel", 40, 30, QImage::Format_RGBA64, ClipPngResult::Other},
    };
    for (const Case& c : cases) {
        const QByteArray png = Png(Picture(c.w, c.h, c.format));
        QImage mine;
        ASSERT_EQ(Decode(png, mine), c.want) << c.name;
        // No callback means no image: a form left to Qt must not cost any memory for rows.
        if (c.want != ClipPngResult::Decoded) {
            EXPECT_TRUE(mine.isNull()) << c.name << ": nothing asked for";
            continue;
        }
        // Qt may read a PNG without alpha as RGB32. The conversion sets alpha to 255, so that
        // whole words can be compared.
        const QImage qt = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(mine.size(), qt.size()) << c.name;
        for (int y = 0; y < qt.height(); ++y)
            ASSERT_EQ(memcmp(mine.constScanLine(y), qt.constScanLine(y), size_t(qt.width()) * 4), 0)
                << c.name << ", row " << y;
    }
}

TEST(ClipPng, CutOrDamagedDataIsRefused)
{
    const QByteArray png = Png(Picture(64, 48, QImage::Format_RGB32));
    struct Case {
        const char* name;
        QByteArray data;
        ClipPngResult want;
    };
    QByteArray badCrc = png;
    // Signature 8, length 4, type 4 and width 4 bytes come first, so byte 20 is the top byte of
    // the height.
    badCrc[20] = char(badCrc[20] ^ 1);  // inside IHDR: its CRC fails
    QByteArray badIdat = png;
    // The data starts 4 bytes after the type's first letter, so this is the ninth byte of the zlib
    // stream. The header is still whole, and memory is asked for before the damage is met.
    badIdat[png.indexOf("IDAT") + 12] = char(0xff);  // the zlib stream breaks
    // IHDR says 100000 x 100000, its CRC made to match: more than the
    // pixel bound.
    QByteArray huge = png;
    auto put32 = [&huge](int at, uint32_t v) {
        // PNG numbers are big-endian: 100000 is 0x000186A0 and is written as 00 01 86 A0.
        for (int k = 0; k < 4; ++k) huge[at + k] = char((v >> (24 - 8 * k)) & 255);
    };
    put32(16, 100000);
    put32(20, 100000);
    // The CRC covers the type and the 13 header bytes, 12 to 28, which makes 17, and is stored at
    // 29. With a stale CRC the case would be refused for that and not for its size.
    put32(29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(huge.constData() + 12), 17)));
    // Cutting at 30 keeps just one of the four bytes of the header's CRC. Half of the file keeps
    // the whole header and loses image data, hence Broken and not Other.
    const Case cases[] = {
        {"empty", QByteArray(), ClipPngResult::Other},
        {"not a PNG", QByteArray("GIF89a and more bytes"), ClipPngResult::Other},
        {"signature only", png.left(8), ClipPngResult::Other},
        {"header cut", png.left(30), ClipPngResult::Other},
        {"image data cut", png.left(png.size() / 2), ClipPngResult::Broken},
        {"header CRC wrong", badCrc, ClipPngResult::Other},
        {"image data damaged", badIdat, ClipPngResult::Broken},
        {"huge size", huge, ClipPngResult::Other},
    };
    for (const Case& c : cases) {
        bool asked = false;
        std::vector<uint32_t> rows;
        const ClipPngResult rc = DecodeClipPng(reinterpret_cast<const uint8_t*>(c.data.constData()),
                                               size_t(c.data.size()), [&](int32_t w, int32_t h) -> uint32_t* {
                                                   asked = true;
                                                   rows.resize(size_t(w) * size_t(h));
                                                   return rows.data();
                                               });
        EXPECT_EQ(rc, c.want) << c.name;
        // Memory is asked for exactly in the Broken cases; each Other is settled from the header
        // or before it.
        EXPECT_EQ(asked, c.want == ClipPngResult::Broken) << c.name;
    }
    // No memory for the rows: nothing read, the general reader may try.
    EXPECT_EQ(DecodeClipPng(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()),
                            [](int32_t, int32_t) -> uint32_t* { return nullptr; }),
              ClipPngResult::Other);
}
