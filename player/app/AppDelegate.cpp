#include "AppDelegate.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "AppKeys.h"
#include "BmpUtil.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "ControlView.h"
#include "DlgAudioOutSel.h"
#include "DlgCnv.h"
#include "DlgEqu.h"
#include "DlgFileInfo.h"
#include "DlgMessage.h"
#include "DlgRecord.h"
#include "DlgSetup.h"
#include "DlgSetupNet.h"
#include "DlgVideo.h"
#include "FilePanels.h"
#include "FileQuestions.h"
#include "FileRoutines.h"
#include "FileTree.h"
#include "FrameworkServices.h"
#include "ImageHelpers.h"
#include "MainQueue.h"
#include "MyModalDialog.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFolderHost.h"
#include "PlayerState.h"
#include "ServerInfo.h"
#include "SmallDialogs.h"
#include "SysUtil.h"
#include "ThreadJoin.h"
#include "ThumbnailView.h"
#include "ThumbnailViewMenus.h"
#include "VideoFile.h"
#include "VideoView.h"
#include "WebData.h"
#include "WebServer.h"
#include "WindowLibrary.h"

namespace zemplayer {

namespace {

constexpr const char* kAskStopOperation = "実行中の処理を中止してアプリケーションを終了しますか？";
// How long the quit waits for a stopped library operation to end (it sees
// the stop request at its next file or block).
constexpr std::chrono::milliseconds kLibraryStopLimit{15000};
constexpr const char* kAskResume = "次回起動時にレジューム再生させますか？";
constexpr const char* kLibraryServing = " (ライブラリ公開)";
constexpr const char* kNewLibFolderFormat =
    "ライブラリ用に以下のフォルダを作成しますか？\n\n%s\n("
    "ファイルメニューの環境設定で他のフォルダをライブラリとして使う事もできます)";
constexpr const char* kOldLibFolderFormat =
    "既存の以下のフォルダをライブラリ用に使用しますか？\n\n%s\n("
    "ファイルメニューの環境設定で他のフォルダをライブラリとして使う事もできます)";
constexpr const char* kWebRemoteEnd = "Webリモコン用ページ配信を終了します。";
constexpr const char* kWebRemoteAsk =
    "本機能をOnにするとライブラリビュー等の一部機能が禁止されます。\n本機能をOnにしますか？";
constexpr const char* kWebRemoteStart = "Webリモコン用ページ配信を開始します。";
constexpr const char* kWebServerFailed =
    "Webサーバーの開始に失敗しました\n\nポート%dは他のアプリケーションが使用中の可能性があります";
constexpr const char* kWebRemotePage = "/rc";
constexpr const char* kSnapshotName = "新しいスナップショット.png";
constexpr const char* kOpenTitle = "開く";
constexpr size_t kMaxLaunchPathBytes = 1023;
constexpr uint32_t kOneButton = 1;
constexpr uint32_t kTwoButtons = 2;
constexpr int kWindowLevelFloating = 3;
// How long the quit waits for the command thread to close the movie.
constexpr uint32_t kCloseWaitMs = 10000;
// How long the quit waits for the command thread's end between two rounds of
// main-thread events (the thread's own waits on the main thread run there).
constexpr uint32_t kCmdThreadEventSliceMs = 10;

std::string Format1(const char* format, const std::string& arg)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf, format, arg.c_str());
    return buf;
}

std::vector<QRect> AvailableScreens()
{
    std::vector<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens()) {
        if (s != QGuiApplication::primaryScreen()) screens.push_back(s->availableGeometry());
    }
    return screens;
}

void OnWindowCommand(CQue*, const tagCmdQueItem* item)
{
    AppDelegate* app = TheApp();
    if (app == nullptr) return;
    switch (item->m_Cmd) {
    case CMD_FULLSCREEN_ON: app->ExeFullScreen(true); break;
    case CMD_FULLSCREEN_OFF: app->ExeFullScreen(false); break;
    case CMD_CONTROL_ON:
        PlayerState().m_Config.m_ControlOn = 1;
        app->Post([app] { app->ControlOnBlock(); });
        break;
    case CMD_CONTROL_OFF:
        PlayerState().m_Config.m_ControlOn = 0;
        app->Post([app] { app->ControlOffBlock(); });
        break;
    case CMD_SHOW_CONTROL: app->Post([app] { app->ShowControlBlock(); }); break;
    case CMD_HIDE_CONTROL: app->Post([app] { app->HideControlBlock(); }); break;
    default: break;
    }
}

}  // namespace

AppDelegate* TheApp()
{
    // The controller registered in the program's state; a test's stand-in
    // controller has no window for these commands to act on.
    return dynamic_cast<AppDelegate*>(PlayerState().m_AppDelegate);
}

void RegisterWindowCommands()
{
    for (int32_t code :
         {CMD_FULLSCREEN_ON, CMD_FULLSCREEN_OFF, CMD_CONTROL_ON, CMD_CONTROL_OFF, CMD_SHOW_CONTROL, CMD_HIDE_CONTROL}) {
        SetPlayerCmdHandler(code, OnWindowCommand);
    }
}

// ---------------------------------------------------------------- window

PlayerMainWindow::PlayerMainWindow(AppDelegate* app) : m_App(app) {}

void PlayerMainWindow::closeEvent(QCloseEvent* event)
{
    // The quit path decides on its dialog thread; the window stays meanwhile.
    event->ignore();
    m_App->onTerminateRequest();
}

void PlayerMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    m_App->windowDidResize();
}

void PlayerMainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) m_App->windowDidResize();
}

void PlayerMainWindow::keyPressEvent(QKeyEvent* event)
{
    m_App->setM_ShiftOn((event->modifiers() & Qt::ShiftModifier) != 0);
    m_App->setM_CtrlOn((event->modifiers() & Qt::ControlModifier) != 0);
    m_App->exeKeyOp(event->key());
}

void PlayerMainWindow::keyReleaseEvent(QKeyEvent* event)
{
    m_App->setM_ShiftOn((event->modifiers() & Qt::ShiftModifier) != 0);
    m_App->setM_CtrlOn((event->modifiers() & Qt::ControlModifier) != 0);
}

PlayerContentView::PlayerContentView(AppDelegate* app, QWidget* parent) : QWidget(parent), m_App(app) {}

void PlayerContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_App->MakeDisplay();
}

// ---------------------------------------------------------------- controller

