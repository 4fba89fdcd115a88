/*
 * Carries out the controller's requests on one EditorMainWindow: geometry and window state go
 * straight to the window or to its control bar and preview areas. Redraws and title changes also
 * work from other threads, because they are handed to the main thread. The play clock and the
 * progress timer share one pattern, a new timer for each start. Dialog threads work through
 * globals: DlgThreadStarting clears g_ModelessDlg and stores the selector, CloseModelessDialog
 * cancels the dialog held there, and DlgThreadEnded lets go of it.
 */
#include "QtEditorHost.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QUrl>

#include "DlgMessage.h"
#include "EditorFilePanels.h"
#include "EditorMainWindow.h"
#include "EditorState.h"
#include "FilePanels.h"
#include "ImageHelpers.h"
#include "MainQueue.h"
#include "MyModalDialog.h"
#include "PreviewView.h"

namespace zemcut {

namespace {

// Passes width and height, not right() and bottom(), which Qt puts one pixel short: for a screen
// 1920 wide at x 0, right() would be 1919.
tagScreenRect ToScreenRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
QRect ToRect(const tagWindowFrame& f) { return QRect(f.x, f.y, f.cx, f.cy); }

// A widget is only touched on the main thread: from the command thread the
// update is posted, and skipped if the widget is gone by then.
void UpdateOnMain(QWidget* w)
{
    if (IsMainThread()) {
        w->update();
        return;
    }
    PostToMainThread([p = QPointer<QWidget>(w)] {
        if (p) p->update();
    });
}

}  // namespace

tagScreenRect QtEditorHost::PrimaryScreen()
{
    QScreen* s = QGuiApplication::primaryScreen();
    // With no screen attached the caller gets an empty rectangle.
    return s ? ToScreenRect(s->geometry()) : tagScreenRect{0, 0, 0, 0};
}

std::vector<tagScreenRect> QtEditorHost::Screens()
{
    std::vector<tagScreenRect> out;
    for (QScreen* s : QGuiApplication::screens()) out.push_back(ToScreenRect(s->geometry()));
    return out;
}

double QtEditorHost::BackingScale() { return m_Window->devicePixelRatioF(); }

// geometry() leaves out the title bar and borders, as setGeometry() does, so a frame read here can
// be handed back to SetWindowFrame without the window drifting.
tagWindowFrame QtEditorHost::WindowFrame()
{
    QRect g = m_Window->geometry();
    return {g.x(), g.y(), g.width(), g.height()};
}

void QtEditorHost::SetWindowFrame(const tagWindowFrame& frame) { m_Window->setGeometry(ToRect(frame)); }

void QtEditorHost::SetMinimumSize(int cx, int cy) { m_Window->setMinimumSize(cx, cy); }

void QtEditorHost::SetWindowLevel(int level)
{
    // Levels collapse to two states: 24 becomes 0 and 30 becomes 25.
    const bool onTop = level >= 25;
    m_Level = onTop ? 25 : 0;
    if (m_Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    // Changing the flags re-creates the native window, which hides it.
    const bool visible = m_Window->isVisible();
    // Read before the flag changes, because the re-created window may not come back at the same
    // place. A window that was hidden stays hidden.
    const QRect g = m_Window->geometry();
    m_Window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible) {
        m_Window->setGeometry(g);
        m_Window->show();
    }
}

bool QtEditorHost::IsFullScreen() { return m_Window->isFullScreen(); }

void QtEditorHost::ToggleFullScreen()
{
    if (m_Window->isFullScreen())
        m_Window->showNormal();
    else
        m_Window->showFullScreen();
}

void QtEditorHost::ShowWindowInFront()
{
    m_Window->show();
    m_Window->raise();
    m_Window->activateWindow();
}

void QtEditorHost::ContentSize(int& cx, int& cy)
{
    // The menu bar is synced before the size is read; the other order could return a size from
    // before the change.
    m_Window->syncMenuBar();
    QSize s = m_Window->contentSize();
    cx = s.width();
    cy = s.height();
}

void QtEditorHost::SetControlBarFrame(const tagWindowFrame& frame)
{
    m_Window->controlBarArea()->setGeometry(ToRect(frame));
}

void QtEditorHost::SetControlBarVisible(bool visible) { m_Window->controlBarArea()->setVisible(visible); }

void QtEditorHost::SetPreviewFrame(const tagWindowFrame& frame) { m_Window->previewArea()->setGeometry(ToRect(frame)); }

void QtEditorHost::SetFocusTo(EditorFocus view)
{
    (view == EditorFocus::Preview ? m_Window->previewArea() : m_Window->controlBarArea())->setFocus();
}

// The preview picks its cursor again (hidden in full screen without the bar).
void QtEditorHost::InvalidatePreviewCursor()
{
    m_Window->previewView()->resetCursorRects();
    m_Window->previewArea()->update();
}

void QtEditorHost::RedrawControlBar() { UpdateOnMain(m_Window->controlBarArea()); }

void QtEditorHost::RedrawPreview() { UpdateOnMain(m_Window->previewArea()); }

void QtEditorHost::ResetControlBarResources() { m_Window->resetControlBar(); }

// The caption names the edit list once there is one; until then the program.
void QtEditorHost::SetControlWndText() { m_Window->setWindowTitle(QStringLiteral("ZEMCut")); }

void QtEditorHost::StartFullScreenTimer() { m_Window->fullScreenTimer().start(); }

void QtEditorHost::StopFullScreenTimer() { m_Window->fullScreenTimer().stop(); }

bool QtEditorHost::FullScreenTimerRunning() { return m_Window->fullScreenTimer().isActive(); }

void QtEditorHost::PointerPosition(int& x, int& y)
{
    QPoint p = QCursor::pos();
    x = p.x();
    y = p.y();
}

// The dialog thread waiting on it goes on as after Cancel.
void QtEditorHost::CloseModelessDialog()
{
    // The local copy keeps the dialog alive through cancelEnd(), even if g_ModelessDlg is reset
    // meanwhile.
    if (std::shared_ptr<MyModalDialog> dlg = g_ModelessDlg) dlg->cancelEnd();
}

std::function<void()> QtEditorHost::DlgThreadStarting(std::function<void()> selector)
{
    g_ModelessDlg.reset();
    std::lock_guard<std::mutex> lock(g_DlgThreadSelectorLock);
    g_DlgThreadSelector = std::move(selector);
    // The returned copy is made while the lock is still held, so the caller can run it unlocked
    // while another thread replaces the global.
    return g_DlgThreadSelector;
}

void QtEditorHost::DlgThreadEnded() { g_ModelessDlg.reset(); }

bool QtEditorHost::StartDlgThread(std::function<void()> selector, std::function<void()> after)
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::StartDlgThread(std::move(selector), std::move(after));
}

