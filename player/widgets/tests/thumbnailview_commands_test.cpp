// The library, file and network commands of the command thread over the
// real library view and folder model (offscreen), with the controller fake
// and recording routines and sharing: what each command prepares, calls and
// frees, the first use of the library, the thumbnail chain, and the bounds
// against a deep peer folder and stale drag indexes. Leaks show under the
// sanitizer build.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "LibraryCommands.h"
#include "LibrarySharing.h"
#include "PlayParam.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerFolderHost.h"
#include "PlayerState.h"
#include "TestSupport.h"
#include "ThumbnailView.h"
#include "folder_test_support.h"
#include "view_test_support.h"
#include "winport.h"

using namespace zemplayer;

namespace {

using zemtest::TempDir;

// One call of a file routine as the command made it.
struct RoutineCall {
    std::string routine;
    std::string title;
    // For a split this holds the entry index instead of a count, since that routine takes no list.
    int count = 0;
    std::string target;
    int records = -1;  // -1: no record list
    // Copied as strings, because the file objects may be freed once the command is done with them.
    std::vector<std::string> paths;
    double seconds = 0.0;
    bool waitShown = false;  // the wait status was on when it was called
    uint8_t zemwarn = 0;
};

// The recording lambdas capture nothing, so they reach the log and the view through globals; SetUp
// empties the log because it outlives each fixture.
std::vector<RoutineCall> g_Calls;
ThumbnailView* g_View = nullptr;

// Makes one log entry from whatever the routine was given: a null title or folder is stored as an
// empty string, and a null list gives no paths while the count is still kept.
RoutineCall Record(const char* routine, const char* title, CFileObj* const* list, int count, const CFileObj* dir)
{
    RoutineCall c;
    c.routine = routine;
    c.title = title != nullptr ? title : "";
    c.count = count;
    c.target = dir != nullptr ? dir->GetPath() : "";
    // The null check is needed for the split, which passes its index as count with no list; index
    // 3 would otherwise read three entries through a null pointer.
    for (int i = 0; list != nullptr && i < count; ++i) c.paths.push_back(list[i]->GetPath());
    // Sampled while the routine runs, because the status is off again once the command has
    // returned and the test can look.
    c.waitShown = g_View != nullptr && g_View->IsWaitStatShown();
    c.zemwarn = PlayerState().m_AppDelegate != nullptr ? PlayerState().m_AppDelegate->m_zemwarn : 0;
    return c;
}

// The entries are matched to the struct's fields by position alone, so a changed field order there
// needs the same change here.
const tagLibraryRoutines kRecording{
    [](const char* t, CFileObj* const* l, int n, CFileObj* d, CFileData* const*, int rn, int) {
        g_Calls.push_back(Record("copy", t, l, n, d));
        g_Calls.back().records = rn;
    },
    [](const char* t, CFileObj* const* l, int n, CFileObj* d, CFileData* const* r, int rn, int) {
        g_Calls.push_back(Record("move", t, l, n, d));
        g_Calls.back().records = rn;
        // Adds the first record's name behind the source paths, so a move of one entry with one
        // record logs two strings: the full path and the bare name. The drag test compares both.
        if (rn > 0) g_Calls.back().paths.push_back(r[0]->m_Name);
    },
    [](CFileObj* const* l, int n, CFileObj* d) { g_Calls.push_back(Record("moveToLibrary", "", l, n, d)); },
    [](CFileObj* const* l, int n, CFileObj* d) { g_Calls.push_back(Record("linkToLibrary", "", l, n, d)); },
    [](const char* t, CFileObj* const* l, int n) { g_Calls.push_back(Record("dct", t, l, n, nullptr)); },
    [](const char* t, CFileObj* const* l, int n) { g_Calls.push_back(Record("mp4", t, l, n, nullptr)); },
    [](const char* t, CFileObj* const* l, int n) { g_Calls.push_back(Record("repair", t, l, n, nullptr)); },
    [](const char* t, int index, double s) {
        g_Calls.push_back(Record("split", t, nullptr, index, nullptr));
        g_Calls.back().seconds = s;
    },
    [] { g_Calls.push_back(Record("record", "", nullptr, 0, nullptr)); },
    [](CFileObj* s) {
        // Wraps the single object in a one-entry array so that Record can log it like a list.
        CFileObj* l[1] = {s};
        g_Calls.push_back(Record("online", "", l, 1, nullptr));
    },
    [](CFileObj* s) {
        CFileObj* l[1] = {s};
        g_Calls.push_back(Record("sleep", "", l, 1, nullptr));
        return true;
    },
};

// The sharing classes as a log of calls, with the running server's settings.
class RecordingSharing final : public ILibrarySharing {
public:
    bool ServerRunning() override { return m_Running; }
    std::string ServerName() override { return m_Name; }
    std::string ServerCommunity() override { return m_Community; }
    uint32_t ServerPort() override { return m_Port; }
    std::string ServerFolder() override { return m_Folder; }
    // Always succeeds and keeps the settings it was given, so the getters above then report them
    // as those of the running server.
    bool StartServer(const char* name, const char* community, uint32_t port, const char* folder) override
    {
        m_Log.push_back("start");
        m_Running = true;
        m_Name = name;
        m_Community = community;
        m_Port = port;
        m_Folder = folder;
        return true;
    }
    void StopServer() override
    {
        m_Log.push_back("stop");
        m_Running = false;
    }
    bool ClientLoggedOn() override { return m_LoggedOn; }
    // Only the user and the address count go into the log, so two configured addresses give "logon
    // ZEMPlayer 2".
    bool Logon(const char* user, const char*, uint32_t, const uint32_t*, uint32_t count) override
    {
        m_Log.push_back(std::string("logon ") + user + " " + std::to_string(count));
        m_LoggedOn = true;
        return true;
    }
    void Logoff() override
    {
        m_Log.push_back("logoff");
        m_LoggedOn = false;
    }

