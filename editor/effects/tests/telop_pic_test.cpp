// Picture composition: the fade, clipping, row placement of stills and
// movies in both row orders, per-pixel alpha of "ZEM8" movies and the
// frame a movie item shows; the ".zeol" list file's exact bytes, its round
// trip, the old binary form and a table of damaged files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AviFile.h"
#include "TelopPic.h"

using namespace zemcut;

namespace {

constexpr uint32_t kGrey = 0xff404040u;

// The item only borrows the pixels, so the array must outlive it. Both fades stay 0 from the empty
// initializer, which means fully drawn for the whole span.
tagTelopPicItem Still(uint32_t* pixels, int32_t cx, int32_t cy, int32_t x, int32_t y, double start, double end)
{
    tagTelopPicItem it{};
    it.kind = 0;
    it.picture = pixels;
    it.cx = cx;
    it.cy = cy;
    it.x = x;
    it.y = y;
    it.start = start;
    it.end = end;
    return it;
}

std::vector<uint32_t> Frame(int32_t cx, int32_t cy, uint32_t v = kGrey)
{
    return std::vector<uint32_t>(static_cast<size_t>(cx) * cy, v);
}

// Rows of the frame (counted from the top) that hold `v` anywhere.
std::vector<int32_t> RowsWith(const std::vector<uint32_t>& f, int32_t cx, int32_t cy, uint32_t v, bool bottomUp)
{
    std::vector<int32_t> rows;
    for (int32_t r = 0; r < cy; ++r) {
        // In a bottom-up frame the top row is the last in memory: with cy = 12, row 5 from the top
        // is memory row 6. Results are in rows from the top, so one expectation serves both
        // orders.
        const int32_t mem = bottomUp ? cy - 1 - r : r;
        for (int32_t x = 0; x < cx; ++x)
            if (f[static_cast<size_t>(mem) * cx + x] == v) {
                rows.push_back(r);
                break;
            }
    }
    return rows;
}

// Compares the three colour bytes and ignores alpha. The tolerance applies to each channel by
// itself, not to their sum.
bool Near(uint32_t a, uint32_t b, int tol)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)) > tol) return false;
    return true;
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/telop_pic_XXXXXX";
        m_Path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~TempDir() { std::filesystem::remove_all(m_Path); }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// ASSERT_NE needs a function that returns void and leaves only this one; the calling test goes on
// and fails at its own checks.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Reads in blocks until fread returns 0. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path)
{
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

}  // namespace

