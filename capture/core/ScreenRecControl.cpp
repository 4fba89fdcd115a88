// The recording control: start, timers, limits and loop mode, end, and the
// sound router.

#include "ScreenRecControl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "CaptureState.h"
#include "FileTree.h"
#include "OutputFile.h"
#include "ScreenDisplays.h"
#include "ScreenRec.h"
#include "ScrenvoHost.h"
#include "SuspendComputer.h"
#include "winport.h"

namespace screnvo {

// Runs a recording from the settings dialog to the closed file and routes sound blocks to the
// recorder, the recording monitor and the delivery. Dialogs run on their own threads and post
// their results to the main thread, where timer 0 performs one delayed start or cancel and timer 1
// then checks limits, failures and statistics. A display start opens the capture first, then the
// recorder, then the sound; the end closes the capture before the recorder. m_StateLock guards the
// pointer to the state record against sound threads, and m_ControlLock guards the registered
// controller. In loop mode an end caused by a limit arms timer 0 again for the next file.
const char kRecWriteFailedAtStart[] = "出力ファイルへの書き込みに失敗しました\n画面収録は中止されました";
const char kRecCaptureStartFailed[] = "画面キャプチャーの開始処理に失敗しました\n画面収録は中止されました";
const char kRecWindowChanged[] = "ウインドウ状態が変化したため収録を終了しました";
const char kRecCaptureStopped[] = "画面キャプチャーが停止したため収録を終了しました";
const char kRecWriteFailed[] = "出力ファイルへの書き込みに失敗しました\n画面収録を終了しました";
const char kRecWindowPromptAudio[] =
    "収録対象のウインドウをクリックして下さい\n(Shiftキー付きで音声をウインドウアプリに制限)";
const char kRecWindowPrompt[] = "収録対象のウインドウをクリックして下さい";

namespace {

const char kSystemSoundName[] = "内部音声";
constexpr uint32_t kEventSleep = 0x736C6570;  // 'slep'
// The loop keeps this many files at least and at most (the options dialog's
// range); other stored values are taken into it, so the old-file list
// cannot overflow.
constexpr int kMaxFileNumLow = 2;
constexpr int kMaxFileNumHigh = 999;

tagCaptureControl& Control() { return CaptureState().m_Control; }

std::tm SystemLocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

}  // namespace

// Empty and negative counts are dropped before the cast, since -1 as uint32_t would become a
// length of 4,294,967,295 bytes.
void ScreenSoundSink(void*, const uint8_t* block, int32_t bytes)
{
    if (bytes > 0) xferSound(kSoundScreenRec, block, uint32_t(bytes));
}

// GetDateTimeString calls the clock while holding the same lock, so a clock must not call either
// of these two functions itself: the mutex is not recursive. An empty function brings back the
// system's local time.
void SetRecDateClock(std::function<std::tm()> clock)
{
    std::lock_guard<std::mutex> lock(Control().m_DateClockLock);
    Control().m_DateClock = std::move(clock);
}

// tm_year counts from 1900 and tm_mon from 0, hence the two additions. The zero padding gives 15
// characters for a four-digit year, so stamped names sort in order of time. The text lies in one
// static buffer that the next call overwrites; copy it before calling again.
const char* GetDateTimeString()
{
    static char text[1024];
    std::tm t;
    {
        tagCaptureControl& control = Control();
        std::lock_guard<std::mutex> lock(control.m_DateClockLock);
        t = control.m_DateClock ? control.m_DateClock() : SystemLocalTime();
    }
    snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
    return text;
}

// "/a.b/rec.mp4" becomes "/a.b/rec_<stamp>.mp4". In "/a.b/rec" the last '.' stands before the last
// '/', so the stamp goes to the end: "/a.b/rec_<stamp>". NULL counts as an empty path, and a
// result longer than 1023 bytes is cut. The static buffer is overwritten by the next call.
const char* AddDateToFileName(const char* path)
{
    static char out[1024];
    const std::string p = path ? path : "";
    // Only a '.' in the file name starts the extension; one in a folder name
    // does not, and a name without '.' gets the stamp at its end.
    const size_t slash = p.rfind('/');
    size_t dot = p.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = p.size();
    const std::string dated = p.substr(0, dot) + "_" + GetDateTimeString() + p.substr(dot);
    snprintf(out, sizeof out, "%s", dated.c_str());
    return out;
}

// Returns 0 only when the sleep command could be started; an event other than kEventSleep gives -1
// without any attempt.
int SendSystemAppleEvent(uint32_t eventId, const char* command)
{
    if (eventId != kEventSleep) return -1;
    if (SuspendComputer(command)) return 0;
    fprintf(stderr, "Screnvo: the sleep command \"%s\" could not be started\n", command ? command : "");
    return -1;
}

// The lock is held for the whole call, so a controller being destroyed waits in its destructor
// until the block is through. The controller may take m_StateLock inside, which fixes the order:
// m_ControlLock first, m_StateLock second. Without a controller the block is dropped.
void xferSound(int source, const void* buf, uint32_t length)
{
    tagCaptureControl& control = Control();
    std::lock_guard<std::mutex> lock(control.m_ControlLock);
    if (control.m_Control) control.m_Control->xferSound(source, buf, length);
}

// At 30 fps with 3 slots dropped during the last second, current is (30 * 1 - 3) / 1 = 27; with 6
// dropped in 10 seconds in all, average is (300 - 6) / 10 = 29.4. The ticks are subtracted as
// unsigned values, so a wrap of the millisecond counter between them does no harm.
void UpdateRecStatistics(RecStatistics& s, double fps, uint32_t now, uint32_t lastTick, uint32_t startTick,
                         uint32_t dropped, uint32_t droppedAtLast)
{
    const double dt = double(now - lastTick) / 1000.0;
    const double T = double(now - startTick) / 1000.0;
    // Two updates on the same millisecond would divide by zero; current, worst and best then keep
    // their values.
    if (dt > 0) {
        // Converted before subtracting: a count lower than the last one gives a negative number
        // instead of a huge unsigned one, and the min with fps absorbs it.
        const double missed = double(dropped) - double(droppedAtLast);
        s.current = std::max(0.0, std::min(fps, (fps * dt - missed) / dt));
        s.worst = std::min(s.worst, s.current);
        s.best = std::max(s.best, s.current);
    }
    if (T > 0) s.average = (fps * T - double(dropped)) / T;
}

zem::screen::IScreenDisplays& IRecMachine::displays() { return zem::screen::Displays(); }

uint32_t IRecMachine::tick() { return GetTickCount(); }

bool IRecSound::recPutSound(tagScreenRecState* st, const void* pcm, int32_t bytes)
{
    return ScreenRec_PutSound(st, pcm, bytes);
}

// A link that is not given is replaced by the object's own m_No... member, so the other methods
// call through the references without checking. Registering in the body makes this the controller
// that the free xferSound feeds, replacing one registered earlier.
ScreenRecControl::ScreenRecControl(IScrenvoHost& host, tagRecMode& mode, ScreenRecControlLinks links)
    : m_Host(host), m_RecMode(mode), m_Machine(links.machine ? *links.machine : m_NoMachine),
      m_Controller(links.controller ? *links.controller : m_NoController),
      m_Window(links.window ? *links.window : m_NoWindow), m_Sound(links.sound ? *links.sound : m_NoSound),
      m_Monitor(links.monitor ? *links.monitor : m_NoMonitor)
{
    std::lock_guard<std::mutex> lock(Control().m_ControlLock);
    Control().m_Control = this;
}

// Deregistering comes first: once the lock has been held here, no sound block is inside this
// object through the router and no new one can enter. The timers go next, since their callbacks
// hold this pointer, and a running capture last. The comparison leaves a controller registered
// later in place.
ScreenRecControl::~ScreenRecControl()
{
    {
        std::lock_guard<std::mutex> lock(Control().m_ControlLock);
        if (Control().m_Control == this) Control().m_Control = nullptr;
    }
    killRecTimer(0);
    killRecTimer(1);
    if (m_Recording) {
        m_Recording = false;
        endDisplayRec();
    }
}

// closeRecorder clears m_RecState under the same lock, so the record cannot be closed between the
// four reads. Without a recording the defaults of RecStatistics are returned.
RecStatistics ScreenRecControl::statistics() const
{
    std::lock_guard<std::mutex> lock(m_StateLock);
    RecStatistics s;
    if (m_RecState) {
        s.current = m_RecState->currentFrameRate;
        s.worst = m_RecState->worstFrameRate;
        s.best = m_RecState->bestFrameRate;
        s.average = m_RecState->averageFrameRate;
    }
    return s;
}

// ---- Starting ----

void ScreenRecControl::screenRec_Start()
{
    m_Host.startDialogThread([this] { DlgThread_ScreenRec(); });
}

// The dialog edits a copy, so an answer other than 1 leaves the settings as they were. A negative
// display number means a window recording: the user is prompted and a click picks the window,
// whereas a display recording goes on in screenRec1.
void ScreenRecControl::DlgThread_ScreenRec()
{
    tagRecMode edited = m_RecMode;
    const int answer = m_Controller.recDialog(edited);
    if (answer != 1) return;
    // The copy back happens here, on the dialog thread, before the posts.
    m_RecMode = edited;
    m_Controller.recModeEdited();
    // A start from the dialog begins with an empty loop list, so the files of an earlier loop are
    // not counted or deleted by the new one.
    m_Host.postToMainThread([this] {
        m_RestartRequest = false;
        m_OldFiles.clear();
        m_Window.clearWindowSoundOnly();
    });
    if (m_RecMode.displayno < 0) {
        const bool systemSound = strcmp(m_RecMode.curaudioname, kSystemSoundName) == 0;
        if (m_Host.messageBox(systemSound ? kRecWindowPromptAudio : kRecWindowPrompt, 2) == 1)
            m_Host.postToMainThread([this] { m_Window.setMouseClickMonitorforWindowCapture(true); });
        return;
    }
    m_Host.postToMainThread([this] { screenRec1(); });
}

void ScreenRecControl::screenRec1()
{
    if (!m_RecMode.areaset) {
        screenRec_StartDisplayRec();
        return;
    }
    m_Overlay = m_Controller.makeOverlay();
    if (!m_Overlay) return;
    m_Overlay->setM_DisplayNo(m_RecMode.displayno);
    m_Host.startDialogThread([this] { DlgThread_ScreenRec1(); });
}

// The overlay made for the dialog is removed in either case and a fresh one is created for the
// choice. A named area is shown at its stored rectangle for confirmation; without a name the user
// draws one.
void ScreenRecControl::DlgThread_ScreenRec1()
{
    const RecAreaChoice choice = m_Controller.areaSelDialog(nullptr);
    m_Host.postToMainThread([this, choice] {
        if (m_Overlay) m_Overlay->killWindow();
        m_Overlay.reset();
        if (!choice.ok) return;
        m_Overlay = m_Controller.makeOverlay();
        if (!m_Overlay) return;
        m_Overlay->createWindow(m_RecMode.displayno);
        if (!choice.selectedName.empty()) {
            m_Overlay->setRect(choice.selectedRect);
            m_Overlay->startConfirm(choice.selectedName);
        } else {
            m_Overlay->startSelect();
        }
    });
}

// Unlike DlgThread_ScreenRec1 this works on the overlay already on screen and keeps it unless the
// dialog is cancelled. The overlay is tested again in the posted part, because it may have been
// closed before that runs.
void ScreenRecControl::DlgThread_AreaSel()
{
    const RecAreaChoice choice = m_Controller.areaSelDialog(m_Overlay.get());
    m_Host.postToMainThread([this, choice] {
        if (!m_Overlay) return;
        if (!choice.ok) {
            closeOverlay();
        } else if (!choice.selectedName.empty()) {
            m_Overlay->setRect(choice.selectedRect);
            m_Overlay->startConfirm(choice.selectedName);
        } else {
            m_Overlay->startSelect();
        }
    });
}

void ScreenRecControl::desktopWindow()
{
    m_Host.startDialogThread([this] { DlgThread_DesktopWindow(); });
}

void ScreenRecControl::DlgThread_DesktopWindow()
{
    if (!m_Overlay) return;
    double rect[4];
    m_Overlay->getSelectRect(rect);
    // Cuts toward zero: 100.7 becomes 100 and -3.5 becomes -3.
    for (double& v : rect) v = std::trunc(v);
    const int answer = m_Controller.trimmingDialog(*m_Overlay, rect);
    if (answer == 1) {
        // Read again because the dialog was given the overlay and may have changed its selection.
        // The posted closure carries its own copy, as this function's array is gone by the time it
        // runs.
        m_Overlay->getSelectRect(rect);
        const bool onWindow = m_Overlay->subRectWidth() > 0;
        std::array<double, 4> r{rect[0], rect[1], rect[2], rect[3]};
        m_Host.postToMainThread([this, r, onWindow] {
            if (onWindow)
                m_Window.startWindowAreaRec(r.data());
            else
                screenRec_StartDisplayAreaRec(r.data());
        });
    } else {
        m_Host.postToMainThread([this] { screenRec_Cancel(); });
    }
}

void ScreenRecControl::closeOverlay()
{
    if (m_Overlay) m_Overlay->killWindow();
    m_Overlay.reset();
}

void ScreenRecControl::screenRec_StartDisplayRec()
{
    m_RecKind = 2;
    m_TimerMode = 0;
    killRecTimer(1);
    setRecTimer(0, 100);
}

// The rectangle is kept in m_RecMode, fractions cut off, because startDisplayRec reads it from
// there: both the start 100 ms from now and each later file of a loop record the same area. The
// overlay is closed before that start.
void ScreenRecControl::screenRec_StartDisplayAreaRec(const double rect[4])
{
    m_RecKind = 3;
    m_RecMode.startx = int32_t(rect[0]);
    m_RecMode.starty = int32_t(rect[1]);
    m_RecMode.width = int32_t(rect[2]);
    m_RecMode.height = int32_t(rect[3]);
    closeOverlay();
    m_TimerMode = 0;
    killRecTimer(1);
    setRecTimer(0, 100);
}

// Takes over timer 0, so a start still pending there is replaced by the closing of the overlay.
void ScreenRecControl::screenRec_Cancel()
{
    m_TimerMode = 1;
    setRecTimer(0, 10);
}

// ---- Timers ----

void ScreenRecControl::setRecTimer(int timer, int periodMs)
{
    if (timer != 0 && timer != 1) return;
    killRecTimer(timer);
    armRecTimer(timer, periodMs);
}

// The host's timers fire once: each firing arms the next one before the
// handler runs, so the handler may kill or replace it. A firing of a timer
// killed meanwhile (its generation passed) does nothing.
void ScreenRecControl::armRecTimer(int timer, int periodMs)
{
    const uint32_t generation = ++m_TimerGeneration[timer];
    m_TimerId[timer] = m_Host.startTimer(periodMs / 1000.0, [this, timer, periodMs, generation] {
        if (m_TimerGeneration[timer] != generation) return;
        armRecTimer(timer, periodMs);
        if (timer == 0)
            onRecTimer0();
        else
            onRecTimer1();
    });
}

void ScreenRecControl::killRecTimer(int timer)
{
    if (timer != 0 && timer != 1) return;
    if (m_TimerId[timer]) m_Host.cancelTimer(m_TimerId[timer]);
    m_TimerId[timer] = 0;
    // Raised even when no timer id is held, so that any callback armed earlier finds an outdated
    // generation.
    ++m_TimerGeneration[timer];
}

// The firing has already armed its successor, so killing it first turns timer 0 into a single
// shot. Mode 0 starts a display, 2 a window, and 1 closes the overlay. A start that failed leaves
// timer 1 off and m_Recording false, which also ends a loop.
void ScreenRecControl::onRecTimer0()
{
    killRecTimer(0);
    bool started = false;
    switch (m_TimerMode) {
    case 0: started = startDisplayRec(); break;
    case 2: started = m_Window.startWindowRec(); break;
    case 1: closeOverlay(); return;
    default: return;
    }
    if (!started) return;
    m_CurFileSize = 0;
    m_Recording = true;
    m_StartTick = m_Machine.tick();
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        if (m_RecState) {
            // Both ticks begin at m_StartTick, so the statistics and the time limit of timer 1
            // count from the same moment. The limit is widened before multiplying: 3,000,000
            // seconds are 3,000,000,000 ms, too many for 32 bits.
            m_RecState->startTick = m_RecState->lastStatTick = m_StartTick;
            if (m_RecMode.timelimit) ScreenRec_SetTimeLimit(m_RecState, int64_t{m_RecMode.limitsec} * 1000);
        }
    }
    m_Controller.setupStatusItem();
    m_Controller.updateMenu();
    setRecTimer(1, 100);
}