AppDelegate::AppDelegate(CVideoFile* engine, CQue* cmdQue) : CPlaybackController(engine, cmdQue)
{
    m_Window = new PlayerMainWindow(this);
    auto* content = new PlayerContentView(this, m_Window);
    m_Window->setCentralWidget(content);
    m_VideoView = new class VideoView(content);
    m_ControlView = new class ControlView(content);
    // The library view's thumbnails come from an engine of their own.
    m_Library = new zemplayer::ThumbnailView(content, new CVideoFile());
    m_Library->hide();
    tagThumbnailViewHooks libraryHooks;
    libraryHooks.key = [this](int qtKey) {
        // Keys reach the view in the library window too: always its table.
        const int32_t code = KeyCodeOfQtKey(qtKey);
        if (code != KEY_NONE) exeKeyOpLib(code);
    };
    libraryHooks.appDialogShown = [this] { return m_ModelessDlgExist.load(); };
    libraryHooks.libraryWindowOpen = [this] { return IsLibraryWindowOpen(); };
    libraryHooks.mainMenuEnable = [this](bool on) {
        m_MainMenuEnable = on;
        Post([this] { validateMenus(); });
    };
    m_Library->SetHooks(std::move(libraryHooks));
    // The context menus' cut, copy and paste work on the view's own list.
    LibraryMenuHooks menuHooks;
    menuHooks.hasCutOrCopy = [](zemplayer::ThumbnailView* view) { return view->CutObjNum() > 0; };
    menuHooks.cut = [](zemplayer::ThumbnailView* view, int) { view->CutOrCopy(zemplayer::ThumbnailView::kCutOp); };
    menuHooks.copy = [](zemplayer::ThumbnailView* view, int) { view->CutOrCopy(zemplayer::ThumbnailView::kCopyOp); };
    menuHooks.paste = [](zemplayer::ThumbnailView* view) { view->Paste(); };
    m_Library->SetMenuHooks(std::move(menuHooks));
    // The file routines ask their questions on the main window.
    m_FileQuestions = std::make_unique<FileQuestionDialogs>(m_Window);
    SetFileQuestions(m_FileQuestions.get());
    m_VideoView->SetControlView(m_ControlView);
    tagVideoViewHooks hooks;
    hooks.fullScreenPointer = [this](QPoint pos) { RevealBarAtPointer(pos); };
    hooks.menuTracking = [this] { return m_MenuTracking.load(); };
    hooks.displayChanged = [this] {
        MakeDisplay();
        PostCmd(m_CmdQue, CMD_REDRAW);
    };
    hooks.webRemoteOn = [this] { return m_WebRemoteOn; };
    m_VideoView->SetHooks(std::move(hooks));
    tagSeekPreviewSource preview;
    preview.mode = [this] { return getSeekPreviewMode(); };
    preview.make = [this]() -> void* { return makeGetMovieImageObj(); };
    preview.image = [this](void* obj, double t, int32_t* w, int32_t* h) {
        return getMovieImage(static_cast<tagGetMovieImageObj*>(obj), t, w, h);
    };
    preview.free = [this](void* obj) { deleteGetMovieImageObj(static_cast<tagGetMovieImageObj*>(obj)); };
    m_ControlView->Preview().SetSource(std::move(preview));
    for (int id = 0; id < 2; ++id) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] {
            if (id == kPositionTimer) {
                onTimer0();
                return;
            }
            // The full-screen watch: a moved pointer brings the bar back.
            QPoint pos = QCursor::pos();
            if (pos != m_LastMousePos) {
                m_LastMousePos = pos;
                m_LastMouseOnTick = Tick();
                if (m_HideCursor.exchange(false)) PostCmd(m_CmdQue, CMD_SHOW_CONTROL);
            }
            onTimer1();
        });
        m_Timers[static_cast<size_t>(id)] = timer;
    }
    BuildMenus();
    m_Window->setWindowTitle(kAppName);
}

void AppDelegate::RevealBarAtPointer(QPoint pos)
{
    // Inside the frame with its left and bottom edges, not its right and top
    // ones; a pointer moved just as the view came is the view's own arrival.
    const QRect f = m_Window->frameGeometry();
    const bool inside = pos.x() >= f.x() && pos.x() < f.x() + f.width() && pos.y() > f.y() &&
                        pos.y() <= f.y() + f.height();
    if (m_FullScreenTimerOn && pos != m_LastMousePos && inside && GetTickCount64() - m_TargetViewStartTick >= 101 &&
        m_HideCursor.exchange(false)) {
        PostCmd(m_CmdQue, CMD_SHOW_CONTROL);
        m_LastMouseOnTick = Tick();
    }
    m_LastMousePos = pos;
}

void AppDelegate::Post(std::function<void()> fn)
{
    // Work queued by the threads may still be waiting when the controller
    // goes (tests make several in one process): it then does nothing.
    QPointer<AppDelegate> self(this);
    PostToMainThread([self, fn = std::move(fn)] {
        if (self) fn();
    });
}

AppDelegate::~AppDelegate()
{
    // The threads reach the views: nothing may play once they go.
    close();
    if (m_CmdThread) {  // no quit ran: the thread ends after what is queued
        m_CmdQue->SetContent(nullptr);
        joinCmdThread();
    }
    SetFileQuestions(nullptr);
    if (PlayerState().m_AppDelegate == this) {
        PlayerState().m_AppDelegate = nullptr;
        RegisterLibraryCommands(nullptr);
    }
    clearExcludeCopyDir();
    // The library window borrows the view: it goes before the view's window.
    delete m_WindowLibrary;
    m_WindowLibrary = nullptr;
    delete m_Window;
}

IControlView* AppDelegate::ControlView() { return m_ControlView; }
IVideoView* AppDelegate::VideoView() { return m_VideoView; }
IThumbnailView* AppDelegate::ThumbnailView() { return m_Library; }
ILibraryView* AppDelegate::LibraryView() { return m_Library; }
double AppDelegate::EngineCurSec() { return Engine()->GetCurSec(); }

void AppDelegate::SetLibServerRunning(bool running) { m_LibServerRunning = running; }

void AppDelegate::LockLibrary() { m_Library->Mutex().lock(); }
void AppDelegate::UnlockLibrary() { m_Library->Mutex().unlock(); }

std::string AppDelegate::LibraryFolder()
{
    auto lock = m_Library->Lock();
    const CFileObj* dir = m_Library->Model()->GetCurDir();
    return dir != nullptr ? dir->GetPath() : "";
}

void AppDelegate::LibraryStorePlayParam(int index)
{
    const tagPlayParam param = CurrentPlayParam();
    auto lock = m_Library->Lock();
    m_Library->Model()->SetPlayParam(index, &param);
}

void AppDelegate::LibraryShowFolder(const std::string& folder)
{
    if (folder.empty()) return;
    CFileObj dir(folder.c_str());
    m_Library->syncToFolderPath(&dir);
}

void AppDelegate::InvalidateLibraryWindow()
{
    Post([this] {
        if (m_WindowLibrary != nullptr) m_WindowLibrary->Invalidate();
    });
}

