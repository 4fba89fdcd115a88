/*
 * Checks the drawing contexts, the image conversions, the line reader and the button image table
 * by comparing exact pixels, bytes and results. Drawing tests paint into a Canvas, whose own pixel
 * vector lies under the context, so each result can be read back directly. File tests work in
 * temporary folders. Some tests change the program kind or the resource folder, which the tested
 * code reads through global functions, and set them again before they end.
 */
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CPngRes.h"
#include "FrameworkServices.h"
#include "ImageHelpers.h"
#include "MyCGContext.h"
#include "winport.h"

namespace {

// A bitmap and the context drawing into it. The context points into px, so px must not be resized
// while it lives, and a Canvas must not be copied, since each destructor deletes ctx.
struct Canvas {
    int w;
    int h;
    std::vector<uint32_t> px;
    // Declared after px because members are initialised in this order and the context needs
    // px.data().
    tagMyCGContextRef* ctx;
    Canvas(int width, int height, uint32_t fill = 0)
        : w(width), h(height), px(static_cast<size_t>(width) * height, fill), ctx(CreateMyCGContext(w, h, px.data()))
    {
    }
    ~Canvas() { DeleteMyCGContext(ctx); }
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
    // Counting the pixels that differ from the background shows that a drawing touched nothing
    // beyond its own area.
    int countNot(uint32_t c) const
    {
        int n = 0;
        for (uint32_t v : px) n += v != c;
        return n;
    }
};

TEST(Drawing, FillCoversTheTopRowsInMemoryOrder)
{
    Canvas c(100, 50);
    FillMyCGContextRect(c.ctx, 0, 0, 10, 5, MakeRGBColor(255, 0, 0));
    EXPECT_EQ(MakeRGBColor(255, 0, 0), 0xFFFF0000u);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(c.at(x, y), (x < 10 && y < 5) ? 0xFFFF0000u : 0u) << x << "," << y;
    // B, G, R, A in memory.
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.px.data());
    // The word 0xFFFF0000 lies in little-endian memory as 00 00 FF FF, so blue comes first and red
    // third.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[2], 255);
    EXPECT_EQ(bytes[3], 255);
}

TEST(Drawing, FrameSidesAreOnePixelWithoutAntialiasing)
{
    Canvas c(12, 12);
    DrawMyCGContextFrame(c.ctx, 2, 3, 4, 4, 0xFF00FF00u);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            // x = 2 and w = 4 cover columns 2 to 5, y = 3 and h = 4 rows 3 to 6; the 2 x 2 middle
            // must stay untouched.
            bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 6;
            bool edge = inside && (x == 2 || x == 5 || y == 3 || y == 6);
            ASSERT_EQ(c.at(x, y), edge ? 0xFF00FF00u : 0u) << x << "," << y;
        }
    }
}

TEST(Drawing, TextInTheJapaneseFont)
{
    // The machine running this needs a font family with "CJK" in its name; the general fallback
    // font would normally fail here.
    EXPECT_NE(MyCJKFontFamily().indexOf("CJK"), -1) << MyCJKFontFamily().toStdString();
    Canvas c(200, 40, 0xFFFFFFFFu);
    SetMyCGContextTextColor(c.ctx, 0xFF000000u);
    DrawMyCGContextText(c.ctx, 4, 20, "再生 停止");
    // Enough changed pixels to tell that glyphs were really drawn.
    EXPECT_GT(c.countNot(0xFFFFFFFFu), 20);
    // Everything drawn lies about the line at y = 20 (11-pixel default font).
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (c.at(x, y) != 0xFFFFFFFFu) {
                // With size 11 the baseline is 20 + 5.5 = 25.5, and the range leaves room for
                // glyphs above and below it. In ZEMCut the baseline would be 31, outside the
                // range.
                ASSERT_TRUE(y >= 6 && y <= 30) << y;
            }

    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    GetMyCGContextTextSize(c.ctx, "abc", &w1, &h1);
    GetMyCGContextTextSize(c.ctx, "abc   ", &w2, &h2);
    // The trailing spaces must add width, while the height comes from the font alone and stays
    // equal.
    EXPECT_GT(w2, w1);
    EXPECT_EQ(h1, h2);
    tagMyCGContextFont* big = CreateMyCGContextFont(22, false);
    SelectMyCGContextFont(c.ctx, big);
    int w3 = 0, h3 = 0;
    GetMyCGContextTextSize(c.ctx, "abc", &w3, &h3);
    EXPECT_GT(w3, w1);
    EXPECT_GT(h3, h1);
    // The context must let go of the font before it is deleted; the Canvas outlives it.
    SelectMyCGContextFont(c.ctx, nullptr);
    DeleteMyCGContextFont(big);
}

