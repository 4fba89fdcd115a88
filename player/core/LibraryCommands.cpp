/*
 * Runs the library commands of the player's command queue: showing the library, adding, pasting,
 * moving, converting and splitting files, and refreshing the network sharing. Registration points
 * the command codes of one table at a common dispatcher, which gathers the queue, controller, host
 * and view into a context and calls the matching handler. File handlers take copies of what they
 * need from the folder model, set the controller's progress counters, call a replaceable routine
 * table and then clear a wait status left on. The host must be registered before a command
 * arrives, since the dispatcher ignores commands without one.
 */
#include "LibraryCommands.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CFileData.h"
#include "CFileObj.h"
#include "CLocalFile.h"
#include "CQrvFiler.h"
#include "FileRoutines.h"
#include "IAppDelegate.h"
#include "IControlView.h"
#include "ILibraryView.h"
#include "LibraryOperations.h"
#include "LibrarySharing.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFolderHost.h"
#include "PlayerState.h"

namespace zemplayer {

namespace {

constexpr const char* kMkDirFailed = "ライブラリフォルダの作成が出来ませんでした";
constexpr const char* kNoLibraryPath =
    "ライブラリ設定が行われていないため表示できません\n先に環境設定でライブラリパスを指定してください";
constexpr const char* kRemoteUserName = "ZEMPlayer";
// ShowMessageBox flags: the low four bits give the button count and the next four the button type,
// so 0x01 is one button of type 0 and 0x12 is two buttons of type 1. An answer of 1 means the
// first button.
constexpr uint32_t kOneButton = 0x01;
constexpr uint32_t kYesNo = 0x12;

// Wraps the member function so that it fits the plain function pointers of the routine table.
bool SleepServerOf(CFileObj* server) { return server->SleepServer(); }

// Filled by position: the order here must match the order of the fields in tagLibraryRoutines, or
// a command would run another one's routine where the signatures agree.
const tagLibraryRoutines kProgramRoutines{CopyFiles,    MoveFiles,        MoveFilesToLibrary, LinkFilesToLibrary,
                                          ConvertToDCT, ConvertToMP4,     RepairMovies,       SplitMovie,
                                          RecordAudio,  MakeServerOnline, SleepServerOf};

// The table set through SetLibraryRoutines, or the program's own when none is set. The pointer is
// loaded once, so the test and the use see the same value even if it is replaced in between.
const tagLibraryRoutines& Routines()
{
    const tagLibraryRoutines* routines = PlayerState().m_Routines.load();
    return routines != nullptr ? *routines : kProgramRoutines;
}

// What one library command works with.
struct tagLibCtx {
    CQue* que;
    IAppDelegate* app;
    ILibraryCommandHost* host;
    ILibraryView* view;
};

// The library is on screen: in the main window, or in its own window.
bool LibraryOnScreen(const tagLibCtx& c) { return c.app->m_TargetView == 1 || c.app->IsLibraryWindowOpen(); }

// Entries of a NULL-terminated list.
template <class T>
int ListLength(T* const* list)
{
    // A NULL list counts as 0 entries, so a command without a parameter gives its routine an empty
    // list.
    int n = 0;
    if (list != nullptr)
        while (list[n] != nullptr) ++n;
    return n;
}

// The progress counters every file operation starts from. zemwarn < 0
// leaves the warning flag as it is.
void PrepareCounters(IAppDelegate* app, CFileObj* const* list, int count, const CFileObj* target, int zemwarn)
{
    // Must run before the routine, which reports progress against these totals. The overwrite
    // answer goes back to "ask", so a "yes to all" from one operation does not carry over to the
    // next. The target may be NULL when the operation has no destination folder.
    app->m_CopyFileNum = static_cast<int32_t>(CountCopyFiles(list, count));
    app->m_CopyFileNo = 0;
    app->m_CopyFileAllSize = GetCopyTotalSize(list, count, target);
    app->m_CopyFileCurSize = 0.0;
    app->m_overwrite = 0;
    app->m_overwritecheck = 1;
    if (zemwarn >= 0) app->m_zemwarn = static_cast<uint8_t>(zemwarn);
}

// A copy of the shown folder's object; NULL when none is shown.
std::unique_ptr<CFileObj> CurDirCopy(ILibraryView* view)
{
    // The lock covers the model lookup and the copying. The caller's object then stays valid after
    // the lock is released, even if the view changes folder while a long copy runs.
    std::lock_guard<std::recursive_mutex> lock(view->Mutex());
    const CFileObj* dir = view->Model()->GetCurDir();
    return dir != nullptr ? std::make_unique<CFileObj>(*dir) : nullptr;
}

// The routines end the wait status themselves; one that failed early may
// leave it on, and the view must not stay blocked behind it.
void EndWaitLeftOn(ILibraryView* view)
{
    if (view->IsWaitStatShown()) view->setWait(false, nullptr, false);
}

// A library that has no folder yet: asks for the proposed one and makes
// it. false when refused or failed (the queued commands are dropped then).
bool FirstUseOfLibrary(const tagLibCtx& c, const char* newPath, const char* newMessage, const char* oldMessage)
{
    // Existence is tested once, before the question: it picks the message and later decides
    // whether the folder has to be made. An existing folder is adopted as it is.
    CLocalFile folder(newPath);
    const bool exists = folder.Exists();
    if (c.app->ShowMessageBox(exists ? oldMessage : newMessage, kYesNo) != 1) {
        DiscardQueuedCommands(c.que);
        return false;
    }
    {
        // The web server's connections copy the folder under this lock.
        std::lock_guard<std::mutex> names(PlayerState().m_SharedNamesLock);
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s", newPath);
    }
    if (!exists && !folder.MkDir()) {
        c.app->ShowMessageBox(kMkDirFailed, kOneButton);
        DiscardQueuedCommands(c.que);
        return false;
    }
    c.view->setTopDir(PlayerState().m_Config.m_LibPath);
    return true;
}

// The open movie's marks on the view.
void MarkOpenMovie(const tagLibCtx& c, double seconds)
{
    // The view keeps its own copy of the file object, and with no movie open the NULL clears the
    // mark. The position is a parameter because the engine may already be closed when this runs.
    c.view->setM_OpenObj(c.app->m_FileObj);
    c.view->setM_OpenZEM(c.app->m_IsZEM);
    c.view->setM_OpenWMV(c.app->m_IsWMV);
    c.view->setM_OpenSec(seconds);
}

// Leaves the video for the library in the main window. The order matters: settle the library
// folder, stop playback, read the position, close the engine, mark the movie, then switch the
// view. A refusal on first use returns before playback is touched.
void CmdShowLibrary(const tagLibCtx& c, const tagCmdQueItem*)
{
    if (PlayerState().m_Config.m_LibPath[0] == '\0') {
        const std::string path = c.host->NewLibFolderPath();
        const std::string newMessage = c.host->NewLibFolderMessage();
        const std::string oldMessage = c.host->OldLibFolderMessage();
        if (path.empty()) {
            DiscardQueuedCommands(c.que);
            return;
        }
        if (!FirstUseOfLibrary(c, path.c_str(), newMessage.c_str(), oldMessage.c_str())) return;
    }
    // A folder to reopen is used once: the path is cleared afterwards, so the next showing keeps
    // whatever folder the view is in.
    if (PlayerState().m_Config.m_LibReopenPath[0] != '\0') {
        CFileObj folder(PlayerState().m_Config.m_LibReopenPath);
        c.view->syncToFolderPath(&folder);
        PlayerState().m_Config.m_LibReopenPath[0] = '\0';
    }
    IControlView* control = c.app->ControlView();
    // Remembered before stop(), because afterwards the bar no longer tells whether playback was
    // running.
    c.app->m_LastPlay = control != nullptr && control->InPlay();
    if (c.app->m_LastPlay) {
        c.app->stop();
        // The bar keeps showing the playing state for the return.
        control->SetPlayStat(1);
        control->updateBitmap();
    }
    if (c.app->m_FileObj != nullptr) {
        // The position has to be read before CloseEngine. The engine is closed but m_FileObj stays
        // set, so the movie can still be marked below.
        c.app->m_LastPlaySec = c.host->EngineCurSec();
        c.host->CloseEngine();
        // With individual settings on, the current playback settings are stored in the movie's own
        // library entry. A negative index means the shown folder does not hold the movie, and
        // nothing is stored.
        if (PlayerState().m_Config.m_Individual != 0) {
            std::lock_guard<std::recursive_mutex> lock(c.view->Mutex());
            CQrvFiler* model = c.view->Model();
            const int index = model->FindEntry(c.app->m_FileObj);
            if (index >= 0) {
                const tagPlayParam param = CurrentPlayParam();
                model->SetPlayParam(index, &param);
            }
        }
    } else {
        c.app->m_LastPlaySec = -1.0;
    }
    // The closed engine has no position: the mark keeps the one taken
    // before the close (the split and the thumbnail time read it).
    MarkOpenMovie(c, c.app->m_FileObj != nullptr ? c.app->m_LastPlaySec : c.host->EngineCurSec());
    if (const CFileObj* open = c.view->GetOpenObj()) c.view->syncToFilePath(open);
    c.app->setTargetView(1);
    c.app->setMyTitle();
    // Set by CmdRefreshServers when it ran while the library was hidden. The refresh is queued,
    // not called, so it runs as a command of its own after this one.
    if (c.app->m_NeedListViewRescan) {
        PostCmd(c.que, CMD_REFRESH_SERVERS);
        c.app->m_NeedListViewRescan = false;
    }
}

// Acts as a toggle: with the window already open the same command closes it. Unlike CmdShowLibrary
// it neither stops playback nor closes the engine, so the position for the mark comes straight
// from the engine.
void CmdShowLibraryWindow(const tagLibCtx& c, const tagCmdQueItem*)
{
    if (PlayerState().m_Config.m_LibPath[0] == '\0') {
        c.app->ShowMessageBox(kNoLibraryPath, kOneButton);
        DiscardQueuedCommands(c.que);
        return;
    }
    if (c.app->IsLibraryWindowOpen()) {
        c.host->CloseLibraryWindow();
        return;
    }
    MarkOpenMovie(c, c.host->EngineCurSec());
    if (const CFileObj* open = c.view->GetOpenObj()) c.view->syncToFilePath(open);
    c.host->OpenLibraryWindow();
}

// With the library off screen the request flag is dropped and no thumbnail is made. A repaint
// follows only when a thumbnail was really made.
void CmdMakeThumbnail(const tagLibCtx& c, const tagCmdQueItem*)
{
    if (!LibraryOnScreen(c)) {
        c.view->setM_ThumbnailReq(false);
        return;
    }
    if (c.view->UpdateThumbnail() == 1) c.view->repaint();
}

void CmdRefreshLibrary(const tagLibCtx& c, const tagCmdQueItem*)
{
    if (LibraryOnScreen(c)) c.view->updateDisplay();
}

void CmdUpFolder(const tagLibCtx& c, const tagCmdQueItem* item)
{
    // Here m_Param is the header level itself, not a pointer to a parameter block.
    c.view->cmdfunc_moveToUpFolder(static_cast<int>(item->m_Param));
}

void CmdEnterFolder(const tagLibCtx& c, const tagCmdQueItem* item)
{
    if (const CFileObj* folder = CmdParamPtr<CFileObj>(item)) c.view->cmdfunc_setdir(folder);
}

// CMD_OUTPUT, CMD_ADD_BY_COPY, CMD_ADD_BY_MOVE, CMD_ADD_BY_LINK: a list of
// outside files to a folder.
void CmdFileList(const tagLibCtx& c, const tagCmdQueItem* item)
{
    // The list belongs to the queue item, and its length is found by the closing NULL.
    CFileObj* const* list = CmdParamPtr<CFileObj*>(item);
    const int count = ListLength(list);
    std::unique_ptr<CFileObj> target;
    // Output goes to the folder last chosen for it, while the three add commands go to the folder
    // on screen and do nothing when none is shown.
    if (item->m_Cmd == CMD_OUTPUT) {
        target = std::make_unique<CFileObj>(c.view->OutputFolder().c_str());
    } else {
        target = CurDirCopy(c.view);
        if (!target) return;
    }
    const tagLibraryRoutines& r = Routines();
    switch (item->m_Cmd) {
    case CMD_OUTPUT:
        // Output passes 0 and the add commands pass 1 for the warning flag: files of no supported
        // format are worth a warning when they enter the library, not when they leave it.
        PrepareCounters(c.app, list, count, target.get(), 0);
        c.view->setWait(true, "", true);
        r.copyFiles("出力中", list, count, target.get(), nullptr, 0, 0);
        break;
    case CMD_ADD_BY_COPY:
        PrepareCounters(c.app, list, count, target.get(), 1);
        c.view->setWait(true, "", true);
        r.copyFiles("追加中", list, count, target.get(), nullptr, 0, 0);
        break;
    case CMD_ADD_BY_MOVE:
        PrepareCounters(c.app, list, count, target.get(), 1);
        r.moveFilesToLibrary(list, count, target.get());
        break;
    default:
        PrepareCounters(c.app, list, count, target.get(), 1);
        r.linkFilesToLibrary(list, count, target.get());
        break;
    }
    EndWaitLeftOn(c.view);
}

// CMD_PASTE and CMD_PASTE_AFTER_CUT: the view's cut or copy list into the
// shown folder (the thread clears the list afterwards).
void CmdPaste(const tagLibCtx& c, const tagCmdQueItem* item)
{
    // Two lists go to the routine: the file objects to copy or move, and the records merged into
    // the destination model. Records without a file object are skipped in the first but still
    // counted in the second, so with three records of which one has no file, n is 2 and count is
    // 3.
    CFileData* const* records = CmdParamPtr<CFileData*>(item);
    const int count = ListLength(records);
    std::vector<std::unique_ptr<CFileObj>> copies;
    std::vector<CFileObj*> list;
    for (int i = 0; i < count; ++i) {
        if (records[i]->m_File == nullptr) continue;
        // The copies own the objects and the list only points at them. Growth of the vector moves
        // the unique_ptrs, not the objects, so the earlier pointers stay valid.
        copies.push_back(std::make_unique<CFileObj>(*records[i]->m_File));
        list.push_back(copies.back().get());
    }
    std::unique_ptr<CFileObj> target = CurDirCopy(c.view);
    if (!target) return;
    const int n = static_cast<int>(list.size());
    PrepareCounters(c.app, list.data(), n, target.get(), 0);
    c.view->setWait(true, "", true);
    if (item->m_Cmd == CMD_PASTE)
        Routines().copyFiles("コピー中", list.data(), n, target.get(), records, count, 0);
    else
        Routines().moveFiles("移動中", list.data(), n, target.get(), records, count, 0);
    EndWaitLeftOn(c.view);
}

// CMD_MOVE {dragged entry, folder entry}: the indexes were taken when the
// drag ended; a command that ran since may have changed the folder, so an
// index out of range or a target that is no folder any more does nothing.
void CmdMove(const tagLibCtx& c, const tagCmdQueItem* item)
{
    // The parameter is a pair of model indexes: pair[0] the dragged entry, pair[1] the folder it
    // was dropped on.
    const int32_t* pair = CmdParamPtr<int32_t>(item);
    if (pair == nullptr) return;
    std::unique_ptr<CFileObj> source;
    std::unique_ptr<CFileObj> target;
    auto record = std::make_unique<CFileData>();
    {
        std::lock_guard<std::recursive_mutex> lock(c.view->Mutex());
        CQrvFiler* model = c.view->Model();
        const int count = model->GetCount();
        const int s = pair[0];
        const int t = pair[1];
        // With 5 entries, indexes 0 to 4 pass. Equal indexes are refused too, since that would
        // move a folder into itself.
        if (s < 0 || t < 0 || s >= count || t >= count || s == t) return;
        if (model->IsFolderEntry(t) == 0) return;
        const CFileObj* from = model->GetFileObjAt(s);
        const CFileObj* to = model->GetFileObjAt(t);
        const CFileData* entry = model->GetEntry(s);
        if (from == nullptr || to == nullptr || entry == nullptr) return;
        // Source, target and record are copied while the lock is held, because the model's
        // pointers may not outlive it. The move then runs on the copies without this lock.
        source = std::make_unique<CFileObj>(*from);
        target = std::make_unique<CFileObj>(*to);
        record->Copy(entry);
    }
    CFileObj* list[1] = {source.get()};
    CFileData* records[1] = {record.get()};
    PrepareCounters(c.app, list, 1, target.get(), 0);
    c.view->setWait(true, "", true);
    Routines().moveFiles("移動中", list, 1, target.get(), records, 1, 0);
    EndWaitLeftOn(c.view);
}

void CmdConvert(const tagLibCtx& c, const tagCmdQueItem* item)
{
    CFileObj* const* list = CmdParamPtr<CFileObj*>(item);
    const int count = ListLength(list);
    // A conversion has no destination folder here, hence the NULL target, and -1 keeps the current
    // warning flag.
    PrepareCounters(c.app, list, count, nullptr, -1);
    // Types 0 and 1 share one routine and differ in the title passed to it; every other value
    // makes an MP4.
    switch (PlayerState().m_Config.m_CnvType) {
    case 0: Routines().convertToDCT("ZEM-DCT+バージョンを作成中", list, count); break;
    case 1: Routines().convertToDCT("ZEM-DCTバージョンを作成中", list, count); break;
    default: Routines().convertToMP4("MP4バージョンを作成中", list, count); break;
    }
    EndWaitLeftOn(c.view);
}

void CmdRepair(const tagLibCtx& c, const tagCmdQueItem* item)
{
    CFileObj* const* list = CmdParamPtr<CFileObj*>(item);
    // Repairs the first file of the list; further entries are ignored, and the counters are
    // prepared for one file to match.
    if (list == nullptr || list[0] == nullptr) return;
    PrepareCounters(c.app, list, 1, nullptr, -1);
    Routines().repairMovies("修復バージョンを作成中", list, 1);
    EndWaitLeftOn(c.view);
}

void CmdSplit(const tagLibCtx& c, const tagCmdQueItem* item)
{
    // The split point is the position stored with the open movie's mark, not the engine's, which
    // has none once CmdShowLibrary has closed it.
    const int32_t* index = CmdParamPtr<int32_t>(item);
    if (index == nullptr) return;
    Routines().splitMovie("分割ファイルの作成中", *index, c.view->GetOpenSec());
    EndWaitLeftOn(c.view);
}

void CmdRecord(const tagLibCtx& c, const tagCmdQueItem*)
{
    Routines().recordAudio();
    EndWaitLeftOn(c.view);
    // Queued after the recording so that the library display is brought up to date by a separate
    // command.
    PostCmd(c.que, CMD_REFRESH_SERVERS);
}

void CmdServer(const tagLibCtx& c, const tagCmdQueItem* item)
{
    // Serves both the wake and the sleep command, told apart by m_Cmd. The sleep branch does not
    // touch the wait status.
    CFileObj* server = CmdParamPtr<CFileObj>(item);
    if (server == nullptr) return;
    if (item->m_Cmd == CMD_MAKE_ONLINE) {
        Routines().makeServerOnline(server);
        EndWaitLeftOn(c.view);
    } else {
        Routines().sleepServer(server);
    }
}

void CmdRefreshServers(const tagLibCtx& c, const tagCmdQueItem*)
{
    // Read once so that the busy cursor and the arrow set at the end stay paired. It looks at the
    // main window's view alone, not at a separate library window.
    const bool shown = c.app->m_TargetView == 1;
    if (shown) c.view->setMyCursor(3);
    ApplyLibrarySharing(c.host);
    if (shown)
        c.view->updateDisplay();
    else
        c.app->m_NeedListViewRescan = true;
    c.app->setMyTitle();
    if (shown) c.view->setMyCursor(1);
}

using LibHandler = void (*)(const tagLibCtx&, const tagCmdQueItem*);

struct tagLibEntry {
    int32_t code;
    LibHandler handler;
};

// Both registration and dispatch walk this table, so a new command needs one line here. A handler
// listed under several codes looks at m_Cmd to tell them apart.
const tagLibEntry kLibraryHandlers[] = {
    {CMD_SHOW_LIBRARY, CmdShowLibrary},
    {CMD_SHOW_LIBRARY_WINDOW, CmdShowLibraryWindow},
    {CMD_OUTPUT, CmdFileList},
    {CMD_ADD_BY_COPY, CmdFileList},
    {CMD_PASTE, CmdPaste},
    {CMD_REFRESH_SERVERS, CmdRefreshServers},
    {CMD_PASTE_AFTER_CUT, CmdPaste},
    {CMD_MAKE_THUMBNAIL, CmdMakeThumbnail},
    {CMD_UP_FOLDER, CmdUpFolder},
    {CMD_ENTER_FOLDER, CmdEnterFolder},
    {CMD_CONVERT, CmdConvert},
    {CMD_SPLIT, CmdSplit},
    {CMD_MOVE, CmdMove},
    {CMD_REPAIR, CmdRepair},
    {CMD_MAKE_ONLINE, CmdServer},
    {CMD_MAKE_SLEEP, CmdServer},
    {CMD_REFRESH_LIBRARY, CmdRefreshLibrary},
    {CMD_RECORD, CmdRecord},
    {CMD_ADD_BY_MOVE, CmdFileList},
    {CMD_ADD_BY_LINK, CmdFileList},
};

// The single entry point for the registered codes. It does nothing until host, controller and view
// are all present, so handlers can use the context without checking these three again.
void Dispatch(CQue* que, const tagCmdQueItem* item)
{
    ILibraryCommandHost* host = PlayerState().m_LibraryHost.load();
    IAppDelegate* app = PlayerState().m_AppDelegate;
    if (host == nullptr || app == nullptr || host->LibraryView() == nullptr) return;
    const tagLibCtx c{que, app, host, host->LibraryView()};
    for (const tagLibEntry& e : kLibraryHandlers) {
        if (e.code == item->m_Cmd) {
            e.handler(c, item);
            return;
        }
    }
}

}  // namespace

// NULL unregisters: the handlers are cleared for the same codes that were set. The host is stored
// before the handlers, so a dispatch that follows finds it.
void RegisterLibraryCommands(ILibraryCommandHost* host)
{
    PlayerState().m_LibraryHost = host;
    for (const tagLibEntry& e : kLibraryHandlers) SetPlayerCmdHandler(e.code, host != nullptr ? Dispatch : nullptr);
}

// Brings the running server and client in line with the network settings. The server is left alone
// when nothing it uses has changed; a different name, community, port or folder stops and restarts
// it. The client is logged off and on again each time mounting is enabled. The host may be NULL
// and then is not told the server state.
void ApplyLibrarySharing(ILibraryCommandHost* host)
{
    ILibrarySharing* sharing = PlayerState().m_Sharing.load();
    const tagNetConfig& net = PlayerState().m_NetConfig;
    if (net.m_LibServer != 0) {
        bool start = !sharing->ServerRunning();
        if (!start &&
            (sharing->ServerName() != net.m_MyName || sharing->ServerCommunity() != net.m_Community ||
             sharing->ServerPort() != net.m_Port || sharing->ServerFolder() != PlayerState().m_Config.m_LibPath)) {
            sharing->StopServer();
            start = true;
        }
        if (start) sharing->StartServer(net.m_MyName, net.m_Community, net.m_Port, PlayerState().m_Config.m_LibPath);
    } else if (sharing->ServerRunning()) {
        sharing->StopServer();
    }
    if (host != nullptr) host->SetLibServerRunning(sharing->ServerRunning());
    if (net.m_Mount != 0) {
        if (sharing->ClientLoggedOn()) sharing->Logoff();
        // Limits the address count handed to Logon: a setting of 200 gives 128, one of 5 stays 5.
        const uint32_t count = net.m_AddrNum <= 128 ? net.m_AddrNum : 128;
        sharing->Logon(kRemoteUserName, net.m_Community, net.m_Port, net.m_Addr, count);
    } else {
        sharing->Logoff();
    }
}

// NULL is replaced by the built-in null object, which lets ApplyLibrarySharing call through the
// pointer without a test.
void SetLibrarySharing(ILibrarySharing* sharing)
{
    PlayerState().m_Sharing = sharing != nullptr ? sharing : &PlayerState().m_NullSharing;
}

// Turns the null object back into NULL, so callers can tell that no real sharing is set.
ILibrarySharing* GetLibrarySharing()
{
    ILibrarySharing* sharing = PlayerState().m_Sharing.load();
    return sharing == &PlayerState().m_NullSharing ? nullptr : sharing;
}

// The table is not copied, so it must stay alive while it is set. NULL brings back the program's
// own routines.
void SetLibraryRoutines(const tagLibraryRoutines* routines) { PlayerState().m_Routines = routines; }

}  // namespace zemplayer
