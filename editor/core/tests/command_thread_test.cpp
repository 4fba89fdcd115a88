// The command thread against recording fakes of its targets: the command
// table, drops, the wheel's bound and the window blocks.
#include "CommandThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EditCmdItem.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeCommandTargets.h"
#include "FakeEditorHost.h"
#include "Que.h"

using namespace zemcut;

namespace {

using Lines = std::vector<std::string>;

// The loop runs on the test's own thread in most tests: commands are queued first and a closing
// NULL makes it return, so the log is complete when it is compared. The log is declared before the
// bar and the target, which both keep writing into it.
class CommandThread : public EditorTestHome {
protected:
    CallLog log;
    FakeEditorHost host;
    FakeControlBar bar{log};
    FakeCommandTarget target{&host, &bar, log};

    // Posts the NULL that ends the thread and runs the loop here.
    void RunToEnd() { RunToEnd(target); }
    // Static and with its own target, so that a test can run the loop on another one than the
    // fixture's. The NULL goes in behind whatever was posted before, so those commands run first.
    // The same queue serves again for the next run.
    static void RunToEnd(IEditCommandTarget& t)
    {
        EditorState().m_CmdQue->SetContent(nullptr);
        EXPECT_EQ(CommandThreadProc(EditorState().m_CmdQue, t), 0);
    }
    // The buffer is zeroed and at most kEditCmdPathBytes - 1 characters are copied, so its last
    // byte stays 0 and a longer path is cut, not left without an end. It goes over to the posted
    // record; the tests do not free it.
    static char* PathBuffer(const char* path)
    {
        char* buf = new char[kEditCmdPathBytes]();
        std::strncpy(buf, path, kEditCmdPathBytes - 1);
        return buf;
    }
};

}  // namespace