    // Open to the tests, which set these fields directly to stage a running server or a logged-on
    // client without leaving entries in the log.
    bool m_Running = false;
    bool m_LoggedOn = false;
    std::string m_Name;
    std::string m_Community;
    uint32_t m_Port = 0;
    std::string m_Folder;
    std::vector<std::string> m_Log;
};

// The program's window as the commands reach it: the real view, the
// library window as a flag.
class TestHost final : public ILibraryCommandHost {
public:
    // Both pointers are borrowed from the fixture, which must keep the app fake and the view alive
    // as long as the host is registered.
    TestHost(FakeAppDelegate* app, ThumbnailView* view) : m_App(app), m_View(view) {}
    ILibraryView* LibraryView() override { return m_View; }
    void OpenLibraryWindow() override { m_App->m_LibraryWindowOpen = true; }
    void CloseLibraryWindow() override { m_App->m_LibraryWindowOpen = false; }
    // Resetting the position makes the order visible: a command that closed the engine before
    // reading the position would keep 0 instead of the playing time.
    void CloseEngine() override
    {
        // A closed engine has no position.
        ++m_EngineCloses;
        m_App->m_Engine.m_CurSec = 0.0;
    }
    double EngineCurSec() override { return m_App->m_Engine.m_CurSec; }
    void SetLibServerRunning(bool running) override { m_ServerRunning = running; }
    std::string NewLibFolderPath() override { return m_NewPath; }
    std::string NewLibFolderMessage() override { return "new folder?"; }
    std::string OldLibFolderMessage() override { return "old folder?"; }