void AppDelegate::OpenLibraryWindow()
{
    m_LibraryWindowOn = true;
    Post([this] {
        if (m_WindowLibrary == nullptr) {
            auto* window = new WindowLibrary(m_Library, [this](int w, int h) { m_Library->exeLayout(w, h); });
            m_WindowLibrary = window;
            // A closing by the user (the program forgets the window before it
            // closes it) clears g_WindowLibraryOn; the view is back home then.
            connect(window, &QObject::destroyed, this, [this, window] {
                if (m_WindowLibrary != window) return;
                m_WindowLibrary = nullptr;
                m_LibraryWindowOn = false;
                if (m_TargetView != 0) MakeDisplay();
            });
        }
        m_WindowLibrary->show(m_Window);
    });
}

void AppDelegate::CloseLibraryWindow()
{
    m_LibraryWindowOn = false;
    Post([this] {
        WindowLibrary* window = m_WindowLibrary;
        m_WindowLibrary = nullptr;
        if (window != nullptr) window->ExeClose();
        if (m_TargetView != 0) MakeDisplay();
    });
}

int AppDelegate::ShowMessageBox(const char* text, uint32_t flags)
{
    return ::ShowMessageBox(m_Window, text, flags, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle));
}

void AppDelegate::StartTimer(int id, int32_t periodMs)
{
    if (id < 0 || id > 1) return;
    QTimer* timer = m_Timers[static_cast<size_t>(id)];
    Post([timer, periodMs] { timer->start(periodMs); });
}

void AppDelegate::StopTimer(int id)
{
    if (id < 0 || id > 1) return;
    QTimer* timer = m_Timers[static_cast<size_t>(id)];
    if (IsMainThread()) {
        timer->stop();
    } else {
        Post([timer] { timer->stop(); });
    }
}

bool AppDelegate::ControlBarShown() { return m_ControlView->isVisible(); }
bool AppDelegate::ControlBarShowsPreview() { return m_ControlView->Preview().IsOpen(); }

bool AppDelegate::GetPointerPos(double* x, double* y)
{
    QPoint p = QCursor::pos();
    *x = p.x();
    *y = p.y();
    return true;
}

bool AppDelegate::GetWindowOrigin(double* x, double* y)
{
    QPoint p = m_Window->centralWidget()->mapToGlobal(QPoint(0, 0));
    *x = p.x();
    *y = p.y();
    return true;
}

bool AppDelegate::GetControlBarFrame(tagRect* frame)
{
    QRect g = m_ControlView->geometry();
    frame->x = g.x();
    frame->y = g.y();
    frame->width = g.width();
    frame->height = g.height();
    return true;
}

void AppDelegate::KeepAppControllerState()
{
    tagAppControllerState& s = AppControllerState();
    s.window = m_Window;
    s.inRemote = m_InRemote;
    s.webServerPort = m_WebServerPort;
    s.hiDpiRatio = m_HiDpiRatio;
}

int AppDelegate::ControlBarPixels()
{
    int px = m_ControlView->GetWndControlCY();
    return px > 0 ? px : static_cast<int>(kControlBarHeight * m_HiDpiRatio);
}

QRect AppDelegate::WindowFrame() { return m_Window->geometry(); }

void AppDelegate::StoreWindowFrame()
{
    const QRect g = WindowFrame();
    int32_t* f = PlayerState().m_Config.m_WindowFrame;
    f[0] = g.x();
    f[1] = g.y();
    f[2] = g.width();
    f[3] = g.height();
}

// ---------------------------------------------------------------- launch

void AppDelegate::applicationDidFinishLaunching(const char* launchFile)
{
    // 1-2: notifications come through the window's events; the menus' own
    // signals keep the tracking flag.
    m_ProcessId = static_cast<uint32_t>(getpid());
    PlayerState().m_AppDelegate = this;
    if (QWindow* handle = m_Window->windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, [this] { windowDidChangeBackingProperties(); });
    }

    // 3
    m_SpeedResetPos = kNormalSpeedIndex;
    m_ThumbnailCX = 128;
    m_ThumbnailCY = 128;
    m_Finished = false;
    m_HiDpiRatio = m_Window->devicePixelRatioF();
    m_ThumbnailDrawCX = static_cast<int>(128 * m_HiDpiRatio);
    m_ThumbnailDrawCY = static_cast<int>(128 * m_HiDpiRatio);
    m_MainMenuEnable = true;
    m_LastPlaySec = -1.0;
    m_AudioAGCLevel = 10.0;
    // 4
    m_EqualizerPresetPath = std::string(GetPlayerHomeFolder()) + "/.ZEMPlayer.equalizer";
    // 5
    m_ControlView->initRes(m_HiDpiRatio);
    m_ControlView->setM_ResInitEnd(true);
    // 6
    m_ShiftOn = false;
    m_CtrlOn = false;
    m_InRemote = false;
    m_WebAudioOn = false;
    PlayerState().m_WebAudioOn = 0;
    m_WebServerPort = 0;
    // 7: the settings, then what the framework and the file layer read of them.
    LoadWebData(GetResourceFolder());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        SetMainDisplaySize(screen->geometry().width(), screen->geometry().height());
    }
    LoadPlayerSettings(nullptr, nullptr, nullptr);
    CopyConfigToFrameworkSettings(PlayerState().m_Config, &FrameworkSettings());
    KeepAppControllerState();
    ServerInfo_Register();
    RegisterPlayerEngineServices();
    RegisterWindowCommands();
    RegisterLibraryCommands(this);
    // 8
    CBmpUtil::YV12CommandThread_Start();
    // 10: asked by the command thread when the library is first shown.
    m_NewLibFolderPath = std::string(GetPlayerHomeFolder()) + "/ZEMLibrary";
    m_NewLibFolderMessage = Format1(kNewLibFolderFormat, m_NewLibFolderPath);
    m_OldLibFolderMessage = Format1(kOldLibFolderFormat, m_NewLibFolderPath);
    // 11-12: the library server and the logon to the peers' libraries, as
    // the network settings ask (the title of step 17 shows the sharing).
    ApplyLibrarySharing(this);
    if (PlayerState().m_Config.m_LibPath[0] != '\0') m_Library->setTopDir(PlayerState().m_Config.m_LibPath);
    // 13-14
    m_Window->setMinimumSize(PlayerState().m_Config.m_ControlOn ? kMinSizeWithBar : kMinSizeWithoutBar);
    ShowWindowFrame(false);
    // 15
    const double speed = SpeedOfIndex(PlayerState().m_Config.m_SpeedIndex);
    Engine()->SetSpeed(speed);
    m_ControlView->SetSpeedVal(speed);
    const tagSoundSettings sound = LockedSoundSettings();
    m_ControlView->SetMute(sound.m_Mute != 0);
    m_ControlView->SetVolume(sound.m_Volume);
    // 17
    setupAudioBitmap();
    setMyTitle();
    // 18
    m_ControlView->show();
    m_VideoView->show();
    m_TargetView = 0;
    MakeDisplay();
    // 19
    PostFirstCommands(launchFile);
    // 20: after this handler has returned.
    Post([this] { StartBlock(); });
    // 21
    SetWindowLevel(PlayerState().m_Config.m_AlwaysOnTop ? kWindowLevelFloating : 0);
    // 22
    if (PlayerState().m_Config.m_NoAppNap) BeginBackgroundActivity();
    validateMenus();
    m_Launched = true;
}

