/*
 * Turns the script shortcut table into the texts of a dialog list and writes dialog input back
 * into it. Adding fills a fresh zeroed record and passes it to addShortcutScript, while editing
 * fills the table's record in place. Both share one filling step, and the list and the edit check
 * go by a count clamped to the table size, so a damaged ScriptNum cannot lead outside the array.
 */
#include "ScriptSetup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ScrenvoState.h"
#include "ShortcutSetup.h"
#include "UserScripts.h"

namespace screnvo {

const char kScriptNewName[] = "新しいスクリプト";
const char kScriptDelAsk[] = "選択中のスクリプトを削除します";
const char kScriptTitleEdit[] = "スクリプトの編集";
const char kScriptTitleAdd[] = "スクリプトの追加";

// Commands every Linux desktop has, or the first of a few that one of them
// has; none needs administrator rights.
const tagScriptSample g_ScriptSampleTable[kScriptSampleCount] = {
    {"計算機を起動", "gnome-calculator || kcalc || xcalc", 0},
    {"書類フォルダーを開く", "xdg-open \"$(xdg-user-dir DOCUMENTS)\"", 0},
    {"配信Webページを開く", "xdg-open http://localhost:8080/", 0},
    {"ディスプレイをスリープさせる", "xset dpms force off", 0},
    {"コンピュータをスリープさせる", "systemctl suspend", 0},
    {"画面をjpgで保存", "import -window root \"$(xdg-user-dir DESKTOP)/screen-$(date +%Y%m%d-%H%M%S).jpg\"", 0},
    {"画面をpngで保存", "import -window root \"$(xdg-user-dir DESKTOP)/screen-$(date +%Y%m%d-%H%M%S).png\"", 0},
};

namespace {

int ScriptCount() { return std::clamp(g_Screnvo.Shortcut.ScriptNum, 0, kShortcutTableMax); }

// Leaves key, modifiers and enable flag alone, which EditScript relies on; a null name or text
// becomes an empty one.
void Fill(tagShortCutScript& s, const char* name, const char* text, bool admin)
{
    CopyUtf8Cut(s.def.name, kScriptNameMax + 1, name ? name : "");
    CopyUtf8Cut(s.text, kScriptTextMax + 1, text ? text : "");
    s.admin = admin ? 1 : 0;
}

}  // namespace

std::vector<std::string> ScriptMenuItems()
{
    std::vector<std::string> items;
    for (int i = 0; i < ScriptCount(); ++i) {
        const tagShorcutNormalDef& def = g_Screnvo.Shortcut.Script[i].def;
        // strnlen stops at the buffer's end even if the name has no terminator.
        items.push_back(std::to_string(i + 1) + ": " + std::string(def.name, strnlen(def.name, sizeof def.name)));
    }
    return items;
}

bool AddScript(const char* name, const char* text, bool admin)
{
    tagShortCutScript s{};
    Fill(s, name, text, admin);
    return addShortcutScript(&s);
}

bool EditScript(int index, const char* name, const char* text, bool admin)
{
    if (index < 0 || index >= ScriptCount()) return false;
    Fill(g_Screnvo.Shortcut.Script[index], name, text, admin);
    return true;
}

int SelectionAfterDelete(int index, int count)
{
    if (count <= 0) return -1;
    // With 4 items left, index 4 (the removed last one) gives 3, and index 2 stays 2.
    return std::clamp(index, 0, count - 1);
}

}  // namespace screnvo