TEST_F(CommandThread, CommandTable)
{
    struct Case {
        const char* name;
        int32_t playStat;
        std::function<void(FakeControlBar&)> setup;
        std::vector<int32_t> cmds;
        Lines want;
        // The rows use 1 for playing, 2 for playing that a slider drag has paused, and 3 for idle.
        int32_t playStatAfter;
    };
    auto none = [](FakeControlBar&) {};
    auto seekAt = [](FakeControlBar& b) { b.seekPos = 7.25; };
    auto volume = [](FakeControlBar& b) { b.volume = 0.6; };
    auto at = [](FakeControlBar& b) { b.curPos = 4.5; };
    // Rows with two commands show state carried from one to the next. From 1, command 4 stops the
    // play and leaves 2; command 5 finds that 2, seeks to 7.25 again, starts the play and leaves
    // 1. From 3 the same pair only seeks, as there is no play to resume.
    const Case cases[] = {
        {"1 while playing stops", 1, none, {1}, {"playStop 0"}, 3},
        {"1 while idle plays", 3, none, {1}, {"playStart 0"}, 1},
        {"2 seeks to the start mark", 3, [](FakeControlBar& b) { b.startMark = 3.5; }, {2}, {"exeSeek 3.5 0"}, 3},
        {"2 without a start mark seeks to 0", 3, none, {2}, {"exeSeek 0 0"}, 3},
        {"4 during play pauses and seeks", 1, seekAt, {4}, {"playStop 0", "exeSeek 7.25 0", "dispCurFrame"}, 2},
        {"5 after 4 seeks and plays again",
         1,
         seekAt,
         {4, 5},
         {"playStop 0", "exeSeek 7.25 0", "dispCurFrame", "exeSeek 7.25 0", "playStart 0", "dispCurFrame"},
         1},
        {"4 and 5 while idle only seek",
         3,
         seekAt,
         {4, 5},
         {"exeSeek 7.25 0", "dispCurFrame", "exeSeek 7.25 0", "dispCurFrame"},
         3},
        {"6 muted silences", 3, [](FakeControlBar& b) { b.volume = 0.6, b.mute = 1; }, {6}, {"setSoundVolume 0"}, 3},
        {"6 unmuted takes the bar's volume", 3, volume, {6}, {"setSoundVolume 0.6"}, 3},
        {"7 twice comes back",
         3,
         volume,
         {7, 7},
         {"setMute 1", "setSoundVolume 0", "setMute 0", "setSoundVolume 0.6"},
         3},
        {"8 and 9 step by item", 3, none, {8, 9}, {"goto_BeforeLine", "goto_NextLine"}, 3},
        {"10 sets the start mark, again clears it", 3, at, {10, 10}, {"setMark 0 4.5", "setMark 0 -1"}, 3},
        {"11 likewise the end mark", 3, at, {11, 11}, {"setMark 1 4.5", "setMark 1 -1"}, 3},
        {"200 moves the area and redraws",
         3,
         none,
         {200},
         {"setM_TelopAreaX 12", "setM_TelopAreaY -34", "dispCurFrame"},
         3},
        {"3 and 999 do nothing", 1, none, {3, 999, 0, -1}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        bar.Reset();
        // After the Reset, which would otherwise wipe the values the row sets.
        c.setup(bar);
        target.m_PlayStat = c.playStat;
        // Only 200 carries data, a heap array with x and then y, which goes over to the record.
        // The 12 and -34 come back in the row's expected lines.
        for (int32_t cmd : c.cmds) PostEditCmd(cmd, 0, cmd == 200 ? new int32_t[2]{12, -34} : nullptr);
        RunToEnd();
        EXPECT_EQ(log.Lines(), c.want);
        EXPECT_EQ(target.m_PlayStat.load(), c.playStatAfter);
        // None of these commands leaves a block for the main thread, unlike the window commands
        // further down.
        EXPECT_EQ(host.PostedCount(), 0u);
    }
    // The last row began with a Reset and its commands set no mark, so -1 stands for "no mark". It
    // is also what 10 and 11 write the second time, and what 2 turns into a seek to 0.
    const double startMark = bar.startMark;
    EXPECT_EQ(startMark, -1.0);

    // Without a control bar the commands that read it are dropped; 2 seeks to 0.
    log.Clear();
    FakeCommandTarget barless(&host, nullptr, log);
    // 2 comes last on purpose: its seek shows that the six dropped commands did not end the loop.
    for (int32_t cmd : {4, 5, 6, 7, 10, 11, 2}) PostEditCmd(cmd);
    RunToEnd(barless);
    EXPECT_EQ(log.Lines(), (Lines{"exeSeek 0 0"}));
}

// The sign of the argument gives the direction, negative to the next and positive to the one
// before. Its size does not count: -1 and -240 each make a single step, like -120.
TEST_F(CommandThread, WheelStepsBySecondOrFrameByTheSetting)
{
    struct Case {
        int32_t wheelSec;
        int32_t arg;
        const char* want;
    };
    const Case cases[] = {
        {1, -120, "goto_Next1Sec"},  {1, 120, "goto_Before1Sec"},  {1, -1, "goto_Next1Sec"},
        {0, -240, "goto_NextFrame"}, {0, 360, "goto_BeforeFrame"}, {0, 1, "goto_BeforeFrame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wheelSec) + " " + std::to_string(c.arg));
        log.Clear();
        EditorState().m_Config.m_WheelSec = c.wheelSec;
        PublishEditorConfig();
        // One waiting step is set for the two that are queued, so the first takes the count from 1
        // to 0 and the second finds it at 0 already.
        target.m_GotoCmdWaitNum = 1;
        PostEditCmd(kEditCmdWheel, c.arg);
        PostEditCmd(kEditCmdWheel, c.arg);  // a second step does not go below 0
        RunToEnd();
        EXPECT_EQ(log.Lines(), (Lines{c.want, c.want}));
        EXPECT_EQ(target.m_GotoCmdWaitNum.load(), 0);
    }
}

TEST_F(CommandThread, WindowCommandsPostTheirBlockAndGoOn)
{
    struct Case {
        int32_t cmd;
        const char* block;
    };
    const Case cases[] = {
        {100, "enterSimpleDisplay"},           {101, "leaveSimpleDisplay"}, {102, "fullScreen"},
        {103, "toggleFullScreenKeepingLevel"}, {105, "redrawControlBar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        log.Clear();
        PostEditCmd(c.cmd);
        // This command is the marker for the order: had the thread run the block itself, the
        // block's name would stand before goto_NextLine in the log.
        PostEditCmd(kEditCmdNextLine);
        RunToEnd();
        // The thread went on to the next command before the block ran.
        EXPECT_EQ(log.Lines(), (Lines{"goto_NextLine"}));
        ASSERT_EQ(host.PostedCount(), 1u);
        // Running the block also takes it off the host's list; the next row's count of 1 relies on
        // that.
        EXPECT_EQ(host.RunPosted(), 1);
        EXPECT_EQ(log.Lines(), (Lines{"goto_NextLine", c.block}));
    }
}

// A list is known by its last three characters, "mvl" or "MVL". Mixed case is an ordinary file,
// the bare "mvl" without a dot is a list, and "mv" is too short to match. m_DropAdd changes what
// happens to files only; lists are opened either way.
TEST_F(CommandThread, DropsOpenByTheirEndingAndTheAddSetting)
{
    struct Case {
        const char* path;
        const char* open;  // without and with m_DropAdd
        const char* add;
    };
    const Case cases[] = {
        {"/m/clip.mvl", "listOpen", "listOpen"}, {"clip.MVL", "fileOpen", "fileAdd"},
        {"clip.mp4", "fileOpen", "fileAdd"},     {"mv", "fileOpen", "fileAdd"},
        {"mvl", "listOpen", "listOpen"},         {"clip.Mvl", "fileOpen", "fileAdd"},
    };
    for (const Case& c : cases) {
        for (int add : {0, 1}) {
            SCOPED_TRACE(std::string(c.path) + (add ? " adding" : ""));
            log.Clear();
            EditorState().m_Config.m_DropAdd = add;
            PublishEditorConfig();
            PostEditCmd(kEditCmdDrop, 0, PathBuffer(c.path));
            RunToEnd();
            EXPECT_EQ(log.Lines(), (Lines{std::string(add ? c.add : c.open) + " " + c.path}));
        }
    }
    // The question belongs to a running operation, and there was none during these drops.
    EXPECT_TRUE(host.Messages().empty());

    // A buffer with no end inside it names no file.
    log.Clear();
    char* unended = new char[kEditCmdPathBytes];
    // All the bytes are filled, so reading this as a C string would run past the allocation. The
    // drop has to end without any open call.
    std::memset(unended, 'a', kEditCmdPathBytes);
    PostEditCmd(kEditCmdDrop, 0, unended);
    RunToEnd();
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(CommandThread, DropDuringAnOperationAsksFirst)
{
    const std::string question = "処理の実行中です\n\n中止してドロップ処理を行いますか？";
    // "いいえ": the operation keeps running and nothing opens.
    target.m_InOperation = 1;
    // The answer is laid down before the run because the question comes up inside the loop, on
    // this same thread. 0 is no, 1 is yes.
    host.AnswerMessages({0});
    PostEditCmd(kEditCmdDrop, 0, PathBuffer("a.mp4"));
    RunToEnd();
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, question);
    EXPECT_EQ(host.Messages()[0].second, 18u);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(target.m_StopReq);
    EXPECT_EQ(target.m_InOperation.load(), 1u);

    // "はい": stop requested, and the file opens once the operation has ended.
    host.AnswerMessages({1});
    std::atomic<bool> sawStop{false};
    // Plays the running operation. It reads m_StopReq before it clears m_InOperation, so a true
    // value shows that the stop was requested while the work was still going on.
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sawStop = target.m_StopReq.load();
        target.m_InOperation = 0;
    });
    uint32_t busyAtOpen = 1;
    // Takes the operation's state at the moment of the open call. It starts as 1, so the check
    // below also fails if nothing is opened.
    target.onCall = [&](const std::string&) { busyAtOpen = target.m_InOperation; };
    const auto start = std::chrono::steady_clock::now();
    PostEditCmd(kEditCmdDrop, 0, PathBuffer("a.mp4"));
    RunToEnd();
    const auto waited = std::chrono::steady_clock::now() - start;
    worker.join();
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(busyAtOpen, 0u);
    // The worker starts its 300 ms before the clock is read, so the measured wait can be a little
    // shorter; hence 290.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_EQ(log.Lines(), (Lines{"fileOpen a.mp4"}));
    // The fake keeps its messages: one from the refused drop and one from this.
    EXPECT_EQ(host.Messages().size(), 2u);
}

TEST_F(CommandThread, WheelPostsAtMostFiveWaitingSteps)
{
    // The thread is held inside a step while the wheel turns six notches.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    target.onCall = [&](const std::string& call) {
        // Only the first command is held. The frame steps that follow pass through, and a second
        // set_value on the same promise would throw.
        if (call != "goto_BeforeLine") return;
        entered.set_value();
        released.wait();
    };
    std::promise<int32_t> result;
    std::future<int32_t> ended = result.get_future();
    std::thread thread([&] { result.set_value(CommandThreadProc(EditorState().m_CmdQue, target)); });
    PostEditCmd(kEditCmdBeforeLine);
    // Once the step has been entered, its record is out of the queue and the thread takes no more,
    // so the counts below are those of the wheel steps alone.
    entered.get_future().wait();
    std::vector<bool> posted;
    for (int i = 0; i < 6; ++i) posted.push_back(PostWheelEditCmd(target, -1.0));
    EXPECT_EQ(posted, (std::vector<bool>{true, true, true, true, true, false}));
    EXPECT_EQ(EditorState().m_CmdQue->GetContentNum(), 5);
    EXPECT_EQ(target.m_GotoCmdWaitNum.load(), 5);
    // The step has to be let go before the join, or the thread would not end. The NULL stands
    // behind the five steps, so they all run and bring the waiting count back to 0.
    release.set_value();
    EditorState().m_CmdQue->SetContent(nullptr);
    thread.join();
    EXPECT_EQ(ended.get(), 0);
    EXPECT_EQ(target.m_GotoCmdWaitNum.load(), 0);
    EXPECT_EQ(log.Lines(), (Lines{"goto_BeforeLine", "goto_NextFrame", "goto_NextFrame", "goto_NextFrame",
                                  "goto_NextFrame", "goto_NextFrame"}));
}

