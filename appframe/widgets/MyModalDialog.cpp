#include "MyModalDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "FrameworkServices.h"
#include "MainQueue.h"
#include "MyBaseView.h"

std::atomic<int> g_DialogCount{0};
std::shared_ptr<MyModalDialog> g_ModelessDlg;
std::function<void()> g_DlgThreadSelector;
std::mutex g_DlgThreadSelectorLock;  // g_DlgThreadSelector

bool IsModalDialogStyle(int style) { return style == kModalDialogStyle; }

namespace {
std::atomic<uint32_t> g_MainThreadWaitMs{10000};
}

void SetMainThreadWaitMsForTest(uint32_t ms) { g_MainThreadWaitMs = ms; }

namespace detail {

// The dialog's window. Every way the user can close it (close button, Esc)
// goes through the owner's windowWillClose, so a dialog's own cancel path
// always runs and Qt's default reject never ends a run behind its back.
class MyDialogWindow : public QDialog {
public:
    MyDialogWindow(MyModalDialog* owner, QWidget* parent) : QDialog(parent), m_Owner(owner) {}
    void detach() { m_Owner = nullptr; }

    void reject() override
    {
        if (m_Owner) {
            if (m_Owner->closeButtonEnabled()) m_Owner->windowWillClose();
        } else {
            QDialog::reject();
        }
    }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        // The ending methods hide the window themselves.
        e->ignore();
        if (m_Owner && m_Owner->closeButtonEnabled() && isVisible()) m_Owner->windowWillClose();
    }
    void showEvent(QShowEvent* e) override
    {
        QDialog::showEvent(e);
        // Layouts settle their size when shown: place the final frame.
        if (m_Owner) m_Owner->centreWindow();
    }
    void changeEvent(QEvent* e) override
    {
        QDialog::changeEvent(e);
        if (e->type() == QEvent::ThemeChange && m_Owner) m_Owner->themeChanged();
    }

private:
    MyModalDialog* m_Owner;
};

}  // namespace detail

namespace {

void RaiseWindow(QWidget* w)
{
    if (!w) return;
    w->raise();
    w->activateWindow();
}

}  // namespace

MyModalDialog::MyModalDialog() = default;

MyModalDialog::~MyModalDialog()
{
    if (!m_Window) return;
    // Later, not now: a dialog may be released from inside one of its own
    // button handlers.
    m_Window->detach();
    m_Window->deleteLater();
}

QDialog* MyModalDialog::m_MyWindow() const { return m_Window.data(); }

QDialog* MyModalDialog::window()
{
    if (!m_Window) {
        m_Window = new detail::MyDialogWindow(this, m_Parent.data());
        m_Window->setObjectName(className());
        loadNib(m_Window);
        awakeFromNib();
        windowDidLoad();
    }
    return m_Window;
}

void MyModalDialog::windowDidLoad()
{
    m_Window->adjustSize();
    centreWindow();
    RaiseWindow(m_Window);
}

void MyModalDialog::centreWindow()
{
    if (!m_Window) return;
    QRect r;
    if (QWidget* parent = m_Parent.data()) {
        r = parent->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        r = screen->geometry();
    }
    QSize d = m_Window->frameGeometry().size();
    int x = r.x() + static_cast<int>((r.width() - d.width()) * 0.5);
    int y = r.y() + static_cast<int>((r.height() - d.height()) * 0.5);
    m_Window->move(x, y);
}

void MyModalDialog::setParentWindow(QWidget* parent)
{
    m_Parent = parent;
    if (m_Window && m_Window->parentWidget() != parent) {
        Qt::WindowFlags flags = m_Window->windowFlags();
        m_Window->setParent(parent, flags);
    }
}

void MyModalDialog::loadOrRaise()
{
    if (m_Window) {
        RaiseWindow(m_Window);
        centreWindow();
    } else {
        window();
    }
}

int64_t MyModalDialog::doModal(QWidget* parent) { return doModal(parent, QString()); }
int64_t MyModalDialog::doModeless(QWidget* parent) { return doModeless(parent, QString()); }

int64_t MyModalDialog::doDialog(QWidget* parent, bool useModal)
{
    return useModal ? doModal(parent, className()) : doModeless(parent, className());
}

int64_t MyModalDialog::doModal(QWidget* parent, const QString& nibName)
{
    m_ModelessHandle = nullptr;
    if (!IsMainThread()) {
        m_Parent = parent;
        m_NibName = nibName;
        RunOnMainThreadAndWait([this] { doModal_multithread(); });
        return m_Stat;
    }
    if (GetZemProgram() == ZemProgram::Screnvo) {
        // The recorder lives in the status bar: bring it forward first.
        if (QWidget* w = m_Parent.data()) w->activateWindow();
    }
    // The program is ending: a dialog shown now would hold up its end.
    if (CDlgThreads::Ending()) return 0;
    setParentWindow(parent);
    m_NibName = nibName;
    ++g_DialogCount;
    loadOrRaise();
    m_Window->setWindowModality(Qt::ApplicationModal);
    int result = m_Window->exec();
    if (m_Window) m_Window->hide();
    RaiseWindow(m_Parent.data());
    --g_DialogCount;
    return result;
}

