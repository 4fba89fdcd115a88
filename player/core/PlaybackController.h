#pragma once
// CPlaybackController: the playback methods of the application object
// without widget code. It owns the open movie (m_FileObj), starts and stops
// the draw thread and the sound thread around the engine, keeps the play
// state, runs the position timer (0) and the control-bar timer (1), answers
// the control bar's seek-preview requests and empties the command queue.
//
// What needs a window is left to the derived class: the views, the message
// box, the timers (the program: repeating QTimers on the main thread that
// call onTimer0/onTimer1; the harness: a thread of its own), the pointer
// and the control bar's frame, and the library view's lock and folder moves.
//
// Threads: open, play, stop, close, ExeSeek, seekto, draw and ClearCmdQue on
// the command thread (the web remote also calls ExeSeek); onTimer0,
// onTimer1 and InMouseControl on the thread that runs the timers; the seek
// preview on the control bar's thread. The draw and sound threads are
// detached and end on a NULL record or a flag that the stopper polls.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DrawFrame.h"
#include "IAppDelegate.h"
#include "Que.h"
#include "RingBuf.h"
#include "Sound.h"
#include "SoundChain.h"
#include "Worker.h"

class CFileObj;
class CVideoFile;
class CWave;
struct tagEqualizerPara;

namespace zemplayer {

// What makeGetMovieImageObj hands out: a view on the cached preview engine.
struct tagGetMovieImageObj {
    CVideoFile* engine = nullptr;
};

class CPlaybackController : public IAppDelegate {
public:
    // The window program's position timer and control-bar timer.
    static constexpr int kPositionTimer = 0;
    static constexpr int kControlBarTimer = 1;
    static constexpr int32_t kPositionTimerMs = 100;
    // The control bar hides after this many ms without mouse activity.
    static constexpr uint32_t kHideControlAfterMs = 2001;
    // Shown when the engine reports a decoding error while playing.
    static const char kPlayErrorText[];

    // `engine` is the main window's engine (not owned; it outlives the
    // controller); `cmdQue` where the timers post their commands.
    CPlaybackController(CVideoFile* engine, CQue* cmdQue);
    // The threads reach the views through the derived class: it calls
    // close() in its own destructor, so that nothing plays any more here.
    ~CPlaybackController() override;
    CPlaybackController(const CPlaybackController&) = delete;
    CPlaybackController& operator=(const CPlaybackController&) = delete;

    // ---- IAppDelegate's playback methods ----
    // 0, or -1 for NULL, a file the engine does not support or cannot open
    // (nothing is open then); the caller keeps `file`.
    int open(CFileObj* file) override;
    // Nothing unless a movie is open and playback is not running.
    void play() override;
    // Nothing unless playback runs; waits at most 100 ms for the kept
    // picture, then for both threads to end.
    void stop() override;
    // Closes the engine under m_Mutex and keeps m_FileObj: the library view
    // is shown while the movie stays chosen for the return.
    void CloseEngineKeepFile();
    void close() override;
    // Stops, seeks and plays.
    void seekto(double seconds) override;
    // Seeks, keeping the playing or stopped state.
    void ExeSeek(double seconds) override;
    void draw(bool decode) override;
    void ClearCmdQue() override;

    // ---- timers ----
    // id 0 or 1 (others are ignored); repeating, period in ms.
    void setTimer(int id, int32_t periodMs);
    void killTimer(int id);
    // Position timer: end of movie, position, play error.
    void onTimer0();
    // Control-bar timer of full screen: hides the bar after a pause.
    void onTimer1();
    // The pointer inside the control bar (edges included); false while the
    // bar is hidden.
    bool InMouseControl();

    // ---- seek preview (control bar) ----
    // Bit 0 time text, bit 1 picture; 0 when no file is open.
    int getSeekPreviewMode();
    // A new holder (free with deleteGetMovieImageObj) on a preview engine
    // opened for the engine's current file object; NULL when the file has
    // no picture or cannot be opened.
    tagGetMovieImageObj* makeGetMovieImageObj();
    // A new[] array of width x height opaque pixels of the picture at
    // `seconds` (the caller frees it); NULL when it cannot be decoded.
    uint32_t* getMovieImage(tagGetMovieImageObj* obj, double seconds, int32_t* width, int32_t* height);
    void deleteGetMovieImageObj(tagGetMovieImageObj* obj);

    // ---- sound ----
    // The level meter of the video view from a block (16-bit stereo as the
    // sound thread calls it).
    void GetVolumeLevel(int32_t bits, int32_t channels, const uint8_t* buf, int32_t bytes);
    // Loads the published sound settings' equalizer gains into a record of
    // `wave` (init 1 for a record just made with the overall gain). Any
    // thread.
    void SetupEqualizer(CWave* wave, tagEqualizerPara* para, int init);

    // ---- the engine and the sound format of the open movie ----
    CVideoFile* Engine() { return m_Engine; }
    // The open movie has sound (the sound thread runs while it plays).
    bool HasSound() const { return m_HasSound; }
    // How often makeGetMovieImageObj opened a preview engine (tests).
    int32_t m_PreviewOpens = 0;

