// The chunk tree, the file layout of a new ZEM file and the parse of
// hostile headers.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AviFile.h"
#include "avi_test_support.h"

using avitest::TempDir;

namespace {

// The top byte is widened to uint32_t before the shift, because a byte of 0x80 or more moved up by
// 24 does not fit a signed int. The three lower bytes fit in one.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Only the root of a tree goes into a Tree. Items attached with AddItem stay raw pointers in the
// tests, so no item gets a second owner.
struct TreeDeleter {
    void operator()(tagAviItem* t) const { CAviFile::DelItem(t); }
};
using Tree = std::unique_ptr<tagAviItem, TreeDeleter>;

// Returns null both when the file does not open and when the parse yields no tree. The handle is
// closed before the tree is used, so callers work on the tree alone.
Tree ParsePath(const std::string& path, int32_t pastMovi)
{
    HANDLE h = CreateFileW(path.c_str(), 0);
    if (!h) return Tree();
    Tree t(CAviFile::ParseFile(h, pastMovi));
    CloseHandle(h);
    return t;
}

TEST(AviTree, SearchFindsListsByTypeAndChunksById)
{
    Tree root(CAviFile::MakeList("LIST", "ROOT", 4));
    tagAviItem* riff = CAviFile::MakeList("RIFF", "AVI ", 4);
    tagAviItem* movi = CAviFile::MakeList("LIST", "movi", 4);
    CAviFile::AddItem(root.get(), riff);
    CAviFile::AddItem(riff, movi);
    CAviFile::AddItem(movi, CAviFile::MakeChunk("00db", 3, 1));
    CAviFile::AddItem(movi, CAviFile::MakeChunk("00db", 5, 0));

    EXPECT_EQ(CAviFile::SearchItem(root.get(), "movi", 0), movi);  // by list type
    EXPECT_EQ(CAviFile::SearchItem(root.get(), "movi", 1), nullptr);
    // Lists answer to their type only: the ids "LIST" and "RIFF" find nothing, although items made
    // with them are in the tree.
    EXPECT_EQ(CAviFile::SearchItem(root.get(), "LIST", 0), nullptr);
    EXPECT_EQ(CAviFile::SearchItem(root.get(), "RIFF", 0), nullptr);
    // The last argument is a zero-based count of matches in tree order. One past the last match
    // and a negative count both give null.
    EXPECT_EQ(CAviFile::SearchItem(root.get(), "00db", 0)->size, 3u);
    EXPECT_EQ(CAviFile::SearchItem(root.get(), "00db", 1)->size, 5u);
    EXPECT_EQ(CAviFile::SearchItem(root.get(), "00db", 2), nullptr);
    EXPECT_EQ(CAviFile::SearchItem(root.get(), "00db", -1), nullptr);

    // Layout: a chunk of odd size advances by size + 9; lists sum their children.
    CAviFile::SetListLenAndPos(root.get(), -12);
    // The root starts at -12 because a list header takes 12 bytes (id, size, type). Its first
    // child, the RIFF, therefore lands on file offset 0, movi on 12 and the first chunk on 24.
    EXPECT_EQ(riff->filePos, 0);
    EXPECT_EQ(movi->filePos, 12);
    EXPECT_EQ(movi->child[0]->filePos, 24);
    EXPECT_EQ(movi->child[1]->filePos, 24 + 3 + 9);
    // The list size counts its own type word and the padded chunks: 4 + 12 + 14 = 30. The RIFF
    // then holds 4 + 30 + 8 = 42.
    EXPECT_EQ(movi->size, 4u + (3 + 1 + 8) + (5 + 1 + 8));
    EXPECT_EQ(riff->size, 4u + (movi->size + 8));
}

TEST(AviTree, ChildArrayGrowsInStepsOfAThousand)
{
    Tree list(CAviFile::MakeList("LIST", "movi", 4));
    // The rows sit on the edges of the growth rule: 100 children fill 100 slots, the 101st makes
    // the array jump to 1000, and the 1001st adds another thousand.
    struct Step {
        int children;
        int slots;
    } steps[] = {{1, 1}, {100, 100}, {101, 1000}, {1000, 1000}, {1001, 2000}, {2001, 3000}};
    int added = 0;
    for (const Step& s : steps) {
        // The same list keeps growing through the rows, so a row's child count is a total and not
        // an increment.
        while (added < s.children) {
            CAviFile::AddItem(list.get(), CAviFile::MakeChunk("00dc", 0, 0));
            ++added;
        }
        EXPECT_EQ(list->childAlloc, s.slots) << s.children;
    }
    // A list with exactly one child still gets its size from the layout.
    Tree one(CAviFile::MakeList("LIST", "movi", 4));
    CAviFile::AddItem(one.get(), CAviFile::MakeChunk("00dc", 10, 0));
    CAviFile::SetListLenAndPos(one.get(), 100);
    EXPECT_EQ(one->size, 4u + 18u);
    Tree copy;
    {
        CAviFile holder;
        // release() gives up ownership, so list no longer frees the tree that holder now points
        // to. The copy is declared outside the block and is freed after holder is gone, so it must
        // consist of items of its own.
        holder.m_ItemRoot = list.release();
        copy.reset(holder.CopyItems());
        EXPECT_EQ(copy->childNum, holder.m_ItemRoot->childNum);
    }
}

// The positions of every header item of a new ZEM file, for the three
// stream layouts.
TEST(AviLayout, HeaderPositionsOfNewFiles)
{
    TempDir dir;
    struct Case {
        const char* name;
        int rate, adpcm;
        // Each position follows from the sizes before it: avih at 24 takes 8 + 56, so strl is at
        // 88; indx at 212 takes 8 + 32792, so the next item is at 33012. The sound strf takes 48
        // bytes with ADPCM and 26 with PCM, which shifts everything behind it by 22.
        std::vector<std::pair<const char*, int64_t>> items;  // id (n-th occurrence in order), position
        // Position of the chunk's header, not of its payload. It is where the last standard index
        // ends, for example 99016 + 32800 = 131816.
        int64_t firstData;
    } cases[] = {
        {"adpcm",
         44100,
         1,
         {{"hdrl", 12},
          {"avih", 24},
          {"strl", 88},
          {"strh", 100},
          {"strf", 164},
          {"indx", 212},
          {"strl", 33012},
          {"strh", 33024},
          {"strf", 33088},
          {"indx", 33136},
          {"odml", 65936},
          {"dmlh", 65948},
          {"movi", 66204},
          {"ix00", 66216},
          {"ix01", 99016}},
         131816},
        {"pcm",
         44100,
         0,
         {{"hdrl", 12},
          {"avih", 24},
          {"strl", 88},
          {"strh", 100},
          {"strf", 164},
          {"indx", 212},
          {"strl", 33012},
          {"strh", 33024},
          {"strf", 33088},
          {"indx", 33114},
          {"odml", 65914},
          {"dmlh", 65926},
          {"movi", 66182},
          {"ix00", 66194},
          {"ix01", 98994}},
         131794},
        {"video",
         0,
         0,
         {{"hdrl", 12},
          {"avih", 24},
          {"strl", 88},
          {"strh", 100},
          {"strf", 164},
          {"indx", 212},
          {"odml", 33012},
          {"dmlh", 33024},
          {"movi", 33280},
          {"ix00", 33292}},
         66092},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(std::string(c.name) + ".zem");
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 64, 48, 30.0, 0, c.rate, 2, 16, c.adpcm), 1);
        const auto frame = avitest::ChunkBytes(0, 0, 100);
        // One video frame is the only data written. The sound layouts still expect ix01 in its
        // place, so the index space is there before any sound arrives.
        ASSERT_EQ(w.WriteStream(0, 1, 100, frame.data()), 1);
        ASSERT_EQ(w.Close(), 0);
        Tree t = ParsePath(path, 1);
        ASSERT_TRUE(t);
        std::map<std::string, int> seen;
        for (const auto& [id, pos] : c.items) {
            // The counter per id turns a repeated entry into the next occurrence: the second
            // "strl" is looked up with 1. Entries with the same id must therefore stay in file
            // order.
            tagAviItem* item = CAviFile::SearchItem(t.get(), id, seen[id]++);
            ASSERT_NE(item, nullptr) << id;
            EXPECT_EQ(item->filePos, pos) << id;
        }
        tagAviItem* first = CAviFile::SearchItem(t.get(), "00db", 0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->filePos, c.firstData);
        const auto bytes = avitest::ReadFileBytes(path);
        // 108 is the 8-byte chunk header plus the 100 payload bytes, so the two compares below
        // stay inside the buffer.
        ASSERT_GT(bytes.size(), size_t(c.firstData + 108));
        EXPECT_EQ(std::memcmp(bytes.data() + c.firstData, "00db", 4), 0);
        EXPECT_EQ(std::memcmp(bytes.data() + c.firstData + 8, frame.data(), 100), 0);
    }
}

