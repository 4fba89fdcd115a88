#pragma once
// The tool box's logic without widgets: the list of every switched-on
// shortcut and every system shortcut with its row texts, running a row,
// posting a system shortcut's key stroke, and the system shortcut table's
// additions and removals. Main thread only, like the tables.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "InputLayer.h"
#include "Shortcuts.h"

namespace screnvo {

// What a row of the list runs.
enum ToolBoxRowKind : int { kToolBoxBuiltIn = 0, kToolBoxRes = 1, kToolBoxScript = 2, kToolBoxSystem = 3 };

struct tagShortcutTableItem {
    char text[256];  // UTF-8; at most kToolBoxRowTextMax bytes used
    int kind;        // ToolBoxRowKind
    int index;       // the entry's position in its own table
};

constexpr size_t kToolBoxRowTextMax = 127;
// A system shortcut's stored name (bytes, without the terminator).
constexpr size_t kSysShortcutNameMax = 127;

extern const char kToolBoxDelSystemAsk[];     // removing a system shortcut
extern const char kToolBoxDisplaySleepAsk[];  // putting the displays to sleep
extern const char kToolBoxSleepLockWhy[];     // the reason logind shows for our lock

// The four category boxes: which kinds the list holds.
struct ToolBoxKinds {
    bool basic = true;
    bool res = true;
    bool script = true;
    bool system = true;
};

// The list in order: enabled built-in functions, enabled resolution
// shortcuts, enabled script shortcuts, every system shortcut; each kind
// only while its box is on. `macroName` names key macro k (0..11) for the
// built-in functions 11 to 22.
std::vector<tagShortcutTableItem> MakeShortcutTable(const ToolBoxKinds& kinds,
                                                    const std::function<std::string(int)>& macroName);

// The key-down flags of a system shortcut's modifier mask.
uint32_t SystemShortcutFlags(uint32_t mask);
// Posts one key stroke: a key-down with the mask's flags (the modifiers
// held for it), then a key-up with none. False when the key could not be
// posted.
bool exeShortCut(zem::input::IInputLayer& input, uint32_t keyCode, uint32_t mask);

// Appends a system shortcut, its name cut on a character boundary; false
// (nothing changed) when the table is full.
bool addShortCutSystem(const char* name, uint32_t keyCode, uint32_t mask);
// Removes system shortcut `index`, moving the later ones down; false (and
// nothing changed) for an index that no longer exists.
bool delShortCutSystem(int index);

// What running a row calls in the controller.
struct ToolBoxRunCalls {
    std::function<void(int no)> exeNormalHotkeyFunc;  // fromShortCut is NO
    std::function<void(const tagShortCutResDef*)> changeDisplayMode;
    std::function<void(const tagShortCutScript*)> exeScript;
    std::function<void(uint32_t keyCode, uint32_t mask)> exeShortCut;
};

// Runs the row's entry by its kind. A row whose entry has gone from its
// table since the list was built does nothing; false then.
bool RunShortcutRow(const tagShortcutTableItem& row, const ToolBoxRunCalls& calls);

}  // namespace screnvo
