#include "DialogThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "AppDelegate.h"
#include "EditorGlobals.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"
#include "TransitionEffects.h"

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

tagaddPlayListParam Clip(double seconds)
{
    tagaddPlayListParam p{};
    p.path = "clip.zem";
    p.clipEnd = p.fileSec = seconds;
    p.kind = kItemZEM;
    p.flags = 1;
    p.framePeriod = 0.04;
    p.width = 8;
    p.height = 8;
    return p;
}

class DialogThreadsTest : public EditorTestHome {
protected:
    void SetUp() override
    {
        EditorTestHome::SetUp();
        host.frame = {10, 20, 640, 480};
        app = std::make_unique<AppDelegate>(&host);
        app->setControlBar(&bar);
        threads = std::make_unique<DialogThreads>(*app);
    }
    void TearDown() override
    {
        threads.reset();
        app->setControlBar(nullptr);
        app.reset();
        EditorTestHome::TearDown();
    }
    // Runs posted blocks until `done` holds (the dialog thread posts its end).
    bool PumpUntil(const std::function<bool()>& done)
    {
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
    ASSERT_TRUE(app->startDlgThread([&] {
        ++runs;
        gate.wait();
    }));
    EXPECT_TRUE(app->m_ModelessDlgExist);
    EXPECT_FALSE(app->startDlgThread([&] { ++runs; }));
    EXPECT_FALSE(app->windowShouldClose());
    EXPECT_EQ(host.quitRequests, 0);

    release.set_value();
    ASSERT_TRUE(PumpUntil([&] { return !app->m_ModelessDlgExist; }));
    EXPECT_EQ(runs, 1);
    // The window was laid out again at its own frame and raised.
    EXPECT_EQ(host.frame.cy, 480);
    EXPECT_EQ(host.log.back(), "front");
    EXPECT_TRUE(app->windowShouldClose());
    EXPECT_EQ(host.quitRequests, 1);
}

TEST_F(DialogThreadsTest, TableNamesEveryThreadAndOnlyBuiltOnesStart)
{
    for (int i = 0; i < kDlgThreadCount; ++i) {
        tagDlgThreadEntry& e = threads->entry(static_cast<DlgThreadId>(i));
        EXPECT_EQ(threads->find(e.name), &e);
        EXPECT_EQ(threads->find(std::string(e.action) + ":"), &e);
    }
    EXPECT_EQ(threads->find("onNothing"), nullptr);
    EXPECT_TRUE(threads->enabled(DlgThreadId::OpStopReq));
    EXPECT_TRUE(threads->enabled(DlgThreadId::ShouldClose));
    EXPECT_FALSE(threads->enabled(DlgThreadId::Trimming));
    EXPECT_FALSE(threads->start(DlgThreadId::Trimming));
    EXPECT_FALSE(app->m_ModelessDlgExist);
    // No export is registered: no output choice can be made.
    EXPECT_EQ(threads->outputChoices(DlgThreadId::OutEncode), 0u);
}

TEST_F(DialogThreadsTest, StopQuestionWaitsForTheOperationOnlyOnYes)
{
    app->m_InOperation = 1;
    host.AnswerMessages({0});
    threads->DlgThread_OpStopReq();
    EXPECT_FALSE(app->m_StopReq);
    EXPECT_EQ(app->m_InOperation, 1u);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, kAskStopOperation);
    EXPECT_EQ(host.Messages()[0].second, 18u);

