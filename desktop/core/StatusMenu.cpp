// The status menu and the status item's look, built from the settings,
// the display catalog, the disable list and the script table.

#include "StatusMenu.h"

#include <cstdio>

#include "ControllerCalls.h"
#include "ScreenRec.h"
#include "ScrenvoState.h"
#include "Shortcuts.h"

namespace screnvo {

namespace {

MenuItem Item(std::string title, int tag, bool checked = false)
{
    MenuItem m;
    m.title = std::move(title);
    m.tag = tag;
    m.checked = checked;
    return m;
}

// The tag stays at -1, so a separator cannot be taken for a command.
MenuItem Separator()
{
    MenuItem m;
    m.separator = true;
    return m;
}

MenuItem Submenu(std::string title, std::vector<MenuItem> items)
{
    MenuItem m;
    m.title = std::move(title);
    m.submenu = std::move(items);
    return m;
}

// Setting 0 keeps the modes whose depth equals the display's DepthMin entry, 1 those that equal
// DepthMax, and other values let every depth through.
bool DepthShown(int d, const tagDisplayModeDesc& mode)
{
    switch (g_Screnvo.Basic.ResMenuDepthSel) {
    case 0: return mode.depth == g_Screnvo.Displays.DepthMin[d];
    case 1: return mode.depth == g_Screnvo.Displays.DepthMax[d];
    default: return true;
    }
}

// Builds one display's submenu from its stored mode list. Besides reading, it can write to the
// settings, because an outdated mark is cleared here before the titles are made.
MenuItem DisplaySubmenu(int d, const std::function<bool(const tagDisplayModeDesc*)>& modeFilter)
{
    tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[d];
    // A mark stored for another display (a different model at this index)
    // no longer means anything.
    if (d < kMarkDisplays &&
        (g_Screnvo.Basic.MarkVendor[d] != info.vendor || g_Screnvo.Basic.MarkProduct[d] != info.model))
        g_Screnvo.Basic.MarkResNo[d] = -1;
    // Displays from kMarkDisplays on have no slot in the mark arrays, so they get -1, the value
    // for no mark, instead of a read past the end.
    const int mark = d < kMarkDisplays ? g_Screnvo.Basic.MarkResNo[d] : -1;
    std::vector<MenuItem> items;
    if (g_Screnvo.Displays.TableNum >= 2) {
        items.push_back(Item("一時的に無効化する", d * kTagDisplayBand + kTagDisableDisplay));
        items.push_back(Separator());
    }
    // The count is capped at the size of the modes array, so a larger stored number cannot lead
    // the loop past it.
    const int count = info.modecount < kDisplayModeMax ? info.modecount : kDisplayModeMax;
    for (int i = 0; i < count; ++i) {
        const tagDisplayModeDesc& mode = info.modes[i].desc;
        // Mode numbers that would run into the switch-off and mark tags
        // cannot be offered.
        if (mode.mode >= kTagDisableDisplay) continue;
        // An empty filter lets every mode through; calling an empty std::function would throw.
        if (modeFilter && !modeFilter(&mode)) continue;
        if (!DepthShown(d, mode)) continue;
        const int no = static_cast<int>(mode.mode);
        // The tag packs display and mode: display 2 with mode 37 gives 20037, and dividing by
        // 10000 gives both back. Display 19 ends at 199999, just below kTagEnableDisplay, so d has
        // to stay under 20. The marked mode gets the arrow in its title, the current one the check
        // mark.
        items.push_back(Item(MenuModeTitle(mode, g_Screnvo.Basic.ResMenuDepthSel, no == mark), d * kTagDisplayBand + no,
                             no == info.curmode));
    }
    items.push_back(Separator());
    items.push_back(Item("現在の解像度にマークを付ける", d * kTagDisplayBand + kTagMarkResolution));
    return Submenu(info.name, std::move(items));
}

}  // namespace

std::string DefaultMacroName(int k) { return "マクロ " + std::to_string(k + 1); }

// Appends the parts in a fixed order. A 2560 x 1440 mode at 60 Hz with depth 8 and density 2.0,
// marked and with depthSel 2, reads "2560 x 1440 60Hz 30Bit (HiDPI) <<<". A frequency of 0 leaves
// the Hz part out.
std::string MenuModeTitle(const tagDisplayModeDesc& mode, int depthSel, bool marked)
{
    char text[64];
    std::string title;
    snprintf(text, sizeof text, "%u x %u", mode.width, mode.height);
    title = text;
    if (mode.flags & kDisplayModeInterlaced) title += "i";
    if (mode.freq != 0) {
        snprintf(text, sizeof text, " %uHz", static_cast<unsigned>(mode.freq));
        title += text;
    }
    // At 0 and 1 DepthShown leaves a single depth per display, so the depth is spelled out only
    // for 2, where modes can differ in nothing else.
    if (depthSel == 2) {
        if (mode.depth == 8)
            title += " 30Bit";
        else if (mode.depth == 4)
            title += " 24Bit";
        else {
            snprintf(text, sizeof text, " Depth:%u", mode.depth);
            title += text;
        }
    }
    // A density of 2.0 gets the suffix; 1.0 and exactly 1.5 do not.
    if (mode.density > 1.5f) title += " (HiDPI)";
    if (marked) title += " <<<";
    return title;
}

// Assembles the menu from top to bottom as a snapshot: titles and check marks are copied now, so
// later changes show only after another call.
std::vector<MenuItem> makeMenu(const MenuState& state, const std::function<bool(const tagDisplayModeDesc*)>& modeFilter)
{
    std::vector<MenuItem> menu;
    const int n = g_Screnvo.Displays.ModeInfoNum < kDisplayMax ? g_Screnvo.Displays.ModeInfoNum : kDisplayMax;
    for (int d = 0; d < n; ++d) menu.push_back(DisplaySubmenu(d, modeFilter));
    const int m = g_Screnvo.Displays.DisabledNum < kDisplayMax ? g_Screnvo.Displays.DisabledNum : kDisplayMax;
    // The tag carries the position j in the disable list, not a display id, so it fits only the
    // list as it was when the menu was built.
    for (int j = 0; j < m; ++j)
        menu.push_back(Submenu(std::string(g_Screnvo.Displays.Disabled[j].name) + " (無効化中)",
                               {Item("無効化を解除する", kTagEnableDisplay + j)}));
    menu.push_back(Separator());

    std::vector<MenuItem> macros;
    for (int k = 0; k < kMacroCount; ++k) {
        const std::string name = state.macroName ? state.macroName(k) : DefaultMacroName(k);
        // Only the prefix depends on recording; the tag is the same for registering and running,
        // so whoever handles it has to look at the macro state itself.
        macros.push_back(Item((state.macroRecording ? "登録 - " : "実行 - ") + name, kTagMacro + k));
    }
    macros.push_back(Separator());
    // One tag serves three actions. Recording is tested first, so its title wins if both flags are
    // set.
    macros.push_back(Item(state.macroRecording ? "登録の中止"
                          : state.macroPlaying ? "実行の中止"
                                               : "登録の開始",
                          kTagMacroStartStop));
    menu.push_back(Submenu("キーボードマクロ", std::move(macros)));
    menu.push_back(Separator());

    std::vector<MenuItem> scripts;
    const int scriptNum = g_Screnvo.Shortcut.ScriptNum < kShortcutTableMax ? g_Screnvo.Shortcut.ScriptNum
                                                                           : kShortcutTableMax;
    // The tag is the script's table index, which shifts when an earlier script is deleted; the
    // menu then has to be rebuilt.
    for (int k = 0; k < scriptNum; ++k) scripts.push_back(Item(g_Screnvo.Shortcut.Script[k].def.name, kTagScript + k));
    scripts.push_back(Separator());
    scripts.push_back(Item("スクリプトの管理...", kTagScriptSetup));
    menu.push_back(Submenu("スクリプト", std::move(scripts)));
    menu.push_back(Separator());

    std::vector<MenuItem> rec;
    if (!state.recording) {
        rec.push_back(Item("画面収録を開始...", kTagScreenRec));
    } else {
        rec.push_back(Item("画面収録を終了", kTagScreenRec));
        // The flush item needs a running recording with zemout set and onlypreview off.
        if (state.recMode.zemout && !state.recMode.onlypreview) rec.push_back(Item("データフラッシュ", kTagDataFlush));
    }
    rec.push_back(Separator());
    rec.push_back(Item("画面収録モニター", kTagRecVideoMon, g_Screnvo.Basic.RecVideoMon));
    menu.push_back(Submenu("画面収録", std::move(rec)));

    menu.push_back(Separator());
    menu.push_back(Item("環境設定...", kTagSetup));
    menu.push_back(Separator());
    menu.push_back(Item("サウンド入力モニター...", kTagRecMon, g_Screnvo.Basic.RecMon));
    menu.push_back(Item("ショートカット...", kTagShortcut, g_Screnvo.Basic.Shortcut));
    menu.push_back(Item("ZEMサーバー...", kTagZEMServer, g_Screnvo.Basic.ZEMServer));
    menu.push_back(Item("配信Webサーバー...", kTagDeliveryServer, g_Screnvo.Basic.DeliveryServer));
    menu.push_back(Separator());
    menu.push_back(Item("ツールボックス", kTagToolBox, g_Screnvo.Basic.ToolBox));
    menu.push_back(Separator());
    menu.push_back(Item("拡大鏡", kTagMirror, g_Screnvo.Basic.Mirror));
    menu.push_back(Item("エフェクト", kTagEffect, g_Screnvo.Basic.Effect));
    menu.push_back(Item("スクリーンキーボード", kTagScreenKey, g_Screnvo.Basic.ScreenKey));
    menu.push_back(Item("カメラ", kTagWebCamera, g_Screnvo.Basic.WebCamera));
    menu.push_back(Item("画像クリップビューア", kTagClipViewer, g_Screnvo.Basic.ClipViewer));
    menu.push_back(Separator());
    menu.push_back(Item("バージョン情報...", kTagVersion));
    menu.push_back(Separator());
    menu.push_back(Item("終了", kTagQuit));
    return menu;
}

std::string getDiffTimeStr(int64_t elapsedMs, int64_t fileSize)
{
    // Whole hours come off first, the rest is split into minutes and seconds: 3725000 ms gives h =
    // 1 and s = 125, shown as 01:02:05. Hours are not wrapped into days, so 100 hours prints three
    // digits.
    const int64_t h = elapsedMs / 3600000;
    const int64_t s = elapsedMs / 1000 - h * 3600;
    char text[64];
    snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(h), static_cast<int>(s / 60),
             static_cast<int>(s % 60));
    return std::string("収録中:") + text + "[" + ScreenRec_FormatSize(fileSize) + "]";
}

