/*
 * Builds the context menu of the library's thumbnail view and carries out the entry picked from
 * it. ShowLibraryContextMenu has StateFor take a snapshot of the view, BuildLibraryMenuItems turns
 * that into a list, and the pick goes to RunLibraryMenuAction. An action then works at once, posts
 * a command to g_PlayerCmdQue with heap data, or asks its questions on a dialog thread. Code on a
 * dialog thread that needs an entry copies it under the view's lock, lets the lock go while the
 * user decides, and takes it again to update the view. One shared flag admits a single dialog at a
 * time and keeps the menu shut meanwhile.
 */
#include "ThumbnailViewMenus.h"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "CFileObj.h"
#include "CQrvFiler.h"
#include "DlgFileInfo.h"
#include "DlgMessage.h"
#include "FilePanels.h"
#include "FileRoutines.h"
#include "FileTree.h"
#include "IAppDelegate.h"
#include "ImageHelpers.h"
#include "MainQueue.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "SmallDialogs.h"
#include "ThumbnailView.h"
#include "VideoFile.h"

namespace zemplayer {

namespace {

// Handed out by reference so that callers can read, store or exchange the one flag. Output and
// ChangeThumbnail also hold it around their panels, without a dialog thread.
std::atomic<bool>& DlgThreadRunning() { return PlayerState().m_LibraryDialogThread; }

using A = LibraryMenuAction;

void Add(std::vector<LibraryMenuItem>& items, const char* title, A action, bool checked = false)
{
    items.push_back({title, action, checked});
}
// A separator is a default-made item, so LibraryMenuItem's default action has to stay
// A::Separator, which ShowLibraryContextMenu tests for.
void Sep(std::vector<LibraryMenuItem>& items) { items.push_back({}); }

// Fills one or two %s places. With a single place the spare argument b is evaluated and ignored by
// snprintf, and output beyond 2047 bytes is cut.
std::string Format(const char* format, const char* a, const char* b = "")
{
    char text[2048];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

bool ModalStyle() { return IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle); }

// A message on the view's window from a dialog thread.
int Message(ThumbnailView* view, const std::string& text, uint32_t flags)
{
    return ShowMessageBox(view->window(), text.c_str(), flags, ModalStyle());
}

// Where the view shows entries: its model's current folder (NULL before any).
CFileObj* ShownFolder(ThumbnailView* view) { return view->Model()->GetCurDir(); }

// The selected entries, or the item when nothing is selected, as new copies
// in a NULL-terminated new[] array (a command's file list).
CFileObj** SelectedOrCurrent(ThumbnailView* view, int target)
{
    // Held over both the selection and the lookups, so the indexes and the entries they name
    // belong to the same moment.
    auto lock = view->Lock();
    std::vector<int> indexes = view->Selected();
    if (indexes.empty()) indexes.push_back(target);
    std::vector<CFileObj*> files;
    // An index without an entry is skipped, so the list can be shorter than the selection, down to
    // the terminator alone.
    for (int i : indexes)
        if (CFileObj* file = view->Model()->GetFileObjAt(i)) files.push_back(new CFileObj(*file));
    // One slot more than the entries, for the terminator: two files take three slots.
    auto** list = new CFileObj*[files.size() + 1];
    for (size_t i = 0; i < files.size(); ++i) list[i] = files[i];
    list[files.size()] = nullptr;
    return list;
}

// Touches widgets, so it has to run on the main thread; StartDlgThread posts it there when the
// work is over.
void EndDlgThread(ThumbnailView* view)
{
    DlgThreadRunning() = false;
    QWidget* window = view->window();
    window->raise();
    window->activateWindow();
    view->repaint();
}

// One dialog thread at a time: it runs `work` while the view ignores the
// pointer, then the view's window comes back to the front.
void StartDlgThread(ThumbnailView* view, std::function<void()> work)
{
    // exchange tests and sets in one step, so of two calls close together just one goes on. The
    // other returns and its work is dropped, not queued.
    if (DlgThreadRunning().exchange(true)) return;
    // Becomes null if the view is destroyed while the dialog is open. It is tested on the main
    // thread, right before the view is used.
    QPointer<ThumbnailView> guard(view);
    const bool started = ::StartDlgThread(std::move(work), [guard] {
        PostToMainThread([guard] {
            if (guard) {
                EndDlgThread(guard.data());
            } else {
                // The flag outlives the view, so it must be cleared here too, or no later dialog
                // could start.
                DlgThreadRunning() = false;
            }
        });
    });
    // Without a thread there is no end callback to clear the flag, so it is given back here.
    if (!started) DlgThreadRunning() = false;
}

// DlgAdrInput's text, or false when cancelled.
bool AskName(ThumbnailView* view, const char* title, const char* label, const char* initial, std::string* name)
{
    auto dlg = std::make_shared<DlgAdrInput>();
    dlg->m_StringTitle = QString::fromUtf8(title);
    dlg->m_StringLabel = QString::fromUtf8(label);
    dlg->m_StringEdit = QString::fromUtf8(initial);
    // A cancel leaves *name as it was. The text is passed on unchecked; MakeLibraryFolder and
    // RenameLibraryEntry test it with IsPlainFileName.
    if (dlg->doDialog(view->window(), ModalStyle()) == 0) return false;
    *name = dlg->m_StringEdit.toStdString();
    return true;
}

// Renames the entry itself first and the model's name only after that succeeded, so a refused name
// leaves the view as it was. `folder` changes nothing but the dialog's title.
void DlgThreadRename(ThumbnailView* view, int target, bool folder)
{
    std::unique_ptr<CFileObj> item;
    std::unique_ptr<CFileObj> dir;
    {
        auto lock = view->Lock();
        const CFileObj* file = view->Model()->GetFileObjAt(target);
        if (file == nullptr || ShownFolder(view) == nullptr) return;
        // Copies, because the lock ends with this block and the model's own objects may not be
        // used while the dialog waits for the user.
        item = std::make_unique<CFileObj>(*file);
        dir = std::make_unique<CFileObj>(*ShownFolder(view));
    }
    std::string name;
    if (!AskName(view, folder ? "フォルダ名の変更" : "ファイル名の変更", "新しい名前", item->GetName(), &name)) return;
    if (!RenameLibraryEntry(dir.get(), item.get(), name.c_str())) {
        Message(view, "名前の変更が出来ませんでした", 1);
        return;
    }
    auto lock = view->Lock();
    view->Model()->SetEntryName(target, name.c_str());
    view->updateDisplay();
}

void DlgThreadMakeFolder(ThumbnailView* view)
{
    std::unique_ptr<CFileObj> dir;
    {
        auto lock = view->Lock();
        if (ShownFolder(view) == nullptr) return;
        // Fixes the destination now: the new folder goes into the folder shown when the dialog
        // opened, even if the view moves elsewhere before the answer.
        dir = std::make_unique<CFileObj>(*ShownFolder(view));
    }
    std::string name;
    if (!AskName(view, "フォルダの作成", "フォルダ名", "", &name)) return;
    MakeLibraryFolder(dir.get(), name.c_str());
    auto lock = view->Lock();
    view->updateDisplay();
}

void DlgThreadDelete(ThumbnailView* view, int target)
{
    // `owned` keeps the copies alive and `entries` lists the same objects as plain pointers for
    // DeleteLibraryEntries, so `owned` must last until that call returns.
    std::vector<std::unique_ptr<CFileObj>> owned;
    std::vector<CFileObj*> entries;
    bool selection = false;
    {
        auto lock = view->Lock();
        std::vector<int> indexes = view->Selected();
        // Remembered apart from the count because it picks the wording: one selected entry is
        // still asked about as a selection of 1, while an unselected target is asked about by
        // name.
        selection = !indexes.empty();
        if (!selection) indexes.push_back(target);
        for (int i : indexes) {
            if (const CFileObj* file = view->Model()->GetFileObjAt(i)) {
                owned.push_back(std::make_unique<CFileObj>(*file));
                entries.push_back(owned.back().get());
            }
        }
    }
    // Stays on through the questions and the deletion. There is no return between here and the
    // matching setWait(false) at the end.
    view->setWait(true, "", false);
    LibraryDeleteServices services;
    services.message = [view](const std::string& text, uint32_t flags) { return Message(view, text, flags); };
    services.deleteDir = [](const CFileObj* folder) {
        if (folder->IsRemote()) {
            // Remove is not a const method, while the service passes its folder as const. The
            // object is one of the non-const copies in `owned`, so the cast is well defined.
            const_cast<CFileObj*>(folder)->Remove();
        } else {
            DeleteFileTree(folder->GetPath());
        }
    };
    const bool changed = DeleteLibraryEntries(entries, selection, services);
    {
        // The lock was free during the questions and the deletion, and is taken again just for the
        // view. The selection is cleared even when the user declined.
        auto lock = view->Lock();
        if (changed) view->updateDisplay();
        if (selection) view->clearSelectedObj();
    }
    view->setWait(false, nullptr, false);
}

void DlgThreadFileInfo(ThumbnailView* view, int target)
{
    std::unique_ptr<CFileObj> item;
    {
        auto lock = view->Lock();
        const CFileObj* file = view->Model()->GetFileObjAt(target);
        if (file == nullptr) return;
        item = std::make_unique<CFileObj>(*file);
    }
    auto engine = std::make_unique<CVideoFile>();
    // Zero means success here; any other result ends in the message and no dialog.
    if (engine->OpenInfo(item.get()) != 0) {
        Message(view, "情報を取得できませんでした", 1);
        return;
    }
    // Made after `engine`, so it is destroyed before it. The dialog holds a plain pointer to the
    // engine, which therefore may be closed only after doDialog has returned.
    auto dlg = std::make_shared<DlgFileInfo>();
    dlg->setM_VideoFile(engine.get());
    if (item->IsLink()) dlg->setM_LnkTargetPath(item->GetPath());
    dlg->doDialog(view->window(), ModalStyle());
    engine->Close();
}

void DlgThreadMakeSleep(ThumbnailView* view, int target)
{
    std::unique_ptr<CFileObj> server;
    {
        auto lock = view->Lock();
        const CFileObj* file = view->Model()->GetFileObjAt(target);
        if (file == nullptr) return;
        server = std::make_unique<CFileObj>(*file);
    }
    uint32_t flags = 1;
    const std::string text = SleepQuestionText(*server, &flags);
    // Both tests are needed: the notice about an unsupported server can also be answered with 1,
    // but only the real question sets flags to 18. release() gives the copy up to the command; on
    // any other answer the unique_ptr frees it.
    if (Message(view, text, flags) == 1 && flags == 18)
        PostCmd(g_PlayerCmdQue, CMD_MAKE_SLEEP, CmdParam(server.release()));
}

// The choice of how files join the library: 0 copy, 1 move, 2 link; -1
// cancelled.
int AskAddChoice(ThumbnailView* view)
{
    auto dlg = std::make_shared<DlgSelect>();
    if (dlg->doDialog(view->window(), ModalStyle()) == 0) return -1;
    return dlg->m_SelectedNo;
}

// Any value other than 0 and 1 means link, so a cancelled choice of -1 must be filtered out before
// this; both callers of PostAdd do so.
int AddCommand(int choice) { return choice == 0 ? CMD_ADD_BY_COPY : choice == 1 ? CMD_ADD_BY_MOVE : CMD_ADD_BY_LINK; }

// Posts the add command of the choice with the paths as a file list.
void PostAdd(int choice, const std::vector<std::string>& paths)
{
    // Same form as SelectedOrCurrent's list, NULL-terminated and on the heap, because the command
    // is handled after this function has returned.
    auto** list = new CFileObj*[paths.size() + 1];
    for (size_t i = 0; i < paths.size(); ++i) list[i] = new CFileObj(paths[i].c_str());
    list[paths.size()] = nullptr;
    PostCmd(g_PlayerCmdQue, AddCommand(choice), CmdParam(list));
}

void DlgThreadAddToLib(ThumbnailView* view)
{
    const int choice = AskAddChoice(view);
    if (choice < 0) return;
    // The choice was asked on the dialog thread, but the file panel belongs to the main thread.
    // The wait keeps the dialog thread, and with it the flag, busy until the panel is done.
    RunOnMainThreadAndWait([choice] {
        uint32_t count = 0;
        char** paths = nullptr;
        if (!OpenFilesPanel("ライブラリに追加", "追加", &count, &paths)) return;
        std::vector<std::string> chosen;
        for (uint32_t i = 0; i < count; ++i) {
            chosen.emplace_back(paths[i]);
            // The panel's strings and their array are released here with delete[]; `chosen` has
            // its own copies for PostAdd.
            delete[] paths[i];
        }
        delete[] paths;
        PostAdd(choice, chosen);
    });
}

void ChangeThumbnail(ThumbnailView* view, int target)
{
    char path[kPanelPathBytes] = {};
    const char* types[] = {"jpg", "png", nullptr};
    if (OpenFilePanelTypes("サムネイル画像の読み込み", "開く", path, types) == 0) return;
    int w = 0;
    int h = 0;
    uint32_t* pixels = LoadImageFileRGBA(path, &w, &h);
    if (pixels == nullptr) return;
    // Blends transparent parts into the library's back colour before the image is stored. The
    // sizes are widened before the multiplication because 50000 x 50000 = 2,500,000,000 would
    // overflow an int.
    FlattenOnBackground(pixels, static_cast<size_t>(w) * static_cast<size_t>(h), kLibraryBackColor);
    {
        auto lock = view->Lock();
        CQrvFiler* model = view->Model();
        // The old thumbnail goes before the new one is set, and the info file is saved last so
        // that it records the finished state.
        model->DeleteThumbnail(target);
        model->SetThumbnailImage(target, pixels, w, h);
        model->SaveInfoFile();
        view->updateDisplay();
    }
    // Freed right after the update, so SetThumbnailImage must not keep this pointer.
    std::free(pixels);
}

void Output(ThumbnailView* view, int target)
{
    char folder[kPanelPathBytes] = {};
    // Keeps the library menu and dialog threads from starting while the panel is open, and is
    // cleared before the result is tested, so a cancel frees it too.
    DlgThreadRunning() = true;
    const int chosen = OpenFolderPanel("出力フォルダの選択", "選択", folder);
    DlgThreadRunning() = false;
    if (chosen == 0) return;
    view->setM_OutputFolder(folder);
    // Must come before clearSelectedObj below, since it reads the selection. The command then
    // works on its own copies.
    CFileObj** list = SelectedOrCurrent(view, target);
    view->setMyCursor(3);
    PostCmd(g_PlayerCmdQue, CMD_OUTPUT, CmdParam(list));
    view->clearSelectedObj();
}

// CMD_REFRESH_SERVERS, then a CMD_SYNC behind it whose answer gives the
// normal cursor back.
void UpdateItems(ThumbnailView* view)
{
    PostCmd(g_PlayerCmdQue, CMD_REFRESH_SERVERS);
    view->setMyCursor(3);
    HANDLE event = CreateEvent1(nullptr, 0, 0, nullptr);
    PostCmd(g_PlayerCmdQue, CMD_SYNC, CmdParam(event));
    QPointer<ThumbnailView> guard(view);
    // The command thread sets the event when it reaches the sync, or when
    // it drops it at its stop; the program's dialog threads end this wait.
    const bool started = ::StartDlgThread([event, guard] {
        WaitForSingleObject(event, 0x7FFFFFFF);
        CloseHandle(event);
        // The cursor is changed on the main thread, and only if the view still exists by then.
        PostToMainThread([guard] {
            if (guard) guard->setMyCursor(1);
        });
    });
    // Not started: the sync is left to the command thread alone, which
    // sets an event nobody waits on (the normal cursor comes back now).
    if (!started) view->setMyCursor(1);
}

void RevealFolder(ThumbnailView* view)
{
    std::string path;
    {
        // The path is copied into a string under the lock, so opening the folder needs neither the
        // lock nor the model.
        auto lock = view->Lock();
        const CFileObj* shown = ShownFolder(view);
        // A peer's folder has no local place: show the library top instead.
        path = (shown == nullptr || shown->IsRemote()) ? PlayerState().m_Config.m_LibPath : shown->GetRealPath();
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path.c_str())));
}

}  // namespace

