#pragma once
// Hot-key records and tables. The settings store reads and writes the
// tables (the program's state holds them); the hot-key code registers them
// and the shortcut and script dialogs edit them. Plain data changed on the
// main thread.
//
// Modifier masks are the recorder's own: command 0x100, shift 0x200,
// option 0x800, control 0x1000. Key codes are the program's virtual key
// codes (the key-position table maps them to the keyboard).

#include <cstdint>

namespace screnvo {

struct tagShorcutNormalDef {
    char name[64];     // UTF-8, NUL-terminated
    uint32_t modekey;  // modifier mask
    int32_t keycode;
    uint8_t enable;  // registered as a hot key when not 0
};

// A shortcut that switches a display to a mode.
struct tagShortCutResDef {
    tagShorcutNormalDef def;
    int32_t vendorid;
    int32_t productid;
    uint32_t width;
    uint32_t height;
    uint16_t freq;  // refresh rate in Hz
    uint32_t depth;
    float density;  // backing scale of the mode
    uint32_t flags;
};

// A shortcut that runs a user's shell command line.
struct tagShortCutScript {
    tagShorcutNormalDef def;
    char text[1024];
    uint8_t admin;  // run with administrator rights
};

// A key combination the tool box posts; never registered.
struct tagShortCutSystemDef {
    char name[128];
    uint32_t modekey;
    uint32_t keycode;
};

constexpr int kShortcutNormalMax = 32;
// Built-in functions whose keys the first stored count covers; the two
// functions added later are stored from this index on.
constexpr int kShortcutNormalFirst = 30;
constexpr int kShortcutTableMax = 128;

// The built-in functions with their default keys (command + shift).
extern const tagShorcutNormalDef g_ShortcutDefault[kShortcutNormalMax];

// Shortcut_: the hot-key tables, each with its count of entries in use.
struct tagShortcutSettings {
    tagShorcutNormalDef Normal[kShortcutNormalMax];
    int NormalNum;
    tagShortCutResDef Res[kShortcutTableMax];
    int ResNum;
    tagShortCutScript Script[kShortcutTableMax];
    int ScriptNum;
    tagShortCutSystemDef System[kShortcutTableMax];
    int SystemNum;
};

// Copies built-in entries 0 .. NormalNum - 1 whole over the program's
// table.
void SetToDefaultShortCutNormal();
// SetToDefaultShortCutNormal, then the whole built-in table over the
// program's Normal table, count 32.
void initShortcut();
// Appends a copy of a script shortcut; false (nothing changed) when the
// table is full.
bool addShortcutScript(const tagShortCutScript* shortcut);
// Deletes script shortcut i, moving the later ones down; ignored outside
// 0 .. count - 1.
void delShortcutScript(int index);
// The name of the first key-name table record with the code, else "".
const char* getKeyCodeStr(uint32_t keycode);

}  // namespace screnvo