// Starts from the plain icon, length 32 and no title, then lets the first matching state set the
// text. Macro recording comes before playback, window picking and the recording time, so a macro
// hides the time while it is active.
StatusItemLook MakeStatusItemLook(const StatusItemState& s)
{
    StatusItemLook look;
    look.icon = "statusicon";
    // The icon alternates within each second: at 12300 ms the remainder 300 keeps the normal one,
    // at 12700 ms the remainder 700 picks the other. During a flush it holds still. This is
    // decided apart from the title, so blinking goes on under a macro text.
    if (s.recording && s.iconblink && s.elapsedMs % 1000 >= 500 && !s.flushing) look.icon = "statusicon1";
    if (s.macroRecording) {
        look.length = 112;
        look.title = "マクロ登録中";
    } else if (s.macroPlaying) {
        look.length = 112;
        look.title = "マクロ実行中";
    } else if (s.pickingWindow) {
        look.length = 132;
        look.title = "ウインドウ指定中";
    } else if (s.recording && s.icontext) {
        look.length = 222;
        look.title = getDiffTimeStr(s.elapsedMs, s.fileSize);
        // The length is fixed at 222 while the digits keep changing; equal digit widths stop the
        // text from shifting.
        look.fixedPitch = true;
    }
    return look;
}

}  // namespace screnvo
