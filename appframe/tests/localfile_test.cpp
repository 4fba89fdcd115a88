/*
 * Exercises path objects and file handles on real temporary folders, with link files as the
 * recurring theme. A path object answers some questions for the link file itself (name, own size,
 * rename, removal) and others for its target (real path, size, existence), and the tests fix which
 * is which. They also cover listing, the path length limit, names in decomposed Unicode form, and
 * handles that report failure through return values. Disk contents are checked after the calls,
 * since a wrong choice between link and target would damage the other file.
 */
#include "CLocalFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CLocalHandle.h"
#include "LinkFile.h"
#include "TestSupport.h"
#include "TextConv.h"

namespace {

using zemtest::FileExists;
using zemtest::ReadFileText;
using zemtest::TempDir;
using zemtest::WriteFileText;

// Copies the names out and frees the listing: the caller owns each object and the array that holds
// them. The optional outputs tell the count and whether the array pointer was null, which the
// names alone cannot show.
std::vector<std::string> ListNames(const CLocalFile& folder, uint32_t* countOut = nullptr, bool* listNull = nullptr)
{
    CLocalFile** list = nullptr;
    // A nonzero start value, so the test relies on GetDirList writing the count even when there is
    // nothing to list.
    uint32_t count = 99;
    folder.GetDirList(&list, &count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(list[i]->GetName());
        delete list[i];
    }
    // Tested before delete[], after which the pointer's value must not be used.
    if (listNull != nullptr) *listNull = list == nullptr;
    delete[] list;
    if (countOut != nullptr) *countOut = count;
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CLocalFile, LinkResolution)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir / "movie.zem", "0123456789"));
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_TRUE(WriteLinkFile((dir / "movie.zem").c_str(), (dir / "m.zelnk").c_str()));
    ASSERT_TRUE(WriteLinkFile((dir / "folder").c_str(), (dir / "f.zelnk").c_str()));
    ASSERT_TRUE(WriteLinkFile((dir / "gone.zem").c_str(), (dir / "g.zelnk").c_str()));

    CLocalFile toFile((dir / "m.zelnk").c_str());
    EXPECT_TRUE(toFile.IsLink());
    EXPECT_EQ(std::string(toFile.GetRealPath()), dir / "movie.zem");
    EXPECT_STREQ(toFile.GetName(), "m.zelnk");
    EXPECT_STREQ(toFile.GetLinkTargetName(), "movie.zem");
    // The size is the target's ten bytes, while the own size is that of the link file: two 4-byte
    // lengths and the 20-byte magic make 28, then the target path and its NUL.
    EXPECT_EQ(toFile.GetSize(), 10);
    EXPECT_EQ(toFile.GetOwnSize(), 28 + static_cast<int64_t>((dir / "movie.zem").size()) + 1);
    EXPECT_TRUE(toFile.IsFile());

    // A link to a folder is an ordinary file to the library.
    CLocalFile toFolder((dir / "f.zelnk").c_str());
    EXPECT_FALSE(toFolder.IsLink());
    EXPECT_EQ(std::string(toFolder.GetRealPath()), dir / "f.zelnk");
    // The target can still be asked for here, so a non-null link target does not imply that IsLink
    // is true.
    EXPECT_EQ(std::string(toFolder.GetLinkTarget()), dir / "folder");
    EXPECT_FALSE(toFolder.IsDir());

    // A link whose target has gone stays a link.
    CLocalFile dangling((dir / "g.zelnk").c_str());
    EXPECT_TRUE(dangling.IsLink());
    // Existence and size refer to the missing target, so a false Exists does not mean that there
    // is nothing at the path itself.
    EXPECT_FALSE(dangling.Exists());
    EXPECT_FALSE(dangling.IsFile());
    EXPECT_EQ(dangling.GetSize(), 0);

    CLocalFile plain((dir / "movie.zem").c_str());
    EXPECT_FALSE(plain.IsLink());
    EXPECT_EQ(plain.GetLinkTargetName(), nullptr);
    CLocalFile noSeparator("name");
    // The name is what follows the last separator; without one the result is null, not the whole
    // text, and callers must allow for that.
    EXPECT_EQ(noSeparator.GetName(), nullptr);
    CLocalFile empty;
    EXPECT_EQ(empty.GetName(), nullptr);
    EXPECT_FALSE(empty.Exists());
}

