// The preview's OpenGL path in a real window: an Xvfb server of its own
// with Mesa's OpenGL, frames put in the controller's buffer, the OpenGL
// child's framebuffer read back (the fitting, the background, the way up,
// the trimming tint coming and going), and the screen read back after a
// plain update of the view. Skipped where Xvfb is missing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWidget>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"
#include "PreviewView.h"
#include "XvfbServer.h"

using namespace zemcut;

namespace {

bool g_HaveX = false;

constexpr uint32_t kBack = 0x204060u;
constexpr uint32_t kTop = 0xC08000u;
constexpr uint32_t kBottom = 0x0080C0u;

class PreviewXvfb : public EditorTestHome {
protected:
    void SetUp() override
    {
        EditorTestHome::SetUp();
        if (!g_HaveX) GTEST_SKIP() << "no Xvfb";
        app = std::make_unique<AppDelegate>(&host);
        app->initProperty();
        window = std::make_unique<QWidget>();
        window->setWindowFlag(Qt::FramelessWindowHint);
        window->setGeometry(0, 0, 1280, 720);
        view = new OpenGLVideoView(window.get());
        view->setController(app.get());
        view->setGeometry(0, 0, 1280, 720);
        EditorState().m_Config.m_BackColor = 0xFF000000u | kBack;
        window->show();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && !(window->windowHandle() && window->windowHandle()->isExposed()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(window->windowHandle()->isExposed());
    }
    void TearDown() override
    {
        window.reset();
        app.reset();
        EditorTestHome::TearDown();
    }
    // A cx x cy frame, its upper half kTop, its lower half `bottom`.
    void Show(int32_t cx, int32_t cy, uint32_t bottom = kBottom)
    {
        std::vector<uint32_t> f(static_cast<size_t>(cx) * cy);
        for (int32_t y = 0; y < cy; ++y)
            for (int32_t x = 0; x < cx; ++x)
                f[static_cast<size_t>(y) * cx + x] = 0xFF000000u | (y < cy / 2 ? kTop : bottom);
        WaitForSingleObject(app->m_Mutex, INFINITE);
        app->drawRawData(f.data(), cx, cy);
        ReleaseMutex(app->m_Mutex);
    }
    QImage Framebuffer() { return view->glSurface()->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }
    static uint32_t Rgb(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFFu; }

    FakeEditorHost host;
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<QWidget> window;
    OpenGLVideoView* view = nullptr;
};

TEST_F(PreviewXvfb, TextureFitsTheFrameOnTheBackground)
{
    ASSERT_NE(view->glSurface(), nullptr) << "Mesa's OpenGL under Xvfb";
    QImage img = Framebuffer();
    ASSERT_EQ(img.size(), QSize(1280, 720));
    for (QPoint p : {QPoint(0, 0), QPoint(640, 360), QPoint(1279, 719)})
        EXPECT_EQ(Rgb(img, p.x(), p.y()), kBack) << "no frame: background only";

    struct Row {
        const char* name;
        bool noEnlarge;
        QRect picture;  // from the top-left of the view
    };
    const Row rows[] = {
        {"1:1 in the centre", true, QRect(480, 240, 320, 240)},
        {"enlarged to the height", false, QRect(160, 0, 960, 720)},
    };
    for (const Row& r : rows) {
        EditorState().m_Config.m_NoEnlarge = r.noEnlarge;
        Show(320, 240);
        img = Framebuffer();
        const QRect& p = r.picture;
        const int quarter = p.height() / 4;
        EXPECT_EQ(Rgb(img, p.center().x(), p.top() + quarter), kTop) << r.name << ": upper half on top";
        EXPECT_EQ(Rgb(img, p.center().x(), p.bottom() - quarter), kBottom) << r.name;
        EXPECT_EQ(Rgb(img, p.left(), p.top()), kTop) << r.name << ": the picture's corner";
        EXPECT_EQ(Rgb(img, p.right(), p.bottom()), kBottom) << r.name;
        if (p.left() > 0) {
            EXPECT_EQ(Rgb(img, p.left() - 1, p.center().y()), kBack) << r.name;
            EXPECT_EQ(Rgb(img, p.right() + 1, p.center().y()), kBack) << r.name;
        }
        if (p.top() > 0) {
            EXPECT_EQ(Rgb(img, p.center().x(), p.top() - 1), kBack) << r.name;
        }
        const tagPreviewViewport vp = view->lastViewport();
        EXPECT_EQ(QRect(vp.x, vp.y, vp.cx, vp.cy), p) << r.name;
        EXPECT_FALSE(app->previewBuffer()->m_UpdateRawData) << "the frame was taken";
    }
}

TEST_F(PreviewXvfb, TrimmingTintComesAndGoes)
{
    ASSERT_NE(view->glSurface(), nullptr);
    EditorState().m_Config.m_NoEnlarge = 1;
    Show(320, 240);  // at (480, 240)
    EXPECT_EQ(Rgb(Framebuffer(), 480 + 10, 240 + 10), kTop);
    // The upper-left quarter tinted: red min(0xC0, 127) + 128 = 0xFF.
    view->setTrimmingArea(QRectF(0, 0, 160, 120));
    QImage img = Framebuffer();
    EXPECT_EQ(Rgb(img, 480 + 10, 240 + 10), 0xFF8000u);
    EXPECT_EQ(Rgb(img, 480 + 300, 240 + 10), kTop);
    // Gone again without a new frame: the texture is the frame's again.
    view->resetTrimmingArea();
    EXPECT_EQ(Rgb(Framebuffer(), 480 + 10, 240 + 10), kTop);
}

TEST_F(PreviewXvfb, UpdatingTheViewShowsTheNewFrameOnScreen)
{
    ASSERT_NE(view->glSurface(), nullptr);
    EditorState().m_Config.m_NoEnlarge = 0;
    Show(320, 240);
    view->update();
    // The window's pixels as the X server holds them, until they show
    // the frame (10 s at most).
    auto screenShows = [&](uint32_t bottom) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const QImage shot =
                window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            if (shot.width() >= 1280 && Rgb(shot, 640, 540) == bottom && Rgb(shot, 640, 180) == kTop &&
                Rgb(shot, 80, 360) == kBack)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(screenShows(kBottom));
    const uint32_t next = 0x10E010u;
    Show(320, 240, next);
    view->update();  // the view's, as the controller's redraw asks
    EXPECT_TRUE(screenShows(next)) << "a new frame reaches the screen";
    // Idle, the child is not repainted over and over by its view.
    int swaps = 0;
    QObject::connect(view->glSurface(), &QOpenGLWidget::frameSwapped, [&swaps] { ++swaps; });
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_LE(swaps, 2);
}

}  // namespace

// No leak check at exit for this program alone: Qt's xcb platform and Mesa
// keep a few blocks for the process's life whose stacks cannot be unwound.
// The view's own buffers are leak-checked by editor_widgets_tests.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv)
{
    // Listing the tests needs no server.
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    std::unique_ptr<zemtest::XvfbServer> server;
    if (!listing)
        server = std::make_unique<zemtest::XvfbServer>(std::vector<std::string>{"-screen", "0", "1600x1200x24"});
    g_HaveX = server && !server->Display().empty();
    if (g_HaveX) setenv("DISPLAY", server->Display().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", g_HaveX ? "xcb" : "offscreen");
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
