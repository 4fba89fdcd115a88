// The area presets file: what a reader makes of counts, short files and
// unterminated names, replacing and appending by name, the cut of long
// names, the refused 1025th record and the crash-safe write.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "AreaList.h"
#include "area_file_support.h"

using namespace screnvo;

using namespace areatest;

namespace {

std::vector<Rec> ReadList()
{
    tagAreaList* list = AreaList_Read();
    EXPECT_NE(list, nullptr);
    std::vector<Rec> out;
    for (int i = 0; i < list->count; ++i) {
        const tagAreaListItem& it = list->item[i];
        out.push_back({it.name, it.x, it.y, it.width, it.height});
    }
    if (list->count == 0) {
        EXPECT_EQ(list->item, nullptr);
    }
    AreaList_Free(list);
    return out;
}

struct ReadCase {
    const char* what;
    bool present;  // false: no file at all
    std::vector<uint8_t> file;
    std::vector<Rec> expected;
};

TEST(AreaListRead, FilesAsTheyAreRead)
{
    std::vector<uint8_t> cut = FileBytes(1, {{"cut", 1, 2, 3, 4}});
    cut.resize(4 + 100);
    std::vector<uint8_t> longer = FileBytes(1, {{"a", 1, 2, 3, 4}, {"b", 5, 6, 7, 8}});
    std::vector<Rec> fullList(kAreaListMax, Rec{"", 0, 0, 0, 0});
    fullList[0] = {"a", 1, 2, 3, 4};
    const std::vector<ReadCase> cases = {
        {"no file", false, {}, {}},
        {"empty file", true, {}, {}},
        {"three bytes", true, {1, 0, 0}, {}},
        {"count 0", true, FileBytes(0, {}), {}},
        {"count 3, two records: the third is empty",
         true,
         FileBytes(3, {{"左上", 100, 50, 320, 150}, {"b", -5, 6, 7, 8}}),
         {{"左上", 100, 50, 320, 150}, {"b", -5, 6, 7, 8}, {"", 0, 0, 0, 0}}},
        {"count 1025", true, FileBytes(1025, {{"a", 1, 2, 3, 4}}), {}},
        {"count -1", true, FileBytes(-1, {{"a", 1, 2, 3, 4}}), {}},
        {"count 1024 with one record", true, FileBytes(1024, {{"a", 1, 2, 3, 4}}), fullList},
        {"128 name bytes without a zero",
         true,
         FileBytes(1, {{std::string(128, 'n'), 1, 2, 3, 4}}),
         {{std::string(127, 'n'), 1, 2, 3, 4}}},
        {"a record cut by the end of the file", true, cut, {{"", 0, 0, 0, 0}}},
        {"more records than the count", true, longer, {{"a", 1, 2, 3, 4}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        AreaHome home;
        if (c.present) {
            ASSERT_TRUE(home.Write(c.file));
        }
        const std::vector<Rec> got = ReadList();
        EXPECT_EQ(got, c.expected);
    }
}

// A file that cannot be read is an empty list. A folder under the file's
// name opens but cannot be read, for every user (a file without read
// permission would be read by root).
TEST(AreaListRead, UnreadableFileIsEmpty)
{
    AreaHome home;
    ASSERT_EQ(mkdir(home.FilePath().c_str(), 0755), 0);
    EXPECT_TRUE(ReadList().empty());
}

// A 200-byte Japanese name (3-byte characters) cut on a character boundary.
std::string LongName()
{
    std::string s;
    while (s.size() < 200) s += "領";
    s.resize(198);
    return s + "ab";
}

TEST(AreaListReplace, StoresByName)
{
    AreaHome home;
    ASSERT_TRUE(home.Write(FileBytes(2, {{"one", 1, 1, 1, 1}, {"two", 2, 2, 2, 2}})));

    EXPECT_EQ(AreaList_Replace("one", 10, 20, 30, 40), AreaReplaceResult::Replaced);
    EXPECT_EQ(AreaList_Replace("three", 3, 3, 3, 3), AreaReplaceResult::Appended);
    std::vector<Rec> recs;
    ASSERT_TRUE(ParseFile(home.Bytes(), recs));
    EXPECT_EQ(recs, (std::vector<Rec>{{"one", 10, 20, 30, 40}, {"two", 2, 2, 2, 2}, {"three", 3, 3, 3, 3}}));

    // The long name is cut to at most 127 bytes, ending on a whole
    // character; saving it again does not find the cut record.
    const std::string name = LongName();
    EXPECT_EQ(AreaList_Replace(name.c_str(), 5, 6, 7, 8), AreaReplaceResult::Appended);
    EXPECT_EQ(AreaList_Replace(name.c_str(), 9, 9, 9, 9), AreaReplaceResult::Appended);
    ASSERT_TRUE(ParseFile(home.Bytes(), recs));
    ASSERT_EQ(recs.size(), 5u);
    const std::string cutName = name.substr(0, 126);  // 42 whole characters
    EXPECT_EQ(recs[3], (Rec{cutName, 5, 6, 7, 8}));
    EXPECT_EQ(recs[4], (Rec{cutName, 9, 9, 9, 9}));
    // Only the first of two equal names is ever updated.
    EXPECT_EQ(AreaList_Replace(cutName.c_str(), 1, 1, 1, 1), AreaReplaceResult::Replaced);
    ASSERT_TRUE(ParseFile(home.Bytes(), recs));
    EXPECT_EQ(recs[3], (Rec{cutName, 1, 1, 1, 1}));
    EXPECT_EQ(recs[4], (Rec{cutName, 9, 9, 9, 9}));
}

TEST(AreaListReplace, NoFileStartsOne)
{
    AreaHome home;
    EXPECT_EQ(AreaList_Replace("a", -1, 2, 3, 4), AreaReplaceResult::Appended);
    EXPECT_EQ(home.Bytes(), FileBytes(1, {{"a", -1, 2, 3, 4}}));
}

TEST(AreaListReplace, The1025thIsRefused)
{
    AreaHome home;
    std::vector<Rec> full;
    for (int i = 0; i < kAreaListMax; ++i) full.push_back({"n" + std::to_string(i), i, i, i, i});
    ASSERT_TRUE(home.Write(FileBytes(kAreaListMax, full)));
    const std::vector<uint8_t> before = home.Bytes();

    EXPECT_EQ(AreaList_Replace("new", 1, 2, 3, 4), AreaReplaceResult::Full);
    EXPECT_EQ(home.Bytes(), before);
    EXPECT_EQ(ReadList().size(), size_t(kAreaListMax));

    EXPECT_EQ(AreaList_Replace("n1023", 7, 7, 7, 7), AreaReplaceResult::Replaced);
    std::vector<Rec> recs;
    ASSERT_TRUE(ParseFile(home.Bytes(), recs));
    ASSERT_EQ(recs.size(), size_t(kAreaListMax));
    EXPECT_EQ(recs.back(), (Rec{"n1023", 7, 7, 7, 7}));
}

TEST(AreaListWrite, EmptyListAndFailures)
{
    AreaHome home;
    tagAreaList empty;
    AreaList_Write(&empty);
    EXPECT_EQ(home.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));

    // A folder in the file's place cannot be replaced: it stays, nothing
    // else is left behind.
    AreaHome blocked;
    ASSERT_EQ(mkdir(blocked.FilePath().c_str(), 0700), 0);
    ASSERT_EQ(mkdir((blocked.FilePath() + "/x").c_str(), 0700), 0);
    AreaList_Write(&empty);
    struct stat st {};
    ASSERT_EQ(stat(blocked.FilePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(zemtest::FileExists(blocked.FilePath() + ".tmp"));
}

}  // namespace
