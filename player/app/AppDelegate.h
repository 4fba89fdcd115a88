#pragma once
// AppDelegate: ZEMPlayer's application controller. The playback methods
// come from CPlaybackController; this class adds the main window with the
// video view above the control bar, the launch and quit paths, the menus
// and their enabling, the keys, the dialog threads, the full-screen and
// control-bar blocks, and the web server switch.
//
// Threads: made, launched and destroyed on the main thread. The command
// thread calls the IAppDelegate methods and the full-screen and control-bar
// handlers, which hand their window work to the main thread (PostToMainThread)
// and return at once. The dialog threads run the dialogs and the quit
// questions; one runs at a time.

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AppLayout.h"
#include "LibraryCommands.h"
#include "PlaybackController.h"

class QAction;
class QMenu;

namespace zemplayer {

class AppDelegate;
class ControlView;
class ThumbnailView;
class VideoView;
class WindowLibrary;

// The web application as the controller starts and stops it; NULL until the
// web application exists (then starting only records the port).
class IWebServer {
public:
    virtual ~IWebServer() = default;
    virtual bool Start(int port, int slotCount) = 0;
    virtual void Stop() = 0;
    virtual void SetAudioParam(const tagWebAudioFormat& format) = 0;
};

// The main window: its close button asks the controller (the window stays
// until the quit path decides), its keys go to the controller's table.
class PlayerMainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit PlayerMainWindow(AppDelegate* app);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    AppDelegate* m_App;
};

// The window's content: lays the views out whenever its own size changes
// (the main window's resize comes before its layout has resized this).
class PlayerContentView final : public QWidget {
    Q_OBJECT
public:
    PlayerContentView(AppDelegate* app, QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AppDelegate* m_App;
};

class AppDelegate : public QObject, public CPlaybackController, public ILibraryCommandHost {
    Q_OBJECT
public:
    // Online help (ours).
    static constexpr const char* kOnlineHelpUrl = "https://zem.example.org/zemplayer/help/";
    static constexpr const char* kAppName = "ZEMPlayer";
    static constexpr int kWebServerSlots = 16;

    AppDelegate(CVideoFile* engine, CQue* cmdQue);
    ~AppDelegate() override;

    // ---- start-up and quit ----
    // The launch handler: launchFile is the program's argument (NULL for
    // none; over 1023 bytes it is refused with the open failure message).
    void applicationDidFinishLaunching(const char* launchFile);
    // The quit item and the window's close button: starts DlgThread_ShouldClose.
    void onTerminateRequest();
    // The quit preparation (dialog thread): 1 quit, 0 the user declined.
    int Finish1();
    // The last handler: ends the command thread, stores the frame, saves.
    void applicationWillTerminate();

    // ---- IAppDelegate ----
    IControlView* ControlView() override;
    IVideoView* VideoView() override;
    IThumbnailView* ThumbnailView() override;
    void setTargetView(int view) override;
    void setMyTitle() override;
    // g_WindowLibraryOn: any thread.
    bool IsLibraryWindowOpen() override { return m_LibraryWindowOn.load(); }
    void InvalidateLibraryWindow() override;
    // Opens the library in its own window, or closes it; the window work runs
    // on the main thread. Any thread.
    void OpenLibraryWindow() override;
    void CloseLibraryWindow() override;

    // ---- ILibraryCommandHost (command thread) ----
    ILibraryView* LibraryView() override;
    void CloseEngine() override { CloseEngineKeepFile(); }
    double EngineCurSec() override;
    void SetLibServerRunning(bool running) override;
    std::string NewLibFolderPath() override { return m_NewLibFolderPath; }
    std::string NewLibFolderMessage() override { return m_NewLibFolderMessage; }
    std::string OldLibFolderMessage() override { return m_OldLibFolderMessage; }
    int ShowMessageBox(const char* text, uint32_t flags) override;
    void exeKeyOp(int32_t qtKey) override;
    void setM_ShiftOn(bool on) override { m_ShiftOn = on; }
    void setM_CtrlOn(bool on) override { m_CtrlOn = on; }

    // ---- keys by table code ----
    void exeKeyOpCode(int32_t code);
    void exeKeyOpLib(int32_t code);

    // ---- layout and full screen (main thread unless said) ----
    void MakeDisplay();
    // The video view saw the pointer move in full screen: the hidden bar comes back.
    void RevealBarAtPointer(QPoint pos);
    // Command thread: hands the enter or leave block to the main queue.
    void ExeFullScreen(bool enter);
    void FullScreenTimer(bool on);
    void FullScreenBlock(bool enter);
    void ShowControlBlock();
    void HideControlBlock();
    void ControlOnBlock();
    void ControlOffBlock();
    void windowDidResize();
    void windowDidChangeBackingProperties();

    // ---- menus ----
    tagMenuState MenuState();
    void validateMenus();
    void onOpenFile();
    void onFileSnapShot();
    void onOptionWebRemocon();
    // Starts a dialog thread running `selector`; false when one runs.
    bool startDlgThread(std::function<void()> selector);
    void endDlgThread();
    void DlgThread_Version();
    void DlgThread_Select();
    void DlgThread_SetupNet();
    void DlgThread_Setup();
    void DlgThread_Video();
    void DlgThread_SetupConv();
    void DlgThread_Equalizer();
    void DlgThread_FileInfo();
    void DlgThread_PlayAudio();
    void DlgThread_OpenRecord();
    void DlgThread_ShouldClose();