int64_t MyModalDialog::doModal_multithread()
{
    m_Stat = doModal(m_Parent.data(), m_NibName);
    return m_Stat;
}

int64_t MyModalDialog::doModeless(QWidget* parent, const QString& nibName)
{
    if (!IsMainThread()) {
        m_Parent = parent;
        m_NibName = nibName;
        tagMyHandleObj* ev = CreateEvent1(nullptr, 0, 0, nullptr);
        m_ModelessHandle = ev;
        RunOnMainThreadAndWait([this] { doModeless_multithread(); });
        WaitForSingleObject(ev, 0x7fffffff);
        m_ModelessHandle = nullptr;
        CloseHandle(ev);
        --g_DialogCount;
        return m_ModelessResult;
    }
    if (CDlgThreads::Ending()) {
        // The program is ending: cancelled at once. A waiting thread
        // counts the dialog down as it returns.
        m_ModelessResult = 0;
        if (tagMyHandleObj* ev = m_ModelessHandle.load()) {
            ++g_DialogCount;
            SetEvent(ev);
        }
        return 0;
    }
    if (!g_ModelessDlg && GetZemProgram() != ZemProgram::Screnvo) g_ModelessDlg = weak_from_this().lock();
    setParentWindow(parent);
    m_NibName = nibName;
    ++g_DialogCount;
    loadOrRaise();
    m_Window->setWindowModality(Qt::NonModal);
    m_Window->show();
    RaiseWindow(m_Window);
    // A run started here has nobody waiting: it ends through its own path,
    // and the dialog keeps itself alive while it is on screen.
    if (!m_ModelessHandle) {
        m_ModelessOnMain = true;
        m_SelfWhileShown = weak_from_this().lock();
    }
    return 0;
}

int64_t MyModalDialog::doModeless_multithread()
{
    m_Stat = doModeless(m_Parent.data(), m_NibName);
    return m_Stat;
}

void MyModalDialog::finishEnd(int code)
{
    if (tagMyHandleObj* ev = m_ModelessHandle.load()) {
        m_ModelessResult = code;
        if (m_Window) m_Window->hide();
        RaiseWindow(m_Parent.data());
        SetEvent(ev);
        return;
    }
    if (m_ModelessOnMain) {
        m_ModelessOnMain = false;
        m_ModelessResult = code;
        if (m_Window) m_Window->hide();
        RaiseWindow(m_Parent.data());
        --g_DialogCount;
        // Last: this may release the dialog itself.
        std::shared_ptr<MyModalDialog> self = std::move(m_SelfWhileShown);
        return;
    }
    if (m_Window) m_Window->done(code);
}

void MyModalDialog::okEnd() { finishEnd(1); }
void MyModalDialog::okEnd(int code) { finishEnd(code); }
void MyModalDialog::cancelEnd() { finishEnd(0); }
void MyModalDialog::cancelEnd1() { finishEnd(-1); }
void MyModalDialog::windowWillClose() { cancelEnd(); }

void MyModalDialog::exeMainThreadOperationWithWait(const std::function<void()>& op)
{
    if (IsMainThread()) {
        op();
        return;
    }
    // The event is shared by the waiter and the queued operation, and closed
    // by whichever lets go last: a completion after the waiter gave up
    // signals an event that still exists.
    std::shared_ptr<tagMyHandleObj> ev(CreateEvent1(nullptr, 0, 0, nullptr), CloseHandle);
    m_WaitHandle = ev.get();
    PostToMainThread([ev, op] {
        op();
        SetEvent(ev.get());
    });
    WaitForSingleObject(ev.get(), g_MainThreadWaitMs.load());
    m_WaitHandle = nullptr;
}

namespace {
// Owners inside EndAll (any owner: the tests end owners of their own).
std::atomic<int> g_DlgThreadsEnding{0};

// Cancels every dialog on screen as if the user closed it. A dialog whose
// close button is locked (its own dialog thread runs) stays; the thread's
// end unlocks it.
void CancelShownDialogs()
{
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible()) dialog->reject();
    }
}

// The handles of threads left by EndAll: never closed (closing joins), and
// kept reachable so that leak checkers see them as held.
std::mutex g_LeftDlgThreadsLock;
std::vector<HANDLE>* g_LeftDlgThreads = new std::vector<HANDLE>;  // guarded by g_LeftDlgThreadsLock
}  // namespace

bool CDlgThreads::Ending() { return g_DlgThreadsEnding.load() > 0; }

