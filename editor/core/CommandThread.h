#pragma once
// The editor's command thread. Views, menus, dialogs and timers never seek,
// play or change the window themselves: they post a tagEditCmdItem to
// the state's m_CmdQue, and one thread executes the records one at a time in posting
// order, so seeks, play starts and stops and the list changes they cause
// never overlap. A NULL record ends the thread (the quit posts it).
//
// Ownership: the poster makes the record with new; the thread deletes it as
// soon as it has read its fields, and deletes `data` after use. Only two
// commands carry data: kEditCmdDrop (new char[kEditCmdPathBytes], a
// NUL-terminated UTF-8 path) and kEditCmdTelopArea (new int32_t[2], x then
// y). Every other command carries NULL.

#include <cstdint>

#include "EditCmdItem.h"

class CQue;

namespace zemcut {

class IEditCommandTarget;

enum : int32_t {
    kEditCmdPlayToggle = 1,     // stop while playing, else play
    kEditCmdSeekStartMark = 2,  // to the start mark, or 0 without one
    kEditCmdSliderGrab = 4,     // pause a play, seek to the bar's slider
    kEditCmdSliderRelease = 5,  // seek to the slider, resume a paused play
    kEditCmdVolume = 6,         // the bar's volume (0 while muted) to the sound
    kEditCmdMuteToggle = 7,
    kEditCmdBeforeLine = 8,
    kEditCmdNextLine = 9,
    kEditCmdStartMark = 10,  // set at the current position, or clear
    kEditCmdEndMark = 11,
    kEditCmdSimpleOn = 100,
    kEditCmdSimpleOff = 101,
    kEditCmdFullScreenOn = 102,
    kEditCmdFullScreenOff = 103,
    kEditCmdDrop = 104,
    kEditCmdRedrawBar = 105,
    kEditCmdTelopArea = 200,
    kEditCmdWheel = 300,  // arg < 0 steps forward, else back
};

constexpr int kEditCmdPathBytes = 1024;
// Wheel steps that may wait in the queue at once.
constexpr int32_t kMaxWaitingWheelSteps = 5;

// The question asked when a file is dropped while an operation runs.
extern const char* const kDropWhileBusyText;

// Makes a record and appends it to the state's m_CmdQue; returns at once (blocks only
// while the queue is full). Any thread. `data` as the table above says.
void PostEditCmd(int32_t cmd, int32_t arg = 0, void* data = nullptr);

// The wheel over the control bar or the preview (main thread): posts one
// step when the edit list has items, nothing plays (m_PlayStat 3) and at
// most four steps wait. deltaY is the wheel's vertical movement in notches
// (negative: toward the user, forward); the step's arg is deltaY x 120
// truncated toward zero, and a zero arg is not posted. True when posted.
bool PostWheelEditCmd(IEditCommandTarget& target, double deltaY);

// Takes every record still queued and frees it with its data, without
// running it; a NULL met on the way is dropped too. Returns how many
// records were freed. For the end of the program, after the thread ended.
int DiscardEditCmds(CQue* queue);

// Runs one record's command on the calling thread and frees the record and
// its data. The thread's loop body.
void ExecuteEditCmd(IEditCommandTarget& target, tagEditCmdItem* item);

// The command loop over `queue`: waits without limit for each record, runs
// it, and returns 0 when it takes NULL.
int32_t CommandThreadProc(CQue* queue, IEditCommandTarget& target);

}  // namespace zemcut
