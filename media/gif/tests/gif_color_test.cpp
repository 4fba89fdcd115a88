// Colour tables, colour lookup, index images and colour reduction.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "GifObj.h"
#include "gif_support.h"

namespace {

uint32_t Rgba(int r, int g, int b) { return 0xFF000000u | uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r); }

uint32_t Bgra(int r, int g, int b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

int AddFrame(CGifObj& gif)
{
    gif.AddImageObj();
    return gif.GetImageNum() - 1;
}

}  // namespace

TEST(GifColor, DefaultTables)
{
    CGifObj gif;
    gif.ClearAll();
    EXPECT_EQ(gif.MakeDefaultColorTbl(-1, 8, 0), 216);
    EXPECT_NE(gif.GetTraceText().find("\n[Color Table Generation - Default Color Mode]\n Target = Global Color "
                                      "Table\n -->Color Num = 216\n"),
              std::string::npos);
    const tagColorObj& t = gif.m_global;
    ASSERT_EQ(t.count, 256);
    EXPECT_EQ(t.mode, 0);
    EXPECT_EQ(t.rgba[0], Rgba(0, 0, 0));
    EXPECT_EQ(t.rgba[215], Rgba(255, 255, 255));
    EXPECT_EQ(t.rgba[1], Rgba(0, 0, 51));  // blue innermost
    EXPECT_EQ(t.rgba[36], Rgba(51, 0, 0));
    EXPECT_TRUE(std::all_of(t.rgba.begin() + 216, t.rgba.end(), [](uint32_t v) { return v == 0; }));
    EXPECT_EQ(t.bgra[36], Bgra(51, 0, 0));
    // Cube lookups: pure red -> (5,0,0); 128 grey -> level 3 (153 nearer).
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(255, 0, 0), t, nullptr), 180);
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(128, 128, 128), t, nullptr), 129);

    // Smaller tables, both flavours.
    struct Case {
        int bits, ws, filled, mode;
        std::vector<uint32_t> some;  // the first entries
    } cases[] = {
        {1, 0, 2, 1, {Rgba(0, 0, 0), Rgba(255, 255, 255)}},
        {2, 0, 4, 2, {Rgba(0, 0, 0), Rgba(255, 0, 0), Rgba(0, 255, 0), Rgba(0, 0, 255)}},
        {3, 0, 8, 1, {Rgba(0, 0, 0), Rgba(255, 0, 0), Rgba(0, 255, 0), Rgba(255, 255, 0), Rgba(0, 0, 255)}},
        {4, 0, 16, 1, {Rgba(0, 0, 0)}},
        {5, 0, 27, 0, {Rgba(0, 0, 0), Rgba(0, 0, 128), Rgba(0, 0, 255), Rgba(0, 128, 0)}},
        {5, 1, 27, 0, {Rgba(0, 0, 0), Rgba(0, 0, 153), Rgba(0, 0, 255)}},
        {6, 0, 64, 0, {Rgba(0, 0, 0), Rgba(0, 0, 85), Rgba(0, 0, 170)}},
        {6, 1, 64, 0, {Rgba(0, 0, 0), Rgba(0, 0, 51), Rgba(0, 0, 204)}},
        {7, 0, 125, 0, {Rgba(0, 0, 0), Rgba(0, 0, 64), Rgba(0, 0, 128), Rgba(0, 0, 192)}},
        {7, 1, 125, 0, {Rgba(0, 0, 0), Rgba(0, 0, 51), Rgba(0, 0, 153), Rgba(0, 0, 204)}},
    };
    for (const Case& c : cases) {
        CGifObj g;
        EXPECT_EQ(g.MakeDefaultColorTbl(-1, c.bits, c.ws), c.filled) << c.bits;
        EXPECT_EQ(g.m_global.mode, c.mode) << c.bits;
        EXPECT_EQ(g.m_global.count, 1 << c.bits);
        for (size_t i = 0; i < c.some.size(); i++) {
            EXPECT_EQ(g.m_global.rgba[i], c.some[i]) << c.bits << " entry " << i;
        }
    }
    CGifObj g4;
    g4.MakeDefaultColorTbl(-1, 4, 0);
    EXPECT_EQ(g4.m_global.rgba[8], Rgba(128, 0, 0));
    EXPECT_EQ(g4.m_global.rgba[15], Rgba(192, 192, 192));
    g4.MakeDefaultColorTbl(-1, 4, 1);
    EXPECT_EQ(g4.m_global.rgba[8], Rgba(153, 0, 0));
    EXPECT_EQ(g4.m_global.rgba[15], Rgba(204, 204, 204));
    // 7-bit cube level lookup: 32 is equally far from 0 and 64 -> first.
    g4.MakeDefaultColorTbl(-1, 7, 0);
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(32, 0, 0), g4.m_global, nullptr), 0);
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(33, 0, 0), g4.m_global, nullptr), 25);
}