    host.AnswerMessages({1});
    auto asked = std::async(std::launch::async, [&] { threads->DlgThread_OpStopReq(); });
    EXPECT_EQ(asked.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(app->m_StopReq);
    app->m_InOperation = 0;
    EXPECT_EQ(asked.wait_for(2s), std::future_status::ready);
}

TEST_F(DialogThreadsTest, QuitQuestionEndsTheProgramAfterTheOperation)
{
    app->applicationDidFinishLaunching();
    app->m_InOperation = 1;
    host.AnswerMessages({0});
    EXPECT_FALSE(app->windowShouldClose());  // starts the question
    ASSERT_TRUE(PumpUntil([&] { return !app->m_ModelessDlgExist; }));
    EXPECT_EQ(host.quitRequests, 0);
    EXPECT_EQ(host.Messages().back().first, kAskStopAndQuit);

    host.AnswerMessages({1});
    EXPECT_FALSE(app->windowShouldClose());
    std::thread worker([&] {
        while (!app->m_StopReq) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(150ms);
        app->m_InOperation = 0;
    });
    ASSERT_TRUE(PumpUntil([&] { return host.quitRequests == 1; }));
    worker.join();
    EXPECT_EQ(app->m_InOperation, 0u);
    PumpUntil([&] { return !app->m_ModelessDlgExist; });
    // The program's quit follows the request and saves the settings.
    app->applicationWillTerminate();
    EXPECT_TRUE(fs::exists(settingsFile()));
}

TEST_F(DialogThreadsTest, OutputChoicesStartOnlyRegisteredExports)
{
    std::vector<std::pair<int32_t, std::string>> calls;
    auto record = [&](int32_t type, const char* path) { calls.emplace_back(type, path); };
    threads->movieEncode = {record, 0b01};  // ZEM only
    threads->outReverse = {record, 0b11};
    EXPECT_EQ(threads->outputChoices(DlgThreadId::OutVideo), 0b01u);

    // The video track: ZEM with 128.
    threads->applyOutputChoice(DlgThreadId::OutVideo, {0, false, false, 0.0});
    EXPECT_EQ(g_OutputType, 128);
    EXPECT_TRUE(threads->startOutput(DlgThreadId::OutVideo, "/tmp/x.zem"));
    // MP4 is not built: nothing starts.
    threads->applyOutputChoice(DlgThreadId::OutEncode, {1, true, true, 2.0});
    EXPECT_EQ(g_OutputType, 1);
    EXPECT_TRUE(app->m_EncodeSpeedChange);
    EXPECT_TRUE(app->m_EncodeSpeedPitch);
    EXPECT_DOUBLE_EQ(app->m_EncodeSpeed, 2.0);
    EXPECT_FALSE(threads->startOutput(DlgThreadId::OutEncode, "/tmp/x.mp4"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(128, std::string("/tmp/x.zem")));

    // A reversed movie's file is made empty first; a folder cannot be.
    const std::string out = (home / "rev.zem").string();
    std::FILE* fp = std::fopen(out.c_str(), "wb");
    std::fputs("old", fp);
    std::fclose(fp);
    threads->applyOutputChoice(DlgThreadId::OutReverse, {0, false, false, 0.0});
    EXPECT_TRUE(threads->startOutput(DlgThreadId::OutReverse, out.c_str()));
    EXPECT_EQ(fs::file_size(out), 0u);
    EXPECT_FALSE(threads->startOutput(DlgThreadId::OutReverse, home.c_str()));
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, kOutputNotWritable);
}

TEST_F(DialogThreadsTest, TransitionLengthIsCheckedAgainstWhatIsLeftOfEachClip)
{
    for (double s : {4.0, 5.0, 5.0}) {
        tagaddPlayListParam p = Clip(s);
        ASSERT_EQ(app->addPlayList(&p), 1);
    }
    app->exeSeek(1.0, true);
    ASSERT_EQ(app->m_PlayListNow, 0);
    const auto none = [](std::string&) { return false; };

    struct Case {
        double seconds;
        bool added;
    };
    for (const Case& c : {Case{4.0, false}, Case{0.0, false}, Case{-1.0, false}, Case{3.9, true}}) {
        SCOPED_TRACE(c.seconds);
        const size_t before = host.Messages().size();
        EXPECT_EQ(ApplyTransitionAdd(*app, {0, c.seconds}, none), c.added);
        EXPECT_EQ(host.Messages().size(), before + (c.added ? 0 : 1));
        if (!c.added) {
            EXPECT_EQ(host.Messages().back().first, kTransitionTooLong);
        }
    }
    ASSERT_EQ(Count(), 4);
    // The second clip has 1.1 s of its 5 s left: 2 s at its other end is
    // refused, 1 s fits.
    app->exeSeek(4.5, true);
    ASSERT_EQ(app->m_PlayListNow, 2);
    EXPECT_FALSE(ApplyTransitionAdd(*app, {0, 2.0}, none));
    EXPECT_EQ(host.Messages().back().first, kTransitionTooLong);
    EXPECT_TRUE(ApplyTransitionAdd(*app, {0, 1.0}, none));
    EXPECT_EQ(Count(), 5);
}

TEST_F(DialogThreadsTest, GifTransitionWithCancelledPanelAddsNothingSilently)
{
    for (double s : {4.0, 5.0}) {
        tagaddPlayListParam p = Clip(s);
        ASSERT_EQ(app->addPlayList(&p), 1);
    }
    app->exeSeek(1.0, true);
    const int32_t gifType = GetTransitionTypeNum() - 1;
    int asked = 0;
    EXPECT_FALSE(ApplyTransitionAdd(*app, {gifType, 1.0}, [&](std::string&) { return ++asked, false; }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Count(), 2);
    EXPECT_TRUE(host.Messages().empty());

    EXPECT_TRUE(ApplyTransitionAdd(*app, {gifType, 1.0}, [](std::string& p) { return p = "/tmp/mask.gif", true; }));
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

    delete[] app->m_TelopPic.items;
    app->m_TelopPic = {0, nullptr};
    ApplyTelopMarks(*app);
    EXPECT_TRUE(bar.marks.empty());
    EXPECT_EQ(bar.markCalls, 2);

    app->m_TelopAreaReq = true;
    host.log.clear();
    ApplyZoomClosed(*app);
    EXPECT_FALSE(app->m_TelopAreaReq);
    EXPECT_EQ(host.log, std::vector<std::string>{"redraw-preview"});
}
