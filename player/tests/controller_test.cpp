// The playback controller over the real engine and small ZEM movies made
// here, with recording views, a hand-driven clock and timers that only
// record: play and stop edges, seeks, the end-of-movie and error posts, the
// control bar's hiding in full screen, close with per-file settings, the
// still picture and the seek preview.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CFileObj.h"
#include "CQrvFiler.h"
#include "HeadlessController.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerServices.h"
#include "PlayerState.h"
#include "TestSupport.h"
#include "VideoFile.h"
#include "avifilejava_support.h"

using namespace zemplayer;

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The headless controller with timers, clock, pointer and library hooks
// kept in plain fields.
class TestController final : public CHeadlessController {
public:
    TestController(CVideoFile* engine, CQue* que) : CHeadlessController(engine, que, &m_Video), m_Video(&m_Log) {}
    ~TestController() override { close(); }

    // Timer id -> period while running.
    std::map<int, int32_t> m_Timers;
    int m_TimerStarts = 0;
    int m_TimerStops = 0;
    uint32_t m_Now = 100000;
    bool m_BarShown = true;
    double m_PointerX = 0;
    double m_PointerY = 0;
    bool m_Preview = false;
    bool m_ButtonHeld = false;
    std::vector<int> m_StoredEntries;
    std::vector<std::string> m_FoldersShown;
    FakeVideoView m_Video;

protected:
    void StartTimer(int id, int32_t periodMs) override
    {
        m_Timers[id] = periodMs;
        ++m_TimerStarts;
    }
    void StopTimer(int id) override
    {
        m_Timers.erase(id);
        ++m_TimerStops;
    }
    uint32_t Tick() override { return m_Now; }
    bool ControlBarShown() override { return m_BarShown; }
    bool GetPointerPos(double* x, double* y) override
    {
        *x = m_PointerX;
        *y = m_PointerY;
        return true;
    }
    // The window at (100, 50); the bar its bottom 40 points of 640.
    bool GetWindowOrigin(double* x, double* y) override
    {
        *x = 100;
        *y = 50;
        return true;
    }
    bool GetControlBarFrame(tagRect* frame) override
    {
        *frame = tagRect{0, 440, 640, 40};
        return true;
    }
    bool ControlBarShowsPreview() override { return m_Preview; }
    bool ControlBarButtonHeld() override { return m_ButtonHeld; }
    void LibraryStorePlayParam(int index) override { m_StoredEntries.push_back(index); }
    void LibraryShowFolder(const std::string& folder) override { m_FoldersShown.push_back(folder); }

public:
    CSound& Output() { return Sound(); }
};

// The web page as the controller's output: every block the sound thread
// writes, counted, and the bytes of sound (not silence) among them. It is
// the web sound sink for as long as it lives; SelectFor makes the web page
// a controller's output device.
struct CountingWebSink {
    CountingWebSink() { SetWebSoundSink(Sink, this); }
    ~CountingWebSink() { SetWebSoundSink(nullptr, nullptr); }
    CountingWebSink(const CountingWebSink&) = delete;
    CountingWebSink& operator=(const CountingWebSink&) = delete;
    static int SelectFor(CSound& output)
    {
        tagAudioDev page{kWebAudioDeviceId, {}};
        return output.SelectDevice(&page);
    }
    std::mutex m_Lock;
    int64_t m_Bytes = 0;
    static void Sink(void* user, const uint8_t* data, int32_t bytes, int32_t, int32_t, int32_t)
    {
        auto* self = static_cast<CountingWebSink*>(user);
        std::lock_guard<std::mutex> lock(self->m_Lock);
        self->m_Bytes += bytes;
        for (int32_t i = 0; i < bytes; ++i) self->m_Heard += data[i] != 0 ? 1 : 0;
    }
    int64_t Bytes()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Bytes;
    }
    int64_t Heard()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Heard;
    }
    int64_t m_Heard = 0;
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterPlayerEngineServices();
        setDefaultConfig();
        ChangeSoundSettings([](tagPlayerConfig& c) { c.m_Sound.m_Mute = 1; });  // nothing reaches a real device
        m_App = std::make_unique<TestController>(&m_Engine, &m_Que);
    }
    void TearDown() override
    {
        m_App.reset();
        DiscardQueuedCommands(&m_Que);
        SetPlayerServices(tagPlayerServices{});
        CQrvFiler::SetRepairProbe(nullptr);
    }
    std::string Movie(const char* name, int32_t frames, int32_t sampleRate = 8000)
    {
        readertest::MovieOptions opts;
        opts.frames = frames;
        opts.sampleRate = sampleRate;
        const std::string path = m_Dir.Path(name);
        EXPECT_TRUE(readertest::WriteMovie(path, opts));
        return path;
    }
    int Open(const std::string& path)
    {
        CFileObj file(path.c_str());
        return m_App->open(&file);
    }
    std::vector<int32_t> Posted()
    {
        std::vector<int32_t> codes;
        while (auto* item = static_cast<tagCmdQueItem*>(m_Que.GetContent(0))) {
            codes.push_back(item->m_Cmd);
            ReleaseCmdParam(item, true);
            delete item;
        }
        return codes;
    }

    readertest::TempDir m_Dir;
    CVideoFile m_Engine;
    CQue m_Que;
    std::unique_ptr<TestController> m_App;
};