TEST(GifColor, WebSafeTablesAndRampsAndPrimes)
{
    CGifObj gif;
    EXPECT_EQ(CGifObj::m_WebSafeColorTbl[0], Rgba(0, 0, 0));
    EXPECT_EQ(CGifObj::m_WebSafeColorTbl[1], Rgba(0, 0, 51));
    EXPECT_EQ(CGifObj::m_WebSafeColorTbl[215], Rgba(255, 255, 255));
    EXPECT_EQ(CGifObj::m_WebSafeColorCheckTbl[25], 0);  // tie 0/51 -> first
    EXPECT_EQ(CGifObj::m_WebSafeColorCheckTbl[26], 1);
    EXPECT_EQ(CGifObj::GetWebSafeColorIndex(Rgba(255, 26, 130)), 5 * 36 + 1 * 6 + 3);

    EXPECT_EQ(gif.MakeGrayScaleColorTbl(-1, 4), 17);
    EXPECT_EQ(gif.m_global.rgba[1], Rgba(17, 17, 17));
    EXPECT_EQ(gif.m_global.rgba[15], Rgba(255, 255, 255));
    EXPECT_EQ(gif.MakeGrayScaleColorTbl(-1, 3), 36);
    EXPECT_EQ(gif.m_global.rgba[7], Rgba(252, 252, 252));
    EXPECT_EQ(gif.MakeGrayScaleColorTbl(-1, 1), 256);
    EXPECT_EQ(gif.m_global.rgba[1], Rgba(255, 255, 255));

    struct P {
        int n, want;
    } primes[] = {{2, 1}, {3, 2}, {5, 4}, {6, 5}, {10, 7}, {100, 97}, {256, 251}, {4096, 4093}, {1, 1}, {0, 1}};
    for (auto p : primes) {
        EXPECT_EQ(CGifObj::GetNearPrime(p.n), p.want) << p.n;
    }

    // The first distinct colours met, and palette transfer.
    std::vector<uint32_t> px = {Rgba(1, 2, 3), Rgba(1, 2, 3), 0x00030201u, Rgba(9, 9, 9), Rgba(7, 7, 7), Rgba(8, 8, 8)};
    uint32_t* t = gif.MakeRawColorTbl(-1, px.data(), 3, 2, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(t, t + 4),
              (std::vector<uint32_t>{Rgba(1, 2, 3), Rgba(9, 9, 9), Rgba(7, 7, 7), Rgba(8, 8, 8)}));
    std::vector<uint32_t> pal;
    EXPECT_EQ(gif.GetColorTblData(-1, pal), 4);
    pal.push_back(Rgba(4, 5, 6));
    EXPECT_EQ(gif.SetColorTblData(-1, pal), 5);
    EXPECT_EQ(gif.m_global.bits, 3);
    EXPECT_EQ(gif.m_global.count, 8);
    EXPECT_EQ(gif.m_global.rgba[4], Rgba(4, 5, 6));
    EXPECT_EQ(gif.m_global.rgba[5], 0u);
    EXPECT_EQ(gif.m_global.bgra[4], Bgra(4, 5, 6));
}

