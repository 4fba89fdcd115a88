#pragma once
// ZEMCut's controller: the program's shared state, the launch and the quit,
// the main window's three presentations (normal with the control bar, simple
// display without it, system full screen with an auto-hiding bar) and the
// command thread's start. It reaches the window only through IEditorHost.
// It is the command thread's target (EditCommandTargets.h); the playback,
// edit-list and sound calls there are stand-ins until those parts exist.
//
// Threads: every method runs on the main thread unless it says otherwise.
// m_InOperation and m_StopReq are flags between the main thread and a
// long operation's worker.

#include <atomic>
#include <cstdint>
#include <functional>

#include "EditCommandTargets.h"
#include "EditorConfig.h"
#include "EditorHost.h"
#include "FullScreenAutoHide.h"
#include "winport.h"

// One export slot; the export fills in the rest of its state.
struct tagEncodeParam {
    HANDLE m_Event = nullptr;  // auto-reset, unsignalled at start
    HANDLE m_Mutex = nullptr;  // the controller's shared m_EncodeMutex
};

// The frames and states one layout pass gives the window's two views.
struct tagEditorLayout {
    tagWindowFrame bar;
    tagWindowFrame preview;
    bool barVisible = true;
    int level = 0;
    EditorFocus focus = EditorFocus::ControlBar;
};

// Layout of a content area of cx x cy (y from the top): the bar is the
// bottom 64 rows; in full screen and in simple display the preview takes
// everything.
tagEditorLayout ComputeEditorLayout(int cx, int cy, bool fullScreen, bool fullWindow);

// True when the launch document is a movie list: its last four characters
// are '.' and M, V, L in either case.
bool IsMovieListName(const char* path);

class AppDelegate : public IEditCommandTarget {
public:
    static constexpr int kEncodeSlots = 16;
    static constexpr int kSoundRingBytes = 192000;

    explicit AppDelegate(IEditorHost* host);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- launch and quit ----
    // The launch: initial state, the sound ring, the settings (loaded, or
    // the defaults; then repaired), background activity, rotation, the
    // launch document and the window's first presentation.
    void applicationDidFinishLaunching();
    void initProperty();
    // Opens the launch document when there is one (after the settings).
    void openLaunchDocument();
    // Shows the window in its stored presentation and starts the command thread.
    void launchBlock();
    // Closing the window or the quit item: false while an operation runs
    // (the close dialog is asked instead), else the application is asked to
    // end and true returned.
    bool windowShouldClose();
    void onTerminateRequest() { windowShouldClose(); }
    void ExeTerminate();
    // The quit: stop request and wait for a running operation, end the
    // command thread, store the frame and full-screen state, save. Then
    // waits for the command thread to end, handling main-thread events.
    void applicationWillTerminate();

    // ---- settings ----
    int loadConfig();
    int saveConfig();
    void setDefaultConfig();
    // loadConfig, else setDefaultConfig; then the repair of damaged fields
    // (one stderr line each); binds the framework's settings record to
    // the block. Returns loadConfig's result.
    int loadOrDefaultConfig();
    static char* getStrVal(const char* text, int position) { return GetColonField(text, position); }
    static int getIntVal(const char* text, int position) { return GetColonInt(text, position); }
    static double getDoubleVal(const char* text, int position) { return GetColonDouble(text, position); }

    // ---- documents (built by later parts; until then they fail) ----
    bool fileOpen(const char* path) override;
    bool fileAdd(const char* path) override;
    bool listOpen(const char* path) override;

    // ---- playback and the edit list (built by later parts; until then
    // the list is empty and nothing plays, seeks or steps) ----
    void playStart(bool excludeAudio) override;
    void playStop(bool excludeAudio) override;
    void exeSeek(double seconds, bool excludeAudio) override;
    void goto_NextFrame() override {}
    void goto_BeforeFrame() override {}
    void goto_Next1Sec() override {}
    void goto_Before1Sec() override {}
    void goto_NextLine() override {}
    void goto_BeforeLine() override {}
    int32_t editListCount() override { return 0; }
    // No sound output exists yet: the volume has nowhere to go.
    void setSoundVolume(double) override {}
    void setM_TelopAreaX(int32_t x) override { m_TelopAreaX = x; }
    void setM_TelopAreaY(int32_t y) override { m_TelopAreaY = y; }

    // The control bar's model, set by the window once its bar exists (any
    // thread may read it).
    void setControlBar(IControlBarModel* bar) { m_ControlBar = bar; }
    IControlBarModel* controlBar() override { return m_ControlBar.load(); }
    void commandTaken(int32_t cmd, int32_t arg) override;

    // ---- window notifications ----
    void windowDidResize();
    void windowWillEnterFullScreen();
    void windowDidChangeBackingProperties();
    void onFullScreenTimer();

    // ---- window blocks the command thread asks for (main thread) ----
    void enterSimpleDisplay() override;
    void leaveSimpleDisplay() override;
    void fullScreen() override;
    void toggleFullScreenKeepingLevel() override;
    void redrawControlBar() override;
    void dispCurFrame() override;

    IEditorHost* host() const override { return m_Host; }
    bool configLoaded() const { return m_ConfigLoaded; }
    bool commandThreadRunning() const { return m_CmdThreadRunning.load(); }

    // ---- state (m_PlayStat, m_GotoCmdWaitNum, m_InOperation and
    // m_StopReq come with the command target) ----
    double m_HiDpiRatio = 1.0;
    bool m_FullWindow = false;  // simple display
    bool m_ControlHide = false;
    bool m_InitEnd = false;
    tagAutoHideState m_AutoHide;
    bool m_ModelessDlgExist = false;
    bool m_LButtonOn = false;  // the control bar's left button is held
    uint32_t m_UseMixingAudio = 0;
    double m_AudioSec = 0.0;
    // The area the zoom and composition dialogs show (command thread).
    std::atomic<int32_t> m_TelopAreaX{0};
    std::atomic<int32_t> m_TelopAreaY{0};
    void* m_AVFObj = nullptr;
    void* m_VFObj = nullptr;
    HANDLE m_Mutex = nullptr;  // recursive; guards the preview drawing
    char m_AudioTrackPath[1024] = {};
    char m_OutputPath[1024] = {};
    char m_ProgressStr[1024] = {};
    char m_WorkDir[1024] = {};
    const char* m_EncodeTempFileName = "ZEMCutTmp";
    tagEncodeParam m_EncodeParam[kEncodeSlots];
    HANDLE m_EncodeMutex = nullptr;

    // The close dialog (built by a later part). Empty: a close while an
    // operation runs is refused with one stderr line.
    std::function<void()> m_ShouldCloseDialog;
    // Called with the command of each item the command thread takes, before
    // it runs (the harness watches it). Set before the launch.
    std::function<void(int cmd, int arg)> m_CommandObserver;
    // Told of every document call before it runs (name of the call, path).
    std::function<void(const char* call, const char* path)> m_OpenObserver;

private:
    // The command thread's entry: CommandThreadProc on g_CmdQue.
    static void* CommandThreadEntry(void* self);
    void storeFrame(bool fullWindow);
    void applyLayout(const tagEditorLayout& layout);

    IEditorHost* m_Host;
    bool m_ConfigLoaded = false;
    bool m_PropertyDone = false;
    std::atomic<bool> m_CmdThreadRunning{false};
    std::atomic<IControlBarModel*> m_ControlBar{nullptr};
};