// The request must be set before screenRec_End, which reads it to decide on a next file. The
// message comes last, so the file is already closed while the box waits for the user.
void ScreenRecControl::recordingEnded(const char* message, bool mayRestart)
{
    m_RestartRequest = mayRestart;
    screenRec_End();
    if (message) m_Host.messageBox(message, 1);
}

void ScreenRecControl::onRecTimer1()
{
    const tagRecMode& m = m_RecMode;
    if (m.iconblink || m.icontext) m_Controller.setupStatusItem();
    // A capture that stopped or a writer that failed ends the recording for
    // good: no next file, since it would fail the same way.
    if (m_Capture && m_Capture->failed()) {
        recordingEnded(kRecCaptureStopped, false);
        return;
    }
    if (m_RecState && m_RecState->writeFailed.load()) {
        recordingEnded(kRecWriteFailed, false);
        return;
    }
    const uint32_t now = m_Machine.tick();
    // The request lets screenRec_End go on to the next file when looping. Sleep is asked for only
    // outside loop mode, and after the end, so the recording is closed first.
    auto limitReached = [this, &m] {
        m_RestartRequest = true;
        screenRec_End();
        if (!m.limitloop && m.limitsleep == 1) SendSystemAppleEvent(kEventSleep, m_Machine.suspendCommand().c_str());
    };
    // The unsigned difference stays right across a wrap of the tick counter. The size limit counts
    // in units of 1000^3 bytes, so 2 means 2,000,000,000; m_CurFileSize is refreshed on every
    // tenth firing only, so a file can pass the limit by what is written in between. The else-if
    // keeps one firing from ending the recording twice.
    if (m.timelimit && int64_t(now - m_StartTick) >= int64_t(m.limitsec) * 1000) {
        limitReached();
    } else if (m.sizelimit && double(m_CurFileSize) >= m.limitsize * 1000.0 * 1000.0 * 1000.0) {
        limitReached();
    }
    if (m_Controller.recVideoMonEnabled()) m_Controller.updateMonitorTitle();
    // A limit handled above has cleared m_Recording, so this cannot end the recording a second
    // time. No restart is requested here.
    if (m_Recording && m.displayno < 0 && m_Window.windowChanged()) {
        screenRec_End();
        m_Host.messageBox(kRecWindowChanged, 1);
    }
    // At 100 ms per firing this is about once a second, long enough for the dropped slots to give
    // a usable rate.
    if (m_TickCounter % 10 == 0 && m_Recording) {
        std::lock_guard<std::mutex> lock(m_StateLock);
        if (tagScreenRecState* st = m_RecState) {
            RecStatistics s{st->currentFrameRate, st->worstFrameRate, st->bestFrameRate, st->averageFrameRate};
            const uint32_t dropped = st->droppedSlots.load();
            UpdateRecStatistics(s, st->frameRate, now, st->lastStatTick, st->startTick, dropped, st->droppedAtLastStat);
            st->currentFrameRate = s.current;
            st->worstFrameRate = s.worst;
            st->bestFrameRate = s.best;
            st->averageFrameRate = s.average;
            st->lastStatTick = now;
            st->droppedAtLastStat = dropped;
            m_CurFileSize = ScreenRec_GetFileSize(st);
        }
    }
    ++m_TickCounter;
}