TEST(TelopPic, StillsBlendFadeClipAndPlace)
{
    const int32_t CX = 16, CY = 12;
    uint32_t red[4] = {0xffff0000u, 0xffff0000u, 0xffff0000u, 0xffff0000u};
    // Opaque and fully drawn: a copy. Alpha 0: the frame stays.
    {
        auto f = Frame(CX, CY);
        tagTelopPicItem it = Still(red, 2, 2, 3, 4, 0.0, 10.0);
        ComposeTelopPic({1, &it}, f.data(), CX, CY, 5.0, false);
        EXPECT_EQ(f[4 * CX + 3], 0xffff0000u);
        EXPECT_EQ(f[5 * CX + 4], 0xffff0000u);
        // The still covers columns 3 and 4, so column 5 is the first one to its right and must
        // keep the grey.
        EXPECT_EQ(f[4 * CX + 5], kGrey);
        uint32_t clear[4] = {0x00ffffffu, 0x00ffffffu, 0x00ffffffu, 0x00ffffffu};
        // The clear still goes over the red one drawn just before, in the same frame and place, so
        // the pixel must still be red, not grey.
        tagTelopPicItem see = Still(clear, 2, 2, 3, 4, 0.0, 10.0);
        ComposeTelopPic({1, &see}, f.data(), CX, CY, 5.0, false);
        EXPECT_EQ(f[5 * CX + 4], 0xffff0000u);
    }
    // Fades: one second into a fade-in of 2 s the weight is 127.
    struct FadeCase {
        // The item runs from 0 to 10. At 9 with a fade-out of 4 s, 1 s is left: 1 / 4 = 0.25. At 1
        // with both fades, the fade-in gives 0.5 and the fade-out has not begun. A fade of length
        // 0 gives full strength even at the exact start and end, while a real fade-in starts from
        // 0.
        double t, fadeIn, fadeOut, f;
    } fades[] = {{1.0, 2.0, 0.0, 0.5}, {9.0, 0.0, 4.0, 0.25}, {1.0, 2.0, 4.0, 0.5}, {5.0, 2.0, 4.0, 1.0},
                 {0.0, 0.0, 0.0, 1.0}, {10.0, 0.0, 0.0, 1.0}, {0.0, 2.0, 0.0, 0.0}};
    for (const FadeCase& c : fades) {
        tagTelopPicItem it = Still(red, 2, 2, 0, 0, 0.0, 10.0);
        it.fadeIn = c.fadeIn;
        it.fadeOut = c.fadeOut;
        EXPECT_DOUBLE_EQ(TelopFade(it, c.t), c.f) << c.t;
    }
    {
        auto f = Frame(CX, CY);
        tagTelopPicItem it = Still(red, 2, 2, 0, 0, 0.0, 10.0);
        it.fadeIn = 2.0;
        ComposeTelopPic({1, &it}, f.data(), CX, CY, 1.0, false);
        // Each share is cut on its own. Red is 64 x 128 / 255 = 32 plus 127, which makes 159;
        // green and blue get only the 32 from the grey frame.
        const uint32_t d = 0x40, s = 0xff, a = 127;
        const uint32_t r = (d * (255 - a)) / 255 + (s * a) / 255, g = (d * (255 - a)) / 255;
        EXPECT_EQ(f[0], 0xff000000u | r << 16 | g << 8 | g);
    }
    // A still at y = 5 covers rows 5 and 6 from the top in both row orders.
    for (bool reverse : {false, true}) {
        auto f = Frame(CX, CY);
        tagTelopPicItem it = Still(red, 2, 2, 1, 5, 0.0, 10.0);
        ComposeTelopPic({1, &it}, f.data(), CX, CY, 1.0, reverse);
        EXPECT_EQ(RowsWith(f, CX, CY, 0xffff0000u, reverse), (std::vector<int32_t>{5, 6})) << reverse;
    }
    // Drawn at t = end, not after, not before start.
    for (double t : {10.0, 10.001, -0.001}) {
        auto f = Frame(CX, CY);
        tagTelopPicItem it = Still(red, 2, 2, 0, 0, 0.0, 10.0);
        ComposeTelopPic({1, &it}, f.data(), CX, CY, t, false);
        // The end belongs to the span: a still is drawn at exactly 10.0 and is gone a millisecond
        // later.
        EXPECT_EQ(f[0] == 0xffff0000u, t == 10.0) << t;
    }
}