// Every header field of a small two-stream file, byte for byte.
TEST(AviLayout, HeaderValuesByteForByte)
{
    TempDir dir;
    const std::string path = dir.Path("v.zem");
    CAviFile w;
    ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 320, 240, 30.0, 4, 48000, 2, 16, 0), 1);
    // The odd size forces a pad byte, which moves every later chunk by one.
    const auto key = avitest::ChunkBytes(0, 0, 1001);
    const auto diff = avitest::ChunkBytes(0, 1, 40);
    const auto pcm = avitest::ChunkBytes(1, 0, 6400);
    ASSERT_EQ(w.WriteStream(0, 1, 1001, key.data()), 1);
    ASSERT_EQ(w.WriteStream(1, 1, 6400, pcm.data()), 1);
    ASSERT_EQ(w.WriteStream(0, 0, 40, diff.data()), 1);
    // An empty frame has no payload but still gets a chunk header and index entries, and it counts
    // as the third frame in the headers.
    ASSERT_EQ(w.WriteStream(0, 0, 0, nullptr), 1);
    ASSERT_EQ(w.Close(), 0);
    const auto f = avitest::ReadFileBytes(path);
    ASSERT_GT(f.size(), 131794u);

    // Positions are those of the item header, so word 0 is the id, word 1 the size, and a field at
    // byte n of the payload is word 2 + n / 4.
    auto expect = [&](size_t pos, const std::vector<uint32_t>& words, const char* what) {
        for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(Le32(&f[pos + 4 * i]), words[i]) << what << " word " << i;
    };
    auto fcc = [](const char* s) { return Le32(reinterpret_cast<const uint8_t*>(s)); };
    // avih
    expect(24, {fcc("avih"), 56, 33333, 320 * 240 * 3, 0, 0x810, 3, 0, 2, 320 * 240 * 3, 320, 240, 0, 0, 0, 0}, "avih");
    // video strh and strf
    expect(100, {fcc("strh"), 56, fcc("vids"), fcc("ZEM4"), 0, 0, 0, 333333, 10000000, 0, 3, 1001, 0, 0, 0, 0},
           "vstrh");
    // Two 16-bit fields share one word: 0x00200001 is 1 plane in the low half and 32 bits per
    // pixel in the high half.
    expect(164, {fcc("strf"), 40, 40, 320, 240, 0x00200001, fcc("ZEM5"), 320 * 240 * 4, 0, 0, 0, 0}, "vstrf");
    // sound strh and the 18-byte strf
    expect(33024, {fcc("strh"), 56, fcc("auds"), 0, 0, 0, 0, 4, 48000 * 4, 0, 1600, 2 * 48000 * 16 / 40, 0, 4, 0, 0},
           "astrh");
    // 0x00020001 packs format tag 1 with 2 channels, and 0x00100004 packs block align 4 with 16
    // bits. The 18 bytes are no multiple of four, so the last two are checked singly below.
    expect(33088, {fcc("strf"), 18, 0x00020001, 48000, 192000, 0x00100004}, "astrf");
    EXPECT_EQ(f[33088 + 8 + 16], 0);
    EXPECT_EQ(f[33088 + 8 + 17], 0);
    // super indexes
    expect(212, {fcc("indx"), 32792, 0x00000004, 1, fcc("00db"), 0, 0, 0, 66194, 0, 32800, 3}, "indx0");
    // The single entry holds the position of ix01, its full length with header (32792 + 8) and a
    // duration in sample frames: 6400 bytes / 4 = 1600. For video the duration counts frames.
    expect(33114, {fcc("indx"), 32792, 0x00000004, 1, fcc("01wb"), 0, 0, 0, 98994, 0, 32800, 1600}, "indx1");
    // dmlh, movi
    expect(65926, {fcc("dmlh"), 248, 3}, "dmlh");
    // standard indexes: offsets from their own position to the data
    const uint32_t c0 = 131794, c1 = c0 + 8 + 1002, c2 = c1 + 8 + 6400, c3 = c2 + 8 + 40;
    // Offsets lead to the payload, past the chunk header: the first is 131802 - 66194 = 65608. The
    // top bit of a size marks a frame that is not a key frame, so the empty frame appears as
    // 0x80000000 alone.
    expect(66194,
           {fcc("ix00"), 32792, 0x01000002, 3, fcc("00db"), 66194, 0, 0, c0 + 8 - 66194, 1001, c2 + 8 - 66194,
            0x80000000u | 40, c3 + 8 - 66194, 0x80000000u},
           "ix00");
    expect(98994, {fcc("ix01"), 32792, 0x01000002, 1, fcc("01wb"), 98994, 0, 0, c1 + 8 - 98994, 6400}, "ix01");
    // the odd chunk is padded with one zero byte
    EXPECT_EQ(f[c0 + 8 + 1001], 0);
    // idx1 after the last chunk: "7Fxx" entry, then the chunks by position
    const uint32_t idx1 = c3 + 8;
    // An entry is id, flags, position and size. Positions here are absolute and name the chunk
    // header, unlike the payload offsets in ix00. Key frames are "00db" with flag 0x10, the others
    // "00dc" with 0, and the leading entry carries the position of ix00.
    expect(idx1, {fcc("idx1"), 5 * 16, fcc("7Fxx"), 0, 66194, 0,  fcc("00db"), 0x10, c0, 1001, fcc("01wb"), 0x10,
                  c1,          6400,   fcc("00dc"), 0, c2,    40, fcc("00dc"), 0,    c3, 0},
           "idx1");
    expect(0, {fcc("RIFF"), static_cast<uint32_t>(f.size() - 8), fcc("AVI ")}, "riff");
    // movi ends exactly where idx1 begins, so idx1 is a sibling of the list and not part of it.
    // Both sizes leave out the 8 bytes of id and size.
    expect(66182, {fcc("LIST"), idx1 - 66182 - 8, fcc("movi")}, "movi");
    EXPECT_EQ(f.size(), idx1 + 8 + 80u);
}