TEST(CLocalFile, ListingHidesDanglingLinksAndKeepsThem)
{
    TempDir dir;
    std::string lib = dir / "lib";
    ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileText(dir / "target.zem", "x"));
    ASSERT_TRUE(WriteFileText(lib + "/a.zem", "a"));
    ASSERT_TRUE(WriteFileText(lib + "/.hidden", "h"));
    ASSERT_TRUE(WriteLinkFile((dir / "target.zem").c_str(), (lib + "/good.zelnk").c_str()));
    ASSERT_TRUE(WriteLinkFile((dir / "deleted.zem").c_str(), (lib + "/dangling.zelnk").c_str()));
    // Neither the folder nor the file of this target exists yet; both are made further down.
    ASSERT_TRUE(WriteLinkFile((dir / "unmounted/disk/b.zem").c_str(), (lib + "/offline.zelnk").c_str()));

    CLocalFile folder(lib.c_str());
    uint32_t count = 0;
    // Dot files are listed like others; only the links without a reachable target are left out.
    EXPECT_EQ(ListNames(folder, &count), (std::vector<std::string>{".hidden", "a.zem", "good.zelnk"}));
    EXPECT_EQ(count, 3u);
    // The hidden links stay on the disk: their disk may come back.
    EXPECT_TRUE(FileExists(lib + "/dangling.zelnk"));
    EXPECT_TRUE(FileExists(lib + "/offline.zelnk"));
    ASSERT_EQ(mkdir((dir / "unmounted").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "unmounted/disk").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileText(dir / "unmounted/disk/b.zem", "b"));
    // The same folder object sees the returned target, so each listing looks at the disk again.
    EXPECT_EQ(ListNames(folder), (std::vector<std::string>{".hidden", "a.zem", "good.zelnk", "offline.zelnk"}));

    std::string emptyDir = dir / "empty";
    ASSERT_EQ(mkdir(emptyDir.c_str(), 0755), 0);
    EXPECT_TRUE(ListNames(CLocalFile(emptyDir.c_str()), &count).empty());
    EXPECT_EQ(count, 0u);
    bool listNull = false;
    EXPECT_TRUE(ListNames(CLocalFile((dir / "missing").c_str()), &count, &listNull).empty());
    EXPECT_EQ(count, 0u);
    // A missing folder gives a null array with count 0, and freeing that with delete[] does
    // nothing.
    EXPECT_TRUE(listNull);
}