// `target` is the index of the entry under the pointer and is unused by actions on the view as a
// whole. Cases that post a command return before it is carried out, so they hand it heap data, not
// pointers into the model.
void RunLibraryMenuAction(ThumbnailView* view, int target, A action)
{
    const LibraryMenuHooks hooks = view->MenuHooks();
    switch (action) {
    case A::Separator: break;
    case A::PlayView: PostCmd(g_PlayerCmdQue, CMD_SHOW_VIDEO); break;
    case A::AlwaysOnTop: {
        PlayerState().m_Config.m_AlwaysOnTop = PlayerState().m_Config.m_AlwaysOnTop != 0 ? 0 : 1;
        QWidget* window = view->window();
        // Qt hides a visible window when its flags change, so the show() after this is required to
        // bring it back.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, PlayerState().m_Config.m_AlwaysOnTop != 0);
        window->show();
        break;
    }
    case A::ToolTip: PlayerState().m_Config.m_ToolTip = PlayerState().m_Config.m_ToolTip != 0 ? 0 : 1; break;
    case A::MakeFolder: StartDlgThread(view, [view] { DlgThreadMakeFolder(view); }); break;
    case A::Sort: {
        // Shift is read when the entry is carried out, not when the menu opens: holding it sorts
        // in descending order.
        const bool descending = (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
        auto lock = view->Lock();
        view->Model()->Sort(descending);
        view->Model()->SaveInfoFile();
        view->repaint();
        break;
    }
    case A::Paste:
        // The cut, copy and paste hooks may be unset; the action then does nothing.
        if (hooks.paste) hooks.paste(view);
        break;
    case A::AddToLib: StartDlgThread(view, [view] { DlgThreadAddToLib(view); }); break;
    case A::Finder: RevealFolder(view); break;
    case A::FullScreenOn: PostCmd(g_PlayerCmdQue, CMD_FULLSCREEN_ON); break;
    case A::FullScreenOff: PostCmd(g_PlayerCmdQue, CMD_FULLSCREEN_OFF); break;
    case A::UpdateItem: UpdateItems(view); break;
    case A::MakeThumbnail: {
        auto lock = view->Lock();
        // Takes the playing position of the open movie: at 12.5 seconds the entry gets 12500 ms.
        view->Model()->SetThumbnailTime(target, ThumbnailTimeMs(view->GetOpenSec()));
        view->updateDisplay();
        break;
    }
    // The index travels in its own heap int32_t, since `target` is gone by the time the command is
    // read.
    case A::Suspend: PostCmd(g_PlayerCmdQue, CMD_SUSPEND, CmdParam(new int32_t(target))); break;
    case A::Divide: PostCmd(g_PlayerCmdQue, CMD_SPLIT, CmdParam(new int32_t(target))); break;
    case A::Close: PostCmd(g_PlayerCmdQue, CMD_CLOSE); break;
    case A::FileInfo: StartDlgThread(view, [view, target] { DlgThreadFileInfo(view, target); }); break;
    case A::Rename:
    case A::RenameFolder: {
        const bool folder = action == A::RenameFolder;
        StartDlgThread(view, [view, target, folder] { DlgThreadRename(view, target, folder); });
        break;
    }
    case A::Select: view->exeSel(target); break;
    case A::MultiSel: view->exeMultiSel(target); break;
    case A::Cut:
        if (hooks.cut) hooks.cut(view, target);
        break;
    case A::Copy:
        if (hooks.copy) hooks.copy(view, target);
        break;
    case A::Delete: StartDlgThread(view, [view, target] { DlgThreadDelete(view, target); }); break;
    case A::Output: Output(view, target); break;
    case A::ChangeThumbnail:
        DlgThreadRunning() = true;
        ChangeThumbnail(view, target);
        DlgThreadRunning() = false;
        break;
    case A::CreateLink: {
        auto lock = view->Lock();
        // Works on the model's own entry, not on a copy, so the lock is held until the info file
        // is saved and the display updated.
        if (CFileObj* file = view->Model()->GetFileObjAt(target)) file->CreateLink();
        view->Model()->SaveInfoFile();
        view->updateDisplay();
        break;
    }
    case A::Convert: {
        // The list is built before the selection it is read from is cleared.
        CFileObj** list = SelectedOrCurrent(view, target);
        PostCmd(g_PlayerCmdQue, CMD_CONVERT, CmdParam(list));
        view->clearSelectedObj();
        break;
    }
    case A::FixZEM: {
        auto lock = view->Lock();
        if (const CFileObj* file = view->Model()->GetFileObjAt(target)) {
            auto** one = new CFileObj* [1] { new CFileObj(*file) };
            PostCmd(g_PlayerCmdQue, CMD_REPAIR, CmdParam(one));
        }
        view->clearSelectedObj();
        break;
    }
    case A::Open: {
        std::string path;
        {
            auto lock = view->Lock();
            // Just the path is copied under the lock. It stays empty when the index has no entry,
            // and then nothing is opened.
            if (const CFileObj* file = view->Model()->GetFileObjAt(target)) path = file->GetRealPath();
        }
        // Only listed movies reach here; never through a shell.
        if (!path.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path.c_str())));
        break;
    }
    case A::ServerInfo: {
        std::string text;
        {
            auto lock = view->Lock();
            if (const CFileObj* file = view->Model()->GetFileObjAt(target)) text = ServerInfoText(*file);
        }
        // An empty text means the entry was no longer there, so no box is shown.
        if (!text.empty()) MessageBox(view->window(), text.c_str(), 1);
        break;
    }
    case A::MakeSleep: StartDlgThread(view, [view, target] { DlgThreadMakeSleep(view, target); }); break;
    case A::MakeOnline: {
        std::unique_ptr<CFileObj> server;
        {
            auto lock = view->Lock();
            if (const CFileObj* file = view->Model()->GetFileObjAt(target)) server = std::make_unique<CFileObj>(*file);
        }
        // The copy lives only to the end of this case, which is enough because MakeOnlineOrExplain
        // copies it again for the command.
        if (server) MakeOnlineOrExplain(*server, view->window());
        break;
    }
    }
}

