/*
 * Supplies the default hot keys, edits the script shortcuts and looks up key names. The table
 * functions work in place on g_Screnvo.Shortcut, where an array and its count of used entries have
 * to change together. Script entries stay packed from index 0, so an index is good only until the
 * next deletion.
 */
#include "Shortcuts.h"

#include <algorithm>
#include <cstring>

#include "KeyCodeTables.h"
#include "ScrenvoState.h"

namespace screnvo {

namespace {
constexpr uint32_t kCmdShift = 0x300;
}  // namespace

// The position is the function's number: the tool box takes 11 to 22 as key macros 0 to 11 and
// runs a built-in row by its index, so reordering entries changes what they trigger.
const tagShorcutNormalDef g_ShortcutDefault[kShortcutNormalMax] = {
    {"解像度 - マーク付き解像度に変更", kCmdShift, 29, 1},
    {"拡大鏡 - 表示On/Off", kCmdShift, 46, 1},
    {"拡大鏡 - 拡大率DOWN", kCmdShift, 18, 1},
    {"拡大鏡 - 拡大率UP", kCmdShift, 19, 1},
    {"拡大鏡 - 移動", kCmdShift, 25, 1},
    {"拡大鏡 - クリップ出力", kCmdShift, 28, 1},
    {"マウス - エフェクトOn/Off", kCmdShift, 14, 1},
    {"マウス - ポインタ位置でエフェクト", kCmdShift, 13, 1},
    {"マウス - ポインタを画面中央に移動", kCmdShift, 6, 1},
    {"マウス - 中クリックエミュレート", kCmdShift, 7, 1},
    {"キーボードマクロ - 登録開始/中止", kCmdShift, 15, 1},
    {"キーボードマクロ - 登録/実行1", kCmdShift, 122, 1},
    {"キーボードマクロ - 登録/実行2", kCmdShift, 120, 1},
    {"キーボードマクロ - 登録/実行3", kCmdShift, 99, 1},
    {"キーボードマクロ - 登録/実行4", kCmdShift, 118, 1},
    {"キーボードマクロ - 登録/実行5", kCmdShift, 96, 1},
    {"キーボードマクロ - 登録/実行6", kCmdShift, 97, 1},
    {"キーボードマクロ - 登録/実行7", kCmdShift, 98, 1},
    {"キーボードマクロ - 登録/実行8", kCmdShift, 100, 1},
    {"キーボードマクロ - 登録/実行9", kCmdShift, 101, 1},
    {"キーボードマクロ - 登録/実行10", kCmdShift, 109, 1},
    {"キーボードマクロ - 登録/実行11", kCmdShift, 103, 1},
    {"キーボードマクロ - 登録/実行12", kCmdShift, 111, 1},
    {"画面収録 - 開始終了", kCmdShift, 9, 1},
    {"画面収録 - 画面収録モニター", kCmdShift, 17, 1},
    {"機能 - サウンド入力モニター", kCmdShift, 0, 1},
    {"機能 - カメラ", kCmdShift, 8, 1},
    {"機能 - スクリーンキーボード", kCmdShift, 40, 1},
    {"機能 - 画像クリップビューア", kCmdShift, 35, 1},
    {"機能 - 環境設定", kCmdShift, 1, 1},
    {"ディスプレイ - 全無効化解除", kCmdShift, 2, 1},
    {"ツールボックス - 表示/非表示", kCmdShift, 11, 1},
};

void SetToDefaultShortCutNormal()
{
    tagShortcutSettings& t = g_Screnvo.Shortcut;
    // A stored count of 30 leaves entries 30 and 31 as they are; a negative count copies nothing.
    const int count = std::clamp(t.NormalNum, 0, kShortcutNormalMax);
    std::copy(g_ShortcutDefault, g_ShortcutDefault + count, t.Normal);
}

void initShortcut()
{
    tagShortcutSettings& t = g_Screnvo.Shortcut;
    SetToDefaultShortCutNormal();
    memcpy(t.Normal, g_ShortcutDefault, sizeof(t.Normal));
    t.NormalNum = kShortcutNormalMax;
}

bool addShortcutScript(const tagShortCutScript* shortcut)
{
    tagShortcutSettings& t = g_Screnvo.Shortcut;
    // A caller that forgot the limit must not write past the table.
    if (!shortcut || t.ScriptNum < 0 || t.ScriptNum >= kShortcutTableMax) return false;
    // With 127 entries the copy lands in slot 127 and the count becomes 128, after which the check
    // above refuses more.
    t.Script[t.ScriptNum++] = *shortcut;
    return true;
}

void delShortcutScript(int index)
{
    tagShortcutSettings& t = g_Screnvo.Shortcut;
    if (index < 0 || index >= t.ScriptNum) return;
    // Deleting 1 of 5 moves entries 2..4 to 1..3; slot 4 keeps its old bytes, but the count of 4
    // excludes it.
    std::copy(t.Script + index + 1, t.Script + t.ScriptNum, t.Script + index);
    --t.ScriptNum;
}

const char* getKeyCodeStr(uint32_t keycode)
{
    for (const auto& k : g_KeyCodeNameTable)
        if (uint32_t(k.keycode) == keycode) return k.name;
    return "";
}

}  // namespace screnvo