TEST(GifColor, NearestIndexAndCache)
{
    tagColorObj t;
    t.bits = 2;
    t.count = 4;
    t.mode = 1;
    t.rgba = {Rgba(0, 0, 0), Rgba(10, 0, 0), Rgba(0, 10, 0), Rgba(10, 0, 0)};
    std::vector<uint8_t> cache(size_t(1) << 24, 255);
    // (5,0,0) ties black and entry 1: the first wins; (10,0,0) matches 1
    // exactly before its duplicate 3.
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(5, 0, 0), t, cache.data()), 0);
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(10, 0, 0), t, cache.data()), 1);
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(1, 9, 0), t, cache.data()), 2);
    EXPECT_EQ(cache[0], 255);  // black never asked
    EXPECT_EQ(cache[0x00000A], 1);
    // The cache answers without a search: a planted entry is returned.
    cache[0x000005] = 3;
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(5, 0, 0), t, cache.data()), 3);
    EXPECT_EQ(CGifObj::GetColorIndex(Rgba(5, 0, 0), t, nullptr), 0);
    // Alpha does not take part.
    EXPECT_EQ(CGifObj::GetColorIndex(0x0000000Au, t, nullptr), 1);

    uint32_t px = Rgba(250, 3, 128);
    int32_t err[3] = {100, -100, 256};
    CGifObj::AddError(&px, err, 112);
    EXPECT_EQ(px, Rgba(255, 0, 240));
    int32_t err2[3] = {-17, 17, -1};
    px = Rgba(100, 100, 100);
    CGifObj::AddError(&px, err2, 16);  // (e * 16) >> 8 = e >> 4
    EXPECT_EQ(px, Rgba(98, 101, 99));
}