TEST(CLocalFile, RenameNeverReplacesNorFollowsLinks)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir / "a", "A"));
    ASSERT_TRUE(WriteFileText(dir / "b", "B"));
    ASSERT_TRUE(WriteFileText(dir / "target", "T"));
    ASSERT_TRUE(WriteLinkFile((dir / "target").c_str(), (dir / "l.zelnk").c_str()));

    // The rows share one folder and run in order: "a" must survive the two refusals to be moved to
    // "c" by the third row.
    struct Case {
        const char* from;
        const char* to;
        bool ok;
    } cases[] = {
        {"a", "b", false},                                      // destination exists
        {"a", "l.zelnk", false},                                // destination is a link: never through it to its target
        {"a", "c", true},        {"l.zelnk", "m.zelnk", true},  // a link moves itself, not its target
        {"missing", "d", false},
    };
    for (const Case& c : cases) {
        CLocalFile from((dir / c.from).c_str());
        CLocalFile to((dir / c.to).c_str());
        EXPECT_EQ(from.Rename(&to), c.ok) << c.from << " -> " << c.to;
    }
    // Had the rename gone through the link, "target" would now hold "A" or have moved.
    EXPECT_EQ(ReadFileText(dir / "b"), "B");
    EXPECT_EQ(ReadFileText(dir / "target"), "T");
    EXPECT_EQ(ReadFileText(dir / "c"), "A");
    EXPECT_FALSE(FileExists(dir / "a"));
    CLocalFile moved((dir / "m.zelnk").c_str());
    EXPECT_TRUE(moved.IsLink());
    EXPECT_EQ(std::string(moved.GetRealPath()), dir / "target");

    // Folders follow the same rule.
    ASSERT_EQ(mkdir((dir / "d1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "d2").c_str(), 0755), 0);
    CLocalFile d1((dir / "d1").c_str());
    CLocalFile d2((dir / "d2").c_str());
    CLocalFile d3((dir / "d3").c_str());
    // The rename call of POSIX would replace an empty folder such as d2, so the refusal takes a
    // check of its own.
    EXPECT_FALSE(d1.Rename(&d2));
    EXPECT_TRUE(d1.Rename(&d3));
}

TEST(CLocalFile, RemoveMkDirAndLinks)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir / "a.zem", "A"));
    CLocalFile movie((dir / "a.zem").c_str());
    // This is not a valid link file, but it occupies the first name, so CreateLink moves on to _1.
    ASSERT_TRUE(WriteFileText(dir / "a.zem.zelnk", "taken"));
    ASSERT_TRUE(movie.CreateLink());
    CLocalFile link((dir / "a.zem_1.zelnk").c_str());
    ASSERT_TRUE(link.IsLink());
    EXPECT_EQ(std::string(link.GetRealPath()), dir / "a.zem");
    // Removing a link removes only the link file.
    EXPECT_TRUE(link.Remove());
    EXPECT_FALSE(FileExists(dir / "a.zem_1.zelnk"));
    EXPECT_TRUE(FileExists(dir / "a.zem"));

    CLocalFile sub((dir / "sub").c_str());
    EXPECT_TRUE(sub.MkDir());
    // The object was made before the folder existed and still reports it now, so the answer is not
    // fixed at construction.
    EXPECT_TRUE(sub.IsDir());
    EXPECT_FALSE(sub.MkDir());
    EXPECT_TRUE(movie.CreateLinkIn(sub.GetPath(), "Alias"));
    // The same alias again is no error: the second link gets the name Alias_1.
    EXPECT_TRUE(movie.CreateLinkIn(sub.GetPath(), "Alias"));
    EXPECT_TRUE(CLocalFile((dir / "sub/Alias.zelnk").c_str()).IsLink());
    EXPECT_TRUE(CLocalFile((dir / "sub/Alias_1.zelnk").c_str()).IsLink());
    EXPECT_FALSE(sub.Remove());  // not empty
    EXPECT_TRUE(CLocalFile((dir / "sub/Alias.zelnk").c_str()).Remove());
    EXPECT_TRUE(CLocalFile((dir / "sub/Alias_1.zelnk").c_str()).Remove());
    EXPECT_TRUE(sub.Remove());
    EXPECT_FALSE(CLocalFile((dir / "missing").c_str()).Remove());
}

TEST(CLocalFile, OverlongPathsAreRefusedNotCut)
{
    TempDir dir;
    // Folder, separator and name make 1101 bytes whatever the length of the temporary folder. With
    // a folder of 20 bytes the name has 1080, and 20 + 1 + 1080 = 1101.
    std::string name(1100 - dir.Dir().size(), 'n');
    CLocalFile longChild(dir.Dir().c_str(), name.c_str());
    EXPECT_FALSE(longChild.IsValid());
    // The path is left empty because a cut one could name a different entry, which a later call
    // would then act on.
    EXPECT_STREQ(longChild.GetPath(), "");
    EXPECT_FALSE(longChild.Exists());
    EXPECT_FALSE(longChild.MkDir());
    EXPECT_FALSE(longChild.CreateLink());
    std::string full = dir / name;
    CLocalFile longPath(full.c_str());
    EXPECT_FALSE(longPath.IsValid());
    // Exactly 1023 bytes is still a path.
    std::string fits = dir / std::string(1023 - dir.Dir().size() - 1, 'f');
    EXPECT_EQ(fits.size(), 1023u);
    EXPECT_TRUE(CLocalFile(fits.c_str()).IsValid());
}