TEST_F(ControllerTest, OpenRefusesNullMissingAndUnsupportedFiles)
{
    EXPECT_EQ(m_App->open(nullptr), -1);
    EXPECT_EQ(Open(m_Dir.Path("none.avi")), -1);
    const std::string text = m_Dir.Path("t.txt");
    readertest::WriteBytes(text, {'h', 'i', '\n'});
    EXPECT_EQ(Open(text), -1);
    EXPECT_EQ(m_App->m_FileObj, nullptr);

    m_App->m_BitmapCX = 9;
    ASSERT_EQ(Open(Movie("m.avi", 12)), 0);
    ASSERT_NE(m_App->m_FileObj, nullptr);
    EXPECT_EQ(m_App->m_BitmapCX, 0);
    EXPECT_TRUE(m_App->m_IsZEM);
    EXPECT_TRUE(m_App->HasSound());
    EXPECT_EQ(m_App->m_AudioCh, 2);
    EXPECT_EQ(m_App->m_AudioFreq, 8000);
    EXPECT_EQ(m_App->m_AudioBits, 16);
}

TEST_F(ControllerTest, PlayAndStopOnlyActWhenTheyChangeSomething)
{
    m_App->play();  // nothing open
    EXPECT_FALSE(m_App->m_DrawThreadBusy);
    EXPECT_EQ(m_App->m_PlayStat, 0);
    EXPECT_EQ(m_App->m_TimerStarts, 0);

    ASSERT_EQ(Open(Movie("m.avi", 300)), 0);
    m_App->stop();  // stopped already
    EXPECT_EQ(m_App->m_TimerStops, 0);
    EXPECT_EQ(m_App->m_PlayStat, 0);

    m_App->play();
    EXPECT_TRUE(m_App->m_DrawThreadBusy);
    EXPECT_EQ(m_App->m_PlayStat, 1);
    EXPECT_EQ(m_App->m_Timers.at(CPlaybackController::kPositionTimer), 100);
    m_App->play();  // playing already
    EXPECT_EQ(m_App->m_TimerStarts, 1);
    ASSERT_TRUE(m_App->m_Log.WaitFor("video.DrawRawData(64,48,0)", 2, 5000));
    ASSERT_TRUE(WaitUntil([&] { return m_App->m_Video.m_SpectrumBlocks > 0; }));

    m_App->stop();
    EXPECT_FALSE(m_App->m_DrawThreadBusy);
    EXPECT_FALSE(m_App->m_SoundThreadStopReq);
    EXPECT_EQ(m_App->m_PlayStat, 3);
    EXPECT_TRUE(m_App->m_Timers.empty());
    EXPECT_EQ(m_App->m_SoundChain.m_StereoParam, nullptr);
    EXPECT_EQ(m_App->m_SoundChain.m_PitchPara, nullptr);
    // The last picture was handed over to be kept while stopped.
    EXPECT_EQ(m_App->m_Log.Count("video.DrawRawData(64,48,1)"), 1);
    const int stops = m_App->m_TimerStops;
    m_App->stop();
    EXPECT_EQ(m_App->m_TimerStops, stops);
}

