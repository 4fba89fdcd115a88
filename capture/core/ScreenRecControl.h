#pragma once
// The recording control of the controller: starting a recording of a
// display or of an area of it, the start and recording timers, time and
// size limits with loop mode, the statistics, the end of a recording, and
// the sound router every sound capture of the program goes through.
//
// The controller (AppDelegate) owns one ScreenRecControl and forwards its
// methods of the same names to it. Every method runs on the main thread
// except the DlgThread_ ones (a dialog thread) and xferSound (any thread).
// What it needs of the rest of the program comes in through
// ScreenRecControlLinks; an empty member is a part not built yet and
// behaves as the member's comment says.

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

struct ScreenRecControlLinks {
    // The displays backend to capture from; null: zem::screen::Displays().
    zem::screen::IScreenDisplays* displays = nullptr;
    // The display-table entry of display number `displayNo` (entry
    // displayNo + 1); false when the number is negative or at or beyond the
    // display count. Empty: no display.
    std::function<bool(int32_t displayNo, tagDisplayTableItem& entry)> displayEntry;
    // 13 when system sound can be recorded (a sound server answered).
    std::function<int()> osMajorVersion;
    // The user's desktop folder (created for a recording file when missing).
    std::function<std::string()> desktopFolder;
    // GetTickCount (tests drive it; the date stamps follow SetRecDateClock).
    std::function<uint32_t()> tick;

    // The controller's status item, menu, settings and monitor.
    std::function<void()> setupStatusItem;
    std::function<void()> updateMenu;
    std::function<void()> saveConfig;
    std::function<void()> updateMonitorTitle;  // the recording monitor's title
    std::function<bool()> recVideoMonEnabled;  // Basic_RecVideoMon

    // The recording dialog on a dialog thread: 1 OK (the record edited),
    // 0 cancel. Empty: answered OK with the settings as stored.
    std::function<int(tagRecMode& mode)> recDialog;
    // Window recordings (empty: not built; a window target does nothing).
    std::function<void(bool on)> setMouseClickMonitorforWindowCapture;
    std::function<bool()> startWindowRec;
    std::function<void()> endWindowRec;
    std::function<bool()> windowChanged;  // the recorder's window-changed flag
    std::function<void()> clearWindowSoundOnly;
    // Area selection: a new overlay, the saved-areas and trimming dialogs
    // (dialog threads). Empty makeOverlay: an area target does nothing.
    std::function<std::unique_ptr<IRecAreaOverlay>()> makeOverlay;
    std::function<RecAreaChoice(IRecAreaOverlay* parent)> areaSelDialog;
    std::function<int(IRecAreaOverlay& overlay, double rect[4])> trimmingDialog;
    std::function<void(const double rect[4])> startWindowAreaRec;

    // The screen sound capture (source 1): a sound input by name, or the
    // system's own sound with an empty name. Empty: no sound is captured.
    std::function<bool(const char* name, int32_t boost, int32_t volume)> startScreenSound;
    std::function<void()> stopScreenSound;
    // The system's own sound for a window recording: only that of the
    // window's application (its client window), or everything with 0.
    // Stopped by stopScreenSound.
    std::function<bool(uint32_t window, int32_t boost, int32_t volume)> startWindowSound;
    // The sound-input monitor (RecMonChange).
    std::function<bool(const char* name)> recMonSelectOutDevByName;
    std::function<int(const char* inDevName)> recMonStart;
    std::function<void()> recMonStop;
    std::function<bool()> recMonOn;  // Basic_RecMon
    std::function<std::string()> recMonInDevName;
    std::function<std::string()> recMonOutDevName;

    // The router's receivers and switches (any thread).
    std::function<bool(tagScreenRecState* st, const void* pcm, int32_t bytes)> recPutSound;
    std::function<void(const void* pcm, uint32_t bytes)> recMonPutSound;
    std::function<void(const void* pcm, uint32_t bytes)> cameraWriteAudio;
    std::function<void(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits)> deliveryPutSound;
    std::function<bool()> deliveryVideoMon;  // Basic_RecVideoMon and Basic_DeliveryVideoMon
    std::function<bool()> deliveryWebCam;    // Basic_DeliveryWebCam

    // Sleep of the computer after a limit (SendSystemAppleEvent 'slep').
    std::function<std::string()> suspendCommand;  // Linux/SuspendCommand

    // The program's own calls for every member left empty above that has
    // one (clocks, recorder, RecordEx sound, delivery, sleep).
    static ScreenRecControlLinks Defaults();
};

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
    ScreenRecControlLinks m_Links;
    zem::screen::IScreenDisplays* displays();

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
