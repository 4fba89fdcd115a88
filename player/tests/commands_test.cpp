// The commands of playback, position, speed, sound and the video view, run
// by the command thread against recording fakes of the controller, the
// views, the folder model and the engine.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPublished.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "player_test_support.h"

using namespace zemplayer;

namespace {

// The failed-open test chooses between these two by the resume path in the settings: this text is
// expected when the path is empty, the next one when it names a file. The comparison is exact, so
// a change of wording or line breaks in the player must be made here too.
constexpr const char* kOpenFailed = "ファイルを開けませんでした\n\nサポート対象の動画ファイルを指定してください";
constexpr const char* kResumeOpenFailed =
    "レジューム再生の対象ファイルを開けませんでした\n\n再生のレジューム処理は行われません";

// Runs a real command thread over recording fakes. A test sets the fakes and the global
// PlayerState while the queue is idle, posts commands, calls Drain, and only then reads the
// results, since the command thread works on the same objects without a lock held by the test.
class Commands : public testing::Test {
protected:
    void SetUp() override
    {
        app.Install();
        // PlayerState is global and outlives a test, so a folder remembered by an earlier play-all
        // would otherwise carry over into this one.
        PlayerState().m_PlayAllFolder[0] = '\0';
        // A folder of one sub-folder and three files: file numbers 1..3 are
        // entries 1..3.
        FakeQrvFiler& filer = app.m_Library.m_Filer;
        // The sub-folder takes entry 0. This is why the file numbers match the entry indexes here,
        // and why play-all counts three files and not four.
        filer.AddEntry(home.Path(), "sub", true);
        filer.AddEntry(home.Path(), "a.zem");
        filer.AddEntry(home.Path(), "b.zem");
        filer.AddEntry(home.Path(), "c.zelnk", false, true);
        // Started last, once the fakes are installed and the folder is filled, because the thread
        // may use them as soon as a command arrives.
        runner = std::make_unique<CommandThreadRunner>(&que);
    }

    void Post(int32_t code, int64_t param = 0) { PostCmd(&que, code, param); }
    // The command table gives these codes a parameter made with new, which the command thread
    // frees after the run or the discard. The helper must therefore fit the code's kind: an int
    // posted to a code that expects a double would be read and freed as the wrong type.
    void PostInt(int32_t code, int32_t value) { Post(code, CmdParam(new int32_t(value))); }
    void PostDouble(int32_t code, double value) { Post(code, CmdParam(new double(value))); }
    void PostOpen(const std::string& path) { Post(CMD_OPEN, CmdParam(new CFileObj(path.c_str()))); }
    // Waits until everything posted so far (and what it posted) has run.
    void Drain()
    {
        // The first sync returns when the commands posted so far have run, and by then their
        // follow-up commands are in the queue. The second sync stands behind those. This covers
        // one level of follow-ups; a command that posts one which posts another would need a
        // further sync.
        ASSERT_TRUE(PostSyncAndWait(&que));
        ASSERT_TRUE(PostSyncAndWait(&que));
    }
    std::vector<std::string> Log(const std::string& prefix) const { return app.m_Log.Matching(prefix); }