TEST(AviLayout, PrintItemsDumpsTheTree)
{
    TempDir dir;
    const std::string path = dir.Path("p.zem");
    CAviFile w;
    ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 16, 16, 25.0, 1, 0, 0, 0, 0), 1);
    const auto frame = avitest::ChunkBytes(0, 0, 11);
    ASSERT_EQ(w.WriteStream(0, 1, 11, frame.data()), 1);
    ASSERT_EQ(w.Close(), 0);
    Tree t = ParsePath(path, 1);
    ASSERT_TRUE(t);
    testing::internal::CaptureStdout();
    CAviFile::PrintItems(t.get());
    const std::string out = testing::internal::GetCapturedStdout();
    // Sizes are printed without padding while positions include it: the 11-byte frame at 66092 is
    // followed by idx1 at 66092 + 8 + 12 = 66112. The root's size is the RIFF's 66144 + 8 + 4.
    EXPECT_EQ(out, "-12 LIST ROOT 66156\n"
                   "  0 RIFF AVI  66144\n"
                   "    12 LIST hdrl 33260\n"
                   "      24 avih 56\n"
                   "      88 LIST strl 32916\n"
                   "        100 strh 56\n"
                   "        164 strf 40\n"
                   "        212 indx 32792\n"
                   "      33012 LIST odml 260\n"
                   "        33024 dmlh 248\n"
                   "    33280 LIST movi 32824\n"
                   "      33292 ix00 32792\n"
                   "      66092 00db 11\n"
                   "    66112 idx1 32\n");
}

