/*
 * Turns key presses into player actions in two steps: a Qt key is mapped to a table code, then the
 * video table or the library table acts on that code. The video table mostly queues commands for
 * the command thread, but changes the volume on the spot. The library table works on its view
 * through callbacks and queues commands only to change the view or the folder. Nothing is
 * remembered here between keys: position, shift state and highlight arrive in the caller's
 * context, while mute, play-all and full-screen state are read from the player state at the press.
 */
#include "AppKeys.h"

#include <Qt>
#include <algorithm>
#include <iterator>

#include "IControlView.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "winport.h"

namespace zemplayer {

namespace {

// The digit rows repeat the numbers in kDigitCodes; change both together, or a digit key maps to a
// code that DigitOfKeyCode does not find.
struct tagQtKeyRow {
    int qtKey;
    int32_t code;
};

// Qt key -> table code; digits in the order 0..9.
constexpr tagQtKeyRow kQtKeys[] = {
    {Qt::Key_Left, KEY_LEFT},
    {Qt::Key_Right, KEY_RIGHT},
    {Qt::Key_Down, KEY_DOWN},
    {Qt::Key_Up, KEY_UP},
    {Qt::Key_Space, KEY_SPACE},
    {Qt::Key_K, KEY_K},
    {Qt::Key_J, KEY_J},
    {Qt::Key_L, KEY_L},
    {Qt::Key_0, 29},
    {Qt::Key_1, 18},
    {Qt::Key_2, 19},
    {Qt::Key_3, 20},
    {Qt::Key_4, 21},
    {Qt::Key_5, 23},
    {Qt::Key_6, 22},
    {Qt::Key_7, 26},
    {Qt::Key_8, 28},
    {Qt::Key_9, 25},
    {Qt::Key_Comma, KEY_COMMA},
    {Qt::Key_Less, KEY_COMMA},
    {Qt::Key_Period, KEY_PERIOD},
    {Qt::Key_Greater, KEY_PERIOD},
    {Qt::Key_M, KEY_M},
    {Qt::Key_N, KEY_N},
    {Qt::Key_P, KEY_P},
    {Qt::Key_Tab, KEY_TAB},
    {Qt::Key_Backtab, KEY_TAB},
    {Qt::Key_Escape, KEY_ESCAPE},
    {Qt::Key_F, KEY_F},
    {Qt::Key_F10, KEY_F10},
    {Qt::Key_Return, KEY_RETURN},
    {Qt::Key_Enter, KEY_RETURN},
    {Qt::Key_Home, KEY_HOME},
    {Qt::Key_End, KEY_END},
    {Qt::Key_PageUp, KEY_PAGE_UP},
    {Qt::Key_PageDown, KEY_PAGE_DOWN},
};

// Table codes of the digits 0..9.
constexpr int32_t kDigitCodes[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

// Twenty steps span silence to full volume.
constexpr double kVolumeStep = 0.05;
// Seeking never goes closer to the end than this: the engine has nothing
// to show past the last frame.
constexpr double kEndMargin = 0.2;

// Each command gets its own double: the command thread frees each.
void PostSeek(CQue* que, double seconds)
{
    PostCmd(que, CMD_SEEK_START, CmdParam(new double(seconds)));
    PostCmd(que, CMD_SEEK, CmdParam(new double(seconds)));
}

// Steps from the volume the control holds, not from the configuration, so c.control must be set
// for the up and down keys. The clamp turns 0.98 plus a step into 1.0.
void StepVolume(const tagKeyOpContext& c, double delta)
{
    double v = std::clamp(c.control->GetVolume() + delta, 0.0, 1.0);
    // A step from 0.03 down must land on 0.0 exactly, not on -0.02 held.
    if (v < 1e-9) v = 0.0;
    ChangeSoundSettings([v](tagPlayerConfig& config) { config.m_Sound.m_Volume = v; });
    c.control->SetVolume(v);
}

}  // namespace

int32_t KeyCodeOfQtKey(int qtKey)
{
    // Shift can change the Qt key itself: Shift+Tab arrives as Key_Backtab, and Shift+comma as
    // Key_Less on a US layout. Those have rows of their own leading to the same code.
    for (const tagQtKeyRow& row : kQtKeys) {
        if (row.qtKey == qtKey) return row.code;
    }
    return KEY_NONE;
}

int DigitOfKeyCode(int32_t code)
{
    // The codes do not rise with the digits (5 is 23, 6 is 22), so the digit is the index found,
    // not a difference of codes.
    const int32_t* it = std::find(std::begin(kDigitCodes), std::end(kDigitCodes), code);
    return it == std::end(kDigitCodes) ? -1 : static_cast<int>(it - std::begin(kDigitCodes));
}

bool ExeKeyOpTable(const tagKeyOpContext& c, int32_t code)
{
    const double p = c.position;
    const double len = c.length;
    if (int digit = DigitOfKeyCode(code); digit >= 0) {
        // Each digit is a tenth of the length: 7 in a 200 s movie seeks to 140 s.
        PostSeek(c.que, digit * 0.1 * len);
        return true;
    }
    switch (code) {
    case KEY_LEFT: PostSeek(c.que, std::max(p - 5.0, 0.0)); return true;
    // At 97 s of 100 s this gives 99.8 s, not 102 s.
    case KEY_RIGHT: PostSeek(c.que, std::min(p + 5.0, len - kEndMargin)); return true;
    case KEY_J: PostSeek(c.que, std::max(p - 10.0, 0.0)); return true;
    case KEY_L: PostSeek(c.que, std::min(p + 10.0, len - kEndMargin)); return true;
    case KEY_DOWN: StepVolume(c, -kVolumeStep); return true;
    case KEY_UP: StepVolume(c, kVolumeStep); return true;
    case KEY_SPACE:
    case KEY_K: PostCmd(c.que, CMD_TOGGLE_PLAY); return true;
    case KEY_COMMA:
    case KEY_PERIOD: {
        const bool down = code == KEY_COMMA;
        // Shifted keys change the speed, plain ones step a frame. A shifted key without speed
        // buttons does nothing; it does not fall back to stepping.
        if (c.shift && c.speedShown) {
            PostCmd(c.que, down ? CMD_SPEED_DOWN : CMD_SPEED_UP);
            return true;
        }
        if (!c.shift && c.movieOpen) {
            PostCmd(c.que, CMD_STEP, CmdParam(new int32_t(down ? -1 : 1)));
            return true;
        }
        return false;
    }
    case KEY_M: PostCmd(c.que, LockedSoundSettings().m_Mute ? CMD_MUTE_OFF : CMD_MUTE_ON); return true;
    case KEY_N:
    case KEY_P:
        if (!c.shift || !PlayerState().m_Config.m_PlayAll) return false;
        PostCmd(c.que, code == KEY_N ? CMD_PLAY_NEXT : CMD_PLAY_PREV);
        return true;
    case KEY_TAB: PostCmd(c.que, CMD_SHOW_LIBRARY); return true;
    case KEY_ESCAPE: PostCmd(c.que, CMD_FULLSCREEN_OFF); return true;
    case KEY_F:
        PostCmd(c.que, PlayerState().m_Config.m_FullScreen ? CMD_FULLSCREEN_OFF : CMD_FULLSCREEN_ON);
        return true;
    case KEY_F10:
        // popupMenu may be empty, and calling an empty std::function throws.
        if (!c.shift || !c.popupMenu) return false;
        c.popupMenu();
        return true;
    default: return false;
    }
}

int LibCursorTarget(int32_t code, int current, int count, int columns)
{
    if (count <= 0) return current;
    const bool none = current < 0;
    switch (code) {
    case KEY_HOME: return 0;
    case KEY_END: return count - 1;
    case KEY_LEFT: return none ? 0 : std::max(current - 1, 0);
    case KEY_RIGHT: return none ? 0 : std::min(current + 1, count - 1);
    case KEY_DOWN:
        if (none) return 0;
        // With 10 entries in 4 columns, down from 5 gives 9; from 7 it would give 11, so it stops
        // at the last entry, 9.
        return current + columns >= count ? count - 1 : current + columns;
    case KEY_UP:
        if (none) return 0;
        return current >= columns ? current - columns : 0;
    default: return current;
    }
}

// Only popupMenu is tested before its call; the other actions must be set.
bool ExeKeyOpLibTable(const tagLibKeyContext& c, const tagLibKeyActions& a, int32_t code)
{
    switch (code) {
    case KEY_TAB:
        if (c.libraryWindowOpen) return false;
        PostCmd(c.que, CMD_SHOW_VIDEO);
        return true;
    case KEY_RETURN: a.openCurrent(); return true;
    case KEY_ESCAPE:
        if (!c.shift) {
            // Any negative index means no highlight.
            a.setCurrent(-1000);
            return true;
        }
        if (c.depth < 1) return false;
        {
            PostCmd(c.que, CMD_UP_FOLDER, c.depth - 1);
            a.setCursor(3);
            // Auto-reset event, initially unsignalled. It is queued behind the folder change, and
            // the wait below has no timeout, so the command thread must signal it.
            HANDLE done = CreateEvent1(nullptr, 0, 0, nullptr);
            PostCmd(c.que, CMD_SYNC, CmdParam(done));
            // Copied because the posted function runs later, when the caller's actions object may
            // be gone.
            auto setCursor = a.setCursor;
            // The wait runs on the main queue after this key handler has
            // returned, so the view has drawn its wait cursor by then.
            a.postToMain([done, setCursor] {
                WaitForSingleObject(done, INFINITE);
                CloseHandle(done);
                setCursor(2);
            });
        }
        return true;
    case KEY_PAGE_UP: a.scroll(-32); return true;
    case KEY_PAGE_DOWN: a.scroll(32); return true;
    case KEY_HOME:
    case KEY_END:
    case KEY_LEFT:
    case KEY_RIGHT:
    case KEY_DOWN:
    case KEY_UP:
        // Leaves setCurrent uncalled for an empty folder, where no index is valid.
        if (c.count <= 0) return false;
        a.setCurrent(LibCursorTarget(code, c.current, c.count, c.columns));
        return true;
    case KEY_F10:
        if (!c.shift || !a.popupMenu) return false;
        a.popupMenu();
        return true;
    default: return false;
    }
}

}  // namespace zemplayer
