#include "FileTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"

namespace {

using zemtest::FileExists;
using zemtest::TempDir;
using zemtest::WriteFileText;

bool EntryExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A library folder holding a file, a subfolder with a file, and a link to
// a folder outside it: the outside folder's files must survive (the old
// walk decided "folder" with stat, entered the link and emptied it).
TEST(DeleteFileTree, RemovesLinksAsLinksAndKeepsTheirTargets)
{
    TempDir tmp;
    const std::string outside = tmp / "outside";
    const std::string lib = tmp / "lib";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileText(outside + "/keep.mp4", "movie"));
    ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((lib + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileText(lib + "/a.zem", "a"));
    ASSERT_TRUE(WriteFileText(lib + "/sub/b.zem", "b"));
    ASSERT_EQ(symlink(outside.c_str(), (lib + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.mp4").c_str(), (lib + "/filelink").c_str()), 0);

    EXPECT_TRUE(DeleteFileTree(lib.c_str()));

    EXPECT_FALSE(EntryExists(lib));
    EXPECT_TRUE(FileExists(outside + "/keep.mp4"));
}

// Links that make cycles or dangle: the walk ends and removes everything.
TEST(DeleteFileTree, EndsOnLinkCyclesAndDanglingLinks)
{
    struct Case {
        const char* name;
        const char* target;  // relative to the folder being deleted
    };
    const Case cases[] = {
        {"self", "."},
        {"parent", ".."},
        {"dangling", "no-such-entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string dir = tmp / "d";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(symlink(c.target, (dir + "/" + c.name).c_str()), 0);
        EXPECT_TRUE(DeleteFileTree(dir.c_str()));
        EXPECT_FALSE(EntryExists(dir));
        EXPECT_TRUE(EntryExists(tmp.Dir()));
    }
}

TEST(DeleteFileTree, SingleObjectsAndMissingOnes)
{
    TempDir tmp;
    const std::string file = tmp / "f.txt";
    ASSERT_TRUE(WriteFileText(file, "x"));
    EXPECT_TRUE(DeleteFileTree(file.c_str()));
    EXPECT_FALSE(EntryExists(file));

    // A missing object: nothing happens, and that is no failure.
    EXPECT_TRUE(DeleteFileTree((tmp / "missing").c_str()));
    EXPECT_TRUE(EntryExists(tmp.Dir()));
    EXPECT_FALSE(DeleteFileTree(""));
    EXPECT_FALSE(DeleteFileTree(nullptr));
}

// The recorder and the converter remove a file they gave up on with this:
// a folder of the same name must survive, and a link goes as a link.
TEST(DeleteFile, FilesAndLinksGoFoldersStay)
{
    TempDir tmp;
    const std::string file = tmp / "f.mp4", folder = tmp / "d.mp4", target = tmp / "t", link = tmp / "l.mp4";
    ASSERT_TRUE(WriteFileText(file, "x"));
    ASSERT_TRUE(WriteFileText(target, "y"));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileText(folder + "/inside", "z"));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    DeleteFile(file.c_str());
    DeleteFile(folder.c_str());
    DeleteFile(link.c_str());
    DeleteFile((tmp / "missing").c_str());
    DeleteFile(nullptr);
    EXPECT_FALSE(EntryExists(file));
    EXPECT_TRUE(FileExists(folder + "/inside"));
    EXPECT_FALSE(EntryExists(link));
    EXPECT_TRUE(FileExists(target));
}

}  // namespace