// A MAC of zero stands for "not known yet" and leads to an explanation instead of a command.
void MakeOnlineOrExplain(const CFileObj& server, QWidget* parent)
{
    // Waking needs the MAC address, learnt only while the server was online.
    if (server.GetServerMac() == 0) {
        MessageBox(parent,
                   "本機能の実行にはサーバー情報の取得が必要です\n\n"
                   "サーバーを手動でオンライン化し、最新の情報に更新して下さい",
                   1);
        return;
    }
    PostCmd(g_PlayerCmdQue, CMD_MAKE_ONLINE, CmdParam(new CFileObj(server)));
}

namespace {

// Gathers all that BuildLibraryMenuItems needs, so the lock is held just for this call and not
// while the menu is open.
LibraryMenuState StateFor(ThumbnailView* view, int target)
{
    LibraryMenuState state;
    const LibraryMenuHooks hooks = view->MenuHooks();
    state.fullScreen = view->window()->isFullScreen();
    // A side effect besides the snapshot: the setting is brought in line with what the window
    // really shows.
    PlayerState().m_Config.m_FullScreen = state.fullScreen ? 1 : 0;
    state.alwaysOnTop = PlayerState().m_Config.m_AlwaysOnTop != 0;
    state.toolTip = PlayerState().m_Config.m_ToolTip != 0;
    state.hasCutOrCopy = hooks.hasCutOrCopy && hooks.hasCutOrCopy(view);
    auto lock = view->Lock();
    CQrvFiler* model = view->Model();
    state.localFolder = ShownFolder(view) != nullptr && !ShownFolder(view)->IsRemote();
    state.openIsZEMOrSystem = PlayerState().m_AppDelegate != nullptr &&
                              (PlayerState().m_AppDelegate->m_IsZEM || PlayerState().m_AppDelegate->m_IsWMV);
    // A negative target means no entry was hit. The state then keeps its default kind and carries
    // only the facts about the window and the folder.
    const CFileObj* item = target >= 0 ? model->GetFileObjAt(target) : nullptr;
    if (item == nullptr) return state;
    state.kind = view->MenuTargetOf(target);
    state.protocolVersion = item->GetProtocolVersion();
    state.isLink = model->IsLinkEntry(target);
    // The tests run left to right, so the model is asked about repair only for files in a local
    // folder.
    state.needsRepair = state.kind == LibraryMenuKind::File && state.localFolder && model->NeedsRepair(target) != 0;
    return state;
}

}  // namespace

