// The recording monitor: its texts, its menu, its geometry rules, the
// frames it hands to delivery channel 0 and what its view draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <atomic>
#include <functional>
#include <thread>

#include "RecVideoView.h"
#include "RecVideoWindow.h"
#include "WebCameraView.h"
#include "camera_test_support.h"
#include "recvideo_test_support.h"

using namespace screnvo;

namespace {

using camtest::Pump;
using camtest::PumpUntil;

using rvtest::Frame;

// Checks the recording monitor from its free functions up to the live window. The first tests call
// the text, menu and geometry functions with tables of values and need no window. The window tests
// build a RecVideoWindow over the links of a ControllerFake, whose fields serve as the settings
// and whose lists record the calls. Frames enter through drawBitmap on a second thread, while
// painting stays on the main thread, so a test pumps events before it looks at what they change.
// The fake has to outlive the window, because the links point into it.
TEST(RecVideoTexts, Title)
{
    struct Row {
        int32_t displayno;
        bool areaset;
        const char* target;
    };
    // A displayno of -1 stands for a recorded window and is not shown as a number; display numbers
    // appear as they are, counted from 0.
    const Row rows[] = {
        {-1, false, "収録中: ウインドウ"},
        {-1, true, "収録中: ウインドウ [領域指定]"},
        {0, false, "収録中: ディスプレイ0"},
        {2, true, "収録中: ディスプレイ2 [領域指定]"},
    };
    for (const Row& r : rows) EXPECT_EQ(RecVideoTargetText(r.displayno, r.areaset), r.target) << r.displayno;

    RecVideoRecInfo info;
    info.recording = true;
    info.displayno = 0;
    // 65000 ms is 1 min 5 s, and the size below counts in decimal megabytes: 12300000 / 1000000 =
    // 12.3.
    info.elapsedMs = 65000;
    info.fileSize = 12300000;
    info.currentFrameRate = 29.97;
    EXPECT_EQ(RecVideoTitle(info), "画面収録モニター (収録中: ディスプレイ0@29.97fps - 00:01:05 - 12.3MB)");
    info.recording = false;
    EXPECT_EQ(RecVideoTitle(info), "画面収録モニター (待機中)");

    // Parts of a second are dropped, so 999 ms is still zero, and a negative time counts as zero.
    // The hours are not wrapped or cut to two digits: 360000000 ms is 100 h.
    const std::pair<int64_t, const char*> times[] = {
        {0, "00:00:00"}, {999, "00:00:00"}, {3723000, "01:02:03"}, {-5, "00:00:00"}, {360000000, "100:00:00"}};
    for (const auto& [ms, text] : times) EXPECT_EQ(RecVideoElapsedText(ms), text) << ms;
}

TEST(RecVideoTexts, Statistics)
{
    EXPECT_EQ(RecVideoStatisticsText(std::nullopt, false),
              "まだ統計情報はありません\n(まだ画面収録は行われていません)");
    RecVideoStats s;
    s.frameRate = 30;
    s.dropped = 4;
    s.idleWaits = 2000;  // 20 ms of each 33.3 ms interval idle: 40 % busy
    s.writtenSlots = 100;
    s.worst = 12.5;
    s.best = 30;
    s.average = 29.456;
    EXPECT_EQ(RecVideoStatisticsText(s, true),
              "[今回収録の統計情報]\n\n"
              "ドロッブフレーム数: 4 (ビジー率: 40%)\n"
              "収録フレームレート: ワースト:12.50fps / ベスト:30.00fps / 平均:29.46fps\n");
    EXPECT_EQ(RecVideoStatisticsText(s, false).rfind("[前回収録の統計情報]\n\n", 0), 0u);

    struct Row {
        double rate;
        uint32_t idle, written;
        int percent;
    };
    // The idle waits per written slot are taken as milliseconds and set against the interval of
    // 1000 / rate. For 60 per second, 1000 / 200 = 5 ms of 16.67 ms is 30 % idle, so 70 % busy.
    const Row rows[] = {
        {30, 0, 0, 100},      // nothing written yet: no idle time known
        {30, 500, 10, 0},     // idle waits above the interval: clamped
        {60, 1000, 200, 70},  // 5 of 16.67 ms idle
        {0, 10, 10, 0},       // no rate: no load instead of a division by zero
    };
    for (const Row& r : rows)
        EXPECT_EQ(RecVideoBusyPercent(r.rate, r.idle, r.written), r.percent) << r.rate << " " << r.idle;
}

TEST(RecVideoTexts, MenuTable)
{
    // Separators have an empty title and become "-", so that one string shows items, order and
    // separators at once.
    auto titles = [](const std::vector<RecVideoMenuItem>& items) {
        std::string out;
        for (const auto& i : items) out += (i.title.empty() ? "-" : i.title) + "|";
        return out;
    };
    struct Row {
        bool recording, zemout, onlypreview;
        const char* titles;
    };
    // The flush item needs a running recording with zemout set and onlypreview clear; the first
    // row has zemout set but no recording, and so no such item.
    const Row rows[] = {
        {false, true, false, "フルスクリーン|-|映像と音声を配信|-|統計情報|-|画面収録を開始...|-|閉じる|"},
        {true, false, false, "フルスクリーン|-|映像と音声を配信|-|統計情報|-|画面収録を終了|-|閉じる|"},
        {true, true, false, "フルスクリーン|-|映像と音声を配信|-|統計情報|-|画面収録を終了|データフラッシュ|-|閉じる|"},
        {true, true, true, "フルスクリーン|-|映像と音声を配信|-|統計情報|-|画面収録を終了|-|閉じる|"},
    };
    for (const Row& r : rows) {
        RecVideoRecInfo info;
        info.recording = r.recording;
        info.zemout = r.zemout;
        info.onlypreview = r.onlypreview;
        EXPECT_EQ(titles(RecVideoMenuItems(false, false, info)), r.titles) << r.recording << r.zemout;
    }
    for (bool full : {false, true})
        for (bool delivery : {false, true}) {
            const auto items = RecVideoMenuItems(full, delivery, {});
            EXPECT_EQ(items[0].checked, full);
            EXPECT_EQ(items[2].checked, delivery);
            EXPECT_FALSE(items[4].checked);
        }
}

TEST(RecVideoGeometry, FitAndDoubleClick)
{
    struct Fit {
        int bw, bh, cx, cy;
        QRect vp;
    };
    // The smaller of the two scales fits the picture, and the rest is split into equal bars. In
    // the tall case 900 / 1920 = 0.46875, so the width is 1080 * 0.46875 = 506.25, cut to 506, and
    // the left bar is (1600 - 506) / 2 = 547. A picture without a width gives an empty rectangle.
    const Fit fits[] = {
        {1000, 1000, 1920, 1080, {0, 219, 999, 562}},
        {1600, 900, 1080, 1920, {547, 0, 506, 900}},  // a tall frame: bars left and right
        {640, 360, 1280, 720, {0, 0, 640, 360}},
        {10, 10, 0, 5, {}},
    };
    for (const Fit& f : fits)
        EXPECT_EQ(WebCameraView::FitViewport(f.bw, f.bh, f.cx, f.cy), f.vp) << f.cx << "x" << f.cy;
    // The nearest float lies just below 1000 / 1920, so the scaled width falls short of 1000 and
    // is cut to the 999 expected above.
    EXPECT_EQ(1000.0f / 1920.0f, 0.52083331f);

    struct Click {
        QRect before;
        QRect vp;
        bool retina;
        QRect after;
    };
    // The top left corner stays, the side with bars shrinks to the picture and the other side
    // keeps its size, so the 999 wide viewport leaves a width of 1000. On a retina screen the
    // viewport is in pixels, two to a point: 562 becomes 281.
    const Click clicks[] = {
        {{50, 60, 1000, 1000}, {0, 219, 999, 562}, false, {50, 60, 1000, 562}},
        {{50, 60, 500, 500}, {0, 219, 999, 562}, true, {50, 60, 500, 281}},
        {{0, 0, 1600, 900}, {547, 0, 506, 900}, false, {0, 0, 506, 900}},
    };
    for (const Click& c : clicks) EXPECT_EQ(RecVideoFitGeometry(c.before, c.vp, c.retina), c.after) << c.retina;
}

TEST(RecVideoGeometry, StoredFrames)
{
    // Desktop coordinates (y upwards from the main display's bottom) to Qt
    // geometry (y downwards) and back; the main display at (100, 50) of the
    // root, 1080 points high.
    const RecVideoMainDisplay main{100, 50, 1080};
    struct Row {
        RecVideoRect frame;
        QRect geometry;
    };
    // The main display's offset is added and y is flipped by way of the heights: for the second
    // row x = 100 + 200 = 300 and y = 50 + 1080 - 300 - 600 = 230.
    const Row rows[] = {
        {{0, 0, 640, 480}, {100, 650, 640, 480}},
        {{200, 300, 800, 600}, {300, 230, 800, 600}},
        {{-1280, 100, 300, 200}, {-1180, 830, 300, 200}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(RecVideoFrameToGeometry(r.frame, main), r.geometry);
        // The way back has to be exact, or a window would creep each time it is closed and opened.
        const RecVideoRect back = RecVideoGeometryToFrame(r.geometry, main);
        EXPECT_EQ(back.x, r.frame.x);
        EXPECT_EQ(back.y, r.frame.y);
        EXPECT_EQ(back.width, r.frame.width);
        EXPECT_EQ(back.height, r.frame.height);
    }

    const std::vector<RecVideoRect> displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
    struct Use {
        RecVideoRect frame;
        bool usable;
    };
    // A frame is usable when it has a positive size and overlaps a display. 3000 + 400 reaches
    // past the second display's right edge at 3200, yet they overlap; -700 + 640 = -60 ends left
    // of everything. The last right edge, 2147485000, is beyond a signed 32-bit integer, and the
    // frame must still be refused.
    const Use uses[] = {
        {{100, 100, 640, 480}, true},         {{3000, 600, 400, 400}, true},  // partly on the second display
        {{100000, 100000, 640, 480}, false},  {{100, 100, 640, -5}, false},
        {{100, 100, 0, 480}, false},          {{-700, 100, 640, 480}, false},  // left of every display
        {{2147483000, 0, 2000, 2000}, false},
    };
    for (const Use& u : uses)
        EXPECT_EQ(RecVideoFrameUsable(u.frame, displays), u.usable) << u.frame.x << "," << u.frame.y;
    EXPECT_FALSE(RecVideoFrameUsable({0, 0, 10, 10}, {}));
}

class RecVideoWindowTest : public ::testing::Test {
protected:
    void SetUp() override { m_Window = std::make_unique<RecVideoWindow>(m_Fake.links()); }
    void TearDown() override
    {
        // The window goes first, while the fake still exists, and events left in the queue are run
        // before the next test.
        m_Window.reset();
        Pump();
    }

    // Hands a frame in as the recorder thread would and waits for the paint.
    void Deliver(int w, int h, uint8_t b, uint8_t g, uint8_t r)
    {
        const auto px = Frame(w, h, b, g, r);
        const uint64_t before = m_Window->view()->uploads();
        // join blocks the main thread until drawBitmap returns, so drawBitmap must not wait for
        // the main thread. It also keeps `px` alive for the whole call.
        std::thread([&] { m_Window->drawBitmap(px.data(), w, h); }).join();
        m_Window->view()->update();
        PumpUntil([&] { return m_Window->view()->uploads() > before; });
    }

    // Declared before the window so that it is destroyed after it: the links hold pointers and
    // callbacks into the fake.
    rvtest::ControllerFake m_Fake;
    std::unique_ptr<RecVideoWindow> m_Window;
};

TEST_F(RecVideoWindowTest, DeliveryChannel)
{
    const auto px = Frame(4, 2, 1, 2, 3);
    auto put = [&] { std::thread([&] { m_Window->drawBitmap(px.data(), 4, 2); }).join(); };

    put();  // closed: every frame clears the channel
    m_Window->recVideoWindowStart();
    m_Fake.takePuts();
    put();  // open, delivery off
    m_Fake.delivery = 1;
    m_Window->updateTitle();  // the recording timer: the switch follows the setting
    // Empties the record, so that the three entries checked below come only from the calls that
    // follow.
    m_Fake.takePuts();
    m_Fake.info.recording = true;
    put();
    m_Window->onMenuDelivery();
    EXPECT_EQ(m_Fake.delivery, 0);
    put();
    m_Fake.info.recording = false;
    m_Window->updateTitle();  // idle: the channel is cleared
    const auto puts = m_Fake.takePuts();
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_TRUE(puts[0].frame);
    EXPECT_EQ(puts[0].width, 4);
    // The bytes 1, 2, 3, 255 in B, G, R, A order, read as one little-endian number.
    EXPECT_EQ(puts[0].firstPixel, 0xFF030201u);
    EXPECT_FALSE(puts[1].frame);
    EXPECT_FALSE(puts[2].frame);
    for (const auto& p : puts) EXPECT_EQ(p.channel, 0);

    m_Window->recVideoWindowEnd();
    m_Fake.takePuts();
    put();
    const auto closed = m_Fake.takePuts();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_FALSE(closed[0].frame);
}

// The copies of the two switches the recorder thread reads are the links'
// when the links bring them (the controller's, which its sound threads
// read as well): each change the window makes, or finds at the recording
// timer, reaches them; the camera's switches are not the window's.
TEST(RecVideoWindowSwitches, EveryChangeReachesTheLinksCopies)
{
    rvtest::ControllerFake fake;
    tagRecSwitches shared;
    shared.webCamera = true;
    tagRecVideoLinks links = fake.links();
    links.switches = &shared;
    RecVideoWindow window(links);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool monitor, delivery;
    };
    // The steps build on each other, so their order matters. Closing clears the monitor switch and
    // leaves delivery on, which is why opening again delivers at once.
    const Step steps[] = {
        {"opened", [&] { window.recVideoWindowStart(); }, true, false},
        {"delivery from the menu", [&] { window.onMenuDelivery(); }, true, true},
        {"delivery off elsewhere, found at the recording timer",
         [&] {
             fake.delivery = 0;
             window.updateTitle();
         },
         true, false},
        {"delivery from the menu again", [&] { window.onMenuDelivery(); }, true, true},
        {"closed by the program", [&] { window.recVideoWindowEnd(); }, false, true},
        {"opened again", [&] { window.recVideoWindowStart(); }, true, true},
        {"closed by the user", [&] { window.recVideoWindowCloseOp(); }, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        Pump();
        EXPECT_EQ(shared.recVideoMon.load(), s.monitor);
        EXPECT_EQ(shared.deliveryVideoMon.load(), s.delivery);
        EXPECT_EQ(shared.monitorDelivered(), s.monitor && s.delivery);
        EXPECT_TRUE(shared.webCamera.load());
        EXPECT_FALSE(shared.deliveryWebCam.load());
    }
}

TEST_F(RecVideoWindowTest, StartPlacesTheWindow)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Row {
        int32_t x, y, w, h;
        uint8_t full;
        bool centred;
    };
    // `full` starts as 1 in the first two rows and must come back as 0: a frame that cannot be
    // used also cancels the stored full screen, and the window is centred on the primary screen.
    const Row rows[] = {
        {0, 0, 0, 0, 1, true},  // never stored
        {100000, 100000, 640, 480, 1, true},
        {100, 100, 640, -5, 0, true},
        {100, 100, 500, 300, 0, false},
    };
    for (const Row& r : rows) {
        m_Fake.x = r.x;
        m_Fake.y = r.y;
        m_Fake.w = r.w;
        m_Fake.h = r.h;
        m_Fake.full = r.full;
        m_Fake.calls.clear();
        m_Window->recVideoWindowStart();
        EXPECT_TRUE(m_Window->isVisible());
        EXPECT_EQ(m_Fake.mon, 1);
        EXPECT_EQ(m_Fake.calls.at(0), "saveConfig");
        EXPECT_EQ(m_Fake.calls.at(1), "updateMenu");
        if (r.centred) {
            const QRect g = m_Window->frameGeometry();
            EXPECT_EQ(m_Fake.full, 0);
            EXPECT_EQ(g.x(), int(screen.x() + (screen.width() - g.width()) * 0.5)) << r.x;
            EXPECT_EQ(g.y(), int(screen.y() + (screen.height() - g.height()) * 0.5)) << r.x;
        } else {
            EXPECT_EQ(m_Window->geometry(), RecVideoFrameToGeometry({r.x, r.y, r.w, r.h}, m_Fake.main));
        }
        m_Window->recVideoWindowEnd();
        EXPECT_FALSE(m_Window->isVisible());
        EXPECT_EQ(m_Fake.mon, 0);
        if (!r.centred) {
            // A stored frame survives close and open unchanged.
            EXPECT_EQ(m_Fake.x, r.x);
            EXPECT_EQ(m_Fake.y, r.y);
            EXPECT_EQ(m_Fake.w, r.w);
            EXPECT_EQ(m_Fake.h, r.h);
        }
    }
    EXPECT_EQ(m_Window->windowTitle().toStdString(), "画面収録モニター (待機中)");
}

TEST_F(RecVideoWindowTest, FullScreenIsTheMonitorsOwn)
{
    m_Fake.x = 100;
    m_Fake.y = 200;
    m_Fake.w = 640;
    m_Fake.h = 360;
    m_Window->recVideoWindowStart();
    m_Window->onMenuFullScreen();
    // The setting follows the window's change of state, which may arrive only with later events,
    // so the test has to pump for it.
    EXPECT_TRUE(PumpUntil([&] { return m_Fake.full == 1; }));
    EXPECT_TRUE(m_Window->isFullScreen());
    EXPECT_EQ(m_Fake.w, 640);  // stored before going full screen

    // Another window of the program going full screen changes nothing.
    QWidget other;
    other.showFullScreen();
    m_Window->showNormal();
    PumpUntil([&] { return m_Fake.full == 0; });
    EXPECT_EQ(m_Fake.full, 0);
    other.showNormal();
    // Done again now that the monitor is back to normal, when a wrongly taken state of the other
    // window would set `full` to 1.
    other.showFullScreen();
    Pump(20);
    EXPECT_EQ(m_Fake.full, 0);
    other.close();

    // Closing in full screen keeps the setting; the next start returns to it.
    m_Window->onMenuFullScreen();
    EXPECT_TRUE(PumpUntil([&] { return m_Fake.full == 1; }));
    m_Window->onMenuClose();
    EXPECT_EQ(m_Fake.full, 1);
    EXPECT_EQ(m_Fake.mon, 0);
    // Still the size from before full screen; storing the full-screen size here would lose the
    // windowed frame.
    EXPECT_EQ(m_Fake.w, 640);
    m_Window->recVideoWindowStart();
    EXPECT_TRUE(m_Window->isFullScreen());
    EXPECT_EQ(m_Fake.full, 1);
    // The user's close does the same bookkeeping.
    m_Window->close();
    EXPECT_EQ(m_Fake.mon, 0);
    EXPECT_EQ(m_Fake.full, 1);
}

TEST_F(RecVideoWindowTest, PaintsTheFrameFitted)
{
    m_Window->recVideoWindowStart();
    m_Window->resize(1000, 1000);
    m_Fake.info.recording = true;
    // The colour is given as B, G, R, so this frame is red.
    Deliver(1920, 1080, 0, 0, 255);
    RecVideoView* view = m_Window->view();
    EXPECT_EQ(view->curViewPort(), QRect(0, 219, 999, 562));
    const QImage grab = view->grab().toImage();
    ASSERT_EQ(grab.size(), QSize(1000, 1000));
    EXPECT_EQ(grab.pixelColor(500, 100), QColor(128, 128, 128));  // bar above
    EXPECT_EQ(grab.pixelColor(500, 900), QColor(128, 128, 128));  // bar below
    EXPECT_EQ(grab.pixelColor(500, 500), QColor(255, 0, 0));
    // One row inside the picture's upper edge at 219, which ties the painted area to the reported
    // viewport.
    EXPECT_EQ(grab.pixelColor(500, 220), QColor(255, 0, 0));

    // A tall frame: bars left and right.
    m_Window->resize(1600, 900);
    Deliver(1080, 1920, 0, 255, 0);
    EXPECT_EQ(view->curViewPort(), QRect(547, 0, 506, 900));
    const QImage tall = view->grab().toImage();
    EXPECT_EQ(tall.pixelColor(100, 450), QColor(128, 128, 128));
    EXPECT_EQ(tall.pixelColor(800, 450), QColor(0, 255, 0));

    // The recording ended: the frame is freed and the view is grey.
    m_Fake.info.recording = false;
    m_Window->updateTitle();
    const QImage idle = view->grab().toImage();
    EXPECT_EQ(view->rawDataCX(), 0);
    EXPECT_EQ(idle.pixelColor(800, 450), QColor(128, 128, 128));
}

TEST_F(RecVideoWindowTest, DoubleClickFitsTheWindow)
{
    m_Window->recVideoWindowStart();
    m_Window->setGeometry(40, 30, 1000, 1000);
    m_Fake.info.recording = true;
    m_Window->fitToPicture();  // before the first frame: nothing
    EXPECT_EQ(m_Window->geometry(), QRect(40, 30, 1000, 1000));

    Deliver(1920, 1080, 9, 9, 9);
    m_Window->fitToPicture();
    EXPECT_EQ(m_Window->geometry(), QRect(40, 30, 1000, 562));

    // In full screen the fit must leave the geometry alone.
    m_Window->showFullScreen();
    PumpUntil([&] { return m_Fake.full == 1; });
    const QRect full = m_Window->geometry();
    m_Window->fitToPicture();
    EXPECT_EQ(m_Window->geometry(), full);
}

TEST_F(RecVideoWindowTest, MenuActions)
{
    m_Window->recVideoWindowStart();
    m_Fake.calls.clear();
    m_Window->runAction(RecVideoAction::RecStart);
    m_Window->runAction(RecVideoAction::RecEnd);
    m_Window->runAction(RecVideoAction::RecFlush);
    // Start and end are each followed by a save of the settings and a menu update; flush brings
    // neither.
    const std::vector<std::string> want{"start",      "saveConfig", "updateMenu", "end",
                                        "saveConfig", "updateMenu", "flush"};
    EXPECT_EQ(m_Fake.calls, want);

    m_Window->runAction(RecVideoAction::Statistics);
    m_Fake.stats = RecVideoStats{30, 1, 0, 0, 28, 30, 29};
    m_Fake.info.recording = true;
    m_Window->runAction(RecVideoAction::Statistics);
    ASSERT_EQ(m_Fake.messages.size(), 2u);
    EXPECT_EQ(m_Fake.messages[0], RecVideoStatisticsText(std::nullopt, false));
    EXPECT_EQ(m_Fake.messages[1], RecVideoStatisticsText(m_Fake.stats, true));

    m_Window->runAction(RecVideoAction::Delivery);
    EXPECT_EQ(m_Fake.delivery, 1);
    EXPECT_TRUE(m_Window->menuItems()[2].checked);
    m_Window->runAction(RecVideoAction::Close);
    EXPECT_FALSE(m_Window->isVisible());
    EXPECT_EQ(m_Fake.mon, 0);
}

// The recorder thread replacing frames while the main thread paints and
// resizes: the frame buffers are never read while written (run under the
// sanitizers).
TEST_F(RecVideoWindowTest, RecorderThreadAgainstPaints)
{
    m_Window->recVideoWindowStart();
    m_Fake.info.recording = true;
    std::atomic<bool> stop{false};
    std::thread recorder([&] {
        int n = 0;
        while (!stop) {
            const int w = n % 3 == 0 ? 320 : 640;  // size changes reallocate
            // Freed at the end of each round, so drawBitmap has to copy the pixels before it
            // returns.
            const auto px = Frame(w, 180, uint8_t(n), 0, 0);
            m_Window->drawBitmap(px.data(), w, 180);
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QElapsedTimer t;
    t.start();
    int i = 0;
    while (t.elapsed() < 1000) {
        m_Window->resize(300 + (i % 7) * 40, 200 + (i % 5) * 30);
        ++i;
        // grab paints at once on this thread, so the frame is read in each round while the
        // recorder may be replacing it.
        m_Window->view()->grab();
        Pump();
    }
    stop = true;
    // Joined before the counters are read and before the fixture destroys the window the thread
    // uses.
    recorder.join();
    Pump(20);
    // Kept far below the roughly 500 frames that 2 ms pauses allow in 1 s, so that a slow run
    // still passes.
    EXPECT_GT(m_Window->view()->framesIn(), 10u);
    EXPECT_GT(m_Window->view()->uploads(), 1u);
}

}  // namespace
