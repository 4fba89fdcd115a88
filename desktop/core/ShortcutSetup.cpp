/*
 * Edits the three hot-key tables in g_Screnvo.Shortcut in place and keeps the registered hot keys
 * in step with them. The free functions check and format: they bound positions, look for key
 * conflicts, build list texts, parse filter numbers and turn a catalog mode into a shortcut
 * record. CShortcutSetup does the editing: begin() must come first, since it takes the snapshot
 * that endCancel() puts back, and edits then work on the live tables until endOk() or endCancel().
 * Hot keys and the display-mode object are reached through the ShortcutSetupCalls functions, so
 * this logic runs with other callbacks or with none.
 */
#include "ShortcutSetup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppDelegate.h"
#include "DisplayModes.h"
#include "Displays.h"
#include "HotKeys.h"
#include "InputLayer.h"
#include "KeyCodeTables.h"
#include "ScrenvoState.h"
#include "StrUtil.h"

namespace screnvo {

const char kShortcutConflict[] = "既に同じキー設定のショートカットがあります\n\n別のキー設定に変更してください";
const char kShortcutDefaultAsk[] = "内蔵機能用ショートカットをデフォルト設定に戻します";
const char kShortcutDelResAsk[] = "選択中の解像度変更用ショートカットを削除します";
const char kShortcutAllOffAsk[] = "全項目の有効化設定をOFFにします";
const char kShortcutListFull[] = "既に最大数を登録済みです\nこれ以上追加できません";
const char kSysShortcutNewName[] = "新しいシステムショートカット";

// Each row points straight at the live setting. Low fields fall back to 0 and high fields to 9999,
// the ends of the range getIntValue accepts, so an unusable text leaves that bound open.
const ResMenuField g_ResMenuFields[kResMenuFieldCount] = {
    {"m_EditWidthL", &g_Screnvo.Basic.ResMenuWNL, 0},       {"m_EditWidthH", &g_Screnvo.Basic.ResMenuWNH, 9999},
    {"m_EditHeightL", &g_Screnvo.Basic.ResMenuHNL, 0},      {"m_EditHeightH", &g_Screnvo.Basic.ResMenuHNH, 9999},
    {"m_EditRateL", &g_Screnvo.Basic.ResMenuRNL, 0},        {"m_EditRateH", &g_Screnvo.Basic.ResMenuRNH, 9999},
    {"m_EditWidthHiDPIL", &g_Screnvo.Basic.ResMenuWDL, 0},  {"m_EditWidthHiDPIH", &g_Screnvo.Basic.ResMenuWDH, 9999},
    {"m_EditHeightHiDPIL", &g_Screnvo.Basic.ResMenuHDL, 0}, {"m_EditHeightHiDPIH", &g_Screnvo.Basic.ResMenuHDH, 9999},
    {"m_EditRateHiDPIL", &g_Screnvo.Basic.ResMenuRDL, 0},   {"m_EditRateHiDPIH", &g_Screnvo.Basic.ResMenuRDH, 9999},
};

namespace {

// Keeps a stored count within its array: -1 becomes 0 and a count above max becomes max, so no
// index checked against it leaves the table.
int Count(int num, int max) { return std::clamp(num, 0, max); }

// The leading fields of entry `pos` of a section, null outside the table.
tagShorcutNormalDef* Entry(int kind, int pos)
{
    switch (kind) {
    case kShortcutKindNormal:
        return pos >= 0 && pos < Count(g_Screnvo.Shortcut.NormalNum, kShortcutNormalMax)
                   ? &g_Screnvo.Shortcut.Normal[pos]
                   : nullptr;
    case kShortcutKindRes:
        return pos >= 0 && pos < Count(g_Screnvo.Shortcut.ResNum, kShortcutTableMax) ? &g_Screnvo.Shortcut.Res[pos].def
                                                                                     : nullptr;
    case kShortcutKindScript:
        return pos >= 0 && pos < Count(g_Screnvo.Shortcut.ScriptNum, kShortcutTableMax)
                   ? &g_Screnvo.Shortcut.Script[pos].def
                   : nullptr;
    default: return nullptr;
    }
}

// Uses the same bounds as Entry, so Entry(kind, i) is non-null for every i below this count; the
// loops here dereference it without a test. An unknown kind has no entries.
int EntryCount(int kind)
{
    switch (kind) {
    case kShortcutKindNormal: return Count(g_Screnvo.Shortcut.NormalNum, kShortcutNormalMax);
    case kShortcutKindRes: return Count(g_Screnvo.Shortcut.ResNum, kShortcutTableMax);
    case kShortcutKindScript: return Count(g_Screnvo.Shortcut.ScriptNum, kShortcutTableMax);
    default: return 0;
    }
}

// The whole mask is compared, so the same key with one more modifier is a different shortcut.
// Names and the enable flag play no part; callers test enable themselves.
bool SameKeys(const tagShorcutNormalDef& a, const tagShorcutNormalDef& b)
{
    return a.modekey == b.modekey && a.keycode == b.keycode;
}

// The buffer has one byte more than max for the terminator. A cut before a multi-byte character
// can end short of max, so the string is then shrunk to the text really copied.
std::string Cut(const std::string& text, size_t max)
{
    if (text.size() <= max) return text;
    std::string out(max + 1, '\0');
    CopyUtf8Cut(out.data(), out.size(), text.c_str());
    out.resize(strlen(out.c_str()));
    return out;
}

}  // namespace

bool isUpdateOk(int kind, int pos, const tagShorcutNormalDef& newDef)
{
    if (!newDef.enable) return true;
    // Must precede the scan, which would otherwise find the entry itself and refuse an unchanged
    // definition. Past this point the entry is either off or has other keys, so the loop needs no
    // exception for pos.
    if (const tagShorcutNormalDef* self = Entry(kind, pos); self && self->enable && SameKeys(*self, newDef))
        return true;
    for (int k = kShortcutKindNormal; k <= kShortcutKindScript; ++k)
        for (int i = 0; i < EntryCount(k); ++i) {
            const tagShorcutNormalDef& other = *Entry(k, i);
            if (other.enable && SameKeys(other, newDef)) return false;
        }
    return true;
}

// Control and command held with a key give "⌃⌘" followed by the key name; the symbol order is
// fixed, whatever order the bits have.
std::string ShortcutKeyText(const tagShorcutNormalDef& def)
{
    if (!def.enable) return "---";
    std::string text;
    if (def.modekey & zem::input::kMaskControl) text += "\u2303";
    if (def.modekey & zem::input::kMaskOption) text += "\u2325";
    if (def.modekey & zem::input::kMaskShift) text += "\u21E7";
    if (def.modekey & zem::input::kMaskCommand) text += "\u2318";
    return text + Cut(getKeyCodeStr(uint32_t(def.keycode)), kShortcutKeyNameMax);
}

std::string MakeShortcutItemText(int kind, int index)
{
    // This test also guards the direct Res[index] and Script[index] accesses below.
    const tagShorcutNormalDef* def = Entry(kind, index);
    if (!def) return {};
    char head[512];
    switch (kind) {
    case kShortcutKindRes: {
        char display[128] = {};
        char mode[128] = {};
        getDisplayName(&g_Screnvo.Shortcut.Res[index], display);
        getResolutionStr(&g_Screnvo.Shortcut.Res[index], mode);
        snprintf(head, sizeof head, "%s - %s : ", display, mode);
        break;
    }
    case kShortcutKindScript:
        snprintf(head, sizeof head,
                 g_Screnvo.Shortcut.Script[index].admin ? "%.64s (管理者権限) : " : "%.64s : ", def->name);
        break;
    default: snprintf(head, sizeof head, "%.64s : ", def->name); break;
    }
    // The key text comes last, so a cut removes it first. Only resolution items can get that long:
    // a script item needs at most 64 + 21 + 12 + 15 = 112 bytes. A switched-off entry named "Copy"
    // reads "Copy : ---".
    return Cut(head + ShortcutKeyText(*def), kShortcutItemMax);
}

uint32_t ShortcutMask(bool control, bool option, bool shift, bool command)
{
    return (control ? zem::input::kMaskControl : 0) | (option ? zem::input::kMaskOption : 0) |
           (shift ? zem::input::kMaskShift : 0) | (command ? zem::input::kMaskCommand : 0);
}

int KeyNameIndexOfCode(int32_t keycode)
{
    // With duplicate codes in the table the first one wins.
    for (int i = 0; i < kKeyCodeNameCount; ++i)
        if (g_KeyCodeNameTable[i].keycode == keycode) return i;
    return -1;
}

void CopyUtf8Cut(char* out, size_t size, const char* text)
{
    if (size == 0) return;
    // Strictly less, because the terminator needs a byte too: 15 bytes of text fit a 16-byte
    // buffer, 16 do not.
    if (strlen(text) < size) {
        memcpy(out, text, strlen(text) + 1);
        return;
    }
    // size - 2 is the last index that may hold text, 14 for a 16-byte buffer. For size 1 it is -1,
    // so the line below makes the empty result certain.
    StrSubCopyUTF8(text, 0, int(size) - 2, out);
    if (size == 1) out[0] = '\0';
}

int getIntValue(const char* text, int defaultVal)
{
    // What "%d" reads: blanks, a sign and digits; without digits nothing.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // Steps over one sign at most, so "+-5" has no digit here and gives the default. Without this
    // test strtol would return 0, which is a valid value.
    const char* digits = p + (*p == '+' || *p == '-');
    if (*digits < '0' || *digits > '9') return defaultVal;
    // strtol sets errno only on failure, so an old ERANGE would reject a good number.
    errno = 0;
    const long v = strtol(p, nullptr, 10);
    // The range is checked while the value is still a long, before it is narrowed to int.
    if (errno == ERANGE || v < 0 || v > 9999) return defaultVal;
    return int(v);
}

bool MakeShortcutResFromCatalog(int monitor, int mode, tagShortCutResDef& out)
{
    // Both counts are capped by their array sizes, and every refusal comes before out is touched.
    if (monitor < 0 || monitor >= std::min(g_Screnvo.Displays.ModeInfoNum, kDisplayMax)) return false;
    const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[monitor];
    if (mode < 0 || mode >= std::min(info.modecount, kDisplayModeMax)) return false;
    const tagDisplayModeDesc& desc = info.modes[mode].desc;
    char text[128] = {};
    MakeDisplayModeText(&desc, text);
    char name[512];
    // The precision stops the read at the end of info.name, even if the name fills the array
    // without a terminator.
    snprintf(name, sizeof name, "%.*s %s", int(sizeof info.name), info.name, text);
    // Clears the key, mask and enable flag along with any old contents, so it has to come before
    // the fields are filled.
    out = tagShortCutResDef{};
    CopyUtf8Cut(out.def.name, kShortcutResNameMax + 1, name);
    out.vendorid = info.vendor;
    out.productid = info.model;
    out.width = desc.width;
    out.height = desc.height;
    out.freq = desc.freq;
    out.depth = desc.depth;
    out.density = desc.density;
    out.flags = desc.flags;
    return true;
}

// Each callback looks the controller up when called, so this can run before the controller exists.
// Without one the hot-key calls do nothing, and the resolution calls go to a temporary
// CDisplayModes.
ShortcutSetupCalls ShortcutSetupCalls::Defaults()
{
    ShortcutSetupCalls c;
    c.installHotkey = [] {
        if (g_Screnvo.Controller.App && g_Screnvo.Controller.App->hotKeys())
            g_Screnvo.Controller.App->hotKeys()->installHotkey();
    };
    c.uninstallHotkey = [] {
        if (g_Screnvo.Controller.App && g_Screnvo.Controller.App->hotKeys())
            g_Screnvo.Controller.App->hotKeys()->uninstallHotkey();
    };
    c.addShortcutRes = [](const tagShortCutResDef* s) {
        if (g_Screnvo.Controller.App)
            g_Screnvo.Controller.App->displayModes().addShortcutRes(s);
        else
            CDisplayModes().addShortcutRes(s);
    };
    c.delShortcutRes = [](int i) {
        if (g_Screnvo.Controller.App)
            g_Screnvo.Controller.App->displayModes().delShortcutRes(i);
        else
            CDisplayModes().delShortcutRes(i);
    };
    return c;
}

struct CShortcutSetup::Backup {
    tagShorcutNormalDef normal[kShortcutNormalMax];
    int normalNum;
    tagShortCutResDef res[kShortcutTableMax];
    int resNum;
    tagShortCutScript script[kShortcutTableMax];
    int scriptNum;
};

// Value-initialised: a Cancel without begin() puts back empty tables.
CShortcutSetup::CShortcutSetup(ShortcutSetupCalls calls)
    : m_Calls(std::move(calls)), m_Backup(std::make_unique<Backup>())
{
}

CShortcutSetup::~CShortcutSetup() = default;

// Old registrations are dropped before the tables' present keys are registered. Calling an empty
// std::function throws, hence the tests.
void CShortcutSetup::reRegister()
{
    if (m_Calls.uninstallHotkey) m_Calls.uninstallHotkey();
    if (m_Calls.installHotkey) m_Calls.installHotkey();
}

// Copies whole arrays and the raw counts, not just the entries in use, so restoring is exact. A
// second call replaces the earlier snapshot.
void CShortcutSetup::begin()
{
    Backup& b = *m_Backup;
    std::copy(std::begin(g_Screnvo.Shortcut.Normal), std::end(g_Screnvo.Shortcut.Normal), b.normal);
    std::copy(std::begin(g_Screnvo.Shortcut.Res), std::end(g_Screnvo.Shortcut.Res), b.res);
    std::copy(std::begin(g_Screnvo.Shortcut.Script), std::end(g_Screnvo.Shortcut.Script), b.script);
    b.normalNum = g_Screnvo.Shortcut.NormalNum;
    b.resNum = g_Screnvo.Shortcut.ResNum;
    b.scriptNum = g_Screnvo.Shortcut.ScriptNum;
}

void CShortcutSetup::endOk() { reRegister(); }

void CShortcutSetup::endCancel()
{
    const Backup& b = *m_Backup;
    std::copy(std::begin(b.normal), std::end(b.normal), g_Screnvo.Shortcut.Normal);
    std::copy(std::begin(b.res), std::end(b.res), g_Screnvo.Shortcut.Res);
    std::copy(std::begin(b.script), std::end(b.script), g_Screnvo.Shortcut.Script);
    g_Screnvo.Shortcut.NormalNum = b.normalNum;
    g_Screnvo.Shortcut.ResNum = b.resNum;
    g_Screnvo.Shortcut.ScriptNum = b.scriptNum;
    // Has to follow the copies, since registration reads the tables.
    reRegister();
}

// Also false for a position outside the table. Only mask, key and enable are taken over; the
// entry's name and other data stay, and a switched-off definition still stores its keys.
bool CShortcutSetup::apply(int kind, int pos, const tagShorcutNormalDef& newDef)
{
    tagShorcutNormalDef* entry = Entry(kind, pos);
    if (!entry || !isUpdateOk(kind, pos, newDef)) return false;
    entry->modekey = newDef.modekey;
    entry->keycode = newDef.keycode;
    entry->enable = newDef.enable ? 1 : 0;
    reRegister();
    return true;
}

void CShortcutSetup::setDefaults()
{
    SetToDefaultShortCutNormal();
    reRegister();
}

CShortcutSetup::AddResult CShortcutSetup::addRes(int monitor, int mode)
{
    // Tested before the catalog, so a full table answers Full even for a mode that does not exist.
    if (g_Screnvo.Shortcut.ResNum >= kShortcutTableMax) return AddResult::Full;
    tagShortCutResDef shortcut;
    if (!MakeShortcutResFromCatalog(monitor, mode, shortcut)) return AddResult::NoMode;
    if (m_Calls.addShortcutRes) m_Calls.addShortcutRes(&shortcut);
    return AddResult::Added;
}

int CShortcutSetup::delRes(int index)
{
    if (index < 0 || index >= EntryCount(kShortcutKindRes)) return std::min(index, EntryCount(kShortcutKindRes) - 1);
    if (m_Calls.delShortcutRes) m_Calls.delShortcutRes(index);
    reRegister();
    // The count is read again after the removal. Of three entries, removing index 2 gives 1,
    // removing index 0 gives 0, the entry that moved up, and removing the only entry gives -1.
    return std::min(index, EntryCount(kShortcutKindRes) - 1);
}

// Masks and key codes are kept, so an entry can be switched on again with its old keys.
void CShortcutSetup::allDisable()
{
    for (int k = kShortcutKindNormal; k <= kShortcutKindScript; ++k)
        for (int i = 0; i < EntryCount(k); ++i) Entry(k, i)->enable = 0;
}

}  // namespace screnvo
