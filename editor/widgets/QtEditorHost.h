/*
 * Presents the Qt main window as an IEditorHost. The host keeps little state: a borrowed window
 * pointer, the last level and two timer pointers. Requests mostly act at once; posted functions,
 * and redraws or title changes asked for from another thread, run later on the main thread. Timers
 * and dialog threads call back through the functions handed in.
 */
#pragma once
// The editor host over Qt: the controller's window requests carried out on
// EditorMainWindow. Main thread only, except RunOnMainAndWait, PostToMain
// and ShowMessage.

#include <QTimer>

#include "EditorHost.h"

namespace zemcut {

class EditorMainWindow;

class QtEditorHost : public IEditorHost {
public:
    // The window is not owned and must outlive the host's use of it.
    explicit QtEditorHost(EditorMainWindow* window) : m_Window(window) {}

    tagScreenRect PrimaryScreen() override;
    std::vector<tagScreenRect> Screens() override;
    double BackingScale() override;
    tagWindowFrame WindowFrame() override;
    void SetWindowFrame(const tagWindowFrame& frame) override;
    void SetMinimumSize(int cx, int cy) override;
    // 25 and above keeps the window on top; anything lower makes it a normal window.
    void SetWindowLevel(int level) override;
    bool IsFullScreen() override;
    void ToggleFullScreen() override;
    void ShowWindowInFront() override;
    void ContentSize(int& cx, int& cy) override;
    void SetControlBarFrame(const tagWindowFrame& frame) override;
    void SetControlBarVisible(bool visible) override;
    void SetPreviewFrame(const tagWindowFrame& frame) override;
    void SetFocusTo(EditorFocus view) override;
    void InvalidatePreviewCursor() override;
    // May also be called from the command thread, as may RedrawPreview.
    void RedrawControlBar() override;
    void RedrawPreview() override;
    void ResetControlBarResources() override;
    void SetControlWndText() override;
    void StartFullScreenTimer() override;
    void StopFullScreenTimer() override;
    bool FullScreenTimerRunning() override;
    void PointerPosition(int& x, int& y) override;
    void CloseModelessDialog() override;
    void ProcessEvents() override;
    void RunOnMainAndWait(const std::function<void()>& fn) override;
    void PostToMain(std::function<void()> fn) override;
    int ShowMessage(const char* text, uint32_t flags) override;
    void RequestQuit() override;
    void SetWindowTitle(const char* utf8) override;
    // Each start replaces the timer of its own kind, so no stop is needed first; tick repeats
    // until the stop.
    void StartPlayClock(int ms, std::function<void()> tick) override;
    void StopPlayClock() override;
    void StartProgressTimer(int ms, std::function<void()> tick) override;
    void StopProgressTimer() override;
    // Stores the selector as the current one and returns a copy of it.
    std::function<void()> DlgThreadStarting(std::function<void()> selector) override;
    void DlgThreadEnded() override;
    bool StartDlgThread(std::function<void()> selector, std::function<void()> after) override;
    // The list in types ends with a null entry.
    int ChooseOpenFile(const char* title, const char* prompt, const char* const* types, char* path) override;
    int ChooseSaveFile(const char* name, char* path) override;
    void CopyImageToClipboard(const uint32_t* pixels, int w, int h) override;
    bool OpenUrl(const char* url) override;
    void ResetPreviewTrimmingArea() override;

    // Level set last (0 or 25).
    int windowLevel() const { return m_Level; }

private:
    EditorMainWindow* m_Window;
    int m_Level = 0;
    // Null means stopped.
    QTimer* m_PlayClock = nullptr;      // child of the window
    QTimer* m_ProgressTimer = nullptr;  // child of the window
};

}  // namespace zemcut
