/*
 * These tests fix the edge behaviour of the small text, path, buffer and text grid helpers: what
 * they return for empty or missing parts, where they cut, and what they leave in the destination.
 * Most work on caller-supplied buffers, so many cases sit right at a size limit. Tables of inputs
 * and expected results drive the larger groups.
 */
#include "StrUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BufUtil.h"
#include "PathUtil.h"
#include "TextGrid.h"

namespace {

std::vector<std::string> Split(const char* text, int max = 128)
{
    // SplitWords takes a writable line, so the literal is copied together with its NUL. The words
    // are turned into strings before this buffer goes away.
    std::vector<char> line(text, text + strlen(text) + 1);
    char* words[128];
    // The pointer array has 128 entries, so max must not exceed that.
    int n = SplitWords(line.data(), words, max);
    return std::vector<std::string>(words, words + n);
}

TEST(SplitWords, QuotesGroupWordsAndAllSpacesSeparate)
{
    struct Case {
        const char* line;
        int max;
        // Quotes are removed from the words, a quoted empty string still counts as a word, and
        // words beyond max are dropped.
        std::vector<std::string> words;
    } cases[] = {
        {"name \"My Server\" 8080", 128, {"name", "My Server", "8080"}},
        {"  a\t\tb\r\n", 128, {"a", "b"}},
        {"a\vb\fc", 128, {"a", "b", "c"}},
        {"\"\" x", 128, {"", "x"}},
        {"a b c d", 2, {"a", "b"}},
        {"", 128, {}},
        {"   ", 128, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.line, c.max), c.words) << c.line;
}

TEST(GetWordAt, WordsByIndexAndCutAtSize)
{
    char dst[64];
    // The result counts the word and its NUL, so "bc" gives 3 and a missing word gives 1 with an
    // empty destination.
    EXPECT_EQ(GetWordAt("  a\tbc  d", 1, dst, sizeof(dst)), 3);
    EXPECT_STREQ(dst, "bc");
    EXPECT_EQ(GetWordAt("  a\tbc  d", 2, dst, sizeof(dst)), 2);
    EXPECT_STREQ(dst, "d");
    EXPECT_EQ(GetWordAt("  a\tbc  d", 3, dst, sizeof(dst)), 1);
    EXPECT_STREQ(dst, "");
    // A word reaching the size is cut and reports the size.
    char small[4];
    EXPECT_EQ(GetWordAt("abcdef", 0, small, sizeof(small)), 4);
    EXPECT_STREQ(small, "abc");
    // A word that just fits reports 4 as well, so a result equal to the size does not tell a whole
    // word from a cut one.
    EXPECT_EQ(GetWordAt("abc", 0, small, sizeof(small)), 4);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(GetWordAt("ab", 0, small, sizeof(small)), 3);
}

TEST(Strings, CompareAndFind)
{
    EXPECT_TRUE(IsSameStr("Name", "NAME"));
    EXPECT_TRUE(IsSameStr("", ""));
    EXPECT_FALSE(IsSameStr("name", "names"));
    EXPECT_TRUE(IsStrPrefix("", "abc"));
    EXPECT_TRUE(IsStrPrefix("ab", "abc"));
    EXPECT_FALSE(IsStrPrefix("abcd", "abc"));
    EXPECT_EQ(StrFindChar("a/b/c", "/"), 1);
    EXPECT_EQ(StrFindLastChar("a/b/c", "/"), 3);
    EXPECT_EQ(StrFindChar("", "/"), -1);
    EXPECT_EQ(StrFindChar("abc", "/"), -1);
    char dst[4];
    // The size includes the NUL, which leaves room for three characters.
    StrCopyN(dst, "abcdef", sizeof(dst));
    EXPECT_STREQ(dst, "abc");
    char line[] = "value\r\nnext";
    CutAtLineEnd(line);
    EXPECT_STREQ(line, "value");
}

TEST(StrSubCopyUTF8, NeverEndsInsideACharacter)
{
    // "aあb": あ is E3 81 82 at bytes 1..3.
    const char* text = "a\xE3\x81\x82"
                       "b";
    struct Case {
        // Byte offsets, both inclusive: 0 to 0 gives one byte, and a start beyond the end gives
        // nothing. A character whose last byte lies past the end is left out whole.
        int from, to;
        const char* expect;
    } cases[] = {
        {0, 0, "a"},
        {0, 1, "a"},              // ends on the lead byte
        {0, 2, "a"},              // ends inside the 3-byte character
        {0, 3, "a\xE3\x81\x82"},  // whole character
        {0, 100,
         "a\xE3\x81\x82"
         "b"},
        {3, 1, ""},
        {4, 4, "b"},
    };
    for (const Case& c : cases) {
        char dst[16];
        StrSubCopyUTF8(text, c.from, c.to, dst);
        EXPECT_STREQ(dst, c.expect) << c.from << ".." << c.to;
    }
    char dst[16];
    StrCopyFrom(text, 1, dst);
    // The "b" needs a literal of its own, because a hex escape takes in all following hex digits
    // and b is one.
    EXPECT_STREQ(dst, "\xE3\x81\x82"
                      "b");
}

TEST(SemicolonItems, LaterItemsKeepTheirSemicolon)
{
    // The count is the number of semicolons plus one, so even empty text has one item.
    EXPECT_EQ(CountSemicolonItems(""), 1);
    EXPECT_EQ(CountSemicolonItems("a;b;c"), 3);
    EXPECT_STREQ(GetSemicolonItem("a;b;c", 0), "a");
    EXPECT_STREQ(GetSemicolonItem("a;b;c", 1), ";b");
    EXPECT_STREQ(GetSemicolonItem("a;b;c", 2), ";c");
    EXPECT_STREQ(GetSemicolonItem("a;b;c", 3), "");
    // Spaces inside the item are removed, which lets the next check and this one yield the same
    // bare value.
    EXPECT_STREQ(GetSemicolonItem("text/html; charset = utf-8", 1), ";charset=utf-8");
    EXPECT_STREQ(GetValueAfterEqual("charset = utf-8"), "utf-8");
    // The value ends at a second equals sign or, as the next line shows, at a line end.
    EXPECT_STREQ(GetValueAfterEqual("a=b=c"), "b");
    EXPECT_STREQ(GetValueAfterEqual("a=b\r\nx"), "b");
    EXPECT_STREQ(GetValueAfterEqual("no equals"), "");
}

TEST(MakeNumberedFileName, ExtensionKeptAndLongNamesRefused)
{
    char dst[1024];
    EXPECT_TRUE(MakeNumberedFileName("a.zem", 2, dst));
    EXPECT_STREQ(dst, "a (2).zem");
    EXPECT_TRUE(MakeNumberedFileName("a.b.wav", 10, dst));
    EXPECT_STREQ(dst, "a.b (10).wav");
    EXPECT_TRUE(MakeNumberedFileName("movie", 3, dst));
    // Without an extension the dot is still written after the number.
    EXPECT_STREQ(dst, "movie (3).");
    // The result would be 1016 + 4 + 4 = 1024 bytes, and the NUL no longer fits in dst. The
    // refusal also empties dst.
    std::string longName(1016, 'x');  // the result would be 1024 bytes
    longName += ".zem";
    EXPECT_FALSE(MakeNumberedFileName(longName.c_str(), 1, dst));
    EXPECT_STREQ(dst, "");
}

TEST(PathUtil, LevelsNamesAndRelativePaths)
{
    // The root counts as level 0, so "/a/b" has the three levels "/", "a" and "b".
    EXPECT_EQ(GetPathLevelNum("/"), 1);
    EXPECT_EQ(GetPathLevelNum("/a/b"), 3);
    EXPECT_STREQ(GetPathLevelName("/a/b", 0), "/");
    EXPECT_STREQ(GetPathLevelName("/a/b", 1), "a");
    EXPECT_STREQ(GetPathLevelName("/a/b", 2), "b");
    EXPECT_STREQ(GetPathLevelName2("/a/b", 3), "");

    struct Case {
        const char* path;
        const char* last;
        // The path is cut at its last slash unless that slash is the first character or there is
        // none. So "/a/b/" loses just its trailing slash, and "/a" stays as it is.
        const char* parent;
    } cases[] = {
        {"/a/b/", "b", "/a/b"}, {"/a/b", "b", "/a"}, {"/a", "a", "/a"}, {"abc", "abc", "abc"}, {"/", "", "/"},
    };
    for (const Case& c : cases) {
        char dst[1024];
        GetLastPathName(c.path, dst);
        EXPECT_STREQ(dst, c.last) << c.path;
        GetParentPath(c.path, dst);
        EXPECT_STREQ(dst, c.parent) << c.path;
    }

    char dst[1024];
    // The root is matched without regard to case and backslashes become slashes, but the rest
    // keeps its own case.
    EXPECT_TRUE(MakeRelativePath("/Lib/Movies\\a.zem", "/lib", dst));
    EXPECT_STREQ(dst, "/Movies/a.zem");
    EXPECT_TRUE(MakeRelativePath("/lib", "/LIB", dst));
    EXPECT_STREQ(dst, "/");
    EXPECT_FALSE(MakeRelativePath("/other/a", "/lib", dst));
    EXPECT_TRUE(MakeRelativeParentPath("/lib/movies/a.zem", "/lib", dst));
    EXPECT_STREQ(dst, "/movies");
}

TEST(BufUtil, LittleEndianRoundTripAndNextOffsets)
{
    uint8_t buf[32] = {};
    int off = 0;
    SetBufInt16Next(buf, &off, -2);
    SetBufInt32Next(buf, &off, 0x12345678);
    SetBufInt64Next(buf, &off, -0x0102030405060708LL);
    // The three writes move the offset by 2 + 4 + 8 bytes. The lowest byte comes first: -2 is
    // stored as FE FF, and 0x78 comes before 0x12.
    EXPECT_EQ(off, 14);
    EXPECT_EQ(buf[0], 0xFE);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(buf[2], 0x78);
    EXPECT_EQ(buf[5], 0x12);
    EXPECT_EQ(GetBufInt16(buf, 0), -2);
    EXPECT_EQ(GetBufInt32(buf, 2), 0x12345678);
    EXPECT_EQ(GetBufInt64(buf, 6), -0x0102030405060708LL);
    int r = 2;
    EXPECT_EQ(GetBufInt32Next(buf, &r), 0x12345678);
    EXPECT_EQ(r, 6);
    // The forms without Next take the offset by value and leave moving it to the caller.
    SetBufInt32(buf, 20, -1);
    EXPECT_EQ(GetBufInt32(buf, 20), -1);
}

TEST(TextGrid, RunsOnIntoNextRowsAndTrimsEmptyEnds)
{
    tagTextGrid* g = CreateTextGrid(4, 3);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(PutTextGrid(g, 2, 0, "abcd"), 4);  // "ab" on row 0, "cd" on row 1
    EXPECT_EQ(PutTextGrid(g, 3, 2, "xyz"), 3);   // only "x" fits in the last cell
    // The result is the length of the text, however much of it landed in the grid.
    EXPECT_EQ(PutTextGrid(g, 9, 9, "q"), 1);     // outside: nothing written
    char out[64];
    TextGridToString(g, out, sizeof(out));
    // Blank cells before text become spaces, while those after the last character of a row are
    // dropped.
    EXPECT_STREQ(out, "  ab\ncd\n   x");
    char tiny[5];
    TextGridToString(g, tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "  ab");
    DeleteTextGrid(g);
    EXPECT_EQ(CreateTextGrid(0, 3), nullptr);
    // Ten thousand million cells exceed a 32-bit count, and the grid is refused.
    EXPECT_EQ(CreateTextGrid(100000, 100000), nullptr);
}

}  // namespace
