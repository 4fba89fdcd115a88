#pragma once
// The recording control of the controller: starting a recording of a
// display or of an area of it, the start and recording timers, time and
// size limits with loop mode, the statistics, the end of a recording, and
// the sound router every sound capture of the program goes through.
//
// The controller (AppDelegate) owns one ScreenRecControl and forwards its
// methods of the same names to it. Every method runs on the main thread
// except the DlgThread_ ones (a dialog thread) and xferSound (any thread).
// What it needs of the rest of the program it reaches through the
// interfaces of ScreenRecControlLinks; a null one is a part not built yet
// and behaves as the interface's own bodies say.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DisplayRecords.h"
#include "ScreenCapture.h"
#include "SettingsRecords.h"

namespace zem::screen {
class IScreenDisplays;
}

namespace screnvo {

class IScrenvoHost;

struct tagScreenRecState;

// Sound sources of xferSound.
constexpr int kSoundScreenRec = 1;
constexpr int kSoundRecMon = 2;
constexpr int kSoundWebCam = 3;
constexpr int kSoundRemote = 4;

// The messages of the recording (shown through the host's message box).
extern const char kRecWriteFailedAtStart[];  // the output cannot be written; nothing starts
extern const char kRecCaptureStartFailed[];  // the capture cannot start; nothing starts
extern const char kRecWindowChanged[];       // a window recording's window changed
extern const char kRecCaptureStopped[];      // the capture stopped while recording
extern const char kRecWriteFailed[];         // the writer failed while recording
extern const char kRecWindowPromptAudio[];   // window pick prompt, system sound
extern const char kRecWindowPrompt[];        // window pick prompt

// The area overlay over a display (the area selection window); the
// controller holds at most one.
class IRecAreaOverlay {
public:
    virtual ~IRecAreaOverlay() = default;
    virtual void setM_DisplayNo(int32_t displayNo) = 0;
    virtual void createWindow(int32_t displayNo) = 0;
    virtual void killWindow() = 0;
    virtual void setRect(const double rect[4]) = 0;
    virtual void startConfirm(const std::string& name) = 0;
    virtual void startSelect() = 0;
    // x, y, width, height of the selection in points.
    virtual void getSelectRect(double rect[4]) const = 0;
    // Width of the window the overlay was opened on; 0 over a display.
    virtual double subRectWidth() const = 0;
    // Limits the selection to a window's rectangle (points, relative to
    // the display); an overlay that cannot does nothing.
    virtual void setSubArea(const double rect[4]) { (void)rect; }
    // The display number and the window's rectangle (zero over a display),
    // as the saved-areas dialog previews them.
    virtual int32_t displayNo() const { return 0; }
    virtual void getSubRect(double rect[4]) const
    {
        for (int i = 0; i < 4; ++i) rect[i] = 0;
    }
};

// The saved-areas dialog's answer.
struct RecAreaChoice {
    bool ok = false;
    std::string selectedName;  // a chosen preset, else empty
    double selectedRect[4] = {0, 0, 0, 0};
};

// What the recording control reaches of the rest of the program, grouped
// by what it reaches. Each method's body is what the control does when that
// part is not built (a test leaves it so, or overrides only what it
// drives); the program's own are ControllerRecLinks.

// The machine: displays, clocks, folders and sleep.
class IRecMachine {
public:
    virtual ~IRecMachine() = default;
    // The displays backend to capture from.
    virtual zem::screen::IScreenDisplays& displays();
    // The display-table entry of display number `displayNo` (entry
    // displayNo + 1); false when the number is negative or at or beyond the
    // display count.
    virtual bool displayEntry(int32_t displayNo, tagDisplayTableItem& entry)
    {
        (void)displayNo;
        (void)entry;
        return false;
    }
    // 13 when system sound can be recorded (a sound server answered).
    virtual int osMajorVersion() { return 12; }
    // The user's desktop folder (created for a recording file when missing).
    virtual std::string desktopFolder() { return {}; }
    // GetTickCount (tests drive it; the date stamps follow SetRecDateClock).
    virtual uint32_t tick();
    // Sleep of the computer after a limit (SendSystemAppleEvent 'slep'):
    // Linux/SuspendCommand.
    virtual std::string suspendCommand() { return "systemctl suspend"; }
};

// The dialogs of a recording.
class IRecDialogs {
public:
    virtual ~IRecDialogs() = default;
    // The recording dialog on a dialog thread: 1 OK (the record edited),
    // 0 cancel. Not built: answered OK with the settings as stored.
    virtual int recDialog(tagRecMode& mode)
    {
        (void)mode;
        return 1;
    }
    // Area selection: a new overlay (null: an area target does nothing),
    // the saved-areas and trimming dialogs (dialog threads).
    virtual std::unique_ptr<IRecAreaOverlay> makeOverlay() { return nullptr; }
    virtual RecAreaChoice areaSelDialog(IRecAreaOverlay* parent)
    {
        (void)parent;
        return {};
    }
    virtual int trimmingDialog(IRecAreaOverlay& overlay, double rect[4])
    {
        (void)overlay;
        (void)rect;
        return 1;
    }
};

// The controller: its status item, menu, settings and monitor, and the
// dialogs of a recording.
class IRecController : public IRecDialogs {
public:
    virtual void setupStatusItem() {}
    virtual void updateMenu() {}
    virtual void saveConfig() {}
    // The recording dialog's OK wrote the recording mode (on the dialog's
    // thread): the controller renews what other threads read of it.
    virtual void recModeEdited() {}
    virtual void updateMonitorTitle() {}                 // the recording monitor's title
    virtual bool recVideoMonEnabled() { return false; }  // Basic_RecVideoMon
};

// Window recordings (WindowRec); not built, a window target does nothing.
class IRecWindowTarget {
public:
    virtual ~IRecWindowTarget() = default;
    virtual void setMouseClickMonitorforWindowCapture(bool on) { (void)on; }
    virtual bool startWindowRec() { return false; }
    virtual void endWindowRec() {}
    virtual bool windowChanged() { return false; }  // the recorder's window-changed flag
    virtual void clearWindowSoundOnly() {}
    virtual void startWindowAreaRec(const double rect[4]) { (void)rect; }
};

// The recording's sound: the screen sound capture (source 1) and the
// router's receivers and switches (any thread).
class IRecSound {
public:
    virtual ~IRecSound() = default;
    // A sound input by name, or the system's own sound with an empty name.
    // Not built: no sound is captured.
    virtual bool startScreenSound(const char* name, int32_t boost, int32_t volume)
    {
        (void)name;
        (void)boost;
        (void)volume;
        return false;
    }
    virtual void stopScreenSound() {}
    // The system's own sound for a window recording: only that of the
    // window's application (its client window), or everything with 0.
    // Stopped by stopScreenSound.
    virtual bool startWindowSound(uint32_t window, int32_t boost, int32_t volume)
    {
        (void)window;
        (void)boost;
        (void)volume;
        return false;
    }
    // The running recorder's sound (ScreenRec_PutSound).
    virtual bool recPutSound(tagScreenRecState* st, const void* pcm, int32_t bytes);
    virtual void cameraWriteAudio(const void* pcm, uint32_t bytes)
    {
        (void)pcm;
        (void)bytes;
    }
    virtual void deliveryPutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits)
    {
        (void)source;
        (void)pcm;
        (void)bytes;
        (void)rate;
        (void)channels;
        (void)bits;
    }
    virtual bool deliveryVideoMon() { return false; }  // Basic_RecVideoMon and Basic_DeliveryVideoMon
    virtual bool deliveryWebCam() { return false; }    // Basic_DeliveryWebCam
};

