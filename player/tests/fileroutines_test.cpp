// The file routines over temporary folders and a fake peer, with scripted
// answers to every question they ask.
#include "FileRoutines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "FakeRemoteLibClient.h"
#include "IAppDelegate.h"
#include "IThumbnailView.h"
#include "LinkFile.h"
#include "PlayerFolderHost.h"
#include "PlayerServices.h"
#include "PlayerState.h"

using namespace zemplayer;

namespace fs = std::filesystem;

namespace {

// Compared with the whole text of a message box, so a change of wording in the routines has to be
// made here too.
constexpr const char* kFailed = "処理は失敗しました";

// The library view as the routines see it, over a real folder model.
class TestView final : public IThumbnailView {
public:
    IQrvFiler* Filer() override { return &m_Model; }
    void setM_OpenObj(const CFileObj*) override {}
    const CFileObj* GetOpenObj() override { return nullptr; }
    void setM_OpenZEM(bool) override {}
    void setM_OpenWMV(bool) override {}
    void setM_OpenSec(double) override {}
    void syncToFilePath(const CFileObj*) override {}
    void repaint() override {}
    void clearCutObj() override {}
    HANDLE CmdWaitEvent() override { return nullptr; }
    void setWait(bool on, const char* text, bool init) override
    {
        m_Wait = on;
        if (text != nullptr) m_Texts.emplace_back(text);
        // Starting a wait with init on clears the stop request, so one set beforehand would be
        // lost. m_StopAtProgress raises it during the run instead.
        if (init) m_StopReq = false;
    }
    void setM_WaitStatProgress(int percent) override
    {
        m_Progress = percent;
        // The peak is kept beside the last value so that a test can tell whether progress passed
        // 100, or ever left 0, at some point during the run.
        if (percent > m_MaxProgress) m_MaxProgress = percent;
        // A negative limit turns this off. With 50, the first report of 50 or more sets the
        // request, which the routine then sees through GetStopReq().
        if (m_StopAtProgress >= 0 && percent >= m_StopAtProgress) m_StopReq = true;
    }
    bool GetStopReq() override { return m_StopReq; }
    void setM_StopReq(bool on) override { m_StopReq = on; }
    std::recursive_mutex& Mutex() override { return m_Mutex; }
    void updateDisplay() override { ++m_Updates; }

    // A real model, so that records merged by a routine can be read back from a folder's cache
    // file.
    CQrvFiler m_Model{new CPlayerFolderHost(), nullptr, nullptr, nullptr};
    std::recursive_mutex m_Mutex;
    bool m_Wait = false;
    bool m_StopReq = false;
    int m_StopAtProgress = -1;  // the stop button pressed once this is reached
    int m_Progress = 0;
    int m_MaxProgress = 0;
    int m_Updates = 0;
    std::vector<std::string> m_Texts;
};

// The controller: message boxes answer from a script (1 once it is used up).
class TestApp final : public IAppDelegate {
public:
    IControlView* ControlView() override { return nullptr; }
    IVideoView* VideoView() override { return nullptr; }
    IThumbnailView* ThumbnailView() override { return &m_View; }
    int open(CFileObj*) override { return -1; }
    void play() override {}
    void stop() override {}
    void close() override {}
    void seekto(double) override {}
    void ExeSeek(double) override {}
    void draw(bool) override {}
    void setTargetView(int) override {}
    void setMyTitle() override {}
    void ClearCmdQue() override {}
    bool IsLibraryWindowOpen() override { return false; }
    void InvalidateLibraryWindow() override {}
    int ShowMessageBox(const char* text, uint32_t flags) override
    {
        // Recorded before the answer is chosen, so unscripted boxes are seen too. In the yes/no
        // questions the tests script 1 as yes and 0 as no.
        m_Boxes.push_back({text, flags});
        if (m_BoxAnswers.empty()) return 1;
        int answer = m_BoxAnswers.front();
        m_BoxAnswers.pop_front();
        return answer;
    }