// Returns when no events are left or after about 50 ms, so a steady stream of events cannot hold
// up the caller.
void QtEditorHost::ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

void QtEditorHost::RunOnMainAndWait(const std::function<void()>& fn) { RunOnMainThreadAndWait(fn); }

void QtEditorHost::PostToMain(std::function<void()> fn) { PostToMainThread(std::move(fn)); }

// The framework's message box brings itself to the main thread. Asked from
// worker threads too (a cut, an export, the command thread): the dialog
// style comes from the published settings.
int QtEditorHost::ShowMessage(const char* text, uint32_t flags)
{
    const bool modal = IsModalDialogStyle(EditorState().m_PublishedConfig.Get()->m_WindowStyle);
    return ShowMessageBox(m_Window, text, flags, modal);
}

void QtEditorHost::RequestQuit() { QCoreApplication::quit(); }

// The text is converted before the call is queued, so the caller's buffer need not outlive this
// function. A queued call is dropped if the window is destroyed first.
void QtEditorHost::SetWindowTitle(const char* utf8)
{
    // Set at once on the main thread, queued from any other.
    QMetaObject::invokeMethod(m_Window, [w = m_Window, t = QString::fromUtf8(utf8)] { w->setWindowTitle(t); });
}

void QtEditorHost::StartPlayClock(int ms, std::function<void()> tick)
{
    // A clock still running is replaced, so two never tick at once.
    StopPlayClock();
    m_PlayClock = new QTimer(m_Window);
    QObject::connect(m_PlayClock, &QTimer::timeout, m_Window, std::move(tick));
    m_PlayClock->start(ms);
}

void QtEditorHost::StopPlayClock()
{
    if (!m_PlayClock) return;
    m_PlayClock->stop();
    // Not a plain delete, because tick may itself stop the clock, and the timer must survive until
    // its own signal has returned. Clearing the pointer makes a second stop do nothing.
    m_PlayClock->deleteLater();
    m_PlayClock = nullptr;
}

int QtEditorHost::ChooseOpenFile(const char* title, const char* prompt, const char* const* types, char* path)
{
    // The list ends with null: a null or empty list opens the panel without types, {"a", null}
    // passes one type and {"a", "b", null} two. Entries after the second are not looked at.
    if (!types || !types[0]) return OpenFilePanel(title, prompt, path);
    if (!types[1]) return OpenFilePanelType(title, prompt, path, types[0]);
    return OpenFilePanelType2(title, prompt, path, types[0], types[1]);
}

int QtEditorHost::ChooseSaveFile(const char* name, char* path) { return SaveFilePanel(name, path); }

void QtEditorHost::CopyImageToClipboard(const uint32_t* pixels, int w, int h) { CopyImageToPasteboard(pixels, w, h); }

// The desktop's own opener takes the address as data; no shell sees it.
bool QtEditorHost::OpenUrl(const char* url) { return QDesktopServices::openUrl(QUrl(QString::fromUtf8(url))); }

void QtEditorHost::ResetPreviewTrimmingArea()
{
    if (m_Window && m_Window->previewView()) m_Window->previewView()->resetTrimmingArea();
}

void QtEditorHost::StartProgressTimer(int ms, std::function<void()> tick)
{
    // Replaces its own timer only, so the play clock can run alongside.
    StopProgressTimer();
    m_ProgressTimer = new QTimer(m_Window);
    QObject::connect(m_ProgressTimer, &QTimer::timeout, m_Window, std::move(tick));
    m_ProgressTimer->start(ms);
}

void QtEditorHost::StopProgressTimer()
{
    if (!m_ProgressTimer) return;
    m_ProgressTimer->stop();
    m_ProgressTimer->deleteLater();
    m_ProgressTimer = nullptr;
}

}  // namespace zemcut