TEST(TelopPic, ItemsOutsideTheFrameAreClippedOrSkipped)
{
    // The still is wider than the frame, so it can hang over either side. At x = -10 its last 2
    // columns show, at x = 3 its first 5; -20 ends left of the frame and 8 starts just right of
    // it. With y = 1 all 3 rows fit. In the last rows, adding the size to INT32_MAX would overflow
    // 32 bits, so a wrapped sum could pass for a visible position.
    const int32_t CX = 8, CY = 6, W = 12, H = 3;
    std::vector<uint32_t> big(static_cast<size_t>(W) * H, 0xff00ff00u);
    struct Case {
        int32_t x, y;
        int32_t greenRowCells;  // green pixels expected in each covered row
    } cases[] = {{-10, 1, 2},
                 {3, 1, 5},
                 {-20, 1, 0},
                 {8, 1, 0},
                 {2147483000, -2147483000, 0},
                 {-2147483000, 2147483000, 0},
                 {INT32_MAX, INT32_MAX, 0},
                 {INT32_MIN, INT32_MIN, 0}};
    for (const Case& c : cases)
        for (bool reverse : {false, true}) {
            auto f = Frame(CX, CY);
            tagTelopPicItem it = Still(big.data(), W, H, c.x, c.y, 0.0, 1.0);
            ComposeTelopPic({1, &it}, f.data(), CX, CY, 0.5, reverse);
            int32_t green = 0;
            // Each comparison adds 1 or 0, so the total is the visible columns times the 3 rows,
            // for example 2 x 3 = 6 at x = -10.
            for (uint32_t p : f) green += p == 0xff00ff00u;
            EXPECT_EQ(green, c.greenRowCells * H) << c.x << "," << c.y << " " << reverse;
        }
    // A still with no pixels is skipped.
    auto f = Frame(CX, CY);
    tagTelopPicItem none = Still(nullptr, 4, 4, 0, 0, 0.0, 1.0);
    ComposeTelopPic({1, &none}, f.data(), CX, CY, 0.5, false);
    EXPECT_EQ(f, Frame(CX, CY));
}

namespace {

// A movie of `frames` w x h frames at 10 fps; frame i is grey level 20 + 20 i
// (alpha 0 on its left half when `alphaLeft`).
bool WriteStripeMovie(const std::string& path, int32_t codec, int32_t w, int32_t h, int32_t frames, bool alphaLeft)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, 10.0, codec, 90, 0, 0, 0, 0, 0, 1)) return false;
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t g = static_cast<uint32_t>(20 + 20 * i);
        std::vector<uint32_t> f(static_cast<size_t>(w) * h, 0xff000000u | g << 16 | g << 8 | g);
        // Clearing the top byte leaves the grey in the colour bytes, so only a reader that honours
        // alpha hides the left half.
        if (alphaLeft)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w / 2; ++x) f[static_cast<size_t>(y) * w + x] &= 0x00ffffffu;
        avi.WriteZEMVideo(f.data(), 1);
    }
    // The movie counts as written only when closing succeeds too, so callers can rely on a
    // finished file.
    return avi.CloseZEM() == 0;
}

// Repeats the grey that WriteStripeMovie gives frame i: frame 3 is 80. Up to i = 11 the value fits
// a byte; beyond that it would spill into the next channel.
uint32_t GreyOf(int32_t i)
{
    const uint32_t g = static_cast<uint32_t>(20 + 20 * i);
    return 0xff000000u | g << 16 | g << 8 | g;
}

}  // namespace

TEST(TelopPic, MovieItemsShowTheirFrameOneRowLower)
{
    TempDir dir;
    const int32_t CX = 16, CY = 12, W = 4, H = 2;
    // Codec 8 is the one written with a transparent left half. Codec 1 gets opaque frames and must
    // show both halves.
    for (int32_t codec : {1, 8}) {
        const std::string path = dir / ("m" + std::to_string(codec) + ".zem");
        ASSERT_TRUE(WriteStripeMovie(path, codec, W, H, 8, codec == 8));
        tagTelopPicItem it{};
        SetTelopItemPath(it, path.c_str());
        it.kind = 1;
        it.x = 2;
        it.y = 5;
        // Movie time counts from the item's start, not from the start of the timeline, so a start
        // other than 0 tells the two apart.
        it.start = 2.0;
        it.end = 20.0;
        // Opening fills in the movie pointer and the size; the test sets only the path, the kind,
        // the place and the span.
        OpenTelopPicItems(&it, 1);
        ASSERT_NE(it.movie, nullptr);
        ASSERT_EQ(it.cx, W);
        for (bool reverse : {false, true})
            for (int32_t frameNo : {0, 3, 6}) {
                auto f = Frame(CX, CY, 0xff000000u);
                // The extra 0.05 s is half a frame at 10 fps, so the time falls mid-frame and
                // rounding cannot tip it into a neighbour: 0.35 s after the start is 3.5 frames,
                // which shows frame 3.
                ComposeTelopPic({1, &it}, f.data(), CX, CY, 2.0 + frameNo / 10.0 + 0.05, reverse);
                const uint32_t want = GreyOf(frameNo);
                // Rows y + 1 .. y + cy from the top; the right half always
                // shows, the left half only without per-pixel alpha.
                for (int32_t r = 0; r < CY; ++r)
                    for (int32_t x = 0; x < CX; ++x) {
                        const int32_t mem = reverse ? CY - 1 - r : r;
                        const uint32_t p = f[static_cast<size_t>(mem) * CX + x];
                        // A still at y = 5 with two rows would cover rows 5 and 6; the movie
                        // covers 6 and 7.
                        const bool inside = r >= 6 && r <= 7 && x >= 2 && x < 2 + W;
                        const bool shows = inside && (codec != 8 || x >= 2 + W / 2);
                        if (shows)
                            EXPECT_TRUE(Near(p, want, 4))
                                << codec << " " << reverse << " " << frameNo << std::hex << " " << p << " " << want;
                        else
                            EXPECT_EQ(p, 0xff000000u) << codec << " r" << r << " x" << x;
                    }
            }
        // The item is copied into a new[] array, the form in which a list load hands over its
        // items. The copy carries the movie pointer, so `it` must not be used after this.
        FreeTelopPicItems(new tagTelopPicItem[1]{it}, 1);
    }
}