bool LibraryDialogThreadRunning() { return DlgThreadRunning(); }

// `paths` is moved into the work because the dialog thread goes on after this call returns. If
// another dialog is open, StartDlgThread drops the request.
void StartLibraryDropChoice(ThumbnailView* view, std::vector<std::string> paths)
{
    if (view == nullptr || paths.empty()) return;
    StartDlgThread(view, [view, paths = std::move(paths)] {
        const int choice = AskAddChoice(view);
        if (choice >= 0) PostAdd(choice, paths);
    });
}

// Depends on nothing but the state passed in, so it needs neither a view nor a lock. The order of
// the calls is the order on screen.
std::vector<LibraryMenuItem> BuildLibraryMenuItems(const LibraryMenuState& s)
{
    std::vector<LibraryMenuItem> m;
    switch (s.kind) {
    case LibraryMenuKind::NoTarget:
        Add(m, "プレイビュー", A::PlayView);
        Sep(m);
        // Offered only in a normal window; in full screen both the entry and its separator are
        // left out.
        if (!s.fullScreen) {
            Add(m, "常に手前に表示", A::AlwaysOnTop, s.alwaysOnTop);
            Sep(m);
        }
        Add(m, "ツールチップ表示", A::ToolTip, s.toolTip);
        Sep(m);
        Add(m, "フォルダの作成", A::MakeFolder);
        Sep(m);
        Add(m, "表示順の並べ替え", A::Sort);
        Sep(m);
        if (s.hasCutOrCopy) {
            Add(m, "貼り付け", A::Paste);
            Sep(m);
        }
        Add(m, "ライブラリに追加", A::AddToLib);
        Sep(m);
        Add(m, "ファインダー", A::Finder);
        Sep(m);
        if (s.fullScreen) {
            Add(m, "フルスクリーンを解除する", A::FullScreenOff);
        } else {
            Add(m, "フルスクリーンにする", A::FullScreenOn);
        }
        Sep(m);
        Add(m, "最新の情報に更新", A::UpdateItem);
        break;
    case LibraryMenuKind::OpenMovie:
        Add(m, "現画像をサムネイル化", A::MakeThumbnail);
        Sep(m);
        Add(m, "サスペンド", A::Suspend);
        Sep(m);
        // Splitting needs both a local folder and an open movie of a suitable kind; with either
        // missing, サスペンド is followed directly by 閉じる.
        if (s.localFolder && s.openIsZEMOrSystem) {
            Add(m, "現在位置で分割", A::Divide);
            Sep(m);
        }
        Add(m, "閉じる", A::Close);
        Sep(m);
        Add(m, "ファイル情報", A::FileInfo);
        break;
    case LibraryMenuKind::File:
    case LibraryMenuKind::Folder: {
        const bool file = s.kind == LibraryMenuKind::File;
        Add(m, file ? "ファイル名の変更" : "フォルダ名の変更", file ? A::Rename : A::RenameFolder);
        Sep(m);
        Add(m, "選択", A::Select);
        Add(m, "連続選択", A::MultiSel);
        Sep(m);
        Add(m, "切り取り", A::Cut);
        Add(m, "コピー", A::Copy);
        Sep(m);
        Add(m, "削除", A::Delete);
        Sep(m);
        Add(m, "出力", A::Output);
        // The folder menu ends here, before the next separator, so that it has none trailing.
        if (!file) break;
        Sep(m);
        // A local file always passes; a peer's file needs protocol 2 or later. A remote file at
        // protocol 1 goes from 出力 straight to ファイル情報, while a remote link at protocol 2 gains
        // サムネイルの変更 but no link entry.
        if (s.localFolder || s.protocolVersion >= 2) {
            Add(m, "サムネイルの変更", A::ChangeThumbnail);
            Sep(m);
            if (!s.isLink) {
                Add(m, "リンクファイルを作成", A::CreateLink);
                Sep(m);
            }
        }
        // These entries work on the file where it lies, so they are kept to local folders.
        if (s.localFolder) {
            Add(m, "変換バージョンを作成", A::Convert);
            Sep(m);
            if (s.needsRepair) {
                Add(m, "修復バージョンを作成", A::FixZEM);
                Sep(m);
            }
            Add(m, "規定のプログラムで開く", A::Open);
            Sep(m);
        }
        Add(m, "ファイル情報", A::FileInfo);
        break;
    }
    case LibraryMenuKind::OnlineServer:
        Add(m, "サーバー情報", A::ServerInfo);
        Sep(m);
        Add(m, "選択", A::Select);
        Add(m, "連続選択", A::MultiSel);
        Sep(m);
        Add(m, "コピー", A::Copy);
        Sep(m);
        Add(m, "出力", A::Output);
        Sep(m);
        Add(m, "スリープ", A::MakeSleep);
        break;
    case LibraryMenuKind::OfflineServer:
        Add(m, "サーバー情報", A::ServerInfo);
        Sep(m);
        Add(m, "オンライン化", A::MakeOnline);
        break;
    }
    return m;
}

