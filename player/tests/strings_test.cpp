// The player's text helpers: display names, Shift-JIS and UTF-16LE.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PlayerStrings.h"

using namespace zemplayer;

namespace {

TEST(PlayerStrings, MakeDispName)
{
    std::string longLink = "xy";
    for (int i = 0; i < 340; ++i) longLink += "動";  // 2 + 1020 bytes
    longLink += "a";                                 // 1023 bytes, not ending in ".zelnk"
    struct Row {
        std::string name;
        int isLink;
        std::string shown;
    };
    const Row rows[] = {
        {"a.zelnk", 1, "<a>"},
        {".zelnk", 1, "<.zelnk>"},  // 6 bytes: too short to lose the extension
        {"動画.zelnk", 1, "<動画>"},
        {"a.zelnk.zem", 1, "<a.zelnk.zem>"},
        {"a.zelnk", 0, "a.zelnk"},
        {"動画.zem", 0, "動画.zem"},
        {"", 0, ""},
        // "<", the name and ">" fit in 1023 bytes only when the name is cut
        // to 1021 bytes, which ends inside the 340th character: it goes whole.
        {longLink, 1, "<" + longLink.substr(0, 2 + 339 * 3) + ">"},
    };
    for (const Row& r : rows) {
        const char* shown = MakeDispName(r.name.c_str(), r.isLink);
        EXPECT_EQ(std::string(shown), r.shown) << r.name.size() << " bytes: " << r.name.substr(0, 40);
        EXPECT_LT(strlen(shown), 1024u);
    }
}

TEST(PlayerStrings, ShiftJisRoundTripsJapaneseNames)
{
    struct Row {
        const char* utf8;
        std::string sjis;
    };
    const Row rows[] = {
        {"ZEMPlayer", "ZEMPlayer"},
        {"あ", "\x82\xA0"},
        {"動画ファイル", "\x93\xAE\x89\xE6\x83\x74\x83\x40\x83\x43\x83\x8B"},
        {"ｶﾅ", "\xB6\xC5"},          // half-width katakana: one byte each
        {"①Ⅱ", "\x87\x40\x87\x55"},  // the code page's own additions
        {"居間のＰＣ", "\x8B\x8F\x8A\xD4\x82\xCC\x82\x6F\x82\x62"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(std::string(Utf8ToSjis(r.utf8)), r.sjis) << r.utf8;
        EXPECT_EQ(std::string(SjisToUtf8(r.sjis.c_str())), r.utf8) << r.utf8;
    }
    EXPECT_STREQ(Utf8ToSjis("a😀b"), "a?b") << "a character the code page lacks";
    EXPECT_STREQ(Utf8ToSjis("a\xFF"
                            "b"),
                 "a?b")
        << "a byte that is no UTF-8";
}

TEST(PlayerStrings, Utf16leRoundTripsAndMeasures)
{
    const char* names[] = {"", "movie.zem", "日本語のパス\\ファイル名.zem", "絵文字😀と𠮷"};
    for (const char* name : names) {
        const uint16_t* wide = Utf8ToUtf16le(name);
        std::vector<uint16_t> copy(static_cast<size_t>(Utf16Len(wide)) + 1, 0xFFFF);
        Utf16Copy(copy.data(), wide);
        EXPECT_EQ(copy.back(), 0);
        EXPECT_STREQ(Utf16leToUtf8(copy.data()), name);

        // The caller-buffer form: no terminator, 2 bytes per unit, from an
        // unaligned place (names arrive inside packets).
        std::vector<uint8_t> buf(2 * strlen(name) + 3, 0xEE);
        int bytes = -1;
        Utf8ToUtf16leBuf(name, buf.data() + 1, &bytes);
        EXPECT_EQ(bytes, 2 * Utf16Len(wide));
        EXPECT_EQ(memcmp(buf.data() + 1, wide, static_cast<size_t>(bytes)), 0);
        buf[1 + bytes] = 0;
        buf[2 + bytes] = 0;
        EXPECT_STREQ(Utf16leToUtf8(buf.data() + 1), name);
    }
    EXPECT_EQ(Utf16Len(Utf8ToUtf16le("絵文字😀")), 5) << "a surrogate pair is two units";

    const uint8_t lone[] = {'a', 0, 0x00, 0xD8, 'b', 0, 0x00, 0xDC, 0, 0};  // unpaired high, then low
    EXPECT_STREQ(Utf16leToUtf8(lone), "a\xEF\xBF\xBD"
                                      "b\xEF\xBF\xBD");
    const uint8_t trailingHigh[] = {'a', 0, 0x3D, 0xD8, 0, 0};
    EXPECT_STREQ(Utf16leToUtf8(trailingHigh), "a\xEF\xBF\xBD");
}

TEST(PlayerStrings, SmallHelpers)
{
    char dst[16];
    EXPECT_EQ(StrCopyLen("abc", dst), 4);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(StrCopyLen("", dst), 1);
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_TRUE(IsPathSeparator('\\'));
    EXPECT_FALSE(IsPathSeparator(':'));
    EXPECT_FALSE(IsPathSeparator(0));
}

// The network threads and the command thread convert at the same time: a
// result stays as it was while another thread converts.
TEST(PlayerStrings, EachThreadKeepsItsOwnResult)
{
    const char* mine = MakeDispName("mine.zelnk", 1);
    const char* sjis = Utf8ToSjis("あ");
    const char* utf8 = Utf16leToUtf8(Utf8ToUtf16le("自分"));
    std::thread other([] {
        for (int i = 0; i < 1000; ++i) {
            MakeDispName("other.zelnk", 1);
            Utf8ToSjis("い");
            Utf16leToUtf8(Utf8ToUtf16le("他人"));
        }
    });
    other.join();
    EXPECT_STREQ(mine, "<mine>");
    EXPECT_STREQ(sjis, "\x82\xA0");
    EXPECT_STREQ(utf8, "自分");
}

}  // namespace
