#pragma once
// The logic of the shortcut settings and resolution dialogs, without
// widgets: the conflict test, the edits of the three hot-key tables with
// their backup, the texts the dialogs list, the resolution menu filter's
// fields and the new resolution shortcut made from the display-mode
// catalog. Main thread only, like the tables.
//
// CShortcutSetup keeps the tables and the registered hot keys in step: an
// accepted change is registered at once, and Cancel puts back both the
// tables and the registrations they had when the dialog opened.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Shortcuts.h"

namespace screnvo {

// The three sections of the shortcut dialog, as the conflict test numbers
// them.
enum ShortcutKind : int { kShortcutKindNormal = 0, kShortcutKindRes = 1, kShortcutKindScript = 2 };

// Longest item text of an entry pop-up, and of a key name in it (bytes).
constexpr size_t kShortcutItemMax = 127;
constexpr size_t kShortcutKeyNameMax = 15;
// A resolution shortcut's name made from the catalog (bytes).
constexpr size_t kShortcutResNameMax = 63;
// The tool box's name buffer for a new system shortcut.
constexpr size_t kSysShortcutNameBuf = 1024;

extern const char kShortcutConflict[];    // the refusal of a key in use
extern const char kShortcutDefaultAsk[];  // defaults of the built-in functions
extern const char kShortcutDelResAsk[];   // removing a resolution shortcut
extern const char kShortcutAllOffAsk[];   // switching every entry off
extern const char kShortcutListFull[];    // a 129th resolution shortcut
extern const char kSysShortcutNewName[];  // the new system shortcut's name

// The conflict test of a changed entry `pos` of section `kind`: a switched
// off definition is accepted; one equal in mask and key to the entry itself
// while that is on is accepted; one equal to any switched-on entry of the
// three tables is refused; anything else is accepted.
bool isUpdateOk(int kind, int pos, const tagShorcutNormalDef& newDef);

// The entry's keys as the pop-ups show them: the symbols of the modifiers
// (control, option, shift, command) and the key name, or "---" when the
// entry is off.
std::string ShortcutKeyText(const tagShorcutNormalDef& def);
// An entry pop-up's item for entry `index` of section `kind` (at most 127
// bytes, cut on a character boundary); "" for an index outside the table.
std::string MakeShortcutItemText(int kind, int index);
// The mask of the four modifier boxes (the input layer's kMask bits).
uint32_t ShortcutMask(bool control, bool option, bool shift, bool command);
// The key-name table's index of a key code, -1 when the table has none.
int KeyNameIndexOfCode(int32_t keycode);

// Copies text into a buffer of `size` bytes, cut on a character boundary.
void CopyUtf8Cut(char* out, size_t size, const char* text);

// The resolution menu filter's fields: the setting each edits and the
// value it takes when the text holds no usable number.
struct ResMenuField {
    const char* outlet;
    int32_t* setting;
    int32_t defaultVal;
};
constexpr int kResMenuFieldCount = 12;
extern const ResMenuField g_ResMenuFields[kResMenuFieldCount];
// The number a filter field reads ("%d": exactly one number, 0..9999),
// else the default. "1280x" is 1280; "12000", "-5" and "" the default.
int getIntValue(const char* text, int defaultVal);

// A new resolution shortcut for mode `mode` of catalog display `monitor`:
// named "%s %s" after the display and the mode text (cut to 63 bytes),
// switched off, without a key. False when either index is outside the
// catalog (a display without modes gives -1).
bool MakeShortcutResFromCatalog(int monitor, int mode, tagShortCutResDef& out);

// What the shortcut logic calls in the controller; Defaults() reaches the
// controller's hot keys and display modes when it runs.
struct ShortcutSetupCalls {
    std::function<void()> installHotkey;
    std::function<void()> uninstallHotkey;
    std::function<void(const tagShortCutResDef*)> addShortcutRes;
    std::function<void(int)> delShortcutRes;
    static ShortcutSetupCalls Defaults();
};

class CShortcutSetup {
public:
    explicit CShortcutSetup(ShortcutSetupCalls calls = ShortcutSetupCalls::Defaults());
    ~CShortcutSetup();
    CShortcutSetup(const CShortcutSetup&) = delete;
    CShortcutSetup& operator=(const CShortcutSetup&) = delete;

    // Opening the dialog: the three tables and counts copied into the
    // one backup.
    void begin();
    // OK: every hot key registered anew from the tables.
    void endOk();
    // Cancel: the backup copied back and registered, so no key of a
    // discarded edit stays grabbed.
    void endCancel();

    // Applies a section's new definition to entry `pos`; false when the
    // conflict test refuses it (nothing changes). Accepted changes are
    // registered at once.
    bool apply(int kind, int pos, const tagShorcutNormalDef& newDef);
    // The built-in functions back to their default keys, registered.
    void setDefaults();
    // Appends a resolution shortcut for a mode of the catalog, not
    // registered (it is off).
    enum class AddResult { Added, Full, NoMode };
    AddResult addRes(int monitor, int mode);
    // Removes resolution shortcut `index` and registers the rest; the
    // item to select afterwards (-1 when none is left).
    int delRes(int index);
    // Every entry of the three tables switched off; registered only at OK.
    void allDisable();

private:
    void reRegister();
    ShortcutSetupCalls m_Calls;
    // The three tables and counts as begin() found them (all zero before
    // it); on the heap, as they take some 150 kB and the dialog's object
    // may live on a dialog thread's stack.
    struct Backup;
    std::unique_ptr<Backup> m_Backup;
};

}  // namespace screnvo
