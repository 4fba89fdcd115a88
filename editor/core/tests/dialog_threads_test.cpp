/*
 * Checks the work behind the editor's dialogs: the one job thread they share, the stop and quit
 * questions, the choice of exports, and the functions that carry a dialog's result into the
 * AppDelegate. The fixture puts a real AppDelegate and DialogThreads on a fake host and a small
 * control bar. Blocks meant for the main thread wait in the host until the test calls RunPosted,
 * so a test that waits for a dialog thread has to keep pumping. Settings and output type live in
 * the global EditorState, while the running operation and its stop request are flags of the
 * AppDelegate.
 */
#include "DialogThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "AppDelegate.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"
#include "MixAudioApi.h"
#include "TestSupport.h"
#include "ThreadJoin.h"
#include "TransitionEffects.h"
#include "ZemClipParam.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A control bar that keeps the composition marks and the position.
class MarkBar : public IControlBarModel {
public:
    double getSeekPos() override { return pos; }
    double getCurPos() override { return pos; }
    double getVolume() override { return 1.0; }
    int32_t getMute() override { return 0; }
    void setMute(int32_t) override {}
    double getMark(int32_t) override { return -1.0; }
    void setMark(int32_t, double) override {}
    void setCurPos(double s) override { pos = s; }
    // Takes the array over: the marks are copied and the array is deleted, so a caller must
    // allocate it with new[] and not touch it afterwards. An update with no marks empties the list
    // and still counts as a call.
    void setTelopPicMark(uint32_t n, tagTelopPicMark* m) override
    {
        marks.assign(m, m + n);
        delete[] m;
        ++markCalls;
    }
    double pos = 0.0;
    std::vector<tagTelopPicMark> marks;
    int markCalls = 0;
};