// Pixels carry alpha in the top byte and three colour bytes below it. `background` must use the
// same byte order, since both are read with the same shift; its own top byte is ignored.
void FlattenOnBackground(uint32_t* pixels, size_t count, uint32_t background)
{
    for (size_t i = 0; i < count; ++i) {
        const uint32_t px = pixels[i];
        const uint32_t a = px >> 24;
        // Opaque pixels are left as they are, which also skips the arithmetic for ordinary photos.
        if (a >= 255) continue;
        const double f = a / 255.0;
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t bg = (background >> shift) & 0xFF;
            const uint32_t c = (px >> shift) & 0xFF;
            // Each part is truncated by itself, so a result can be one lower than the exact sum.
            // With alpha 128, background 32 and colour 200 the parts are 15.9 and 100.4, giving 15
            // + 100 = 115 rather than 116. Alpha 0 gives the background exactly.
            const uint32_t v = static_cast<uint32_t>(bg * (1.0 - f)) + static_cast<uint32_t>(c * f);
            out |= (v > 255 ? 255 : v) << shift;
        }
        pixels[i] = out;
    }
}

// Fractions of a millisecond are dropped: 1.2345 s becomes 1234. The product has to fit an int,
// which holds up to about 2,147,483 seconds.
int ThumbnailTimeMs(double seconds) { return static_cast<int>(seconds * 1000.0); }

