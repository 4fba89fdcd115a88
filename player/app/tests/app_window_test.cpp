// The application controller on the offscreen platform, with the command
// thread left out: what the launch, the keys, the menus, the full-screen
// and control-bar blocks and the quit path do, read back from a recording
// command queue and the settings they leave.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AppDelegate.h"
#include "AppKeys.h"
#include "CFileObj.h"
#include "CLocalFile.h"
#include "CQrvFiler.h"
#include "ControlView.h"
#include "FilePanels.h"
#include "FrameworkServices.h"
#include "LibraryCommands.h"
#include "LibrarySharing.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "PlayerWebServer.h"
#include "RecordingQueue.h"
#include "SmallDialogs.h"
#include "TestSupport.h"
#include "ThreadJoin.h"
#include "ThumbnailView.h"
#include "VideoFile.h"
#include "VideoView.h"
#include "WindowLibrary.h"
#include "widgets_support.h"

using namespace zemplayer;

namespace {

// The controller with scripted answers to its questions.
class TestApp final : public AppDelegate {
public:
    // The flag is cleared in the constructor, so it is already down when Launch calls
    // applicationDidFinishLaunching. With no command thread to take items, the posted commands
    // stay in the queue for TakePosted. QuitJoinsTheCommandThread sets it back to true before its
    // launch.
    TestApp(CVideoFile* engine, CQue* que) : AppDelegate(engine, que) { m_StartCommandThread = false; }
    // Stands in for the modal box, which would otherwise wait for a user. Each question is
    // recorded before it is answered, so a question without a scripted answer still shows in
    // m_Asked. An empty script answers 0, which the quit tests use as No; 1 is Yes.
    int ShowMessageBox(const char* text, uint32_t) override
    {
        m_Asked.push_back(text);
        if (m_Answers.empty()) return 0;
        int a = m_Answers.front();
        m_Answers.pop_front();
        return a;
    }
    // Taken from the front, one per question, so the order must match the order in which the
    // controller asks.
    std::deque<int> m_Answers;
    // Nothing in the class clears this list. A test that looks at its emptiness per row needs a
    // new TestApp for each row, as QuitDecisions makes.
    std::vector<std::string> m_Asked;
};

// A web server without a socket. Start always reports success and each call adds one line to the
// log, so a test can check which calls came and in which order, and an empty log proves the server
// was left alone.
class RecordingWebServer final : public IWebServer {
public:
    bool Start(int port, int slotCount) override
    {
        m_Log.push_back("start " + std::to_string(port) + " " + std::to_string(slotCount));
        return true;
    }
    void Stop() override { m_Log.push_back("stop"); }
    void SetAudioParam(const tagWebAudioFormat& f) override
    {
        m_Log.push_back("audio " + std::to_string(f.sampleRate));
    }
    std::vector<std::string> m_Log;
};

// Gives each test its own temporary home, engine and command queue, and a controller built by
// Launch. The usual order is to change PlayerState(), call Launch, act on the controller and read
// the queue with TakePosted. PlayerState() and g_VideoFile are shared by the whole process, so
// SetUp resets the settings and TearDown puts the engine pointer back.
class AppWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPlayerHomeFolder(m_Home.Dir().c_str());
        SetResourceFolder(ZEM_PLAYER_BUILT_RESOURCES);
        setDefaultConfig();
        // Remembered because a test may point this global at an engine of its own, as
        // KeysThroughTheWindow does with a fake on its stack. TearDown restores it for the next
        // test.
        m_SavedEngine = g_VideoFile;
    }
    void TearDown() override
    {
        // The controller was built on the addresses of m_Engine and m_Que, so it goes first. The
        // queue is drained after that, so that anything posted while the controller is being
        // destroyed is taken as well.
        m_App.reset();
        g_VideoFile = m_SavedEngine;
        TakePosted(&m_Que);
        SetPlayerHomeFolder(nullptr);
    }
    // Stores the settings as the next launch reads them, then launches.
    TestApp& Launch(const char* launchFile = nullptr)
    {
        // saveConfig reports success with 0, unlike saveNetConfig, which the sharing test expects
        // to return 1.
        EXPECT_EQ(saveConfig(), 0);
        // make_unique builds the new controller before the assignment destroys the old one. Tests
        // that launch in a loop therefore reset m_App at the end of each row, so that two
        // controllers never exist side by side.
        m_App = std::make_unique<TestApp>(&m_Engine, &m_Que);
        m_App->applicationDidFinishLaunching(launchFile);
        // Runs what the launch left in the event queue, so that callers see the state after those
        // events and not halfway through them.
        QCoreApplication::processEvents();
        return *m_App;
    }

    zemtest::TempDir m_Home;
    CVideoFile m_Engine;
    CQue m_Que;
    std::unique_ptr<TestApp> m_App;
    IVideoFile* m_SavedEngine = nullptr;
};