void AppDelegate::PostFirstCommands(const char* launchFile)
{
    if (launchFile != nullptr) {
        // A launched file replaces the resume point: the quit stores a new one.
        PlayerState().m_Config.m_ResumePath[0] = '\0';
        PostCmd(m_CmdQue, CMD_CLOSE);
        // A path over the file layer's limit is refused, never cut (a cut
        // path names another file): CMD_OPEN without a file reports it.
        const bool tooLong = std::strlen(launchFile) > kMaxLaunchPathBytes;
        PostCmd(m_CmdQue, CMD_OPEN, tooLong ? 0 : CmdParam(new CFileObj(launchFile)));
        PostCmd(m_CmdQue, CMD_PLAY_OPENED);
    } else if (PlayerState().m_Config.m_ResumePath[0] != '\0') {
        CFileObj resume(PlayerState().m_Config.m_ResumePath);
        m_Library->syncToFilePath(&resume);
        PostCmd(m_CmdQue, CMD_OPEN, CmdParam(new CFileObj(resume)));
        PostCmd(m_CmdQue, CMD_SEEK, CmdParam(new double(PlayerState().m_Config.m_ResumeSec)));
        if (PlayerState().m_Config.m_ResumePlay) {
            if (PlayerState().m_Config.m_PlayAll) {
                int entry = m_Library->Filer()->GetFileIndex(PlayerState().m_Config.m_PlayAllNo);
                PostCmd(m_CmdQue, CMD_PLAY_ENTRY, CmdParam(new int32_t(entry)));
            } else {
                PostCmd(m_CmdQue, CMD_PLAY);
            }
        }
    }
    if (launchFile == nullptr && PlayerState().m_Config.m_Startup == 1) PostCmd(m_CmdQue, CMD_SHOW_LIBRARY);
    if (PlayerState().m_Config.m_FullScreen) {
        PlayerState().m_Config.m_FullScreen = 0;
        PostCmd(m_CmdQue, CMD_FULLSCREEN_ON);
    }
}

void AppDelegate::ShowWindowFrame(bool redraw)
{
    if (redraw) m_Window->show();
    // The stored frame is the client area; the window manager's frame
    // around it must fit on the screen too (known once the window shows).
    const QRect client = m_Window->geometry();
    const QRect outer = m_Window->frameGeometry();
    const QMargins frame(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                         outer.bottom() - client.bottom());
    std::vector<QRect> screens = AvailableScreens();
    for (QRect& s : screens) s = s.marginsRemoved(frame);
    const int32_t* f = PlayerState().m_Config.m_WindowFrame;
    m_Window->setGeometry(FitWindowFrame(QRect(f[0], f[1], f[2], f[3]), screens, m_Window->minimumSize()));
    if (redraw) {
        m_Window->raise();
        m_Window->activateWindow();
    }
}

void AppDelegate::StartBlock()
{
    if (m_Terminated) return;
    ShowWindowFrame(true);
    if (!m_CmdThread && m_StartCommandThread) m_CmdThread = StartCmdThread(m_CmdQue);
}

void AppDelegate::setupAudioBitmap()
{
    std::string path = std::string(GetResourceFolder()) + "/PNG/audio.png";
    m_AudioBitmap = QImage(QString::fromStdString(path));
    if (m_AudioBitmap.isNull()) return;
    m_AudioIcon = m_AudioBitmap.scaled(m_AudioBitmap.width() / 4, m_AudioBitmap.height() / 4, Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation);
}

