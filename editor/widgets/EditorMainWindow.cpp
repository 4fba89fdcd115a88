/*
 * Builds the editor's window and passes its Qt events on to the controller, which may be absent,
 * so each use of it is behind a null test. Setup comes in two steps: setDelegate ties the
 * controller to the bar and the preview, and setMenuActions builds the menus. Geometry goes the
 * other way: contentSize reports what the menu bar leaves over, so syncMenuBar has to settle the
 * bar's visibility first.
 */
#include "EditorMainWindow.h"

#include <QCloseEvent>
#include <QEvent>
#include <QMenuBar>
#include <QPalette>
#include <QWindow>
#include <algorithm>

#include "AppDelegate.h"
#include "ControlView.h"
#include "DialogThreads.h"
#include "DlgThreads.h"
#include "EditorMenus.h"
#include "MenuActions.h"
#include "PreviewView.h"

namespace zemcut {

EditorMainWindow::EditorMainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("ZEMCut"));
    auto* content = new QWidget(this);
    setCentralWidget(content);
    content->installEventFilter(this);
    m_PreviewView = new OpenGLVideoView(content);
    m_Preview = m_PreviewView;
    m_ControlView = new ControlView(content);
    m_ControlBar = m_ControlView;
    // Only the interval is set here; the timer stays idle until it is started through
    // fullScreenTimer().
    m_FullScreenTimer.setInterval(30);
    connect(&m_FullScreenTimer, &QTimer::timeout, this, [this] {
        if (m_Delegate) m_Delegate->onFullScreenTimer();
    });
}

void EditorMainWindow::setDelegate(AppDelegate* delegate)
{
    // The old controller lets go of the bar before the new one gets it; setting the same
    // controller again skips this.
    if (m_Delegate && m_Delegate != delegate) m_Delegate->setControlBar(nullptr);
    m_Delegate = delegate;
    m_ControlView->setController(delegate);
    m_PreviewView->setController(delegate);
    if (delegate) delegate->setControlBar(m_ControlView);
}

// The bar rebuilds its layout, images and bitmap at its next paint.
void EditorMainWindow::resetControlBar()
{
    ++m_ControlBarResets;
    m_ControlView->setM_ResInitEnd(false);
    m_ControlView->update();
}

void EditorMainWindow::setMenuActions(MenuActions* actions)
{
    // The first call with actions wins; null or a later call changes nothing.
    if (m_Menus || !actions) return;
    m_Menus = new EditorMenus(menuBar(), actions);
    m_PreviewView->m_OnTrimmingDone = [actions] { actions->onOptionTrimming(true); };
    // The new-file dialog's OK opens or closes through the same actions.
    SetNewFileActions(actions->newFileActions());
}

void EditorMainWindow::syncMenuBar()
{
    if (!m_Menus) return;
    const bool normal = !isFullScreen() && !(m_Delegate && m_Delegate->m_FullWindow);
    // isVisibleTo tells whether the bar would show along with the window, so the test also holds
    // before the window itself is visible.
    if (menuBar()->isVisibleTo(this) != normal) menuBar()->setVisible(normal);
}

QSize EditorMainWindow::contentSize() const
{
    QSize s = size();
    const QWidget* menu = menuWidget();
    // A hidden menu bar takes no height: 700 with a 24-high bar gives 676, without it 700.
    if (menu && menu->isVisible()) s.setHeight(std::max(0, s.height() - menu->height()));
    return s;
}

// The content area is laid out once it has its new size, which comes after
// the window's own resize event.
bool EditorMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == centralWidget() && event->type() == QEvent::Resize && m_Delegate) m_Delegate->windowDidResize();
    return QMainWindow::eventFilter(watched, event);
}

void EditorMainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && m_Delegate) m_Delegate->windowDidResize();
}

void EditorMainWindow::closeEvent(QCloseEvent* event)
{
    if (m_Delegate && !m_Delegate->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void EditorMainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The native window exists from the first show on.
    if (!m_ScreenWatched && windowHandle()) {
        // A second connection at a later show would notify the controller twice for one screen
        // change.
        m_ScreenWatched = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] {
            if (m_Delegate) m_Delegate->windowDidChangeBackingProperties();
        });
    }
}

}  // namespace zemcut
