#pragma once
// What the editor's command thread acts on: the controller's command targets
// and the control bar's model. The controller and the control bar view
// implement them; the core's tests use recording fakes.
//
// Threads: the command thread calls every method here. The controller's
// methods may also be called by the main thread and dialog threads, so they
// guard their own state. The state fields below are shared by the command
// thread and its posters without a lock, hence atomic.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Worker.h"

namespace zemcut {

class IEditorHost;

// Ranges the control bar draws for the composition and zoom lists.
struct tagTelopPicMark {
    int32_t m_Kind;  // 0 picture, otherwise movie
    double m_StartSec;
    double m_EndSec;
};

struct tagZoomMark {
    double m_StartSec;
    double m_EndSec;
};

// The control bar's small model, as the command thread reads and sets it.
class IControlBarModel {
public:
    virtual ~IControlBarModel() = default;
    // Timeline seconds: the slider's position while it is dragged, the
    // shown current position.
    virtual double getSeekPos() = 0;
    virtual double getCurPos() = 0;
    // 0.0 to 1.0; the bar keeps it while muted.
    virtual double getVolume() = 0;
    virtual int32_t getMute() = 0;
    virtual void setMute(int32_t mute) = 0;
    // which 0: the start mark, else the end mark. Negative: not set.
    virtual double getMark(int32_t which) = 0;
    // -1.0 clears the mark.
    virtual void setMark(int32_t which, double seconds) = 0;

    // ---- what the edit list and playback set (a bar that draws nothing
    // may ignore them) ----
    virtual void setAllLen(double /*length*/) {}
    virtual double getAllLen() { return 0.0; }
    virtual void setCurPos(double /*seconds*/) {}
    virtual void setText(const char* /*utf8*/) {}
    virtual void setPlayStat(int32_t /*playing*/) {}
    // The item boundaries: n timeline seconds (copied).
    virtual void setBlockMark(int32_t /*n*/, const double* /*table*/) {}
    // Both take ownership of an array made with new[]; NULL with 0 clears.
    virtual void setTelopPicMark(uint32_t /*n*/, tagTelopPicMark* marks) { delete[] marks; }
    virtual void setZoomMark(uint32_t /*n*/, tagZoomMark* marks) { delete[] marks; }
};

class IEditCommandTarget {
public:
    virtual ~IEditCommandTarget() = default;

    // ---- playback (playStart and playStop leave m_PlayStat 1 and 3) ----
    virtual void playStart(bool excludeAudio) = 0;
    virtual void playStop(bool excludeAudio) = 0;
    virtual void exeSeek(double seconds, bool excludeAudio) = 0;
    // Redraws the preview with the frame at the current position.
    virtual void dispCurFrame() = 0;
    virtual void goto_NextFrame() = 0;
    virtual void goto_BeforeFrame() = 0;
    virtual void goto_Next1Sec() = 0;
    virtual void goto_Before1Sec() = 0;
    virtual void goto_NextLine() = 0;
    virtual void goto_BeforeLine() = 0;
    // Number of items in the edit list.
    virtual int32_t editListCount() = 0;

    // ---- documents: false when the file could not be opened (the call
    // has told the user) ----
    virtual bool fileOpen(const char* path) = 0;
    virtual bool fileAdd(const char* path) = 0;
    virtual bool listOpen(const char* path) = 0;

    // ---- the area the zoom and composition dialogs show on the preview ----
    virtual void setM_TelopAreaX(int32_t x) = 0;
    virtual void setM_TelopAreaY(int32_t y) = 0;

    // The sound output's volume, 0.0 to 1.0.
    virtual void setSoundVolume(double volume) = 0;

    // ---- window blocks: main thread only; the command thread posts them
    // through the host ----
    virtual void enterSimpleDisplay() = 0;
    virtual void leaveSimpleDisplay() = 0;
    // Window level 0, then into full screen.
    virtual void fullScreen() = 0;
    // Out of full screen, then level 25 in simple display, else 0.
    virtual void toggleFullScreenKeepingLevel() = 0;
    virtual void redrawControlBar() = 0;

    // The window's host, and the control bar (NULL while there is none:
    // the commands that need it are then dropped).
    virtual IEditorHost* host() const = 0;
    virtual IControlBarModel* controlBar() = 0;

    // Told of every command the thread takes, before it runs (watchers).
    virtual void commandTaken(int32_t /*cmd*/, int32_t /*arg*/) {}

    // ---- state shared with the posters ----
    std::atomic<int32_t> m_PlayStat{3};  // 1 playing, 2 paused by a slider drag, 3 idle
    // Wheel steps posted and not yet run; bounds how many can wait.
    std::atomic<int32_t> m_GotoCmdWaitNum{0};
    // A long operation runs (its number); its worker polls m_StopReq. A
    // stop request waits for its end with m_InOperation.WaitClear.
    zem::CWaitFlag m_InOperation;
    // How long a stop request waits for the operation's end: its worker
    // sees the request at its next step (a pacing pause is up to about 3 s).
    // (Tests shorten it.)
    std::chrono::milliseconds m_OperationStopLimit{15000};
    std::atomic<bool> m_StopReq{false};
};

}  // namespace zemcut