// ---- The display capture ----

bool ScreenRecControl::writeTest(const std::string& path)
{
    if (!CreateOutputFile(path, m_Machine.desktopFolder())) return false;
    DeleteFile(path.c_str());
    return true;
}

bool ScreenRecControl::prepareOutputPath(std::string& path)
{
    const tagRecMode& m = m_RecMode;
    // Bounded by the array's size, so a stored path that fills it without a terminating zero is
    // not read past its end.
    const std::string stored(m.path, strnlen(m.path, sizeof m.path));
    // Loop mode stamps the name even without adddate; otherwise each file of the loop would get
    // the same path as the one before.
    path = (m.adddate || m.limitloop) ? std::string(AddDateToFileName(stored.c_str())) : stored;
    if (!m.onlypreview && !writeTest(path)) {
        m_Host.messageBox(kRecWriteFailedAtStart, 1);
        return false;
    }
    return true;
}

void ScreenRecControl::recorderOpened(tagScreenRecState* st, const std::string& path)
{
    const tagRecMode& m = m_RecMode;
    {
        std::lock_guard<std::mutex> lock(m_StateLock);
        m_RecState = st;
    }
    m_OutputPath = path;
    // Only a start that runs takes part in the loop: the oldest file goes
    // now, never for a start that failed.
    if (m.limitloop && m.deloldfile) {
        // The list includes the running file once it is pushed. With maxfilenum 3 and three files
        // listed, the oldest is deleted and the new one makes three again; a value of 0 is raised
        // to 2. The loop removes several if the number was lowered since the last file.
        const size_t keep = size_t(std::clamp(m.maxfilenum, kMaxFileNumLow, kMaxFileNumHigh));
        while (m_OldFiles.size() >= keep) {
            if (!m.onlypreview) DeleteFile(m_OldFiles.front().c_str());
            m_OldFiles.erase(m_OldFiles.begin());
        }
        m_OldFiles.push_back(path);
    }
}