// The sound-input monitor (RecMonChange, and source 2 of the router).
// The sound-input monitor's devices: its output chosen by name (false:
// none of that name) and the monitor started on an input.
class IRecMonitorDevices {
public:
    virtual ~IRecMonitorDevices() = default;
    virtual bool recMonSelectOutDevByName(const char* name)
    {
        (void)name;
        return false;
    }
    virtual int recMonStart(const char* inDevName)
    {
        (void)inDevName;
        return 0;
    }
};

class IRecMonitorSound : public IRecMonitorDevices {
public:
    virtual void recMonStop() {}
    virtual bool recMonOn() { return false; }  // Basic_RecMon
    virtual std::string recMonInDevName() { return {}; }
    virtual std::string recMonOutDevName() { return {}; }
    virtual void recMonPutSound(const void* pcm, uint32_t bytes)  // any thread
    {
        (void)pcm;
        (void)bytes;
    }
};

// The parts the recording control reaches; a null one is a part not built
// (the interface's own bodies). Each must outlive the control.
struct ScreenRecControlLinks {
    IRecMachine* machine = nullptr;
    IRecController* controller = nullptr;
    IRecWindowTarget* window = nullptr;
    IRecSound* sound = nullptr;
    IRecMonitorSound* monitor = nullptr;
};