// The host and the bar are declared before the delegate that is given their addresses, so they
// outlive it even if TearDown is not reached.
class DialogThreadsTest : public EditorTestHome {
protected:
    void SetUp() override
    {
        EditorTestHome::SetUp();
        // A known height, so that the first test can find the same 480 after the window has been
        // laid out again.
        host.frame = {10, 20, 640, 480};
        app = std::make_unique<AppDelegate>(&host);
        app->setControlBar(&bar);
        threads = std::make_unique<DialogThreads>(*app);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the dialog threads were built on the delegate
        // and go first, then the bar is detached, then the delegate goes. The base class follows
        // once none of them is left to use what it set up.
        threads.reset();
        app->setControlBar(nullptr);
        app.reset();
        EditorTestHome::TearDown();
    }
    // Runs posted blocks until `done` holds (the dialog thread posts its end).
    bool PumpUntil(const std::function<bool()>& done)
    {
        // At most 500 rounds of 5 ms, some 2.5 seconds, so a thread that does not end fails the
        // test and does not hang it. The condition is looked at after the posted blocks have run,
        // since they are what changes it.
        for (int i = 0; i < 500; ++i) {
            host.RunPosted();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    int32_t Count() { return app->editListCount(); }

    FakeEditorHost host;
    MarkBar bar;
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<DialogThreads> threads;
};

}  // namespace

TEST_F(DialogThreadsTest, OneThreadAtATimeAndTheWindowStaysOpenMeanwhile)
{
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> runs{0};
    // The job waits at the gate until the test opens it, which keeps the dialog thread busy
    // through the refusals below.
    ASSERT_TRUE(app->startDlgThread([&] {
        ++runs;
        gate.wait();
    }));
    EXPECT_TRUE(app->m_ModelessDlgExist);
    EXPECT_FALSE(app->startDlgThread([&] { ++runs; }));
    EXPECT_FALSE(app->windowShouldClose());
    EXPECT_EQ(host.quitRequests, 0);

    release.set_value();
    // The flag falls in the block that the thread posts at its end, so waiting without pumping
    // would not see it change.
    ASSERT_TRUE(PumpUntil([&] { return !app->m_ModelessDlgExist; }));
    // Still 1 after the first job has ended: the refused job was dropped, not kept for later.
    EXPECT_EQ(runs, 1);
    // The window was laid out again at its own frame and raised.
    EXPECT_EQ(host.frame.cy, 480);
    EXPECT_EQ(host.log.back(), "front");
    EXPECT_TRUE(app->windowShouldClose());
    EXPECT_EQ(host.quitRequests, 1);
}

// A host without the program's dialog threads keeps the job thread: the
// quit waits for its end and joins it, and none is started detached.
TEST_F(DialogThreadsTest, QuitJoinsTheJobThreadOfAPlainHost)
{
    // Only the difference is compared, so threads started earlier in the process do not matter.
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    app->applicationDidFinishLaunching();
    std::atomic<bool> ended{false};
    // Runs until the quit has begun, so the quit has a thread to wait for.
    ASSERT_TRUE(app->startDlgThread([&] {
        zemtest::WaitUntil([&] { return app->m_StopReq.load(); }, zemtest::kWaitLimit, "the quit's stop request");
        ended = true;
    }));
    // The quit has to request the stop before it joins, because the job waits for that request;
    // the other way round each would wait for the other until kWaitLimit. A quit that did not join
    // could return with `ended` still false.
    app->applicationWillTerminate();
    EXPECT_TRUE(ended) << "the quit returned before the job thread ended";
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
    host.RunPosted();  // the thread's end on the main thread
    EXPECT_FALSE(app->m_ModelessDlgExist);
}

TEST_F(DialogThreadsTest, TableNamesEveryThreadAndOnlyBuiltOnesStart)
{
    for (int i = 0; i < kDlgThreadCount; ++i) {
        // Each entry must be found under its name and under its action with a colon added.
        // Comparing addresses also catches a repeated name, where the search would give another
        // entry.
        tagDlgThreadEntry& e = threads->entry(static_cast<DlgThreadId>(i));
        EXPECT_EQ(threads->find(e.name), &e);
        EXPECT_EQ(threads->find(std::string(e.action) + ":"), &e);
    }
    EXPECT_EQ(threads->find("onNothing"), nullptr);
    EXPECT_TRUE(threads->enabled(DlgThreadId::OpStopReq));
    EXPECT_TRUE(threads->enabled(DlgThreadId::ShouldClose));
    EXPECT_FALSE(threads->enabled(DlgThreadId::Trimming));
    EXPECT_FALSE(threads->start(DlgThreadId::Trimming));
    // A refused start must leave the flag down, or the next dialog would be turned away as well.
    EXPECT_FALSE(app->m_ModelessDlgExist);
    // Only registered exports can be chosen: the still picture has none,
    // the movie has the controller's ZEM export.
    EXPECT_EQ(threads->outputChoices(DlgThreadId::OutPicture), 0u);
    // Only bit 0, the ZEM export, is looked at; other bits may be set without failing this.
    EXPECT_TRUE(threads->outputChoices(DlgThreadId::OutEncode) & 0b01u);
}

TEST_F(DialogThreadsTest, StopQuestionWaitsForTheOperationOnlyOnYes)
{
    app->m_InOperation = 1;
    host.AnswerMessages({0});
    // With a no the question returns at once, so it can run on the test's thread. With a yes it
    // waits for the operation, and so the second call below needs a thread of its own.
    threads->DlgThread_OpStopReq();
    EXPECT_FALSE(app->m_StopReq);
    EXPECT_EQ(app->m_InOperation, 1u);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, kAskStopOperation);
    EXPECT_EQ(host.Messages()[0].second, 18u);

