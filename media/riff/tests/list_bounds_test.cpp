// A LIST whose size runs past the end of its parent: the parser ends it with
// its parent, so that the chunks after the parent stay the parent's
// siblings instead of becoming the long list's children.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "avi_test_support.h"

namespace {

using zemriff::detail::Put32;

void Append(std::vector<uint8_t>& out, const char* id, uint32_t size)
{
    const size_t at = out.size();
    out.resize(at + 8);
    std::memcpy(out.data() + at, id, 4);
    Put32(out.data() + at + 4, size);
}

void Chunk(std::vector<uint8_t>& out, const char* id, uint32_t size)
{
    Append(out, id, size);
    out.resize(out.size() + size + (size & 1), 0);
}

// A list header; EndList patches its size once its chunks follow.
size_t List(std::vector<uint8_t>& out, const char* type)
{
    const size_t at = out.size();
    Append(out, "LIST", 0);
    out.insert(out.end(), type, type + 4);
    return at;
}

void EndList(std::vector<uint8_t>& out, size_t at)
{
    Put32(out.data() + at + 4, static_cast<uint32_t>(out.size() - at - 8));
}

// RIFF AVI { hdrl { avih, strl { strh, strf } }, movi { 00dc }, idx1 },
// with the strl list's size word replaced by `strlSize` (0: its own size).
std::vector<uint8_t> Movie(uint32_t strlSize)
{
    std::vector<uint8_t> f;
    Append(f, "RIFF", 0);
    f.insert(f.end(), {'A', 'V', 'I', ' '});
    const size_t hdrl = List(f, "hdrl");
    Chunk(f, "avih", 56);
    const size_t strl = List(f, "strl");
    Chunk(f, "strh", 56);
    Chunk(f, "strf", 40);
    EndList(f, strl);
    EndList(f, hdrl);
    const size_t movi = List(f, "movi");
    Chunk(f, "00dc", 4);
    EndList(f, movi);
    Chunk(f, "idx1", 16);
    Put32(f.data() + 4, static_cast<uint32_t>(f.size() - 8));
    if (strlSize) Put32(f.data() + strl + 4, strlSize);
    return f;
}

// The tree as text: "id" for a chunk, "type{...}" for a list.
std::string Shape(const tagAviItem* item)
{
    const bool list = std::memcmp(item->chunkId, "LIST", 4) == 0 || std::memcmp(item->chunkId, "RIFF", 4) == 0;
    std::string s(list ? item->listType : item->chunkId, 4);
    if (!list) return s;
    s += "{";
    for (int32_t i = 0; i < item->childNum; ++i) s += (i ? " " : "") + Shape(item->child[i]);
    return s + "}";
}

TEST(ListBounds, ListEndsWithItsParent)
{
    const std::string want = "AVI {hdrl{avih strl{strh strf}} movi{00dc} idx1}";
    const uint32_t own = 4 + (8 + 56) + (8 + 40);
    const struct {
        uint32_t strlSize;
        const char* what;
    } cases[] = {
        {0, "its own size"},
        {own + 1, "one byte past hdrl"},
        {own + 12, "past hdrl into the movi list"},
        {0xFFFFFFF0u, "far past the file"},
    };
    avitest::TempDir dir;
    const std::string path = dir.Path("l.avi");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(avitest::WriteWholeFile(path, Movie(c.strlSize)));
        for (int32_t pastMovi : {1, 0}) {
            HANDLE h = CreateFileW(path.c_str(), 0);
            ASSERT_NE(h, nullptr);
            tagAviItem* root = CAviFile::ParseFile(h, pastMovi);
            CloseHandle(h);
            ASSERT_NE(root, nullptr);
            ASSERT_EQ(root->childNum, 1);
            // Headers only: the movi list is there, but not entered.
            EXPECT_EQ(Shape(root->child[0]), pastMovi ? want : "AVI {hdrl{avih strl{strh strf}} movi{}}");
            CAviFile::DelItem(root);
        }
    }
}

}  // namespace