TEST_F(CommandThread, WheelPostsOnlyWhenIdleWithItems)
{
    struct Case {
        const char* name;
        double delta;
        int32_t playStat;
        int32_t items;
        int32_t arg;  // 0: nothing posted
    };
    const Case cases[] = {
        {"one notch toward the user", -1.0, 3, 1, -120},
        {"half a notch away", 0.5, 3, 1, 60},
        {"truncated toward zero", -0.0125, 3, 1, -1},
        {"less than a step", 0.004, 3, 1, 0},
        {"sideways scroll", 0.0, 3, 1, 0},
        {"while playing", -1.0, 1, 1, 0},
        {"while a slider drag pauses", -1.0, 2, 1, 0},
        {"empty list", -1.0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target.m_PlayStat = c.playStat;
        target.items = c.items;
        // Nothing takes steps off the count in this test, so it is put back by hand for each row.
        target.m_GotoCmdWaitNum = 0;
        EXPECT_EQ(PostWheelEditCmd(target, c.delta), c.arg != 0);
        EXPECT_EQ(target.m_GotoCmdWaitNum.load(), c.arg != 0 ? 1 : 0);
        auto* item = static_cast<tagEditCmdItem*>(EditorState().m_CmdQue->GetContent(0));
        if (c.arg == 0) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->cmd, kEditCmdWheel);
        EXPECT_EQ(item->arg, c.arg);
        EXPECT_EQ(item->data, nullptr);
        // The record was taken out of the queue here and not by the thread, so the test has to
        // free it. Its data is NULL, so no buffer hangs on it.
        delete item;
    }
}