// ---------------------------------------------------------------- list file

TEST(TelopPicList, WritesExactBytesAndReadsThemBack)
{
    TempDir dir;
    tagTelopPicItem items[2]{};
    SetTelopItemPath(items[0], "/pics/ロゴ.png");
    items[0].start = 1.5;
    items[0].end = 99999.0;
    items[0].x = -3;
    items[0].y = 7;
    SetTelopItemPath(items[1], "/movies/a.zem");
    items[1].kind = 1;
    items[1].start = 10.0;
    items[1].end = 40.25;
    items[1].fadeIn = 0.5;
    // With three decimals this is written as 1.000, so it reads back as exactly 1.0.
    items[1].fadeOut = 1.0005;
    items[1].x = 2147483647;
    // 2147483648 does not fit an int, so the smallest value is written as a subtraction.
    items[1].y = -2147483647 - 1;
    const std::string path = dir / "list.zeol";
    ASSERT_TRUE(SaveTelopPicListFile(path.c_str(), 2, items));
    // After ">" come the kind, start, end, fade-in, fade-out, x and y, each followed by a colon.
    // Times have three decimals, positions are whole numbers.
    const std::string want = std::string("- ZE-ムービーカッター Video Composition List Ver1.00 -\n") +
                             "2\n#/pics/ロゴ.png\n>0:1.500:99999.000:0.000:0.000:-3:7:\n" +
                             "#/movies/a.zem\n>1:10.000:40.250:0.500:1.000:2147483647:-2147483648:\n";
    EXPECT_EQ(ReadBytes(path), want);
    // This counts bytes, not characters: each katakana in the header takes three bytes in UTF-8.
    EXPECT_EQ(want.find('\n'), 62u);

    // The outputs start with values the load must replace, so one it left alone would show.
    int32_t n = -1;
    tagTelopPicItem* got = nullptr;
    bool old = true;
    std::vector<std::string> missing;
    // Neither file exists. Each is reported through the callback, in list order, yet the load
    // succeeds and keeps both items.
    ASSERT_TRUE(LoadTelopPicListFile(path.c_str(), &n, &got, &old, [&](const char* p) { missing.emplace_back(p); }));
    ASSERT_EQ(n, 2);
    EXPECT_FALSE(old);
    EXPECT_EQ(missing, (std::vector<std::string>{"/pics/ロゴ.png", "/movies/a.zem"}));
    EXPECT_STREQ(got[0].path, "/pics/ロゴ.png");
    EXPECT_EQ(got[1].kind, 1);
    EXPECT_EQ(got[0].x, -3);
    EXPECT_EQ(got[1].x, 2147483647);
    EXPECT_EQ(got[1].y, -2147483647 - 1);
    EXPECT_DOUBLE_EQ(got[1].end, 40.25);
    EXPECT_DOUBLE_EQ(got[1].fadeOut, 1.0);
    // Loading only reads the list. Pictures and movies stay null until OpenTelopPicItems, so a
    // plain delete[] is enough here.
    EXPECT_EQ(got[0].picture, nullptr);
    EXPECT_EQ(got[1].movie, nullptr);
    delete[] got;
    EXPECT_EQ(TelopMissingFileText("/x/y.png"), "以下のファイルの読み込みに失敗しました\n/x/y.png");
    EXPECT_EQ(TelopItemName(items[0]), "ロゴ.png");
    tagTelopPicItem bare{};
    SetTelopItemPath(bare, "abc");
    EXPECT_EQ(TelopItemName(bare), "bc");
}

