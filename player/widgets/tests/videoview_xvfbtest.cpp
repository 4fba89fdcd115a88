// The video view in a real window: an Xvfb server of its own with Mesa's
// OpenGL, a known frame shown through the texture path, a screenshot of the
// root window (ImageMagick's import) compared with the frame scaled into
// the viewport, and the QPainter path's rectangle compared with both.
// Skipped where Xvfb or import is missing.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "PlayerConfig.h"
#include "PlayerState.h"
#include "VideoView.h"

using namespace zemplayer;

namespace {

pid_t g_XvfbPid = -1;
bool g_HaveX = false;

// Starts Xvfb on the first free display it finds (-displayfd) and sets
// DISPLAY; false when it cannot (no Xvfb, or no answer within 10 s).
bool StartXvfb()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty() || QStandardPaths::findExecutable("import").isEmpty()) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string path = xvfb.toStdString();
    const std::string fd = std::to_string(fds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The server goes with the test, also when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl(path.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    g_XvfbPid = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && number.find('\n') == std::string::npos) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[16];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    number.erase(number.find('\n'));
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

void StopXvfb()
{
    if (g_XvfbPid <= 0) return;
    kill(g_XvfbPid, SIGTERM);
    waitpid(g_XvfbPid, nullptr, 0);
    g_XvfbPid = -1;
}

QImage Screenshot(const QString& file)
{
    QProcess import;
    import.start("import", {"-window", "root", file});
    if (!import.waitForFinished(10000) || import.exitCode() != 0) return QImage();
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// Share of pixels whose channels all lie within tol, and the largest
// difference, over the region.
double Agreement(const QImage& a, const QImage& b, const QRect& region, int tol)
{
    int ok = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x - region.left(), y - region.top());
            ok += std::abs(qRed(p) - qRed(q)) <= tol && std::abs(qGreen(p) - qGreen(q)) <= tol &&
                  std::abs(qBlue(p) - qBlue(q)) <= tol;
        }
    }
    return static_cast<double>(ok) / (region.width() * region.height());
}

// Blocks of 8 x 8 frame pixels in eight colours: filtering changes only
// their edges.
std::vector<uint32_t> TestFrame(int cx, int cy)
{
    static const uint32_t colors[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                                      0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF, 0xFF808080};
    std::vector<uint32_t> px(static_cast<size_t>(cx) * cy);
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) px[static_cast<size_t>(y) * cx + x] = colors[(x / 8 + 3 * (y / 8)) % 8];
    return px;
}

}  // namespace

// No leak check at exit for this program alone: Qt's xcb platform (libdbus)
// and Mesa keep a few blocks for the process's life whose stacks cannot be
// unwound. The view's own buffers are leak-checked by player_views_tests.
extern "C" int __lsan_is_turned_off() { return 1; }

// Mesa's renderer under Xvfb is software: by default the view paints with
// QPainter there; allowed, it takes the OpenGL child and its texture path.
// Either shows the frame in its viewport.
struct SurfaceCase {
    bool allowSoftwareGL;
    bool wantGL;
};

class VideoViewXvfb : public ::testing::TestWithParam<SurfaceCase> {};

INSTANTIATE_TEST_SUITE_P(Surfaces, VideoViewXvfb, ::testing::Values(SurfaceCase{false, false}, SurfaceCase{true, true}),
                         [](const ::testing::TestParamInfo<SurfaceCase>& info) {
                             return std::string(info.param.allowSoftwareGL ? "SoftwareOpenGLAllowed" : "Default");
                         });

TEST_P(VideoViewXvfb, WindowShowsTheFrameInItsViewport)
{
    if (!g_HaveX) GTEST_SKIP() << "no Xvfb or import";
    const SurfaceCase c = GetParam();
    const tagPlayerConfig saved = PlayerState().m_Config;
    PlayerState().m_Config.m_VideoRatio = 0;  // fit
    PlayerState().m_Config.m_VideoAspect = 0;

    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 320, 240);
    VideoView::AllowSoftwareOpenGLForTest(c.allowSoftwareGL);
    VideoView* view = new VideoView(&window);
    VideoView::AllowSoftwareOpenGLForTest(false);
    view->setGeometry(0, 0, 320, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    EXPECT_EQ(view->UsesOpenGL(), c.wantGL) << "Mesa's software OpenGL under Xvfb";

    // 16:9 into 320 x 240: 320 x 180, 30 rows of black above and below.
    const int cx = 160;
    const int cy = 90;
    const std::vector<uint32_t> frame = TestFrame(cx, cy);
    view->DrawRawData(frame.data(), cx, cy, false);
    const QRect picture(0, 30, 320, 180);
    QImage want(320, 240, QImage::Format_RGB32);
    want.fill(Qt::black);
    {
        const QImage src(reinterpret_cast<const uchar*>(frame.data()), cx, cy, cx * 4, QImage::Format_RGB32);
        QPainter p(&want);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(picture, src);
    }

    // Wait (10 s at most) until the screen shows the frame.
    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    const QRect onScreen(origin, QSize(320, 240));
    const QString file = QDir::tempPath() + "/zem_videoview_" + QString::number(getpid()) + ".png";
    QImage shot;
    double agree = 0.0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        shot = Screenshot(file);
        if (shot.isNull()) continue;
        agree = Agreement(shot, want, onScreen, 40);
        if (agree > 0.97) break;
    }
    QFile::remove(file);
    ASSERT_FALSE(shot.isNull()) << "import failed";
    EXPECT_GT(agree, 0.97) << "the screen against the frame scaled into the viewport";
    EXPECT_EQ(view->GetCurViewPort(), (VideoView::Viewport{0, 30, 320, 180}));
    // The black bars are exact; the picture's rectangle starts where it should.
    for (int x : {0, 100, 319}) {
        EXPECT_EQ(shot.pixel(origin.x() + x, origin.y() + 29) & 0xFFFFFF, 0u) << x;
        EXPECT_EQ(shot.pixel(origin.x() + x, origin.y() + 210) & 0xFFFFFF, 0u) << x;
        EXPECT_NE(shot.pixel(origin.x() + x, origin.y() + 31) & 0xFFFFFF, 0u) << x;
    }

    // The QPainter path draws the same rectangle.
    const QImage painted = view->RenderImage(320, 240);
    EXPECT_GT(Agreement(painted, want, QRect(0, 0, 320, 240), 8), 0.99);
    EXPECT_GT(Agreement(shot, painted, onScreen, 40), 0.97);
    PlayerState().m_Config = saved;
}

int main(int argc, char** argv)
{
    // Listing the tests needs no server.
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    g_HaveX = !listing && StartXvfb();
    qputenv("QT_QPA_PLATFORM", g_HaveX ? "xcb" : "offscreen");
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    StopXvfb();
    return status;
}