    ScopedPlayerHome home;
    // Declared before app, which is built with its address, and before runner, so the queue
    // outlives both when the members are destroyed in reverse order.
    CQue que;
    FakeAppDelegate app{&que};
    std::unique_ptr<CommandThreadRunner> runner;  // last: ends before the fakes go
};

TEST_F(Commands, SyncWakesOnlyAfterEveryCommandBeforeItRan)
{
    // One sync is used here instead of Drain, because the sync itself is under test: all 100 stops
    // must be in the log the moment it returns.
    for (int i = 0; i < 100; ++i) Post(CMD_STOP);
    ASSERT_TRUE(PostSyncAndWait(&que));
    EXPECT_EQ(app.m_Log.Count("app.stop"), 100);
    EXPECT_EQ(app.m_Log.Count("control.SetPlayStat(0)"), 100);
}

TEST_F(Commands, CodesOutsideTheTableAreFreedWithoutEffect)
{
    // The value 0x1234 is no valid pointer. A code outside the table counts as having no
    // parameter, so a loop that took the value for an object and freed it would crash here.
    for (int32_t code : {803, 103, 202, 505, 0, -1, 99999}) Post(code, 0x1234);
    Drain();
    EXPECT_TRUE(app.m_Log.Entries().empty());
}

TEST_F(Commands, OpenFailureShowsItsMessageDropsTheQueueAndReleasesWaiters)
{
    struct Row {
        const char* resumePath;
        const char* message;
    };
    // The path decides the message: a failed open with an empty resume path is reported as an
    // ordinary one, and with a path set as a failed resume.
    const Row rows[] = {{"", kOpenFailed}, {"/resume/me.zem", kResumeOpenFailed}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        app.m_Log.Clear();
        app.m_Messages.clear();
        strcpy(PlayerState().m_Config.m_ResumePath, r.resumePath);
        app.m_Engine.m_OpenResult = -1;
        HANDLE sync = CreateEvent1(nullptr, 0, 0, nullptr);
        HANDLE gate = CreateEvent1(nullptr, 0, 0, nullptr);
        // The gate holds the fake's open until the play and the sync are queued behind it. Without
        // it the open could fail first, and the two would then run normally instead of being
        // dropped, which is the case to be tested.
        app.m_OpenGate = gate;
        PostOpen(home.Path() + "/unsupported.txt");
        Post(CMD_PLAY_OPENED);
        Post(CMD_SYNC, CmdParam(sync));  // dropped with the rest: still set
        SetEvent(gate);
        ASSERT_EQ(WaitForSingleObject(sync, 10000), WAIT_OBJECT_0);
        CloseHandle(sync);
        // The sync was set by the discard that follows the failed open, so the open is already
        // past the gate and the handle can be taken away and closed.
        app.m_OpenGate = nullptr;
        CloseHandle(gate);
        // Syncs posted from here on run after the open has ended.
        ASSERT_TRUE(app.m_Log.WaitFor("app.ClearCmdQue", 1, 10000));
        Drain();
        EXPECT_EQ(app.m_Messages, std::vector<std::string>{r.message});
        EXPECT_EQ(app.m_Log.Count("app.ShowMessageBox"), 1);
        EXPECT_NE(app.m_Log.Matching("app.ShowMessageBox")[0].find("|1)"), std::string::npos) << "one OK button";
        EXPECT_EQ(app.m_Log.Count("app.play"), 0) << "the play behind the open never runs";
        // The number is the count of dropped commands: the play and the sync that were waiting
        // behind the open.
        EXPECT_EQ(app.m_Log.Matching("app.ClearCmdQue"), std::vector<std::string>{"app.ClearCmdQue(2)"});
        EXPECT_EQ(app.m_FileObj, nullptr);
        EXPECT_EQ(WaitForSingleObject(app.m_Library.m_CmdWaitEvent, 0), WAIT_OBJECT_0)
            << "the library's play-start thread is released";
        EXPECT_STREQ(PlayerState().m_Config.m_ResumePath, r.resumePath) << "a failed resume is not cleared";
    }
}

TEST_F(Commands, OpenSuccessShowsTheMovie)
{
    strcpy(PlayerState().m_Config.m_ResumePath, "/resume/me.zem");
    app.m_Engine.m_AllSec = 125.5;
    PostOpen(home.Path() + "/movie.zelnk");
    Drain();
    EXPECT_STREQ(PlayerState().m_Config.m_ResumePath, "") << "the resume has been done";
    ASSERT_NE(app.m_FileObj, nullptr);
    // The engine's length of 125.5 seconds must reach the control bar, which scales its position
    // by the fake's m_AllLen field or at least holds it there for the tests to read.
    EXPECT_EQ(app.m_Control.m_AllLen, 125.5);
    EXPECT_EQ(app.m_TargetView, 0);
    EXPECT_EQ(app.m_Log.Count("video.ClearRawData"), 1);
    EXPECT_EQ(app.m_Log.Count("library.setM_OpenObj(nil)"), 1);
    EXPECT_TRUE(app.m_Messages.empty());
}

TEST_F(Commands, OpenOfABareFileNameShowsTheWholeName)
{
    // A launch argument like "clip.mp4" has no folder part to cut off.
    PostOpen("clip.mp4");
    Drain();
    ASSERT_NE(app.m_FileObj, nullptr);
    EXPECT_EQ(app.m_Control.m_Text, "clip.mp4");
}

// One case of the speed table. The index runs from 0 to 13; the rows show 0.25 at index 0, 1.0 at
// 3, 2.0 at 7 and 32.0 at 13. A movie of back end 1 with a picture, or a peer's stream of back end
// 2, is held to the first eight, so its highest index is 7.
struct SpeedRow {
    const char* name;
    int startIndex;
    int backEnd;
    bool audioOnly;
    char peerLetter;  // 0: a local file; else a peer's file of that protocol letter
    std::vector<int32_t> commands;
    int index;      // m_SpeedIndex afterwards
    double speed;   // the engine's speed afterwards
    int drawSpeed;  // the control bar's speed buttons afterwards
};

TEST_F(Commands, SpeedTable)
{
    const SpeedRow rows[] = {
        {"down at 0 stays at 0", 0, 0, false, 0, {CMD_SPEED_DOWN}, 0, 0.25, 1},
        {"up at 13 stays at 13", 13, 0, false, 0, {CMD_SPEED_UP}, 13, 32.0, 1},
        {"up at 7 stays at 7 for a system-decoded movie", 7, 1, false, 0, {CMD_SPEED_UP}, 7, 2.0, 1},
        {"a sound-only file of the system decoder has all 14",
         12,
         1,
         true,
         0,
         {CMD_SPEED_UP, CMD_SPEED_UP},
         13,
         32.0,
         1},
        {"a peer's stream is held to 8 as well", 6, 2, false, 'C', {CMD_SPEED_UP, CMD_SPEED_UP}, 7, 2.0, 1},
        {"reset goes to 1.0", 9, 0, false, 0, {CMD_SPEED_RESET}, 3, 1.0, 1},
        {"opening a system-decoded movie at 10 gives 7", 10, 1, false, 0, {CMD_OPEN}, 7, 2.0, 1},
        {"opening a ZEM movie keeps 10", 10, 0, false, 0, {CMD_OPEN}, 10, 1.0, 1},
        {"a peer's file of protocol 2 gets no speed control", 10, 2, false, 'B', {CMD_OPEN}, 3, 1.0, 0},
        {"a peer's file of protocol 3 gets 8 speeds", 10, 2, false, 'C', {CMD_OPEN}, 7, 2.0, 1},
    };
    // The top folder is a static setting of CFileObj, shared with the other tests in the program,
    // so it is emptied again after the loop.
    CFileObj::SetTopDir(home.Path().c_str());
    for (const SpeedRow& r : rows) {
        SCOPED_TRACE(r.name);
        app.m_Log.Clear();
        PlayerState().m_Config.m_SpeedIndex = r.startIndex;
        // Set to 1.0 before each row so that the engine's speed shows whether a command changed
        // it. Opening a ZEM movie at index 10 expects 1.0 afterwards: the index is kept and the
        // open does not pass a speed to the engine.
        app.m_Engine.m_Speed = 1.0;
        app.m_Engine.m_BackEnd = r.backEnd;
        app.m_Engine.m_AudioOnly = r.audioOnly;
        // Starts as true so that the row with protocol letter B proves that the open takes the
        // speed buttons away.
        app.m_Control.m_DrawSpeed = true;
        for (int32_t code : r.commands) {
            if (code != CMD_OPEN) {
                Post(code);
            } else if (r.peerLetter == 0) {
                PostOpen(home.Path() + "/movie.mp4");
            } else {
                tagNetPlayerInfo peer{};
                peer.addr = 0x0100007F;
                peer.port = 55655;
                // The first character of the text tells the peer's protocol: B leads to index 3
                // without speed buttons, C to the limit of eight speeds. The empty initializer
                // leaves the rest zero, so the text ends after the letter.
                peer.text[0] = r.peerLetter;
                CFileObj root(&peer);
                tagRemoteDirItem item{};
                strcpy(item.name, "movie.mp4");
                Post(CMD_OPEN, CmdParam(new CFileObj(&root, &item)));
            }
        }
        Drain();
        EXPECT_EQ(PlayerState().m_Config.m_SpeedIndex, r.index);
        EXPECT_EQ(app.m_Engine.m_Speed, r.speed);
        EXPECT_EQ(app.m_Control.m_DrawSpeed, r.drawSpeed == 1);
        // Left out for the one row where an open keeps its index. There the engine's 1.0 is the
        // value set by this loop and not the speed of index 10, so the bar has nothing to be
        // compared with.
        if (r.commands[0] != CMD_OPEN || r.index != r.startIndex) {
            EXPECT_EQ(app.m_Control.m_SpeedVal, r.speed) << "the control bar shows the speed";
        }
    }
    CFileObj::SetTopDir("");
}

TEST_F(Commands, ASpeedChangeWhilePlayingRestartsWhereThePlayThreadIs)
{
    PlayerState().m_Config.m_SpeedIndex = 3;
    app.m_DrawThreadBusy = true;
    // A position found nowhere else in the fakes, so the expected seek to 42.25 can only have come
    // from the engine's playing time.
    app.m_Engine.m_PlayingSec = 42.25;
    Post(CMD_SPEED_UP);
    Drain();
    EXPECT_EQ(Log("app.seekto"), std::vector<std::string>{"app.seekto(42.25)"});
    app.m_DrawThreadBusy = false;
}

TEST_F(Commands, StepNeverGoesBelowZero)
{
    struct Row {
        const char* name;
        bool wheelSeek;
        bool open;
        bool drawing;
        int32_t step;
        double from;
        std::vector<std::string> seeks;
    };
    // A frame step adds 0.033366 seconds, so 1.0 becomes 1.033366; a wheel step adds whole
    // seconds, so 1.0 plus 3 becomes 4. Backwards from 0.01 the sums are -0.023366 and -0.99, and
    // both are held at 0.
    const Row rows[] = {
        {"one frame back from 0.01 s", false, true, false, -1, 0.01, {"engine.SeekTo(0)"}},
        {"wheel seconds back from 0.01 s", true, true, false, -1, 0.01, {"engine.SeekTo(0)"}},
        {"one frame forward", false, true, false, 1, 1.0, {"engine.SeekTo(1.033366)"}},
        {"wheel seconds forward", true, true, false, 3, 1.0, {"engine.SeekTo(4)"}},
        {"nothing open", false, false, false, 1, 1.0, {}},
        {"while the draw thread runs", false, true, true, 1, 1.0, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app.m_Log.Clear();
        PlayerState().m_Config.m_WheelSeek = r.wheelSeek ? 1 : 0;
        // The test replaces the app's open file itself and so must delete the old one. This is
        // done only while the command thread is idle, after the Drain of the row before; on the
        // first row the pointer may be null, which delete accepts.
        delete app.m_FileObj;
        app.m_FileObj = r.open ? new CFileObj((home.Path() + "/a.zem").c_str()) : nullptr;
        app.m_DrawThreadBusy = r.drawing;
        app.m_Control.m_CurPos = r.from;
        PostInt(CMD_STEP, r.step);
        Drain();
        EXPECT_EQ(Log("engine.SeekTo"), r.seeks);
        if (!r.seeks.empty()) {
            EXPECT_EQ(Log("app.draw"), std::vector<std::string>{"app.draw(1)"});
            EXPECT_EQ(app.m_Control.m_CurPos, app.m_Engine.m_CurSec);
        } else {
            // A refused step must leave no trace at all: no seek, no drawing and no change
            // reported to the control bar.
            EXPECT_TRUE(app.m_Log.Entries().empty());
        }
    }
    app.m_DrawThreadBusy = false;
}

TEST_F(Commands, SuspendStoresWholeMillisecondsAndTheNextPlayEntryConsumesThem)
{
    // 83.4567 seconds are 83456.7 milliseconds. The expected 83456 shows that the fraction is cut
    // off and not rounded, which would give 83457.
    app.m_Engine.m_CurSec = 83.4567;
    PostInt(CMD_SUSPEND, 2);
    Drain();
    EXPECT_EQ(Log("filer.SetSuspendPos"), std::vector<std::string>{"filer.SetSuspendPos(2,83456)"});
    EXPECT_EQ(app.m_Log.Count("app.close"), 1);
    EXPECT_EQ(app.m_Log.Count("video.repaint"), 0) << "unlike CMD_CLOSE";
    EXPECT_EQ(app.m_LastPlaySec, -1.0);

    app.m_Log.Clear();
    PostInt(CMD_PLAY_ENTRY, 2);
    Drain();
    // Playing the entry writes -1, the value for no kept position, so a later start of the same
    // file does not jump to 83.456 again.
    EXPECT_EQ(Log("filer.SetSuspendPos"), std::vector<std::string>{"filer.SetSuspendPos(2,-1)"});
    EXPECT_EQ(Log("engine.SeekTo"), std::vector<std::string>{"engine.SeekTo(83.456)"});
    EXPECT_EQ(app.m_Library.m_Filer.GetSuspendPos(2), -1);
    EXPECT_EQ(app.m_Log.Count("app.play"), 1);
}

// A file with its own settings is played while the setup dialog's OK
// writes its fields on the main thread (the library folder under the names'
// lock, the rest under none): the command thread holds the run the file
// brings in its ranges and reads or writes none of the dialog's fields
// beside it (the thread sanitizer sees the two threads keep apart).
TEST_F(Commands, AFileWithItsOwnSettingsLeavesTheSetupDialogsFieldsAlone)
{
    // Set before the dialog's writer starts, so that this write does not itself run beside it.
    PlayerState().m_Config.m_Individual = 1;
    const std::string lib = home.Path();
    SetupDialogsWriting dialog(lib);
    for (int i = 0; i < 30; i++) {
        // A volume past the end (as a damaged record may bring) becomes 1.
        ChangeSoundSettings([i](tagPlayerConfig& c) { c.m_Sound.m_Volume = 1.0 + i; });
        PostInt(CMD_PLAY_ENTRY, 2);
        Drain();
        // The volumes set run from 1.0 to 30.0. The first is already in range and must stay, and
        // the others must be brought down to 1.
        EXPECT_EQ(Field(LockedSoundSettings().m_Volume), 1.0) << i;
    }
    // Stop returns the number of the writer's last round, from which the expected resume mode
    // follows. Another value would mean that the command thread had written the field over the
    // dialog's.
    const int last = dialog.Stop();
    EXPECT_EQ(PlayerState().m_Config.m_ResumeMode, last % 3);
    EXPECT_STREQ(PlayerState().m_Config.m_LibPath, lib.c_str());
}

TEST_F(Commands, PlayEntryInContinueModeNumbersTheFile)
{
    PlayerState().m_Config.m_Continue = 1;
    app.m_LibraryWindowOpen = true;
    PostInt(CMD_PLAY_ENTRY, 3);
    Drain();
    EXPECT_EQ(PlayerState().m_Config.m_PlayAll, 1u);
    EXPECT_EQ(PlayerState().m_Config.m_PlayAllNo, 3);
    EXPECT_EQ(app.m_AutoPlayAllNum, 3);
    // Entry 3 is the third of three files, as the sub-folder is not counted, and the link's
    // extension is left out of the name.
    EXPECT_EQ(app.m_Control.m_Text, "<c> (3/3)") << "a link shown as its name in brackets";
    EXPECT_STREQ(PlayerState().m_PlayAllFolder, "Folder");
    EXPECT_EQ(app.m_Log.Count("app.InvalidateLibraryWindow"), 1);

    PlayerState().m_Config.m_Continue = 0;
    PostInt(CMD_PLAY_ENTRY, 1);
    Drain();
    EXPECT_EQ(PlayerState().m_Config.m_PlayAll, 0u);
    EXPECT_EQ(PlayerState().m_Config.m_PlayAllNo, 3) << "kept outside play-all";
}

TEST_F(Commands, NextAndPreviousAtTheEndsReopenTheSameFile)
{
    struct Row {
        int32_t code;
        int playAllNo;
        const char* opened;
        int entry;
    };
    // Without continue mode the number is only read. From 3 the next would be 4, past the last
    // file, so file 3 opens again; from 1 the previous would be 0, so file 1 does. The two middle
    // rows both arrive at file 2.
    const Row rows[] = {
        {CMD_PLAY_NEXT, 3, "/c.zelnk", 3},
        {CMD_PLAY_PREV, 1, "/a.zem", 1},
        {CMD_PLAY_NEXT, 1, "/b.zem", 2},
        {CMD_PLAY_PREV, 3, "/b.zem", 2},
    };
    for (const Row& r : rows) {
        app.m_Log.Clear();
        PlayerState().m_Config.m_PlayAllNo = r.playAllNo;
        Post(r.code);
        Drain();
        SCOPED_TRACE(r.opened);
        EXPECT_EQ(app.m_Log.Count("app.stop"), 1);
        EXPECT_EQ(Log("app.open"), std::vector<std::string>{"app.open(" + home.Path() + r.opened + ")"});
        EXPECT_EQ(PlayerState().m_Config.m_PlayAllNo, r.playAllNo) << "advanced only in continue mode";
        EXPECT_EQ(Log("filer.SetSuspendPos").size(), 0u);
        EXPECT_EQ(app.m_Log.Count("app.play"), 1) << "the entry " << r.entry << " plays";
    }
}

TEST_F(Commands, NextAndPreviousInAFolderWithoutFilesOnlyStop)
{
    app.m_Library.m_Filer.m_Entries.clear();
    // A number left from an earlier folder must not be used as an index into the empty list.
    PlayerState().m_Config.m_PlayAllNo = 1;
    Post(CMD_PLAY_NEXT);
    Post(CMD_PLAY_PREV);
    Drain();
    EXPECT_EQ(app.m_Log.Count("app.stop"), 2);
    EXPECT_EQ(app.m_Log.Count("app.open"), 0);
}

TEST_F(Commands, NextAtEndFollowsTheFolderOfTheLastStart)
{
    PlayerState().m_Config.m_Continue = 1;
    // This start turns play-all on, stores file number 2 and remembers the folder's name, which
    // the command at the end of a file compares with the current folder.
    PostInt(CMD_PLAY_ENTRY, 2);  // b: file 2, remembers the folder
    Post(CMD_PLAY_NEXT_AT_END);
    Drain();
    // The log still holds the first start, yet one entry is expected: CMD_PLAY_ENTRY leaves no
    // app.open here, so the entry belongs to the move on to file 3.
    EXPECT_EQ(Log("app.open"), std::vector<std::string>{"app.open(" + home.Path() + "/c.zelnk)"});
    EXPECT_EQ(PlayerState().m_Config.m_PlayAllNo, 3);

    app.m_Log.Clear();
    Post(CMD_PLAY_NEXT_AT_END);  // on the last file
    Drain();
    EXPECT_EQ(app.m_Log.Count("app.stop"), 1);
    EXPECT_EQ(app.m_Log.Count("app.open"), 0);
    EXPECT_EQ(PlayerState().m_Config.m_PlayAll, 0u) << "play-all ends";

    struct Row {
        const char* name;
        bool hasFolder;
        const char* folderName;
    };
    const Row others[] = {{"another folder", true, "Other"}, {"no current folder", false, ""}};
    for (const Row& r : others) {
        SCOPED_TRACE(r.name);
        app.m_Log.Clear();
        PlayerState().m_Config.m_PlayAll = 1;
        // Number 1 leaves two more files to play, so it is the folder that holds playback back in
        // these rows and not the end of the list. Unlike at the last file, play-all stays on.
        PlayerState().m_Config.m_PlayAllNo = 1;
        app.m_Library.m_Filer.m_HasFolder = r.hasFolder;
        app.m_Library.m_Filer.m_FolderName = r.folderName;
        Post(CMD_PLAY_NEXT_AT_END);
        Drain();
        EXPECT_EQ(app.m_Log.Count("app.stop"), 1);
        EXPECT_EQ(app.m_Log.Count("app.open"), 0);
        EXPECT_EQ(PlayerState().m_Config.m_PlayAll, 1u) << "kept";
    }
}

TEST_F(Commands, ShowVideoWhoseReopenFailsEndsOnAnEmptyVideoView)
{
    app.m_FileObj = new CFileObj((home.Path() + "/a.zem").c_str());
    app.m_LastPlaySec = 12.5;
    app.m_LastPlay = true;
    app.m_TargetView = 1;
    // The reopen behind the switch to the video view fails. In contrast to CMD_OPEN this shows no
    // message; the file is closed and the view changes all the same.
    app.m_Engine.m_OpenResult = -1;
    Post(CMD_SHOW_VIDEO);
    Drain();
    EXPECT_EQ(app.m_TargetView, 0);
    EXPECT_EQ(app.m_FileObj, nullptr);
    EXPECT_TRUE(app.m_Messages.empty());
    EXPECT_EQ(app.m_Log.Count("engine.Open"), 1);
    EXPECT_EQ(app.m_Log.Count("app.close"), 1);
    EXPECT_EQ(app.m_Log.Count("app.play"), 0);
}

TEST_F(Commands, ShowVideoReopensAtTheKeptPositionAndStoresALimitedSpeed)
{
    app.m_FileObj = new CFileObj((home.Path() + "/a.mp4").c_str());
    app.m_LastPlaySec = 12.5;
    app.m_LastPlay = true;
    app.m_Engine.m_BackEnd = 1;
    // Index 11 is past the limit of 7 for back end 1, so the reopen has to lower the stored value.
    PlayerState().m_Config.m_SpeedIndex = 11;
    Post(CMD_SHOW_VIDEO);
    Drain();
    EXPECT_EQ(Log("engine.SeekTo"), std::vector<std::string>{"engine.SeekTo(12.5)"});
    EXPECT_EQ(PlayerState().m_Config.m_SpeedIndex, 7);
    EXPECT_EQ(app.m_Log.Count("engine.SetSpeed"), 0) << "only stored";
    EXPECT_EQ(app.m_TargetView, 0);
    EXPECT_EQ(app.m_Log.Count("app.play"), 1) << "playback ran when the library was shown";
}

TEST_F(Commands, SeekAndPlayState)
{
    app.m_PlayStat = 1;
    PostDouble(CMD_SEEK_START, 30.0);
    Drain();
    // State 2 marks playback that was stopped for the drag. The CMD_SEEK that ends the drag relies
    // on it to know that it must play again, even when its own time is negative and no seek is
    // done.
    EXPECT_EQ(app.m_PlayStat, 2) << "stopped for the drag";
    EXPECT_EQ(Log("app.ExeSeek"), std::vector<std::string>{"app.ExeSeek(30)"});

    app.m_Log.Clear();
    PostDouble(CMD_SEEK, -1.0);
    Drain();
    EXPECT_EQ(app.m_Log.Count("app.ExeSeek"), 0) << "a negative time seeks nowhere";
    EXPECT_EQ(app.m_Log.Count("app.play"), 1) << "but plays again after the drag";

    app.m_Log.Clear();
    PostDouble(CMD_SEEK, 5.0);
    Drain();
    EXPECT_EQ(Log("app.ExeSeek"), std::vector<std::string>{"app.ExeSeek(5)"});
    EXPECT_EQ(Log("app.draw"), std::vector<std::string>{"app.draw(1)"});
    EXPECT_EQ(app.m_Control.m_CurPos, 5.0);
}

TEST_F(Commands, SoundTogglePlayOpenedAndClose)
{
    // CMD_VOLUME carries no parameter: it takes the value from the control bar, so the bar has to
    // be set before the command is posted.
    app.m_Control.m_Volume = 0.4;
    Post(CMD_MUTE_ON);
    Post(CMD_VOLUME);
    Drain();
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_Mute, 1u);
    EXPECT_EQ(Field(PlayerState().m_Config.m_Sound.m_Volume), 0.4);
    Post(CMD_MUTE_OFF);
    Drain();
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_Mute, 0u);