    // ---- web server ----
    // False when the server could not start (the port is taken): the user
    // has been told, and nothing changed.
    bool StartWebServer();
    void EndWebServer();
    // The output-device dialog's result: selection 0 the default device,
    // n device n - 1; webPage whether the web page was chosen. False when
    // the web page was chosen and its server could not start: the output
    // stays as it was.
    bool ApplyAudioOutput(int selection, bool webPage);
    void SetWebServer(IWebServer* server) { m_WebServer = server; }
    IWebServer* WebServer() { return m_WebServer; }

    // Removes the object and, for a folder, everything in it; symbolic links
    // are removed as links, never entered. Nothing for a missing object.
    void deleteDir(const CFileObj* dir);

    // Runs fn on the main thread unless the controller has gone by then.
    // Any thread.
    void Post(std::function<void()> fn);

    PlayerMainWindow* Window() { return m_Window; }
    class VideoView* Video() { return m_VideoView; }
    class ControlView* Bar() { return m_ControlView; }
    zemplayer::ThumbnailView& Library() { return *m_Library; }
    QAction* MenuAction(MenuItem item) { return m_Actions[static_cast<size_t>(item)]; }

    // ---- state (main thread unless said) ----
    double m_HiDpiRatio = 1.0;
    std::atomic<bool> m_MainMenuEnable{true};
    std::atomic<bool> m_ModelessDlgExist{false};
    std::atomic<bool> m_MenuTracking{false};
    bool m_ShiftOn = false;
    bool m_CtrlOn = false;
    // The library server runs (set by whoever starts it; the title shows it).
    std::atomic<bool> m_LibServerRunning{false};
    bool m_InRemote = false;
    int m_WebServerPort = 0;
    bool m_WebRemoteOn = false;  // PlayerState().m_WebRemoteOn
    bool m_WebAudioOn = false;   // PlayerState().m_WebAudioOn
    int m_ThumbnailCX = 128;
    int m_ThumbnailCY = 128;
    int m_ThumbnailDrawCX = 128;
    int m_ThumbnailDrawCY = 128;
    double m_AudioAGCLevel = 10.0;
    std::string m_EqualizerPresetPath;
    std::string m_NewLibFolderPath;
    std::string m_NewLibFolderMessage;
    std::string m_OldLibFolderMessage;
    QImage m_AudioBitmap;
    QImage m_AudioIcon;
    uint32_t m_ProcessId = 0;
    uint64_t m_TargetViewStartTick = 0;
    // Cleared by tests that read the commands back from the queue instead.
    bool m_StartCommandThread = true;
    QPoint m_LastMousePos;  // pointer at the last full-screen watch tick

protected:
    void StartTimer(int id, int32_t periodMs) override;
    void StopTimer(int id) override;
    bool ControlBarShown() override;
    bool GetPointerPos(double* x, double* y) override;
    bool GetWindowOrigin(double* x, double* y) override;
    bool GetControlBarFrame(tagRect* frame) override;
    bool ControlBarShowsPreview() override;
    // The per-file settings at close go to the library view's model.
    void LockLibrary() override;
    void UnlockLibrary() override;
    std::string LibraryFolder() override;
    void LibraryStorePlayParam(int index) override;
    void LibraryShowFolder(const std::string& folder) override;

private:
    void BuildMenus();
    void ToggleWebRemote();
    void ShowWindowFrame(bool redraw);
    // Waits for the command thread's end (its NULL item queued), handling
    // main-thread events meanwhile, and joins it.
    void joinCmdThread();
    void PostFirstCommands(const char* launchFile);
    void setupAudioBitmap();
    // Runs on the main thread: after the launch handler has returned.
    void StartBlock();
    void SetWindowLevel(int level);
    void KeepAppControllerState();
    int ControlBarPixels();
    QRect WindowFrame();
    // m_WindowFrame = the window's frame now.
    void StoreWindowFrame();

    PlayerMainWindow* m_Window = nullptr;
    class VideoView* m_VideoView = nullptr;
    class ControlView* m_ControlView = nullptr;
    zemplayer::ThumbnailView* m_Library = nullptr;  // child of the content view, or borrowed by the library window
    WindowLibrary* m_WindowLibrary = nullptr;       // g_WindowLibrary; main thread
    std::atomic<bool> m_LibraryWindowOn{false};
    std::array<QAction*, static_cast<size_t>(MenuItem::OnlineHelp) + 1> m_Actions{};
    std::array<QTimer*, 2> m_Timers{};
    IWebServer* m_WebServer = nullptr;
    std::unique_ptr<class FileQuestionDialogs> m_FileQuestions;
    bool m_Launched = false;
    bool m_Terminated = false;
    HANDLE m_CmdThread = nullptr;  // the command thread; joined by the quit after its NULL item
};

// The program's controller (PlayerState().m_AppDelegate as this class); NULL before launch.
AppDelegate* TheApp();
// Registers the full-screen and control-bar commands with the command thread.
void RegisterWindowCommands();

}  // namespace zemplayer