void AppDelegate::SetWindowLevel(int level)
{
    const bool onTop = level == kWindowLevelFloating;
    if (m_Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const bool shown = m_Window->isVisible();
    m_Window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // Changing a flag hides a top-level window.
    if (shown) m_Window->show();
}

// ---------------------------------------------------------------- quit

void AppDelegate::onTerminateRequest()
{
    if (m_ModelessDlgExist) return;
    startDlgThread([this] { DlgThread_ShouldClose(); });
}

void AppDelegate::DlgThread_ShouldClose()
{
    if (Finish1() != 1) return;
    RunOnMainThreadAndWait([this] {
        applicationWillTerminate();
        // exit, not quit: quit first asks every window to close, and the
        // main window refuses.
        QApplication::exit(0);
    });
}

int AppDelegate::Finish1()
{
    // 1: a running library operation is stopped first, when the user agrees.
    if (m_Library->m_WaitStatOn()) {
        if (ShowMessageBox(kAskStopOperation, kTwoButtons) != 1) return 0;
        m_Library->setM_StopReq(true);
        // The operation sees the request at its next step.
        if (!m_Library->WaitStatEnd(kLibraryStopLimit)) {
            std::fprintf(stderr, "ZEMPlayer: the library operation did not stop; the quit was cancelled\n");
            return 0;
        }
    }
    // 2: per-file settings are kept by the close of the movie below.
    // 3: the resume point (this dialog thread reads the open movie under
    // the command thread's movie lock).
    std::string moviePath;
    double movieSec = 0.0;
    {
        const auto movie = LockMovie();
        if (m_FileObj != nullptr) {
            moviePath = m_FileObj->GetPath();
            movieSec = Engine()->GetCurSec();
        }
    }
    const bool movieOpen = !moviePath.empty();
    const std::string previewPath = m_Library->OpenPath();
    const bool something = movieOpen || !previewPath.empty();
    bool resume = something && PlayerState().m_Config.m_ResumeMode == 1;
    if (something && PlayerState().m_Config.m_ResumeMode == 0) resume = ShowMessageBox(kAskResume, kTwoButtons) == 1;
    if (!resume) {
        PlayerState().m_Config.m_ResumePath[0] = '\0';
        PlayerState().m_Config.m_ResumePlay = 0;
        PlayerState().m_Config.m_ResumeSec = 0.0;
        // The shown library folder is shown again at the next start.
        std::string folder;
        {
            auto lock = m_Library->Lock();
            if (const CFileObj* dir = m_Library->Model()->GetCurDir()) folder = dir->GetPath();
        }
        std::snprintf(PlayerState().m_Config.m_LibReopenPath, sizeof PlayerState().m_Config.m_LibReopenPath, "%s",
                      folder.c_str());
    } else if (!movieOpen) {
        std::snprintf(PlayerState().m_Config.m_ResumePath, sizeof PlayerState().m_Config.m_ResumePath, "%s",
                      previewPath.c_str());
        PlayerState().m_Config.m_ResumePlay = m_LastPlaySec >= 0.0;
        PlayerState().m_Config.m_ResumeSec = m_Library->GetOpenSec();
    } else {
        std::snprintf(PlayerState().m_Config.m_ResumePath, sizeof PlayerState().m_Config.m_ResumePath, "%s",
                      moviePath.c_str());
        PlayerState().m_Config.m_ResumePlay = m_ControlView->InPlay();
        PlayerState().m_Config.m_ResumeSec = movieSec;
    }
    // 4: the separate library window closes (its block runs before the
    // web server's below); the movie is closed by the command thread, which
    // also stores its per-file settings; a thread that never started leaves
    // it to exit.
    if (IsLibraryWindowOpen()) CloseLibraryWindow();
    m_Finished = true;
    m_VideoView->Finish();
    if (m_CmdThread) {
        PostCmd(m_CmdQue, CMD_CLOSE);
        HANDLE done = CreateEvent1(nullptr, 0, 0, nullptr);
        PostCmd(m_CmdQue, CMD_SYNC, CmdParam(done));
        WaitForSingleObject(done, kCloseWaitMs);
        CloseHandle(done);
    }
    ServerInfo_Clear();
    RunOnMainThreadAndWait([this] { EndWebServer(); });
    return 1;
}

void AppDelegate::applicationWillTerminate()
{
    if (m_Terminated) return;
    m_Terminated = true;
    // Ends the command thread after what is queued.
    m_CmdQue->SetContent(nullptr);
    joinCmdThread();
    const bool fullScreen = m_Window->isFullScreen();
    if (!fullScreen) StoreWindowFrame();
    PlayerState().m_Config.m_FullScreen = fullScreen ? 1 : 0;
    CopyFrameworkSettingsToConfig(FrameworkSettings(), &PlayerState().m_Config);
    saveConfig();
    saveNetConfig();
}

void AppDelegate::joinCmdThread()
{
    // A command may be waiting for the main thread (a message, a window
    // change): events are handled until the thread has ended, so that it
    // can take its last items and the NULL one.
    JoinThreadHandlingEvents(&m_CmdThread, kCmdThreadEventSliceMs, kCloseWaitMs, "ZEMPlayer command thread",
                             [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

// ---------------------------------------------------------------- title and views

void AppDelegate::setMyTitle()
{
    std::string title = kAppName;
    if (!PlayerState().m_Config.m_ControlOn && m_TargetView == 0 && m_FileObj != nullptr) {
        const char* name = m_FileObj->GetName();
        if (name != nullptr && name[0] != '\0') title = name;
    }
    if (m_LibServerRunning) title += kLibraryServing;
    QString text = QString::fromStdString(title);
    QPointer<PlayerMainWindow> window = m_Window;
    PostToMainThread([window, text] {
        if (window) window->setWindowTitle(text);
    });
}

void AppDelegate::setTargetView(int view)
{
    if (view == m_TargetView) return;
    m_TargetViewStartTick = GetTickCount64();
    // The library window closes while the library fills the main window and
    // opens again when the video returns.
    if (view != 0 && m_LibraryWindowOn) {
        CloseLibraryWindow();
        m_LibraryWindowOn = true;
    } else if (view == 0 && m_LibraryWindowOn) {
        OpenLibraryWindow();
    }
    Post([this, view] {
        m_VideoView->setVisible(view == 0);
        if (view != 0) m_ControlView->hide();
        m_TargetView = view;
        MakeDisplay();
        setMyTitle();
    });
}

void AppDelegate::MakeDisplay()
{
    if (ControlBarShowsPreview()) return;
    QWidget* content = m_Window->centralWidget();
    if (m_TargetView != 0) {
        m_VideoView->hide();
        m_ControlView->hide();
        if (m_WindowLibrary == nullptr && m_Library->parentWidget() == content) {
            m_Library->setGeometry(content->rect());
            m_Library->show();
            m_Library->setFocus();
        }
        return;
    }
    if (m_WindowLibrary == nullptr) m_Library->hide();
    tagViewLayout l = LayoutVideoAndBar(content->size(), PlayerState().m_Config.m_FullScreen != 0,
                                        PlayerState().m_Config.m_ControlOn != 0);
    m_ControlView->setGeometry(l.controlBar);
    m_ControlView->setVisible(l.controlBarShown);
    m_VideoView->setGeometry(l.video);
    m_VideoView->show();
    (l.controlBarShown ? static_cast<QWidget*>(m_ControlView) : m_VideoView)->setFocus();
    m_VideoView->ResetCursor();
}

void AppDelegate::windowDidResize()
{
    if (!m_Launched) return;
    const bool full = m_Window->isFullScreen();
    if (full && !PlayerState().m_Config.m_FullScreen) PostCmd(m_CmdQue, CMD_FULLSCREEN_ON);
    if (!full && PlayerState().m_Config.m_FullScreen) PostCmd(m_CmdQue, CMD_FULLSCREEN_OFF);
    MakeDisplay();
}

void AppDelegate::windowDidChangeBackingProperties()
{
    m_HiDpiRatio = m_Window->devicePixelRatioF();
    m_ThumbnailDrawCX = static_cast<int>(128 * m_HiDpiRatio);
    m_ThumbnailDrawCY = static_cast<int>(128 * m_HiDpiRatio);
    KeepAppControllerState();
    m_ControlView->setM_ResInitEnd(false);
    if (m_TargetView == 0) {
        draw(true);
        MakeDisplay();
    }
}

// ---------------------------------------------------------------- full screen and the bar

void AppDelegate::ExeFullScreen(bool enter)
{
    Post([this, enter] { FullScreenBlock(enter); });
}

void AppDelegate::FullScreenBlock(bool enter)
{
    if (enter) {
        // The frame to come back to (and to store at quit).
        if (!m_Window->isFullScreen()) StoreWindowFrame();
        PlayerState().m_Config.m_FullScreen = 1;
        SetWindowLevel(0);
        if (!m_Window->isFullScreen()) m_Window->showFullScreen();
        FullScreenTimer(true);
        MakeDisplay();
        return;
    }
    PlayerState().m_Config.m_FullScreen = 0;
    FullScreenTimer(false);
    if (m_Window->isFullScreen()) m_Window->showNormal();
    if (PlayerState().m_Config.m_AlwaysOnTop) SetWindowLevel(kWindowLevelFloating);
    MakeDisplay();
}

void AppDelegate::FullScreenTimer(bool on)
{
    if (on) {
        if (m_FullScreenTimerOn) CPlaybackController::killTimer(kControlBarTimer);
        m_LastMousePos = QCursor::pos();
        m_LastMouseOnTick = Tick();
        m_FullScreenTimerOn = true;
        m_HideCursor = true;
        setTimer(kControlBarTimer, 100);
        return;
    }
    if (!m_FullScreenTimerOn) return;
    m_FullScreenTimerOn = false;
    CPlaybackController::killTimer(kControlBarTimer);
    m_HideCursor = false;
}

void AppDelegate::ShowControlBlock()
{
    m_ControlView->setHidden(false);
    m_ControlView->raise();
    m_ControlView->setFocus();
    m_VideoView->ResetCursor();
}

void AppDelegate::HideControlBlock()
{
    if (!m_FullScreenTimerOn) return;
    m_ControlView->setHidden(true);
    m_VideoView->setFocus();
    m_VideoView->ResetCursor();
}

void AppDelegate::ControlOnBlock()
{
    if (!PlayerState().m_Config.m_FullScreen) {
        m_Window->setMinimumSize(kMinSizeWithoutBar);
        m_Window->setGeometry(ControlOnFrame(WindowFrame(), ControlBarPixels(), m_HiDpiRatio));
    }
    m_Window->setMinimumSize(kMinSizeWithBar);
    MakeDisplay();
    setMyTitle();
}

void AppDelegate::ControlOffBlock()
{
    m_Window->setMinimumSize(kMinSizeWithoutBar);
    if (!PlayerState().m_Config.m_FullScreen) {
        m_Window->setGeometry(ControlOffFrame(WindowFrame(), ControlBarPixels(), m_HiDpiRatio));
    }
    MakeDisplay();
    setMyTitle();
}

// ---------------------------------------------------------------- keys

void AppDelegate::exeKeyOp(int32_t qtKey)
{
    const int32_t code = KeyCodeOfQtKey(qtKey);
    if (code == KEY_NONE) return;
    if (m_TargetView == 1) {
        exeKeyOpLib(code);
    } else {
        exeKeyOpCode(code);
    }
}

void AppDelegate::exeKeyOpCode(int32_t code)
{
    tagKeyOpContext c;
    c.que = m_CmdQue;
    {
        const auto movie = LockMovie();
        c.movieOpen = m_FileObj != nullptr;
        c.position = g_VideoFile->GetCurSec();
        c.length = g_VideoFile->GetAllSec();
    }
    c.control = m_ControlView;
    c.shift = m_ShiftOn;
    // The bar offers the speed buttons for every open movie but a stream
    // of an old peer; the bar keeps no public flag of it yet.
    c.speedShown = c.movieOpen;
    c.popupMenu = [this] {
        m_ShiftOn = false;
        m_VideoView->ExePopupMenu();
    };
    ExeKeyOpTable(c, code);
}

void AppDelegate::exeKeyOpLib(int32_t code)
{
    tagLibKeyContext c;
    c.que = m_CmdQue;
    c.current = m_Library->m_CurObjValue();
    c.count = m_Library->Model()->GetCount();
    c.columns = m_Library->DispInfoNumX();
    c.depth = m_Library->CurLevel();
    c.shift = m_Library->ShiftOn();
    c.libraryWindowOpen = IsLibraryWindowOpen();
    tagLibKeyActions a;
    a.setCurrent = [this](int current) {
        m_Library->setM_CurObj(current);
        m_Library->ExeAutoScrol();
        m_Library->repaint();
    };
    a.openCurrent = [this] { m_Library->ExeKeyDown_SelObj(m_ShiftOn, m_CtrlOn); };
    a.scroll = [this](int delta) {
        m_Library->scroll(delta);
        m_Library->repaint();
    };
    a.setCursor = [this](int cursor) { m_Library->setMyCursor(cursor); };
    a.popupMenu = [this] {
        m_Library->setM_ShiftOn(false);
        m_Library->ExePopupMenu();
    };
    a.postToMain = [](std::function<void()> fn) { PostToMainThread(std::move(fn)); };
    ExeKeyOpLibTable(c, a, code);
}

// ---------------------------------------------------------------- menus

void AppDelegate::BuildMenus()
{
    QMenuBar* bar = m_Window->menuBar();
    auto add = [this](QMenu* menu, MenuItem item, const char* text, std::function<void()> fn, bool checkable = false) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setCheckable(checkable);
        if (fn) {
            connect(action, &QAction::triggered, this, [fn] { fn(); });
        } else {
            // Its dialog is not part of the program yet.
            action->setData(QStringLiteral("unwired"));
        }
        m_Actions[static_cast<size_t>(item)] = action;
        return action;
    };
    QMenu* app = bar->addMenu(QStringLiteral("ZEMPlayer"));
    add(app, MenuItem::About, "ZEMPlayerについて", [this] { startDlgThread([this] { DlgThread_Version(); }); });
    app->addSeparator();
    add(app, MenuItem::Terminate, "ZEMPlayerを終了", [this] { onTerminateRequest(); })->setShortcut(QKeySequence::Quit);
    QMenu* file = bar->addMenu(QStringLiteral("ファイル"));
    add(file, MenuItem::OpenFile, "開く...", [this] { onOpenFile(); })->setShortcut(QKeySequence::Open);
    add(file, MenuItem::OpenRecord, "録音...", [this] { startDlgThread([this] { DlgThread_OpenRecord(); }); });
    add(file, MenuItem::OpenStream, "ストリームを開く...", [] {});
    add(file, MenuItem::FileClose, "閉じる", [this] { PostCmd(m_CmdQue, CMD_CLOSE); });
    file->addSeparator();
    add(file, MenuItem::FileInfo, "ファイル情報...", [this] { startDlgThread([this] { DlgThread_FileInfo(); }); });
    add(file, MenuItem::FileSnapShot, "スナップショット...", [this] { onFileSnapShot(); });
    add(file, MenuItem::FileAddToLib, "ライブラリに追加...",
        [this] { startDlgThread([this] { DlgThread_Select(); }); });
    file->addSeparator();
    add(file, MenuItem::FileSetup, "環境設定...", [this] { startDlgThread([this] { DlgThread_Setup(); }); });
    add(file, MenuItem::FileSetupConv, "変換設定...", [this] { startDlgThread([this] { DlgThread_SetupConv(); }); });
    add(file, MenuItem::FileSetupNet, "ネットワーク設定...",
        [this] { startDlgThread([this] { DlgThread_SetupNet(); }); });
    add(file, MenuItem::FilePlayAudio, "出力デバイス...",
        [this] { startDlgThread([this] { DlgThread_PlayAudio(); }); });
    QMenu* option = bar->addMenu(QStringLiteral("オプション"));
    add(option, MenuItem::OptionVideo, "映像...", [this] { startDlgThread([this] { DlgThread_Video(); }); });
    add(option, MenuItem::OptionEqualizer, "イコライザ...",
        [this] { startDlgThread([this] { DlgThread_Equalizer(); }); });
    // The two switches are writes of the sound run, heard from the sound
    // thread's next block.
    add(
        option, MenuItem::OptionAudioVolume, "自動音量",
        [] { ChangeSoundSettings([](tagPlayerConfig& c) { c.m_Sound.m_AutoVolume = !c.m_Sound.m_AutoVolume; }); },
        true);
    add(
        option, MenuItem::OptionVirtualStereo, "バーチャルステレオ",
        [] { ChangeSoundSettings([](tagPlayerConfig& c) { c.m_Sound.m_VirtualStereo = !c.m_Sound.m_VirtualStereo; }); },
        true);
    add(
        option, MenuItem::OptionWebRemocon, "Webリモコン", [this] { onOptionWebRemocon(); }, true);
    QMenu* help = bar->addMenu(QStringLiteral("ヘルプ"));
    add(help, MenuItem::OnlineHelp, "オンラインヘルプ",
        [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kOnlineHelpUrl))); });
    for (QMenu* menu : {app, file, option, help}) {
        connect(menu, &QMenu::aboutToShow, this, [this] {
            m_MenuTracking = true;
            validateMenus();
        });
        connect(menu, &QMenu::aboutToHide, this, [this] { m_MenuTracking = false; });
    }
}