// Play and stop in a row, and a controller destroyed while it plays: once
// stop or the destructor has returned, the draw and sound threads are gone
// (not merely on their way out), so none runs on a freed controller.
TEST_F(ControllerTest, StopAndDestructionJoinThePlaybackThreads)
{
    const std::string movie = Movie("m.avi", 300);
    ASSERT_EQ(Open(movie), 0);
    ASSERT_TRUE(m_App->HasSound());
    // The first round starts the threads that stay (the sound system's).
    m_App->play();
    m_App->stop();
    // The kernel drops a joined thread from the process's count a moment
    // after the join returns: the count is waited for, not read once.
    const int before = zemtest::ProcessThreadCount();
    auto threadsBackTo = [before](const std::string& when) {
        return zemtest::WaitUntil([before] { return zemtest::ProcessThreadCount() <= before; }, zemtest::kWaitLimit,
                                  "the playback threads have ended " + when);
    };
    for (int i = 0; i < 5; ++i) {
        m_App->play();
        ASSERT_TRUE(m_App->m_DrawThreadBusy);
        m_App->stop();
        ASSERT_TRUE(threadsBackTo("after stop " + std::to_string(i)));
    }
    m_App->play();
    ASSERT_TRUE(m_App->m_DrawThreadBusy);
    m_App.reset();
    EXPECT_TRUE(threadsBackTo("after the controller's end"));
}

// A stop at the movie's end waits for the sound chain's tail, written by
// the sound thread, and returns once it is written: the output has had
// every sample of the movie's sound by then.
// The sound thread sees the sound's end itself: the chain's tail comes out
// as soon as the engine's last block has gone through, with no stop asked
// for (waiting for the pictures' timer and the command thread left the
// output without sound on a busy desktop), and the stop at the end loses
// nothing of it.
TEST_F(ControllerTest, TheSoundsEndGivesTheChainsTailBeforeAnyStopAndTheStopLosesNothing)
{
    CountingWebSink web;
    ASSERT_EQ(CountingWebSink::SelectFor(m_App->Output()), 0);
    // 30 pictures at 30 per second, each with 266 frames of stereo sound,
    // at twice the speed: the sound chain keeps the pitch, and its shifter
    // holds a tail back until the end.
    ASSERT_EQ(Open(Movie("m.avi", 30)), 0);
    ASSERT_TRUE(m_App->HasSound());
    CVideoFile* engine = m_App->Engine();
    engine->SetSpeed(2.0);
    m_App->play();
    ASSERT_TRUE(WaitUntil([&] { return engine->GetCurSec() >= engine->GetAllSec() - 0.1; }));
    // What the sound thread gives without being asked: until nothing more
    // comes for a while.
    int64_t given = -1;
    ASSERT_TRUE(WaitUntil([&] {
        const int64_t before = web.Bytes();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        given = web.Bytes();
        return given == before;
    }));
    EXPECT_EQ(m_App->m_SoundTailPending.load(), 0u);
    m_App->stop();
    EXPECT_EQ(m_App->m_SoundTailPending.load(), 0u);
    EXPECT_EQ(web.Bytes(), given) << "the tail waited for the stop";
    // Every frame at twice the speed, and no more than the tail after it.
    const int64_t frames = 30 * 266 / 2;
    EXPECT_GE(web.Bytes(), frames * 4);
    EXPECT_LE(web.Bytes(), (frames + 8000 / 10) * 4);
}

