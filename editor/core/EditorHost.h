#pragma once
// What the editor's core asks of its user interface. The controller never
// calls a widget: it calls these, on the main thread unless a call says
// otherwise. The window program implements them over Qt; the core's tests
// use a recording fake. Later parts of the program widen the interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditorConfig.h"

namespace zemcut {

struct tagWindowFrame {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

// The three widths of a window presentation the layout works with.
enum class EditorFocus { ControlBar, Preview };

class IEditorHost {
public:
    virtual ~IEditorHost() = default;

    // Primary screen in device-independent pixels, truncated; all screens.
    virtual tagScreenRect PrimaryScreen() = 0;
    virtual std::vector<tagScreenRect> Screens() = 0;
    // Device pixel ratio of the main window's screen (a whole number).
    virtual double BackingScale() = 0;

    // The main window. Frames are the window's own geometry in screen
    // coordinates (y from the top), without the window manager's decoration.
    virtual tagWindowFrame WindowFrame() = 0;
    virtual void SetWindowFrame(const tagWindowFrame& frame) = 0;
    virtual void SetMinimumSize(int cx, int cy) = 0;
    // Level 25 keeps the window above normal windows, 0 is normal.
    virtual void SetWindowLevel(int level) = 0;
    virtual bool IsFullScreen() = 0;
    virtual void ToggleFullScreen() = 0;
    virtual void ShowWindowInFront() = 0;
    // Content size of the window (the area the bar and preview share).
    virtual void ContentSize(int& cx, int& cy) = 0;

    // Frames of the two views inside the content, y from the top.
    virtual void SetControlBarFrame(const tagWindowFrame& frame) = 0;
    virtual void SetControlBarVisible(bool visible) = 0;
    virtual void SetPreviewFrame(const tagWindowFrame& frame) = 0;
    virtual void SetFocusTo(EditorFocus view) = 0;
    virtual void InvalidatePreviewCursor() = 0;
    // These two from any thread (the command thread redraws too).
    virtual void RedrawControlBar() = 0;
    virtual void RedrawPreview() = 0;
    // The control bar rebuilds its bitmaps on its next draw.
    virtual void ResetControlBarResources() = 0;
    virtual void SetControlWndText() = 0;

    // The 30 ms timer that drives the control bar's auto-hide in full screen.
    virtual void StartFullScreenTimer() = 0;
    virtual void StopFullScreenTimer() = 0;
    virtual bool FullScreenTimerRunning() = 0;
    // Pointer position in screen coordinates.
    virtual void PointerPosition(int& x, int& y) = 0;

    // Closes a modeless dialog if one is open.
    virtual void CloseModelessDialog() = 0;
    // Handles pending main-thread events once (used while waiting at quit).
    virtual void ProcessEvents() = 0;
    // Runs fn on the main thread and waits; on the main thread it runs at once.
    virtual void RunOnMainAndWait(const std::function<void()>& fn) = 0;
    // Queues fn to run later on the main thread and returns at once. Any thread.
    virtual void PostToMain(std::function<void()> fn) = 0;
    // A message box on the main window, modal or not by the dialog style;
    // waits for the answer. flags as the framework's ShowMessageBox (18: a
    // "はい" / "いいえ" question). Returns 1 for OK or yes, else 0. Any thread.
    virtual int ShowMessage(const char* text, uint32_t flags) = 0;
    // Asks the application to end its event loop.
    virtual void RequestQuit() = 0;

    // The window title. Any thread: it never waits for the main thread.
    virtual void SetWindowTitle(const char* /*utf8*/) {}
    // The playback clock: tick every `ms` milliseconds on the main thread
    // until stopped (main thread). A host without one never ticks.
    virtual void StartPlayClock(int /*ms*/, std::function<void()> /*tick*/) {}
    virtual void StopPlayClock() {}
    // The progress overlay's blink timer, likewise (main thread).
    virtual void StartProgressTimer(int /*ms*/, std::function<void()> /*tick*/) {}
    virtual void StopProgressTimer() {}

    // A dialog thread is starting (main thread): the host releases its last
    // modeless dialog and records `selector` where its dialogs' own starters
    // keep theirs; the new thread runs the copy returned.
    virtual std::function<void()> DlgThreadStarting(std::function<void()> selector) { return selector; }
    // The dialog thread has ended (main thread): its modeless dialog goes.
    virtual void DlgThreadEnded() {}
    // Starts the dialog thread: `selector`, then `after`. The desktop's host
    // starts it on the program's dialog threads, joined at the program's
    // end; this plain start is for hosts without one, and keeps the thread
    // for EndDlgThreads. false when the system would not start it (neither
    // runs).
    virtual bool StartDlgThread(std::function<void()> selector, std::function<void()> after);
    // Main thread, at the quit: waits for the threads the plain start began,
    // handling events meanwhile (a thread may wait on the main thread), and
    // joins them. One still running after `warnMs` is named in the log and
    // waited for on: none outlives what it uses. The calling thread, when it
    // is one of them, is not waited for (the host's end joins it).
    void EndDlgThreads(uint32_t warnMs, const char* who);

    // ---- what the menu actions ask of the desktop (main thread) ----
    // An open panel for one existing file with title and prompt (UTF-8);
    // `types` lists the allowed extensions up to a NULL, NULL for any file.
    // 1 with the path and its NUL in `path` (1024 bytes), 0 when cancelled.
    virtual int ChooseOpenFile(const char* /*title*/, const char* /*prompt*/, const char* const* /*types*/,
                               char* /*path*/)
    {
        return 0;
    }
    // A save panel proposing `name`; as ChooseOpenFile.
    virtual int ChooseSaveFile(const char* /*name*/, char* /*path*/) { return 0; }
    // w x h colour words (0xAARRGGBB, top row first) onto the clipboard.
    virtual void CopyImageToClipboard(const uint32_t* /*pixels*/, int /*w*/, int /*h*/) {}
    // Hands an address to the desktop's opener, never to a shell. false
    // when nothing could take it.
    virtual bool OpenUrl(const char* /*url*/) { return false; }
    // The preview forgets a rectangle drawn for the trimming.
    virtual void ResetPreviewTrimmingArea() {}

private:
    // The plain start's threads; its destruction joins those left.
    struct DlgThreadList;
    std::shared_ptr<DlgThreadList> m_DlgThreads;  // made by the first plain start (main thread)
};

}  // namespace zemcut