// Headers a hostile file can hold: the parse stops where the file stops
// making sense and keeps what it built.
TEST(AviParse, HostileHeaders)
{
    TempDir dir;
    auto le = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // strlen leaves out the terminator, so a four-letter id adds exactly four bytes.
    auto s = [](const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t)); };
    const std::vector<uint8_t> avih56(56, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // A file that does not start with RIFF still gives a root, only without children. A RIFF
        // of another type, or one cut off before its type, gives no tree at all.
        bool nullTree;
        int riffChildren;  // -1: no RIFF item at all
        const char* lastId;
    } cases[] = {
        {"not riff", s("JUNKxxxxxxxx"), false, -1, nullptr},
        {"empty", {}, false, -1, nullptr},
        {"riff not avi", cat({s("RIFF"), le(4), s("WAVE")}), true, 0, nullptr},
        {"avih of 40 bytes",
         cat({s("RIFF"), le(100), s("AVI "), s("LIST"), le(52), s("hdrl"), s("avih"), le(40),
              std::vector<uint8_t>(40, 0)}),
         false, 1, nullptr},
        {"chunk beyond parent",
         cat({s("RIFF"), le(200), s("AVI "), s("LIST"), le(4 + 64), s("hdrl"), s("avih"), le(56), avih56, s("JUNK"),
              le(0x7ffffff0)}),
         false, 1, "JUNK"},
        {"strf beyond file", cat({s("RIFF"), le(200), s("AVI "), s("strf"), le(0x7ffffff0), s("abcd")}), false, 1,
         nullptr},
        {"truncated riff", cat({s("RIFF"), le(4)}), true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("h.avi");
        ASSERT_TRUE(avitest::WriteFileBytes(path, c.bytes));
        Tree t = ParsePath(path, 1);
        if (c.nullTree) {
            EXPECT_FALSE(t);
            continue;
        }
        ASSERT_TRUE(t);
        if (c.riffChildren < 0) {
            EXPECT_EQ(t->childNum, 0);
            continue;
        }
        ASSERT_EQ(t->childNum, 1);
        tagAviItem* riff = t->child[0];
        if (c.lastId) {
            tagAviItem* last = CAviFile::SearchItem(t.get(), c.lastId, 0);
            ASSERT_NE(last, nullptr);
            // The oversized chunk stays in the tree as an item, but nothing was loaded for the
            // size it claims.
            EXPECT_EQ(last->data, nullptr);
        }
        // An avih is either absent or has its full 56 bytes; the 40-byte one must not turn up in
        // the tree.
        EXPECT_EQ(CAviFile::SearchItem(t.get(), "avih", 0) == nullptr ||
                      CAviFile::SearchItem(t.get(), "avih", 0)->size == 56,
                  true);
        (void)riff;
    }
}

}  // namespace
