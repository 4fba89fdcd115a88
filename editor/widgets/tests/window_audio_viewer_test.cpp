// The analysis viewer window offscreen with the recording host: refused
// files close with the opening message, huge claims draw at once, the
// buttons, the wheel, paging and the context menu's check marks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "FakeCommandTargets.h"
#include "FakeEditorHost.h"
#include "TestSupport.h"
#include "WindowAudioViewer.h"

using namespace zemcut;

namespace {

namespace fs = std::filesystem;

bool Spin(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// A press and a release at pos (view coordinates).
void Click(QWidget* view, Qt::MouseButton button, QPoint pos)
{
    const QPointF local(pos);
    const QPointF global = view->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
}

// A control bar that records where it is told to go.
class PositionBar : public FakeControlBar {
public:
    using FakeControlBar::FakeControlBar;
    void setCurPos(double s) override { setTo.push_back(s); }
    std::vector<double> setTo;
};

class WindowAudioViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("ana_view_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<WindowAudioViewer*>(w)) w->close();
        QApplication::processEvents();
        fs::remove_all(dir);
    }
    std::string Write(const char* name, tagAnalyzeHeader h, const std::vector<int64_t>& v, size_t truncateTo = 0)
    {
        std::vector<char> bytes(sizeof h + v.size() * 8);
        std::memcpy(bytes.data(), &h, sizeof h);
        if (!v.empty()) std::memcpy(bytes.data() + sizeof h, v.data(), v.size() * 8);
        if (truncateTo) bytes.resize(truncateTo);
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Opens a viewer the way the menu does; NULL once it has closed.
    QPointer<WindowAudioViewer> Open(const std::string& path)
    {
        auto* w = new WindowAudioViewer(&target);
        QPointer<WindowAudioViewer> p(w);
        w->setPath(path.c_str());
        w->show(nullptr);
        QApplication::processEvents();
        return p;
    }

    fs::path dir;
    FakeEditorHost host;
    CallLog log;
    PositionBar bar{log};
    FakeCommandTarget target{&host, &bar, log};
};

}  // namespace

TEST_F(WindowAudioViewerTest, RefusedFilesShowTheMessageAndClose)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        tagAnalyzeHeader h;
        size_t values;
        size_t truncateTo;
    };
    const Case cases[] = {
        {"fewer values", {0, 10.0, 0.0, 1.0, 10, 32768}, 9, 0},
        {"2^31 values in 100 bytes", {0, 10.0, 0.0, 1.0, 0x80000000u, 32768}, 8, 100},
        {"frate 0", {0, 0.0, 0.0, 1.0, 1, 32768}, 1, 0},
        {"frate -1", {0, -1.0, 0.0, 1.0, 1, 32768}, 1, 0},
        {"frate NaN", {0, nan, 0.0, 1.0, 1, 32768}, 1, 0},
        {"frate 1e300", {0, 1e300, 0.0, 1.0, 1, 32768}, 1, 0},
        {"header cut", {0, 10.0, 0.0, 1.0, 0, 32768}, 0, 20},
    };
    int expected = 0;
    for (const Case& c : cases) {
        const std::string path = Write("bad.zeaa", c.h, std::vector<int64_t>(c.values, 1), c.truncateTo);
        QPointer<WindowAudioViewer> w = Open(path);
        EXPECT_TRUE(Spin([&] { return w.isNull(); })) << c.name << ": the window closes";
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), static_cast<size_t>(++expected)) << c.name;
        EXPECT_EQ(messages.back().first, "分析情報ファイルのオーブに失敗しました") << c.name;
    }
    QPointer<WindowAudioViewer> missing = Open((dir / "none.zeav").string());
    EXPECT_TRUE(Spin([&] { return missing.isNull(); }));
    EXPECT_EQ(host.Messages().size(), static_cast<size_t>(expected + 1));
}

