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
class CDlgThreads {
public:
    CDlgThreads() = default;
    ~CDlgThreads() { JoinAll(); }
    CDlgThreads(const CDlgThreads&) = delete;
    CDlgThreads& operator=(const CDlgThreads&) = delete;

    // Puts `selector` in the program's slot and runs the slot's copy on a
    // new thread, then `after` (the starter's own ending). false when the
    // system would not start it (neither runs).
    bool Start(std::function<void()> selector, std::function<void()> after = {});
    // Threads started and not yet ended.
    size_t Count();
    // Waits for every thread's end. Not from one of its own threads.
    void JoinAll();

private:
    void ReapLocked();

    // The program's thread start (its stack size), joinable: the handles of
    // the threads not yet joined.
    std::mutex m_Lock;  // guards m_Handles
    std::vector<HANDLE> m_Handles;
};
// The program's dialog threads, joined at the program's end. Every dialog
// thread of the programs starts here.
CDlgThreads& ProgramDlgThreads();
inline bool StartDlgThread(std::function<void()> selector, std::function<void()> after = {})
{
    return ProgramDlgThreads().Start(std::move(selector), std::move(after));
}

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
