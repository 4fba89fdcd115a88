/*
 * Turns the four shortcut tables in g_Screnvo.Shortcut into one flat list of rows, and a chosen
 * row back into an action. A row carries only its kind and its index in that kind's table, so
 * MakeShortcutTable has to run again after a table changes. RunShortcutRow checks the index
 * against the current count and hands the entry to a callback. The system table is also edited
 * here, and its key strokes are posted through the input layer.
 */
#include "ToolBox.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Displays.h"
#include "ScrenvoState.h"
#include "ShortcutSetup.h"

namespace screnvo {

// A namespace-level const is local to its source file by default; the extern declarations in
// ToolBox.h are what let other files link to these texts.
const char kToolBoxDelSystemAsk[] = "選択中のシステムショートカットを削除します";
const char kToolBoxDisplaySleepAsk[] = "ディスプレイをスリープさせます";
const char kToolBoxSleepLockWhy[] = "ツールボックスでスリープを無効化しています";

namespace {

// The built-in functions that play key macros 0..11.
constexpr int kFirstMacroFunc = 11;
// 11 to 22 makes 12 functions, one per key macro; the range has to match the order of
// g_ShortcutDefault.
constexpr int kLastMacroFunc = 22;

// Limits a stored count to its array, so a loop neither runs past the end nor starts from a
// negative number: with a maximum of 128, 500 becomes 128 and -3 becomes 0.
int Count(int num, int max) { return std::clamp(num, 0, max); }

// A row: the head text, then the keys as the shortcut dialogs show a
// switched-on entry, the whole cut on a character boundary.
tagShortcutTableItem Row(int kind, int index, const std::string& head, uint32_t mask, int32_t keycode)
{
    tagShorcutNormalDef keys{};
    keys.modekey = mask;
    keys.keycode = keycode;
    keys.enable = 1;
    tagShortcutTableItem row{};
    row.kind = kind;
    row.index = index;
    // The size includes the terminator, hence the + 1. The keys come last, so an overlong head
    // costs the key text first.
    CopyUtf8Cut(row.text, kToolBoxRowTextMax + 1, (head + ShortcutKeyText(keys)).c_str());
    return row;
}

// A name field up to its terminator or its size, whichever comes first.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

std::vector<tagShortcutTableItem> MakeShortcutTable(const ToolBoxKinds& kinds,
                                                    const std::function<std::string(int)>& macroName)
{
    std::vector<tagShortcutTableItem> rows;
    if (kinds.basic)
        for (int i = 0; i < Count(g_Screnvo.Shortcut.NormalNum, kShortcutNormalMax); ++i) {
            const tagShorcutNormalDef& def = g_Screnvo.Shortcut.Normal[i];
            // Disabled entries are skipped but i still advances, so a row's index can differ from
            // its position in the list.
            if (!def.enable) continue;
            std::string head;
            // Function 13 becomes macro 2. The stored name is ignored here in favour of macroName;
            // without that callback the name part is empty.
            if (i >= kFirstMacroFunc && i <= kLastMacroFunc)
                head = "キーボードマクロ - " + (macroName ? macroName(i - kFirstMacroFunc) : std::string()) + " : ";
            else
                head = Field(def.name, sizeof def.name) + " : ";
            rows.push_back(Row(kToolBoxBuiltIn, i, head, def.modekey, def.keycode));
        }
    if (kinds.res)
        for (int i = 0; i < Count(g_Screnvo.Shortcut.ResNum, kShortcutTableMax); ++i) {
            const tagShorcutNormalDef& def = g_Screnvo.Shortcut.Res[i].def;
            if (!def.enable) continue;
            // Zero-filled, so a buffer that gets no text still reads as an empty string.
            char display[128] = {};
            char mode[128] = {};
            getDisplayName(&g_Screnvo.Shortcut.Res[i], display);
            getResolutionStr(&g_Screnvo.Shortcut.Res[i], mode);
            rows.push_back(Row(kToolBoxRes, i, std::string(display) + " - " + mode + " : ", def.modekey, def.keycode));
        }
    if (kinds.script)
        for (int i = 0; i < Count(g_Screnvo.Shortcut.ScriptNum, kShortcutTableMax); ++i) {
            const tagShorcutNormalDef& def = g_Screnvo.Shortcut.Script[i].def;
            if (!def.enable) continue;
            const std::string head = Field(def.name, sizeof def.name) +
                                     (g_Screnvo.Shortcut.Script[i].admin ? " (管理者権限) : " : " : ");
            rows.push_back(Row(kToolBoxScript, i, head, def.modekey, def.keycode));
        }
    // System records have no enable field, so each one gets a row.
    if (kinds.system)
        for (int i = 0; i < Count(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax); ++i) {
            const tagShortCutSystemDef& def = g_Screnvo.Shortcut.System[i];
            rows.push_back(Row(kToolBoxSystem, i, Field(def.name, sizeof def.name) + " : ", def.modekey,
                               int32_t(def.keycode)));
        }
    return rows;
}

// Translates the recorder's modifier bits into event flags one by one. Bits outside the four are
// dropped, and a mask of 0 gives 0.
uint32_t SystemShortcutFlags(uint32_t mask)
{
    using namespace zem::input;
    uint32_t flags = 0;
    if (mask & kMaskCommand) flags |= kFlagCommand;
    if (mask & kMaskOption) flags |= kFlagOption;
    if (mask & kMaskShift) flags |= kFlagShift;
    // Control as the event flags name it: its bit with the left control's
    // device bit (0x800000 | 0x40000).
    if (mask & kMaskControl) flags |= 0x840000;
    return flags;
}

bool exeShortCut(zem::input::IInputLayer& input, uint32_t keyCode, uint32_t mask)
{
    // Only the low 16 bits are posted as the key: 0x10024 becomes 0x24.
    const int code = int(keyCode & 0xFFFF);
    const bool down = input.PostKey(code, true, SystemShortcutFlags(mask));
    // The release is posted even if the press failed. Joining the two calls directly with && would
    // skip it then and could leave a key held.
    const bool up = input.PostKey(code, false, 0);
    return down && up;
}

bool addShortCutSystem(const char* name, uint32_t keyCode, uint32_t mask)
{
    if (Count(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax) >= kShortcutTableMax) return false;
    const int n = Count(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax);
    tagShortCutSystemDef& def = g_Screnvo.Shortcut.System[n];
    // Clears the slot first, so nothing from an earlier entry remains; a null name is stored as an
    // empty one.
    def = {};
    CopyUtf8Cut(def.name, kSysShortcutNameMax + 1, name ? name : "");
    def.modekey = mask;
    def.keycode = keyCode;
    // Written from the limited n, so a negative stored count is corrected to 1 by the first
    // addition.
    g_Screnvo.Shortcut.SystemNum = n + 1;
    return true;
}

bool delShortCutSystem(int index)
{
    const int n = Count(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax);
    if (index < 0 || index >= n) return false;
    std::copy(g_Screnvo.Shortcut.System + index + 1, g_Screnvo.Shortcut.System + n, g_Screnvo.Shortcut.System + index);
    // Removing 1 of 4 moves entries 2 and 3 down to 1 and 2; slot 3 still holds a duplicate, which
    // is cleared here.
    g_Screnvo.Shortcut.System[n - 1] = {};
    g_Screnvo.Shortcut.SystemNum = n - 1;
    return true;
}

// True means that the callback was called, not that the action worked, since the callbacks return
// nothing. An unset callback gives false, as does an unknown kind.
bool RunShortcutRow(const tagShortcutTableItem& row, const ToolBoxRunCalls& calls)
{
    const int i = row.index;
    switch (row.kind) {
    case kToolBoxBuiltIn:
        if (i < 0 || i >= Count(g_Screnvo.Shortcut.NormalNum, kShortcutNormalMax) || !calls.exeNormalHotkeyFunc)
            return false;
        calls.exeNormalHotkeyFunc(i);
        return true;
    case kToolBoxRes:
        if (i < 0 || i >= Count(g_Screnvo.Shortcut.ResNum, kShortcutTableMax) || !calls.changeDisplayMode) return false;
        // The callback gets a pointer into the live table, so it has to copy what it needs beyond
        // the call; a later deletion puts another entry at that address.
        calls.changeDisplayMode(&g_Screnvo.Shortcut.Res[i]);
        return true;
    case kToolBoxScript:
        if (i < 0 || i >= Count(g_Screnvo.Shortcut.ScriptNum, kShortcutTableMax) || !calls.exeScript) return false;
        calls.exeScript(&g_Screnvo.Shortcut.Script[i]);
        return true;
    case kToolBoxSystem:
        if (i < 0 || i >= Count(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax) || !calls.exeShortCut) return false;
        calls.exeShortCut(g_Screnvo.Shortcut.System[i].keycode, g_Screnvo.Shortcut.System[i].modekey);
        return true;
    default: return false;
    }
}

}  // namespace screnvo
