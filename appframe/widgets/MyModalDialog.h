#pragma once
// MyModalDialog: base of every dialog of the window programs.
//
// A dialog object is a controller; its window (a QDialog) is built on the
// main thread on the first run ("loaded") and reused afterwards. The same
// dialog runs in either presentation chosen at run time:
//  - modal: an application-modal loop; doModal returns the ending code;
//  - modeless: a child window of the parent. Started on the main thread,
//    doModeless returns 0 at once; started on a worker thread, it blocks
//    until an ending method runs and returns that method's code.
// Either can be started from any thread: from a worker the window work is
// carried to the main thread and the worker waits.
//
// Ending methods (okEnd 1, okEnd(code), cancelEnd 0, cancelEnd1 -1) run on
// the main thread (buttons). Closing the window or pressing Esc goes through
// windowWillClose(), which calls the dialog's own cancelEnd().
//
// Create dialogs with std::make_shared: a modeless dialog kept on screen is
// kept alive by g_ModelessDlg.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "winport.h"

class QDialog;
class QWidget;
class MyBaseView;
class MyModalDialog;

namespace detail {
class MyDialogWindow;
}

// Number of dialogs the main thread is showing (raised when a run shows its
// window, lowered when it ends). Screnvo holds back global actions while
// it is not 0.
extern std::atomic<int> g_DialogCount;
// The first dialog shown modeless since the slot was emptied; keeps it alive.
extern std::shared_ptr<MyModalDialog> g_ModelessDlg;
// The method the dialog thread being started runs. One slot per program,
// shared with the view-level starters; the starter copies it into the new
// thread's own record, so a later starter cannot change what an earlier
// thread runs.
extern std::function<void()> g_DlgThreadSelector;
extern std::mutex g_DlgThreadSelectorLock;

// Dialog threads with an owner: each runs its selector to the end, and the
// owner joins every one still running when it ends (a start also joins the
// ones that have ended).
//
// A dialog thread's work often waits on the main thread (a dialog shown
// there, an operation run there), so the program's end cannot simply join:
// the main thread ends them with EndAll, which asks each to finish and
// serves the main-thread calls they wait for, within a deadline.
//
// Threads that may outlive their owner (each named when it is left):
//  - a dialog thread that has not ended within EndAll's deadline: it waits
//    on something the program's end cannot cancel (a file operation on a
//    hung network mount, a peer that does not answer). Joining it would
//    hang the quit; it is logged, left, and ends with the process.
class CDlgThreads {
public:
    CDlgThreads() = default;
    // Joins the threads not left by EndAll.
    ~CDlgThreads() { JoinAll(); }
    CDlgThreads(const CDlgThreads&) = delete;
    CDlgThreads& operator=(const CDlgThreads&) = delete;

    // Puts `selector` in the program's slot and runs the slot's copy on a
    // new thread, then `after` (the starter's own ending). `askToEnd` (any
    // thread, possibly after the thread has ended; it must not block) is
    // called by EndAll to make a thread that waits on something of its own
    // finish. false when the system would not start it (nothing runs).
    bool Start(std::function<void()> selector, std::function<void()> after = {}, std::function<void()> askToEnd = {});
    // Threads started and not yet ended.
    size_t Count();
    // Waits for every thread's end (left ones excepted). Not from one of its
    // own threads, and not while one may wait on the main thread.
    void JoinAll();
    // The program's end. Main thread, while the application object exists.
    // Asks every thread to finish (askToEnd, and the dialogs on screen are
    // cancelled as if closed), runs the main thread's queued calls while it
    // waits, and joins each thread that ends within `deadlineMs`. Those
    // still running then are left (logged under `who`) and no longer
    // joined. Returns how many were left.
    size_t EndAll(uint32_t deadlineMs, const char* who);
    // True while EndAll runs on some owner: a dialog shown then is cancelled.
    static bool Ending();

private:
    struct Running {
        HANDLE thread;
        // Set by the thread when its work is done (before its wake call).
        std::shared_ptr<std::atomic<bool>> done;
        std::function<void()> askToEnd;
    };
    void ReapLocked();

    // The program's thread start (its stack size), joinable: the threads
    // not yet joined.
    std::mutex m_Lock;  // guards m_Running
    std::vector<Running> m_Running;
};
// The program's dialog threads. Every dialog thread of the programs starts
// here; each program's main ends them with EndProgramDlgThreads after its
// event loop, while the objects their work uses still exist.
CDlgThreads& ProgramDlgThreads();
inline bool StartDlgThread(std::function<void()> selector, std::function<void()> after = {},
                           std::function<void()> askToEnd = {})
{
    return ProgramDlgThreads().Start(std::move(selector), std::move(after), std::move(askToEnd));
}
// How long a program's quit waits for its dialog threads.
constexpr uint32_t kDlgThreadsEndMs = 5000;
inline size_t EndProgramDlgThreads(const char* who) { return ProgramDlgThreads().EndAll(kDlgThreadsEndMs, who); }