// The sound settings change while the sound plays, from another thread, as
// the dialogs, the menus, the commands and the web remote change them: the
// sound thread plays each block with the copy published last, so a change
// is heard at once, and it never reads the settings a writer is changing
// (a thread sanitizer build reports any such read).
TEST_F(ControllerTest, SoundSettingsChangedWhilePlayingAreHeardAtOnceAndNeverReadWhileWritten)
{
    CountingWebSink web;
    ASSERT_EQ(CountingWebSink::SelectFor(m_App->Output()), 0);
    ASSERT_EQ(Open(Movie("m.avi", 600)), 0);
    ASSERT_TRUE(m_App->HasSound());
    m_App->play();
    ASSERT_TRUE(WaitUntil([&] { return web.Bytes() > 0; }));
    EXPECT_EQ(web.Heard(), 0) << "muted from the start";

    // Writers on their own thread while the sound thread plays: the
    // switches, the equalizer and the volume, still muted.
    std::atomic<bool> writing{true};
    std::thread writer([&writing] {
        for (int round = 0; writing; ++round) {
            ChangeSoundSettings([round](tagPlayerConfig& c) {
                c.m_Sound.m_AutoVolume = round & 1;
                c.m_Sound.m_VirtualStereo = (round >> 1) & 1;
                c.m_Sound.m_EqualizerOn = (round >> 2) & 1;
                for (int i = 0; i < 11; ++i) c.m_Sound.m_EqualizerGain[i] = (round % 7) - 3.0;
                c.m_Sound.m_Volume = 0.5 + 0.05 * (round % 10);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int64_t before = web.Bytes();
    EXPECT_TRUE(WaitUntil([&] { return web.Bytes() > before + 8000; })) << "the sound went on while written";
    writing = false;
    writer.join();
    EXPECT_EQ(web.Heard(), 0) << "every block muted while the others changed";

    // Unmuted as the mute command does it: heard while the movie plays on.
    ChangeSoundSettings([](tagPlayerConfig& c) { c.m_Sound.m_Mute = 0; });
    EXPECT_TRUE(WaitUntil([&] { return web.Heard() > 0; })) << "the change was not heard";
    EXPECT_TRUE(m_App->m_DrawThreadBusy) << "heard while playing, not at the next start";
    m_App->stop();
}

TEST_F(ControllerTest, ExeSeekKeepsThePlayingOrStoppedState)
{
    ASSERT_EQ(Open(Movie("m.avi", 300)), 0);  // 10 s
    m_App->ExeSeek(4.0);
    EXPECT_FALSE(m_App->m_DrawThreadBusy);
    EXPECT_NEAR(m_Engine.GetCurSec(), 4.0, 0.05);

    m_App->play();
    m_App->ExeSeek(7.0);
    EXPECT_TRUE(m_App->m_DrawThreadBusy);
    EXPECT_EQ(m_App->m_PlayStat, 1);
    EXPECT_GE(m_Engine.GetCurSec(), 6.95);
    m_App->seekto(2.0);
    EXPECT_EQ(m_App->m_PlayStat, 1);
    EXPECT_LT(m_Engine.GetCurSec(), 3.0);
    m_App->stop();
}

TEST_F(ControllerTest, PositionTimerPostsTheEndOrMovesTheBar)
{
    struct Row {
        uint32_t playAll;
        double at;
        std::vector<int32_t> posted;
        bool timerStays;
    };
    const Row rows[] = {
        {0, 1.0, {}, true},
        {0, 9.85, {CMD_STOP}, false},  // within 0.2 s of the end
        {1, 9.85, {CMD_PLAY_NEXT_AT_END}, false},
    };
    ASSERT_EQ(Open(Movie("m.avi", 300, 0)), 0);
    for (const Row& row : rows) {
        PlayerState().m_Config.m_PlayAll = row.playAll;
        m_App->ExeSeek(row.at);
        m_App->setTimer(CPlaybackController::kPositionTimer, 100);
        m_App->onTimer0();
        EXPECT_EQ(Posted(), row.posted) << row.at;
        EXPECT_EQ(m_App->m_Timers.count(CPlaybackController::kPositionTimer), row.timerStays ? 1u : 0u) << row.at;
    }
    EXPECT_EQ(m_App->m_Log.Count("control.SetCurPos"), 1);
    EXPECT_NEAR(m_App->m_Control.m_CurPos, 1.0, 0.05);
    EXPECT_EQ(m_App->m_Log.Count("app.ShowMessageBox"), 0);
}

// A movie cut off in the middle: the reader fails before the end, and the
// timer stops playback with the message.
TEST_F(ControllerTest, PlayErrorStopsWithTheMessage)
{
    const std::string path = Movie("cut.avi", 300, 0);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
    ASSERT_EQ(Open(path), 0);
    m_Engine.SetSpeed(4.0);
    m_App->play();
    ASSERT_TRUE(WaitUntil([&] { return m_Engine.IsPlayError(); }));
    ASSERT_LT(m_Engine.GetCurSec(), m_Engine.GetAllSec() - 0.2);
    m_App->onTimer0();
    EXPECT_EQ(Posted(), std::vector<int32_t>{CMD_STOP});
    EXPECT_EQ(m_App->m_Log.Count(std::string("app.ShowMessageBox(") + CPlaybackController::kPlayErrorText + ",1)"), 1);
    m_App->stop();
    m_Engine.SetSpeed(1.0);
}

// Full screen over the video: the bar hides after 2001 ms without mouse
// activity over it, not while its button is held or a preview shows; over
// the library at once. Each row starts 0 ms after activity over the bar.
TEST_F(ControllerTest, ControlBarTimerHidesTheBarAfterAPause)
{
    struct Row {
        const char* name;
        int targetView;
        uint32_t waitMs;
        bool held;
        bool preview;
        bool pointerOnBar;
        int hides;
    };
    const Row rows[] = {
        {"quiet 2000 ms", 0, 2000, false, false, false, 0},     {"quiet 2001 ms", 0, 2001, false, false, false, 1},
        {"button held", 0, 5000, true, false, false, 0},        {"preview shown", 0, 5000, false, true, false, 0},
        {"pointer on the bar", 0, 5000, false, false, true, 0}, {"library view", 1, 0, false, false, false, 1},
    };
    for (const Row& row : rows) {
        m_App->m_FullScreenTimerOn = true;
        m_App->m_HideCursor = false;
        m_App->m_LastMouseOnTick = m_App->m_Now;
        m_App->m_TargetView = row.targetView;
        m_App->m_ButtonHeld = row.held;
        m_App->m_Preview = row.preview;
        m_App->m_PointerX = 300;
        m_App->m_PointerY = row.pointerOnBar ? 490 : 200;
        m_App->m_Now += row.waitMs;
        m_App->onTimer1();
        m_App->onTimer1();  // hides only once
        const std::vector<int32_t> posted = Posted();
        EXPECT_EQ(static_cast<int>(posted.size()), row.hides) << row.name;
        if (row.hides == 1) {
            EXPECT_EQ(posted[0], CMD_HIDE_CONTROL) << row.name;
        }
        if (row.preview || row.pointerOnBar) {
            EXPECT_EQ(m_App->m_LastMouseOnTick, m_App->m_Now) << row.name;
        }
    }
    m_App->m_FullScreenTimerOn = false;
    m_App->m_HideCursor = false;
    m_App->m_Now += 10000;
    m_App->onTimer1();
    EXPECT_TRUE(Posted().empty());
}

TEST_F(ControllerTest, PointerOnTheBarCountsItsEdges)
{
    struct Row {
        double x, y;
        bool shown;
        bool inside;
    };
    const Row rows[] = {
        {100, 490, true, true},  {740, 530, true, true},  {99.5, 500, true, false},
        {300, 489, true, false}, {300, 531, true, false}, {300, 500, false, false},
    };
    for (const Row& row : rows) {
        m_App->m_PointerX = row.x;
        m_App->m_PointerY = row.y;
        m_App->m_BarShown = row.shown;
        EXPECT_EQ(m_App->InMouseControl(), row.inside) << row.x << "," << row.y;
    }
}

TEST_F(ControllerTest, CloseStoresPerFileSettingsAndReturnsToTheShownFolder)
{
    const std::string path = Movie("m.avi", 12);
    FakeQrvFiler& filer = m_App->m_Library.m_Filer;
    filer.m_FolderName = "Shown";
    const std::string folder = std::filesystem::path(path).parent_path().string();
    filer.AddEntry(folder, "sub", true);
    filer.AddEntry(folder, "other.avi");
    filer.AddEntry(folder, "m.avi");
    for (const uint32_t individual : {0u, 1u}) {
        PlayerState().m_Config.m_Individual = individual;
        ASSERT_EQ(Open(path), 0);
        m_App->m_StoredEntries.clear();
        m_App->m_FoldersShown.clear();
        m_App->close();
        EXPECT_EQ(m_App->m_FileObj, nullptr);
        if (individual) {
            EXPECT_EQ(m_App->m_StoredEntries, std::vector<int>{2});
            EXPECT_EQ(m_App->m_FoldersShown, std::vector<std::string>{"Shown"});
        } else {
            EXPECT_TRUE(m_App->m_StoredEntries.empty());
            EXPECT_TRUE(m_App->m_FoldersShown.empty());
        }
    }
    EXPECT_EQ(m_App->m_Log.Count("library.syncToFilePath"), 1);
    EXPECT_EQ(m_App->m_Log.Count("video.FreeRawData"), 2);
}

TEST_F(ControllerTest, DrawDecodesWhileStoppedAndRedrawsTheKeptPicture)
{
    m_App->draw(true);  // nothing open
    EXPECT_EQ(m_App->m_Log.Count("video."), 0);
    ASSERT_EQ(Open(Movie("m.avi", 12, 0)), 0);
    m_App->draw(false);  // nothing kept yet: decodes
    EXPECT_EQ(m_App->m_Log.Count("video.DrawRawData(64,48,1)"), 1);
    m_App->draw(false);  // kept: drawn again without decoding
    EXPECT_EQ(m_App->m_Log.Count("video.DrawRawData(64,48,0)"), 1);
    m_App->draw(true);
    EXPECT_EQ(m_App->m_Log.Count("video.DrawRawData(64,48,1)"), 2);
    m_App->m_Finished = true;
    m_App->draw(true);
    EXPECT_EQ(m_App->m_Log.Count("video.DrawRawData"), 3);
}

TEST_F(ControllerTest, ClearCmdQueWakesADiscardedSyncPoster)
{
    HANDLE event = CreateEvent1(nullptr, 0, 0, nullptr);
    PostCmd(&m_Que, CMD_PLAY);
    PostCmd(&m_Que, CMD_SYNC, CmdParam(event));
    PostCmd(&m_Que, CMD_SEEK, CmdParam(new double(0.5)));
    m_App->ClearCmdQue();
    EXPECT_EQ(m_Que.GetContentNum(), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), 0u);
    CloseHandle(event);
}

TEST_F(ControllerTest, SeekPreviewOffersTimeOnlyForSoundOnlyFilesAndReopensForANewObject)
{
    EXPECT_EQ(m_App->getSeekPreviewMode(), 0);      // nothing open
    PlayerState().m_Config.m_SeekPreviewLocal = 4;  // time text and picture
    const std::string movie = Movie("m.avi", 30, 0);
    ASSERT_EQ(Open(movie), 0);
    EXPECT_EQ(m_App->getSeekPreviewMode(), 3);

    tagGetMovieImageObj* obj = m_App->makeGetMovieImageObj();
    ASSERT_NE(obj, nullptr);
    int32_t w = 0;
    int32_t h = 0;
    uint32_t* pixels = m_App->getMovieImage(obj, 0.5, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    int opaque = 0;
    for (int i = 0; i < w * h; ++i) opaque += (pixels[i] >> 24) == 0xFF;
    EXPECT_EQ(opaque, w * h);
    delete[] pixels;
    // A picture that cannot be read (the file cut short under the open
    // source) is black, never what the buffer held before.
    {
        std::error_code ec;
        const auto full = std::filesystem::file_size(movie, ec);
        ASSERT_FALSE(ec);
        std::filesystem::resize_file(movie, 1024);
        pixels = m_App->getMovieImage(obj, 0.7, &w, &h);
        ASSERT_NE(pixels, nullptr);
        int black = 0;
        for (int i = 0; i < w * h; ++i) black += pixels[i] == 0xFF000000u;
        EXPECT_EQ(black, w * h);
        delete[] pixels;
        ASSERT_EQ(Movie("m.avi", 30, 0), movie);
        EXPECT_EQ(std::filesystem::file_size(movie), full);
    }
    m_App->deleteGetMovieImageObj(obj);
    m_App->deleteGetMovieImageObj(m_App->makeGetMovieImageObj());
    EXPECT_EQ(m_App->m_PreviewOpens, 1);
    ASSERT_EQ(Open(movie), 0);  // a new object of the same path
    m_App->deleteGetMovieImageObj(m_App->makeGetMovieImageObj());
    EXPECT_EQ(m_App->m_PreviewOpens, 2);

    const std::string wav = m_Dir.Path("tone.wav");
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 " + wav +
        " 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make the sound file";
    ASSERT_EQ(Open(wav), 0);
    EXPECT_EQ(m_App->getSeekPreviewMode(), 1);
    EXPECT_EQ(m_App->makeGetMovieImageObj(), nullptr);
}

}  // namespace