TEST_F(AppWindowTest, LaunchPostsTheFirstCommands)
{
    const std::string clip = m_Home / "clip.mp4";
    const std::string resume = m_Home / "resume.mp4";
    struct Row {
        const char* name;
        const char* launch;
        bool resume;
        bool resumePlay;
        bool playAll;
        int startup;
        bool fullScreen;
        std::vector<int32_t> codes;
    };
    // The rows fix the precedence: a launch file wins over both the resume path and the library
    // start. A resume gives CMD_OPEN and CMD_SEEK, with a third command only if the movie was
    // playing: CMD_PLAY, or CMD_PLAY_ENTRY when play-all is on too.
    const Row rows[] = {
        {"launch file", clip.c_str(), false, false, false, 0, false, {CMD_CLOSE, CMD_OPEN, CMD_PLAY_OPENED}},
        {"launch file beats resume and library start",
         clip.c_str(),
         true,
         true,
         false,
         1,
         false,
         {CMD_CLOSE, CMD_OPEN, CMD_PLAY_OPENED}},
        {"resume stopped", nullptr, true, false, false, 0, false, {CMD_OPEN, CMD_SEEK}},
        {"resume playing", nullptr, true, true, false, 0, false, {CMD_OPEN, CMD_SEEK, CMD_PLAY}},
        {"resume in play-all", nullptr, true, true, true, 0, false, {CMD_OPEN, CMD_SEEK, CMD_PLAY_ENTRY}},
        {"library at start", nullptr, false, false, false, 1, false, {CMD_SHOW_LIBRARY}},
        {"nothing", nullptr, false, false, false, 0, false, {}},
        {"full screen", nullptr, false, false, false, 0, true, {CMD_FULLSCREEN_ON}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setDefaultConfig();
        if (r.resume) std::snprintf(PlayerState().m_Config.m_ResumePath, 1024, "%s", resume.c_str());
        // Set in every row, also in those without a resume path. The row "nothing" still expects
        // no CMD_SEEK, so it is the path that decides whether to resume, not a stored position.
        PlayerState().m_Config.m_ResumeSec = 12.5;
        PlayerState().m_Config.m_ResumePlay = r.resumePlay;
        PlayerState().m_Config.m_PlayAll = r.playAll;
        PlayerState().m_Config.m_Startup = r.startup;
        PlayerState().m_Config.m_FullScreen = r.fullScreen;
        Launch(r.launch);
        std::vector<tagPosted> posted = TakePosted(&m_Que);
        EXPECT_EQ(Codes(posted), r.codes);
        for (const tagPosted& p : posted) {
            if (p.code == CMD_SEEK) {
                EXPECT_DOUBLE_EQ(p.d, 12.5);
            }
        }
        // The full-screen flag is set again by the command, not by the launch.
        EXPECT_EQ(PlayerState().m_Config.m_FullScreen, 0u);
        // Ends this row's controller before the next row changes the settings and launches again.
        m_App.reset();
    }
}

TEST_F(AppWindowTest, LaunchStateAndBadInput)
{
    // A frame from a damaged file and an argument over 1023 bytes.
    PlayerState().m_Config.m_WindowFrame[0] = -5000;
    // The stored frame is x, y, width, height. This one starts far off the screen and is far
    // larger than it, and the launch has to bring it back inside the available area checked below.
    PlayerState().m_Config.m_WindowFrame[1] = -5000;
    PlayerState().m_Config.m_WindowFrame[2] = 100000;
    PlayerState().m_Config.m_WindowFrame[3] = 100000;
    // 5 + 1100 = 1105 bytes, so the path cannot fit into a 1024-byte buffer with its terminator.
    const std::string tooLong = "/tmp/" + std::string(1100, 'a');
    TestApp& app = Launch(tooLong.c_str());

    std::vector<tagPosted> posted = TakePosted(&m_Que);
    // The refused path does not shorten the sequence: all three commands are still posted and only
    // the parameter of CMD_OPEN is 0. The assertion has to stop the test on a mismatch, because
    // the next line indexes the second item.
    ASSERT_EQ(Codes(posted), (std::vector<int32_t>{CMD_CLOSE, CMD_OPEN, CMD_PLAY_OPENED}));
    EXPECT_EQ(posted[1].param, 0) << "an over-long path is refused, never cut";

    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(app.Window()->geometry()))
        << app.Window()->geometry().x() << "," << app.Window()->geometry().y() << " "
        << app.Window()->geometry().width() << "x" << app.Window()->geometry().height();
    EXPECT_EQ(app.Window()->minimumSize(), QSize(450, 64));
    EXPECT_EQ(app.m_NewLibFolderPath, m_Home.Dir() + "/ZEMLibrary");
    EXPECT_NE(app.m_NewLibFolderMessage.find("ライブラリ用に以下のフォルダを作成しますか？\n\n" + m_Home.Dir() +
                                             "/ZEMLibrary\n"),
              std::string::npos);
    // rfind with start position 0 can match only at the beginning, so this checks that the message
    // starts with the text, whatever folder follows.
    EXPECT_EQ(app.m_OldLibFolderMessage.rfind("既存の以下のフォルダをライブラリ用に使用しますか？", 0), 0u);
    EXPECT_EQ(app.m_EqualizerPresetPath, m_Home.Dir() + "/.ZEMPlayer.equalizer");
    EXPECT_EQ(app.m_LastPlaySec, -1.0);
    EXPECT_EQ(app.m_AudioAGCLevel, 10.0);
    EXPECT_EQ(app.Window()->windowTitle(), QStringLiteral("ZEMPlayer"));
    // Set by hand, without a server, to show that the title depends on this flag. The events are
    // run before the title is read, so that a change passed through the event queue has arrived
    // too.
    app.m_LibServerRunning = true;
    app.setMyTitle();
    QCoreApplication::processEvents();
    EXPECT_EQ(app.Window()->windowTitle(), QString::fromUtf8("ZEMPlayer (ライブラリ公開)"));
    // The check depends on the image being among the built resources; without the file it is
    // skipped and the test still passes. The icon is a quarter of the bitmap's width, by integer
    // division.
    if (zemtest::FileExists(std::string(ZEM_PLAYER_BUILT_RESOURCES) + "/PNG/audio.png")) {
        EXPECT_FALSE(app.m_AudioBitmap.isNull());
        EXPECT_EQ(app.m_AudioIcon.width(), app.m_AudioBitmap.width() / 4);
    }
}

TEST_F(AppWindowTest, KeysThroughTheWindow)
{
    TestApp& app = Launch();
    TakePosted(&m_Que);
    CallLog log;
    // The fake supplies the length and position from which the key handlers compute their targets.
    // At 99.0 of 100.0 seconds a step to the right comes close to the end, and the expected
    // target, 99.8, stays 0.2 seconds short of it.
    FakeVideoFile engine(&log);
    engine.m_AllSec = 100.0;
    engine.m_CurSec = 99.0;
    g_VideoFile = &engine;
    QWidget* window = app.Window();

    QTest::keyClick(window, Qt::Key_Right);
    std::vector<tagPosted> posted = TakePosted(&m_Que);
    ASSERT_EQ(Codes(posted), (std::vector<int32_t>{CMD_SEEK_START, CMD_SEEK}));
    EXPECT_DOUBLE_EQ(posted[1].d, 99.8);

    // The digit stands for tenths of the movie: 5 of 10 parts of 100.0 seconds is 50.0. Here the
    // first of the two posted commands is the one checked for the target, while for the arrow key
    // it is the second.
    QTest::keyClick(window, Qt::Key_5);
    posted = TakePosted(&m_Que);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_DOUBLE_EQ(posted[0].d, 50.0);

    // Without a movie the step and speed keys do nothing.
    QTest::keyClick(window, Qt::Key_Comma);
    QTest::keyClick(window, Qt::Key_Comma, Qt::ShiftModifier);
    QTest::keyClick(window, Qt::Key_N, Qt::ShiftModifier);
    EXPECT_TRUE(TakePosted(&m_Que).empty());

    // Less volume is left than one key press takes away, so this checks that the bar stops at
    // exactly 0.0 and does not go negative.
    app.Bar()->SetVolume(0.03);
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_DOUBLE_EQ(app.Bar()->GetVolume(), 0.0);

    // The library's keys once the library is shown.
    app.m_TargetView = 1;
    app.Library().setM_ShiftOn(true);
    // Level 0 is the library top. There is no folder above it, so Escape must post nothing; from
    // level 2 the same key goes up one folder.
    app.Library().SetCurLevel(0);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(TakePosted(&m_Que).empty());
    app.Library().SetCurLevel(2);
    QTest::keyClick(window, Qt::Key_Escape);
    posted = TakePosted(&m_Que);  // sets the CMD_SYNC event as the thread would
    ASSERT_EQ(Codes(posted), (std::vector<int32_t>{CMD_UP_FOLDER, CMD_SYNC}));
    EXPECT_EQ(posted[0].param, 1);
    // The wait on the main queue ends now that its event was set.
    QCoreApplication::processEvents();
    app.m_TargetView = 0;
}

