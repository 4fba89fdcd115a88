/*
 * Takes the real main window through its normal, simple and full-screen presentations and checks
 * geometry, flags and stored settings after each change. The window, a Qt host and the application
 * delegate are wired together as live objects, and the delegate's calls drive the window. Geometry
 * is read after events have been processed, and the normal frame kept in the shared EditorState
 * settings is what the checks compare against.
 */
#include "EditorMainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <filesystem>

#include "AppDelegate.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "QtEditorHost.h"

using namespace zemcut;

namespace fs = std::filesystem;

namespace {

class MainWindow : public EditorTestHome {
protected:
    // Handling one event can post others, such as a resize followed by a new layout, so several
    // passes are made.
    static void Settle()
    {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
};

QRect Rect(const tagWindowFrame& f) { return QRect(f.x, f.y, f.cx, f.cy); }

}  // namespace

TEST_F(MainWindow, PresentationsLayTheBarAndPreviewOut)
{
    EditorMainWindow window;
    QtEditorHost host(&window);
    AppDelegate app(&host);
    window.setDelegate(&app);
    app.applicationDidFinishLaunching();
    Settle();

    QRect screen = QGuiApplication::primaryScreen()->geometry();
    tagEditorConfig def;
    // The expected frame is built from the defaults for this screen, so no screen size is written
    // into the test.
    MakeDefaultConfig(def, screen.width(), screen.height());
    EXPECT_EQ(window.geometry(), QRect(def.m_WindowX, def.m_WindowY, def.m_WindowCX, def.m_WindowCY));
    EXPECT_EQ(window.minimumSize(), QSize(450, 64));
    const QSize content = window.centralWidget()->size();
    // With a content height of 600 the bar starts at y 536 and the preview is 536 high, so the two
    // meet without a gap.
    EXPECT_EQ(window.controlBarArea()->geometry(), QRect(0, content.height() - 64, content.width(), 64));
    EXPECT_EQ(window.previewArea()->geometry(), QRect(0, 0, content.width(), content.height() - 64));
    EXPECT_TRUE(window.controlBarArea()->isVisible());
    EXPECT_GE(window.controlBarResets(), 1);

    const QRect normal = window.geometry();
    app.enterSimpleDisplay();
    Settle();
    // Entering the simple display stores the normal frame, not the small one.
    EXPECT_EQ(Rect({EditorState().m_Config.m_WindowX, EditorState().m_Config.m_WindowY,
                    EditorState().m_Config.m_WindowCX, EditorState().m_Config.m_WindowCY}),
              normal);
    EXPECT_FALSE(window.controlBarArea()->isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(host.windowLevel(), 25);
    EXPECT_EQ(window.geometry().size(), QSize(320, 240));
    EXPECT_EQ(window.previewArea()->geometry(), QRect(0, 0, 320, 240));
    // The 450-wide minimum has to be lifted, or the window could not shrink to a width of 320.
    EXPECT_EQ(window.minimumSize(), QSize(0, 0));

    app.leaveSimpleDisplay();
    Settle();
    EXPECT_EQ(window.geometry(), normal);
    EXPECT_EQ(window.minimumSize(), QSize(450, 64));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.controlBarArea()->isVisible());

    app.fullScreen();
    Settle();
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_TRUE(window.fullScreenTimer().isActive());
    app.applicationWillTerminate();
    EXPECT_EQ(EditorState().m_Config.m_FullScreen, 1);
    // The stored frame is still the normal one, although the window covers the screen when the
    // application ends.
    EXPECT_EQ(Rect({EditorState().m_Config.m_WindowX, EditorState().m_Config.m_WindowY,
                    EditorState().m_Config.m_WindowCX, EditorState().m_Config.m_WindowCY}),
              normal);
    EXPECT_EQ(fs::file_size(home / ".ZEMCut_Config.dat"), 698u);
    // The delegate is declared after the window and destroyed first, so the window must let go of
    // it here.
    window.setDelegate(nullptr);
}
