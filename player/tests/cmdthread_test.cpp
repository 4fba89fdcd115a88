// The command table's parameter kinds: every parameter freed exactly once
// whether its command runs or is discarded (AddressSanitizer and
// LeakSanitizer watch the frees), paste lists handed back to the library
// view, and no CMD_SYNC poster left waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PlayerCommands.h"
#include "PlayerFakes.h"
#include "ThreadJoin.h"
#include "player_test_support.h"

using namespace zemplayer;

namespace {

// Makes the parameters of each kind and keeps what stays the caller's: the
// events (closed after the test looks at them) and the paste lists (the
// library view's).
class ParamMaker {
public:
    explicit ParamMaker(std::string folder) : m_Folder(std::move(folder)) {}
    ~ParamMaker()
    {
        for (HANDLE e : m_Events) CloseHandle(e);
        for (CFileData** list : m_PasteLists) {
            for (CFileData** p = list; *p != nullptr; ++p) delete *p;
            delete[] list;
        }
    }

    int64_t Make(CmdParamKind kind)
    {
        switch (kind) {
        case CmdParamKind::None: return 0;
        case CmdParamKind::PlainInt: return 2;
        case CmdParamKind::NewInt: return CmdParam(new int32_t(1));
        case CmdParamKind::NewInt2: return CmdParam(new int32_t[2]{1, 2});
        case CmdParamKind::NewDouble: return CmdParam(new double(1.5));
        case CmdParamKind::NewFileObj: return CmdParam(File("one.zem"));
        case CmdParamKind::FileObjList: return CmdParam(new CFileObj* [3] { File("a.zem"), File("b.zem"), nullptr });
        case CmdParamKind::FileObjOne: return CmdParam(new CFileObj* [1] { File("r.zem") });
        case CmdParamKind::FileDataList: {
            auto** list = new CFileData* [2] { new CFileData, nullptr };
            m_PasteLists.push_back(list);
            return CmdParam(list);
        }
        case CmdParamKind::Event: {
            HANDLE e = CreateEvent1(nullptr, 0, 0, nullptr);
            m_Events.push_back(e);
            return CmdParam(e);
        }
        }
        return 0;
    }