tagMenuState AppDelegate::MenuState()
{
    tagMenuState s;
    s.mainMenuEnable = m_MainMenuEnable;
    s.dialogThread = m_ModelessDlgExist;
    s.webRemoteOn = m_WebRemoteOn;
    // The main thread: the open movie is a copy taken under the movie lock
    // (the command thread's close frees it).
    const std::unique_ptr<CFileObj> open = CopyOpenFile();
    s.movieOpen = open != nullptr;
    s.videoShown = m_TargetView == 0;
    s.libraryFile = open != nullptr && m_Library->isLibraryFile(open.get());
    const tagSoundSettings sound = LockedSoundSettings();
    s.autoVolume = sound.m_AutoVolume != 0;
    s.virtualStereo = sound.m_VirtualStereo != 0;
    return s;
}

void AppDelegate::validateMenus()
{
    const tagMenuState s = MenuState();
    for (size_t i = 0; i < m_Actions.size(); ++i) {
        QAction* action = m_Actions[i];
        if (action == nullptr) continue;
        tagMenuValidation v = ValidateMenuItem(static_cast<MenuItem>(i), s);
        // Items whose dialog the program does not have yet stay disabled.
        action->setEnabled(v.enabled && !action->data().isValid());
        if (action->isCheckable()) action->setChecked(v.checked);
    }
}