// The library view fills the main window while it is the target view, moves
// into the library window while that is open and comes back when it closes.
TEST_F(AppWindowTest, LibraryViewTakesTheWindowAndTheLibraryWindow)
{
    std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                  m_Home.Dir().c_str());
    TestApp& app = Launch();
    QWidget* content = app.Window()->centralWidget();
    ThumbnailView& view = app.Library();
    // The controller hands out the same view twice, as the interface and as the concrete class.
    // Both must be one object, or commands using the interface would work on another view than the
    // one shown.
    EXPECT_EQ(app.ThumbnailView(), static_cast<IThumbnailView*>(&view));
    {
        // The model's current folder is read under the view's lock. The inner block releases it
        // before the test switches views and runs events again.
        auto lock = view.Lock();
        ASSERT_NE(view.Model()->GetCurDir(), nullptr) << "the launch shows the library top";
        EXPECT_EQ(std::string(view.Model()->GetCurDir()->GetPath()), m_Home.Dir());
    }
    EXPECT_FALSE(view.isVisible()) << "the video view is shown first";

    app.setTargetView(1);
    widgets_test::SpinUntil([&] { return view.isVisible(); }, "the library view shown");
    EXPECT_EQ(view.parentWidget(), content);
    // Being a child of the central widget is not enough; the view must also cover it completely.
    EXPECT_EQ(view.geometry(), content->rect());
    EXPECT_FALSE(app.Video()->isVisible());

    app.setTargetView(0);
    widgets_test::SpinUntil([&] { return app.Video()->isVisible(); }, "the video view back");
    EXPECT_FALSE(view.isVisible());

    app.OpenLibraryWindow();
    // The flag is expected at once, while the window itself is awaited with SpinUntil, since it
    // appears only as events are handled. Closing below works the same way: first the flag, then
    // the window.
    EXPECT_TRUE(app.IsLibraryWindowOpen());
    widgets_test::SpinUntil([&] { return WindowLibrary::Current() != nullptr && view.isVisible(); },
                            "the library window");
    // window() gives the top-level widget the view sits in, which proves that the one view was
    // moved and that no second view was made.
    EXPECT_EQ(view.window(), static_cast<QWidget*>(WindowLibrary::Current()));
    EXPECT_TRUE(app.Video()->isVisible()) << "the movie stays in the main window";

    app.CloseLibraryWindow();
    EXPECT_FALSE(app.IsLibraryWindowOpen());
    widgets_test::SpinUntil([&] { return WindowLibrary::Current() == nullptr; }, "the library window closed");
    EXPECT_EQ(view.parentWidget(), content);
    EXPECT_FALSE(view.isVisible());

    // Closed by the user: g_WindowLibraryOn follows.
    app.OpenLibraryWindow();
    widgets_test::SpinUntil([&] { return WindowLibrary::Current() != nullptr; }, "the library window again");
    WindowLibrary::Current()->close();
    widgets_test::SpinUntil([&] { return !app.IsLibraryWindowOpen(); }, "the flag cleared");
    // The frame is kept by the class and not by the window, so it would outlive this test and
    // place the library window of a later one.
    WindowLibrary::ForgetSavedFrame();
}

TEST_F(AppWindowTest, MenuEnablingFollowsTheState)
{
    PlayerState().m_Config.m_Sound.m_AutoVolume = 1;
    TestApp& app = Launch();
    // The actions keep the state of the last validateMenus call. Refreshing before each look keeps
    // the test from reading an enabled state from before the flags were changed. The isChecked
    // lines rely on the refresh done by the call before them.
    auto enabled = [&](MenuItem item) {
        app.validateMenus();
        return app.MenuAction(item)->isEnabled();
    };
    EXPECT_TRUE(enabled(MenuItem::OpenFile));
    EXPECT_TRUE(app.MenuAction(MenuItem::OptionAudioVolume)->isChecked());
    EXPECT_FALSE(app.MenuAction(MenuItem::OptionVirtualStereo)->isChecked());
    // The wired dialogs follow their rule: always, or with an open movie.
    for (MenuItem item : {MenuItem::FileSetup, MenuItem::FileSetupConv, MenuItem::FilePlayAudio, MenuItem::OptionVideo,
                          MenuItem::OptionEqualizer})
        EXPECT_TRUE(enabled(item));
    EXPECT_FALSE(enabled(MenuItem::FileInfo));

    app.m_WebRemoteOn = true;
    EXPECT_FALSE(enabled(MenuItem::OpenFile));
    EXPECT_TRUE(app.MenuAction(MenuItem::OptionWebRemocon)->isChecked());
    app.m_WebRemoteOn = false;

    // The plus sign turns each captureless lambda into a plain function pointer. Without it the
    // two would have different types and the braced list could not be looped over. Each one sets a
    // single blocking flag, so both are tested on their own.
    for (auto block :
         {+[](TestApp& a) { a.m_ModelessDlgExist = true; }, +[](TestApp& a) { a.m_MainMenuEnable = false; }}) {
        block(app);
        for (MenuItem item : {MenuItem::About, MenuItem::OpenFile, MenuItem::OptionWebRemocon, MenuItem::OptionVideo}) {
            EXPECT_FALSE(enabled(item));
        }
        EXPECT_TRUE(enabled(MenuItem::OnlineHelp));
        EXPECT_TRUE(enabled(MenuItem::Terminate));
        // Both flags are reset, whichever one this pass set, so the second pass starts from an
        // unblocked menu.
        app.m_ModelessDlgExist = false;
        app.m_MainMenuEnable = true;
    }
}

