/*
 * Carries out commands posted to a queue, one at a time on the thread that runs the loop, and
 * frees each command's parameter by the kind its code has in one table. A posted item is owned by
 * the queue until the loop or a discard takes it out. The loop passes it either to the playback
 * commands or to a handler stored at the code's table position, then releases the parameter and
 * the item. Items dropped unrun go through the same release, told that they were discarded. A null
 * item ends the loop.
 */
#include "PlayerCommands.h"

#include <atomic>
#include <vector>

#include "CFileObj.h"
#include "IAppDelegate.h"
#include "IThumbnailView.h"
#include "PlayerState.h"
#include "detail/PlaybackCommands.h"

namespace zemplayer {

// Made with new and not deleted here, so no static destructor takes the queue away under a thread
// that still waits on it.
CQue* const g_PlayerCmdQue = new CQue;

// The kind must match how the poster allocated the parameter, since the release picks delete,
// delete[] or nothing by it. Rows may stand in any order, as they are looked up by code.
const tagCmdInfo g_CmdTable[] = {
    {CMD_SHOW_VIDEO, "CMD_SHOW_VIDEO", CmdParamKind::None},
    {CMD_SHOW_LIBRARY, "CMD_SHOW_LIBRARY", CmdParamKind::None},
    {CMD_SHOW_LIBRARY_WINDOW, "CMD_SHOW_LIBRARY_WINDOW", CmdParamKind::None},
    {CMD_SHOW_CONTROL, "CMD_SHOW_CONTROL", CmdParamKind::None},
    {CMD_HIDE_CONTROL, "CMD_HIDE_CONTROL", CmdParamKind::None},
    {CMD_CONTROL_ON, "CMD_CONTROL_ON", CmdParamKind::None},
    {CMD_CONTROL_OFF, "CMD_CONTROL_OFF", CmdParamKind::None},
    {CMD_FULLSCREEN_ON, "CMD_FULLSCREEN_ON", CmdParamKind::None},
    {CMD_FULLSCREEN_OFF, "CMD_FULLSCREEN_OFF", CmdParamKind::None},
    {CMD_MUTE_ON, "CMD_MUTE_ON", CmdParamKind::None},
    {CMD_MUTE_OFF, "CMD_MUTE_OFF", CmdParamKind::None},
    {CMD_VOLUME, "CMD_VOLUME", CmdParamKind::None},
    {CMD_STEP, "CMD_STEP", CmdParamKind::NewInt},
    {CMD_SPEED_RESET, "CMD_SPEED_RESET", CmdParamKind::None},
    {CMD_SPEED_UP, "CMD_SPEED_UP", CmdParamKind::None},
    {CMD_SPEED_DOWN, "CMD_SPEED_DOWN", CmdParamKind::None},
    {CMD_SPEED_SET, "CMD_SPEED_SET", CmdParamKind::NewInt},
    {CMD_OPEN, "CMD_OPEN", CmdParamKind::NewFileObj},
    {CMD_SEEK_START, "CMD_SEEK_START", CmdParamKind::NewDouble},
    {CMD_SEEK, "CMD_SEEK", CmdParamKind::NewDouble},
    {CMD_PLAY_OPENED, "CMD_PLAY_OPENED", CmdParamKind::None},
    {CMD_PLAY_ENTRY, "CMD_PLAY_ENTRY", CmdParamKind::NewInt},
    {CMD_PLAY_NEXT_AT_END, "CMD_PLAY_NEXT_AT_END", CmdParamKind::None},
    {CMD_PLAY, "CMD_PLAY", CmdParamKind::None},
    {CMD_STOP, "CMD_STOP", CmdParamKind::None},
    {CMD_CLOSE, "CMD_CLOSE", CmdParamKind::None},
    {CMD_SUSPEND, "CMD_SUSPEND", CmdParamKind::NewInt},
    {CMD_TOGGLE_PLAY, "CMD_TOGGLE_PLAY", CmdParamKind::None},
    {CMD_OUTPUT, "CMD_OUTPUT", CmdParamKind::FileObjList},
    {CMD_ADD_BY_COPY, "CMD_ADD_BY_COPY", CmdParamKind::FileObjList},
    {CMD_PASTE, "CMD_PASTE", CmdParamKind::FileDataList},
    {CMD_REFRESH_SERVERS, "CMD_REFRESH_SERVERS", CmdParamKind::None},
    {CMD_PASTE_AFTER_CUT, "CMD_PASTE_AFTER_CUT", CmdParamKind::FileDataList},
    {CMD_SYNC, "CMD_SYNC", CmdParamKind::Event},
    {CMD_MAKE_THUMBNAIL, "CMD_MAKE_THUMBNAIL", CmdParamKind::None},
    {CMD_UP_FOLDER, "CMD_UP_FOLDER", CmdParamKind::PlainInt},
    {CMD_ENTER_FOLDER, "CMD_ENTER_FOLDER", CmdParamKind::NewFileObj},
    {CMD_CONVERT, "CMD_CONVERT", CmdParamKind::FileObjList},
    {CMD_SPLIT, "CMD_SPLIT", CmdParamKind::NewInt},
    {CMD_MOVE, "CMD_MOVE", CmdParamKind::NewInt2},
    {CMD_REPAIR, "CMD_REPAIR", CmdParamKind::FileObjOne},
    {CMD_MAKE_ONLINE, "CMD_MAKE_ONLINE", CmdParamKind::NewFileObj},
    {CMD_MAKE_SLEEP, "CMD_MAKE_SLEEP", CmdParamKind::NewFileObj},
    {CMD_REFRESH_LIBRARY, "CMD_REFRESH_LIBRARY", CmdParamKind::None},
    {CMD_RECORD, "CMD_RECORD", CmdParamKind::None},
    {CMD_REDRAW, "CMD_REDRAW", CmdParamKind::None},
    {CMD_ADD_BY_MOVE, "CMD_ADD_BY_MOVE", CmdParamKind::FileObjList},
    {CMD_ADD_BY_LINK, "CMD_ADD_BY_LINK", CmdParamKind::FileObjList},
    {CMD_PLAY_NEXT, "CMD_PLAY_NEXT", CmdParamKind::None},
    {CMD_PLAY_PREV, "CMD_PLAY_PREV", CmdParamKind::None},
};
const int g_CmdTableCount = static_cast<int>(sizeof(g_CmdTable) / sizeof(g_CmdTable[0]));

namespace {

// Handlers registered by the library and window code, by table position.
// Written before the command thread starts, read by it.
std::atomic<PlayerCmdHandler> g_Handlers[sizeof(g_CmdTable) / sizeof(g_CmdTable[0])];

// The result indexes both g_CmdTable and g_Handlers, which have the same length; -1 stands for a
// code without a row.
int TablePosition(int32_t code)
{
    for (int i = 0; i < g_CmdTableCount; ++i) {
        if (g_CmdTable[i].code == code) return i;
    }
    return -1;
}

}  // namespace

const tagCmdInfo* FindCmdInfo(int32_t code)
{
    int i = TablePosition(code);
    return i < 0 ? nullptr : &g_CmdTable[i];
}

// An unknown code counts as None, so its parameter is left alone at release: a new command with a
// heap parameter needs a row here.
CmdParamKind GetCmdParamKind(int32_t code)
{
    const tagCmdInfo* info = FindCmdInfo(code);
    return info ? info->kind : CmdParamKind::None;
}

void PostCmd(CQue* que, int32_t code, int64_t param) { que->SetContent(new tagCmdQueItem(code, param)); }

// Runs once per item, after its command or in place of it. Only the Event kind looks at
// `discarded`.
void ReleaseCmdParam(const tagCmdQueItem* item, bool discarded)
{
    switch (GetCmdParamKind(item->m_Cmd)) {
    case CmdParamKind::None:
    case CmdParamKind::PlainInt: break;
    case CmdParamKind::NewInt: delete CmdParamPtr<int32_t>(item); break;
    case CmdParamKind::NewInt2: delete[] CmdParamPtr<int32_t>(item); break;
    case CmdParamKind::NewDouble: delete CmdParamPtr<double>(item); break;
    case CmdParamKind::NewFileObj: delete CmdParamPtr<CFileObj>(item); break;
    // The array ends with a null pointer: for {a, b, nullptr} a and b are deleted, then the array.
    case CmdParamKind::FileObjList:
        if (CFileObj** list = CmdParamPtr<CFileObj*>(item)) {
            for (CFileObj** p = list; *p != nullptr; ++p) delete *p;
            delete[] list;
        }
        break;
    // Only the first element is owned through the array; no terminator is looked for.
    case CmdParamKind::FileObjOne:
        if (CFileObj** list = CmdParamPtr<CFileObj*>(item)) {
            delete list[0];
            delete[] list;
        }
        break;
    // The parameter itself is not freed; the library view's cut objects are cleared instead, after
    // a run as well as after a discard.
    case CmdParamKind::FileDataList:
        if (PlayerState().m_AppDelegate != nullptr && PlayerState().m_AppDelegate->ThumbnailView() != nullptr) {
            PlayerState().m_AppDelegate->ThumbnailView()->clearCutObj();
        }
        break;
    case CmdParamKind::Event:
        if (discarded) SetEvent(CmdParamPtr<tagMyHandleObj>(item));
        break;
    }
}

// Returns how many commands were dropped, stop items not counted: a queue of A, null, B gives 2
// and is left with one null.
int DiscardQueuedCommands(CQue* que)
{
    // Take everything first and only then free the parameters: freeing a
    // dropped CMD_SYNC wakes its poster, who may post more at once.
    std::vector<tagCmdQueItem*> taken;
    bool stop = false;
    void* item = nullptr;
    // The return value tells whether something was taken; the pointer cannot, because null is a
    // valid item.
    while (que->TryGetContent(&item)) {
        if (item == nullptr) {
            stop = true;
        } else {
            taken.push_back(static_cast<tagCmdQueItem*>(item));
        }
    }
    // A stop item is the command thread's end, not a command: a discard that
    // meets it (a failed open when the quit comes, a seek drag at the quit)
    // puts it back first in line, or the thread would wait for ever.
    if (stop) que->SetContentTop(nullptr);
    for (tagCmdQueItem* dropped : taken) {
        ReleaseCmdParam(dropped, true);
        delete dropped;
    }
    return static_cast<int>(taken.size());
}

// False for a code without a row and for a playback command, which ExecuteCommand never looks up
// in g_Handlers. A second call for the same code replaces the handler.
bool SetPlayerCmdHandler(int32_t code, PlayerCmdHandler handler)
{
    int i = TablePosition(code);
    if (i < 0 || IsPlaybackCommand(code)) return false;
    g_Handlers[i].store(handler);
    return true;
}

bool IsOwnPlayerCommand(int32_t code) { return IsPlaybackCommand(code); }

PlayerCmdHandler GetPlayerCmdHandler(int32_t code)
{
    int i = TablePosition(code);
    return i < 0 || IsPlaybackCommand(code) ? nullptr : g_Handlers[i].load();
}

// Takes over `item`, which has already left the queue, so a command that discards the queue does
// not free its own item. The parameter stays valid until the handler returns; a command without a
// handler is still released.
void ExecuteCommand(CQue* que, tagCmdQueItem* item)
{
    if (IsPlaybackCommand(item->m_Cmd)) {
        ExecutePlaybackCommand(que, item);
    } else if (int i = TablePosition(item->m_Cmd); i >= 0) {
        if (PlayerCmdHandler handler = g_Handlers[i].load()) handler(que, item);
    }
    ReleaseCmdParam(item, false);
    delete item;
}

// Waits without limit on an empty queue. Items behind the null one stay in the queue.
void RunCommandLoop(CQue* que)
{
    for (;;) {
        auto* item = static_cast<tagCmdQueItem*>(que->GetContent(static_cast<int32_t>(INFINITE)));
        if (item == nullptr) return;
        ExecuteCommand(que, item);
    }
}

void* CmdThreadFunc(void* que)
{
    RunCommandLoop(static_cast<CQue*>(que));
    return nullptr;
}

// The thread uses `que` until it takes a null item, so the queue must live that long.
HANDLE StartCmdThread(CQue* que) { return CreateJoinableThread(CmdThreadFunc, que); }

}  // namespace zemplayer