void AppDelegate::onOpenFile()
{
    char path[1024] = "";
    if (!OpenFilePanel(kOpenTitle, kOpenTitle, path)) return;
    PostCmd(m_CmdQue, CMD_CLOSE);
    PostCmd(m_CmdQue, CMD_OPEN, CmdParam(new CFileObj(path)));
    PostCmd(m_CmdQue, CMD_PLAY_OPENED);
}

void AppDelegate::onFileSnapShot()
{
    char path[1024] = "";
    if (!SaveFilePanel(kSnapshotName, path)) return;
    // The picture the view shows, copied under the view's buffer lock: the
    // engine itself belongs to the draw thread while a movie plays.
    std::unique_ptr<uint32_t[]> pixels;
    int w = 0;
    int h = 0;
    m_VideoView->lockBuffer();
    if (const uint32_t* shown = m_VideoView->GetRawData(); shown != nullptr) {
        w = m_VideoView->GetRawDataCX();
        h = m_VideoView->GetRawDataCY();
        if (w > 0 && h > 0) {
            pixels.reset(new uint32_t[static_cast<size_t>(w) * h]);
            std::memcpy(pixels.get(), shown, static_cast<size_t>(w) * h * sizeof(uint32_t));
        }
    }
    m_VideoView->unlockBuffer();
    if (pixels) SaveSnapshotFile(path, pixels.get(), w, h, 1);
}

void AppDelegate::onOptionWebRemocon()
{
    ToggleWebRemote();
    // The item's check mark follows the outcome, not the click.
    validateMenus();
}

void AppDelegate::ToggleWebRemote()
{
    auto confirm = [this](const char* message) {
        auto dlg = std::make_shared<DlgWebStart>();
        // The machine's network address, which a phone on the network can
        // reach, and the running server's port (else the configured one).
        dlg->setURL(0, kWebRemotePage, message);
        return dlg->doModal(m_Window) == 1;
    };
    if (m_WebRemoteOn) {
        if (!confirm(kWebRemoteEnd)) return;
        m_WebRemoteOn = false;
        PlayerState().m_WebRemoteOn = 0;
        if (!m_WebAudioOn) EndWebServer();
    } else {
        if (MessageBox(m_Window, kWebRemoteAsk, kTwoButtons) != 1) return;
        if (!confirm(kWebRemoteStart)) return;
        // A server that does not start leaves the web remote off.
        if (!m_WebAudioOn && !StartWebServer()) return;
        m_WebRemoteOn = true;
        PlayerState().m_WebRemoteOn = 1;
    }
    PostCmd(m_CmdQue, CMD_SHOW_VIDEO);
    if (IsLibraryWindowOpen()) CloseLibraryWindow();
}

// ---------------------------------------------------------------- dialog threads

bool AppDelegate::startDlgThread(std::function<void()> selector)
{
    if (m_ModelessDlgExist.exchange(true)) return false;
    g_ModelessDlg.reset();
    // The thread runs the shared slot's copy of the selector, whatever a
    // later starter stores.
    if (!StartDlgThread(std::move(selector), [this] {
            Post([this] {
                m_ModelessDlgExist = false;
                g_ModelessDlg.reset();
                endDlgThread();
            });
        })) {
        m_ModelessDlgExist = false;
        return false;
    }
    return true;
}

void AppDelegate::endDlgThread()
{
    m_ModelessDlgExist = false;
    if (m_Terminated) return;
    // Grow by one point and back: the window lays itself out again.
    QRect g = WindowFrame();
    if (!m_Window->isFullScreen()) {
        m_Window->setGeometry(g.x(), g.y(), g.width(), g.height() + 1);
        m_Window->setGeometry(g);
    }
    m_Window->raise();
    m_Window->activateWindow();
}

void AppDelegate::DlgThread_Version()
{
    auto dlg = std::make_shared<DlgVersion>();
    dlg->doDialog(m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle));
    if (dlg->m_RetryReq) {
        Post([this] { startDlgThread([this] { DlgThread_Version(); }); });
    }
}