std::string ServerInfoText(const CFileObj& server)
{
    bool live = false;
    // Called for `live` alone; the protocol line is added only when the server is reported as
    // live.
    server.IsServerRoot(&live);
    std::string text = Format("公開名: %s\nIPアドレス: %s", server.GetDisplayName(), server.GetServerAddressStr());
    if (live) text += "\nプロトコル: " + std::to_string(server.GetProtocolVersion());
    return text;
}

// Writes *flags along with the text, and the caller relies on that: 18 marks a question that may
// lead to the sleep command, 1 a plain notice.
std::string SleepQuestionText(const CFileObj& server, uint32_t* flags)
{
    std::string text;
    if (server.GetPeer().text[0] != 0) {
        text = Format("「%s」をスリープさせますか？\n\n(スリープを解除するまでアクセスは出来なくなります)",
                      server.GetDisplayName());
        *flags = 18;
    } else {
        text = Format("「%s」では旧バージョンのZEMPlayerが動作しています。\n\nスリープ処理には対応していません。",
                      server.GetDisplayName());
        *flags = 1;
    }
    // Position 1023 is the first byte to drop. If a three-byte character starts at 1022, byte 1023
    // is a continuation byte, so `end` steps back to 1022 and the whole character goes.
    if (text.size() > 1023) {
        // Cut at a character boundary so the text stays valid UTF-8.
        size_t end = 1023;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    return text;
}

bool MakeLibraryFolder(const CFileObj* dir, const char* name)
{
    // The name is tested before it is joined to the folder, and MkDir is reached only if the
    // joined object is valid.
    if (dir == nullptr || !IsPlainFileName(name)) return false;
    CFileObj folder(dir, name, 0);
    return folder.IsValid() && folder.MkDir();
}

bool RenameLibraryEntry(const CFileObj* dir, CFileObj* item, const char* newName)
{
    if (dir == nullptr || item == nullptr || !IsPlainFileName(newName)) return false;
    // The new name is joined to the same folder, so the entry changes its name and not its place.
    CFileObj to(dir, newName, 0);
    return to.IsValid() && item->Rename(&to);
}

// Returns whether the view should be refreshed, not whether everything was deleted. Questions,
// messages and folder removal come in through `services`, so the rules here need no window; an
// answer of 1 is the go-ahead.
bool DeleteLibraryEntries(const std::vector<CFileObj*>& entries, bool selection, const LibraryDeleteServices& services)
{
    auto notDeletable = [&](const CFileObj* file) {
        services.message(Format("「%s」は削除できません", file->GetDisplayName()), 1);
    };
    if (!selection) {
        if (entries.empty()) return false;
        CFileObj* file = entries[0];
        // Server roots are refused before any question is asked.
        if (file->IsServerRoot(nullptr)) {
            notDeletable(file);
            return false;
        }
        if (file->IsDir()) {
            if (services.message(Format("「%s」フォルダを完全に削除します", file->GetDisplayName()), 2) != 1)
                return false;
            services.deleteDir(file);
            return true;
        }
        if (services.message(Format("「%s」を完全に削除します", file->GetDisplayName()), 2) != 1) return false;
        // A failed removal is reported but still returns true, so the refresh can drop an entry
        // that had already gone.
        if (!file->Remove()) services.message("削除できませんでした\n\n既に削除されている可能性があります", 1);
        return true;
    }
    char question[256];
    std::snprintf(question, sizeof(question), "選択された%d個の対象を完全に削除します",
                  static_cast<int>(entries.size()));
    if (services.message(question, 2) != 1) return false;
    // One question covers the whole selection, and no failure stops the loop. For a server root, a
    // folder and a file the question says 3; the root is then refused with a message and the other
    // two are still handled.
    for (CFileObj* file : entries) {
        if (file->IsServerRoot(nullptr)) {
            notDeletable(file);
        } else if (file->IsDir()) {
            services.deleteDir(file);
        } else if (!file->Remove()) {
            services.message(Format("%sを削除できませんでした", file->GetName()), 1);
        }
    }
    return true;
}

void ShowLibraryContextMenu(ThumbnailView* view, int target, QPoint globalPos)
{
    // No menu while the view is in its wait state or a dialog is open, so no second action can
    // start beside the first.
    if (view == nullptr || view->m_WaitStatOn() || DlgThreadRunning()) return;
    const LibraryMenuState state = StateFor(view, target);
    QMenu menu(QStringLiteral("Contextual Menu"), view);
    std::vector<std::pair<QAction*, A>> actions;
    for (const LibraryMenuItem& item : BuildLibraryMenuItems(state)) {
        if (item.action == A::Separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.title.c_str()));
        // Comes before setChecked, since a tick needs a checkable action. Only the two on/off
        // settings are made checkable.
        action->setCheckable(item.action == A::AlwaysOnTop || item.action == A::ToolTip);
        action->setChecked(item.checked);
        actions.emplace_back(action, item.action);
    }
    // Returns null when the menu is dismissed, which matches no stored action, so nothing runs.
    // The actions belong to `menu`, which lives until after the loop.
    QAction* chosen = menu.exec(globalPos);
    for (const auto& [action, kind] : actions)
        if (action == chosen) RunLibraryMenuAction(view, target, kind);
}

}  // namespace zemplayer