    host.AnswerMessages({1});
    auto asked = std::async(std::launch::async, [&] { threads->DlgThread_OpStopReq(); });
    // Running into the timeout is the expected result: the call is still waiting. The stop request
    // is already set by then, as the operation needs it in order to end.
    EXPECT_EQ(asked.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(app->m_StopReq);
    app->m_InOperation = 0;
    EXPECT_EQ(asked.wait_for(2s), std::future_status::ready);
}

// An operation that never sees the stop request: the question's wait ends
// at its deadline, and the program is not ended under the running work.
TEST_F(DialogThreadsTest, QuitIsCancelledWhenTheOperationDoesNotStop)
{
    app->applicationDidFinishLaunching();
    // Shortened so that the deadline passes quickly; the operation below does not end by itself.
    app->m_OperationStopLimit = 50ms;
    app->m_InOperation = 1;
    host.AnswerMessages({1});
    auto asked = std::async(std::launch::async, [&] { threads->DlgThread_ShouldClose(); });
    // The question is shown through the main thread: served while waiting.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (asked.wait_for(5ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
        host.RunPosted();
    // Noted before m_InOperation is cleared, because clearing it would also release a hanging wait
    // and hide the failure.
    const bool returned = asked.wait_for(0s) == std::future_status::ready;
    app->m_InOperation = 0;  // lets a stop that still waits go, so the test ends either way
    while (asked.wait_for(5ms) != std::future_status::ready) host.RunPosted();
    EXPECT_TRUE(returned) << "the stop question waited past its deadline";
    EXPECT_TRUE(app->m_StopReq);
    // A quit request still waiting among the posted blocks would come out here, before the count
    // is compared.
    host.RunPosted();
    EXPECT_EQ(host.quitRequests, 0);
    app->applicationWillTerminate();  // ends the command thread before the globals go
}

TEST_F(DialogThreadsTest, QuitQuestionEndsTheProgramAfterTheOperation)
{
    app->applicationDidFinishLaunching();
    app->m_InOperation = 1;
    host.AnswerMessages({0});
    // False does not mean that the program stays open for good: the question runs on the dialog
    // thread, and a yes leads to a quit request to the host later on.
    EXPECT_FALSE(app->windowShouldClose());  // starts the question
    ASSERT_TRUE(PumpUntil([&] { return !app->m_ModelessDlgExist; }));
    EXPECT_EQ(host.quitRequests, 0);
    EXPECT_EQ(host.Messages().back().first, kAskStopAndQuit);

    host.AnswerMessages({1});
    EXPECT_FALSE(app->windowShouldClose());
    // Plays an operation that notices the stop request and takes another 150 ms to finish, so the
    // quit has something to wait for.
    std::thread worker([&] {
        while (!app->m_StopReq) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(150ms);
        app->m_InOperation = 0;
    });
    ASSERT_TRUE(PumpUntil([&] { return host.quitRequests == 1; }));
    worker.join();
    EXPECT_EQ(app->m_InOperation, 0u);
    // The quit request can come through before the dialog thread's own end, so that end is pumped
    // as well before the program is terminated.
    PumpUntil([&] { return !app->m_ModelessDlgExist; });
    // The program's quit follows the request and saves the settings.
    app->applicationWillTerminate();
    EXPECT_TRUE(fs::exists(settingsFile()));
}

TEST_F(DialogThreadsTest, OutputChoicesStartOnlyRegisteredExports)
{
    std::vector<std::pair<int32_t, std::string>> calls;
    // Stands in for an export and only notes its arguments. It writes no file, so whatever happens
    // to the output file is the work of startOutput.
    auto record = [&](int32_t type, const char* path) { calls.emplace_back(type, path); };
    threads->movieEncode = {record, 0b01};  // ZEM only
    threads->outReverse = {record, 0b11};
    // The video track goes by the mask of movieEncode; bit 0 is ZEM and bit 1 is MP4.
    EXPECT_EQ(threads->outputChoices(DlgThreadId::OutVideo), 0b01u);

    // The video track: ZEM with 128.
    threads->applyOutputChoice(DlgThreadId::OutVideo, {0, false, false, 0.0});
    EXPECT_EQ(EditorState().m_OutputType, 128);
    EXPECT_TRUE(threads->startOutput(DlgThreadId::OutVideo, "/tmp/x.zem"));
    // MP4 is not built: nothing starts.
    threads->applyOutputChoice(DlgThreadId::OutEncode, {1, true, true, 2.0});
    EXPECT_EQ(EditorState().m_OutputType, 1);
    EXPECT_TRUE(app->m_EncodeSpeedChange);
    EXPECT_TRUE(app->m_EncodeSpeedPitch);
    EXPECT_DOUBLE_EQ(app->m_EncodeSpeed, 2.0);
    // The choice was stored all the same, with its speed settings, but choice 1 needs bit 1 and
    // the mask is 0b01, so the start is refused.
    EXPECT_FALSE(threads->startOutput(DlgThreadId::OutEncode, "/tmp/x.mp4"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(128, std::string("/tmp/x.zem")));

    // A reversed movie's file is made empty first; a folder cannot be.
    const std::string out = (home / "rev.zem").string();
    std::FILE* fp = std::fopen(out.c_str(), "wb");
    // Three bytes of old content, so that a size of 0 afterwards shows the file was emptied and
    // not just found.
    std::fputs("old", fp);
    std::fclose(fp);
    threads->applyOutputChoice(DlgThreadId::OutReverse, {0, false, false, 0.0});
    EXPECT_TRUE(threads->startOutput(DlgThreadId::OutReverse, out.c_str()));
    EXPECT_EQ(fs::file_size(out), 0u);
    EXPECT_FALSE(threads->startOutput(DlgThreadId::OutReverse, home.c_str()));
    ASSERT_EQ(calls.size(), 2u);
    // The one message comes from the folder. The MP4 that was not built was refused without any.
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, kOutputNotWritable);
}

TEST_F(DialogThreadsTest, TransitionLengthIsCheckedAgainstWhatIsLeftOfEachClip)
{
    for (double s : {4.0, 5.0, 5.0}) {
        tagaddPlayListParam p = ZemClipParam(s);
        ASSERT_EQ(app->addPlayList(&p), 1);
    }
    app->exeSeek(1.0, true);
    ASSERT_EQ(app->m_PlayListNow, 0);
    // Stands for a file panel that chose nothing; type 0 needs no file, so the additions below go
    // through without it.
    const auto none = [](std::string&) { return false; };

    struct Case {
        double seconds;
        bool added;
    };
    // The transition goes behind the current item, whose 4 s are the limit. The limit itself is
    // refused: 4.0 would use up the whole clip, while 3.9 leaves 0.1 s. The refused rows change
    // nothing, so the last one still finds the full 4 s.
    for (const Case& c : {Case{4.0, false}, Case{0.0, false}, Case{-1.0, false}, Case{3.9, true}}) {
        SCOPED_TRACE(c.seconds);
        const size_t before = host.Messages().size();
        EXPECT_EQ(ApplyTransitionAdd(*app, {0, c.seconds}, none), c.added);
        EXPECT_EQ(host.Messages().size(), before + (c.added ? 0 : 1));
        if (!c.added) {
            EXPECT_EQ(host.Messages().back().first, kTransitionTooLong);
        }
    }
    // Three clips and the new transition as an item of its own.
    ASSERT_EQ(Count(), 4);
    tagFileInfoInputs info;
    ASSERT_TRUE(FileInfoInputs(*app, &info));
    EXPECT_EQ(info.path, "clip.zem");
    EXPECT_EQ(info.kind, kItemZEM);
    // 4.0 - 3.9 is not exact in floating point, hence the tolerance.
    EXPECT_NEAR(info.seconds, 0.1, 1e-9);
    EXPECT_EQ(info.cx, 8);
    // The second clip has 1.1 s of its 5 s left: 2 s at its other end is
    // refused, 1 s fits.
    app->exeSeek(4.5, true);
    // The rest of the first clip takes 0.1 s and the transition 3.9 s, so the second clip begins
    // at 4.0. Its 1.1 s reach to 5.1, and 4.5 falls into it, at index 2 behind the clip and the
    // transition.
    ASSERT_EQ(app->m_PlayListNow, 2);
    // The third clip would have 5 s to give, but the shorter side decides: 2.0 is more than the
    // 1.1 s left here.
    EXPECT_FALSE(ApplyTransitionAdd(*app, {0, 2.0}, none));
    EXPECT_EQ(host.Messages().back().first, kTransitionTooLong);
    EXPECT_TRUE(ApplyTransitionAdd(*app, {0, 1.0}, none));
    EXPECT_EQ(Count(), 5);
}

TEST_F(DialogThreadsTest, GifTransitionWithCancelledPanelAddsNothingSilently)
{
    for (double s : {4.0, 5.0}) {
        tagaddPlayListParam p = ZemClipParam(s);
        ASSERT_EQ(app->addPlayList(&p), 1);
    }
    app->exeSeek(1.0, true);
    // The GIF transition is the last of the types, so its number is taken from their count.
    const int32_t gifType = GetTransitionTypeNum() - 1;
    int asked = 0;
    // The comma counts the question and then answers false, as a cancelled panel does. Cancelling
    // is the user's choice, not an error, so no message may follow.
    EXPECT_FALSE(ApplyTransitionAdd(*app, {gifType, 1.0}, [&](std::string&) { return ++asked, false; }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Count(), 2);
    EXPECT_TRUE(host.Messages().empty());

    EXPECT_TRUE(ApplyTransitionAdd(*app, {gifType, 1.0}, [](std::string& p) { return p = "/tmp/mask.gif", true; }));
    // Index 1 is the transition between the two clips; the file chosen in the panel is kept in its
    // m_SubPath.
    EXPECT_STREQ(app->editListSnapshot()[1].m_SubPath, "/tmp/mask.gif");
}

TEST_F(DialogThreadsTest, CompositionMarksAreRebuiltAndThePreviewRedrawn)
{
    auto* items = new tagTelopPicItem[2]{};
    items[0].kind = 0;
    items[0].start = 1.0;
    items[0].end = 2.0;
    items[1].kind = 1;
    items[1].start = 3.0;
    items[1].end = 4.5;
    app->m_TelopPic = {2, items};
    app->m_TelopAreaReq = true;
    host.log.clear();
    ApplyTelopMarks(*app);
    EXPECT_FALSE(app->m_TelopAreaReq);
    ASSERT_EQ(bar.marks.size(), 2u);
    EXPECT_EQ(bar.marks[1].m_Kind, 1);
    EXPECT_DOUBLE_EQ(bar.marks[1].m_StartSec, 3.0);
    EXPECT_DOUBLE_EQ(bar.marks[1].m_EndSec, 4.5);
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), "redraw-preview"), host.log.end());

    // ApplyTelopMarks only reads the items and hands the bar an array of its own, so the test
    // still owns these.
    delete[] app->m_TelopPic.items;
    app->m_TelopPic = {0, nullptr};
    ApplyTelopMarks(*app);
    EXPECT_TRUE(bar.marks.empty());
    // An empty list has to reach the bar too, or the two old marks would stay on it.
    EXPECT_EQ(bar.markCalls, 2);

    app->m_TelopAreaReq = true;
    host.log.clear();
    ApplyZoomClosed(*app);
    EXPECT_FALSE(app->m_TelopAreaReq);
    // The whole log is compared here: closing the zoom does one redraw on the host and nothing
    // else.
    EXPECT_EQ(host.log, std::vector<std::string>{"redraw-preview"});
}