// The sound is stopped outside m_StateLock: a sound thread needs that lock in xferSound, and a
// stop waiting for that thread with the lock held would never return. ScreenRec_Close waits for
// the recording thread and a running index rewrite under the lock, so nothing those threads call
// may take m_StateLock.
void ScreenRecControl::closeRecorder()
{
    if (m_ScreenSound) m_Sound.stopScreenSound();
    m_ScreenSound = false;
    {
        // The router holds this lock while it hands a block to the recorder.
        std::lock_guard<std::mutex> lock(m_StateLock);
        ScreenRec_Close(m_RecState);
        m_RecState = nullptr;
    }
}

// The system sound is limited to the given window; any other name is opened as for a display
// recording. m_ScreenSound records whether a source really started, so closeRecorder stops only
// what runs.
void ScreenRecControl::startWindowSound(uint32_t window)
{
    const tagRecMode& m = m_RecMode;
    m_ScreenSound = false;
    if (!m.audio) return;
    if (strcmp(m.curaudioname, kSystemSoundName) != 0) {
        m_ScreenSound = m_Sound.startScreenSound(m.curaudioname, m.boostratio, m.volume);
    } else {
        m_ScreenSound = m_Sound.startWindowSound(window, m.boostratio, m.volume);
    }
}

// Checks the path, the display and the sizes before anything runs, then starts the capture, the
// recorder and the sound in that order. m_FrameTarget is set only once the recorder is open;
// pictures arriving earlier are dropped.
bool ScreenRecControl::startDisplayRec()
{
    const tagRecMode& m = m_RecMode;
    std::string path;
    if (!prepareOutputPath(path)) return false;
    // A display number at or beyond the display count (a display removed
    // between two loop files, a damaged settings file) cannot start.
    tagDisplayTableItem entry{};
    if (!m_Machine.displayEntry(m.displayno, entry)) {
        m_Host.messageBox(kRecCaptureStartFailed, 1);
        return false;
    }
    zem::screen::tagStartDisplayRecParam p;
    p.displayId = entry.displayid;
    p.frameRate = m.framerate;
    int32_t width = 0, height = 0;
    if (!m.areaset) {
        // A HiDPI display's size is halved into the units in which areas are given: 2880 pixels
        // across become 1440. The stream gets the full 2880 back below only if the hidpi setting
        // is on too.
        width = entry.hidpi ? entry.width / 2 : entry.width;
        height = entry.hidpi ? entry.height / 2 : entry.height;
    } else {
        p.area = 1;
        p.x = m.startx;
        p.y = m.starty;
        width = m.width;
        height = m.height;
    }
    p.width = width;
    p.height = height;
    int32_t outWidth = 0, outHeight = 0;
    if (m.outres) {
        const double rx = double(m.outwidth) / width;
        const double ry = double(m.outheight) / height;
        // The smaller ratio wins, so the picture fits the output without distortion. A 1600 x 1000
        // source for 800 x 600 gives rx 0.5 and ry 0.6, hence a stream of 800 x 500, while the
        // recorder is still opened with the full 800 x 600 output.
        if (rx > ry) {
            p.streamWidth = int32_t(ry * width);
            p.streamHeight = m.outheight;
        } else {
            p.streamWidth = m.outwidth;
            p.streamHeight = int32_t(rx * height);
        }
        outWidth = m.outwidth;
        outHeight = m.outheight;
    } else {
        const int32_t k = (m.hidpi && entry.hidpi) ? 2 : 1;
        p.streamWidth = outWidth = width * k;
        p.streamHeight = outHeight = height * k;
    }
    if (width < 1 || height < 1) {
        m_Host.messageBox(kRecCaptureStartFailed, 1);
        return false;
    }
    p.cursor = m.cursor != 0;
    p.excludeOwn = m.excludemonitor != 0;
    const bool newCapture = m_Machine.osMajorVersion() > 12;
    p.systemSound = newCapture && m.audio && strcmp(m.curaudioname, kSystemSoundName) == 0;
    if (!(newCapture ? startDisplayRec_New(p) : startDisplayRec_Old(p))) {
        m_Host.messageBox(kRecCaptureStartFailed, 1);
        return false;
    }
    // The zem3 setting selects the upper half of the codec numbers: zemtype 2 becomes 6. -1 asks
    // the recorder for MP4.
    const int32_t zemType = m.zemout ? m.zemtype + (m.zem3 ? 4 : 0) : -1;
    tagScreenRecState* st = ScreenRec_Open(path.c_str(), p.streamWidth, p.streamHeight, outWidth, outHeight, m.quality,
                                           m.audio, zemType, m.adpcm, m.framerate);
    if (!st) {
        // Sizes or a rate the recorder refuses: nothing may keep running.
        m_Capture.reset();
        m_Host.messageBox(kRecCaptureStartFailed, 1);
        return false;
    }
    recorderOpened(st, path);
    m_FrameTarget = st;
    m_ScreenSound = false;
    if (m.audio) {
        const char* name = p.systemSound ? "" : m.curaudioname;
        m_ScreenSound = m_Sound.startScreenSound(name, m.boostratio, m.volume);
    }
    return true;
}

