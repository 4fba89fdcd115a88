#include "MyModalDialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "FrameworkServices.h"
#include "MainQueue.h"
#include "MyBaseView.h"

std::atomic<int> g_DialogCount{0};
std::shared_ptr<MyModalDialog> g_ModelessDlg;
std::function<void()> g_DlgThreadSelector;
std::mutex g_DlgThreadSelectorLock;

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

bool CDlgThreads::Start(std::function<void()> selector, std::function<void()> after)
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
    };
    auto rec = std::make_unique<Record>(Record{std::move(mine), std::move(after)});
    auto proc = [](void* arg) -> void* {
        std::unique_ptr<Record> r(static_cast<Record*>(arg));
        if (r->selector) r->selector();
        if (r->after) r->after();
        return nullptr;
    };
    std::lock_guard<std::mutex> lock(m_Lock);
    ReapLocked();
    HANDLE h = CreateJoinableThread(proc, rec.get());
    if (!h) return false;  // the record (and what it holds) goes here
    rec.release();         // the thread's now
    m_Handles.push_back(h);
    return true;
}

void CDlgThreads::ReapLocked()
{
    std::erase_if(m_Handles, [](HANDLE h) {
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(h);  // at most the thread's last instructions are left
        return true;
    });
}

size_t CDlgThreads::Count()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ReapLocked();
    return m_Handles.size();
}

void CDlgThreads::JoinAll()
{
    // Joined outside the lock: an ending thread may start the next dialog
    // thread; those started meanwhile are taken in the next round.
    for (;;) {
        std::vector<HANDLE> taken;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Handles.empty()) return;
            taken.swap(m_Handles);
        }
        for (HANDLE h : taken) CloseHandle(h);  // joins
    }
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