TEST_F(AppWindowTest, DialogThreadsRunOneAtATime)
{
    TestApp& app = Launch();
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    // The first body stays in its loop until release is set, which keeps the dialog thread alive
    // while the second start is tried and the menu is checked.
    ASSERT_TRUE(app.startDlgThread([&] {
        ++runs;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    // A refused start returns false and must not run its body later either. That is why the
    // counter is compared with 1 after the first thread has ended.
    EXPECT_FALSE(app.startDlgThread([&] { ++runs; }));
    app.validateMenus();
    EXPECT_FALSE(app.MenuAction(MenuItem::OpenFile)->isEnabled());
    release = true;
    // The body uses release and runs by reference, so the test has to wait for the thread's end
    // before these locals go out of scope.
    ASSERT_TRUE(widgets_test::SpinUntil([&] { return !app.m_ModelessDlgExist; }, "the dialog thread's end"));
    EXPECT_EQ(runs, 1);
}

TEST_F(AppWindowTest, WebPageAsOutputLeavesTheWebRemoteServerAlone)
{
    TestApp& app = Launch();
    RecordingWebServer server;
    app.SetWebServer(&server);
    PlayerState().m_Config.m_WebPort = 8090;
    app.m_WebRemoteOn = true;
    app.StartWebServer();
    // The order matters in this log: the server is told the audio format before it is started. The
    // port comes from the settings, and 16 is the slot count the controller asks for.
    ASSERT_EQ(server.m_Log, (std::vector<std::string>{"audio 44100", "start 8090 16"}));
    server.m_Log.clear();

    // The web page is switched on and off again as the audio output while the web remote holds the
    // server. An empty log means neither a second start nor a stop, and m_InRemote stays set for
    // the remote.
    app.ApplyAudioOutput(1, true);
    app.ApplyAudioOutput(0, false);
    EXPECT_TRUE(server.m_Log.empty());
    EXPECT_TRUE(app.m_InRemote);
    EXPECT_EQ(app.m_WebServerPort, 8090);

    // Without the web remote the choice starts and ends the server.
    app.m_WebRemoteOn = false;
    app.ApplyAudioOutput(0, false);
    EXPECT_EQ(server.m_Log, std::vector<std::string>{"stop"});
    EXPECT_FALSE(app.m_InRemote);
    // The recording server is a local and is destroyed at the end of this test, but the controller
    // lives until TearDown, so its pointer is taken away here.
    app.SetWebServer(nullptr);
}

// The sharing the launch starts, as a log of calls.
class LaunchSharing final : public ILibrarySharing {
public:
    bool ServerRunning() override { return m_Running; }
    std::string ServerName() override { return m_Name; }
    std::string ServerCommunity() override { return ""; }
    uint32_t ServerPort() override { return 0; }
    std::string ServerFolder() override { return ""; }
    // Keeps the state as well as the log: after a start ServerRunning answers true and ServerName
    // gives the name back, as a real server would to a controller that asks. A typical entry is
    // "start host 55700" followed by the folder.
    bool StartServer(const char* name, const char*, uint32_t port, const char* folder) override
    {
        m_Log.push_back(std::string("start ") + name + " " + std::to_string(port) + " " + folder);
        m_Running = true;
        m_Name = name;
        return true;
    }
    void StopServer() override { m_Running = false; }
    bool ClientLoggedOn() override { return false; }
    // The user, the port and the number of addresses are logged; one address on port 55700 gives
    // "logon ZEMPlayer 55700 1". ClientLoggedOn goes on answering false, as the log is all the
    // test needs.
    bool Logon(const char* user, const char*, uint32_t port, const uint32_t*, uint32_t count) override
    {
        m_Log.push_back(std::string("logon ") + user + " " + std::to_string(port) + " " + std::to_string(count));
        return true;
    }
    void Logoff() override {}
    bool m_Running = false;
    std::string m_Name;
    std::vector<std::string> m_Log;
};

// Launched with sharing and the peers' libraries on, the program shares its
// library and logs on at once (not only when the network settings are
// applied again), and the title says so.
TEST_F(AppWindowTest, LaunchStartsTheSharingTheSettingsAsk)
{
    struct Row {
        const char* name;
        uint32_t libServer;
        uint32_t mount;
        std::vector<std::string> log;
        bool sharingTitle;
    };
    const std::string lib = m_Home.Dir();
    const Row rows[] = {
        {"both on", 1, 1, {"start host 55700 " + lib, "logon ZEMPlayer 55700 1"}, true},
        {"server only", 1, 0, {"start host 55700 " + lib}, true},
        {"client only", 0, 1, {"logon ZEMPlayer 55700 1"}, false},
        {"both off", 0, 0, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setDefaultConfig();
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s", lib.c_str());
        std::snprintf(PlayerState().m_NetConfig.m_MyName, sizeof PlayerState().m_NetConfig.m_MyName, "%s", "host");
        PlayerState().m_NetConfig.m_LibServer = r.libServer;
        PlayerState().m_NetConfig.m_Mount = r.mount;
        PlayerState().m_NetConfig.m_Port = 55700;
        PlayerState().m_NetConfig.m_AddrNum = 1;
        PlayerState().m_NetConfig.m_Addr[0] = 0x0100007F;
        // The launch reads the network settings back from where they were stored, so they have to
        // be saved first. Success is 1 here, whereas saveConfig in Launch returns 0.
        ASSERT_EQ(saveNetConfig(), 1);
        LaunchSharing sharing;
        // Installed before Launch, because the launch itself starts the server and logs on. Set
        // afterwards, it would miss the calls the test is about.
        SetLibrarySharing(&sharing);
        TestApp& app = Launch();
        EXPECT_EQ(sharing.m_Log, r.log);
        EXPECT_EQ(app.m_LibServerRunning.load(), r.sharingTitle);
        // The title may follow later than the flag, so events are run until it fits. In the rows
        // without a server the condition already holds with the plain title.
        widgets_test::SpinUntil(
            [&] { return app.Window()->windowTitle().endsWith(" (ライブラリ公開)") == r.sharingTitle; }, "the title");
        // The controller ends while the sharing object still exists; then the global pointer is
        // cleared, before the local object goes out of scope at the end of the row.
        m_App.reset();
        SetLibrarySharing(nullptr);
    }
}

// A listening socket on a free port of this machine: the web server's port
// taken by another program.
class TakenPort {
public:
    TakenPort()
    {
        m_Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        // The port in the zeroed address is 0, so bind lets the system pick a free one and
        // getsockname reads back which it was. If any call in the chain fails, m_Port stays 0 and
        // the test stops at its ASSERT_GT.
        if (m_Fd >= 0 && bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_Fd, 1) == 0 &&
            getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_Port = ntohs(a.sin_port);
    }
    // Closes only a descriptor that is still held. The test frees the port early and sets m_Fd to
    // -1, so that the number, which the system may have given to something else by then, is not
    // closed a second time.
    ~TakenPort()
    {
        if (m_Fd >= 0) close(m_Fd);
    }
    int m_Fd = -1;
    int m_Port = 0;
};

// The web remote switched through its menu item with the real web
// application: the confirmation shows the machine's network address with the
// port; a server that cannot start (its port taken) is reported and leaves
// the item off; a started one closes the library window.
TEST_F(AppWindowTest, WebRemoteShowsTheNetworkAddressAndAFailedStart)
{
    std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                  m_Home.Dir().c_str());
    TakenPort taken;
    ASSERT_GT(taken.m_Port, 0);
    PlayerState().m_Config.m_WebPort = static_cast<uint16_t>(taken.m_Port);
    TestApp& app = Launch();
    TakePosted(&m_Que);
    PlayerWebServer web(&app, &m_Engine, &m_Que, nullptr);
    app.SetWebServer(&web);

    // Switches the web remote through the menu, answering every question
    // with its first button; returns the confirmation's address and the
    // failure message (empty when none came).
    auto toggle = [&](bool asks, bool fails) {
        // Shared pointers, because the dialog handlers are copied and run later, from inside the
        // event handling. Each copy writes to the same two strings, which are still there even if
        // a handler outlives this call.
        auto url = std::make_shared<QString>();
        auto failure = std::make_shared<QString>();
        auto confirm = [url, failure, fails](QWidget* w) {
            for (QLabel* label : w->findChildren<QLabel*>())
                if (label->text().startsWith("http://")) *url = label->text();
            if (fails) {
                // The handler for the failure box is registered before OK is clicked, because the
                // click is what makes the server start and the box appear. Registered afterwards,
                // it would come too late for a modal box.
                widgets_test::WhenShown("DlgMessage", [failure](QWidget* box) {
                    *failure = box->findChild<QLabel*>("labelText1")->text();
                    box->findChild<QPushButton*>("buttonOk")->click();
                });
            }
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == "OK") b->click();
        };
        // Switching on first brings a question and then the start dialog, so the second handler is
        // registered from within the first. Switching off shows the start dialog directly, which
        // is why the last call passes false.
        if (asks) {
            widgets_test::WhenShown("DlgMessage", [confirm](QWidget* box) {
                widgets_test::WhenShown("DlgWebStart", confirm);
                box->findChild<QPushButton*>("buttonOk")->click();
            });
        } else {
            widgets_test::WhenShown("DlgWebStart", confirm);
        }
        // The handlers are in place before the trigger. The two strings are read right after it,
        // so this relies on the dialogs being finished when trigger() returns.
        app.MenuAction(MenuItem::OptionWebRemocon)->trigger();
        return std::make_pair(*url, *failure);
    };

    const QString expected = QStringLiteral("http://%1:%2/rc").arg(WebStartHostAddress()).arg(taken.m_Port);
    auto [url, failure] = toggle(true, true);
    EXPECT_EQ(url, expected);
    EXPECT_TRUE(failure.startsWith(QString::fromUtf8("Webサーバーの開始に失敗しました"))) << failure.toStdString();
    // A failed start must leave no trace: the controller's flag, the shared state, m_InRemote and
    // the check mark are all off, and no command was posted.
    EXPECT_FALSE(app.m_WebRemoteOn);
    EXPECT_EQ(PlayerState().m_WebRemoteOn, 0);
    EXPECT_FALSE(app.m_InRemote);
    EXPECT_FALSE(app.MenuAction(MenuItem::OptionWebRemocon)->isChecked());
    EXPECT_TRUE(TakePosted(&m_Que).empty());

    // Web audio chosen while its server cannot start: the output stays.
    PlayerState().m_WebAudioOn = 1;  // as the output-device dialog leaves it on OK
    widgets_test::WhenShown("DlgMessage", [](QWidget* box) { box->findChild<QPushButton*>("buttonOk")->click(); });
    // The port is still taken, so the change is refused with false. The shared flag was already 1
    // and has to be set back to 0, or the settings would claim web audio that is not running.
    EXPECT_FALSE(app.ApplyAudioOutput(2, true));
    EXPECT_FALSE(app.m_WebAudioOn);
    EXPECT_EQ(PlayerState().m_WebAudioOn, 0);
    EXPECT_FALSE(app.m_InRemote);

    // With the port free the remote starts, the library window closes, and
    // switching it off shows the running server's address again.
    close(taken.m_Fd);
    // Tells the destructor that the socket is already closed. m_Port keeps its number, and the
    // server is now expected to start on just that port.
    taken.m_Fd = -1;
    app.OpenLibraryWindow();
    widgets_test::SpinUntil([&] { return WindowLibrary::Current() != nullptr; }, "the library window");
    // std::tie assigns to the two names bound at the first call, so each later toggle replaces the
    // earlier address and message.
    std::tie(url, failure) = toggle(true, false);
    EXPECT_EQ(url, expected);
    EXPECT_TRUE(failure.isEmpty());
    EXPECT_TRUE(app.m_WebRemoteOn);
    EXPECT_TRUE(web.Web().IsRunning());
    EXPECT_TRUE(app.MenuAction(MenuItem::OptionWebRemocon)->isChecked());
    EXPECT_EQ(Codes(TakePosted(&m_Que)), std::vector<int32_t>{CMD_SHOW_VIDEO});
    EXPECT_FALSE(app.IsLibraryWindowOpen());
    widgets_test::SpinUntil([&] { return WindowLibrary::Current() == nullptr; }, "the library window closed");

    std::tie(url, failure) = toggle(false, false);
    EXPECT_EQ(url, expected);
    EXPECT_FALSE(app.m_WebRemoteOn);
    EXPECT_FALSE(web.Web().IsRunning());
    TakePosted(&m_Que);
    app.SetWebServer(nullptr);
    WindowLibrary::ForgetSavedFrame();
}

// "ライブラリに追加..." only for a movie from outside the library.
TEST_F(AppWindowTest, AddToLibraryOnlyForFilesOutsideTheLibrary)
{
    zemtest::TempDir outside;
    std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                  m_Home.Dir().c_str());
    TestApp& app = Launch();
    struct Row {
        std::string path;
        bool enabled;
    };
    const Row rows[] = {{m_Home / "movie.mp4", false}, {outside / "movie.mp4", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        // The same file name is written inside the library and outside it, so that the folder is
        // the only difference between the two rows.
        ASSERT_TRUE(zemtest::WriteFileText(r.path, "movie"));
        // This test owns the object. It is deleted and the pointer cleared at the end of each row,
        // so that the controller is not left with a freed movie in the next row or in TearDown.
        app.m_FileObj = new CFileObj(r.path.c_str());
        app.validateMenus();
        EXPECT_EQ(app.MenuAction(MenuItem::FileAddToLib)->isEnabled(), r.enabled);
        delete app.m_FileObj;
        app.m_FileObj = nullptr;
    }
}

// The quit closes the separate library window.
TEST_F(AppWindowTest, QuitClosesTheLibraryWindow)
{
    std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                  m_Home.Dir().c_str());
    // Mode 2 never resumes and asks nothing, so the quit runs through without a scripted answer.
    PlayerState().m_Config.m_ResumeMode = 2;
    TestApp& app = Launch();
    app.OpenLibraryWindow();
    widgets_test::SpinUntil([&] { return WindowLibrary::Current() != nullptr; }, "the library window");
    // Starts at -1 to tell a quit that never ran from a refused one (0) and a completed one (1).
    int finished = -1;
    // Finish1 runs on a worker so that the main thread stays free to handle events, which closing
    // the library window needs.
    widgets_test::RunOnWorker([&] { return finished = app.Finish1(); }, [] { return false; }, [] {});
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(app.IsLibraryWindowOpen());
    widgets_test::SpinUntil([&] { return WindowLibrary::Current() == nullptr; }, "the library window closed");
    WindowLibrary::ForgetSavedFrame();
}

TEST_F(AppWindowTest, FullScreenAndControlBarBlocks)
{
    TestApp& app = Launch();
    QWidget* window = app.Window();
    window->show();
    window->setGeometry(50, 60, 800, 600);
    QCoreApplication::processEvents();

    // Off then on: the same frame at the same place.
    PlayerState().m_Config.m_ControlOn = 0;
    app.ControlOffBlock();
    // The window shrinks by the 64 pixels of the bar, from 600 to 536, with its top left corner in
    // place, so the video area keeps its size. Switching the bar on adds them again.
    EXPECT_EQ(window->geometry(), QRect(50, 60, 800, 600 - 64));
    EXPECT_EQ(window->minimumSize(), QSize(1, 1));
    EXPECT_TRUE(app.Bar()->isHidden());
    PlayerState().m_Config.m_ControlOn = 1;
    app.ControlOnBlock();
    EXPECT_EQ(window->geometry(), QRect(50, 60, 800, 600));
    // With the bar hidden the window may shrink to 1 x 1. The larger minimum must come back with
    // the bar, as it leaves room for its 64-pixel height.
    EXPECT_EQ(window->minimumSize(), QSize(450, 64));
    QCoreApplication::processEvents();
    EXPECT_FALSE(app.Bar()->isHidden());

    // Hiding outside full screen does nothing.
    app.HideControlBlock();
    EXPECT_FALSE(app.Bar()->isHidden());

    app.FullScreenBlock(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_TRUE(app.m_FullScreenTimerOn);
    EXPECT_TRUE(app.Bar()->isHidden());
    // Entering again (the window already full screen) toggles nothing.
    app.FullScreenBlock(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_EQ(PlayerState().m_Config.m_FullScreen, 1u);
    // In full screen the bar is shown and hidden on its own, without a change to m_ControlOn, and
    // here HideControlBlock does take effect.
    app.ShowControlBlock();
    EXPECT_FALSE(app.Bar()->isHidden());
    app.HideControlBlock();
    EXPECT_TRUE(app.Bar()->isHidden());
    // In full screen the bar commands leave the frame alone.
    QRect full = window->geometry();
    app.ControlOffBlock();
    app.ControlOnBlock();
    EXPECT_EQ(window->geometry(), full);

    PlayerState().m_Config.m_AlwaysOnTop = 0;
    app.FullScreenBlock(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_FALSE(app.m_FullScreenTimerOn);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The stored frame is the one before full screen.
    EXPECT_EQ(PlayerState().m_Config.m_WindowFrame[2], 800);
    // The window was 800 x 600 with the bar on. Storing the full-screen geometry instead would
    // make the next launch open a normal window of the screen's size.
    EXPECT_EQ(PlayerState().m_Config.m_WindowFrame[3], 600);

    PlayerState().m_Config.m_AlwaysOnTop = 1;
    app.FullScreenBlock(true);
    // Even with the setting on, the stay-on-top flag is off during full screen and is put back
    // when it is left.
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    app.FullScreenBlock(false);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(AppWindowTest, QuitDecisions)
{
    const std::string preview = m_Home / "folder/preview.zem";
    struct Row {
        const char* name;
        int mode;
        bool preview;
        std::vector<int> answers;
        bool asked;
        std::string resumePath;
        std::string reopen;
    };
    // Modes are 0 ask, 1 always and 2 never. A resumed quit keeps the movie's path; any other
    // clears it and, if a library movie was open, keeps its folder to reopen. With nothing open
    // even mode 0 asks nothing.
    const Row rows[] = {
        {"ask, no", 0, true, {0}, true, "", m_Home / "folder"},
        {"ask, yes", 0, true, {1}, true, preview, ""},
        {"always", 1, true, {}, false, preview, ""},
        {"never", 2, true, {}, false, "", m_Home / "folder"},
        {"nothing open", 0, false, {}, false, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setDefaultConfig();
        TestApp& app = Launch();
        // Set after the launch, not before it, so that the launch neither resumes the old path nor
        // posts commands for it.
        PlayerState().m_Config.m_ResumeMode = r.mode;
        // An old path is there on purpose: the rows that expect an empty one then prove that
        // Finish1 clears it, and the others that it is overwritten.
        std::snprintf(PlayerState().m_Config.m_ResumePath, 1024, "%s", "/old/resume.mp4");
        if (r.preview) {
            CFileObj file(preview.c_str());
            CLocalFile(std::string(m_Home / "folder").c_str()).MkDir();
            app.Library().setTopDir(m_Home.Dir().c_str());
            app.Library().setM_OpenObj(&file);
            app.Library().syncToFilePath(&file);
            // The two positions differ so the test can tell which one is stored. The movie open in
            // the library wins: 7.25 is expected below, not the 3.0 of m_LastPlaySec.
            app.Library().setM_OpenSec(7.25);
            app.m_LastPlaySec = 3.0;
        }
        app.m_Answers.assign(r.answers.begin(), r.answers.end());
        EXPECT_EQ(app.Finish1(), 1);
        EXPECT_EQ(!app.m_Asked.empty(), r.asked);
        EXPECT_STREQ(PlayerState().m_Config.m_ResumePath, r.resumePath.c_str());
        // The reopen folder is compared only when nothing is resumed, so its empty value in the
        // two resuming rows is not checked.
        if (!r.resumePath.empty()) {
            EXPECT_DOUBLE_EQ(PlayerState().m_Config.m_ResumeSec, 7.25);
            EXPECT_EQ(PlayerState().m_Config.m_ResumePlay, 1u);
        } else {
            EXPECT_STREQ(PlayerState().m_Config.m_LibReopenPath, r.reopen.c_str());
            EXPECT_EQ(PlayerState().m_Config.m_ResumePlay, 0u);
        }
        m_App.reset();
    }
}

TEST_F(AppWindowTest, QuitDuringALibraryOperationAsksFirst)
{
    TestApp& app = Launch();
    // Puts the view into the wait state a running library operation would set, with no operation
    // behind it. Finish1 looks at this state before it agrees to quit.
    app.Library().setWait(true, "", true);
    app.m_Answers = {0};
    // On No, Finish1 returns 0 and changes nothing: the wait state stays, no stop is requested and
    // m_Finished is still false, so that a later quit can ask again.
    EXPECT_EQ(app.Finish1(), 0);
    EXPECT_TRUE(app.Library().m_WaitStatOn()) << "the operation goes on";
    EXPECT_FALSE(app.Library().GetStopReq());
    EXPECT_FALSE(app.m_Finished);

    // Yes: the stop request, then the quit once the operation has ended.
    app.m_Answers = {1};
    // Plays the running operation: it waits for the stop request and then ends the wait state. It
    // has to be started before Finish1, which returns only after the wait state has ended and
    // would otherwise wait for nobody.
    std::thread operation([&] {
        zemtest::WaitUntil([&] { return app.Library().GetStopReq(); }, zemtest::kWaitLimit, "the stop request");
        app.Library().setWait(false, nullptr, false);
    });
    EXPECT_EQ(app.Finish1(), 1);
    operation.join();
    EXPECT_TRUE(app.m_Finished);
}

TEST_F(AppWindowTest, QuitStoresTheFrameUnlessFullScreen)
{
    TestApp& app = Launch();
    app.Window()->show();
    app.Window()->setGeometry(30, 40, 640, 480);
    app.applicationWillTerminate();
    // Reads the stored settings back over those in memory, so the checks below show what was
    // written and not merely what the controller holds.
    ASSERT_EQ(loadConfig(), 0);
    EXPECT_EQ(PlayerState().m_Config.m_WindowFrame[0], 30);
    EXPECT_EQ(PlayerState().m_Config.m_WindowFrame[3], 480);
    EXPECT_EQ(PlayerState().m_Config.m_FullScreen, 0u);
    // The NULL item that ends the command thread.
    ASSERT_EQ(m_Que.GetContentNum(), 1);
    // With no command thread the end marker stays in the queue. As the only item there, it also
    // shows that a launch with default settings posted nothing.
    EXPECT_EQ(m_Que.GetContent(0), nullptr);
}

// The command thread is the window's: the quit ends it after what is queued
// and joins it, so it is not still returning when the program's objects go.
TEST_F(AppWindowTest, QuitJoinsTheCommandThread)
{
    const uint64_t detachedBefore = DetachedThreadStartsForTest();
    // Launch is not used here because the thread flag has to change between construction and
    // launch. Launch also runs events, which would start the thread before the first commands
    // could be taken out.
    ASSERT_EQ(saveConfig(), 0);
    m_App = std::make_unique<TestApp>(&m_Engine, &m_Que);
    m_App->m_StartCommandThread = true;
    m_App->applicationDidFinishLaunching(nullptr);
    TakePosted(&m_Que);  // the first commands are other tests' matter
    HANDLE done = CreateEvent1(nullptr, 0, 0, nullptr);
    // The sync is queued behind whatever is there and its event is set when the thread gets to it,
    // so a signalled event proves that the thread is running and taking items.
    PostCmd(&m_Que, CMD_SYNC, CmdParam(done));
    // The posted start runs among the events handled between the looks.
    EXPECT_TRUE(zemtest::WaitUntil([&] { return WaitForSingleObject(done, 0) == WAIT_OBJECT_0; }, zemtest::kWaitLimit,
                                   "the command thread takes a sync", [] { QCoreApplication::processEvents(); }));
    CloseHandle(done);
    m_App->applicationWillTerminate();
    // Compared with the count from before the launch: an unchanged number means the command thread
    // was not started as a detached one, which nobody could join.
    EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
    // Nothing takes items any more: the thread has ended.
    PostCmd(&m_Que, CMD_STEP, CmdParam(new int32_t(1)));
    // A thread still alive would take this item sooner or later; the count of 1 shows that nothing
    // did. The item is then removed by the test itself.
    EXPECT_EQ(m_Que.GetContentNum(), 1);
    TakePosted(&m_Que);
    m_App.reset();
}

// The snapshot is the picture the view shows, written as PNG where the save
// panel says; the open panel's choice replaces the movie and plays it.
TEST_F(AppWindowTest, SnapshotAndOpenPanels)
{
    TestApp& app = Launch();
    TakePosted(&m_Que);
    // Six pixels for a 3 x 2 picture, row by row, with the alpha in the top byte. Index 5 is
    // column 2 of row 1, so 0xFF808080 is expected at (2, 1) in the PNG. Distinct colours would
    // reveal swapped channels or a wrong row length.
    const uint32_t frame[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
    app.Video()->DrawRawData(frame, 3, 2, true);
    const QString png = QString::fromStdString(m_Home / "shot.png");
    SetFilePanelDriverForTest([png](QFileDialog* p) {
        p->selectFile(png);
        // QFileDialog makes accept() protected while QDialog has it public, so the call goes
        // through the base class. It is virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(p)->accept();
    });
    app.onFileSnapShot();
    QImage image(png);
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(2, 0), 0xFF0000FFu);
    EXPECT_EQ(image.pixel(2, 1), 0xFF808080u);

    const QString clip = QString::fromStdString(m_Home / "clip.mp4");
    ASSERT_TRUE(zemtest::WriteFileText(m_Home / "clip.mp4", "not a movie: the panel only needs a file"));
    SetFilePanelDriverForTest([clip](QFileDialog* p) {
        p->selectFile(clip);
        static_cast<QDialog*>(p)->accept();
    });
    app.onOpenFile();
    std::vector<tagPosted> posted = TakePosted(&m_Que);
    EXPECT_EQ(Codes(posted), (std::vector<int32_t>{CMD_CLOSE, CMD_OPEN, CMD_PLAY_OPENED}));
    // Cancelling both panels must do nothing. For the open panel this means in particular that the
    // current movie is not closed.
    SetFilePanelDriverForTest([](QFileDialog* p) { p->reject(); });
    app.onOpenFile();
    app.onFileSnapShot();
    EXPECT_TRUE(TakePosted(&m_Que).empty());
    // The driver is global and would otherwise answer the file panels of later tests.
    SetFilePanelDriverForTest(nullptr);
}

TEST_F(AppWindowTest, ExcludeList)
{
    TestApp& app = Launch();
    CFileObj a((m_Home / "a").c_str());
    CFileObj b((m_Home / "b").c_str());
    // Only the folder that was added is excluded, not its neighbour in the same parent, and
    // clearing the list lets it be copied again.
    app.addToExcludeCopyDir(&a);
    EXPECT_TRUE(app.isExcludeCopyDir(&a));
    EXPECT_FALSE(app.isExcludeCopyDir(&b));
    app.clearExcludeCopyDir();
    EXPECT_FALSE(app.isExcludeCopyDir(&a));
}

}  // namespace

namespace {

// The library view's wait status and the controller's dialog threads both
// shut the window's input: the main menu while the wait status shows, the
// view's pointer while a dialog thread runs.
TEST_F(AppWindowTest, LibraryWaitStatusAndDialogThreadsShutTheInput)
{
    // Made before the launch, which reads the library top, so that the view has at least the three
    // entries the Shift-click below counts on.
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(mkdir((m_Home / name).c_str(), 0755), 0);
    std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                  m_Home.Dir().c_str());
    TestApp& app = Launch();
    ThumbnailView& view = app.Library();
    app.setTargetView(1);
    ASSERT_TRUE(widgets_test::SpinUntil([&] { return view.isVisible(); }, "the library view shown"));
    auto menuOn = [&](MenuItem item) {
        app.validateMenus();
        return app.MenuAction(item)->isEnabled();
    };
    ASSERT_TRUE(menuOn(MenuItem::OpenFile));

    view.setWait(true, "wait", true);
    // The wait status reaches the menu through events, so the flag is awaited before the items are
    // checked.
    ASSERT_TRUE(widgets_test::SpinUntil([&] { return !app.m_MainMenuEnable; }, "the menu shut"));
    for (MenuItem item : {MenuItem::OpenFile, MenuItem::FileSetup, MenuItem::OptionVideo, MenuItem::About})
        EXPECT_FALSE(menuOn(item));
    EXPECT_TRUE(menuOn(MenuItem::Terminate));
    view.setWait(false, nullptr, false);
    // load() gives the lambda a plain bool to return, as an atomic cannot be copied. The negation
    // in the earlier wait makes a bool by itself.
    ASSERT_TRUE(widgets_test::SpinUntil([&] { return app.m_MainMenuEnable.load(); }, "the menu open again"));
    EXPECT_TRUE(menuOn(MenuItem::OpenFile));

    // A Shift-click on the third folder selects the first three, unless a
    // dialog thread runs.
    int x = 0;
    int y = 0;
    {
        auto lock = view.Lock();
        ASSERT_GE(view.Model()->GetCount(), 3);
        ASSERT_FALSE(view.drawBitmap().isNull());
        // Boxes count from 0, so 2 is the third one. The checks above make sure that the box
        // exists and that the view has drawn itself before its position is used.
        view.BoxOrigin(2, &x, &y);
    }
    const QPoint third(x + 64, y + 64);
    // The lock is taken after the click has been handled, just to read the selection. The same
    // click at the same point gives 0 while the dialog thread runs and 3 afterwards, so only the
    // thread can make the difference.
    auto shiftClick = [&] {
        QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier, third);
        auto lock = view.Lock();
        return view.Selected().size();
    };
    std::atomic<bool> release{false};
    ASSERT_TRUE(app.startDlgThread([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    EXPECT_EQ(shiftClick(), 0u);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, third);
    QCoreApplication::processEvents();
    EXPECT_TRUE(TakePosted(&m_Que).empty()) << "the folder is not entered";
    release = true;
    ASSERT_TRUE(widgets_test::SpinUntil([&] { return !app.m_ModelessDlgExist; }, "the dialog thread's end"));
    EXPECT_EQ(shiftClick(), 3u);
}

// A library folder chosen in the settings dialog becomes the library
// view's top at once; the same folder again leaves the view where it is.
TEST_F(AppWindowTest, SetupsNewLibraryFolderBecomesTheViewsTop)
{
    zemtest::TempDir other;
    ASSERT_EQ(mkdir((m_Home / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((other / "inner").c_str(), 0755), 0);
    std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                  m_Home.Dir().c_str());
    TestApp& app = Launch();
    ThumbnailView& view = app.Library();
    auto top = [&] {
        auto lock = view.Lock();
        return std::make_pair(std::string(view.Model()->GetCurDir()->GetPath()), view.CurLevel());
    };
    {
        auto lock = view.Lock();
        CFileObj sub((m_Home / "sub").c_str());
        // Moves the view one level below the top. From there a needless reset to the top would
        // show, which it would not if the view were still at level 0.
        ASSERT_EQ(view.cmdfunc_setdir(&sub), 1);
    }
    ASSERT_EQ(top(), std::make_pair(m_Home / "sub", 1));
    auto runSetup = [&](const std::string& path) {
        // The dialog's fields are searched by their content, so the current library path is what
        // identifies the right one. It is copied before the dialog opens and changes the setting.
        const QString shown = QString::fromUtf8(PlayerState().m_Config.m_LibPath);
        widgets_test::WhenShown("DlgSetup", [path, shown](QWidget* w) {
            for (QLineEdit* edit : w->findChildren<QLineEdit*>())
                if (edit->text() == shown) edit->setText(QString::fromStdString(path));
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == "OK") b->click();
        });
        app.MenuAction(MenuItem::FileSetup)->trigger();
        // An ASSERT inside a lambda leaves the lambda and not the test, so after a timeout the
        // checks that follow still run. The wait ensures that the dialog thread has ended before
        // the view's top is read.
        ASSERT_TRUE(widgets_test::SpinUntil([&] { return !app.m_ModelessDlgExist; }, "the dialog thread's end"));
    };
    runSetup(m_Home.Dir());
    EXPECT_EQ(top(), std::make_pair(m_Home / "sub", 1)) << "an unchanged folder keeps the view";
    runSetup(other.Dir());
    EXPECT_STREQ(PlayerState().m_Config.m_LibPath, other.Dir().c_str());
    // Level 0 shows that the new folder is the top itself and that the old depth of 1 was not
    // carried over.
    EXPECT_EQ(top(), std::make_pair(other.Dir(), 0));
}

}  // namespace
