#pragma once
// Screnvo's program-wide state, grouped as the settings file groups its
// keys: each settings struct holds the values stored under one key prefix
// (Basic_, Mirror_, Effect_, ...), every field named after its key without
// the prefix. The display catalog and the controller's run-time values
// live beside them. The settings are changed on the main thread (the
// settings store reads and writes them there) and are plain data without
// a lock: a worker thread never reads them, it gets a copy taken at its
// start, or (for values that must reach it while it runs) a published copy
// its writers renew after every change (EqualizerPublished, RecSwitches,
// RecTarget, DisplayTablePublished).
//
// ScrenvoStateInit() gives every value its zero state, then the built-in
// hot-key table: what a program (or a test) has before initConfig reads
// the stored settings. ScrenvoStateShutdown() releases what later parts of
// the program attach here, in the reverse order. A test calls
// ScrenvoStateInit() again for a fresh state.

#include <atomic>
#include <cstdint>

#include "winport.h"

#include "CPublished.h"
#include "DeliveryLinks.h"
#include "DisplayRecords.h"
#include "KeyMacro.h"
#include "RecMonSettings.h"
#include "RecSwitches.h"
#include "ScreenKeyTable.h"
#include "SettingsRecords.h"
#include "Shortcuts.h"

namespace screnvo {

constexpr int kMarkDisplays = 16;
constexpr int kMirrorPositions = 8;
constexpr int kEqualizerValues = 11;

// Basic_: program-wide switches and window frames.
struct tagBasicSettings {
    int32_t Setup;  // preferences page shown last
    uint8_t Shortcut;
    uint8_t Mirror;
    uint8_t MirrorF;
    uint8_t Effect;
    int32_t MirrorX, MirrorY, MirrorW, MirrorH;
    int32_t ClipViewerX, ClipViewerY, ClipViewerW, ClipViewerH;
    // Mode number marked per display-catalog entry (-1: none), with the
    // vendor and product of the display the mark belongs to.
    int32_t MarkResNo[kMarkDisplays];
    int32_t MarkVendor[kMarkDisplays];
    int32_t MarkProduct[kMarkDisplays];
    uint8_t ScreenKey;
    uint8_t RecMon;
    char RecMonDevName[128];
    char RecMonInDevName[128];
    uint8_t RecVideoMon;
    uint8_t RecVideoF;
    int32_t RecVideoX, RecVideoY, RecVideoW, RecVideoH;
    uint8_t WebCamera;
    int32_t WindowBkType;   // dialog style; 4 runs dialogs modal
    int32_t CustomBkColor;  // 0xRRGGBB
    uint8_t DisableAppNap;
    uint8_t UseLibrary;
    uint8_t SleepOff;
    uint8_t AppNapOff;
    uint8_t UseMouseButton;
    int32_t Button4Flags, Button5Flags;
    int32_t Button4Keycode, Button5Keycode;
    uint8_t ClipViewer;
    uint8_t DeliveryServer;
    uint8_t ZEMServer;
    uint8_t ToolBox;
    int32_t ToolBoxX, ToolBoxY, ToolBoxW, ToolBoxH;
    int32_t DeliveryMirror, DeliveryClip, DeliveryVideoMon, DeliveryWebCam;
    uint8_t ReverseWheel;
    int32_t WheelSpeed;
    // Resolution-menu filter bounds: W width, H height, R refresh rate; N
    // ordinary, D HiDPI modes; L lower, H upper bound.
    int32_t ResMenuWNL, ResMenuWNH, ResMenuHNL, ResMenuHNH;
    int32_t ResMenuRNL, ResMenuRNH, ResMenuWDL, ResMenuWDH;
    int32_t ResMenuHDL, ResMenuHDH, ResMenuRDL, ResMenuRDH;
    int32_t ResMenuDepthSel;
    uint8_t ClipViewerF;
};

// Mirror_: the magnifier.
struct tagMirrorSettings {
    int32_t Ratio;
    int32_t FPSMode;
    int32_t Mode;
    uint8_t Pointer;
    uint8_t Top;
    uint8_t Position;
    uint8_t Shadow;
    uint8_t HiDPICapture;
    uint8_t HiDPIDisp;
    uint8_t WorkSpace;
    int32_t Next;
    int32_t CurPos;
    // The eight saved magnifier positions and whether each is valid.
    int32_t X[kMirrorPositions], Y[kMirrorPositions];
    int32_t W[kMirrorPositions], H[kMirrorPositions];
    uint8_t V[kMirrorPositions];
};

// Effect_: click effects; index 0 left, 1 right, 2 middle button, 3 the
// shortcut effect (keys Effect_L.., Effect_R.., Effect_C.., Effect_S..).
struct tagEffectSettings {
    uint8_t On[4];
    int32_t Color[4];
    int32_t Speed[4];
    int32_t Size[4];
};

// Keyboard_: the on-screen keyboard.
struct tagKeyboardSettings {
    uint8_t Kana;
    uint8_t Option;
    uint8_t Repeat;
    uint8_t Hold;
    uint8_t Release;
    uint8_t Workspace;
    uint8_t Highlight;
};

// ClipViewer_: the clip viewer.
struct tagClipViewerSettings {
    int32_t DispMode;
    float DispRatio;
    uint8_t AutoUpdate;
};

// Equalizer_: the sound-input monitor. Its sound thread reads the copy
// PublishEqualizer() makes (tagScrenvoState::EqualizerPublished), never
// these fields.
struct tagEqualizerSettings {
    int32_t Sel;
    // Ten band gains (32 Hz .. 16 kHz) and the boost, in 0.1 dB.
    int16_t DB[kEqualizerValues];
    int32_t AutoVol;
    int32_t Stereo;
};

// The servers' settings: the record of both servers, then the handling of
// a client address on neither list (WebServer_AllowDenyMode) and the two
// lists.
struct tagServerSettings {
    tagServerSetting Setting;
    int32_t AllowDenyMode;
    int32_t AllowIPAddrNum;
    int32_t DenyIPAddrNum;
    uint32_t AllowIPAddr[kServerAddrMax];
    uint32_t DenyIPAddr[kServerAddrMax];
};

// The displays; never stored.
struct tagDisplayState {
    // Entries of the current display-mode catalog. The marks of the
    // resolution menu are written back only for these entries; until the
    // display table fills the catalog it is 0 and every stored mark is kept
    // as it is.
    int ModeInfoNum;
    // The display-mode catalog: per active display its identity, name,
    // EDID, current mode and usable modes, deduplicated and sorted; with
    // the smallest and largest depth code of each display's usable modes.
    tagDisplayModeInfo ModeInfo[kDisplayMax];
    uint32_t DepthMin[kDisplayMax];
    uint32_t DepthMax[kDisplayMax];
    // The display table (entry 0 the main display, n + 1 display number n).
    tagDisplayTableItem Table[kDisplayMax + 1];
    int TableNum;
    // Displays the program switched off, in that order.
    tagDisableDisplayItem Disabled[kDisplayMax];
    int DisabledNum;
    // Displays whose stored custom modes were offered to them during this
    // run (display ids); a screen change offers them to the others only,
    // so a mode the user took away with another tool stays away until the
    // next launch.
    uint32_t CustomModesApplied[kDisplayMax];
    int CustomModesAppliedNum;
};

// The recording mode's target as the delivery server's status texts show
// it (the controller's m_RecMode.displayno and .areaset).
struct tagRecTarget {
    int32_t displayNo = 0;  // negative: a window
    bool areaSet = false;
};

// The display table as the main thread's last refresh (makeDisplayInfo)
// left it, for the threads that read it while they run: the remote
// control's HTTP threads (the main display) and a window recording's
// capture thread (the display entries).
struct tagDisplayTableCopy {
    int num = 0;  // entries 1..num in use
    tagDisplayTableItem table[kDisplayMax + 1]{};
};

class AppDelegate;

// The controller and the values its threads share at run time.
struct tagControllerState {
    // The one controller, set first thing at launch and cleared when it
    // goes; other code reaches the controller through it.
    AppDelegate* App = nullptr;
    // Serialises creating, feeding and deleting the delivery server; guards
    // the magnifier's surfaces. Both made at launch by the controller,
    // closed when it goes.
    HANDLE DeliveryMutex = nullptr;
    HANDLE MirrorMutex = nullptr;
    // Set while the index of the running recording is rewritten; the status
    // menu stays disabled until the rewrite ends (the controller's
    // dataFlushEnd).
    std::atomic<bool> DataFlushing{false};
    // When the magnifier was last opened or closed by its hot key (whole
    // seconds); a full-screen magnifier ignores the key for 2 seconds after.
    int64_t MirrorToggleTime = 0;
    // Set by the clip hot key; the magnifier's capture takes it and writes
    // the next picture to the clip viewer.
    std::atomic<bool> MirrorClipRequest{false};
    // Left and top of the magnifier's source area in the captured display's
    // pixels (-1 before the first picture): the capture thread writes them
    // at every picture, the main thread reads them.
    std::atomic<int32_t> MirrorAreaLeft{-1};
    std::atomic<int32_t> MirrorAreaTop{-1};
};

struct tagScrenvoState {
    tagBasicSettings Basic{};
    tagMirrorSettings Mirror{};
    tagEffectSettings Effect{};
    tagKeyboardSettings Keyboard{};
    tagClipViewerSettings ClipViewer{};
    tagEqualizerSettings Equalizer{};
    // The copy of Equalizer the monitor's sound thread takes; every writer
    // of Equalizer calls PublishEqualizer() after it writes.
    RecMonSettingsSource EqualizerPublished;
    // Basic's delivery switches of the recording monitor and the camera as
    // the recorder, sound and delivery threads read them; every writer of
    // the four settings calls PublishRecSwitches() after it writes (the
    // recording monitor keeps its two itself, through its links).
    tagRecSwitches RecSwitches;
    // The recording mode's target for the delivery server's connections;
    // every writer of m_RecMode's displayno or areaset calls
    // PublishRecTarget() after it writes.
    CPublished<tagRecTarget> RecTarget;
    tagServerSettings Server{};
    // The remote capture's parameters (DeliveryLinks.h).
    tagRemoteCapParam RemoteCap{};
    tagDisplayState Displays{};
    // The copy of Displays.Table and TableNum the other threads take; every
    // writer of the table calls PublishDisplayTable() after it writes.
    CPublished<tagDisplayTableCopy> DisplayTablePublished;
    tagControllerState Controller;
    // The hot-key tables (Shortcuts.h); main thread, like the settings.
    tagShortcutSettings Shortcut{};
    // The on-screen keyboard's key states and mouse (ScreenKeyTable.h);
    // main thread.
    tagScreenKeyState ScreenKeys{};
    // The key macros and the recording buffer (KeyMacro.h); main thread.
    // Read from the macro file at launch; a fresh state leaves them as
    // they are.
    tagKeyMacro KeyMacro[kKeyMacroCount + 1]{};
};

// The program's state.
extern tagScrenvoState g_Screnvo;

void ScrenvoStateInit();
// Publishes g_Screnvo.Equalizer for the sound-input monitor (any writer's
// thread; the writers take turns as they do on the fields).
void PublishEqualizer();
// Publishes Basic's four delivery switches (RecSwitches); main thread.
void PublishRecSwitches();
// Publishes the target of `mode` (the controller's m_RecMode) for the
// delivery server; any writer's thread.
void PublishRecTarget(const tagRecMode& mode);
// Publishes g_Screnvo.Displays.Table and TableNum (main thread).
void PublishDisplayTable();
void ScrenvoStateShutdown();

}  // namespace screnvo