    // Every event made so far is set (each one tested once).
    bool AllEventsSet() const
    {
        for (HANDLE e : m_Events) {
            if (WaitForSingleObject(e, 0) != WAIT_OBJECT_0) return false;
        }
        return true;
    }
    size_t EventCount() const { return m_Events.size(); }

private:
    CFileObj* File(const char* name) { return new CFileObj((m_Folder + "/" + name).c_str()); }
    std::string m_Folder;
    std::vector<HANDLE> m_Events;
    std::vector<CFileData**> m_PasteLists;
};

// Every code of the table, and one outside it.
std::vector<int32_t> AllCodes()
{
    std::vector<int32_t> codes;
    for (int i = 0; i < g_CmdTableCount; ++i) codes.push_back(g_CmdTable[i].code);
    codes.push_back(803);
    return codes;
}

int CountKind(CmdParamKind kind)
{
    int n = 0;
    for (int i = 0; i < g_CmdTableCount; ++i) n += g_CmdTable[i].kind == kind ? 1 : 0;
    return n;
}

TEST(CmdTable, KindsOfTheParameters)
{
    struct Row {
        int32_t code;
        CmdParamKind kind;
    };
    const Row rows[] = {
        {CMD_STEP, CmdParamKind::NewInt},
        {CMD_SPLIT, CmdParamKind::NewInt},
        {CMD_MOVE, CmdParamKind::NewInt2},
        {CMD_SEEK, CmdParamKind::NewDouble},
        {CMD_ENTER_FOLDER, CmdParamKind::NewFileObj},
        {CMD_CONVERT, CmdParamKind::FileObjList},
        {CMD_REPAIR, CmdParamKind::FileObjOne},
        {CMD_PASTE_AFTER_CUT, CmdParamKind::FileDataList},
        {CMD_SYNC, CmdParamKind::Event},
        {CMD_UP_FOLDER, CmdParamKind::PlainInt},
        {CMD_PLAY, CmdParamKind::None},
        {803, CmdParamKind::None},
    };
    for (const Row& r : rows) EXPECT_EQ(GetCmdParamKind(r.code), r.kind) << r.code;
    EXPECT_EQ(g_CmdTableCount, 50);
    EXPECT_EQ(g_CmdTable[0].code, 100);
    EXPECT_EQ(g_CmdTable[g_CmdTableCount - 1].code, 1303);
    for (int i = 1; i < g_CmdTableCount; ++i) EXPECT_LT(g_CmdTable[i - 1].code, g_CmdTable[i].code);
    EXPECT_EQ(FindCmdInfo(803), nullptr);
    EXPECT_STREQ(FindCmdInfo(CMD_OPEN)->name, "CMD_OPEN");
}

TEST(CmdTable, DiscardingFreesEveryKindOnceAndWakesEverySync)
{
    ScopedPlayerHome home;
    CQue que;
    FakeAppDelegate app(&que);
    app.Install();
    ParamMaker params(home.Path());
    std::vector<int32_t> codes = AllCodes();
    for (int32_t code : codes) PostCmd(&que, code, params.Make(GetCmdParamKind(code)));
    PostCmd(&que, CMD_SYNC, params.Make(CmdParamKind::Event));

    EXPECT_EQ(DiscardQueuedCommands(&que), static_cast<int>(codes.size()) + 1);
    EXPECT_EQ(que.GetContentNum(), 0);
    EXPECT_EQ(params.EventCount(), 2u);
    EXPECT_TRUE(params.AllEventsSet());
    EXPECT_EQ(app.m_Log.Count("library.clearCutObj"), CountKind(CmdParamKind::FileDataList));
    EXPECT_EQ(app.m_Log.Count("library.clearCutObj"), 2);
    EXPECT_EQ(app.m_Log.Entries().size(), 2u) << "nothing but the paste lists reaches a collaborator";
    EXPECT_EQ(DiscardQueuedCommands(&que), 0);
}

TEST(CmdTable, RunningEveryCodeFreesItsParameterOnce)
{
    ScopedPlayerHome home;
    CQue que;
    FakeAppDelegate app(&que);
    app.Install();
    app.m_Library.m_Filer.AddEntry(home.Path(), "a.zem");
    app.m_Library.m_Filer.AddEntry(home.Path(), "b.zem");
    ParamMaker params(home.Path());
    for (int32_t code : AllCodes()) {
        SCOPED_TRACE(code);
        ExecuteCommand(&que, new tagCmdQueItem(code, params.Make(GetCmdParamKind(code))));
    }
    EXPECT_TRUE(params.AllEventsSet()) << "the CMD_SYNC ran";
    EXPECT_EQ(app.m_Log.Count("library.clearCutObj"), 2);
    // What the commands posted in turn is freed the same way.
    EXPECT_GT(DiscardQueuedCommands(&que), 0);
}

// Handlers of the library and window commands: called with the parameter,
// which the thread frees afterwards.
TEST(CmdTable, RegisteredHandlersRunAndLeaveTheFreeingToTheThread)
{
    static std::atomic<int> calls{0};
    static std::string seenPath;
    calls = 0;
    auto handler = [](CQue*, const tagCmdQueItem* item) {
        ++calls;
        seenPath = CmdParamPtr<CFileObj>(item)->GetPath();
    };
    EXPECT_FALSE(SetPlayerCmdHandler(CMD_OPEN, handler)) << "executed here";
    EXPECT_FALSE(SetPlayerCmdHandler(803, handler)) << "outside the table";
    ASSERT_TRUE(SetPlayerCmdHandler(CMD_ENTER_FOLDER, handler));
    CQue que;
    ExecuteCommand(&que, new tagCmdQueItem(CMD_ENTER_FOLDER, CmdParam(new CFileObj("/lib/folder"))));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seenPath, "/lib/folder");
    ASSERT_TRUE(SetPlayerCmdHandler(CMD_ENTER_FOLDER, nullptr));
    ExecuteCommand(&que, new tagCmdQueItem(CMD_ENTER_FOLDER, CmdParam(new CFileObj("/lib/other"))));
    EXPECT_EQ(calls.load(), 1) << "without a handler the command is only freed";
}

