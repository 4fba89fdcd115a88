/*
 * Holds the storage for the program-wide settings, display tables and magnifier values, and puts
 * them back to their starting state on request. ScrenvoGlobalsInit drives the whole reset:
 * ClearAll zeroes the plain data, the on-screen keyboard resets its own state, then the run-time
 * values and hot-key tables are set, with initShortcut last. The reset writes plain variables
 * without a lock, so it has to run while no other thread uses them. The controller pointer, the
 * two mutex handles and g_RemoteCapParam keep their values through it.
 */
#include "ScrenvoGlobals.h"

#include <cstring>

#include "ScreenKeyTable.h"

namespace screnvo {

// A new setting needs its definition here, an extern in the header and a line in ClearAll. Without
// the last, a value from an earlier run would survive the next ScrenvoGlobalsInit.
int32_t Basic_Setup{};
uint8_t Basic_Shortcut{};
uint8_t Basic_Mirror{};
uint8_t Basic_MirrorF{};
uint8_t Basic_Effect{};
int32_t Basic_MirrorX{};
int32_t Basic_MirrorY{};
int32_t Basic_MirrorW{};
int32_t Basic_MirrorH{};
int32_t Basic_ClipViewerX{};
int32_t Basic_ClipViewerY{};
int32_t Basic_ClipViewerW{};
int32_t Basic_ClipViewerH{};
// Three parallel arrays: index i in each belongs to the same catalog entry, so a mark has to be
// moved or changed together with its vendor and product.
int32_t Basic_MarkResNo[kMarkDisplays]{};
int32_t Basic_MarkVendor[kMarkDisplays]{};
int32_t Basic_MarkProduct[kMarkDisplays]{};
uint8_t Basic_ScreenKey{};
uint8_t Basic_RecMon{};
char Basic_RecMonDevName[128]{};
char Basic_RecMonInDevName[128]{};
uint8_t Basic_RecVideoMon{};
uint8_t Basic_RecVideoF{};
int32_t Basic_RecVideoX{};
int32_t Basic_RecVideoY{};
int32_t Basic_RecVideoW{};
int32_t Basic_RecVideoH{};
uint8_t Basic_WebCamera{};
int32_t Basic_WindowBkType{};
int32_t Basic_CustomBkColor{};
uint8_t Basic_DisableAppNap{};
uint8_t Basic_UseLibrary{};
uint8_t Basic_SleepOff{};
uint8_t Basic_AppNapOff{};
uint8_t Basic_UseMouseButton{};
int32_t Basic_Button4Flags{};
int32_t Basic_Button5Flags{};
int32_t Basic_Button4Keycode{};
int32_t Basic_Button5Keycode{};
uint8_t Basic_ClipViewer{};
uint8_t Basic_DeliveryServer{};
uint8_t Basic_ZEMServer{};
uint8_t Basic_ToolBox{};
int32_t Basic_ToolBoxX{};
int32_t Basic_ToolBoxY{};
int32_t Basic_ToolBoxW{};
int32_t Basic_ToolBoxH{};
int32_t Basic_DeliveryMirror{};
int32_t Basic_DeliveryClip{};
int32_t Basic_DeliveryVideoMon{};
int32_t Basic_DeliveryWebCam{};
uint8_t Basic_ReverseWheel{};
int32_t Basic_WheelSpeed{};
int32_t Basic_ResMenuWNL{};
int32_t Basic_ResMenuWNH{};
int32_t Basic_ResMenuHNL{};
int32_t Basic_ResMenuHNH{};
int32_t Basic_ResMenuRNL{};
int32_t Basic_ResMenuRNH{};
int32_t Basic_ResMenuWDL{};
int32_t Basic_ResMenuWDH{};
int32_t Basic_ResMenuHDL{};
int32_t Basic_ResMenuHDH{};
int32_t Basic_ResMenuRDL{};
int32_t Basic_ResMenuRDH{};
int32_t Basic_ResMenuDepthSel{};
uint8_t Basic_ClipViewerF{};
int32_t Mirror_Ratio{};
int32_t Mirror_FPSMode{};
int32_t Mirror_Mode{};
uint8_t Mirror_Pointer{};
uint8_t Mirror_Top{};
uint8_t Mirror_Position{};
uint8_t Mirror_Shadow{};
uint8_t Mirror_HiDPICapture{};
uint8_t Mirror_HiDPIDisp{};
uint8_t Mirror_WorkSpace{};
int32_t Mirror_Next{};
int32_t Mirror_CurPos{};
int32_t Mirror_X[kMirrorPositions]{};
int32_t Mirror_Y[kMirrorPositions]{};
int32_t Mirror_W[kMirrorPositions]{};
int32_t Mirror_H[kMirrorPositions]{};
uint8_t Mirror_V[kMirrorPositions]{};
// The four arrays share one index: Effect_On[2], Effect_Color[2], Effect_Speed[2] and
// Effect_Size[2] together describe the middle button's effect.
uint8_t Effect_On[4]{};
int32_t Effect_Color[4]{};
int32_t Effect_Speed[4]{};
int32_t Effect_Size[4]{};
uint8_t Keyboard_Kana{};
uint8_t Keyboard_Option{};
uint8_t Keyboard_Repeat{};
uint8_t Keyboard_Hold{};
uint8_t Keyboard_Release{};
uint8_t Keyboard_Workspace{};
uint8_t Keyboard_Highlight{};
int32_t ClipViewer_DispMode{};
float ClipViewer_DispRatio{};
uint8_t ClipViewer_AutoUpdate{};
int32_t Equalizer_Sel{};
int16_t Equalizer_DB[kEqualizerValues]{};
int32_t Equalizer_AutoVol{};
int32_t Equalizer_Stereo{};
tagServerSetting g_ServerSetting{};
// ClearAll does not touch this record; it is zero at program start and afterwards keeps whatever
// was last written to it.
tagRemoteCapParam g_RemoteCapParam{};
int32_t WebServer_AllowDenyMode{};
int32_t WebServer_AllowIPAddrNum{};
int32_t WebServer_DenyIPAddrNum{};
uint32_t WebServer_AllowIPAddr[kServerAddrMax]{};
uint32_t WebServer_DenyIPAddr[kServerAddrMax]{};
int g_DisplayModeInfoNum{};
tagDisplayModeInfo g_DisplayModeInfo[kDisplayMax]{};
uint32_t g_DisplayDepthMin[kDisplayMax]{};
uint32_t g_DisplayDepthMax[kDisplayMax]{};
// One entry more than there can be displays, because entry 0 is taken by the main display: display
// number 0 sits in entry 1, and number kDisplayMax - 1 in the last entry, kDisplayMax.
tagDisplayTableItem g_DisplayTable[kDisplayMax + 1]{};
int g_DisplayTableNum{};
tagDisableDisplayItem g_DisableDisplay[kDisplayMax]{};
int g_DisableDisplayNum{};
uint32_t g_CustomModesApplied[kDisplayMax]{};
int g_CustomModesAppliedNum{};

namespace {

// Every variable back to zero: the state before the settings are read.
void ClearAll()
{
    Basic_Setup = {};
    Basic_Shortcut = {};
    Basic_Mirror = {};
    Basic_MirrorF = {};
    Basic_Effect = {};
    Basic_MirrorX = {};
    Basic_MirrorY = {};
    Basic_MirrorW = {};
    Basic_MirrorH = {};
    Basic_ClipViewerX = {};
    Basic_ClipViewerY = {};
    Basic_ClipViewerW = {};
    Basic_ClipViewerH = {};
    // An array cannot be assigned with = {}, so arrays are cleared by memset. sizeof sees the
    // whole array here, 16 values of 4 bytes or 64 bytes; through a pointer it would give only the
    // pointer's size.
    memset(&Basic_MarkResNo, 0, sizeof(Basic_MarkResNo));
    memset(&Basic_MarkVendor, 0, sizeof(Basic_MarkVendor));
    memset(&Basic_MarkProduct, 0, sizeof(Basic_MarkProduct));
    Basic_ScreenKey = {};
    Basic_RecMon = {};
    memset(&Basic_RecMonDevName, 0, sizeof(Basic_RecMonDevName));
    memset(&Basic_RecMonInDevName, 0, sizeof(Basic_RecMonInDevName));
    Basic_RecVideoMon = {};
    Basic_RecVideoF = {};
    Basic_RecVideoX = {};
    Basic_RecVideoY = {};
    Basic_RecVideoW = {};
    Basic_RecVideoH = {};
    Basic_WebCamera = {};
    Basic_WindowBkType = {};
    Basic_CustomBkColor = {};
    Basic_DisableAppNap = {};
    Basic_UseLibrary = {};
    Basic_SleepOff = {};
    Basic_AppNapOff = {};
    Basic_UseMouseButton = {};
    Basic_Button4Flags = {};
    Basic_Button5Flags = {};
    Basic_Button4Keycode = {};
    Basic_Button5Keycode = {};
    Basic_ClipViewer = {};
    Basic_DeliveryServer = {};
    Basic_ZEMServer = {};
    Basic_ToolBox = {};
    Basic_ToolBoxX = {};
    Basic_ToolBoxY = {};
    Basic_ToolBoxW = {};
    Basic_ToolBoxH = {};
    Basic_DeliveryMirror = {};
    Basic_DeliveryClip = {};
    Basic_DeliveryVideoMon = {};
    Basic_DeliveryWebCam = {};
    Basic_ReverseWheel = {};
    Basic_WheelSpeed = {};
    Basic_ResMenuWNL = {};
    Basic_ResMenuWNH = {};
    Basic_ResMenuHNL = {};
    Basic_ResMenuHNH = {};
    Basic_ResMenuRNL = {};
    Basic_ResMenuRNH = {};
    Basic_ResMenuWDL = {};
    Basic_ResMenuWDH = {};
    Basic_ResMenuHDL = {};
    Basic_ResMenuHDH = {};
    Basic_ResMenuRDL = {};
    Basic_ResMenuRDH = {};
    Basic_ResMenuDepthSel = {};
    Basic_ClipViewerF = {};
    Mirror_Ratio = {};
    Mirror_FPSMode = {};
    Mirror_Mode = {};
    Mirror_Pointer = {};
    Mirror_Top = {};
    Mirror_Position = {};
    Mirror_Shadow = {};
    Mirror_HiDPICapture = {};
    Mirror_HiDPIDisp = {};
    Mirror_WorkSpace = {};
    Mirror_Next = {};
    Mirror_CurPos = {};
    memset(&Mirror_X, 0, sizeof(Mirror_X));
    memset(&Mirror_Y, 0, sizeof(Mirror_Y));
    memset(&Mirror_W, 0, sizeof(Mirror_W));
    memset(&Mirror_H, 0, sizeof(Mirror_H));
    // Zero marks all eight saved positions as not valid, so the zeroed coordinates above do not
    // count as positions the user saved.
    memset(&Mirror_V, 0, sizeof(Mirror_V));
    memset(&Effect_On, 0, sizeof(Effect_On));
    memset(&Effect_Color, 0, sizeof(Effect_Color));
    memset(&Effect_Speed, 0, sizeof(Effect_Speed));
    memset(&Effect_Size, 0, sizeof(Effect_Size));
    Keyboard_Kana = {};
    Keyboard_Option = {};
    Keyboard_Repeat = {};
    Keyboard_Hold = {};
    Keyboard_Release = {};
    Keyboard_Workspace = {};
    Keyboard_Highlight = {};
    ClipViewer_DispMode = {};
    ClipViewer_DispRatio = {};
    ClipViewer_AutoUpdate = {};
    Equalizer_Sel = {};
    // The values are in 0.1 dB, so 15 would be 1.5 dB and zero leaves every band and the boost at
    // 0 dB.
    memset(&Equalizer_DB, 0, sizeof(Equalizer_DB));
    Equalizer_AutoVol = {};
    Equalizer_Stereo = {};
    // Clears the record in place. This holds only while the record stays plain data: a member with
    // a constructor, such as a std::string, must not be overwritten with zero bytes.
    memset(&g_ServerSetting, 0, sizeof(g_ServerSetting));
    WebServer_AllowDenyMode = {};
    WebServer_AllowIPAddrNum = {};
    WebServer_DenyIPAddrNum = {};
    memset(&WebServer_AllowIPAddr, 0, sizeof(WebServer_AllowIPAddr));
    memset(&WebServer_DenyIPAddr, 0, sizeof(WebServer_DenyIPAddr));
    g_DisplayModeInfoNum = {};
    memset(&g_DisplayModeInfo, 0, sizeof(g_DisplayModeInfo));
    memset(&g_DisplayDepthMin, 0, sizeof(g_DisplayDepthMin));
    memset(&g_DisplayDepthMax, 0, sizeof(g_DisplayDepthMax));
    memset(&g_DisplayTable, 0, sizeof(g_DisplayTable));
    g_DisplayTableNum = {};
    memset(&g_DisableDisplay, 0, sizeof(g_DisableDisplay));
    g_DisableDisplayNum = {};
    memset(&g_CustomModesApplied, 0, sizeof(g_CustomModesApplied));
    // With the list empty, every display again counts as not yet offered its custom modes, as at a
    // fresh launch.
    g_CustomModesAppliedNum = {};
}

}  // namespace

// ScrenvoGlobalsInit leaves this pointer and the two handles below alone. They belong to the
// controller, and nulling a handle in a repeated reset would lose a mutex that is still open.
AppDelegate* g_AppDelegate = nullptr;
HANDLE g_DeliveryMutex = nullptr;  // the delivery server's creation, feeding and deletion
HANDLE g_MirrorMutex = nullptr;    // the magnifier's surfaces
std::atomic<bool> g_DataFlushing{false};
int64_t g_MirrorToggleTime = 0;
std::atomic<bool> g_MirrorClipRequest{false};
// Zero is a real pixel position, so -1 has to stand for no picture yet.
std::atomic<int32_t> g_MirrorAreaLeft{-1};
std::atomic<int32_t> g_MirrorAreaTop{-1};

void ScrenvoGlobalsInit()
{
    ClearAll();
    // The on-screen keyboard's key states and kana mode.
    ResetScreenKeyboardState();
    g_DataFlushing = false;
    g_MirrorToggleTime = 0;
    g_MirrorClipRequest = false;
    // These two start at -1 and not at zero, which is why they are set here and not in ClearAll.
    g_MirrorAreaLeft = -1;
    g_MirrorAreaTop = -1;
    // The counts and the tables are emptied together, so no count can refer to entries that have
    // been wiped.
    g_ShortcutResNum = 0;
    g_ShortcutScriptNum = 0;
    g_ShortcutSystemNum = 0;
    memset(g_ShortcutRes, 0, sizeof(g_ShortcutRes));
    memset(g_ShortcutScript, 0, sizeof(g_ShortcutScript));
    memset(g_ShortcutSystem, 0, sizeof(g_ShortcutSystem));
    // Has to follow the clearing above, which would otherwise wipe the built-in hot keys it fills
    // in.
    initShortcut();
}

// Changes no variable: the settings stay readable after it, and only another ScrenvoGlobalsInit
// resets them.
void ScrenvoGlobalsShutdown()
{
    // Nothing here owns a resource yet; the parts that attach threads,
    // windows or servers release them here, newest first.
}

}  // namespace screnvo