    struct Box {
        std::string text;
        uint32_t flags;
    };
    TestView m_View;
    std::vector<Box> m_Boxes;
    std::deque<int> m_BoxAnswers;
};

class TestQuestions final : public IFileQuestions {
public:
    bool WarnWithCheck(const char* text) override
    {
        m_Warnings.emplace_back(text);
        // The state of the check box: true means the user wants no further warnings.
        return m_Tick;
    }
    int AskOverwriteAll(const char* text) override
    {
        m_Overwrites.emplace_back(text);
        // The numbers differ from those of the message box: 0 is yes, 1 no, 2 yes to all, 3 no to
        // all and -1 a closed dialog. An unscripted question is therefore answered with no.
        if (m_Answers.empty()) return 1;
        int answer = m_Answers.front();
        m_Answers.pop_front();
        return answer;
    }
    bool m_Tick = false;
    std::deque<int> m_Answers;
    std::vector<std::string> m_Warnings;
    std::vector<std::string> m_Overwrites;
};

// Every file is a movie except "*.txt" (and folders, which never ask).
int SupportedByName(const char* path)
{
    std::string p = path;
    // The length test comes first because size() - 4 would wrap round for a shorter path, and
    // compare would throw on that position. "3.txt" gives 0; "ok.zem" and a three-letter path give
    // 1.
    return p.size() < 4 || p.compare(p.size() - 4, 4, ".txt") != 0 ? 1 : 0;
}

// Replaces earlier content. The stream closes on return, so the bytes are in the file before a
// routine opens it.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that does not exist reads as an empty string, so tests check for existence separately
// where the difference matters.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The directory iterator has no defined order, so the names are sorted before tests compare
    // them with a fixed list. Subfolders are listed but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

// Owned file objects handed to the routines as a plain array.
struct ObjList {
    // The raw pointers point at the objects owned here. Growing this vector moves only the
    // unique_ptrs, so pointers already in `raw` stay valid as long as the list lives.
    std::vector<std::unique_ptr<CFileObj>> owned;
    std::vector<CFileObj*> raw;
    void Add(const std::string& path)
    {
        owned.push_back(std::make_unique<CFileObj>(path.c_str()));
        raw.push_back(owned.back().get());
    }
    CFileObj* const* data() const { return raw.data(); }
    int size() const { return static_cast<int>(raw.size()); }
};

// Each test gets its own temporary root, with `lib` as the library's top folder and the rest of
// root standing for places outside it. The process-wide hooks set in SetUp point at members of the
// fixture, so TearDown has to take them back before the fixture is destroyed.
class FileRoutines : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/zem_fileroutines_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        lib = root / "lib";
        fs::create_directory(lib);
        CFileObj::SetTopDir(lib.c_str());
        tagPlayerServices services;
        services.isSupported = SupportedByName;
        SetPlayerServices(services);
        previous = PlayerState().m_AppDelegate;
        PlayerState().m_AppDelegate = &app;
        SetFileQuestions(&questions);
    }
    void TearDown() override
    {
        SetFileQuestions(nullptr);
        PlayerState().m_AppDelegate = previous;
        SetPlayerServices(tagPlayerServices{});
        // With an error code given, a failed clean-up does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // What the command does before the routine runs.
    void Prepare(const ObjList& list, CFileObj* dir, bool warn = false)
    {
        // The file count and total size are worked out before the run, and the running values
        // start from zero. All of it is set anew each time because `app` lives for the whole test
        // and some tests run several copies, where old counts or an earlier overwrite answer would
        // carry over.
        app.m_CopyFileNum = static_cast<int32_t>(CountCopyFiles(list.data(), list.size()));
        app.m_CopyFileNo = 0;
        app.m_CopyFileAllSize = GetCopyTotalSize(list.data(), list.size(), dir);
        app.m_CopyFileCurSize = 0;
        app.m_overwrite = 0;
        app.m_overwritecheck = 1;
        app.m_zemwarn = warn ? 1 : 0;
    }
    void Copy(const ObjList& list, const fs::path& dir, bool warn = false)
    {
        CFileObj target(dir.c_str());
        Prepare(list, &target, warn);
        // The null pointer and the 0 after it mean that no records are carried along; tests with
        // records call CopyFiles themselves.
        CopyFiles("コピー中", list.data(), list.size(), &target, nullptr, 0, 0);
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const auto& box : app.m_Boxes) n += box.text == text ? 1 : 0;
        return n;
    }

    fs::path root;
    fs::path lib;
    TestApp app;
    TestQuestions questions;
    IAppDelegate* previous = nullptr;
};