namespace {

// A mixer of fixed files and end that records where it was moved.
class FakeMixAudio : public IMixAudio {
public:
    FakeMixAudio(int32_t files, double end) : files(files), end(end) {}
    int32_t SetOutput(CRingBuf* r) override { return ring = r, 1; }
    void StartMix(int32_t, int32_t, int32_t) override {}
    void Seek(double s) override { seekedTo = s; }
    void StopMix() override {}
    int32_t GetFreq() override { return 44100; }
    int32_t GetCh() override { return 2; }
    int32_t GetBits() override { return 16; }
    double GetEndSec() override { return end; }
    double GetCurSec() override { return seekedTo; }
    int32_t GetFileNum() override { return files; }
    bool AddFile(const char*, double) override { return false; }
    void DelAllFiles() override {}
    void Clear() override {}
    int32_t files;
    double end;
    CRingBuf* ring = nullptr;
    // Stays at -1 as long as Seek is not called, which the rows that end with mixing off rely on.
    double seekedTo = -1.0;
};

}  // namespace

// The mix repeats, so the position is brought into its length: 25 s in a mix of 10 s becomes 5,
// and in one of 30 s it stays 25. A single file gives the sound its own name, several share a
// general one.
TEST_F(DialogThreadsTest, MixBecomesTheSoundOrGoesOff)
{
    struct Case {
        int32_t files;
        double end;
        bool use;
        const char* name;  // NULL: mixing off afterwards
        double seek;
    };
    bar.pos = 25.0;
    const Case cases[] = {
        {1, 10.0, true, "voice.wav", 5.0}, {2, 10.0, true, "ミキシング音声", 5.0}, {1, 30.0, true, "voice.wav", 25.0},
        {0, 0.0, true, nullptr, -1.0},    // switched on without files: no endless reduction
        {2, 10.0, false, nullptr, -1.0},  // the box off
    };
    for (const Case& c : cases) {
        // Gives 110 for the first row. The second and the last row both show 210 and differ only
        // in the use switch.
        SCOPED_TRACE(c.files * 100 + c.end);
        // A sound from before, so that the off rows show it being cleared and not just missing.
        app->setAudio("before.wav", 3.0);
        FakeMixAudio mix(c.files, c.end);
        ApplyAudioMix(*app, mix, c.use, "voice.wav");
        if (c.name) {
            EXPECT_EQ(app->m_UseMixingAudio, 1u);
            EXPECT_STREQ(app->m_AudioTrackPath, c.name);
            EXPECT_DOUBLE_EQ(app->m_AudioSec, c.end);
            EXPECT_EQ(mix.ring, EditorState().m_SoundRingBuf);
            EXPECT_DOUBLE_EQ(mix.seekedTo, c.seek);
        } else {
            EXPECT_EQ(app->m_UseMixingAudio, 0u);
            EXPECT_STREQ(app->m_AudioTrackPath, "");
            EXPECT_DOUBLE_EQ(app->m_AudioSec, -1.0);
            EXPECT_EQ(mix.seekedTo, -1.0);
        }
    }
}

