#pragma once
// The logic of the script dialogs without widgets: the list's item texts,
// adding and editing a script with the table's limits, where the selection
// goes after a removal, and the sample scripts. Main thread only, like the
// tables.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Shortcuts.h"

namespace screnvo {

// A script's stored name (bytes, without the terminator); the text's
// limit is kScriptTextMax (UserScripts.h).
constexpr size_t kScriptNameMax = 63;
// The buffers the script dialogs hand each other.
constexpr size_t kScriptDlgBuf = 1024;

extern const char kScriptNewName[];  // a new script's name
extern const char kScriptDelAsk[];   // removing a script
extern const char kScriptTitleEdit[];
extern const char kScriptTitleAdd[];

struct tagScriptSample {
    const char* name;
    const char* text;
    uint8_t admin;
};
constexpr int kScriptSampleCount = 7;
extern const tagScriptSample g_ScriptSampleTable[kScriptSampleCount];

// The list's items: "N: name", N counted from 1.
std::vector<std::string> ScriptMenuItems();

// Appends a switched-off script without a key, the name and text cut on a
// character boundary; false (nothing changed) when the table is full.
bool AddScript(const char* name, const char* text, bool admin);
// Writes name, text and administrator flag into script `index`, keeping its
// key, modifiers and enable flag; false for an index that no longer exists.
bool EditScript(int index, const char* name, const char* text, bool admin);
// The item selected after removing an item at `index` from a list that now
// holds `count` items: the same position when there is one, else the last
// item; -1 for an empty list.
int SelectionAfterDelete(int index, int count);

}  // namespace screnvo