    FakeAppDelegate* m_App;
    ThumbnailView* m_View;
    int m_EngineCloses = 0;
    bool m_ServerRunning = false;
    std::string m_NewPath;
};

class LibraryCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults go in first, then the library path is set to this test's own temporary
        // folder.
        setDefaultConfig();
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                      m_Lib.Dir().c_str());
        m_App.Install();
        m_View = std::make_unique<ThumbnailView>(nullptr);
        g_View = m_View.get();
        m_Host = std::make_unique<TestHost>(&m_App, m_View.get());
        // The host, the routine table and the sharing log are registered as plain pointers, so
        // TearDown has to unregister them before the fixture's members go.
        RegisterLibraryCommands(m_Host.get());
        SetLibraryRoutines(&kRecording);
        SetLibrarySharing(&m_Sharing);
        g_Calls.clear();
    }
    void TearDown() override
    {
        // Some tests end with commands still queued, such as a posted refresh; they are dropped
        // here while the host is still registered.
        DiscardQueuedCommands(&m_Que);
        RegisterLibraryCommands(nullptr);
        SetLibraryRoutines(nullptr);
        SetLibrarySharing(nullptr);
        // Cleared before the view is destroyed, so Record can never ask a dead view for its wait
        // status.
        g_View = nullptr;
        m_View.reset();
        // Lets Qt deliver events still pending from the destroyed view now rather than in the
        // middle of a later test.
        QApplication::processEvents();
        setDefaultConfig();
    }
    // The library top with its entries made, shown in a laid-out view.
    void ShowTop()
    {
        // A test that needs entries creates them on disk before it calls ShowTop.
        m_View->setTopDir(m_Lib.Dir().c_str());
        m_View->exeLayout(700, 400);
    }
    // Executes one command directly on the test's thread. Nothing already waiting in m_Que is run,
    // so a test can check the queue before and after; the tests never delete the item they pass.
    void Run(int32_t code, int64_t param = 0) { ExecuteCommand(&m_Que, new tagCmdQueItem(code, param)); }
    // Looks an entry up by name, so tests need not assume how the model sorts. Returns -1 when no
    // entry has the name; empty slots are skipped.
    int IndexOf(const std::string& name)
    {
        CQrvFiler* model = m_View->Model();
        for (int i = 0; i < model->GetCount(); ++i)
            if (model->GetFileObjAt(i) != nullptr && name == model->GetFileObjAt(i)->GetName()) return i;
        return -1;
    }
    // Builds the parameter of the file commands: a heap array of new file objects ended by a null
    // entry. The command carries no separate count, so the null marks the end, and the command
    // frees the array and its objects.
    static CFileObj** List(const std::vector<std::string>& paths)
    {
        auto** list = new CFileObj*[paths.size() + 1];
        for (size_t i = 0; i < paths.size(); ++i) list[i] = new CFileObj(paths[i].c_str());
        list[paths.size()] = nullptr;
        return list;
    }

    // Members are built in this order and destroyed in reverse: m_Que comes before m_App, which
    // keeps its address, and the view and host go before the app fake they use.
    ScopedDrawRatio m_Ratio{1.0};
    ScopedPlayerServices m_Services;
    TempDir m_Lib;
    CQue m_Que;
    FakeAppDelegate m_App{&m_Que};
    RecordingSharing m_Sharing;
    std::unique_ptr<ThumbnailView> m_View;
    std::unique_ptr<TestHost> m_Host;
};

