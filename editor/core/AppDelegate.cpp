/*
 * Runs the editor window from launch to quit: it sets up shared handles and settings, lays out the
 * control bar and preview, switches between normal, simple and full-screen display, and starts the
 * command and dialog threads. Launch goes through initProperty, the settings, the launch document
 * and then launchBlock, and each step relies on what the earlier ones set. Display changes end in
 * windowDidResize, which has ComputeEditorLayout pick the rectangles and applyLayout hand them to
 * the host. Settings live in EditorState().m_Config and are passed on with PublishEditorConfig
 * after a change. The quit stops the operation, ends the dialog threads, saves the settings and
 * joins the command thread last, in that order.
 */
#include "AppDelegate.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "AvfClipReader.h"
#include "AviFile.h"
#include "Bilateral.h"
#include "BmpUtil.h"
#include "CommandThread.h"
#include "EditorSound.h"
#include "EditorState.h"
#include "FrameworkServices.h"
#include "Que.h"
#include "RingBuf.h"
#include "SysUtil.h"
#include "TelopPic.h"
#include "ThreadJoin.h"
#include "TransitionReader.h"
#include "ZemExport.h"
#include "ZoomArea.h"

namespace zemcut {

namespace {

// How long the quit waits for the command thread's end between two rounds of
// main-thread events (the thread's own waits on the main thread run there).
constexpr uint32_t kCmdThreadEventSliceMs = 5;

// Returns an empty string rather than null when HOME is unset, so the result can go straight into
// "%s" and the path builder.
const char* HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

}  // namespace

// Pure calculation from the content size, with no host calls. Full screen wins when both flags are
// set. The bar always gets the bottom kControlBarHeight rows; in full screen and simple display
// the preview runs underneath it over the whole area.
tagEditorLayout ComputeEditorLayout(int cx, int cy, bool fullScreen, bool fullWindow)
{
    tagEditorLayout l;
    l.bar = {0, cy - kControlBarHeight, cx, kControlBarHeight};
    if (fullScreen) {
        l.level = 0;
        l.preview = {0, 0, cx, cy};
        l.barVisible = true;
        l.focus = EditorFocus::ControlBar;
    } else if (fullWindow) {
        l.level = 25;
        l.preview = {0, 0, cx, cy};
        l.barVisible = false;
        l.focus = EditorFocus::Preview;
    } else {
        l.level = 0;
        // Clamped so that a window lower than the bar gives a preview of height 0, not a negative
        // one.
        l.preview = {0, 0, cx, cy > kControlBarHeight ? cy - kControlBarHeight : 0};
        l.barVisible = true;
        l.focus = EditorFocus::ControlBar;
    }
    return l;
}

// Looks only at the last four characters, ignoring case: for "a.mvl" n is 5 and e points at index
// 1, ".mvl". A null path counts as length 0 and gives false, as does any name shorter than four
// characters.
bool IsMovieListName(const char* path)
{
    size_t n = path ? std::strlen(path) : 0;
    if (n < 4) return false;
    const char* e = path + n - 4;
    // The casts matter because toupper is undefined for negative values, which bytes of non-ASCII
    // file names can be where char is signed.
    return e[0] == '.' && std::toupper(static_cast<unsigned char>(e[1])) == 'M' &&
           std::toupper(static_cast<unsigned char>(e[2])) == 'V' &&
           std::toupper(static_cast<unsigned char>(e[3])) == 'L';
}

AppDelegate::AppDelegate(IEditorHost* host) : m_PreviewSettings(EditorState().m_PublishedConfig), m_Host(host)
{
    m_Sound = std::make_unique<CSound>();
    InstallZoomStep(this);
    InstallTelopPicStep(this);
    m_ZEMEncode = [this](const char* path) { return StartZemExport(*this, path); };
}

// Threads go first, then the steps registered with this object, then the memory and handles they
// used. Moving a release above the joins would pull data from under a running thread.
AppDelegate::~AppDelegate()
{
    // Launched but never quit (a script that stops early): the command
    // thread still waits for its next command, so it is told to end and
    // joined before what it uses goes.
    if (m_CmdThread) {
        if (EditorState().m_CmdQue) EditorState().m_CmdQue->SetContent(nullptr);
        JoinThreadLogged(&m_CmdThread, 5000, "ZEMCut command thread");
        m_CmdThreadRunning = false;
    }
    if (m_PlayStat == 1 && EditorState().m_DrawQue) playStop(false);
    // A running export or cut ends first: it uses what follows frees.
    m_OperationThreads.JoinAll();
    RemoveZoomStep(this);
    RemoveTelopPicStep(this);
    closeReaders();
    FreeTelopPicItems(m_TelopPic.items, m_TelopPic.num);
    delete[] m_ZoomArea.items;
    // Only the events are closed per slot: each slot's m_Mutex is the same m_EncodeMutex handle,
    // which is closed once below.
    for (tagEncodeParam& slot : m_EncodeParam) CloseHandle(slot.m_Event);
    // Unregistered before the reset, so the noise step never holds a pointer to a freed filter.
    if (m_Bilateral) RegisterBilateralNoiseStep(nullptr);
    m_Bilateral.reset();
    CloseHandle(m_EncodeMutex);
    CloseHandle(m_Mutex);
    // Cleared only if it still points here; a delegate initialised later may have put itself
    // there.
    if (EditorState().m_AppDelegate == this) EditorState().m_AppDelegate = nullptr;
}

// May run more than once: the plain state is reset on each call, while the handles and the filter
// are made on the first call only, guarded by m_PropertyDone, so a second call does not leak them.
void AppDelegate::initProperty()
{
    CBmpUtil::YV12CommandThread_Start();
    EditorState().m_AppDelegate = this;
    m_HiDpiRatio = m_Host->BackingScale();
    m_InitEnd = false;
    m_FullWindow = false;
    m_UseMixingAudio = 0;
    m_InOperation = 0;
    m_GotoCmdWaitNum = 0;
    m_AVFObj = nullptr;
    m_VFObj = nullptr;
    m_AudioSec = 0.0;
    m_PlayStat = 3;
    if (!m_PropertyDone) {
        m_Mutex = CreateMutex();
        m_EncodeMutex = CreateMutex();
        for (tagEncodeParam& slot : m_EncodeParam) {
            slot.m_Event = CreateEvent1(nullptr, 0, 0, nullptr);
            // All slots share one mutex, so taking it through any slot shuts out the workers of
            // the others.
            slot.m_Mutex = m_EncodeMutex;
        }
        m_Bilateral = std::make_unique<CBilateralFilter>(m_Mutex);
        RegisterBilateralNoiseStep(m_Bilateral.get());
        m_PropertyDone = true;
    }
    m_AudioTrackPath[0] = '\0';
    m_OutputPath[0] = '\0';
    m_ProgressStr[0] = '\0';
    std::snprintf(m_WorkDir, sizeof(m_WorkDir), "%s", HomeFolder());
    m_EncodeTempFileName = "ZEMCutTmp";
    m_ModelessDlgExist = false;
}

// initProperty has to come first, since it registers this object in EditorState and reads the
// backing scale copied below. The settings must be loaded before m_NoAppNap and m_ForceRotation
// are read from them.
void AppDelegate::applicationDidFinishLaunching()
{
    initProperty();
    EditorState().m_SoundRingBuf->AllocBuf(kSoundRingBytes);
    loadOrDefaultConfig();
    if (EditorState().m_Config.m_NoAppNap) BeginBackgroundActivity();
    EditorState().m_ForceRotation = EditorState().m_Config.m_ForceRotation;
    AppControllerState().hiDpiRatio = m_HiDpiRatio;
    // The settings come before the document, so the reader's crop and the
    // preview's trimming size agree from the first frame.
    openLaunchDocument();
    launchBlock();
}

void AppDelegate::openLaunchDocument()
{
    if (!EditorState().m_LaunchDocFlag) return;
    if (IsMovieListName(EditorState().m_LaunchDocPath))
        listOpen(EditorState().m_LaunchDocPath);
    else
        fileOpen(EditorState().m_LaunchDocPath);
}

// Places and shows the window from the loaded settings, then starts the command thread. The
// closing windowDidResize does the first layout and sets m_InitEnd.
void AppDelegate::launchBlock()
{
    m_Host->SetMinimumSize(kNormalMinWidth, kNormalMinHeight);
    m_Host->SetWindowFrame({EditorState().m_Config.m_WindowX, EditorState().m_Config.m_WindowY,
                            EditorState().m_Config.m_WindowCX, EditorState().m_Config.m_WindowCY});
    setControlWndText();
    m_Host->ShowWindowInFront();
    if (EditorState().m_Config.m_FullScreen) {
        // Stores the windowed frame before the toggle, while the window still has that size.
        windowWillEnterFullScreen();
        m_Host->ToggleFullScreen();
    }
    // Set before the thread exists because the thread clears it when it ends; set afterwards, it
    // could overwrite the false of a thread that had already finished.
    m_CmdThreadRunning = true;
    m_CmdThread = CreateJoinableThread(CommandThreadEntry, this);
    if (!m_CmdThread) {
        m_CmdThreadRunning = false;
        std::fprintf(stderr, "ZEMCut: the command thread could not be started\n");
    }
    m_Host->ResetControlBarResources();
    windowDidResize();
}

void* AppDelegate::CommandThreadEntry(void* arg)
{
    auto* self = static_cast<AppDelegate*>(arg);
    CommandThreadProc(EditorState().m_CmdQue, *self);
    self->m_CmdThreadRunning = false;
    return nullptr;
}

void AppDelegate::commandTaken(int32_t cmd, int32_t arg)
{
    if (m_CommandObserver) m_CommandObserver(cmd, arg);
}

// Returns true only after asking the host to quit. A running operation refuses the close and is
// reported through m_ShouldCloseDialog, or on stderr when no such dialog is set.
bool AppDelegate::windowShouldClose()
{
    // A dialog thread still uses the window; its end allows closing again.
    if (m_ModelessDlgExist) return false;
    if (m_InOperation) {
        if (m_ShouldCloseDialog)
            m_ShouldCloseDialog();
        else
            std::fprintf(stderr, "ZEMCut: an operation is running; stop it before quitting\n");
        return false;
    }
    m_Host->RequestQuit();
    return true;
}

void AppDelegate::ExeTerminate() { m_Host->RequestQuit(); }

// Bookkeeping of the dialog threads a host has started. The main thread owns the list; each thread
// shares only its done flag, its id and the Ends block, all through shared_ptr, so neither side
// depends on the other's copy staying alive.
struct IEditorHost::DlgThreadList {
    // Shared with each thread, which marks its end here and wakes the quit.
    struct Ends {
        std::mutex lock;  // guards every Running::done and Running::id
        std::condition_variable ended;
    };
    struct Running {
        HANDLE thread = nullptr;
        std::shared_ptr<bool> done;
        std::shared_ptr<std::thread::id> id;  // set by the thread as it begins
    };
    std::shared_ptr<Ends> ends = std::make_shared<Ends>();
    std::vector<Running> running;  // main thread only