TEST(Drawing, ImagesDrawAtTheirPlace)
{
    Canvas c(8, 8);
    std::vector<uint32_t> img(4, 0xFF123456u);
    DrawMyCGContextImage(c.ctx, 3, 4, img.data(), 2, 2);
    EXPECT_EQ(c.at(3, 4), 0xFF123456u);
    EXPECT_EQ(c.at(4, 5), 0xFF123456u);
    EXPECT_EQ(c.at(2, 4), 0u);
    // Exactly the 2 x 2 pixels from (3, 4) to (4, 5) have changed.
    EXPECT_EQ(c.countNot(0), 4);
}

TEST(Images, AlphaRaisingAndZEMCut)
{
    QImage img(2, 1, QImage::Format_ARGB32);
    // 0xF5 lies above the limit of 0xF1 and is raised to 0xFF; 0x80 lies below it and must
    // survive.
    img.setPixel(0, 0, 0xF5102030u);
    img.setPixel(1, 0, 0x80102030u);
    int w = 0, h = 0;
    uint32_t* words = GetNSImageRGBA(img, &w, &h);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(words[0], 0xFF102030u);
    EXPECT_EQ(words[1], 0x80102030u);
    std::free(words);
    SetZemProgram(ZemProgram::ZEMCut);
    words = GetNSImageRGBA(img, &w, &h);
    // Set back at once, because the program kind also steers text placing and alpha in whatever
    // runs later.
    SetZemProgram(ZemProgram::ZEMConv);
    EXPECT_EQ(words[0], 0xF5102030u);
    std::free(words);
}