bool ScreenRecControl::startDisplayRec_New(const zem::screen::tagStartDisplayRecParam& p)
{
    return startDisplayRec_Old(p);
}

bool ScreenRecControl::startDisplayRec_Old(const zem::screen::tagStartDisplayRecParam& p)
{
    std::string error;
    // The recorder copies each picture into its own buffer anyway and sets
    // the alpha there, so the capture hands its pictures on as read.
    zem::screen::tagStartDisplayRecParam raw = p;
    raw.rawAlpha = true;
    // The callback runs on the capture's thread while the main thread sets and clears the target,
    // so it loads m_FrameTarget once and uses that one value for the test and the call.
    m_Capture = zem::screen::StartDisplayCapture(
        m_Machine.displays(), raw,
        [this](const uint8_t* px, int32_t stride, int32_t w, int32_t h, uint32_t tick) {
            // The recorder is opened after the capture runs and closed after
            // it stopped; frames in between have nowhere to go.
            if (tagScreenRecState* st = m_FrameTarget.load()) ScreenRec_PutRawFrame(st, px, stride, tick, w, h);
        },
        &error);
    if (!m_Capture) fprintf(stderr, "Screnvo: the display capture did not start: %s\n", error.c_str());
    return m_Capture != nullptr;
}

void ScreenRecControl::endDisplayRec()
{
    if (m_Machine.osMajorVersion() > 12)
        endDisplayRec_New();
    else
        endDisplayRec_Old();
}

