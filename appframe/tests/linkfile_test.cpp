/*
 * Fixes the on-disk layout of link files and the promises around writing them: a length-prefixed
 * magic text followed by a length-prefixed target. Files are written, read back and also built by
 * hand from bytes, so writer and reader are checked against the layout and not just against each
 * other. Folder listings after each kind of write show that neither a failure nor a replacement
 * leaves a temporary file behind. The numbered variant is checked for passing over names that are
 * taken instead of replacing them.
 */
#include "LinkFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <csignal>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using zemtest::FileExists;
using zemtest::ReadFileText;
using zemtest::TempDir;
using zemtest::WriteFileText;

// Takes two digits per byte and skips spaces between bytes; a space inside a pair would break it.
// A single digit left at the end is dropped, and std::stoi throws if a pair does not begin with a
// number.
std::string FromHex(const char* hex)
{
    std::string out;
    for (const char* p = hex; p[0] != '\0' && p[1] != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// The link file for the target "/m/a.zem", byte for byte.
const char* const kLinkToAZem = "14000000 5A454D204C696E6B2046696C652056657220 3100 "  // 20, "ZEM Link File Ver 1\0"
                                "09000000 2F6D2F612E7A656D00";                         // 9, "/m/a.zem\0"

// Returns every entry except "." and "..", hidden ones included, so a leftover temporary file
// would show up. Sorting is needed because readdir promises no order.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LinkFile, WritesTheFormatByteForByteAndReadsItBack)
{
    TempDir dir;
    std::string link = dir / "a.zem.zelnk";
    ASSERT_TRUE(WriteLinkFile("/m/a.zem", link.c_str()));
    EXPECT_EQ(ReadFileText(link), FromHex(kLinkToAZem));
    char target[1024];
    ASSERT_TRUE(ReadLinkFile(link.c_str(), target));
    EXPECT_STREQ(target, "/m/a.zem");
    // Replacing keeps one file with the new content, and no temporary file.
    ASSERT_TRUE(WriteLinkFile("/m/b.zem", link.c_str()));
    ASSERT_TRUE(ReadLinkFile(link.c_str(), target));
    EXPECT_STREQ(target, "/m/b.zem");
    EXPECT_EQ(Names(dir.Dir()), std::vector<std::string>{"a.zem.zelnk"});
}

TEST(LinkFile, BrokenFilesAreNotLinks)
{
    // The valid file is 37 bytes: length 20 at offset 0, the magic at 4 to 23 with its NUL last,
    // length 9 at 24, and the target from 28. The variants below are cut and patched at these
    // offsets.
    std::string good = FromHex(kLinkToAZem);
    std::string badFirstLength = good;
    // Lengths are little-endian, so the bytes 01 04 00 00 read as 0x0401.
    badFirstLength[0] = '\x01';
    badFirstLength[1] = '\x04';  // 1025
    std::string noMagicNul = good;
    noMagicNul[23] = 'X';
    // Length 0x13 is 19, the magic without its NUL. A well-formed target block follows, so only
    // the short first block can cause the refusal.
    std::string shortMagic = FromHex("13000000") + std::string("ZEM Link File Ver 1") + FromHex("0400000061626300");
    std::string badSecondLength = good.substr(0, 24) + FromHex("01040000") + std::string(1025, 'a');
    // 1024 bytes pass as a length, but without a NUL among them the text could not be terminated
    // in a 1024-byte buffer. With three bytes, as in the next variant, there is room and the
    // reader ends the text itself.
    std::string noTargetNul = good.substr(0, 24) + FromHex("00040000") + std::string(1024, 'a');
    std::string okNoNul = good.substr(0, 24) + FromHex("03000000") + "abc";
    struct Case {
        const char* what;
        std::string bytes;
        bool isLink;
        const char* target;
    } cases[] = {
        {"good", good, true, "/m/a.zem"},
        {"good with trailing bytes", good + "junk", true, "/m/a.zem"},
        {"first length 1025", badFirstLength, false, ""},
        {"magic without its NUL", noMagicNul, false, ""},
        {"magic block shorter than the magic", shortMagic, false, ""},
        {"second length 1025", badSecondLength, false, ""},
        {"1024 target bytes without NUL", noTargetNul, false, ""},
        {"target block without NUL", okNoNul, true, "abc"},
        {"cut in the target", good.substr(0, good.size() - 2), false, ""},
        {"cut in the second length", good.substr(0, 26), false, ""},
        {"empty", "", false, ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir / "x.zelnk";
        ASSERT_TRUE(WriteFileText(path, c.bytes));
        char target[1024] = "untouched";
        EXPECT_EQ(ReadLinkFile(path.c_str(), target), c.isLink) << c.what;
        if (c.isLink) {
            EXPECT_STREQ(target, c.target) << c.what;
        }
    }
    char target[1024];
    EXPECT_FALSE(ReadLinkFile((dir / "missing").c_str(), target));
}

TEST(LinkFile, TargetLengthLimitAndFailedWritesLeaveNothing)
{
    TempDir dir;
    std::string link = dir / "long.zelnk";
    // The longest target that fits: 1023 characters and the NUL make 1024 bytes.
    std::string target1023(1023, 't');
    EXPECT_TRUE(WriteLinkFile(target1023.c_str(), link.c_str()));
    char target[1024];
    ASSERT_TRUE(ReadLinkFile(link.c_str(), target));
    EXPECT_EQ(std::string(target), target1023);
    // 1024 characters need 1025 bytes with the NUL: refused, nothing made.
    std::string target1024(1024, 't');
    std::string other = dir / "other.zelnk";
    EXPECT_FALSE(WriteLinkFile(target1024.c_str(), other.c_str()));
    EXPECT_FALSE(FileExists(other));
    // A folder that does not exist: nothing anywhere.
    EXPECT_FALSE(WriteLinkFile("/m/a.zem", (dir / "no/such/x.zelnk").c_str()));
    EXPECT_EQ(Names(dir.Dir()), std::vector<std::string>{"long.zelnk"});
}

// Limits the size of files this process may write, for the life of the
// object, so that writes fail part-way as on a full disk.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_Old);
        // By default SIGXFSZ ends the process. Ignoring it, before the limit is lowered, turns the
        // overrun into a write that fails with an error.
        m_OldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_Old;
        // Only the soft limit is lowered. An unprivileged process cannot raise a lowered hard
        // limit again, so the destructor could not restore that one.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        // The limit goes back first, so that the signal is still ignored while the small limit
        // holds.
        setrlimit(RLIMIT_FSIZE, &m_Old);
        signal(SIGXFSZ, m_OldHandler);
    }

private:
    rlimit m_Old{};
    void (*m_OldHandler)(int) = nullptr;
};

TEST(LinkFile, AWriteFailingPartWayLeavesNoHalfFile)
{
    TempDir dir;
    std::string link = dir / "a.zelnk";
    ASSERT_TRUE(WriteLinkFile("/m/a.zem", link.c_str()));
    std::string before = ReadFileText(link);
    {
        // The link would take 37 bytes, so the write breaks off inside the magic text. The inner
        // scope lifts the limit, which holds for the whole process, before the results are
        // examined.
        ScopedFileSizeLimit limit(10);
        EXPECT_FALSE(WriteLinkFile("/m/b.zem", link.c_str()));
        EXPECT_FALSE(CreateNumberedLinkFile("/m/b.zem", (dir / "b").c_str()));
    }
    EXPECT_EQ(ReadFileText(link), before);  // the old link is untouched
    EXPECT_EQ(Names(dir.Dir()), std::vector<std::string>{"a.zelnk"});
}

TEST(LinkFile, NumberedNamesSkipEveryExistingEntry)
{
    TempDir dir;
    std::string base = dir / "a.zem";
    char used[1024];
    ASSERT_TRUE(CreateNumberedLinkFile("/m/a.zem", base.c_str(), used, sizeof(used)));
    EXPECT_EQ(std::string(used), base + ".zelnk");
    ASSERT_TRUE(CreateNumberedLinkFile("/m/a.zem", base.c_str(), used, sizeof(used)));
    EXPECT_EQ(std::string(used), base + "_1.zelnk");
    // An entry that cannot be opened still takes its name.
    ASSERT_EQ(symlink((dir / "gone").c_str(), (base + "_2.zelnk").c_str()), 0);
    ASSERT_TRUE(CreateNumberedLinkFile("/m/a.zem", base.c_str(), used, sizeof(used)));
    EXPECT_EQ(std::string(used), base + "_3.zelnk");
    char target[1024];
    ASSERT_TRUE(ReadLinkFile(used, target));
    EXPECT_STREQ(target, "/m/a.zem");
    // The first link still has its original bytes after the later calls.
    EXPECT_EQ(ReadFileText(base + ".zelnk"), FromHex(kLinkToAZem));
}

TEST(LinkFile, EveryNumberTakenFailsWithoutReplacing)
{
    TempDir dir;
    std::string base = dir / "a.zem";
    // With limit 2 the candidates are the plain name, _1 and _2, and the files below occupy all
    // three.
    SetLinkNumberLimitForTest(2);
    for (const char* suffix : {".zelnk", "_1.zelnk", "_2.zelnk"}) ASSERT_TRUE(WriteFileText(base + suffix, "keep"));
    // EXPECT carries on after a failure, so the limit is set back to 0 in that case too.
    EXPECT_FALSE(CreateNumberedLinkFile("/m/a.zem", base.c_str()));
    SetLinkNumberLimitForTest(0);
    for (const char* suffix : {".zelnk", "_1.zelnk", "_2.zelnk"}) EXPECT_EQ(ReadFileText(base + suffix), "keep");
    EXPECT_EQ(Names(dir.Dir()).size(), 3u);  // no temporary file left
}

}  // namespace