// True exactly for the modal dialog style (4). Callers on worker threads pass
// it as the useModal flag of doDialog and the modal flag of message boxes.
// The dialog style that runs every dialog modal.
constexpr int kModalDialogStyle = 4;
bool IsModalDialogStyle(int style);

// Tests shorten the 10000 ms wait of exeMainThreadOperationWithWait.
void SetMainThreadWaitMsForTest(uint32_t ms);

class MyModalDialog : public std::enable_shared_from_this<MyModalDialog> {
public:
    MyModalDialog();
    virtual ~MyModalDialog();
    MyModalDialog(const MyModalDialog&) = delete;
    MyModalDialog& operator=(const MyModalDialog&) = delete;

    // Runs. Any thread. Results are the ending codes.
    int64_t doModal(QWidget* parent, const QString& nibName);
    virtual int64_t doModal(QWidget* parent);
    int64_t doModeless(QWidget* parent, const QString& nibName);
    virtual int64_t doModeless(QWidget* parent);
    // doModal or doModeless with the class name as nib name.
    virtual int64_t doDialog(QWidget* parent, bool useModal);

    // Main-thread halves of a run started by a worker.
    int64_t doModal_multithread();
    int64_t doModeless_multithread();

    // Ending methods (main thread).
    virtual void okEnd();
    virtual void okEnd(int code);
    virtual void cancelEnd();
    virtual void cancelEnd1();
    // The window was closed by the user (close button or Esc).
    virtual void windowWillClose();
    // The desktop's theme changed while the window is loaded.
    virtual void themeChanged() {}

    // Runs op on the main thread and waits for it at most 10000 ms. On the
    // main thread op runs at once. A late op still runs; its completion
    // touches only an event that it shares with the waiter.
    void exeMainThreadOperationWithWait(const std::function<void()>& op);

    // Starts a dialog thread (StartDlgThread) that runs `selector` (the dialog's
    // work: message boxes, further dialogs, file work) while the dialog's
    // close button and `view` are locked; then endDlgThread runs on the
    // main thread. Main thread. false when the system would not start the
    // thread: `selector` did not run, nothing stays locked, and the caller
    // tells the user (the work was not done).
    bool startDlgThread(MyBaseView* view, std::function<void()> selector);
    void endDlgThread();

    // Properties. Threads: the atomics are read and written from any
    // thread; m_NibName (and m_Parent) are set by the thread that starts a
    // run before it hands the run to the main thread and waits, which orders
    // them; everything else is the main thread's.
    QWidget* m_ParentWindow() const { return m_Parent.data(); }
    QString m_NibName;
    std::atomic<int64_t> m_Stat{0};
    QDialog* m_MyWindow() const;
    QDialog* window();  // loads the window (main thread only)
    bool isWindowLoaded() const { return !m_Window.isNull(); }
    bool closeButtonEnabled() const { return !m_CloseDisabled; }

    std::atomic<tagMyHandleObj*> m_ModelessHandle{nullptr};
    std::atomic<int64_t> m_ModelessResult{0};
    MyBaseView* m_MyBaseView = nullptr;
    std::atomic<tagMyHandleObj*> m_WaitHandle{nullptr};

protected:
    // Builds the window's controls (the "nib"). Called once, on the main
    // thread, with the new window.
    virtual void loadNib(QDialog* window) = 0;
    // Called after loadNib, as a nib's objects are woken.
    virtual void awakeFromNib() {}
    // Called after the window has loaded: places it; subclasses add to it.
    virtual void windowDidLoad();
    // The class name, used as the nib name.
    virtual QString className() const = 0;

public:
    void centreWindow();

private:
    friend class detail::MyDialogWindow;
    void setParentWindow(QWidget* parent);
    void loadOrRaise();
    void finishEnd(int code);

    QPointer<QWidget> m_Parent;
    // Guarded: a parent window deletes its child windows with itself.
    QPointer<detail::MyDialogWindow> m_Window;
    bool m_ModelessOnMain = false;  // a modeless run started on the main thread is showing
    std::shared_ptr<MyModalDialog> m_SelfWhileShown;
    bool m_CloseDisabled = false;
};