namespace {

// Builds one fixed-size binary record: 1024 bytes of path, then the kind, x and y as 4-byte
// integers, then the times as 8-byte doubles in the machine's byte order. Bytes 1036 to 1039 stay
// zero, a gap that puts the doubles on a multiple of 8. Without `terminate` the path field is
// filled to its last byte and holds no zero.
std::string OldRecord(const std::string& path, int32_t kind, int32_t x, int32_t y, double start, double end,
                      bool terminate = true)
{
    std::string r(kTelopOldRecordBytes, '\0');
    std::memcpy(r.data(), path.data(), std::min<size_t>(path.size(), 1024));
    if (!terminate) std::memset(r.data() + path.size(), 'p', 1024 - path.size());
    auto put = [&r](size_t at, const void* v, size_t n) { std::memcpy(r.data() + at, v, n); };
    put(1024, &kind, 4);
    put(1028, &x, 4);
    put(1032, &y, 4);
    put(1040, &start, 8);
    put(1048, &end, 8);
    put(1056, &start, 8);  // not used: the fades stay 0
    return r;
}

// The magic is copied by its length, not up to a zero byte, and the count follows directly as 4
// raw bytes.
std::string OldHead(int32_t count)
{
    std::string h(kTelopOldMagic, kTelopOldMagicBytes);
    h.append(reinterpret_cast<const char*>(&count), 4);
    return h;
}

}  // namespace

TEST(TelopPicList, ReadsOldBinaryLists)
{
    TempDir dir;
    const std::string path = dir / "old.zeol";
    // The second record has a path field with no ending zero. The reader keeps 1023 characters and
    // ends the string itself. Its kind of 3 comes back as it is, neither refused nor mapped to a
    // known one.
    WriteBytes(path, OldHead(2) + OldRecord("/a/pic.png", 0, 5, -6, 1.25, 9.5) +
                         OldRecord("/a/", 3, 100, 200, 2.0, 3.0, false));
    int32_t n = 0;
    tagTelopPicItem* got = nullptr;
    bool old = false;
    int missing = 0;
    ASSERT_TRUE(LoadTelopPicListFile(path.c_str(), &n, &got, &old, [&](const char*) { ++missing; }));
    EXPECT_TRUE(old);
    EXPECT_EQ(missing, 0);  // an old list does not check its files
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(got[0].path, "/a/pic.png");
    EXPECT_EQ(got[0].x, 5);
    EXPECT_EQ(got[0].y, -6);
    EXPECT_DOUBLE_EQ(got[0].start, 1.25);
    EXPECT_DOUBLE_EQ(got[0].end, 9.5);
    // The record holds 1.25 at offset 1056, right after the end time, so a reader that took it for
    // a fade would fail here.
    EXPECT_EQ(got[0].fadeIn, 0.0);
    EXPECT_EQ(got[0].fadeOut, 0.0);
    EXPECT_EQ(got[1].kind, 3);
    EXPECT_EQ(std::strlen(got[1].path), 1023u);
    delete[] got;
}