TEST(Images, EncodeSaveAndLoadRoundTrips)
{
    std::vector<uint32_t> px(16 * 8);
    // A smooth picture (JPEG keeps it within a few levels); the alpha byte
    // holds junk that the files must not show.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            px[static_cast<size_t>(y) * 16 + x] = 0x37000000u | static_cast<uint32_t>(x * 12) << 16 |
                                                  static_cast<uint32_t>(y * 20) << 8 | 0x40u;
    QTemporaryDir dir;
    struct Case {
        int type;
        const char* name;
        const char* magic;
        int tolerance;
    };
    // Type 7 stands for any value other than 0 and 1, which must give a BMP. PNG and BMP have to
    // return the exact colours; JPEG may be off by up to 24 per channel.
    const Case cases[] = {{1, "/a.png", "\x89PNG", 0}, {0, "/a.jpg", "\xFF\xD8\xFF", 24}, {7, "/a.bmp", "BM", 0}};
    for (const Case& c : cases) {
        QByteArray path = (dir.path() + c.name).toUtf8();
        ASSERT_TRUE(SaveSnapshotFile(path.constData(), px.data(), 16, 8, c.type));
        QFile f(QString::fromUtf8(path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The leading bytes prove the format really written, which the file name alone would not.
        EXPECT_TRUE(f.read(static_cast<qint64>(std::strlen(c.magic))) == QByteArray(c.magic)) << c.name;
        int w = 0, h = 0;
        uint32_t* back = LoadImageFileRGBA(path.constData(), &w, &h);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(w, 16);
        ASSERT_EQ(h, 8);
        for (size_t i = 0; i < px.size(); ++i) {
            EXPECT_EQ(back[i] >> 24, 0xFFu);  // opaque whatever the words held
            // Blue, green and red in turn; alpha is checked apart, since it must not match the
            // source.
            for (int sh : {0, 8, 16}) {
                int a = static_cast<int>((px[i] >> sh) & 255);
                int b = static_cast<int>((back[i] >> sh) & 255);
                ASSERT_LE(std::abs(a - b), c.tolerance) << c.name << " pixel " << i;
            }
        }
        std::free(back);
    }
    void* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(EncodePNGImage(px.data(), 16, 8, &data, &size));
    EXPECT_EQ(std::memcmp(data, "\x89PNG", 4), 0);
    QImage decoded = QImage::fromData(static_cast<const uchar*>(data), static_cast<int>(size));
    // x = 3 and y = 2 give red 36, green 40 and blue 64, so the decoded pixel is 0xFF242840.
    EXPECT_EQ(decoded.pixel(3, 2), 0xFF000000u | (px[2 * 16 + 3] & 0xFFFFFFu));
    std::free(data);
    ASSERT_TRUE(EncodeJPEGImage(px.data(), 16, 8, &data, &size));
    EXPECT_EQ(std::memcmp(data, "\xFF\xD8", 2), 0);
    std::free(data);
    // An unreadable file gives NULL, and the size pointers may be NULL as well.
    EXPECT_EQ(LoadImageFileRGBA((dir.path() + "/missing.png").toUtf8().constData(), nullptr, nullptr), nullptr);
}

TEST(Images, ReadTextLine)
{
    // Each row: the file, the buffer size, then the results and texts of
    // the calls made one after another.
    struct Read {
        int result;
        std::string text;
    };
    struct Case {
        std::string content;
        int size;
        std::vector<Read> reads;
    };
    const std::string longLine(5000, 'x');
    // In the second row the five bytes of "abcde" use up the limit, so the next call meets the
    // line feed at once and reports an empty line. In the last row the first call consumes 4096 of
    // 5000 characters, which leaves 904.
    const Case cases[] = {
        {"abcd\nrest", 5, {{4, "abcd"}, {4, "rest"}}},
        {"abcde\nrest", 5, {{0, "abcd"}, {0, ""}, {4, "rest"}}},
        {"abc\n", 8, {{3, "abc"}, {0, ""}}},
        {"\nx", 8, {{0, ""}, {1, "x"}}},
        {"last", 8, {{4, "last"}}},
        {"", 8, {{0, ""}}},
        // A carriage return before the line feed stays in the text.
        {"a\r\nb", 8, {{2, "a\r"}, {1, "b"}}},
        // A line longer than the buffer: size - 1 characters kept, the
        // size-th lost, the rest read by the next call.
        {longLine + "\nnext", 4096, {{0, longLine.substr(0, 4095)}, {904, longLine.substr(0, 904)}, {4, "next"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 16));
        FILE* f = tmpfile();
        std::fwrite(c.content.data(), 1, c.content.size(), f);
        std::rewind(f);
        // The 16 extra bytes are a guard zone behind the size told to the reader.
        std::vector<char> buf(static_cast<size_t>(c.size) + 16);
        for (const Read& r : c.reads) {
            // Refilled before each call, so that text left from the previous one cannot pass for a
            // result.
            std::fill(buf.begin(), buf.end(), 'Z');
            EXPECT_EQ(ReadTextLine(f, buf.data(), c.size), r.result);
            EXPECT_EQ(std::string(buf.data()), r.text);
            EXPECT_EQ(buf[static_cast<size_t>(c.size)], 'Z');  // nothing written past the buffer
        }
        std::fclose(f);
    }
}

TEST(PngRes, LookupsGoByIdAndImagesScale)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/PNG");
    // Two button images of different colours.
    for (auto [name, colour] : {std::pair{"b.png", 0xFF0000FFu}, std::pair{"a.png", 0xFFFF0000u}}) {
        QImage img(4, 2, QImage::Format_ARGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(dir.path() + "/PNG/" + name));
    }
    SetResourceFolder(dir.path().toUtf8().constData());
    // Index and id differ on purpose.
    const tagPngResDat table[] = {{7, "a.png"}, {3, "b.png"}, {5, "missing.png"}, {-1, nullptr}};
    CPngRes res;
    // The count is 3, without the closing entry; the scale of 2 turns the 4 x 2 images into 8 x 4.
    res.Init(table, 3, 2.0);
    EXPECT_EQ(res.GetIndex(3), 1);
    EXPECT_EQ(res.GetIndex(9), -1);
    res.LoadPng(3, 1, 1);
    res.LoadPng(7, 0, 0);
    res.LoadPng(5, 0, 0);  // missing file: entry stays empty
    res.LoadPng(9, 0, 0);  // unknown id: nothing
    EXPECT_EQ(res.m_Width[1], 8);
    EXPECT_EQ(res.m_Height[1], 4);
    EXPECT_EQ(res.m_RawData[2], nullptr);
    // A negative coordinate leaves that axis alone: x keeps the 1 given to LoadPng, and below y
    // keeps 20.
    res.SetPos(3, -1, 20);
    EXPECT_EQ(res.m_PosX[1], 1);
    EXPECT_EQ(res.m_PosY[1], 20);
    res.SetPos(3, 10, -5);
    EXPECT_EQ(res.m_PosX[1], 10);
    EXPECT_EQ(res.m_PosY[1], 20);

    Canvas c(40, 40);
    res.Draw(3, c.ctx);
    EXPECT_EQ(c.at(10, 20), 0xFF0000FFu);                       // id 3's own image, at its position
    EXPECT_NEAR(static_cast<int>(c.at(17, 23) & 255), 255, 4);  // the scaler's edge arithmetic
    EXPECT_LE(static_cast<int>((c.at(17, 23) >> 16) & 255), 4);
    EXPECT_EQ(c.at(18, 20), 0u);
    // 8 x 4 pixels, from (10, 20) to (17, 23). This has to be counted before the next image is
    // drawn.
    EXPECT_EQ(c.countNot(0), 32);
    // Here 0 is a place in the table, not an id, so it picks the red "a.png" with id 7.
    res.DrawIndex(0, c.ctx, 0, 0);
    EXPECT_EQ(c.at(0, 0), 0xFFFF0000u);
    res.Draw(5, c.ctx);  // empty entry draws nothing
    // Pins the player's table: entry 11 carries id 11, and the entry after it has a negative id,
    // as the closing one of the table above does.
    EXPECT_EQ(g_PlayerPngResTable[11].id, 11);
    EXPECT_STREQ(g_PlayerPngResTable[11].file, "stop_push.png");
    EXPECT_LT(g_PlayerPngResTable[12].id, 0);
    // The temporary folder is removed with dir, so the setting must not go on naming it.
    SetResourceFolder(nullptr);
}

}  // namespace
