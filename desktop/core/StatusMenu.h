#pragma once
// The status menu as data: every item with its title, tag, check mark and
// submenu, built whole from the program state (makeMenu), and the look of
// the status item (icon, length, title). The window side turns both into
// a tray icon and a QMenu; the logic stays here so it is tested without a
// display. Main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DisplayRecords.h"
#include "SettingsRecords.h"

namespace screnvo {

// Tags in bands: display d x 10000 + mode (9998 switch off, 9999 mark),
// 200000 + j switched-off display j, 210000 general, 220000 + k macro k,
// 230000 recording, 240000 camera, 250000 tools and servers, 260000 + k
// script k.
constexpr int kTagDisplayBand = 10000;
constexpr int kTagDisableDisplay = 9998;
constexpr int kTagMarkResolution = 9999;
constexpr int kTagEnableDisplay = 200000;
constexpr int kTagSetup = 210000;
constexpr int kTagMirror = 210001;
constexpr int kTagMacroStartStop = 210002;
constexpr int kTagEffect = 210003;
constexpr int kTagShortcut = 210004;
constexpr int kTagScreenKey = 210005;
constexpr int kTagVersion = 210006;
constexpr int kTagQuit = 210007;
constexpr int kTagScriptSetup = 210008;
constexpr int kTagMacro = 220000;
constexpr int kMacroCount = 12;
constexpr int kTagScreenRec = 230000;
constexpr int kTagRecMon = 230001;
constexpr int kTagRecVideoMon = 230002;
constexpr int kTagDataFlush = 230004;
constexpr int kTagWebCamera = 240000;
constexpr int kTagClipViewer = 250003;
constexpr int kTagDeliveryServer = 250004;
constexpr int kTagZEMServer = 250006;
constexpr int kTagToolBox = 250007;
constexpr int kTagScript = 260000;

struct MenuItem {
    std::string title;
    int tag = -1;  // -1: a submenu holder or a separator
    bool separator = false;
    bool checked = false;
    std::vector<MenuItem> submenu;
};

// The menu's name of key macro k (0..11) that has no name of its own.
std::string DefaultMacroName(int k);

// What the menu shows besides the settings and display globals.
struct MenuState {
    bool macroRecording = false;
    bool macroPlaying = false;
    bool recording = false;
    tagRecMode recMode{};
    // Name of key macro k; "マクロ k+1" when not given.
    std::function<std::string(int)> macroName;
};

// Builds the whole menu. Resets the resolution mark of a catalog entry whose
// stored vendor or product is another display's (Basic_MarkResNo to -1).
// `modeFilter` is the resolution menu's filter (CDisplayModes::isDispRes).
std::vector<MenuItem> makeMenu(const MenuState& state,
                               const std::function<bool(const tagDisplayModeDesc*)>& modeFilter);

// The title of one mode in the resolution menu.
std::string MenuModeTitle(const tagDisplayModeDesc& mode, int depthSel, bool marked);

// "収録中:HH:MM:SS[size]" for the recording time and the file size.
std::string getDiffTimeStr(int64_t elapsedMs, int64_t fileSize);

// The status item's icon, length in pixels and title.
struct StatusItemLook {
    std::string icon;  // "statusicon" or "statusicon1"
    int length = 32;
    std::string title;
    bool fixedPitch = false;  // the recording time in a fixed-pitch font
};

struct StatusItemState {
    bool macroRecording = false;
    bool macroPlaying = false;
    bool pickingWindow = false;
    bool recording = false;
    bool iconblink = false;
    bool icontext = false;
    bool flushing = false;
    int64_t elapsedMs = 0;
    int64_t fileSize = 0;
};
StatusItemLook MakeStatusItemLook(const StatusItemState& s);

}  // namespace screnvo