bool CDlgThreads::Start(std::function<void()> selector, std::function<void()> after, std::function<void()> askToEnd)
{
    std::function<void()> mine;
    {
        std::lock_guard<std::mutex> lock(g_DlgThreadSelectorLock);
        g_DlgThreadSelector = std::move(selector);
        mine = g_DlgThreadSelector;
    }
    if (!mine && !after) return false;
    struct Record {
        std::function<void()> selector, after;
        std::shared_ptr<std::atomic<bool>> done;
    };
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto rec = std::make_unique<Record>(Record{std::move(mine), std::move(after), done});
    auto proc = [](void* arg) -> void* {
        std::shared_ptr<std::atomic<bool>> done;
        {
            std::unique_ptr<Record> r(static_cast<Record*>(arg));
            if (r->selector) r->selector();
            if (r->after) r->after();
            done = std::move(r->done);
        }
        // Set before the wake, so an EndAll woken by it sees the end.
        *done = true;
        PostToMainThread([] {});
        return nullptr;
    };
    std::lock_guard<std::mutex> lock(m_Lock);
    ReapLocked();
    HANDLE h = CreateJoinableThread(proc, rec.get());
    if (!h) return false;  // the record (and what it holds) goes here
    rec.release();         // the thread's now
    m_Running.push_back(Running{h, std::move(done), std::move(askToEnd)});
    return true;
}

void CDlgThreads::ReapLocked()
{
    std::erase_if(m_Running, [](const Running& r) {
        if (!r.done->load()) return false;
        CloseHandle(r.thread);  // joins: at most the thread's wake call is left
        return true;
    });
}

size_t CDlgThreads::Count()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ReapLocked();
    return m_Running.size();
}

void CDlgThreads::JoinAll()
{
    // Joined outside the lock: an ending thread may start the next dialog
    // thread; those started meanwhile are taken in the next round.
    for (;;) {
        std::vector<Running> taken;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Running.empty()) return;
            taken.swap(m_Running);
        }
        for (const Running& r : taken) CloseHandle(r.thread);  // joins
    }
}

size_t CDlgThreads::EndAll(uint32_t deadlineMs, const char* who)
{
    // Nothing of the program runs after its event loop unless a thread
    // needs it.
    if (Count() == 0) return 0;
    ++g_DlgThreadsEnding;
    // Wakes the wait below at the deadline (the timer's own word, not a
    // clock reading: a timer may fire a little early); each thread's end
    // wakes it too.
    bool timedOut = false;
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    deadlineTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadlineTimer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    deadlineTimer.start(static_cast<int>(std::min<uint32_t>(deadlineMs, INT32_MAX)));
    std::vector<std::function<void()>> asks;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const Running& r : m_Running)
            if (r.askToEnd) asks.push_back(r.askToEnd);
    }
    for (const auto& ask : asks) ask();
    CancelShownDialogs();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            ReapLocked();
            if (m_Running.empty()) break;
        }
        if (timedOut) break;
        // The threads' waits on the main thread (a dialog, an operation) run
        // here; a dialog they show now is cancelled at once (Ending).
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    std::vector<Running> left;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        left.swap(m_Running);
    }
    if (!left.empty()) {
        std::fprintf(stderr, "%s: %zu dialog thread(s) did not end within %u ms of the quit; left running\n", who,
                     left.size(), deadlineMs);
        std::lock_guard<std::mutex> lock(g_LeftDlgThreadsLock);
        for (const Running& r : left) g_LeftDlgThreads->push_back(r.thread);
    }
    --g_DlgThreadsEnding;
    return left.size();
}

CDlgThreads& ProgramDlgThreads()
{
    static CDlgThreads threads;
    return threads;
}

bool MyModalDialog::startDlgThread(MyBaseView* view, std::function<void()> selector)
{
    m_MyBaseView = view;
    m_CloseDisabled = true;
    if (view) view->setM_DisableView(true);
    // The thread holds a shared dialog until endDlgThread has run.
    std::shared_ptr<MyModalDialog> keep = weak_from_this().lock();
    const bool started = StartDlgThread(std::move(selector), [keep, dlg = this] {
        dlg->exeMainThreadOperationWithWait([dlg] { dlg->endDlgThread(); });
    });
    if (!started) {
        // Nothing will run endDlgThread: unlock what was locked for the thread.
        m_CloseDisabled = false;
        if (view) view->setM_DisableView(false);
        return false;
    }
    return true;
}

void MyModalDialog::endDlgThread()
{
    m_CloseDisabled = false;
    if (m_Window) {
        // Nudge the frame so the window system redraws it after the locked
        // period, keeping the size it had.
        QRect g = m_Window->geometry();
        m_Window->setGeometry(g.x(), g.y(), g.width(), g.height() + 1);
        m_Window->setGeometry(g);
        RaiseWindow(m_Window);
    }
    if (m_MyBaseView) m_MyBaseView->setM_DisableView(false);
}