void AppDelegate::DlgThread_Select()
{
    auto dlg = std::make_shared<DlgSelect>();
    if (dlg->doDialog(m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle)) != 1) return;
    const int selected = dlg->m_SelectedNo;
    RunOnMainThreadAndWait([this, selected] {
        PostCmd(m_CmdQue, CMD_SHOW_LIBRARY);
        const std::unique_ptr<CFileObj> open = CopyOpenFile();
        const CFileObj* source = m_Library->GetOpenObj() != nullptr ? m_Library->GetOpenObj() : open.get();
        if (source == nullptr) return;
        auto** list = new CFileObj* [2] { new CFileObj(*source), nullptr };
        const int32_t code = selected == 0 ? CMD_ADD_BY_COPY : selected == 1 ? CMD_ADD_BY_MOVE : CMD_ADD_BY_LINK;
        PostCmd(m_CmdQue, code, CmdParam(list));
    });
}

void AppDelegate::DlgThread_SetupNet()
{
    auto dlg = std::make_shared<DlgSetupNet>(&PlayerState().m_NetConfig, PlayerState().m_Config.m_DlgStyle);
    if (dlg->doDialog(m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle)) != 1) return;
    // The servers of the new list, then a wait until the command thread
    // has looked them up (it runs everything queued before the sync).
    RunOnMainThreadAndWait([this] {
        ServerInfo_SetList(PlayerState().m_NetConfig.m_Port, static_cast<int>(PlayerState().m_NetConfig.m_AddrNum),
                           PlayerState().m_NetConfig.m_Addr);
        PostCmd(m_CmdQue, CMD_REFRESH_SERVERS);
        HANDLE done = CreateEvent1(nullptr, 0, 0, nullptr);
        PostCmd(m_CmdQue, CMD_SYNC, CmdParam(done));
        WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
    });
}

void AppDelegate::DlgThread_Setup()
{
    const std::string oldLibPath = PlayerState().m_Config.m_LibPath;
    auto dlg = std::make_shared<DlgSetup>(PlayerState().m_Config);
    if (dlg->doDialog(m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle)) != 1) return;
    // A new library folder becomes the library view's top.
    if (PlayerState().m_Config.m_LibPath[0] != '\0' && oldLibPath != PlayerState().m_Config.m_LibPath) {
        m_Library->setTopDir(PlayerState().m_Config.m_LibPath);
    }
    RunOnMainThreadAndWait([this] {
        // The framework's copy of the web port: the web remote's address
        // shows it, and the quit writes it back into the settings.
        FrameworkSettings().webPort = PlayerState().m_Config.m_WebPort;
        if (m_WebServer != nullptr) m_WebServer->SetAudioParam(WebAudioFormatOf(PlayerState().m_Config.m_WebAudio));
        saveConfig();
    });
}

void AppDelegate::DlgThread_PlayAudio()
{
    // The sound output is the main thread's (and the command thread's).
    std::unique_ptr<tagAudioDev[]> list;
    int32_t count = 0;
    auto dlg = std::make_shared<DlgAudioOutSel>();
    RunOnMainThreadAndWait([&] {
        tagAudioDev* entries = nullptr;
        count = Sound().GetDeviceList(&entries);
        list.reset(entries);
        dlg->setM_CurDev(Sound().GetCurDevice());
    });
    dlg->setM_DevNum(count);
    dlg->setM_DevList(list.get());
    if (dlg->doDialog(m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle)) != 1) return;
    const int selected = dlg->m_SelectedNo;
    RunOnMainThreadAndWait([&] {
        // The web page as output needs its server first: when that does not
        // start the sound stays on the device it was on.
        if (!ApplyAudioOutput(selected, selected == count && count > 0)) return;
        Sound().SelectDevice(selected > 0 && selected <= count ? &list[selected - 1] : nullptr);
    });
}

void AppDelegate::DlgThread_Video()
{
    DlgVideo::Run(PlayerState().m_Config, m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle));
}

void AppDelegate::DlgThread_SetupConv()
{
    auto dlg = std::make_shared<DlgCnv>(&PlayerState().m_Config, PlayerState().m_Config.m_DlgStyle);
    dlg->doDialog(m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle));
}

void AppDelegate::DlgThread_Equalizer()
{
    auto dlg = std::make_shared<DlgEqu>(m_EqualizerPresetPath, PlayerState().m_Config.m_DlgStyle);
    dlg->doDialog(m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle));
}

void AppDelegate::DlgThread_OpenRecord()
{
    // The choices live in PlayerState().m_RecordDialog: each showing starts from the last.
    auto dlg = std::make_shared<DlgRecord>();
    if (!RunRecordDialogs(dlg.get(), m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle))) return;
    PostCmd(m_CmdQue, CMD_SHOW_LIBRARY);
    PostCmd(m_CmdQue, CMD_UP_FOLDER, 0);
    PostCmd(m_CmdQue, CMD_RECORD);
}

void AppDelegate::DlgThread_FileInfo()
{
    auto dlg = std::make_shared<DlgFileInfo>();
    // The texts are taken once, on the main thread, when the window is
    // filled; the dialog keeps no reference to the movie after that.
    dlg->setM_VideoFile(Engine());
    const CFileObj* file = Engine() != nullptr ? Engine()->GetFileObj() : nullptr;
    dlg->setM_LnkTargetPath(file != nullptr && file->IsLink() ? file->GetPath() : nullptr);
    dlg->doDialog(m_Window, IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle));
}

// ---------------------------------------------------------------- web server

bool AppDelegate::StartWebServer()
{
    if (m_InRemote && m_WebServerPort != PlayerState().m_Config.m_WebPort) EndWebServer();
    if (m_WebServer != nullptr) {
        m_WebServer->SetAudioParam(WebAudioFormatOf(PlayerState().m_Config.m_WebAudio));
        // Starting a running server on its own port is a success.
        if (!m_WebServer->Start(PlayerState().m_Config.m_WebPort, kWebServerSlots)) {
            char text[512];
            std::snprintf(text, sizeof text, kWebServerFailed, static_cast<int>(PlayerState().m_Config.m_WebPort));
            MessageBox(m_Window, text, kOneButton);
            return false;
        }
    }
    m_InRemote = true;
    m_WebServerPort = PlayerState().m_Config.m_WebPort;
    KeepAppControllerState();
    return true;
}

void AppDelegate::EndWebServer()
{
    if (!m_InRemote) return;
    if (m_WebServer != nullptr) m_WebServer->Stop();
    m_InRemote = false;
    KeepAppControllerState();
}

bool AppDelegate::ApplyAudioOutput(int selection, bool webPage)
{
    (void)selection;  // the sound device is chosen by the controller's output
    if (!m_WebRemoteOn) {
        if (webPage && !StartWebServer()) {
            // The output-device dialog has already said yes to web audio.
            PlayerState().m_WebAudioOn = m_WebAudioOn ? 1 : 0;
            return false;
        }
        if (!webPage) EndWebServer();
    }
    m_WebAudioOn = webPage;
    PlayerState().m_WebAudioOn = webPage ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------- exclude list and deletion

void AppDelegate::deleteDir(const CFileObj* dir)
{
    if (dir == nullptr) return;
    DeleteFileTree(dir->GetPath());
}

}  // namespace zemplayer