// The program's screen sound capture feeds its blocks here: the router's
// source 1 (any thread).
void ScreenSoundSink(void* user, const uint8_t* block, int32_t bytes);

// One recording's statistics as the recording timer updates them.
struct RecStatistics {
    double current = 0, worst = 0, best = 0, average = 0;
};
// The statistics step: now and the last and start ticks in ms, fps the
// recording's frame rate, dropped slots now and at the last update. Keeps
// a rate whose interval is 0 as it was.
void UpdateRecStatistics(RecStatistics& s, double fps, uint32_t now, uint32_t lastTick, uint32_t startTick,
                         uint32_t dropped, uint32_t droppedAtLast);

class ScreenRecControl {
public:
    // `mode` is the controller's m_RecMode; both must outlive this.
    ScreenRecControl(IScrenvoHost& host, tagRecMode& mode, ScreenRecControlLinks links);
    ~ScreenRecControl();
    ScreenRecControl(const ScreenRecControl&) = delete;
    ScreenRecControl& operator=(const ScreenRecControl&) = delete;

    void screenRec_Start();
    void DlgThread_ScreenRec();
    void screenRec1();
    void DlgThread_ScreenRec1();
    void DlgThread_AreaSel();
    void DlgThread_DesktopWindow();
    void desktopWindow();
    void screenRec_StartDisplayRec();
    void screenRec_StartDisplayAreaRec(const double rect[4]);
    void screenRec_Cancel();
    // Timers 0 (start) and 1 (recording); other numbers do nothing.
    void setRecTimer(int timer, int periodMs);
    void killRecTimer(int timer);
    void onRecTimer0();
    void onRecTimer1();
    bool startDisplayRec();
    bool startDisplayRec_New(const zem::screen::tagStartDisplayRecParam& p);
    bool startDisplayRec_Old(const zem::screen::tagStartDisplayRecParam& p);
    void endDisplayRec();
    void endDisplayRec_New();
    void endDisplayRec_Old();
    void screenRec_End();
    void screenRec_ReStart();
    // The sound router: interleaved 16-bit stereo PCM at 44100 Hz. Any
    // thread.
    void xferSound(int source, const void* buf, uint32_t length);
    void RecMonChange();

    // State (main thread unless said otherwise).
    bool isRecording() const { return m_Recording.load(); }  // any thread
    int recKind() const { return m_RecKind; }
    int timerMode() const { return m_TimerMode; }
    bool restartRequest() const { return m_RestartRequest; }
    uint32_t startTick() const { return m_StartTick; }
    int64_t fileSize() const { return m_CurFileSize; }
    const std::vector<std::string>& oldFiles() const { return m_OldFiles; }
    tagScreenRecState* recState() const { return m_RecState; }
    bool timerRunning(int timer) const { return timer >= 0 && timer < 2 && m_TimerId[timer] != 0; }
    IRecAreaOverlay* overlay() const { return m_Overlay.get(); }
    const std::string& outputPath() const { return m_OutputPath; }
    RecStatistics statistics() const;