// Error diffusion on a 3 x 2 frame against values worked out by hand.
TEST(GifColor, DitheredIndexImage)
{
    CGifObj gif;
    int f = AddFrame(gif);
    gif.MakeDefaultColorTbl(f, 1, 0);  // black, white
    // Grey 100 everywhere (BGRA in, so red and blue are swapped first).
    std::vector<uint32_t> px(6, Bgra(100, 100, 100));
    gif.MakeImageCodeFromRawData(f, px.data(), 3, 2, 1, 0);
    // (0,0) 100 -> black, error 100: (1,0) +43, (0,1) +31, (1,1) +6.
    // (1,0) 143 -> white, error -112: (2,0) -49, (0,1) -21, (1,1) -35,
    //   (2,1) -7. (2,0) 51 -> black, error 51: (1,1) +9, (2,1) +15.
    // (0,1) 110 -> black, error 110: (1,1) +48 -> 128 -> white (127 < 128
    //   away), error -127: (2,1) -56 -> 52 -> black.
    const tagImageObj* img = gif.GetImageObj(f);
    ASSERT_EQ(img->index.size(), 6u);
    EXPECT_EQ(img->index, (std::vector<uint8_t>{0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(img->width, 3);
    EXPECT_EQ(img->height, 2);

    // Undithered: red and blue are swapped from BGRA.
    gif.MakeDefaultColorTbl(f, 3, 0);
    std::vector<uint32_t> rb = {Bgra(255, 0, 0), Bgra(0, 0, 255)};
    gif.MakeImageCodeFromRawData(f, rb.data(), 2, 1, 0, 0);
    EXPECT_EQ(gif.GetImageObj(f)->index, (std::vector<uint8_t>{1, 4}));
    // Four-colour table: components are divided by 3 before dithering.
    gif.MakeDefaultColorTbl(f, 2, 0);
    std::vector<uint32_t> red = {Bgra(255, 0, 0)};
    gif.MakeImageCodeFromRawData(f, red.data(), 1, 1, 1, 0);
    EXPECT_EQ(gif.GetImageObj(f)->index, std::vector<uint8_t>{0});  // (85,0,0) is nearer black
}

namespace {

// Error diffusion as plainly as it can be said: packed pixels changed in
// place, each pixel's error added right, lower-left, below and lower-right
// with a clamp per addition, the index from the table's own look-up.
std::vector<uint8_t> PlainDither(std::vector<uint32_t> px, int w, int h, const tagColorObj& tbl)
{
    auto comp = [](uint32_t c, int k) { return int((c >> (8 * k)) & 0xFF); };
    auto add = [&](uint32_t& p, const int e[3], int weight) {
        uint32_t out = p & 0xFF000000u;
        for (int k = 0; k < 3; k++) {
            const int v = std::clamp(comp(p, k) + ((e[k] * weight) >> 8), 0, 255);
            out |= uint32_t(v) << (8 * k);
        }
        p = out;
    };
    const int n = std::min(tbl.count, int(tbl.rgba.size()));
    std::vector<uint8_t> index(px.size());
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t& p = px[size_t(y * w + x)];
            const int idx = CGifObj::GetColorIndex(p, tbl, nullptr);
            index[size_t(y * w + x)] = uint8_t(idx);
            const uint32_t tc = idx < n ? tbl.rgba[size_t(idx)] : 0;
            const int e[3] = {comp(p, 0) - comp(tc, 0), comp(p, 1) - comp(tc, 1), comp(p, 2) - comp(tc, 2)};
            if (x + 1 < w) add(px[size_t(y * w + x + 1)], e, 112);
            if (y + 1 < h) {
                if (x > 0) add(px[size_t((y + 1) * w + x - 1)], e, 48);
                add(px[size_t((y + 1) * w + x)], e, 80);
                if (x + 1 < w) add(px[size_t((y + 1) * w + x + 1)], e, 16);
            }
        }
    }
    return index;
}

}  // namespace

// The dithered builder (bytes unpacked, a level cube quantised byte by
// byte) against the plain model, for every kind of table and for sizes
// with one row, one column and odd tails; the pixels reach both ends of
// the byte range so that the clamps act.
TEST(GifColor, DitheredBuilderMatchesThePlainModel)
{
    struct Table {
        const char* name;
        int bits;
        int webSafe;
        bool touchCube;  // a cube whose entries are no longer its levels' colours
    };
    const Table tables[] = {{"cube 8", 8, 0, false}, {"web cube 8", 8, 1, false},  {"cube 5", 5, 0, false},
                            {"cube 7", 7, 1, false}, {"changed cube", 8, 0, true}, {"list 4", 4, 0, false},
                            {"list 1", 1, 0, false}};
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5}, {64, 3}, {641, 37}};
    std::mt19937 rng(7);
    for (const Table& t : tables) {
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            std::vector<uint32_t> bgra(size_t(w * h));
            for (uint32_t& v : bgra) {
                const auto r = static_cast<uint32_t>(rng());
                // Half the pixels near black or white, the rest anywhere.
                v = 0xFF000000u | (r & 1 ? (r >> 8 & 0xFFFFFFu) : (r & 2 ? 0x0F0F0Fu & r >> 4 : 0xF0F0F0u | r >> 12));
            }
            CGifObj gif;
            const int f = AddFrame(gif);
            gif.MakeDefaultColorTbl(-1, t.bits, t.webSafe);
            if (t.touchCube) gif.m_global.rgba[100] = Rgba(1, 2, 3);
            std::vector<uint32_t> rgba(bgra.size());
            for (size_t i = 0; i < bgra.size(); i++) {
                const uint32_t c = bgra[i];
                rgba[i] = (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
            }
            gif.MakeImageCodeFromRawData(f, bgra.data(), w, h, 1, 0);
            EXPECT_EQ(gif.GetImageObj(f)->index, PlainDither(rgba, w, h, gif.m_global));
        }
    }
}

