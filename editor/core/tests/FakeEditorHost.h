#pragma once
// A recording IEditorHost for the core's tests: a window that is only
// numbers, every call written to a log, the pointer and the screens set by
// the test. Posted blocks wait in a list until the test runs them; message
// boxes are answered from a script. Those two may be called from any thread.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "EditorHost.h"

using namespace zemcut;

class FakeEditorHost : public IEditorHost {
public:
    tagScreenRect PrimaryScreen() override { return screens.empty() ? tagScreenRect{0, 0, 0, 0} : screens[0]; }
    std::vector<tagScreenRect> Screens() override { return screens; }
    double BackingScale() override { return scale; }
    tagWindowFrame WindowFrame() override { return fullScreen ? screenFrame() : frame; }
    void SetWindowFrame(const tagWindowFrame& f) override;
    void SetMinimumSize(int cx, int cy) override;
    void SetWindowLevel(int l) override { level = l; }
    bool IsFullScreen() override { return fullScreen; }
    void ToggleFullScreen() override;
    void ShowWindowInFront() override { log.push_back("front"); }
    void ContentSize(int& cx, int& cy) override;
    void SetControlBarFrame(const tagWindowFrame& f) override { bar = f; }
    void SetControlBarVisible(bool v) override { barVisible = v; }
    void SetPreviewFrame(const tagWindowFrame& f) override { preview = f; }
    void SetFocusTo(EditorFocus v) override { focus = v; }
    void InvalidatePreviewCursor() override { log.push_back("cursor"); }
    // Any thread.
    void RedrawControlBar() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        log.push_back("redraw-bar");
    }
    void RedrawPreview() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        log.push_back("redraw-preview");
    }
    void ResetControlBarResources() override { log.push_back("bar-resources"); }
    void SetControlWndText() override {}
    void StartFullScreenTimer() override { timer = true; }
    void StopFullScreenTimer() override { timer = false; }
    bool FullScreenTimerRunning() override { return timer; }
    void PointerPosition(int& x, int& y) override;
    void CloseModelessDialog() override { log.push_back("close-modeless"); }
    void ProcessEvents() override { ++eventRounds; }
    void RunOnMainAndWait(const std::function<void()>& fn) override { fn(); }
    void RequestQuit() override { ++quitRequests; }
    void PostToMain(std::function<void()> fn) override;
    void SetWindowTitle(const char* t) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Title = t;
    }
    std::string Title()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Title;
    }
    void StartPlayClock(int ms, std::function<void()> tick) override
    {
        clockMs = ms;
        clockTick = std::move(tick);
    }
    void StopPlayClock() override
    {
        clockMs = 0;
        clockTick = nullptr;
    }
    void StartProgressTimer(int ms, std::function<void()> tick) override
    {
        progressMs = ms;
        progressTick = std::move(tick);
    }
    void StopProgressTimer() override
    {
        progressMs = 0;
        progressTick = nullptr;
    }
    int ShowMessage(const char* text, uint32_t flags) override;
    // Panels answer from `panelAnswers` (an empty string cancels; none
    // left cancels) and are recorded; the clipboard, the opened addresses
    // and the preview's trimming resets are kept.
    int ChooseOpenFile(const char* title, const char* prompt, const char* const* types, char* path) override;
    int ChooseSaveFile(const char* name, char* path) override;
    void CopyImageToClipboard(const uint32_t* pixels, int w, int h) override
    {
        clipboard.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h));
        clipboardW = w;
        clipboardH = h;
    }
    bool OpenUrl(const char* url) override
    {
        urls.emplace_back(url);
        return true;
    }
    void ResetPreviewTrimmingArea() override { ++trimmingResets; }

    // Runs the posted blocks in posting order; returns how many ran.
    int RunPosted();
    size_t PostedCount();
    // Answers of the next message boxes (1 yes or OK, 0 no); none left: 0.
    void AnswerMessages(std::vector<int> answers);
    // The texts and flags of the message boxes asked so far.
    std::vector<std::pair<std::string, uint32_t>> Messages();

    tagWindowFrame screenFrame() const;

    std::vector<tagScreenRect> screens{{0, 0, 1024, 768}};
    double scale = 1.0;
    tagWindowFrame frame;
    int minCx = 0;
    int minCy = 0;
    int level = 0;
    bool fullScreen = false;
    bool timer = false;
    tagWindowFrame bar;
    tagWindowFrame preview;
    bool barVisible = true;
    EditorFocus focus = EditorFocus::ControlBar;
    int pointerX = 0;
    int pointerY = 0;
    int eventRounds = 0;
    int quitRequests = 0;
    std::vector<std::string> log;
    int clockMs = 0;  // 0: the play clock is stopped
    std::function<void()> clockTick;
    std::deque<std::string> panelAnswers;
    // One line per panel: "open TITLE|PROMPT|TYPE,TYPE" or "save NAME".
    std::vector<std::string> panels;
    std::vector<uint32_t> clipboard;
    int clipboardW = 0;
    int clipboardH = 0;
    std::vector<std::string> urls;
    int trimmingResets = 0;
    int progressMs = 0;  // 0: the progress timer is stopped
    std::function<void()> progressTick;

private:
    std::mutex m_Mutex;  // guards the log writes from other threads and the four below
    std::deque<std::function<void()>> m_Posted;
    std::deque<int> m_Answers;
    std::string m_Title;
    std::vector<std::pair<std::string, uint32_t>> m_Messages;
};