    ~DlgThreadList()
    {
        // Waits without holding ends->lock, which the threads still need in order to mark their
        // end.
        for (Running& r : running) CloseHandle(r.thread);  // joins
    }
    // Joins the threads that have ended.
    void Reap()
    {
        // Handles are collected under the lock but joined after it is released, so other threads
        // can mark their ends while a join waits.
        std::vector<HANDLE> finished;
        {
            std::lock_guard<std::mutex> lock(ends->lock);
            std::erase_if(running, [&](const Running& r) {
                if (!*r.done) return false;
                finished.push_back(r.thread);
                return true;
            });
        }
        for (HANDLE h : finished) CloseHandle(h);  // joins: at most the thread's return is left
    }
};

// Runs selector and then after on a new thread. Ended threads are reaped at each start, so the
// list does not keep growing over a session. On false neither function has run.
bool IEditorHost::StartDlgThread(std::function<void()> selector, std::function<void()> after)
{
    if (!m_DlgThreads) m_DlgThreads = std::make_shared<DlgThreadList>();
    m_DlgThreads->Reap();
    struct Record {
        std::function<void()> selector, after;
        std::shared_ptr<DlgThreadList::Ends> ends;
        std::shared_ptr<bool> done;
        std::shared_ptr<std::thread::id> id;
    };
    auto done = std::make_shared<bool>(false);
    auto id = std::make_shared<std::thread::id>();
    auto rec = std::make_unique<Record>(Record{std::move(selector), std::move(after), m_DlgThreads->ends, done, id});
    auto proc = [](void* arg) -> void* {
        // The thread takes ownership of the record here, which pairs with rec.release() in the
        // starter.
        std::unique_ptr<Record> r(static_cast<Record*>(arg));
        {
            std::lock_guard<std::mutex> lock(r->ends->lock);
            *r->id = std::this_thread::get_id();
        }
        if (r->selector) r->selector();
        if (r->after) r->after();
        // A reference of its own, because r.reset() below drops the record's one and the notify
        // still needs the condition variable.
        std::shared_ptr<DlgThreadList::Ends> ends = r->ends;
        {
            std::lock_guard<std::mutex> lock(ends->lock);
            *r->done = true;
        }
        r.reset();  // what the functions held goes on this thread, before the end is seen joined
        ends->ended.notify_all();
        return nullptr;
    };
    // The record stays owned by rec until the thread is known to exist, so a failed start frees it
    // and a successful one does not free it twice.
    HANDLE h = CreateJoinableThread(proc, rec.get());
    if (!h) return false;  // the record (and what it holds) goes here
    rec.release();         // the thread's now
    // Uses the local done and id, not the record's: the thread may already have finished and
    // deleted the record.
    m_DlgThreads->running.push_back({h, std::move(done), std::move(id)});
    return true;
}

// Waits without limit for the dialog threads; warnMs only sets when a single warning is printed.
// With 5000, the loop checks in slices of up to 10 ms, warns once after about 5 seconds and goes
// on waiting and handling events.
void IEditorHost::EndDlgThreads(uint32_t warnMs, const char* who)
{
    if (!m_DlgThreads) return;
    DlgThreadList& list = *m_DlgThreads;
    DlgThreadList::Ends& ends = *list.ends;
    // The caller's own entry is left out of the wait, since a thread waiting here could never
    // reach its own end.
    const auto self = std::this_thread::get_id();
    // Between two rounds of the host's events: a thread waiting on the main
    // thread goes on once they are handled.
    constexpr auto kEventSlice = std::chrono::milliseconds(10);
    const auto warnAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(warnMs);
    bool warned = false;
    for (;;) {
        bool waiting = false;
        {
            std::unique_lock<std::mutex> lock(ends.lock);
            auto allEnded = [&] {
                for (const DlgThreadList::Running& r : list.running)
                    if (!*r.done && *r.id != self) return false;
                return true;
            };
            // wait_for returns the predicate's value, so false means the slice ran out with a
            // thread still running.
            waiting = !ends.ended.wait_for(lock, kEventSlice, allEnded);
        }
        // Must follow the block above: Reap takes the same non-recursive mutex and would deadlock
        // inside it.
        list.Reap();
        if (!waiting) return;
        if (!warned && std::chrono::steady_clock::now() >= warnAt) {
            std::fprintf(stderr, "%s: a dialog thread did not end within %u ms of the quit; waiting for it\n",
                         who ? who : "dialog threads", warnMs);
            warned = true;
        }
        ProcessEvents();
    }
}

// Allows one dialog thread at a time: returns false while m_ModelessDlgExist is set or when
// selector is empty. The flag is cleared by a block posted to the main thread, so it stays set
// until that block has run, not merely until the selector returns.
bool AppDelegate::startDlgThread(std::function<void()> selector)
{
    if (m_ModelessDlgExist || !selector) return false;
    m_ModelessDlgExist = true;
    // The thread runs its own copy: a later starter may replace what the
    // host keeps.
    std::function<void()> mine = m_Host->DlgThreadStarting(std::move(selector));
    const bool started = m_Host->StartDlgThread(std::move(mine), [this] {
        // Posted after every block the thread posted, so those run first.
        m_Host->PostToMain([this] {
            m_ModelessDlgExist = false;
            m_Host->DlgThreadEnded();
            endDlgThread();
        });
    });
    // Without a thread the completion lambda never runs, so the flag and the host's starting state
    // are undone here. Otherwise no dialog could be started again and windowShouldClose would keep
    // refusing.
    if (!started) {
        m_ModelessDlgExist = false;
        m_Host->DlgThreadEnded();
        return false;
    }
    return true;
}

void AppDelegate::endDlgThread()
{
    m_ModelessDlgExist = false;
    if (!m_Host->IsFullScreen()) {
        // One point taller and back: the window lays itself out again.
        tagWindowFrame f = m_Host->WindowFrame();
        tagWindowFrame taller = f;
        taller.cy += 1;
        m_Host->SetWindowFrame(taller);
        m_Host->SetWindowFrame(f);
    }
    m_Host->ShowWindowInFront();
}

// Normal and simple display each keep their own frame in the settings. The argument must name the
// mode the window is in now, so callers switching modes store before they change the frame.
void AppDelegate::storeFrame(bool fullWindow)
{
    tagWindowFrame f = m_Host->WindowFrame();
    if (fullWindow) {
        EditorState().m_Config.m_FullWindowX = f.x;
        EditorState().m_Config.m_FullWindowY = f.y;
        EditorState().m_Config.m_FullWindowCX = f.cx;
        EditorState().m_Config.m_FullWindowCY = f.cy;
    } else {
        EditorState().m_Config.m_WindowX = f.x;
        EditorState().m_Config.m_WindowY = f.y;
        EditorState().m_Config.m_WindowCX = f.cx;
        EditorState().m_Config.m_WindowCY = f.cy;
    }
    PublishEditorConfig();
}

// Anything that can still use the window or the readers is stopped before the settings are
// written. The command thread is told to end early but joined last, so it can finish while the
// other steps run.
void AppDelegate::applicationWillTerminate()
{
    if (m_ModelessDlgExist) {
        m_Host->CloseModelessDialog();
        m_ModelessDlgExist = false;
    }
    m_StopReq = true;
    // The wait is bounded by m_OperationStopLimit; when it runs out the quit is only logged and
    // carries on.
    if (!m_InOperation.WaitClear(m_OperationStopLimit))
        std::fprintf(stderr, "ZEMCut: the running operation did not stop before the quit\n");
    EditorState().m_CmdQue->SetContent(nullptr);
    // A job thread of a host without the program's dialog threads ends
    // before the objects it uses.
    constexpr uint32_t kDlgThreadQuitWarnMs = 5000;
    m_Host->EndDlgThreads(kDlgThreadQuitWarnMs, "ZEMCut");
    // The readers end with the window, not after it.
    playStop(false);
    const bool fullScreen = m_Host->IsFullScreen();
    // In full screen the current frame is not the windowed one, so the frame stored on entering is
    // kept.
    if (!fullScreen) storeFrame(m_FullWindow);
    EditorState().m_Config.m_FullScreen = fullScreen ? 1 : 0;
    // The reverse of the copy in loadOrDefaultConfig: changes made through the framework's dialogs
    // live in its own record and would be lost if not fetched before saveConfig.
    const tagFrameworkSettings& fw = FrameworkSettings();
    EditorState().m_Config.m_WindowStyle = fw.dialogStyle;
    EditorState().m_Config.m_CustomColor = fw.customColor;
    EditorState().m_Config.m_NoAppNap = fw.appNap;
    // A list dropped just before keeps its settings in the file even when
    // the block that hands them to the record is still queued.
    TakeEditorConfigHandOver();
    PublishEditorConfig();
    saveConfig();
    // The command thread may be showing a message on the main thread: events
    // are handled until it has ended (joined), so nothing runs on freed
    // objects.
    JoinThreadHandlingEvents(&m_CmdThread, kCmdThreadEventSliceMs, 5000, "ZEMCut command thread",
                             [this] { m_Host->ProcessEvents(); });
}

// Publishes and sets m_ConfigLoaded even when the read fails; callers must look at the result,
// where nonzero makes loadOrDefaultConfig use the defaults.
int AppDelegate::loadConfig()
{
    int rc = ReadConfigFile(ConfigFilePath(HomeFolder()), EditorState().m_Config);
    PublishEditorConfig();
    m_ConfigLoaded = true;
    return rc;
}

int AppDelegate::saveConfig() { return WriteConfigFile(ConfigFilePath(HomeFolder()), EditorState().m_Config); }

void AppDelegate::setDefaultConfig()
{
    tagScreenRect s = m_Host->PrimaryScreen();
    MakeDefaultConfig(EditorState().m_Config, s.cx, s.cy);
    PublishEditorConfig();
}

// Returns the result of the read, so a nonzero value still leaves usable settings behind: the
// defaults, sized to the primary screen.
int AppDelegate::loadOrDefaultConfig()
{
    int rc = loadConfig();
    if (rc != 0) setDefaultConfig();
    tagScreenRect s = m_Host->PrimaryScreen();
    // Runs on loaded and default settings alike, and is given all screens as well as the primary
    // one's size. Its changes are why the settings are published again below.
    for (const std::string& name : RepairConfig(EditorState().m_Config, s.cx, s.cy, m_Host->Screens()))
        std::fprintf(stderr, "ZEMCut: settings field %s was out of range; its default is used\n", name.c_str());
    PublishEditorConfig();
    // The framework's dialogs read these from its own record; the quit
    // copies them back before saving.
    tagFrameworkSettings& fw = FrameworkSettings();
    fw.dialogStyle = EditorState().m_Config.m_WindowStyle;
    fw.customColor = EditorState().m_Config.m_CustomColor;
    fw.appNap = EditorState().m_Config.m_NoAppNap;
    return rc;
}

void AppDelegate::applyLayout(const tagEditorLayout& l)
{
    m_Host->SetWindowLevel(l.level);
    m_Host->SetControlBarFrame(l.bar);
    m_Host->SetControlBarVisible(l.barVisible);
    m_Host->SetPreviewFrame(l.preview);
    m_Host->SetFocusTo(l.focus);
}

// The common end of the display changes, also called at launch. It asks the host for the actual
// size and mode rather than trusting the caller, so m_FullWindow must already be right when it is
// called.
void AppDelegate::windowDidResize()
{
    int cx = 0;
    int cy = 0;
    m_Host->ContentSize(cx, cy);
    const bool fullScreen = m_Host->IsFullScreen();
    if (fullScreen) {
        // Restarts the auto-hide clock at each resize, while the timer itself is started only if
        // it is not already running.
        m_AutoHide.tick = GetTickCount();
        if (!m_Host->FullScreenTimerRunning()) m_Host->StartFullScreenTimer();
    } else {
        m_Host->StopFullScreenTimer();
    }
    applyLayout(ComputeEditorLayout(cx, cy, fullScreen, m_FullWindow));
    // The full-screen layout has just shown the bar again, so both copies of the hide flag are
    // cleared; a stale true would tell the next timer step that the bar is still hidden.
    m_ControlHide = false;
    m_AutoHide.controlHide = false;
    m_InitEnd = true;
}

// Has to be called before ToggleFullScreen, while WindowFrame still gives the windowed frame.
void AppDelegate::windowWillEnterFullScreen() { storeFrame(m_FullWindow); }

// The new ratio is stored in both places before the bar's resources are rebuilt and the views
// redrawn, so nothing is drawn with the old scale.
void AppDelegate::windowDidChangeBackingProperties()
{
    m_HiDpiRatio = m_Host->BackingScale();
    AppControllerState().hiDpiRatio = m_HiDpiRatio;
    m_Host->ResetControlBarResources();
    m_Host->RedrawControlBar();
    m_Host->RedrawPreview();
    dispCurFrame();
}

// AutoHideStep makes the decision and keeps its state in m_AutoHide; the cases only carry it out
// on the host. Focus follows the bar: to it when shown, to the preview when hidden.
void AppDelegate::onFullScreenTimer()
{
    int px = 0;
    int py = 0;
    m_Host->PointerPosition(px, py);
    switch (AutoHideStep(m_AutoHide, px, py, m_Host->WindowFrame(), GetTickCount(), m_LButtonOn)) {
    case AutoHideAction::None: break;
    case AutoHideAction::ShowBar:
        m_Host->SetControlBarVisible(true);
        m_Host->SetFocusTo(EditorFocus::ControlBar);
        m_Host->InvalidatePreviewCursor();
        break;
    case AutoHideAction::FocusBar: m_Host->SetFocusTo(EditorFocus::ControlBar); break;
    case AutoHideAction::HideBar:
        m_Host->SetControlBarVisible(false);
        m_Host->SetFocusTo(EditorFocus::Preview);
        m_Host->InvalidatePreviewCursor();
        break;
    }
    m_ControlHide = m_AutoHide.controlHide;
}

// The normal frame is stored first, before anything moves. m_FullWindow must be set before
// windowDidResize, which chooses the layout by it.
void AppDelegate::enterSimpleDisplay()
{
    storeFrame(false);
    m_Host->SetControlBarVisible(false);
    // The same level as in ComputeEditorLayout and toggleFullScreenKeepingLevel; the three have to
    // agree.
    m_Host->SetWindowLevel(25);
    m_FullWindow = true;
    // The minimum is lifted before the frame is set, so a stored simple-display frame smaller than
    // the normal minimum can be applied.
    m_Host->SetMinimumSize(0, 0);
    m_Host->SetWindowFrame({EditorState().m_Config.m_FullWindowX, EditorState().m_Config.m_FullWindowY,
                            EditorState().m_Config.m_FullWindowCX, EditorState().m_Config.m_FullWindowCY});
    setControlWndText();
    windowDidResize();
}

// Mirror of enterSimpleDisplay: the simple frame is stored while it is still current, and the
// normal minimum returns only after the normal frame is in place, so it does not act on the small
// window.
void AppDelegate::leaveSimpleDisplay()
{
    storeFrame(true);
    m_Host->SetControlBarVisible(true);
    m_Host->SetWindowLevel(0);
    m_FullWindow = false;
    m_Host->SetWindowFrame({EditorState().m_Config.m_WindowX, EditorState().m_Config.m_WindowY,
                            EditorState().m_Config.m_WindowCX, EditorState().m_Config.m_WindowCY});
    m_Host->SetMinimumSize(kNormalMinWidth, kNormalMinHeight);
    setControlWndText();
    windowDidResize();
}

// Toggles both ways. The frame is stored only on the way in, since on the way out the window still
// has its full-screen size and would overwrite the stored one.
void AppDelegate::fullScreen()
{
    m_Host->SetWindowLevel(0);
    if (!m_Host->IsFullScreen()) windowWillEnterFullScreen();
    m_Host->ToggleFullScreen();
    windowDidResize();
}

// Differs from fullScreen in not dropping the level to 0 before the toggle; the frame is again
// stored only when entering.
void AppDelegate::toggleFullScreenKeepingLevel()
{
    if (!m_Host->IsFullScreen()) windowWillEnterFullScreen();
    m_Host->ToggleFullScreen();
    m_Host->SetWindowLevel(m_FullWindow ? 25 : 0);
    windowDidResize();
}

void AppDelegate::redrawControlBar() { m_Host->RedrawControlBar(); }

}  // namespace zemcut