TEST_F(WindowAudioViewerTest, LoadsTitleInfoAndHugeClaimsDrawAtOnce)
{
    const std::string path = Write("big claim.zeav", {1, 1e6, 0.0, 1e9, 10, 58752000},
                                   std::vector<int64_t>(10, int64_t{1} << 62));
    QPointer<WindowAudioViewer> w = Open(path);
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("分析情報 [映像] - big claim.zeav"));
    EXPECT_EQ(w->infoLine(0), QStringLiteral("データ: 00:00:00 - 277777:46:40"));
    EXPECT_EQ(w->infoLine(2), QStringLiteral("指定: 00:00:00"));
    EXPECT_TRUE(w->graphView()->graphReady());
    EXPECT_NE(w->graphChecksum(), 0u);
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(WindowAudioViewerTest, SyncSeekWheelPagingAndMenu)
{
    // 100 s of sound values at 10 a second from 0.
    const std::string path = Write("a.zeaa", {0, 10.0, 0.0, 100.0, 1000, 32768}, std::vector<int64_t>(1000, 16384));
    QPointer<WindowAudioViewer> w = Open(path);
    ASSERT_FALSE(w.isNull());
    MyGraphView* view = w->graphView();
    view->resize(600, 144);

    // Mode 2 (25 s) through the context menu: the item is checked on the next opening.
    Click(view, Qt::RightButton, QPoint(100, 50));
    QList<QAction*> items = view->popupMenu()->actions();
    ASSERT_EQ(items.size(), 8);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_TRUE(items[6]->isSeparator());
    EXPECT_TRUE(items[0]->isChecked());
    items[3]->trigger();  // "スクロール表示-4倍"
    view->popupMenu()->hide();
    ASSERT_TRUE(Spin([&] { return w->infoLine(1) == QStringLiteral("表示: 00:00:00 - 00:00:25"); }));
    Click(view, Qt::RightButton, QPoint(100, 50));
    EXPECT_TRUE(items[3]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());
    view->popupMenu()->hide();

    // The wheel: a notch up pages one second back, down one forward.
    auto wheel = [&](int dy) {
        QWheelEvent e(QPointF(100, 50), view->mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &e);
    };
    wheel(-120);
    ASSERT_TRUE(Spin([&] { return view->imgStartSec() == 1.0; }));
    wheel(-120);
    ASSERT_TRUE(Spin([&] { return view->imgStartSec() == 2.0; }));
    wheel(120);
    ASSERT_TRUE(Spin([&] { return view->imgStartSec() == 1.0; }));
    wheel(0);

    // Paging in the strip: before the knob goes back, after it forward.
    Click(view, Qt::LeftButton, QPoint(590, 136));
    ASSERT_TRUE(Spin([&] { return view->imgStartSec() == 26.0; }));
    Click(view, Qt::LeftButton, QPoint(2, 136));
    ASSERT_TRUE(Spin([&] { return view->imgStartSec() == 1.0; }));
    Click(view, Qt::LeftButton, QPoint(2, 136));
    ASSERT_TRUE(Spin([&] { return view->imgStartSec() == 0.0; })) << "back from the start stays at the start";

    // A click in the graph marks a point: column 300 of 600 is half way.
    Click(view, Qt::LeftButton, QPoint(300, 40));
    ASSERT_TRUE(Spin([&] { return w->infoLine(2) == QStringLiteral("指定: 00:00:12"); }));
    EXPECT_EQ(w->drawPointSec(), 12.5);

    // Sync inside the visible period moves only the marker.
    bar.curPos = 20.0;
    w->syncButton()->click();
    EXPECT_EQ(w->drawStartSec(), 0.0);
    EXPECT_EQ(w->drawPointSec(), 20.0);
    // Outside it centres the view.
    bar.curPos = 60.0;
    w->syncButton()->click();
    EXPECT_EQ(w->drawStartSec(), 60.0 - 12.5);
    EXPECT_EQ(w->infoLine(1), QStringLiteral("表示: 00:00:47 - 00:01:12"));

    // Seek: the editor goes to the point.
    log.Clear();
    w->seekButton()->click();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "exeSeek 60 0");
    EXPECT_EQ(lines.back(), "dispCurFrame");
    ASSERT_EQ(bar.setTo.size(), 1u);
    EXPECT_EQ(bar.setTo[0], 60.0);

    // Closing ends the command thread; later refreshes find no window.
    w->close();
    EXPECT_TRUE(Spin([&] { return w.isNull(); }));
}

// The window's command thread has ended when the window is gone, whether
// it was closed or deleted without a close (by its parent, at the
// program's end): nothing is left reading the window or its model.
TEST_F(WindowAudioViewerTest, CommandThreadIsJoinedWhenTheWindowGoes)
{
    const std::string path = Write("t.zeaa", {0, 10.0, 0.0, 100.0, 1000, 32768}, std::vector<int64_t>(1000, 16384));
    // Once, so that threads the toolkit starts on a first window exist.
    QPointer<WindowAudioViewer> warm = Open(path);
    ASSERT_FALSE(warm.isNull());
    warm->close();
    ASSERT_TRUE(Spin([&] { return warm.isNull(); }));

    struct Case {
        const char* name;
        void (*end)(WindowAudioViewer*);
    };
    const Case cases[] = {
        {"closed", [](WindowAudioViewer* w) { w->close(); }},
        {"deleted without a close", [](WindowAudioViewer* w) { delete w; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<pid_t> before = zemtest::ProcessThreadIds();
        QPointer<WindowAudioViewer> w = Open(path);
        ASSERT_FALSE(w.isNull());
        const std::set<pid_t> old(before.begin(), before.end());
        size_t started = 0;
        for (pid_t t : zemtest::ProcessThreadIds()) started += old.count(t) == 0 ? 1 : 0;
        EXPECT_EQ(started, 1u) << "the command thread";
        c.end(w.data());
        // No wait: the end of the window is the end of its thread (a thread
        // still woken by the stop would be running now).
        for (pid_t t : zemtest::ProcessThreadIds()) {
            if (old.count(t) == 0) {
                EXPECT_TRUE(zemtest::ThreadBlockedOrEnded(t)) << "thread " << t << " still runs";
            }
        }
        ASSERT_TRUE(Spin([&] { return w.isNull(); }));
    }
}
