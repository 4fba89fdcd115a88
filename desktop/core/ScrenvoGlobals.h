#pragma once
// Screnvo's program-wide state. The settings variables are named after the
// key they are stored under; the records and tables live beside them.
// Everything here is changed on the main thread (the settings store reads
// and writes it there) and is plain data without a lock.
//
// ScrenvoGlobalsInit() gives every variable its zero state, then the
// built-in hot-key table: what a program (or a test) has before initConfig
// reads the stored settings. ScrenvoGlobalsShutdown() releases what later
// parts of the program attach here, in the reverse order. A test calls
// ScrenvoGlobalsInit() again for fresh globals.

#include <atomic>
#include <cstdint>

#include "winport.h"

#include "DeliveryLinks.h"
#include "DisplayRecords.h"
#include "SettingsRecords.h"
#include "Shortcuts.h"

namespace screnvo {

constexpr int kMarkDisplays = 16;
constexpr int kMirrorPositions = 8;
constexpr int kEqualizerValues = 11;

// ---- Basic_: program-wide switches and window frames ----
extern int32_t Basic_Setup;  // preferences page shown last
extern uint8_t Basic_Shortcut;
extern uint8_t Basic_Mirror;
extern uint8_t Basic_MirrorF;
extern uint8_t Basic_Effect;
extern int32_t Basic_MirrorX, Basic_MirrorY, Basic_MirrorW, Basic_MirrorH;
extern int32_t Basic_ClipViewerX, Basic_ClipViewerY, Basic_ClipViewerW, Basic_ClipViewerH;
// Mode number marked per display-catalog entry (-1: none), with the vendor
// and product of the display the mark belongs to.
extern int32_t Basic_MarkResNo[kMarkDisplays];
extern int32_t Basic_MarkVendor[kMarkDisplays];
extern int32_t Basic_MarkProduct[kMarkDisplays];
extern uint8_t Basic_ScreenKey;
extern uint8_t Basic_RecMon;
extern char Basic_RecMonDevName[128];
extern char Basic_RecMonInDevName[128];
extern uint8_t Basic_RecVideoMon;
extern uint8_t Basic_RecVideoF;
extern int32_t Basic_RecVideoX, Basic_RecVideoY, Basic_RecVideoW, Basic_RecVideoH;
extern uint8_t Basic_WebCamera;
extern int32_t Basic_WindowBkType;   // dialog style; 4 runs dialogs modal
extern int32_t Basic_CustomBkColor;  // 0xRRGGBB
extern uint8_t Basic_DisableAppNap;
extern uint8_t Basic_UseLibrary;
extern uint8_t Basic_SleepOff;
extern uint8_t Basic_AppNapOff;
extern uint8_t Basic_UseMouseButton;
extern int32_t Basic_Button4Flags, Basic_Button5Flags;
extern int32_t Basic_Button4Keycode, Basic_Button5Keycode;
extern uint8_t Basic_ClipViewer;
extern uint8_t Basic_DeliveryServer;
extern uint8_t Basic_ZEMServer;
extern uint8_t Basic_ToolBox;
extern int32_t Basic_ToolBoxX, Basic_ToolBoxY, Basic_ToolBoxW, Basic_ToolBoxH;
extern int32_t Basic_DeliveryMirror, Basic_DeliveryClip, Basic_DeliveryVideoMon, Basic_DeliveryWebCam;
extern uint8_t Basic_ReverseWheel;
extern int32_t Basic_WheelSpeed;
// Resolution-menu filter bounds: W width, H height, R refresh rate; N
// ordinary, D HiDPI modes; L lower, H upper bound.
extern int32_t Basic_ResMenuWNL, Basic_ResMenuWNH, Basic_ResMenuHNL, Basic_ResMenuHNH;
extern int32_t Basic_ResMenuRNL, Basic_ResMenuRNH, Basic_ResMenuWDL, Basic_ResMenuWDH;
extern int32_t Basic_ResMenuHDL, Basic_ResMenuHDH, Basic_ResMenuRDL, Basic_ResMenuRDH;
extern int32_t Basic_ResMenuDepthSel;
extern uint8_t Basic_ClipViewerF;

// ---- Mirror_: the magnifier ----
extern int32_t Mirror_Ratio;
extern int32_t Mirror_FPSMode;
extern int32_t Mirror_Mode;
extern uint8_t Mirror_Pointer;
extern uint8_t Mirror_Top;
extern uint8_t Mirror_Position;
extern uint8_t Mirror_Shadow;
extern uint8_t Mirror_HiDPICapture;
extern uint8_t Mirror_HiDPIDisp;
extern uint8_t Mirror_WorkSpace;
extern int32_t Mirror_Next;
extern int32_t Mirror_CurPos;
// The eight saved magnifier positions and whether each is valid.
extern int32_t Mirror_X[kMirrorPositions], Mirror_Y[kMirrorPositions];
extern int32_t Mirror_W[kMirrorPositions], Mirror_H[kMirrorPositions];
extern uint8_t Mirror_V[kMirrorPositions];

// ---- Effect_: click effects; index 0 left, 1 right, 2 middle button, 3 the
// shortcut effect (keys Effect_L.., Effect_R.., Effect_C.., Effect_S..) ----
extern uint8_t Effect_On[4];
extern int32_t Effect_Color[4];
extern int32_t Effect_Speed[4];
extern int32_t Effect_Size[4];

// ---- Keyboard_: the on-screen keyboard ----
extern uint8_t Keyboard_Kana;
extern uint8_t Keyboard_Option;
extern uint8_t Keyboard_Repeat;
extern uint8_t Keyboard_Hold;
extern uint8_t Keyboard_Release;
extern uint8_t Keyboard_Workspace;
extern uint8_t Keyboard_Highlight;

// ---- ClipViewer_: the clip viewer ----
extern int32_t ClipViewer_DispMode;
extern float ClipViewer_DispRatio;
extern uint8_t ClipViewer_AutoUpdate;

// ---- Equalizer_: the sound-input monitor ----
extern int32_t Equalizer_Sel;
// Ten band gains (32 Hz .. 16 kHz) and the boost, in 0.1 dB.
extern int16_t Equalizer_DB[kEqualizerValues];
extern int32_t Equalizer_AutoVol;
extern int32_t Equalizer_Stereo;

// ---- Servers ----
extern tagServerSetting g_ServerSetting;
// The remote capture's parameters (DeliveryLinks.h).
extern tagRemoteCapParam g_RemoteCapParam;
// Handling of a client address on neither list, and the two lists.
extern int32_t WebServer_AllowDenyMode;
extern int32_t WebServer_AllowIPAddrNum;
extern int32_t WebServer_DenyIPAddrNum;
extern uint32_t WebServer_AllowIPAddr[kServerAddrMax];
extern uint32_t WebServer_DenyIPAddr[kServerAddrMax];

// ---- Displays ----
// Entries of the current display-mode catalog. The marks of the resolution
// menu are written back only for these entries; until the display table
// fills the catalog it is 0 and every stored mark is kept as it is.
extern int g_DisplayModeInfoNum;
// The display-mode catalog: per active display its identity, name, EDID,
// current mode and usable modes, deduplicated and sorted; with the smallest
// and largest depth code of each display's usable modes.
extern tagDisplayModeInfo g_DisplayModeInfo[kDisplayMax];
extern uint32_t g_DisplayDepthMin[kDisplayMax];
extern uint32_t g_DisplayDepthMax[kDisplayMax];
// The display table (entry 0 the main display, n + 1 display number n).
extern tagDisplayTableItem g_DisplayTable[kDisplayMax + 1];
extern int g_DisplayTableNum;
// Displays the program switched off, in that order; never stored.
extern tagDisableDisplayItem g_DisableDisplay[kDisplayMax];
extern int g_DisableDisplayNum;
// Displays whose stored custom modes were offered to them during this run
// (display ids); a screen change offers them to the others only, so a mode
// the user took away with another tool stays away until the next launch.
extern uint32_t g_CustomModesApplied[kDisplayMax];
extern int g_CustomModesAppliedNum;

// ---- The controller ----
class AppDelegate;
// The one controller, set first thing at launch and cleared when it goes;
// other code reaches the controller through it.
extern AppDelegate* g_AppDelegate;
// Serialises creating, feeding and deleting the delivery server; guards the
// magnifier's surfaces. Both made at launch by the controller, closed when
// it goes.
extern HANDLE g_DeliveryMutex;
extern HANDLE g_MirrorMutex;
// Set while the index of the running recording is rewritten; the status
// menu stays disabled until the rewrite ends (the controller's dataFlushEnd).
extern std::atomic<bool> g_DataFlushing;

// ---- The magnifier's hot keys ----
// When the magnifier was last opened or closed by its hot key (whole
// seconds); a full-screen magnifier ignores the key for 2 seconds after.
extern int64_t g_MirrorToggleTime;
// Set by the clip hot key; the magnifier's capture takes it and writes the
// next picture to the clip viewer.
extern std::atomic<bool> g_MirrorClipRequest;
// Left and top of the magnifier's source area in the captured display's
// pixels (-1 before the first picture): the capture thread writes them at
// every picture, the main thread reads them.
extern std::atomic<int32_t> g_MirrorAreaLeft;
extern std::atomic<int32_t> g_MirrorAreaTop;

void ScrenvoGlobalsInit();
void ScrenvoGlobalsShutdown();

}  // namespace screnvo