    static constexpr size_t kOldFileMax = 1000;

private:
    // The window recording (WindowRec) shares the start and end steps.
    friend class WindowRec;
    // The output path with the date stamp, tried for writing; false (after
    // the message) when it cannot be written.
    bool prepareOutputPath(std::string& path);
    // A started recorder becomes the running one; the loop's old-file list
    // takes its path.
    void recorderOpened(tagScreenRecState* st, const std::string& path);
    // Stops the recording's sound and closes the recorder.
    void closeRecorder();
    // The recording's sound: a named input, else the system sound of
    // `window`'s application (0: all of it).
    void startWindowSound(uint32_t window);
    void recordingEnded(const char* message, bool mayRestart);
    void armRecTimer(int timer, int periodMs);
    bool writeTest(const std::string& path);
    void closeOverlay();

    IScrenvoHost& m_Host;
    tagRecMode& m_RecMode;
    // The links, each a null part's stand-in when not given.
    IRecMachine m_NoMachine;
    IRecController m_NoController;
    IRecWindowTarget m_NoWindow;
    IRecSound m_NoSound;
    IRecMonitorSound m_NoMonitor;
    IRecMachine& m_Machine;
    IRecController& m_Controller;
    IRecWindowTarget& m_Window;
    IRecSound& m_Sound;
    IRecMonitorSound& m_Monitor;

    std::atomic<bool> m_Recording{false};
    int m_RecKind = 2;    // 0 window, 1 window area, 2 display, 3 display area
    int m_TimerMode = 0;  // 0 display start, 1 cancel, 2 window start
    bool m_RestartRequest = false;
    uint32_t m_StartTick = 0;
    int64_t m_CurFileSize = 0;
    std::vector<std::string> m_OldFiles;  // oldest first, at most kOldFileMax
    std::string m_OutputPath;
    uint32_t m_TickCounter = 0;
    int m_TimerId[2] = {0, 0};  // the host's timer ids, 0 none
    uint32_t m_TimerGeneration[2] = {0, 0};
    std::unique_ptr<IRecAreaOverlay> m_Overlay;
    std::unique_ptr<zem::screen::IDisplayCapture> m_Capture;
    bool m_ScreenSound = false;  // the screen sound capture runs

    // The recorder state: written on the main thread under m_StateLock;
    // the router and the capture thread read it under the lock / through
    // m_FrameTarget, so no block or frame reaches a closed recorder.
    mutable std::mutex m_StateLock;
    tagScreenRecState* m_RecState = nullptr;
    std::atomic<tagScreenRecState*> m_FrameTarget{nullptr};
};

// "<path before its last '.' in the file name>_<date>.<extension>"; a name
// without '.' gets the stamp at its end. Uses GetDateTimeString. Returns a
// static buffer of 1024 bytes (main thread).
const char* AddDateToFileName(const char* path);
// The local time as "%04d%02d%02d_%02d%02d%02d" in a static 1024-byte buffer.
const char* GetDateTimeString();
// The clock AddDateToFileName and GetDateTimeString read; empty restores
// the system's local time (tests).
void SetRecDateClock(std::function<std::tm()> clock);
// 'slep' puts the computer to sleep through `command` (see SuspendComputer);
// other events do nothing. 0 when started, -1 otherwise.
int SendSystemAppleEvent(uint32_t eventId, const char* command);

// The process's controller recording control, set while one exists; the
// capture threads route sound through it. Any thread.
void xferSound(int source, const void* buf, uint32_t length);

}  // namespace screnvo