// Copy names: the first free number, the extension kept, multi-byte names
// whole, folders named like files.
TEST_F(FileRoutines, PastingIntoTheSameFolderMakesNumberedCopies)
{
    struct Case {
        const char* name;
        bool folder;
        const char* first;
        const char* second;
    };
    // The number goes before the last dot only, so "v.1.mp4" becomes "v.1_コピー1.mp4". A name
    // without a dot gets it at the end.
    const Case cases[] = {
        {"a.zem", false, "a_コピー1.zem", "a_コピー2.zem"},
        {"noext", false, "noext_コピー1", "noext_コピー2"},
        {"映画ファイル.zem", false, "映画ファイル_コピー1.zem", "映画ファイル_コピー2.zem"},
        {"v.1.mp4", false, "v.1_コピー1.mp4", "v.1_コピー2.mp4"},
        {"Folder", true, "Folder_コピー1", "Folder_コピー2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path src = lib / c.name;
        if (c.folder) {
            fs::create_directory(src);
            WriteFile(src / "in.zem", "inside");
        } else {
            WriteFile(src, std::string("movie ") + c.name);
        }
        // The same source is pasted twice. The first copy is still there in the second round, so
        // number 1 is taken and number 2 has to be used.
        for (const char* expected : {c.first, c.second}) {
            ObjList list;
            list.Add(src.string());
            Copy(list, lib);
            ASSERT_TRUE(fs::exists(lib / expected)) << expected;
            if (c.folder) {
                EXPECT_EQ(ReadFile(lib / expected / "in.zem"), "inside");
            } else {
                EXPECT_EQ(ReadFile(lib / expected), ReadFile(src));
            }
        }
        // The source itself sits at the destination under the same name, yet this must lead to a
        // new name and not to an overwrite question.
        EXPECT_TRUE(app.m_Boxes.empty());
        EXPECT_TRUE(questions.m_Overwrites.empty());
    }
}

TEST_F(FileRoutines, FolderIntoItselfIsCopiedOnceWithItsCache)
{
    fs::path f = lib / "F";
    fs::create_directory(f);
    WriteFile(f / "x.zem", "xx");
    WriteFile(f / "y.zem", "yyy");
    WriteFile(f / CQrvFiler::kInfoFileName, "cache");
    WriteFile(f / "notes.txt", "not a movie");
    ObjList list;
    list.Add(f.string());
    // The destination F/F is created inside the folder being read, so the copy must not pick up
    // its own output.
    Copy(list, f);
    // No second F appears in the copy, which shows that the recursion ended. The cache file comes
    // along although it is no movie, and notes.txt is left out as unsupported.
    EXPECT_EQ(Names(f / "F"), (std::vector<std::string>{CQrvFiler::kInfoFileName, "x.zem", "y.zem"}));
    EXPECT_EQ(ReadFile(f / "F" / CQrvFiler::kInfoFileName), "cache");
    EXPECT_EQ(Names(f), (std::vector<std::string>{CQrvFiler::kInfoFileName, "F", "notes.txt", "x.zem", "y.zem"}));
    EXPECT_FALSE(app.m_View.m_Wait);
    // The files handled must add up to the number counted beforehand.
    EXPECT_EQ(app.m_CopyFileNo, app.m_CopyFileNum);
    EXPECT_EQ(app.m_View.m_Progress, 100);
}

// Four existing files: the answers of the four-button question, then the
// two-button box for the last one remaining.
TEST_F(FileRoutines, OverwriteAnswers)
{
    struct Case {
        const char* label;
        std::deque<int> fourButton;
        std::deque<int> twoButton;
        std::vector<bool> overwritten;
        size_t fourAsked;
        size_t twoAsked;
    };
    // In "yes, no, then all" m0 is replaced, m1 kept, and the third answer settles m2 and m3
    // together, so three questions are asked. In "no thrice" m3 is the last file left and is asked
    // through the message box, where 1 means yes, so it alone is replaced. A closed dialog settles
    // nothing for the rest, so a second question follows.
    const Case cases[] = {
        {"yes to all", {2}, {}, {true, true, true, true}, 1, 0},
        {"no to all", {3}, {}, {false, false, false, false}, 1, 0},
        {"yes, no, then all", {0, 1, 2}, {}, {true, false, true, true}, 3, 0},
        {"no thrice, last asked with two buttons", {1, 1, 1}, {1}, {false, false, false, true}, 3, 1},
        {"closed dialog changes nothing", {-1, 3}, {}, {false, false, false, false}, 2, 0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path src = root / ("src" + std::to_string(round));
        // Source and destination share one number, raised here after both have used it. Fresh
        // folders keep the files of one case out of the next.
        fs::path dst = root / ("dst" + std::to_string(round++));
        fs::create_directories(src);
        fs::create_directories(dst);
        ObjList list;
        for (int i = 0; i < 4; ++i) {
            std::string name = "m" + std::to_string(i) + ".zem";
            WriteFile(src / name, "new" + std::to_string(i));
            WriteFile(dst / name, "old");
            list.Add((src / name).string());
        }
        app.m_Boxes.clear();
        app.m_BoxAnswers = c.twoButton;
        questions.m_Overwrites.clear();
        questions.m_Answers = c.fourButton;
        Copy(list, dst);
        for (int i = 0; i < 4; ++i) {
            std::string name = "m" + std::to_string(i) + ".zem";
            EXPECT_EQ(ReadFile(dst / name), c.overwritten[i] ? "new" + std::to_string(i) : "old") << name;
        }
        EXPECT_EQ(questions.m_Overwrites.size(), c.fourAsked);
        // Stops the test on a mismatch, because the first box is read below.
        ASSERT_EQ(app.m_Boxes.size(), c.twoAsked);
        if (c.twoAsked > 0) {
            EXPECT_EQ(app.m_Boxes[0].text, "「m3.zem」を上書きしますか？");
            EXPECT_EQ(app.m_Boxes[0].flags, 18u);
        }
        // Files the user chose to keep count as handled, so the count and the progress reach their
        // end even when nothing was replaced.
        EXPECT_EQ(app.m_CopyFileNo, 4);
        EXPECT_EQ(app.m_View.m_Progress, 100);
    }
}

TEST_F(FileRoutines, SkippedDestinationClearsItsCarriedRecord)
{
    fs::path src = root / "src";
    fs::create_directory(src);
    WriteFile(src / "a.zem", "new");
    WriteFile(lib / "a.zem", "old");
    ObjList list;
    list.Add((src / "a.zem").string());
    CFileData record;
    std::snprintf(record.m_Name, sizeof(record.m_Name), "a.zem");
    CFileData* records[] = {&record};
    CFileObj dir(lib.c_str());
    Prepare(list, &dir);
    // A single file is also the last one left, so the question comes as a two-button box and the
    // answer is scripted here, not in `questions`.
    app.m_BoxAnswers = {0};  // no
    CopyFiles("コピー中", list.data(), list.size(), &dir, records, 1, 0);
    // The library still holds the old a.zem, so a record that belongs to the new one must no
    // longer carry that name.
    EXPECT_STREQ(record.m_Name, "");
    EXPECT_EQ(ReadFile(lib / "a.zem"), "old");
}

TEST_F(FileRoutines, ZeroByteSourceGivesAnEmptyFile)
{
    WriteFile(root / "empty.zem", "");
    ObjList list;
    list.Add((root / "empty.zem").string());
    // The total size is 0 here, which leaves a percentage by size without a divisor. The copy must
    // still make the file and report no failure.
    Copy(list, lib);
    ASSERT_TRUE(fs::exists(lib / "empty.zem"));
    EXPECT_EQ(fs::file_size(lib / "empty.zem"), 0u);
    EXPECT_TRUE(app.m_Boxes.empty());
}

// The unsupported-file warning: the check box stops further warnings; the
// last entry is warned in a one-button box.
TEST_F(FileRoutines, UnsupportedWarnings)
{
    struct Case {
        bool tick;
        size_t checkBoxWarnings;
        size_t lastBoxes;
    };
    // Without the tick, 1.txt and 2.txt are warned with the check box, and 3.txt, being last, in a
    // message box: 2 and 1. With the tick set at 1.txt, the other two stay silent: 1 and 0.
    for (const Case& c : {Case{false, 2, 1}, Case{true, 1, 0}}) {
        SCOPED_TRACE(c.tick);
        fs::path src = root / (c.tick ? "t" : "u");
        fs::create_directory(src);
        ObjList list;
        for (const char* name : {"1.txt", "2.txt", "ok.zem", "3.txt"}) {
            WriteFile(src / name, name);
            list.Add((src / name).string());
        }
        fs::path dst = root / (c.tick ? "dt" : "du");
        fs::create_directory(dst);
        app.m_Boxes.clear();
        questions.m_Warnings.clear();
        questions.m_Tick = c.tick;
        Copy(list, dst, true);
        EXPECT_EQ(Names(dst), std::vector<std::string>{"ok.zem"});
        EXPECT_EQ(questions.m_Warnings.size(), c.checkBoxWarnings);
        EXPECT_EQ(questions.m_Warnings[0], "「1.txt」はサポート形式ファイルではないため処理されません");
        EXPECT_EQ(app.m_Boxes.size(), c.lastBoxes);
        // Skipped files count as handled: three text files and one movie make 4.
        EXPECT_EQ(app.m_CopyFileNo, 4);
    }
}

// Stop pressed half way through a 200 MB file: the file is removed, the one
// copied before it stays as it was.
TEST_F(FileRoutines, StopDuringCopyRemovesThePartialFile)
{
    fs::path src = root / "src";
    fs::create_directory(src);
    WriteFile(src / "a.zem", std::string(3000, 'a') + "end");
    {
        std::ofstream big(src / "big.zem", std::ios::binary);
        // Seeking past the end and writing five bytes gives a length of exactly 200 MiB without
        // writing it all; the gap reads as zeros. The inner block closes the stream, so the size
        // is final before the copy starts.
        big.seekp(200LL * 1024 * 1024 - 5);
        big << "tail!";
    }
    ObjList list;
    list.Add((src / "a.zem").string());
    list.Add((src / "big.zem").string());
    // a.zem has only 3003 bytes, a tiny part of the total, so half way by size falls inside
    // big.zem.
    app.m_View.m_StopAtProgress = 50;
    Copy(list, lib);
    // The partial big.zem must be gone, while the finished a.zem stays.
    EXPECT_EQ(Names(lib), std::vector<std::string>{"a.zem"});
    EXPECT_EQ(ReadFile(lib / "a.zem"), ReadFile(src / "a.zem"));
    EXPECT_LT(app.m_View.m_MaxProgress, 100);
    EXPECT_TRUE(app.m_Boxes.empty());
    EXPECT_FALSE(app.m_View.m_Wait);
}

// A link file stays a link file within one side, at its own size.
TEST_F(FileRoutines, LinkFileCopiedWithinOneSideStaysALink)
{
    fs::path outside = root / "outside";
    fs::create_directory(outside);
    // The target is far larger than the link file pointing at it, so counting the target's size on
    // one side and the link file's on the other would show in the checks below.
    WriteFile(outside / "m.zem", std::string(5 * 1024 * 1024, 'm'));
    ASSERT_TRUE(WriteLinkFile((outside / "m.zem").c_str(), (lib / "a.zelnk").c_str()));
    ObjList list;
    list.Add((lib / "a.zelnk").string());
    Copy(list, lib);
    char target[kLinkTargetBytes];
    ASSERT_TRUE(ReadLinkFile((lib / "a_コピー1.zelnk").c_str(), target));
    EXPECT_STREQ(target, (outside / "m.zem").c_str());
    EXPECT_EQ(fs::file_size(lib / "a_コピー1.zelnk"), fs::file_size(lib / "a.zelnk"));
    EXPECT_LE(app.m_View.m_MaxProgress, 100);
    // The bytes counted while copying must equal the total worked out in Prepare, so both have to
    // use the link file's own size.
    EXPECT_DOUBLE_EQ(app.m_CopyFileCurSize, app.m_CopyFileAllSize);
}

// An existing destination that links outside the library is replaced by the
// new file; what it pointed at is unchanged.
TEST_F(FileRoutines, OverwritingALinkNeverWritesThroughIt)
{
    fs::path outside = root / "outside";
    fs::create_directory(outside);
    WriteFile(outside / "o.zem", "OUTSIDE DATA");
    ASSERT_TRUE(WriteLinkFile((outside / "o.zem").c_str(), (lib / "x.zelnk").c_str()));
    // The second kind of link: x.zelnk is a link file with a stored target, s.zem a symbolic link
    // of the file system. Both lead to the same outside file.
    fs::create_symlink(outside / "o.zem", lib / "s.zem");
    fs::path src = root / "src";
    fs::create_directory(src);
    WriteFile(src / "x.zelnk", "NEW FILE");
    WriteFile(src / "s.zem", "NEW TOO");
    ObjList list;
    list.Add((src / "x.zelnk").string());
    list.Add((src / "s.zem").string());
    questions.m_Answers = {2};  // yes to all
    Copy(list, lib);
    EXPECT_EQ(ReadFile(outside / "o.zem"), "OUTSIDE DATA");
    EXPECT_EQ(ReadFile(lib / "x.zelnk"), "NEW FILE");
    // ReadFile follows symbolic links, so the content check below would also pass if the data had
    // been written through the link. Only this check shows that the link itself was replaced.
    EXPECT_FALSE(fs::is_symlink(lib / "s.zem"));
    EXPECT_EQ(ReadFile(lib / "s.zem"), "NEW TOO");
}

TEST_F(FileRoutines, MoveToLibraryNeverReplaces)
{
    WriteFile(root / "a.zem", "outside");
    WriteFile(lib / "a.zem", "library");
    WriteFile(root / "b.zem", "moves");
    ObjList list;
    list.Add((root / "a.zem").string());
    list.Add((root / "b.zem").string());
    CFileObj dir(lib.c_str());
    // Runs without Prepare. The name clash on a.zem is reported without an overwrite question, and
    // the loop still goes on to b.zem.
    MoveFilesToLibrary(list.data(), list.size(), &dir);
    ASSERT_EQ(app.m_Boxes.size(), 1u);
    EXPECT_EQ(app.m_Boxes[0].text, (root / "a.zem").string() + "の移動は失敗しました");
    // Both files named a.zem keep their content: the source is not removed and the one in the
    // library is not replaced.
    EXPECT_EQ(ReadFile(root / "a.zem"), "outside");
    EXPECT_EQ(ReadFile(lib / "a.zem"), "library");
    EXPECT_EQ(ReadFile(lib / "b.zem"), "moves");
    EXPECT_FALSE(fs::exists(root / "b.zem"));
}

TEST_F(FileRoutines, LinkToLibraryMakesLinkFiles)
{
    WriteFile(root / "m.zem", "movie");
    WriteFile(root / "n.txt", "text");
    ObjList list;
    list.Add((root / "m.zem").string());
    list.Add((root / "n.txt").string());
    CFileObj dir(lib.c_str());
    LinkFilesToLibrary(list.data(), list.size(), &dir);
    char target[kLinkTargetBytes];
    // The link extension is added to the whole name, so m.zem becomes m.zem.zelnk, and the stored
    // target is the full path of the original.
    ASSERT_TRUE(ReadLinkFile((lib / "m.zem.zelnk").c_str(), target));
    EXPECT_STREQ(target, (root / "m.zem").c_str());
    ASSERT_EQ(app.m_Boxes.size(), 1u);
    EXPECT_EQ(app.m_Boxes[0].text, "「n.txt」はサポート形式ファイルではないため処理されません");
}

// Symbolic links to folders are never entered: an outside tree stays out and
// a link to the folder itself ends.
TEST_F(FileRoutines, SymbolicLinksToFoldersAreNotFollowed)
{
    fs::path outside = root / "outside";
    fs::create_directory(outside);
    WriteFile(outside / "secret.zem", "secret");
    fs::path f = root / "F";
    fs::create_directory(f);
    WriteFile(f / "a.zem", "a");
    fs::create_directory_symlink(outside, f / "out");
    // This link leads back to the folder that holds it, so following it would never come to an
    // end.
    fs::create_directory_symlink(f, f / "self");
    ObjList list;
    list.Add(f.string());
    // a.zem and the two links make 3. A link counts as one entry, and secret.zem behind it is not
    // counted.
    EXPECT_EQ(CountCopyFiles(list.data(), list.size()), 3u);
    Copy(list, lib, true);
    EXPECT_EQ(Names(lib / "F"), std::vector<std::string>{"a.zem"});
    // Both links are refused with a warning. The listing order decides whether one of them comes
    // last and gets the message box instead, so only the sum is fixed.
    EXPECT_EQ(questions.m_Warnings.size() + app.m_Boxes.size(), 2u);
}

TEST_F(FileRoutines, MoveWithinOneSideRenames)
{
    fs::path f = root / "F";
    fs::create_directory(f);
    WriteFile(f / "a.zem", "a");
    WriteFile(root / "b.zem", "b");
    WriteFile(lib / "b.zem", "taken");
    ObjList list;
    list.Add(f.string());
    list.Add((root / "b.zem").string());
    CFileObj dir(lib.c_str());
    // The folder is moved with its content. The name b.zem is taken in the library, which gives a
    // message and not a question, and leaves the source where it was.
    MoveFiles("移動中", list.data(), list.size(), &dir, nullptr, 0, 0);
    EXPECT_EQ(ReadFile(lib / "F" / "a.zem"), "a");
    EXPECT_FALSE(fs::exists(f));
    ASSERT_EQ(app.m_Boxes.size(), 1u);
    EXPECT_EQ(app.m_Boxes[0].text, "「b.zem」は移動出来ませんでした");
    EXPECT_EQ(ReadFile(root / "b.zem"), "b");
}

// Carried records (thumbnails, stored settings) land in the destination's
// model; a move leaves the model on the folder it showed.
TEST_F(FileRoutines, CarriedRecordsAreMergedIntoTheDestination)
{
    struct Case {
        const char* label;
        bool move;
    };
    // Both ways of carrying a record are run with separate folders, so the second round cannot
    // find the first one's cache file.
    for (const Case& c : {Case{"paste", false}, Case{"move", true}}) {
        SCOPED_TRACE(c.label);
        fs::path src = root / (std::string("src_") + c.label);
        fs::path dst = lib / (std::string("dst_") + c.label);
        fs::path other = lib / (std::string("other_") + c.label);
        fs::create_directories(src);
        fs::create_directories(dst);
        fs::create_directories(other);
        WriteFile(src / "a.zem", "movie");
        CQrvFiler& model = app.m_View.m_Model;
        CFileObj top(lib.c_str());
        model.SetTopDir(&top);
        // The paste goes to the folder shown; the move's folder is another.
        model.SetDir(c.move ? other.c_str() : dst.c_str());
        CFileData record;
        std::snprintf(record.m_Name, sizeof(record.m_Name), "a.zem");
        record.m_ThumbTimeMs = 4321;
        record.m_FileSize = 5;  // the file's size, as the model recorded it
        CFileData* records[] = {&record};
        ObjList list;
        list.Add((src / "a.zem").string());
        CFileObj dir(dst.c_str());
        Prepare(list, &dir);
        if (c.move) {
            MoveFiles("移動中", list.data(), list.size(), &dir, records, 1, 0);
        } else {
            CopyFiles("コピー中", list.data(), list.size(), &dir, records, 1, 0);
        }
        EXPECT_EQ(ReadFile(dst / "a.zem"), "movie");
        // The move writes into a folder the model was not showing, so the model has to be back on
        // `other` afterwards; the paste leaves it on `dst`.
        EXPECT_STREQ(model.GetCurDir()->GetRealPath(), c.move ? other.c_str() : dst.c_str());
        // Read back from the folder's cache file.
        model.SetDir(dst.c_str());
        model.Refresh();
        // The object passed in still holds the path in the source folder, so the match cannot
        // depend on the folder part.
        const int i = model.FindEntry(list.raw[0]);
        ASSERT_GE(i, 0);
        EXPECT_EQ(model.GetEntry(i)->m_ThumbTimeMs, 4321);
        EXPECT_TRUE(fs::exists(dst / CQrvFiler::kInfoFileName));
        // Taken back before `top` goes out of scope at the end of the round.
        model.SetTopDir(nullptr);
    }
}

// ---- against a peer ----

constexpr const char* kPeerRoot = "\\Study<0A01A8C0:D967";

// A peer whose reads come back short, or that says every name exists.
class QuirkyClient : public FakeRemoteLibClient {
public:
    bool shortReads = false;
    bool everythingExists = false;
    int32_t Read(const tagNetPlayerInfo& peer, int32_t handle, void* buffer, int32_t bufferOffset, uint64_t position,
                 int32_t length) override
    {
        int32_t n = FakeRemoteLibClient::Read(peer, handle, buffer, bufferOffset, position, length);
        // The buffer is filled by the full read and only the reported count is halved, so 1000
        // becomes 500. Counts of 1 or less pass unchanged, which keeps an end of data or an error
        // as it is and never turns a single byte into 0.
        return shortReads && n > 1 ? n / 2 : n;
    }
    int Exists(const tagNetPlayerInfo& peer, const char* path) override
    {
        return everythingExists ? 1 : FakeRemoteLibClient::Exists(peer, path);
    }
};

class PeerFileRoutines : public FileRoutines {
protected:
    void SetUp() override
    {
        // The base comes first because it creates `lib`, on which Peer() builds its paths.
        // TearDown goes the other way and takes the client out before the base cleans up.
        FileRoutines::SetUp();
        client.livePeers.push_back(StudyPeer());
        // The peer's only entry at the start, so a file count of 1 later means that nothing was
        // written to it.
        client.files["\\movies"].dir = true;
        SetRemoteLibClient(&client);
    }
    void TearDown() override
    {
        SetRemoteLibClient(nullptr);
        FileRoutines::TearDown();
    }
    // A peer's file is addressed as if it lay under the library folder: the library path, the
    // peer's root, then the path on the peer with backslashes.
    std::string Peer(const std::string& peerPath) const { return lib.string() + kPeerRoot + peerPath; }
    void AddPeerLink(const std::string& peerPath, const std::string& target)
    {
        FakeEntry link;
        link.data = "movie bytes of the target";
        link.link = true;
        // Differs from the 25 bytes of data above, so that the link's own size and its target's
        // size cannot be mistaken for each other.
        link.linkFileSize = 40;
        link.linkTarget = target;
        client.files[peerPath] = link;
    }
    QuirkyClient client;
};

TEST_F(PeerFileRoutines, LinkFileToPeerAsksAndNoLeavesNothing)
{
    WriteFile(root / "m.zem", std::string(1000, 'm'));
    ASSERT_TRUE(WriteLinkFile((root / "m.zem").c_str(), (lib / "a.zelnk").c_str()));
    ObjList list;
    list.Add((lib / "a.zelnk").string());
    app.m_BoxAnswers = {0};
    CFileObj dir(Peer("\\movies").c_str());
    Prepare(list, &dir);
    CopyFiles("出力中", list.data(), list.size(), &dir, nullptr, 0, 0);
    ASSERT_EQ(app.m_Boxes.size(), 1u);
    EXPECT_EQ(app.m_Boxes[0].text,
              "リンクファイル(a.zelnk)はネットワーク転送できません\n\nリンク先(m.zem)をコピーしますか？");
    EXPECT_EQ(app.m_Boxes[0].flags, 18u);
    // Only the \movies folder is there, so neither the link file nor its target was sent.
    EXPECT_EQ(client.files.size(), 1u);
    EXPECT_EQ(app.m_View.m_MaxProgress, 0);
    EXPECT_EQ(app.m_CopyFileCurSize, 0.0);

    // Yes copies the target's bytes under the target's name.
    app.m_Boxes.clear();
    app.m_BoxAnswers = {1};
    // Needed again before the second run, since the first one used up the counters.
    Prepare(list, &dir);
    CopyFiles("出力中", list.data(), list.size(), &dir, nullptr, 0, 0);
    // The new file is called m.zem after the target, not a.zelnk after the link.
    EXPECT_EQ(client.files["\\movies\\m.zem"].data, std::string(1000, 'm'));
}

TEST_F(PeerFileRoutines, BadLinkTargetNamesFailBeforeAsking)
{
    // None of these ends in a usable file name below a folder: the first ends in "..", the second
    // has no backslash at all, and the third has nothing after its last one.
    for (const char* target : {"\\movies\\..", "movie.mp4", "\\movies\\"}) {
        SCOPED_TRACE(target);
        AddPeerLink("\\movies\\l.zelnk", target);
        ObjList list;
        list.Add(Peer("\\movies\\l.zelnk"));
        app.m_Boxes.clear();
        Copy(list, lib);
        // Exactly one box, and it is the failure text, which shows that the question about copying
        // the target was not asked first.
        ASSERT_EQ(app.m_Boxes.size(), 1u);
        EXPECT_EQ(app.m_Boxes[0].text, kFailed);
        EXPECT_TRUE(Names(lib).empty());
    }
}

TEST_F(PeerFileRoutines, ShortReadsFailAndLeaveNoPartialFile)
{
    // Seven bytes over 3 MiB, so the length is not a round number of blocks and the last piece is
    // a small one.
    client.files["\\movies\\a.zem"].data = std::string(3 * 1024 * 1024 + 7, 'r');
    client.shortReads = true;
    ObjList list;
    list.Add(Peer("\\movies\\a.zem"));
    Copy(list, lib);
    ASSERT_EQ(app.m_Boxes.size(), 1u);
    EXPECT_EQ(app.m_Boxes[0].text, kFailed);
    // What had been written before the short read was noticed must be removed again.
    EXPECT_TRUE(Names(lib).empty());
}

TEST_F(PeerFileRoutines, CopyNameSearchEndsWhenEveryNameExists)
{
    client.files["\\movies\\a.zem"].data = "a";
    // Each numbered name the search tries is reported as taken, so it can end only by giving up.
    client.everythingExists = true;
    ObjList list;
    list.Add(Peer("\\movies\\a.zem"));
    CFileObj dir(Peer("\\movies").c_str());
    // Giving up is reported as null, which CopyFiles below has to turn into the failure message
    // and not use as a name.
    EXPECT_EQ(MakeCopyName(&dir, list.raw[0]), nullptr);
    Prepare(list, &dir);
    CopyFiles("コピー中", list.data(), list.size(), &dir, nullptr, 0, 0);
    ASSERT_EQ(app.m_Boxes.size(), 1u);
    EXPECT_EQ(app.m_Boxes[0].text, kFailed);
}

// Moving a folder to a peer: the two files the user kept stay with their
// folder, the rest move.
TEST_F(PeerFileRoutines, MoveFolderKeepsSkippedFiles)
{
    fs::path d = root / "D";
    fs::create_directory(d);
    for (const char* name : {"a.zem", "b.zem", "c.zem", "d.zem"}) WriteFile(d / name, std::string("data ") + name);
    // The peer already has a folder D with a.zem and b.zem, so these two clash, while c.zem and
    // d.zem are new there.
    client.files["\\movies\\D"].dir = true;
    client.files["\\movies\\D\\a.zem"].data = "peer a";
    client.files["\\movies\\D\\b.zem"].data = "peer b";
    // No to both, whichever box asks (the last remaining file gets two
    // buttons, and the listing order decides which that is).
    questions.m_Answers = {1, 1};
    app.m_BoxAnswers = {0, 0};
    ObjList list;
    list.Add(d.string());
    CFileObj dir(Peer("\\movies").c_str());
    Prepare(list, &dir);
    MoveFiles("移動中", list.data(), list.size(), &dir, nullptr, 0, 0);
    EXPECT_EQ(questions.m_Overwrites.size() + app.m_Boxes.size(), 2u);
    // The kept files are still in the source folder, so it must not be removed although the move
    // has finished.
    EXPECT_EQ(Names(d), (std::vector<std::string>{"a.zem", "b.zem"}));
    EXPECT_EQ(client.files["\\movies\\D\\a.zem"].data, "peer a");
    EXPECT_EQ(client.files["\\movies\\D\\c.zem"].data, "data c.zem");
    EXPECT_EQ(client.files["\\movies\\D\\d.zem"].data, "data d.zem");

    // With nothing kept the emptied folder goes too.
    fs::path e = root / "E";
    fs::create_directory(e);
    WriteFile(e / "e.zem", "e");
    ObjList second;
    second.Add(e.string());
    // Counts and answers start afresh for E, which has no clash on the peer, so its one file moves
    // and the source folder ends up empty.
    Prepare(second, &dir);
    MoveFiles("移動中", second.data(), second.size(), &dir, nullptr, 0, 0);
    EXPECT_FALSE(fs::exists(e));
    EXPECT_EQ(client.files["\\movies\\E\\e.zem"].data, "e");
}

// A move whose copy fails keeps its source: nothing is removed before its
// copy is complete.
TEST_F(PeerFileRoutines, FailedMoveKeepsTheSource)
{
    WriteFile(root / "a.zem", "precious");
    ObjList list;
    list.Add((root / "a.zem").string());
    CFileObj dir(Peer("\\movies").c_str());
    // Cut off before the copy starts, so no byte of the file reaches the peer.
    client.connected = false;
    Prepare(list, &dir);
    MoveFiles("移動中", list.data(), list.size(), &dir, nullptr, 0, 0);
    ASSERT_EQ(app.m_Boxes.size(), 1u);
    EXPECT_EQ(app.m_Boxes[0].text, kFailed);
    EXPECT_EQ(ReadFile(root / "a.zem"), "precious");
    // The wait display has to be switched off on the failure path too.
    EXPECT_FALSE(app.m_View.m_Wait);
}

}  // namespace
