#pragma once
// The application controller (AppDelegate) as the command thread sees it:
// the playback methods the commands call, the views they reach through it,
// the message box, and the properties the commands read and write. The
// program's controller derives from this; the tests and the harness use a
// recording fake.
//
// Threads: every method is called on the command thread. The properties are
// written there too, except m_PlayStat (set by the controller's play and
// stop); other threads read them. The open movie (m_FileObj and what the
// engine has open) is the exception: the command thread changes it only
// under the movie lock, and every other thread (the web remote, the menus,
// the views, the timers) reads it under that lock or through a copy taken
// under it, never through the bare pointer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CFileObj.h"
#include "PlayerConfig.h"

namespace zemplayer {

class IControlView;
class IThumbnailView;
class IVideoView;

class IAppDelegate {
public:
    virtual ~IAppDelegate() = default;

    // ---- views ----
    virtual IControlView* ControlView() = 0;      // the control bar (m_ControlView)
    virtual IVideoView* VideoView() = 0;          // the video view (m_OpenGLVideoView)
    virtual IThumbnailView* ThumbnailView() = 0;  // the library view (m_ThumbnailView)

    // ---- playback controller ----
    // Stops and closes the current movie, opens the file in the engine and
    // keeps its own copy in m_FileObj. Negative on failure (nothing open
    // then); the caller keeps `file`.
    virtual int open(CFileObj* file) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    // Closes the movie and frees m_FileObj.
    virtual void close() = 0;
    // Restarts the running delivery at a time (after a speed change).
    virtual void seekto(double seconds) = 0;
    // Positions the stopped engine.
    virtual void ExeSeek(double seconds) = 0;
    // Shows a picture: decode true decodes the current one, false shows the
    // last decoded one again.
    virtual void draw(bool decode) = 0;
    // 0 video view, 1 library view.
    virtual void setTargetView(int view) = 0;
    virtual void setMyTitle() = 0;
    // Drops every queued command of the program's command queue through
    // DiscardQueuedCommands.
    virtual void ClearCmdQue() = 0;

    // ---- keys of the video view and the control bar (main thread) ----
    // keyCode is a Qt::Key value; the shift and control state comes first.
    virtual void exeKeyOp(int32_t keyCode) { (void)keyCode; }
    virtual void setM_ShiftOn(bool on) { (void)on; }
    virtual void setM_CtrlOn(bool on) { (void)on; }

    // ---- the separate library window ----
    virtual bool IsLibraryWindowOpen() = 0;
    virtual void InvalidateLibraryWindow() = 0;

    // A message box on the main window (the framework's ShowMessageBox in
    // the program): flags bits 0-3 the button count, bits 4-7 the button
    // type. Blocks until answered; 1 when the first button was pressed.
    virtual int ShowMessageBox(const char* text, uint32_t flags) = 0;

    // ---- the open movie, as threads other than the command thread see it ----
    // The movie lock: the command thread holds it while it opens or closes
    // the engine and while it replaces m_FileObj. What runs under it must be
    // short and take no other lock of the player, nor wait for a thread.
    [[nodiscard]] std::unique_lock<std::mutex> LockMovie() const { return std::unique_lock<std::mutex>(m_MovieMutex); }
    // A movie is open (m_FileObj set), read under the movie lock.
    bool IsMovieOpen() const
    {
        const auto lock = LockMovie();
        return m_FileObj != nullptr;
    }
    // A copy of the open movie's file object, taken under the movie lock;
    // NULL when none is open.
    std::unique_ptr<CFileObj> CopyOpenFile() const
    {
        const auto lock = LockMovie();
        return m_FileObj != nullptr ? std::make_unique<CFileObj>(*m_FileObj) : nullptr;
    }
    // The command thread's change of m_FileObj under the movie lock: the old
    // object is freed, `file` (new, or NULL when the movie closes) is owned.
    void SetOpenFile(CFileObj* file)
    {
        CFileObj* old = nullptr;
        {
            const auto lock = LockMovie();
            old = m_FileObj;
            m_FileObj = file;
        }
        delete old;
    }

    // ---- properties ----
    // The open movie; owned by the controller. The command thread reads it
    // freely; other threads only through the movie lock (above).
    CFileObj* m_FileObj = nullptr;
    std::atomic<bool> m_DrawThreadBusy{false};
    std::atomic<int32_t> m_PlayStat{0};    // 0 nothing played, 1 playing, 2 stopped for a drag, 3 stopped
    std::atomic<int32_t> m_TargetView{0};  // 0 video view, 1 library view (the web remote reads it)
    bool m_LastPlay = false;               // playback ran when the library was shown
    double m_LastPlaySec = -1.0;           // position kept while the library is shown; -1 none
    int32_t m_SpeedResetPos = kNormalSpeedIndex;
    int32_t m_AutoPlayAllNum = 0;
    bool m_IsZEM = false;
    bool m_IsWMV = false;
    bool m_NeedListViewRescan = false;  // refresh the library when it is next shown

    // ---- the running library operation (copy, move, conversion); set by
    // the command before the routine runs, read by the progress display ----
    int32_t m_CopyFileNum = 0;       // files of the operation
    int32_t m_CopyFileNo = 0;        // files handled so far
    double m_CopyFileAllSize = 0.0;  // bytes of the whole operation
    double m_CopyFileCurSize = 0.0;  // bytes handled so far
    uint8_t m_zemwarn = 0;           // warn about files of no supported format
    uint8_t m_overwrite = 0;         // answer for the current existing destination
    uint8_t m_overwritecheck = 1;    // ask before overwriting
    // Folders the running operation created, so that a copy into its own
    // subfolder does not recurse into what it made (FileRoutines.cpp).
    std::vector<std::unique_ptr<CFileObj>> m_ExcludeCopyDir;
    void clearExcludeCopyDir();
    bool isExcludeCopyDir(const CFileObj* file) const;
    void addToExcludeCopyDir(const CFileObj* file);

private:
    mutable std::mutex m_MovieMutex;
};

}  // namespace zemplayer