    // ---- members read by the views, the commands and the tests ----
    std::atomic<bool> m_LastRawDataGetReq{false};
    std::atomic<bool> m_SoundThreadStopReq{false};
    // The movie's sound has ended: the sound thread, woken by a byte of its
    // own in the empty ring, lets the sound chain give out what it still
    // holds, writes it to the output and clears m_SoundTailPending, which
    // the stop waits on.
    std::atomic<bool> m_SoundTailReq{false};
    zem::CWaitFlag m_SoundTailPending;
    int32_t m_AudioCh = 0;
    int32_t m_AudioFreq = 0;
    int32_t m_AudioBits = 0;
    int32_t m_LastScreenCX = 0;
    int32_t m_LastScreenCY = 0;
    int32_t m_BitmapCX = 0;
    int32_t m_BitmapCY = 0;
    std::atomic<bool> m_Finished{false};  // the program is quitting
    std::atomic<bool> m_FullScreenTimerOn{false};
    std::atomic<bool> m_HideCursor{false};  // timer 1 has hidden the bar
    std::atomic<uint32_t> m_LastMouseOnTick{0};

    // The sound chain's records and state (the sound thread's).
    CSoundChain m_SoundChain;

protected:
    // The sound output, for the output device choice.
    CSound& Sound() { return m_Sound; }
    // ---- what the window program (or the harness) provides ----
    // Starts or restarts the repeating timer `id` (0 or 1) that calls
    // onTimer0 or onTimer1 every periodMs on the timer thread; stops it.
    virtual void StartTimer(int id, int32_t periodMs) = 0;
    virtual void StopTimer(int id) = 0;
    // Milliseconds of a clock that wraps at 2^32 (GetTickCount).
    virtual uint32_t Tick();
    // The pointer in screen coordinates, the window's frame origin and the
    // control bar's frame inside the window; false when not known.
    struct tagRect {
        double x = 0, y = 0, width = 0, height = 0;
    };
    virtual bool ControlBarShown() { return false; }
    virtual bool GetPointerPos(double* x, double* y);
    virtual bool GetWindowOrigin(double* x, double* y);
    virtual bool GetControlBarFrame(tagRect* frame);
    // The control bar shows a seek preview; its mouse button is held.
    virtual bool ControlBarShowsPreview() { return false; }
    virtual bool ControlBarButtonHeld() { return false; }
    // The library view plays its own preview (m_InPlayStartThread).
    virtual bool LibraryPlaysPreview() { return false; }
    // The library view's recursive mutex (close holds it).
    virtual void LockLibrary() {}
    virtual void UnlockLibrary() {}
    // Per-file settings at close: the folder the library shows, a move to
    // the file's folder (false when it failed), the entry of the file in
    // the model (negative: none), storing PlayerState().m_Config's per-file settings
    // there, and the move back.
    virtual std::string LibraryFolder();
    virtual bool LibraryShowFile(const CFileObj* file);
    virtual int LibraryFindEntry(const CFileObj* file);
    virtual void LibraryStorePlayParam(int index) { (void)index; }
    virtual void LibraryShowFolder(const std::string& folder) { (void)folder; }

    CQue* m_CmdQue;

private:
    friend void* DrawThreadFunc(void* arg);
    friend void* SoundThreadFunc(void* arg);
    // stop's steps after the kept picture: engine, sound thread, draw
    // thread, records.
    void StopLocked();
    // Lets the output play what the sound thread has at a movie's end.
    void DrainSound();

    CVideoFile* m_Engine;
    // Serialises play, draw and CloseEngineKeepFile over the engine and the
    // still-picture record (m_StillFrame, m_StillPixels). Nothing called
    // under it takes it again: stop, open, close and the seeks do not take
    // it, and the views draw without calling back into the controller.
    std::mutex m_Mutex;
    CQue m_DrawQue;
    CRingBuf m_SoundRingBuf;
    CSound m_Sound;
    bool m_HasSound = false;
    bool m_SoundThreadRunning = false;
    // Counts the opens: a new file object, even of the same path, is a new
    // generation (the address of a freed object may come back).
    uint64_t m_OpenGeneration = 0;
    // draw's picture record while stopped.
    tagDrawFrame m_StillFrame;
    std::unique_ptr<uint32_t[]> m_StillPixels;
    // The seek preview's engine and the open generation it was opened for.
    std::unique_ptr<CVideoFile> m_PreviewEngine;
    uint64_t m_PreviewGeneration = 0;
    std::mutex m_PreviewMutex;  // guards m_PreviewEngine, m_PreviewGeneration, m_PreviewOpens
    // Last, so that they are joined before the members their threads use go
    // (stop joins them; the destructor's stop runs before any member goes).
    // m_DrawWorker's lock also pairs the kept picture's hand-over with stop.
    zem::CWorker m_DrawWorker;
    zem::CWorker m_SoundWorker;
};

}  // namespace zemplayer