TEST_F(DialogThreadsTest, NewFileEmptiesTheListsAndRunsTheMenuSteps)
{
    auto* pics = new tagTelopPicItem[1]{};
    pics[0].start = 1.0;
    pics[0].end = 2.0;
    // The delegate takes this array over, and the one for the zoom areas below, so neither is
    // freed here.
    app->updateTelopPic(1, pics);
    auto* zooms = new tagZoomAreaItem[2]{};
    zooms[0].end = zooms[1].end = 1.0;
    app->updateZoomArea(2, zooms);
    ASSERT_EQ(bar.marks.size(), 1u);
    EditorState().m_Config.m_ForceRotation = 3;

    // The second round starts from lists that are already empty, so emptying has to cope with no
    // items and a NULL array.
    for (bool checkOpen : {true, false}) {
        std::vector<std::string> ran;
        app->setAudio("mix.wav", 4.0);
        // checkOpen picks one of the first two steps, open or close; the third runs in both cases.
        ApplyNewFile(*app, checkOpen,
                     {[&] { ran.push_back("open"); }, [&] { ran.push_back("close"); },
                      [&] { ran.push_back("no-use"); }});
        EXPECT_EQ(ran, (std::vector<std::string>{checkOpen ? "open" : "close", "no-use"}));
        EXPECT_EQ(app->m_TelopPic.num, 0);
        EXPECT_EQ(app->m_TelopPic.items, nullptr);
        EXPECT_EQ(app->m_ZoomArea.num, 0);
        EXPECT_EQ(app->m_ZoomArea.items, nullptr);
        EXPECT_TRUE(bar.marks.empty());
        EXPECT_EQ(app->m_UseMixingAudio, 0u);
        EXPECT_EQ(EditorState().m_ForceRotation, 3);
    }
}