// Under AddressSanitizer this run shows every record and every buffer freed
// exactly once: played, refused, discarded.
TEST_F(CommandThread, MixedRunOnItsOwnThreadFreesEveryRecord)
{
    target.m_InOperation = 1;  // every drop is asked about and refused
    std::thread thread([&] { CommandThreadProc(EditorState().m_CmdQue, target); });
    for (int i = 0; i < 200; ++i) {
        PostEditCmd(kEditCmdDrop, 0, PathBuffer(i % 2 ? "x.mvl" : "x.mp4"));
        PostEditCmd(kEditCmdTelopArea, 0, new int32_t[2]{i, i});
        PostEditCmd(3);
        PostEditCmd(999, i);
        PostEditCmd(kEditCmdNextLine);
    }
    // Queued behind the 1000 records, five for each round. The log and messages are read only
    // after the join.
    EditorState().m_CmdQue->SetContent(nullptr);
    thread.join();
    EXPECT_EQ(host.Messages().size(), 200u);
    // Each round logs four lines: two for the area, one for its redraw and one for the step to the
    // next item. Commands 3 and 999 and the refused drops add none, so 200 rounds give 800.
    EXPECT_EQ(log.Lines().size(), 800u);
}

TEST_F(CommandThread, RecordsLeftAtTheEndAreFreedWithoutRunning)
{
    PostEditCmd(kEditCmdDrop, 0, PathBuffer("late.mvl"));
    PostEditCmd(kEditCmdTelopArea, 0, new int32_t[2]{1, 2});
    EditorState().m_CmdQue->SetContent(nullptr);
    PostEditCmd(kEditCmdNextLine);
    // The NULL neither stops the discarding nor counts: the two records before it and the one
    // behind it make 3.
    EXPECT_EQ(DiscardEditCmds(EditorState().m_CmdQue), 3);
    EXPECT_EQ(EditorState().m_CmdQue->GetContentNum(), 0);
    EXPECT_TRUE(log.Lines().empty());
    // The tear-down frees what is left the same way.
    PostEditCmd(kEditCmdDrop, 0, PathBuffer("later.mvl"));
}