TEST(TelopPicList, DamagedListsFailWithoutTouchingTheOutputs)
{
    TempDir dir;
    const std::string header = std::string(kTelopListHeader) + "\n";
    const std::string rec = OldRecord("/p.png", 0, 0, 0, 0.0, 1.0);
    // The huge counts stand before little or no data: the load has to fail on them and cannot take
    // the number at its word. In "missing item" and "old record cut short" the first item is
    // complete, yet it is not handed over either: a list loads whole or not at all.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header with CR", std::string(kTelopListHeader) + "\r\n0\n"},
        {"header only", header},
        {"count not a number", header + "x\n"},
        {"negative count", header + "-1\n"},
        {"huge count", header + "1000000000\n#a\n>0:\n"},
        {"count over 32 bits", header + "99999999999\n"},
        {"missing item", header + "2\n#/a\n>0:0:1:0:0:0:0:\n"},
        {"no > line", header + "1\n#/a\n#/b\n"},
        {"line too long", header + "1\n#" + std::string(5000, 'a') + "\n>0:\n"},
        {"other header", "- ZE-ムービーカッター Zoom List Ver1.00 -\n0\n"},
        {"old without LF in 4096 bytes", OldHead(4) + std::string(4978, 'x')},
        {"old record cut short", OldHead(2) + rec + rec.substr(0, 1000)},
        {"old count -1", OldHead(-1) + rec},
        {"old count 1e9", OldHead(1000000000) + rec},
        {"old magic cut", std::string(kTelopOldMagic, 17) + "\n"},
    };
    for (const Case& c : cases) {
        // Each case writes over the same file; opening with "wb" empties it first, so nothing of a
        // longer case before it remains.
        const std::string path = dir / "bad.zeol";
        WriteBytes(path, c.bytes);
        int32_t n = 77;
        // The address of `n` stands in as a value no load would return. It is only compared, not
        // followed.
        tagTelopPicItem* got = reinterpret_cast<tagTelopPicItem*>(&n);
        bool old = false;
        EXPECT_FALSE(LoadTelopPicListFile(path.c_str(), &n, &got, &old)) << c.name;
        EXPECT_EQ(n, 77) << c.name;
        EXPECT_EQ(got, reinterpret_cast<tagTelopPicItem*>(&n)) << c.name;
    }
    // A file that does not exist fails too, here with null for every output.
    EXPECT_FALSE(LoadTelopPicListFile((dir / "none.zeol").c_str(), nullptr, nullptr, nullptr));
}

TEST(TelopPicList, LongPathsAreCutOnACharacterBoundaryAndTheRestLoads)
{
    TempDir dir;
    // Ends at 1501 bytes, the slash and 500 characters, well over what an item's path can hold.
    std::string longPath = "/";
    while (longPath.size() < 1500) longPath += "あ";  // three bytes each
    const std::string path = dir / "long.zeol";
    // The second item names the list file itself, which exists, so only the first is reported
    // missing.
    WriteBytes(path, std::string(kTelopListHeader) + "\n2\n#" + longPath + "\n>0:1:2:0:0:0:0:\n#" + path +
                         "\n>1:3:4:0.5:0.5:1:2:\n");
    int32_t n = 0;
    tagTelopPicItem* got = nullptr;
    std::vector<std::string> missing;
    ASSERT_TRUE(LoadTelopPicListFile(path.c_str(), &n, &got, nullptr, [&](const char* p) { missing.push_back(p); }));
    ASSERT_EQ(n, 2);
    const size_t len = std::strlen(got[0].path);
    // Only 1021 satisfies all three checks: the slash and 340 characters of three bytes. One more
    // character would need 1024 bytes, over the limit of 1023.
    EXPECT_LE(len, 1023u);
    EXPECT_GT(len, 1019u);
    EXPECT_EQ((len - 1) % 3, 0u);  // whole characters after the "/"
    EXPECT_EQ(std::string(got[0].path), longPath.substr(0, len));
    ASSERT_EQ(missing.size(), 1u);
    // The callback gets the path as cut, the same text the item keeps.
    EXPECT_EQ(missing[0], got[0].path);
    EXPECT_STREQ(got[1].path, path.c_str());
    EXPECT_DOUBLE_EQ(got[1].fadeIn, 0.5);
    EXPECT_EQ(got[1].y, 2);
    // The cut item opens nothing and is skipped when composing.
    OpenTelopPicItems(got, n);
    EXPECT_EQ(got[0].picture, nullptr);
    uint32_t px[4] = {1, 2, 3, 4};
    // At 1.5 the first item is inside its span of 1 to 2, so only its lack of a picture keeps it
    // from being drawn. The second does not start until 3.
    ComposeTelopPic({n, got}, px, 2, 2, 1.5, false);
    EXPECT_EQ(px[0], 1u);
    FreeTelopPicItems(got, n);
}