void ScreenRecControl::endDisplayRec_New() { endDisplayRec_Old(); }

// Ending the capture thread first guarantees that no picture is being handed in while the recorder
// closes. Without a capture there is nothing to close, since startDisplayRec opens the recorder
// only after the capture runs.
void ScreenRecControl::endDisplayRec_Old()
{
    if (!m_Capture) return;
    m_Capture.reset();  // the capture thread has ended
    m_FrameTarget = nullptr;
    closeRecorder();
    m_Controller.setupStatusItem();
}

// ---- Ending ----

void ScreenRecControl::screenRec_End()
{
    if (!m_Recording) return;
    // Cleared before anything is closed: a second call returns at once, and xferSound turns away
    // further blocks.
    m_Recording = false;
    if (m_RecMode.displayno < 0)
        m_Window.endWindowRec();
    else
        endDisplayRec();
    killRecTimer(1);
    m_Controller.setupStatusItem();
    m_Controller.saveConfig();
    m_Controller.updateMenu();
    m_Controller.updateMonitorTitle();
    // The file list survives only on the way to the next loop file; an end for any other reason
    // forgets it, leaving the files on disk.
    if (m_RecMode.limitloop && m_RestartRequest) {
        screenRec_ReStart();
        return;
    }
    m_OldFiles.clear();
}