    // The toggle goes by the play state of the control bar; 1 means playing and leads to a stop.
    app.m_Control.m_PlayStat = 1;
    Post(CMD_TOGGLE_PLAY);
    Drain();
    EXPECT_EQ(app.m_Log.Count("app.stop"), 1);

    PlayerState().m_Config.m_Individual = 1;
    // The equalizer is switched on with a gain that is not zero, so that the reset done for a file
    // with its own settings can be seen in each field.
    PlayerState().m_Config.m_Sound.m_EqualizerOn = 1;
    PlayerState().m_Config.m_Sound.m_EqualizerGain[3] = 6.0;
    PlayerState().m_Config.m_PlayAll = 1;
    Post(CMD_PLAY_OPENED);
    Drain();
    EXPECT_STREQ(PlayerState().m_Config.m_Sound.m_EqualizerName, "カスタム");
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_EqualizerOn, 0u);
    EXPECT_EQ(Field(PlayerState().m_Config.m_Sound.m_EqualizerGain[3]), 0.0);
    EXPECT_EQ(PlayerState().m_Config.m_PlayAll, 0u);

    app.m_Log.Clear();
    app.m_LastPlaySec = 3.0;
    Post(CMD_CLOSE);
    Post(CMD_REDRAW);
    Drain();
    EXPECT_EQ(app.m_LastPlaySec, -1.0);
    EXPECT_EQ(app.m_Log.Count("video.repaint"), 1);
    EXPECT_EQ(app.m_Log.Count("control.Reset"), 1);
    EXPECT_EQ(Log("app.draw"), std::vector<std::string>{"app.draw(0)"});
}