// The threaded builder equals the single-threaded one, and the grey path.
TEST(GifColor, ThreadedBuilderMatchesSingleThread)
{
    const int W = 301, H = 97;
    std::mt19937 rng(99);
    std::vector<uint32_t> rgba(size_t(W * H));
    for (uint32_t& v : rgba) {
        v = 0xFF000000u | (rng() & 0x3F3F3Fu) * 3;  // many repeats to exercise the cache
    }
    std::vector<uint32_t> bgra(rgba.size());
    for (size_t i = 0; i < rgba.size(); i++) {
        uint32_t c = rgba[i];
        bgra[i] = (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
    }
    CGifObj gif;
    int a = AddFrame(gif);
    int b = AddFrame(gif);
    gif.MakeOptimalColorTbl(-1, rgba.data(), W, H, 8, 0);
    gif.MakeImageCode(a, rgba.data(), W, H, 0, 0);
    gif.MakeImageCodeFromRawData(b, bgra.data(), W, H, 0, 0);
    EXPECT_EQ(gif.GetImageObj(a)->index, gif.GetImageObj(b)->index);
    EXPECT_GT(gif.GetLastWorkerCount(), 0);
    // Each index is the nearest entry.
    const tagColorObj& t = gif.m_global;
    for (size_t i = 0; i < rgba.size(); i += 37) {
        EXPECT_EQ(gif.GetImageObj(a)->index[i], CGifObj::GetColorIndex(rgba[i], t, nullptr));
    }
    // Grey: (g, g, g) with g from bytes 0, 1, 2 weighted .114/.587/.299.
    gif.MakeGrayScaleColorTbl(-1, 8);
    std::vector<uint32_t> one = {Rgba(200, 100, 50)};
    gif.MakeGrayScaleCode(a, one.data(), 1, 1, 0, 0, 0);
    EXPECT_EQ(gif.GetImageObj(a)->index[0], 96);  // trunc(22.9 + 58.7 + 14.9) = 96
}

TEST(GifColor, Transparency)
{
    CGifObj gif;
    int f = AddFrame(gif);
    tagColorObj& t = gif.GetImageObj(f)->local;
    std::vector<uint32_t> pal = {Rgba(0, 0, 0), Rgba(255, 0, 0), Rgba(250, 2, 0), Rgba(0, 0, 255)};
    gif.SetColorTblData(f, pal);
    ASSERT_EQ(t.count, 4);
    std::vector<uint32_t> px = {Rgba(0, 0, 0),   Rgba(255, 0, 0), Rgba(250, 2, 0), 0x00000000u,
                                Rgba(0, 0, 255), Rgba(0, 0, 255), Rgba(255, 0, 0), Rgba(0, 0, 0)};
    gif.MakeImageCode(f, px.data(), 4, 2, 0, 0);
    // Index 2 is used least (once); the colour nearest to it is entry 1.
    gif.SetTransparent(f, px.data(), 4, 2);
    const tagImageObj* img = gif.GetImageObj(f);
    EXPECT_EQ(img->transparent, 2);
    EXPECT_EQ(img->index, (std::vector<uint8_t>{0, 1, 1, 2, 3, 3, 1, 0}));
    // No pixel with alpha 0: nothing changes.
    int g = AddFrame(gif);
    gif.SetColorTblData(g, pal);
    std::vector<uint32_t> solid(4, Rgba(0, 0, 0));
    gif.MakeImageCode(g, solid.data(), 2, 2, 0, 0);
    gif.SetTransparent(g, solid.data(), 2, 2);
    EXPECT_EQ(gif.GetImageObj(g)->transparent, -1);
}

// Histogram merging and palette refinement: few colours stay exact, many
// are reduced to the table size, web-safe snapping gives web-safe colours.
TEST(GifColor, Reduction)
{
    std::vector<uint32_t> few;
    for (int i = 0; i < 1000; i++) {
        few.push_back(i % 3 == 0 ? Rgba(200, 10, 10) : i % 3 == 1 ? Rgba(10, 200, 10) : Rgba(10, 10, 200));
    }
    std::mt19937 rng(5);
    std::vector<uint32_t> many(20000);
    for (size_t i = 0; i < many.size(); i++) {
        int k = int(i % 5);
        many[i] = Rgba(k * 50 + int(rng() % 20), 255 - k * 40 - int(rng() % 20), int(rng() % 256));
    }
    for (int web = 0; web < 2; web++) {
        for (int fine = 0; fine < 2; fine++) {
            SCOPED_TRACE(std::string(fine ? "fine" : "optimal") + (web ? " web-safe" : ""));
            CGifObj gif;
            gif.SetTrace(1);
            auto make = [&](const std::vector<uint32_t>& px, int bits) {
                if (fine) {
                    gif.MakeFineColorTbl(-1, px.data(), int(px.size()), 1, bits, web);
                } else {
                    gif.MakeOptimalColorTbl(-1, px.data(), int(px.size()), 1, bits, web);
                }
            };
            make(few, 4);
            const tagColorObj& t = gif.m_global;
            ASSERT_EQ(t.count, 16);
            std::set<uint32_t> got(t.rgba.begin(), t.rgba.end());
            if (!web) {
                for (uint32_t c : {Rgba(200, 10, 10), Rgba(10, 200, 10), Rgba(10, 10, 200)}) {
                    EXPECT_TRUE(got.count(c)) << std::hex << c;
                }
            } else {
                for (uint32_t c : {Rgba(204, 0, 0), Rgba(0, 204, 0), Rgba(0, 0, 204)}) {
                    EXPECT_TRUE(got.count(c)) << std::hex << c;
                }
                // Supplemented to the full table with distinct web-safe colours.
                std::set<uint32_t> ws(CGifObj::m_WebSafeColorTbl, CGifObj::m_WebSafeColorTbl + 216);
                EXPECT_EQ(got.size(), 16u);
                for (uint32_t c : got) {
                    EXPECT_TRUE(ws.count(c)) << std::hex << c;
                }
            }
            make(many, 5);
            ASSERT_EQ(t.count, 32);
            std::set<uint32_t> distinct(t.rgba.begin(), t.rgba.end());
            EXPECT_GE(distinct.size(), 24u);
            // Mean error per pixel well below that of black-and-white.
            double sum = 0;
            for (uint32_t c : many) {
                int i = CGifObj::GetColorIndex(c, t, nullptr);
                uint32_t p = t.rgba[size_t(i)];
                for (int k = 0; k < 3; k++) {
                    int d = int((c >> (8 * k)) & 0xFF) - int((p >> (8 * k)) & 0xFF);
                    sum += d * d;
                }
            }
            EXPECT_LT(sum / double(many.size()), web ? 2000.0 : 600.0);
            if (!fine) {
                EXPECT_NE(gif.GetTraceText().find(" Goal = 32 Color\n -->Color Num is Reduced to 32\n"),
                          std::string::npos);
            }
        }
    }
}

// Streamed refinement over frames equals the one-call form on the same
// pixels (BGRA in, swapped first).
TEST(GifColor, StreamedRefinementMatchesOneCall)
{
    std::mt19937 rng(11);
    std::vector<uint32_t> rgba(6000);
    for (uint32_t& v : rgba) {
        v = Rgba(int(rng() % 64) * 4, int(rng() % 32) * 8, int(rng() % 16) * 16);
    }
    std::vector<uint32_t> bgra(rgba.size());
    for (size_t i = 0; i < rgba.size(); i++) {
        uint32_t c = rgba[i];
        bgra[i] = (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
    }
    CGifObj one;
    one.MakeFineColorTbl(-1, rgba.data(), 100, 60, 6, 0);
    CGifObj streamed;
    streamed.StartMakeFineColorTbl(-1, 6);
    streamed.CountColorNum(bgra.data(), 100, 30);
    streamed.CountColorNum(bgra.data() + 3000, 100, 30);
    streamed.FinishCountColorNum(-1);
    streamed.AddToImageCell(bgra.data(), 100, 30);
    streamed.AddToImageCell(bgra.data() + 3000, 100, 30);
    streamed.FinishMakeFineColorTbl(-1);
    EXPECT_EQ(one.m_global.rgba, streamed.m_global.rgba);
    EXPECT_EQ(std::set<uint32_t>(one.m_global.rgba.begin(), one.m_global.rgba.end()).size(), 64u);
}