// The file commands: routine, title, list, target folder, the wait status
// before the routine and the warning flag; the thread frees every list.
TEST_F(LibraryCommandsTest, FileCommandsCallTheirRoutineWithTheirTitleAndTarget)
{
    ASSERT_TRUE(CFileObj((m_Lib / "sub").c_str()).MkDir());
    ASSERT_TRUE(zemtest::WriteFileText(m_Lib / "sub/x", MovieBytes(1)));
    ShowTop();
    m_View->setM_OutputFolder("/out");
    TempDir outside;
    // Neither file is ever created; the recording routines only read the paths.
    const std::string a = outside / "a.zem";
    const std::string b = outside / "b.zem";
    const std::string folder = m_Lib / "sub";
    struct Row {
        const char* name;
        int32_t code;
        int cnvType;
        std::vector<std::string> paths;
        const char* routine;
        const char* title;
        std::string target;
        bool wait;
        uint8_t zemwarn;
    };
    // Only the copying commands show the wait status before their routine. The last column is the
    // warning flag seen inside the routine: output clears it to 0, the add commands set it to 1,
    // and a conversion leaves the 7 set below.
    const Row rows[] = {
        {"output", CMD_OUTPUT, 0, {a, b}, "copy", "出力中", "/out", true, 0},
        {"add by copy", CMD_ADD_BY_COPY, 0, {a}, "copy", "追加中", m_Lib.Dir(), true, 1},
        {"add by move", CMD_ADD_BY_MOVE, 0, {a, b}, "moveToLibrary", "", m_Lib.Dir(), false, 1},
        {"add by link", CMD_ADD_BY_LINK, 0, {b}, "linkToLibrary", "", m_Lib.Dir(), false, 1},
        {"convert dct+", CMD_CONVERT, 0, {a, folder}, "dct", "ZEM-DCT+バージョンを作成中", "", false, 7},
        {"convert dct", CMD_CONVERT, 1, {a}, "dct", "ZEM-DCTバージョンを作成中", "", false, 7},
        {"convert mp4", CMD_CONVERT, 2, {folder, b}, "mp4", "MP4バージョンを作成中", "", false, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_Calls.clear();
        // Selects the conversion: 0 and 1 both reach the dct routine and differ only in the title,
        // 2 reaches mp4.
        PlayerState().m_Config.m_CnvType = r.cnvType;
        // 7 is a value none of the commands writes here, so a flag that was left alone can be told
        // from one set to 0 or 1.
        m_App.m_zemwarn = 7;
        Run(r.code, CmdParam(List(r.paths)));
        ASSERT_EQ(g_Calls.size(), 1u);
        const RoutineCall& c = g_Calls[0];
        EXPECT_EQ(c.routine, r.routine);
        EXPECT_EQ(c.title, r.title);
        EXPECT_EQ(c.paths, r.paths);
        EXPECT_EQ(c.target, r.target);
        EXPECT_EQ(c.waitShown, r.wait);
        EXPECT_EQ(c.zemwarn, r.zemwarn);
        EXPECT_FALSE(m_View->IsWaitStatShown()) << "no wait status is left on";
        EXPECT_EQ(m_App.m_CopyFileNo, 0);
        EXPECT_EQ(m_App.m_overwritecheck, 1);
    }

    // Repair: the one entry; split: the entry and the open movie's position.
    g_Calls.clear();
    // Unlike the arrays from List, this one has a single slot and no null entry behind it, so the
    // command may read just the first element.
    Run(CMD_REPAIR, CmdParam(new CFileObj* [1] { new CFileObj(a.c_str()) }));
    m_View->setM_OpenSec(12.5);
    // The split takes the entry index from its parameter and the time from the view's open
    // position, set to 12.5 just above.
    Run(CMD_SPLIT, CmdParam(new int32_t(3)));
    ASSERT_EQ(g_Calls.size(), 2u);
    EXPECT_EQ(g_Calls[0].title, "修復バージョンを作成中");
    EXPECT_EQ(g_Calls[0].paths, std::vector<std::string>{a});
    EXPECT_EQ(g_Calls[1].title, "分割ファイルの作成中");
    EXPECT_EQ(g_Calls[1].count, 3);
    EXPECT_DOUBLE_EQ(g_Calls[1].seconds, 12.5);
}

// Paste: copies of the list's file objects with the list as records; an
// empty list still reaches the routine, and the list is cleared afterwards.
TEST_F(LibraryCommandsTest, PasteHandsTheCutListAndClearsIt)
{
    ShowTop();
    struct Row {
        int32_t code;
        int entries;
        const char* routine;
        const char* title;
    };
    const Row rows[] = {
        {CMD_PASTE, 2, "copy", "コピー中"},
        {CMD_PASTE_AFTER_CUT, 1, "move", "移動中"},
        {CMD_PASTE, 0, "copy", "コピー中"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entries);
        g_Calls.clear();
        m_App.m_Log.Clear();
        // The records stay owned by the test and the list only points at them, as with a cut list
        // that the library keeps.
        std::vector<std::unique_ptr<CFileData>> records;
        std::vector<CFileData*> list;
        for (int i = 0; i < r.entries; ++i) {
            records.push_back(std::make_unique<CFileData>());
            records.back()->m_File = new CFileObj((m_Lib / ("f" + std::to_string(i))).c_str());
            list.push_back(records.back().get());
        }
        // With no entries the list still holds this null, so the command gets a valid pointer to
        // an empty list rather than a null parameter.
        list.push_back(nullptr);
        // Passes the vector's own storage, so the command must not free it; this differs from the
        // lists of the other file commands.
        Run(r.code, CmdParam(list.data()));
        ASSERT_EQ(g_Calls.size(), 1u);
        EXPECT_EQ(g_Calls[0].routine, r.routine);
        EXPECT_EQ(g_Calls[0].title, r.title);
        EXPECT_EQ(g_Calls[0].count, r.entries);
        EXPECT_EQ(g_Calls[0].records, r.entries);
        EXPECT_EQ(g_Calls[0].target, m_Lib.Dir());
        EXPECT_TRUE(g_Calls[0].waitShown);
        // The log is emptied for each row, so this is one clearing per paste, also after a plain
        // copy and after an empty list.
        EXPECT_EQ(m_App.m_Log.Count("library.clearCutObj"), 1);
    }
}

// A move carries indexes taken when the drag ended: out of range, or a
// target that is no folder any more, changes nothing.
TEST_F(LibraryCommandsTest, MoveWithStaleIndexesDoesNothing)
{
    // Eight files and one folder give nine entries with indexes 0 to 8, which makes the 9 in the
    // rows the first index out of range.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(zemtest::WriteFileText(m_Lib / ("m" + std::to_string(i)), MovieBytes(1)));
    ASSERT_TRUE(CFileObj((m_Lib / "z dir").c_str()).MkDir());
    ShowTop();
    const int folder = IndexOf("z dir");
    ASSERT_GE(folder, 0);
    // Picks two indexes that are not the folder, wherever it was sorted: folder 8 gives file 0 and
    // other 1, folder 0 gives 1 and 2, folder 1 gives 0 and 2.
    const int file = folder == 0 ? 1 : 0;
    const int other = file + 1 == folder ? file + 2 : file + 1;
    struct Row {
        const char* name;
        int s;
        int t;
        bool moves;
    };
    // The last row passes the range and folder checks, since source and target are the same valid
    // folder, so it needs a refusal of its own.
    const Row rows[] = {
        {"file onto folder", file, folder, true},  {"target now a file", file, other, false},
        {"source out of range", 9, folder, false}, {"target out of range", file, 9, false},
        {"negative", -1, folder, false},           {"onto itself", folder, folder, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_Calls.clear();
        Run(CMD_MOVE, CmdParam(new int32_t[2]{r.s, r.t}));
        ASSERT_EQ(g_Calls.size(), r.moves ? 1u : 0u);
        if (!r.moves) continue;
        // The recording routine moves nothing on disk, so the model still holds the entry at the
        // dragged index.
        const std::string name = m_View->Model()->GetFileObjAt(r.s)->GetName();
        EXPECT_EQ(g_Calls[0].title, "移動中");
        EXPECT_EQ(g_Calls[0].target, m_Lib / "z dir");
        // The second string is the record's name, added by the recording move routine; it shows
        // that the command passed a record along with the file.
        EXPECT_EQ(g_Calls[0].paths, (std::vector<std::string>{m_Lib / name, name}));
        EXPECT_TRUE(g_Calls[0].waitShown);
    }
}

// The header holds 128 levels: a folder 200 deep (as a peer may serve) is
// entered level by level up to level 127 and no further, the view intact.
TEST_F(LibraryCommandsTest, EnteringADeepFolderStopsAtTheLastLevel)
{
    std::string path = m_Lib.Dir();
    for (int i = 0; i < 200; ++i) {
        path += "/d";
        ASSERT_TRUE(CFileObj(path.c_str()).MkDir());
    }
    ShowTop();
    for (int level = 1; level <= 200; ++level) {
        // Each folder holds just the next one, so entry 0 is always the way down. At the last
        // level it stays in place, and the remaining rounds try to enter it again.
        const CFileObj* sub = m_View->Model()->GetFileObjAt(0);
        ASSERT_NE(sub, nullptr);
        // The command gets a copy of its own, because the entry belongs to the model and entering
        // a folder replaces the model's entries.
        Run(CMD_ENTER_FOLDER, CmdParam(new CFileObj(*sub)));
        // Levels count from 0 at the library top, so 128 levels end at 127: round 127 reaches it,
        // and rounds 128 to 200 must stay there.
        EXPECT_EQ(m_View->CurLevel(), std::min(level, ThumbnailView::kMaxLevels - 1));
    }
    EXPECT_FALSE(m_View->drawBitmap().isNull()) << "the header of 128 levels draws";
    // The parameter is the level to return to and not a number of steps: 1 leads from level 127
    // straight to the first folder below the top.
    Run(CMD_UP_FOLDER, 1);
    EXPECT_EQ(m_View->CurLevel(), 1);
    EXPECT_EQ(std::string(m_View->Model()->GetCurDir()->GetPath()), m_Lib / "d");
}

// Thumbnails are made one per command while the library is on screen; with
// the video view shown the request is dropped.
TEST_F(LibraryCommandsTest, ThumbnailRequestsFollowTheShownView)
{
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(zemtest::WriteFileText(m_Lib / ("m" + std::to_string(i)), MovieBytes(1)));
    ShowTop();
    // Counts the entries without a picture; each true comparison adds 1.
    auto missing = [&] {
        int n = 0;
        for (int i = 0; i < m_View->Model()->GetCount(); ++i) n += m_View->Model()->GetImage(i) == nullptr;
        return n;
    };
    m_View->setM_ThumbnailReq(true);
    // With the video view as target the pending request is cleared, yet both pictures stay
    // missing.
    m_App.m_TargetView = 0;
    Run(CMD_MAKE_THUMBNAIL);
    EXPECT_FALSE(m_View->ThumbnailReqPending());
    EXPECT_EQ(missing(), 2);
    // With the library as target one command makes one picture, so the missing count falls from 2
    // to 1.
    m_App.m_TargetView = 1;
    Run(CMD_MAKE_THUMBNAIL);
    EXPECT_EQ(missing(), 1);
    m_App.m_TargetView = 0;
    m_App.m_LibraryWindowOpen = true;
    Run(CMD_MAKE_THUMBNAIL);
    EXPECT_EQ(missing(), 0) << "the library window shows the library too";
    // Each thumbnail went to the folder's cache as it was made.
    CQrvFiler reread(new CPlayerFolderHost(), nullptr, nullptr, nullptr);
    // This second model never ran a thumbnail command, so the pictures it finds must come from
    // what was stored on disk.
    reread.SetThumbnailSize(128, 128);
    reread.SetDir(m_Lib.Dir().c_str());
    int cached = 0;
    for (int i = 0; i < reread.GetCount(); ++i) cached += reread.GetImage(i) != nullptr;
    EXPECT_EQ(cached, 2);
}

// The first use of the library: the question, the folder made with mode
// 0755, or the queue dropped (parameters freed, a waiting CMD_SYNC woken).
TEST_F(LibraryCommandsTest, FirstUseAsksMakesTheFolderOrDropsTheQueue)
{
    TempDir home;
    // A plain file takes the place of a parent folder, so making "file/lib" below it has to fail.
    ASSERT_TRUE(zemtest::WriteFileText(home / "file", "x"));
    struct Row {
        const char* name;
        std::string path;
        bool exists;
        int answer;
        const char* asked;
        bool shown;
        const char* failure;
    };
    // Created before the rows run, so that the command meets an existing folder and asks the other
    // question.
    ASSERT_TRUE(CFileObj((home / "old").c_str()).MkDir());
    const Row rows[] = {
        {"new, yes", home / "ZEMLibrary", false, 1, "new folder?", true, nullptr},
        {"new, no", home / "refused", false, 0, "new folder?", false, nullptr},
        {"existing, yes", home / "old", true, 1, "old folder?", true, nullptr},
        {"cannot be made", home / "file/lib", false, 1, "new folder?", false,
         "ライブラリフォルダの作成が出来ませんでした"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // An empty path is what makes the command treat this as the first use; it is cleared for
        // each row because a successful row fills it in.
        PlayerState().m_Config.m_LibPath[0] = '\0';
        m_App.m_Messages.clear();
        m_App.m_TargetView = 0;
        m_App.m_Answers = {r.answer};
        m_Host->m_NewPath = r.path;
        // An auto-reset event that starts unsignalled, so a successful wait on it can only come
        // from the queue being dropped.
        HANDLE sync = CreateEvent1(nullptr, 0, 0, nullptr);
        // Two commands wait in the queue: one owns a heap object that a drop has to free, the
        // other holds the event a drop has to signal.
        PostCmd(&m_Que, CMD_OPEN, CmdParam(new CFileObj("/queued.zem")));
        PostCmd(&m_Que, CMD_SYNC, CmdParam(sync));
        Run(CMD_SHOW_LIBRARY);
        ASSERT_GE(m_App.m_Messages.size(), 1u);
        EXPECT_EQ(m_App.m_Messages[0], r.asked);
        if (r.failure != nullptr) {
            ASSERT_EQ(m_App.m_Messages.size(), 2u);
            EXPECT_EQ(m_App.m_Messages[1], r.failure);
        }
        EXPECT_EQ(m_App.m_TargetView, r.shown ? 1 : 0);
        EXPECT_EQ(m_Que.GetContentNum(), r.shown ? 2 : 0) << "the queue stays, or is dropped";
        // A timeout of 0 only polls. The event must be unsignalled while the commands still wait,
        // and signalled once they were dropped.
        EXPECT_EQ(WaitForSingleObject(sync, 0), r.shown ? WAIT_TIMEOUT : WAIT_OBJECT_0);
        // Has to come before CloseHandle: in the rows that keep the queue, the waiting CMD_SYNC
        // still refers to the event.
        DiscardQueuedCommands(&m_Que);
        CloseHandle(sync);
        if (r.answer == 1 && r.failure == nullptr) {
            EXPECT_STREQ(PlayerState().m_Config.m_LibPath, r.path.c_str());
            struct stat st {};
            ASSERT_EQ(stat(r.path.c_str(), &st), 0);
            // The mode is checked only where the command made the folder; the existing one was
            // made by the test itself.
            if (!r.exists) {
                EXPECT_EQ(st.st_mode & 0777, 0755u);
            }
            EXPECT_EQ(std::string(m_View->Model()->GetCurDir()->GetPath()), r.path);
        }
    }
}

// Showing the library while a movie plays: playback stops with the bar
// still showing it, the position is kept, the engine closed, the movie
// marked, and with per-file settings the folder's cache holds its volume.
TEST_F(LibraryCommandsTest, ShowingTheLibraryKeepsThePlayingMovie)
{
    ASSERT_TRUE(zemtest::WriteFileText(m_Lib / "movie", MovieBytes(1)));
    ShowTop();
    PlayerState().m_Config.m_Individual = 1;
    PlayerState().m_Config.m_Sound.m_Volume = 0.37;
    m_App.m_Control.m_PlayStat = 1;
    // Kept in m_LastPlaySec and in the view's open position below. Both would be 0 if the position
    // were read after the engine was closed, as the host fake resets it.
    m_App.m_Engine.m_CurSec = 42.5;
    m_App.m_FileObj = new CFileObj((m_Lib / "movie").c_str());
    // Stands for a refresh put off while the video was shown; showing the library must clear the
    // flag and post the refresh to the queue.
    m_App.m_NeedListViewRescan = true;
    Run(CMD_SHOW_LIBRARY);
    EXPECT_TRUE(m_App.m_LastPlay);
    EXPECT_EQ(m_App.m_Log.Count("app.stop"), 1);
    EXPECT_EQ(m_App.m_Log.Count("control.SetPlayStat(1)"), 1);
    EXPECT_DOUBLE_EQ(m_App.m_LastPlaySec, 42.5);
    EXPECT_EQ(m_Host->m_EngineCloses, 1);
    EXPECT_EQ(m_App.m_TargetView, 1);
    ASSERT_NE(m_View->GetOpenObj(), nullptr);
    EXPECT_STREQ(m_View->GetOpenObj()->GetPath(), (m_Lib / "movie").c_str());
    EXPECT_DOUBLE_EQ(m_View->GetOpenSec(), 42.5);
    EXPECT_FALSE(m_App.m_NeedListViewRescan);
    EXPECT_EQ(m_Que.GetContentNum(), 1) << "the pending refresh is posted";

    CQrvFiler reread(new CPlayerFolderHost(), nullptr, nullptr, nullptr);
    // A fresh model reads the folder again, so the volume found below comes from the stored cache
    // and not from the view's memory.
    reread.SetDir(m_Lib.Dir().c_str());
    // Zeroed first, so a volume that was never stored reads as 0 and misses 0.37 by far more than
    // the tolerance of 0.01.
    tagPlayParam stored{};
    reread.GetPlayParam(reread.FindEntry(m_App.m_FileObj), &stored);
    EXPECT_NEAR(stored.m_Sound.m_Volume, 0.37, 0.01);
}

// The library window: refused without a library path (queue dropped),
// opened with the open movie marked, closed by the second command.
TEST_F(LibraryCommandsTest, LibraryWindowOpensAndClosesAndNeedsAPath)
{
    PlayerState().m_Config.m_LibPath[0] = '\0';
    HANDLE sync = CreateEvent1(nullptr, 0, 0, nullptr);
    // Serves as a probe for the dropped queue: nobody runs it, so the event can be signalled only
    // by the refusal.
    PostCmd(&m_Que, CMD_SYNC, CmdParam(sync));
    Run(CMD_SHOW_LIBRARY_WINDOW);
    ASSERT_EQ(m_App.m_Messages.size(), 1u);
    EXPECT_NE(m_App.m_Messages[0].find("ライブラリ設定が行われていないため表示できません"), std::string::npos);
    EXPECT_EQ(WaitForSingleObject(sync, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(m_App.m_LibraryWindowOpen);
    CloseHandle(sync);

    // From here on a library path is set, so the same command is allowed to open the window.
    std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s", m_Lib.Dir().c_str());
    ShowTop();
    m_App.m_FileObj = new CFileObj((m_Lib / "movie").c_str());
    m_App.m_Engine.m_CurSec = 3.0;
    Run(CMD_SHOW_LIBRARY_WINDOW);
    EXPECT_TRUE(m_App.m_LibraryWindowOpen);
    ASSERT_NE(m_View->GetOpenObj(), nullptr);
    EXPECT_DOUBLE_EQ(m_View->GetOpenSec(), 3.0);
    // The same command works as a switch: with the window open it closes it.
    Run(CMD_SHOW_LIBRARY_WINDOW);
    EXPECT_FALSE(m_App.m_LibraryWindowOpen);
}

// The network settings: the server starts, restarts on a changed setting
// and stops; the client logs off before it logs on; the refresh waits for
// the library when the video is shown.
TEST_F(LibraryCommandsTest, RefreshServersAppliesTheNetworkSettings)
{
    ShowTop();
    std::snprintf(PlayerState().m_NetConfig.m_MyName, sizeof PlayerState().m_NetConfig.m_MyName, "%s", "host");
    std::snprintf(PlayerState().m_NetConfig.m_Community, sizeof PlayerState().m_NetConfig.m_Community, "%s", "club");
    PlayerState().m_NetConfig.m_Port = 5000;
    // Reappears as the count at the end of the "logon ZEMPlayer 2" entries.
    PlayerState().m_NetConfig.m_AddrNum = 2;
    struct Row {
        const char* name;
        uint32_t libServer;
        uint32_t mount;
        bool running;
        uint32_t runningPort;
        bool loggedOn;
        std::vector<std::string> log;
    };
    // With sharing on, an unchanged running server is left alone and a changed port causes stop,
    // then start. Without mounting, Logoff is called even when nobody is logged on; with mounting,
    // it is called before the logon only if the client was logged on.
    const Row rows[] = {
        {"start", 1, 0, false, 0, false, {"start", "logoff"}},
        {"unchanged", 1, 1, true, 5000, true, {"logoff", "logon ZEMPlayer 2"}},
        {"port changed", 1, 1, true, 4000, false, {"stop", "start", "logon ZEMPlayer 2"}},
        {"sharing off", 0, 0, true, 5000, false, {"stop", "logoff"}},
        {"nothing", 0, 0, false, 0, false, {"logoff"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PlayerState().m_NetConfig.m_LibServer = r.libServer;
        PlayerState().m_NetConfig.m_Mount = r.mount;
        m_Sharing.m_Running = r.running;
        // Name, community and folder match the settings in each row, so the port alone decides on
        // a restart: 4000 against the configured 5000.
        m_Sharing.m_Name = "host";
        m_Sharing.m_Community = "club";
        m_Sharing.m_Port = r.runningPort;
        m_Sharing.m_Folder = PlayerState().m_Config.m_LibPath;
        m_Sharing.m_LoggedOn = r.loggedOn;
        m_Sharing.m_Log.clear();
        Run(CMD_REFRESH_SERVERS);
        EXPECT_EQ(m_Sharing.m_Log, r.log);
        EXPECT_EQ(m_Host->m_ServerRunning, r.libServer != 0);
    }
    m_App.m_TargetView = 0;
    // Cleared first, so the flag found set below comes from this refresh, which was asked for
    // while the video view was shown.
    m_App.m_NeedListViewRescan = false;
    Run(CMD_REFRESH_SERVERS);
    EXPECT_TRUE(m_App.m_NeedListViewRescan);
    m_App.m_TargetView = 1;
    Run(CMD_REFRESH_SERVERS);
    EXPECT_EQ(m_View->CursorKind(), 1);

    // A recording ends with the refresh that lists the new file.
    Run(CMD_RECORD);
    // Exactly one item, which also shows that the refreshes run above left nothing in the queue.
    ASSERT_EQ(m_Que.GetContentNum(), 1);
    auto* next = static_cast<tagCmdQueItem*>(m_Que.GetContent(0));
    EXPECT_EQ(next->m_Cmd, CMD_REFRESH_SERVERS);
    // The item was taken out of the queue by the test, so the test frees it and TearDown does not.
    delete next;
}

}  // namespace
