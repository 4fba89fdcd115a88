#pragma once
// The player's command queue and command thread. Every operation that
// changes the open movie, the playback state, the shown view or the library
// runs on one thread, CmdThreadFunc, which takes tagCmdQueItem records from
// g_PlayerCmdQue in posting order, runs each to its end and frees it.
//
// Posting: new tagCmdQueItem(code, parameter) and CQue::SetContent (PostCmd
// does both); it blocks only while 4095 items are queued. A poster that must
// know when its commands have run posts CMD_SYNC with an auto-reset event
// behind them and waits on it; the event is set whether the CMD_SYNC runs
// or is discarded. A NULL item ends the thread.
//
// Parameters: the table of parameter kinds below fixes, for every code,
// what m_Param holds and who frees it. The thread frees it after the
// command (also when the command does nothing for the state), and
// DiscardQueuedCommands frees discarded ones the same way.

#include <cstdint>

#include "CFileData.h"
#include "Que.h"

class IVideoFile;

namespace zemplayer {

// Command codes. Codes outside this table (among them 103-105, 202, 203,
// 502, 505-508 and 803) are taken and freed without effect.
enum : int32_t {
    CMD_SHOW_VIDEO = 100,
    CMD_SHOW_LIBRARY = 101,
    CMD_SHOW_LIBRARY_WINDOW = 106,
    CMD_SHOW_CONTROL = 200,
    CMD_HIDE_CONTROL = 201,
    CMD_CONTROL_ON = 204,
    CMD_CONTROL_OFF = 205,
    CMD_FULLSCREEN_ON = 206,
    CMD_FULLSCREEN_OFF = 207,
    CMD_MUTE_ON = 300,
    CMD_MUTE_OFF = 301,
    CMD_VOLUME = 302,
    CMD_STEP = 303,
    CMD_SPEED_RESET = 304,
    CMD_SPEED_UP = 305,
    CMD_SPEED_DOWN = 306,
    CMD_SPEED_SET = 307,  // the web remote's speed index (held to the open movie's speeds)
    CMD_OPEN = 400,
    CMD_SEEK_START = 401,
    CMD_SEEK = 402,
    CMD_PLAY_OPENED = 403,
    CMD_PLAY_ENTRY = 404,
    CMD_PLAY_NEXT_AT_END = 405,
    CMD_PLAY = 406,
    CMD_STOP = 407,
    CMD_CLOSE = 408,
    CMD_SUSPEND = 409,
    CMD_TOGGLE_PLAY = 410,
    CMD_OUTPUT = 500,
    CMD_ADD_BY_COPY = 501,
    CMD_PASTE = 503,
    CMD_REFRESH_SERVERS = 504,
    CMD_PASTE_AFTER_CUT = 509,
    CMD_SYNC = 600,
    CMD_MAKE_THUMBNAIL = 800,
    CMD_UP_FOLDER = 801,
    CMD_ENTER_FOLDER = 802,
    CMD_CONVERT = 804,
    CMD_SPLIT = 805,
    CMD_MOVE = 806,
    CMD_REPAIR = 807,
    CMD_MAKE_ONLINE = 1000,
    CMD_MAKE_SLEEP = 1001,
    CMD_REFRESH_LIBRARY = 1002,
    CMD_RECORD = 1200,
    CMD_REDRAW = 1201,
    CMD_ADD_BY_MOVE = 1300,
    CMD_ADD_BY_LINK = 1301,
    CMD_PLAY_NEXT = 1302,
    CMD_PLAY_PREV = 1303,
};

// What m_Param holds, and how it is freed.
enum class CmdParamKind {
    None,          // 0; also every code outside the table
    PlainInt,      // a small integer in m_Param itself (CMD_UP_FOLDER)
    NewInt,        // new int32_t; delete
    NewInt2,       // new int32_t[2]; delete[]
    NewDouble,     // new double; delete
    NewFileObj,    // new CFileObj; delete
    FileObjList,   // new[] array of new CFileObj*, NULL-terminated; each entry, then the array
    FileObjOne,    // new[] array of one new CFileObj*; the entry, then the array
    FileDataList,  // the library view's cut or copy list; never freed here: clearCutObj
    Event,         // event handle from CreateEvent1; the poster's (CloseHandle after its wait)
};

struct tagCmdInfo {
    int32_t code;
    const char* name;  // "CMD_OPEN"
    CmdParamKind kind;
};

// The command table in code order, and its length.
extern const tagCmdInfo g_CmdTable[];
extern const int g_CmdTableCount;
// The entry of a code; NULL for codes outside the table.
const tagCmdInfo* FindCmdInfo(int32_t code);
CmdParamKind GetCmdParamKind(int32_t code);

// The program's command queue. Made at static initialisation and never
// destroyed: the command thread may still wait on it while the process ends.
extern CQue* const g_PlayerCmdQue;

// m_Param of a pointer parameter, and back.
inline int64_t CmdParam(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }
template <class T>
T* CmdParamPtr(const tagCmdQueItem* item)
{
    return reinterpret_cast<T*>(static_cast<intptr_t>(item->m_Param));
}

// Back ends 1 (system decoder) and 2 (network stream) play at most the first
// kLimitedSpeedCount speeds (up to 2.0), unless the file is sound only.
constexpr int kLimitedSpeedCount = 8;
bool HasLimitedSpeeds(IVideoFile* engine);

// Appends a new item to the queue (blocks while the queue is full).
void PostCmd(CQue* que, int32_t code, int64_t param = 0);

// Frees the item's parameter as its kind says: pointers are deleted, a paste
// list makes the library view drop its cut list (clearCutObj of
// PlayerState().m_AppDelegate's library view), and, when the item is being discarded, a
// CMD_SYNC's event is set so that its poster wakes. Leaves the item itself.
void ReleaseCmdParam(const tagCmdQueItem* item, bool discarded);

// Takes every item now queued, releases its parameter (discarded) and
// deletes it; returns how many items were dropped. What the controller's
// ClearCmdQue, the library commands and the control bar's seek-drag poll
// use instead of forgetting queued items: no parameter leaks and no
// CMD_SYNC poster waits for ever. A NULL (stop) item met on the way is
// kept: it goes back to the head of the queue and is not counted.
// Safe from any thread, also while the command thread takes items.
int DiscardQueuedCommands(CQue* que);

// Handlers of the library, file and network commands and of the full-screen
// and control-bar commands, which their own code registers before the
// command thread starts. A handler runs on the command thread, may post
// commands to `que`, and never frees the parameter: the thread releases it
// afterwards by the kind table (for a paste list that is the library view's
// clearCutObj, so the paste handlers do not call it themselves).
// Codes without a handler are taken and freed.
using PlayerCmdHandler = void (*)(CQue* que, const tagCmdQueItem* item);
// False for a code this file executes itself or one outside the table.
bool SetPlayerCmdHandler(int32_t code, PlayerCmdHandler handler);
// The handler registered for `code`; NULL for none and for the codes this
// file executes itself.
PlayerCmdHandler GetPlayerCmdHandler(int32_t code);
// Whether the command thread executes `code` itself (it takes no handler).
bool IsOwnPlayerCommand(int32_t code);

// Runs one command on the calling thread, then frees its parameter and the
// item. The thread's loop body; tests call it directly.
void ExecuteCommand(CQue* que, tagCmdQueItem* item);

// The command loop: takes items from the queue (without time-out) and runs
// them until it takes a NULL item. Uses PlayerState().m_AppDelegate and g_VideoFile, which
// are set before it starts.
void RunCommandLoop(CQue* que);
// Thread function: arg is the CQue to read.
void* CmdThreadFunc(void* que);
// Starts CmdThreadFunc on the queue (32 MB stack in the player). Returns
// the thread's joinable handle, NULL when it could not be started; the
// owner queues the NULL item that ends the loop, then joins it.
HANDLE StartCmdThread(CQue* que);

}  // namespace zemplayer