namespace {

// Two seconds of a 64 by 48 test pattern. The picture differs from place to place, so a cropped
// frame cannot look like the whole one.
bool MakeMovie(const std::string& dir)
{
    return avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            dir + "/pic.mp4"});
}

}  // namespace

TEST_F(DialogThreadsTest, TrimmingDrawnWithTheMouseRestoresTheAspectOnlyAtTheEnd)
{
    // Without a current picture the dialog offers no mouse input.
    EXPECT_FALSE(PrepareTrimming(*app));
    const std::string movie = avftest::FixtureDir("dialog_threads", MakeMovie) + "/pic.mp4";
    ASSERT_TRUE(app->fileOpen(movie.c_str()));
    ASSERT_EQ(app->openReaderKind(), kItemMovie);
    std::vector<uint32_t> whole, cropped;
    int32_t cx = 0, cy = 0;
    // The uncropped picture, kept to be compared with the one grabbed after trimming.
    ASSERT_TRUE(app->grabCurrentFrame(whole, cx, cy));

    // The menu action: both switches kept and turned off.
    EditorState().m_Config.m_AspectUse = 1;
    app->m_BackupTrimmingUse = false;
    app->m_BackupAspectUse = true;
    EditorState().m_Config.m_TrimmingUse = 0;
    EditorState().m_Config.m_AspectUse = 0;
    EXPECT_TRUE(PrepareTrimming(*app));

    // OK with a mouse request: the rectangle is to be drawn, aspect still off.
    EXPECT_TRUE(ApplyTrimmingResult(*app, {1, true, 0, 0, 64, 48, true}));
    EXPECT_EQ(EditorState().m_Config.m_AspectUse, 0);
    EXPECT_EQ(host.PostedCount(), 0u);
    // The drawn rectangle confirmed with OK.
    EXPECT_FALSE(ApplyTrimmingResult(*app, {1, true, 16, 12, 32, 24, false}));
    EXPECT_EQ(EditorState().m_Config.m_AspectUse, 1);
    EXPECT_EQ(EditorState().m_Config.m_TrimmingUse, 1);
    EXPECT_EQ(EditorState().m_Config.m_TrimmingCX, 32);
    // Back to the start, where the first picture was taken, so that the two differ by the crop and
    // not by the time.
    app->exeSeek(0.0, true);
    ASSERT_TRUE(app->grabCurrentFrame(cropped, cx, cy));
    EXPECT_NE(cropped, whole) << "the open reader is cropped";
    host.log.clear();
    // The log was cleared just before, so the redraw found in it comes from this one posted block.
    EXPECT_EQ(host.RunPosted(), 1);
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), "redraw-preview"), host.log.end());

    // Cancel: trimming back as it was before the dialog.
    app->m_BackupTrimmingUse = false;
    // A cancel ends the dialog even with the mouse request set. The switch comes back from its
    // backup and the 1, 1, 2, 2 rectangle is ignored, so the width stays 32.
    EXPECT_FALSE(ApplyTrimmingResult(*app, {0, true, 1, 1, 2, 2, true}));
    EXPECT_EQ(EditorState().m_Config.m_TrimmingUse, 0);
    EXPECT_EQ(EditorState().m_Config.m_TrimmingCX, 32);
    host.RunPosted();
}