// Each command that writes the sound settings publishes them: the sound
// thread's copy, refreshed as at the start of a block, has the change at
// once (it never reads the settings themselves).
TEST_F(Commands, SoundCommandsPublishWhatTheyWriteForTheSoundThread)
{
    // Stands in for the sound thread's own copy. It changes only on Refresh, which returns true
    // when something new has been published since the last call.
    CPublishedCopy<tagSoundSettings> soundThread(PlayerState().m_PublishedSound);
    struct Row {
        const char* what;
        std::function<void()> before;
        int32_t code;
        int32_t entry;  // CMD_PLAY_ENTRY's index
        std::function<bool(const tagSoundSettings&)> heard;
    };
    // The rows run in order and build on each other: the volume row expects the mute of the row
    // before to be still on, and the last row needs the m_Individual set for the play-opened row.
    const Row rows[] = {
        {"mute on", [] {}, CMD_MUTE_ON, 0, [](const tagSoundSettings& s) { return s.m_Mute == 1; }},
        {"volume", [this] { app.m_Control.m_Volume = 0.4; }, CMD_VOLUME, 0,
         [](const tagSoundSettings& s) { return s.m_Volume == 0.4 && s.m_Mute == 1; }},
        {"mute off", [] {}, CMD_MUTE_OFF, 0, [](const tagSoundSettings& s) { return s.m_Mute == 0; }},
        // A file with its own settings starts with the equalizer off.
        {"play opened",
         [] {
             PlayerState().m_Config.m_Individual = 1;
             ChangeSoundSettings([](tagPlayerConfig& c) {
                 c.m_Sound.m_EqualizerOn = 1;
                 c.m_Sound.m_EqualizerGain[3] = 6.0;
             });
         },
         CMD_PLAY_OPENED, 0,
         [](const tagSoundSettings& s) {
             return s.m_EqualizerOn == 0 && s.m_EqualizerGain[3] == 0.0 &&
                    std::strcmp(s.m_EqualizerName, "カスタム") == 0;
         }},
        // The file's settings are taken and held in their ranges: a volume
        // past the end becomes 1.
        {"play entry", [] { PlayerState().m_Config.m_Sound.m_Volume = 7.0; }, CMD_PLAY_ENTRY, 2,
         [](const tagSoundSettings& s) { return s.m_Volume == 1.0; }},
    };
    for (const Row& row : rows) {
        row.before();
        // Takes in whatever the preparation published, as ChangeSoundSettings does in the
        // play-opened row. Otherwise the Refresh after the command could return true for that and
        // hide a command that publishes nothing.
        soundThread.Refresh();
        if (row.code == CMD_PLAY_ENTRY)
            PostInt(row.code, row.entry);
        else
            Post(row.code);
        Drain();
        EXPECT_TRUE(soundThread.Refresh()) << row.what << ": nothing published";
        EXPECT_TRUE(row.heard(*soundThread)) << row.what;
    }
    // The last row set 7.0 in the settings, so the bar must have been given the value after it was
    // brought into range.
    EXPECT_EQ(Field(app.m_Control.m_Volume), 1.0) << "the bar shows the file's volume";
}

}  // namespace