// The request is used up here, so a later end needs a new one to continue the loop. Kinds 0 and 1
// restart through the window start; 2 and 3, the whole display and a display area, go through
// startDisplayRec.
void ScreenRecControl::screenRec_ReStart()
{
    m_RestartRequest = false;
    m_TimerMode = (m_RecKind == 0 || m_RecKind == 1) ? 2 : 0;
    killRecTimer(1);
    setRecTimer(0, 100);
}

// ---- Sound ----

void ScreenRecControl::xferSound(int source, const void* buf, uint32_t length)
{
    if (!buf || length == 0) return;
    const auto* pcm = static_cast<const uint8_t*>(buf);
    bool deliver = false;
    switch (source) {
    case kSoundScreenRec: {
        if (!m_Recording) return;
        {
            std::lock_guard<std::mutex> lock(m_StateLock);
            // Checked again under the lock, because the recording may have ended while this thread
            // waited for it.
            if (!m_RecState || !m_Recording) return;
            // A length above INT32_MAX is capped, as the plain cast would turn it negative.
            m_Sound.recPutSound(m_RecState, buf, int32_t(std::min<uint32_t>(length, INT32_MAX)));
        }
        deliver = m_Sound.deliveryVideoMon();
        break;
    }
    case kSoundRecMon: m_Monitor.recMonPutSound(buf, length); return;
    case kSoundWebCam:
        m_Sound.cameraWriteAudio(buf, length);
        deliver = m_Sound.deliveryWebCam();
        break;
    case kSoundRemote: deliver = true; break;
    default: return;
    }
    if (deliver) m_Sound.deliveryPutSound(source, pcm, int(std::min<uint32_t>(length, INT32_MAX)), 44100, 2, 16);
}

// The output device is selected again whether or not the monitor runs. The input is chosen only at
// a start, so a running monitor is stopped and started with the current input name, and one that
// is off stays off.
void ScreenRecControl::RecMonChange()
{
    const std::string out = m_Monitor.recMonOutDevName();
    m_Monitor.recMonSelectOutDevByName(out.c_str());
    if (!m_Monitor.recMonOn()) return;
    m_Monitor.recMonStop();
    const std::string in = m_Monitor.recMonInDevName();
    m_Monitor.recMonStart(in.c_str());
}

}  // namespace screnvo