TEST(TelopPic, AddedItemTimes)
{
    struct Case {
        // m0 and m1 are the marks, with -1 for one not set. With both set the item starts at m0
        // and ends at m1 or after its own length, whichever comes first: 10 + 30 = 40 comes before
        // 100. Otherwise it starts at `cur` and runs for `len`. Both times are held to
        // kTelopMaxSec, so a still at 12.5 ends there and not 12.5 s beyond it.
        double m0, m1, cur, len, start, end;
    } cases[] = {
        {-1, -1, 12.5, kTelopMaxSec, 12.5, kTelopMaxSec},  // a still without marks
        {10, 100, 0, 30, 10, 40},                          // movie shorter than the marks
        {10, 20, 0, 30, 10, 20},                           // movie longer
        {10, -1, 3, 30, 3, 33},                            // one mark is no range
        {100000, 200000, 0, 30, kTelopMaxSec, kTelopMaxSec},
    };
    for (const Case& c : cases) {
        // No case expects -7, so an output left unwritten would show.
        double s = -7, e = -7;
        TelopItemTimes(c.m0, c.m1, c.cur, c.len, &s, &e);
        EXPECT_DOUBLE_EQ(s, c.start) << c.m0 << " " << c.m1;
        EXPECT_DOUBLE_EQ(e, c.end) << c.m0 << " " << c.m1;
    }
}

TEST(TelopPic, MovieBufferFollowsTheFramesNotTheMainHeader)
{
    TempDir dir;
    const std::string path = dir / "lying.zem";
    ASSERT_TRUE(WriteStripeMovie(path, 1, 16, 8, 3, false));
    // The main header claims a picture of 2 x 2.
    std::string bytes = ReadBytes(path);
    const size_t avih = bytes.find("avih");
    ASSERT_NE(avih, std::string::npos);
    const int32_t two = 2;
    // In an AVI file the chunk name and its size take 8 bytes, and the main header holds the width
    // at byte 32 and the height at byte 36.
    std::memcpy(bytes.data() + avih + 8 + 32, &two, 4);
    std::memcpy(bytes.data() + avih + 8 + 36, &two, 4);
    WriteBytes(path, bytes);
    tagTelopPicItem it{};
    SetTelopItemPath(it, path.c_str());
    it.kind = 1;
    it.end = 10.0;
    OpenTelopPicItems(&it, 1);
    ASSERT_NE(it.movie, nullptr);
    EXPECT_EQ(it.cx, 16);
    EXPECT_EQ(it.cy, 8);
    auto f = Frame(32, 32, 0xff000000u);
    // 0.15 s is the middle of frame 1 at 10 fps, since the start is 0.
    ComposeTelopPic({1, &it}, f.data(), 32, 32, 0.15, false);
    // A movie at y = 0 begins in row 1, so its first pixel is at 1 x 32. Frame 1 has the grey 40.
    EXPECT_TRUE(Near(f[1 * 32], GreyOf(1), 4));
    FreeTelopPicItems(new tagTelopPicItem[1]{it}, 1);
}
