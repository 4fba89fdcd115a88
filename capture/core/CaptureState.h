#pragma once
// The recording's run-time state in one object, grouped by part: the sound
// monitor, the screen recorder, the recording control, the window capture
// and the recording windows. One per process, reached through
// CaptureState(). Each part says which threads touch its fields and under
// which lock; the locks and atomics are the parts' own, used as before.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InternalAudio.h"
#include "MonitorSound.h"
#include "ScreenRec.h"
#include "ScreenRecWindow.h"
#include "ScreenWindows.h"
#include "winport.h"

class CAviFile;

namespace screnvo {

class ScreenRecControl;

// The sound monitor (RecMon_*): its output and its input capture. Changed
// on the main thread; m_Running is also read by the capture thread that
// hands the monitor its sound.
struct tagCaptureMonitor {
    std::unique_ptr<CSound> m_Sound;
    bool m_Chosen = false;
    std::atomic<bool> m_Running{false};
    std::unique_ptr<RecordEx> m_Input;
    bool m_InputRunning = false;
};

// The running ZEM recording, published for the index rewrite.
struct tagRunningZem {
    std::mutex lock;  // the members below
    std::condition_variable changed;
    CAviFile* writer = nullptr;
    std::string path;
    int32_t streams = 1;  // pictures, and sound when recorded
    bool flushing = false;
    // The running rewrite ends with the controller's dataFlushEnd: one the
    // user asked for (the recorder's own every few seconds do not, unless
    // the user asked while one ran).
    bool notify = false;
    // The rewrite threads of the running recording, joined by its close
    // (one may still be telling the controller it ended).
    std::vector<HANDLE> rewriteThreads;
};

// A sound block's arrival not yet written: the bytes stored up to it,
// where the first byte ever stored lies by that block's arrival, and the
// arrival itself (all microseconds after the start tick).
struct tagSoundMark {
    int64_t end;
    int64_t origin;
    int64_t arrived;
};
struct tagSoundArrivals {
    std::mutex lock;  // marks
    std::deque<tagSoundMark> marks;
};

// The screen recorder (ScreenRec_*): one recording at a time, opened and
// closed by the controller, fed by the capture threads and the sound
// callbacks and written by the recording thread.
struct tagCaptureRecorder {
    // Frame buffers of the running recording: made so far, and at most
    // (any thread).
    std::atomic<int32_t> m_FrameBuffers{0};
    std::atomic<int32_t> m_FrameBuffersMax{0};
    // The running or the last recording's state; m_StateUsed is set by the
    // first recording that started, from then on m_State holds the
    // statistics of the running or the last recording.
    tagScreenRecState m_State{};
    std::atomic<bool> m_StateUsed{false};
    // Set by the controller, read by every thread of a recording.
    std::mutex m_LinksLock;  // m_Links
    ScreenRecLinks m_Links;
    // The recording's clock (the links' tick, else GetTickCount): taken at
    // the open, read by the recording thread and the producers until the
    // close.
    std::function<uint32_t()> m_Clock;
    // Set once the recording thread has taken its first picture (the
    // movie's start, which no later picture may take the place of).
    std::atomic<bool> m_FirstTaken{false};
    // The capture tick of the last picture handed in.
    std::atomic<uint32_t> m_LastPutTick{0};
    tagRunningZem m_Zem;
    // The recording thread (joinable; NULL when none): started by
    // ScreenRec_Open and joined by ScreenRec_Close, both on the controller's
    // thread.
    HANDLE m_RecThread = nullptr;
    tagSoundArrivals m_SoundArrivals;
};

// The recording control: the capture threads' sound router and the clock
// the file names are dated by, each under its own lock (any thread).
struct tagCaptureControl {
    std::mutex m_DateClockLock;  // m_DateClock
    std::function<std::tm()> m_DateClock;
    // The running control; the router of the capture threads goes through it.
    std::mutex m_ControlLock;  // m_Control
    ScreenRecControl* m_Control = nullptr;
};

// The running window capture (one at a time): its links, reader and thread.
struct tagWindowCapture {
    WindowCaptureLinks links;
    std::unique_ptr<zem::screen::IWindowGrabber> grabber;
    std::thread thread;
};

// The window capture: the running capture, guarded by m_CaptureLock (the
// main thread against the thread's start), and the capture thread's own
// picture buffer.
struct tagCaptureWindow {
    std::mutex m_CaptureLock;  // m_Capture
    std::unique_ptr<tagWindowCapture> m_Capture;
    std::vector<uint8_t> m_BitmapContext;  // the capture thread's only
};

// The recording windows, main thread only: the area chosen last (kept for
// the controller after its dialog is freed, until the next OK with a
// name), and the camera's frame on its way to channel 1 (one at a time
// for the whole program) with the count of those delivered.
struct tagCaptureWindows {
    char m_SelectedAreaName[512] = "";
    bool m_DeliveryPending = false;
    uint64_t m_Delivered = 0;
};

struct tagCaptureState {
    tagCaptureMonitor m_Monitor;
    tagCaptureRecorder m_Recorder;
    tagCaptureControl m_Control;
    tagCaptureWindow m_Window;
    tagCaptureWindows m_Windows;
};

// The process's recording state.
tagCaptureState& CaptureState();

}  // namespace screnvo