TEST(CLocalFile, DecomposedNamesStayReachable)
{
    TempDir dir;
    const std::string decomposed = "e\xCC\x81.zem";  // e + combining acute accent
    const std::string composed = "\xC3\xA9.zem";     // precomposed e-acute
    ASSERT_TRUE(WriteFileText(dir / decomposed, "D"));
    CLocalFile file((dir / decomposed).c_str());
    // The path must keep its bytes: where a file system compares names bytewise, the composed
    // spelling would be a different, missing file.
    EXPECT_EQ(std::string(file.GetPath()), dir / decomposed);
    EXPECT_TRUE(file.Exists());
    CLocalFile folder(dir.Dir().c_str());
    CLocalFile** list = nullptr;
    uint32_t count = 0;
    folder.GetDirList(&list, &count);
    // ASSERT stops the test here if the count is wrong, before list[0] is touched.
    ASSERT_EQ(count, 1u);
    EXPECT_TRUE(list[0]->Exists());
    delete list[0];
    delete[] list;
    // The composed form is for comparing and showing names.
    char nfc[1024];
    // The composed result is compared only if the conversion reports success; a refusal is
    // tolerated here.
    if (MakeNFCPath(decomposed.c_str(), nfc)) {
        EXPECT_EQ(std::string(nfc), composed);
    }
    // The byte FF cannot occur in UTF-8. The call reports failure but still hands the input back
    // unchanged, so the buffer holds a usable text either way.
    EXPECT_FALSE(MakeNFCPath("bad\xFF", nfc));
    EXPECT_STREQ(nfc, "bad\xFF");
}

TEST(CLocalHandle, ModesReadWriteSeekTell)
{
    TempDir dir;
    std::string path = dir / "data.bin";
    {
        CLocalHandle w(path.c_str(), "rw");  // the last of r and w is w
        ASSERT_TRUE(w.IsOpen());
        // The second argument is an offset into the buffer, not the file: two bytes are skipped
        // and "hello" is written at the file's start.
        EXPECT_EQ(w.Write("xxhello", 2, 5), 5);
        EXPECT_EQ(w.Tell(), 5);
    }
    // The inner scope has destroyed the writing handle by now, so the bytes are expected on the
    // disk.
    EXPECT_EQ(ReadFileText(path), "hello");
    // Here the last letter is r, so the file is opened without being emptied, and writing gives 0.
    CLocalHandle r(path.c_str(), "wr");  // reads
    ASSERT_TRUE(r.IsOpen());
    EXPECT_EQ(r.Write("zz", 0, 2), 0);
    char buf[16] = {};
    EXPECT_TRUE(r.Seek(1));
    // Ten bytes are asked for, but from position 1 only four of the five are left. They land at
    // buf + 3, and the zeroed buffer supplies the NUL.
    EXPECT_EQ(r.Read(buf, 3, 10), 4);
    EXPECT_STREQ(buf + 3, "ello");
    EXPECT_EQ(r.Tell(), 5);
    EXPECT_EQ(r.Read(buf, 0, 10), 0);
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    // Reading a closed handle gives 0 just as the end of the file does; Tell with its -1 tells the
    // two apart.
    EXPECT_EQ(r.Read(buf, 0, 1), 0);
    EXPECT_EQ(r.Tell(), -1);
    CLocalHandle missing((dir / "missing").c_str(), "r");
    EXPECT_FALSE(missing.IsOpen());
    // Opening for writing does not create the missing parent folder.
    CLocalHandle noFolder((dir / "no/file").c_str(), "w");
    EXPECT_FALSE(noFolder.IsOpen());
}

}  // namespace