// The seek-drag poll discards on the main thread while the command thread
// takes items: every item is run or discarded exactly once, and every
// CMD_SYNC poster wakes.
TEST(CmdTable, DiscardingWhileTheThreadRunsLosesNoSync)
{
    ScopedPlayerHome home;
    CQue que;
    FakeAppDelegate app(&que);
    app.Install();
    ParamMaker params(home.Path());
    {
        CommandThreadRunner runner(&que);
        std::atomic<bool> done{false};
        std::thread discarder([&] {
            while (!done) DiscardQueuedCommands(&que);
        });
        for (int i = 0; i < 2000; ++i) {
            PostCmd(&que, i % 40 == 0 ? CMD_SYNC : CMD_STEP,
                    params.Make(i % 40 == 0 ? CmdParamKind::Event : CmdParamKind::NewInt));
        }
        ASSERT_TRUE(PostSyncAndWait(&que));
        done = true;
        discarder.join();
    }
    EXPECT_EQ(params.EventCount(), 50u);
    EXPECT_TRUE(params.AllEventsSet());
}

// The stop item is the thread's end, not a command: a discard that meets it
// puts it back first in line and does not count it, wherever it stood.
TEST(CmdTable, ADiscardKeepsTheStopItem)
{
    struct Row {
        const char* layout;  // S: a CMD_STEP, 0: the stop item
        int dropped;
    };
    const Row rows[] = {{"S0", 1}, {"0S", 1}, {"SS0", 2}, {"0", 0}, {"S", 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.layout);
        CQue que;
        for (const char* c = r.layout; *c != '\0'; ++c) {
            if (*c == '0') {
                que.SetContent(nullptr);
            } else {
                PostCmd(&que, CMD_STEP, CmdParam(new int32_t(1)));
            }
        }
        EXPECT_EQ(DiscardQueuedCommands(&que), r.dropped);
        const bool hadStop = std::string(r.layout).find('0') != std::string::npos;
        ASSERT_EQ(que.GetContentNum(), hadStop ? 1 : 0);
        void* left = &que;
        if (hadStop) {
            ASSERT_TRUE(que.TryGetContent(&left));
            EXPECT_EQ(left, nullptr);
        }
        EXPECT_FALSE(que.TryGetContent(&left)) << "an empty queue is not a stop item";
    }
}

// A quit that comes while an open fails: the failed open drops the queue,
// and the quit's stop item behind it must still end the thread.
TEST(CmdTable, AStopQueuedBehindAFailedOpenEndsTheThread)
{
    ScopedPlayerHome home;
    CQue que;
    FakeAppDelegate app(&que);
    app.Install();
    app.m_Engine.m_OpenResult = -1;
    PostCmd(&que, CMD_OPEN, CmdParam(new CFileObj((home.Path() + "/gone.zem").c_str())));
    PostCmd(&que, CMD_PLAY_OPENED);
    que.SetContent(nullptr);
    HANDLE thread = StartCmdThread(&que);
    ASSERT_NE(thread, nullptr);
    const bool ended = WaitForSingleObject(thread, static_cast<uint32_t>(zemtest::kWaitLimit.count())) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the failed open swallowed the stop item";
    if (!ended) que.SetContent(nullptr);  // end it all the same, to join it
    JoinThreadLogged(&thread, 0, "test command thread");
    EXPECT_EQ(app.m_Log.Matching("app.ClearCmdQue"), std::vector<std::string>{"app.ClearCmdQue(1)"});
    EXPECT_EQ(app.m_Log.Count("app.play"), 0);
}

// The start hands back a thread its owner joins: a refusal is NULL, and a
// started thread ends at the NULL item and is joined, none left detached.
TEST(CmdTable, StartingTheThreadReportsARefusalAndGivesAJoinableThread)
{
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    SetThreadStartFailuresForTest(1);
    EXPECT_EQ(StartCmdThread(g_PlayerCmdQue), nullptr);
    SetThreadStartFailuresForTest(0);
    EXPECT_EQ(g_PlayerCmdQue->GetContentNum(), 0);

    HANDLE thread = StartCmdThread(g_PlayerCmdQue);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(PostSyncAndWait(g_PlayerCmdQue));
    g_PlayerCmdQue->SetContent(nullptr);  // ends the thread; the queue lives on
    EXPECT_EQ(WaitForSingleObject(thread, static_cast<uint32_t>(zemtest::kWaitLimit.count())), WAIT_OBJECT_0)
        << "the NULL item ends the loop";
    JoinThreadLogged(&thread, 0, "test command thread");
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
}

}  // namespace
