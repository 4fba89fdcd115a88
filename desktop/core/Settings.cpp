/*
 * Keeps the program's settings in memory and their keys in a store in step through one table of
 * rows, each naming a key, a conversion, the address of a field and its default. The constructor
 * builds the table, and reading, saving, listing and setting by key then walk the same rows, so a
 * new setting normally needs just a new row. The normal shortcut table is the exception and has
 * its own code in each of these paths. Row order matters: a count has to be read before the
 * entries it bounds. After reading, corrections that depend on more than one key are applied, and
 * then copies are published for other threads.
 */
#include "Settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "DesktopFolder.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"
#include "StrUtil.h"
#include "Tools.h"

namespace screnvo {

// Storage conventions: how a value in memory is written and read back.
enum class Conv : uint8_t {
    // The switch forms store 1 and 2, so a stored 0 differs from both. The conversions part ways
    // over 0 and an absent key: B and B2 take them as off, BPlus and B0 as on.
    B,            // written 2/1; on when stored 2 or more; absent off
    BPlus,        // written 2/1; off exactly when stored 1; absent on
    B0,           // written 2/1; on when stored 0 or 2; absent on
    B2,           // written 2/1; on exactly when stored 2
    Flag01,       // written 1/0; on when stored above 0
    OneIfOne,     // written unchanged; 1 exactly when stored 1, else 0
    I,            // unchanged; absent reads the default
    // Differs from IPlus1Below for negative stored values: a stored -4 reads as -5 here and as the
    // default there. A field of -1 is stored as 0 and therefore comes back as the default.
    IPlus1,       // written plus 1; stored 0 (absent) reads the default
    IPlus1Below,  // written plus 1; stored below 1 (absent) reads the default
    K,            // written plus 65536; stored below 65536 reads the default
    D,            // double
    F,            // float
    FWhole,       // written as a float, read back as its whole part
    Ratio100,     // float written as trunc(value x 100) in single precision, read /100
    S,            // text in a fixed buffer, cut on a character boundary
};

enum class Kind : uint8_t { U8, I16, U16, I32, U32, F32, F64, Text };

// One setting, or one family of settings with numbered keys. The row holds raw addresses, so the
// records it points into must stay where they are for as long as the row is used; a copied row
// points at the same field.
struct SettingsRow {
    std::string key;
    Conv conv = Conv::I;
    Kind kind = Kind::I32;
    void* base = nullptr;      // the value of entry 0
    size_t stride = 0;         // bytes from one entry to the next
    size_t size = 0;           // text buffer bytes
    int entries = 0;           // 0: one plain key; else key + index for 0..entries-1
    // A pointer rather than a number, because the count is itself a setting and changes after the
    // rows are built.
    int* count = nullptr;      // entries in use; written ones beyond it are removed
    int removeTo = -1;         // last index removed on writing
    bool catalogOnly = false;  // written only for the current display catalog
    bool addressList = false;  // the servers' address lists (see ForEachRow)
    bool zeroReadsDefault = false;
    double def = 0;
    std::string text;
    // With the initial 1 and 0 the range is empty, which InRange takes as no limit at all.
    double lo = 1;
    double hi = 0;  // lo > hi: no range
};

namespace {

// Picks the kind from the field's own C++ type, so a row cannot disagree with the field it points
// to. A type that has no kind stops the build at the static_assert.
template <class T>
constexpr Kind KindOf()
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return Kind::U8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return Kind::I16;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return Kind::U16;
    else if constexpr (std::is_same_v<T, int32_t>)
        return Kind::I32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return Kind::U32;
    else if constexpr (std::is_same_v<T, float>)
        return Kind::F32;
    else {
        static_assert(std::is_same_v<T, double>);
        return Kind::F64;
    }
}

// Takes the field by reference and keeps its address, so the argument must be a lasting field and
// not a temporary copy.
template <class T>
SettingsRow Num(const char* key, Conv conv, T& var, double def = 0)
{
    SettingsRow r;
    r.key = key;
    r.conv = conv;
    r.kind = KindOf<T>();
    r.base = &var;
    r.def = def;
    return r;
}

// The array reference lets the compiler supply the buffer size, so the limit used when storing
// follows the declaration; a plain char pointer would not compile here.
template <size_t N>
SettingsRow Text(const char* key, char (&buf)[N], std::string def)
{
    SettingsRow r;
    r.key = key;
    r.conv = Conv::S;
    r.kind = Kind::Text;
    r.base = buf;
    r.size = N;
    r.text = std::move(def);
    return r;
}

// A value outside the bounds is replaced by the default on reading, not moved to the nearest
// bound: a stored WebServer_PortNo of 70000 reads as 8080. Both bounds are allowed values.
SettingsRow Ranged(SettingsRow r, double lo, double hi)
{
    r.lo = lo;
    r.hi = hi;
    return r;
}

// An indexed family: key + i for the entries of an array or a table whose
// field `var` of entry 0 is given, `stride` bytes apart.
SettingsRow Family(SettingsRow r, size_t stride, int entries, int* count = nullptr, int removeTo = -1)
{
    r.stride = stride;
    r.entries = entries;
    r.count = count;
    r.removeTo = removeTo;
    return r;
}

// A mark per display-catalog entry: read for every entry, written only for
// the entries of the current catalog, so the marks of a display that is
// not attached now stay as stored.
SettingsRow OnCatalog(SettingsRow r)
{
    r = Family(r, sizeof(int32_t), kMarkDisplays);
    r.catalogOnly = true;
    return r;
}

// A value of the servers' address lists, which the connection checks append
// to under their lock.
SettingsRow AddressList(SettingsRow r)
{
    r.addressList = true;
    return r;
}

// For integer rows where 0 is no usable value: ReadField then treats a stored 0 like an absent
// key.
SettingsRow ZeroIsDefault(SettingsRow r)
{
    r.zeroReadsDefault = true;
    return r;
}

// Makes the key from the group and field names, so SV(B, Basic, Mirror) gives "Basic_Mirror" for
// g_Screnvo.Basic.Mirror. Renaming such a field therefore renames its stored key, and values saved
// under the former name are no longer found. The ## drops the comma when no default is given.
#define SV(conv, group, field, ...) Num(#group "_" #field, Conv::conv, g_Screnvo.group.field, ##__VA_ARGS__)

// Widens to 64 bits so that the full unsigned 32-bit range and the additions in WriteInteger fit.
// Float and double fields lose their fraction here.
int64_t LoadInt(const void* at, Kind kind)
{
    switch (kind) {
    case Kind::U8: return *static_cast<const uint8_t*>(at);
    case Kind::I16: return *static_cast<const int16_t*>(at);
    case Kind::U16: return *static_cast<const uint16_t*>(at);
    case Kind::I32: return *static_cast<const int32_t*>(at);
    case Kind::U32: return *static_cast<const uint32_t*>(at);
    case Kind::F32: return static_cast<int64_t>(*static_cast<const float*>(at));
    case Kind::F64: return static_cast<int64_t>(*static_cast<const double*>(at));
    case Kind::Text: break;
    }
    return 0;
}

// Stores an integer into the field, keeping the low bits a narrow field holds.
void StoreInt(void* at, Kind kind, int64_t v)
{
    // A value too large for a narrow field wraps instead of failing: 300 put into a uint8_t leaves
    // 44.
    switch (kind) {
    case Kind::U8: *static_cast<uint8_t*>(at) = static_cast<uint8_t>(v); break;
    case Kind::I16: *static_cast<int16_t*>(at) = static_cast<int16_t>(v); break;
    case Kind::U16: *static_cast<uint16_t*>(at) = static_cast<uint16_t>(v); break;
    case Kind::I32: *static_cast<int32_t*>(at) = static_cast<int32_t>(v); break;
    case Kind::U32: *static_cast<uint32_t*>(at) = static_cast<uint32_t>(v); break;
    case Kind::F32: *static_cast<float*>(at) = static_cast<float>(v); break;
    case Kind::F64: *static_cast<double*>(at) = static_cast<double>(v); break;
    case Kind::Text: break;
    }
}

// The text cut to the buffer minus one byte, on a character boundary.
void StoreText(void* at, size_t size, const std::string& text)
{
    char* dst = static_cast<char*>(at);
    std::string bounded = text.substr(0, size);  // no more than the cut can keep
    // The field is a C string, so text after an embedded NUL could never be read back; cutting
    // there keeps the length test below honest.
    size_t nul = bounded.find('\0');
    if (nul != std::string::npos) bounded.resize(nul);
    // Strictly less leaves room for the terminator: with a 64-byte buffer, 63 bytes are copied
    // whole, while 64 go on to the cut below.
    if (bounded.size() < size) {
        memcpy(dst, bounded.c_str(), bounded.size() + 1);
        return;
    }
    StrSubCopyUTF8(bounded.c_str(), 0, static_cast<int>(size) - 2, dst);
}

// A stored integer fits the field: the unsigned 32-bit form only for an
// unsigned field.
bool FitsField(Kind kind, int64_t v)
{
    // Decides whether a stored number counts as readable at all. It tests the stored form, before
    // any plus 1 or plus 65536 is taken off, and does not look at the narrower limits of 8-bit and
    // 16-bit fields.
    if (kind == Kind::U32) return IsStoredIntRange(v);
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// What a stored integer (ok false: absent or unreadable) reads as.
double ReadInteger(Conv conv, bool ok, int64_t v, double def)
{
    // Values that ReadField could not use arrive with ok false, so each case also settles what an
    // absent key means. The switch conversions ignore def; their answer for an absent key is built
    // into the case.
    switch (conv) {
    case Conv::B: return ok && v >= 2 ? 1 : 0;
    case Conv::BPlus: return ok && v == 1 ? 0 : 1;
    case Conv::B0: return !ok || v == 0 || v == 2 ? 1 : 0;
    case Conv::B2: return ok && v == 2 ? 1 : 0;
    case Conv::Flag01: return ok && v > 0 ? 1 : 0;
    case Conv::OneIfOne: return ok && v == 1 ? 1 : 0;
    case Conv::I: return ok ? static_cast<double>(v) : def;
    // The added 1 tells a real 0 from nothing stored: a RecMode_Volume of 0 is stored as 1 and
    // reads 0, while a stored 0 reads the default 100.
    case Conv::IPlus1: return ok && v != 0 ? static_cast<double>(v - 1) : def;
    case Conv::IPlus1Below: return ok && v >= 1 ? static_cast<double>(v - 1) : def;
    // The offset works as a mark that the value was written on purpose: WebServer_UseRemote 1 is
    // stored as 65537, and a bare 1 is below 65536 and reads the default 0.
    case Conv::K: return ok && v >= 65536 ? static_cast<double>(v - 65536) : def;
    case Conv::Ratio100: return ok ? static_cast<double>(static_cast<float>(v) / 100.0f) : def;
    default: break;
    }
    // Reached for the text and floating-point conversions, which ReadField handles before it would
    // call this function.
    return def;
}

// The counterpart of ReadInteger; change the two together or saved values will shift on the next
// start. Ratio100 is not scaled here, as WriteField does that itself.
int64_t WriteInteger(Conv conv, int64_t v)
{
    switch (conv) {
    case Conv::B:
    case Conv::BPlus:
    case Conv::B0:
    // The four can share one written form because 2 reads as on and 1 as off under each of their
    // reading rules.
    case Conv::B2: return v != 0 ? 2 : 1;
    case Conv::Flag01: return v != 0 ? 1 : 0;
    case Conv::IPlus1:
    case Conv::IPlus1Below: return v + 1;
    case Conv::K: return v + 65536;
    default: return v;
    }
}

// A NaN fails any real range, since both comparisons are false, but passes a row without one;
// ReadField tests for finite values first.
bool InRange(const SettingsRow& r, double v) { return r.lo > r.hi || (v >= r.lo && v <= r.hi); }

// to_chars without a precision gives the shortest text that reads back as the same value, and it
// does not depend on the locale's decimal sign. 64 bytes are ample for that form, so the result
// code is not looked at.
std::string ShortestText(double v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, res.ptr);
}

std::string ShortestText(float v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, res.ptr);
}

// The built-in default of a normal shortcut field, by its key family.
constexpr const char* kNormalKeys[3] = {"Shortcut_NormalModeKey", "Shortcut_NormalKeyCode", "Shortcut_NormalEnable"};

// The rows in the order the settings are read and written.
std::vector<SettingsRow> BuildRows(tagRecMode& rm, tagWebCam& wc)
{
    // The folders are looked up once, when the rows are built, and become part of the default
    // texts; a folder that moves later does not change these defaults.
    const std::string desktop = DesktopFolder();
    const std::string home = HomeFolder();
    const std::string library = home + "/ZEMLibrary";
    tagServerSetting& ss = g_Screnvo.Server.Setting;
    std::vector<SettingsRow> t;
    // The four button values come before Basic_UseMouseButton, which may
    // reset them (readFixups).
    t = {
        SV(IPlus1Below, Basic, Setup),
        SV(B, Basic, Shortcut),
        SV(B, Basic, Mirror),
        SV(B, Basic, MirrorF),
        SV(B, Basic, Effect),
        SV(I, Basic, MirrorX),
        SV(I, Basic, MirrorY),
        SV(I, Basic, MirrorW),
        SV(I, Basic, MirrorH),
        SV(I, Basic, ClipViewerX),
        SV(I, Basic, ClipViewerY),
        SV(I, Basic, ClipViewerW),
        SV(I, Basic, ClipViewerH),
        OnCatalog(Num("Basic_MarkResNo", Conv::IPlus1, g_Screnvo.Basic.MarkResNo[0], -1)),
        OnCatalog(Num("Basic_MarkVendor", Conv::I, g_Screnvo.Basic.MarkVendor[0])),
        OnCatalog(Num("Basic_MarkProduct", Conv::I, g_Screnvo.Basic.MarkProduct[0])),
        SV(B, Basic, ScreenKey),
        SV(B, Basic, RecMon),
        Text("Basic_RecMonDevName", g_Screnvo.Basic.RecMonDevName, " "),
        Text("Basic_RecMonInDevName", g_Screnvo.Basic.RecMonInDevName, " "),
        SV(B, Basic, RecVideoMon),
        SV(B, Basic, RecVideoF),
        SV(I, Basic, RecVideoX),
        SV(I, Basic, RecVideoY),
        SV(I, Basic, RecVideoW),
        SV(I, Basic, RecVideoH),
        SV(B, Basic, WebCamera),
        SV(I, Basic, WindowBkType),
        SV(I, Basic, CustomBkColor),
        SV(B, Basic, DisableAppNap),
        SV(B, Basic, UseLibrary),
        SV(B, Basic, SleepOff),
        SV(B, Basic, AppNapOff),
        SV(I, Basic, Button4Flags, 0x100000),
        SV(I, Basic, Button5Flags, 0x100000),
        SV(I, Basic, Button4Keycode, 30),
        SV(I, Basic, Button5Keycode, 42),
        SV(B, Basic, UseMouseButton),
        SV(B, Basic, ClipViewer),
        SV(B, Basic, DeliveryServer),
        SV(B, Basic, ZEMServer),
        SV(B, Basic, ToolBox),
        SV(I, Basic, ToolBoxX),
        SV(I, Basic, ToolBoxY),
        SV(I, Basic, ToolBoxW),
        SV(I, Basic, ToolBoxH),
        Ranged(SV(I, Basic, DeliveryMirror), 1, 8),
        Ranged(SV(I, Basic, DeliveryClip), 1, 8),
        Ranged(SV(I, Basic, DeliveryVideoMon), 1, 8),
        Ranged(SV(I, Basic, DeliveryWebCam), 1, 8),
        SV(B, Basic, ReverseWheel),
        SV(I, Basic, WheelSpeed),
        SV(IPlus1Below, Basic, ResMenuWNL),
        SV(IPlus1Below, Basic, ResMenuWNH, 9999),
        SV(IPlus1Below, Basic, ResMenuHNL),
        SV(IPlus1Below, Basic, ResMenuHNH, 9999),
        SV(IPlus1Below, Basic, ResMenuRNL),
        SV(IPlus1Below, Basic, ResMenuRNH, 9999),
        SV(IPlus1Below, Basic, ResMenuWDL),
        SV(IPlus1Below, Basic, ResMenuWDH, 9999),
        SV(IPlus1Below, Basic, ResMenuHDL),
        SV(IPlus1Below, Basic, ResMenuHDH, 9999),
        SV(IPlus1Below, Basic, ResMenuRDL),
        SV(IPlus1Below, Basic, ResMenuRDH, 9999),
        SV(IPlus1Below, Basic, ResMenuDepthSel),
        SV(B, Basic, ClipViewerF),

        SV(IPlus1Below, Mirror, Ratio, 5),
        SV(IPlus1Below, Mirror, FPSMode),
        SV(IPlus1Below, Mirror, Mode),
        SV(BPlus, Mirror, Pointer),
        SV(BPlus, Mirror, Top),
        SV(BPlus, Mirror, Position),
        SV(BPlus, Mirror, Shadow),
        SV(BPlus, Mirror, HiDPICapture),
        SV(BPlus, Mirror, HiDPIDisp),
        SV(BPlus, Mirror, WorkSpace),
        SV(I, Mirror, Next),
        SV(I, Mirror, CurPos),
        Family(Num("Mirror_X", Conv::I, g_Screnvo.Mirror.X[0]), sizeof(int32_t), kMirrorPositions),
        Family(Num("Mirror_Y", Conv::I, g_Screnvo.Mirror.Y[0]), sizeof(int32_t), kMirrorPositions),
        Family(Num("Mirror_W", Conv::I, g_Screnvo.Mirror.W[0], 128), sizeof(int32_t), kMirrorPositions),
        Family(Num("Mirror_H", Conv::I, g_Screnvo.Mirror.H[0], 128), sizeof(int32_t), kMirrorPositions),
        // Read as stored minus 1; an absent flag resets its whole position (readFixups).
        Family(Num("Mirror_V", Conv::IPlus1Below, g_Screnvo.Mirror.V[0]), sizeof(uint8_t), kMirrorPositions),
    };
    // These four arrays run in parallel, and their position is also the index into the Effect
    // fields. Position 3 gives "Effect_SColor" with default 2, "Effect_SSpeed" with 0 and
    // "Effect_SSize" with 4, so a reordering has to touch all four and would still move the fields
    // under other keys.
    static const char* const kEffectKinds[4] = {"L", "R", "C", "S"};
    static const double kColor[4] = {1, 6, 4, 2};
    static const double kSpeed[4] = {2, 2, 2, 0};
    static const double kSize[4] = {2, 2, 2, 4};
    for (int k = 0; k < 4; ++k) {
        std::string p = std::string("Effect_") + kEffectKinds[k];
        t.push_back(Num((p + "On").c_str(), Conv::BPlus, g_Screnvo.Effect.On[k]));
        t.push_back(Num((p + "Color").c_str(), Conv::IPlus1Below, g_Screnvo.Effect.Color[k], kColor[k]));
        t.push_back(Num((p + "Speed").c_str(), Conv::IPlus1Below, g_Screnvo.Effect.Speed[k], kSpeed[k]));
        t.push_back(Num((p + "Size").c_str(), Conv::IPlus1Below, g_Screnvo.Effect.Size[k], kSize[k]));
    }
    // The rows are put together in pieces because those made in loops must keep their place in the
    // order. ResNum, ScriptNum and SystemNum stand in this piece, well before the entries they
    // bound.
    std::vector<SettingsRow> rest = {
        SV(B, Keyboard, Kana),
        SV(B, Keyboard, Option),
        SV(BPlus, Keyboard, Repeat),
        SV(BPlus, Keyboard, Hold),
        SV(BPlus, Keyboard, Release),
        SV(BPlus, Keyboard, Workspace),
        SV(B, Keyboard, Highlight),

        // The normal table has its own reading and writing (readNormalShortcuts).
        Ranged(Num("Shortcut_ResNum", Conv::I, g_Screnvo.Shortcut.ResNum), 0, kShortcutTableMax),
        Ranged(Num("Shortcut_ScriptNum", Conv::I, g_Screnvo.Shortcut.ScriptNum), 0, kShortcutTableMax),
        Ranged(Num("Shortcut_SystemNum", Conv::I, g_Screnvo.Shortcut.SystemNum), 0, kShortcutTableMax),

        Num("RecMode_DisplayNo", Conv::I, rm.displayno),
        Num("RecMode_AreaSet", Conv::B, rm.areaset),
        Ranged(Num("RecMode_FrameRate", Conv::D, rm.framerate, 30.0), std::numeric_limits<double>::denorm_min(),
               std::numeric_limits<double>::max()),
        Num("RecMode_Quality", Conv::IPlus1, rm.quality, 90),
        Num("RecMode_Cursor", Conv::BPlus, rm.cursor),
        Num("RecMode_Audio", Conv::BPlus, rm.audio),
        Text("RecMode_CurAudioName", rm.curaudioname, "----"),
        Num("RecMode_BoostRatio", Conv::IPlus1, rm.boostratio, 1),
        Num("RecMode_Volume", Conv::IPlus1, rm.volume, 100),
        Num("RecMode_HiDPI", Conv::B, rm.hidpi),
        Num("RecMode_IconBlink", Conv::BPlus, rm.iconblink),
        Num("RecMode_IconText", Conv::B, rm.icontext),
        Num("RecMode_OutRes", Conv::B, rm.outres),
        Num("RecMode_OutWidth", Conv::IPlus1, rm.outwidth, 854),
        Num("RecMode_OutHeight", Conv::IPlus1, rm.outheight, 480),
        Num("RecMode_TimeLimit", Conv::B, rm.timelimit),
        Num("RecMode_LimitSleep", Conv::B, rm.limitsleep),
        Num("RecMode_LimitSec", Conv::IPlus1, rm.limitsec, 60),
        Num("RecMode_SizeLimit", Conv::B, rm.sizelimit),
        // The options dialog offers 0.01 to 999: anything else is damage.
        Ranged(Num("RecMode_LimitSize", Conv::D, rm.limitsize, 10.0), 0.01, 999),
        Text("RecMode_Path", rm.path, desktop + "/Screnvo.mp4"),
        Num("RecMode_AddDate", Conv::B, rm.adddate),
        Num("RecMode_ZEMOut", Conv::B, rm.zemout),
        Num("RecMode_ZEMType", Conv::IPlus1, rm.zemtype, 2),
        Num("RecMode_ZEM3", Conv::B, rm.zem3),
        Num("RecMode_ADPCM", Conv::B, rm.adpcm),
        Num("RecMode_OnlyPreview", Conv::B, rm.onlypreview),
        Num("RecMode_ExcludeMonitor", Conv::B, rm.excludemonitor),
        Num("RecMode_Loop", Conv::B, rm.limitloop),
        Num("RecMode_DelOld", Conv::BPlus, rm.deloldfile),
        ZeroIsDefault(Num("RecMode_MaxFileNum", Conv::I, rm.maxfilenum, 2)),

        SV(I, ClipViewer, DispMode),
        SV(Ratio100, ClipViewer, DispRatio, 1.0),
        SV(IPlus1, ClipViewer, AutoUpdate, 1),

        Text("WebCam_CurDevName", wc.curdevname, "----"),
        Text("WebCam_CurVideoName", wc.curvideoname, "----"),
        Num("WebCam_Telop", Conv::B, wc.telop),
        Num("WebCam_FPS", Conv::B, wc.fps),
        Num("WebCam_MaxFPS", Conv::IPlus1, wc.maxfps, 15),
        Num("WebCam_Audio", Conv::BPlus, wc.audio),
        Text("WebCam_CurAudioName", wc.curaudioname, "----"),
        Num("WebCam_BoostRatio", Conv::IPlus1, wc.boostratio, 1),
        Num("WebCam_Volume", Conv::IPlus1, wc.volume, 100),
        Text("WebCam_Path", wc.path, desktop + "/ScrenvoCam"),
        Num("WebCam_PathDate", Conv::B, wc.pathdate),

        SV(IPlus1, Equalizer, Sel),
    };
    t.insert(t.end(), rest.begin(), rest.end());
    rest.clear();
    // The order is that of the DB array, with Boost as its last element. The list must name as
    // many values as the array holds: a missing name would be a null pointer when the key is put
    // together below.
    static const char* const kBands[kEqualizerValues] = {"32", "64", "125", "250", "500",  "1k",
                                                         "2k", "4k", "8k",  "16k", "Boost"};
    for (int b = 0; b < kEqualizerValues; ++b) {
        t.push_back(Num((std::string("Equalizer_DB") + kBands[b]).c_str(), Conv::I, g_Screnvo.Equalizer.DB[b]));
    }
    // These three keys begin with Server_ while their neighbours begin with WebServer_. They are
    // the names in the store, so evening them out would lose the saved values.
    static const char* const kPicKeys[3] = {"Server_PicType", "Server_PicRatio", "Server_Polling"};
    rest = {
        SV(IPlus1, Equalizer, AutoVol),
        SV(IPlus1, Equalizer, Stereo),

        Ranged(Num("WebServer_PortNo", Conv::I, ss.portno, 8080), 1, 65535),
        Num("WebServer_StartDlg", Conv::B0, ss.startdlg),
        Num("WebServer_IPCheck", Conv::B0, ss.ipcheck),
        Num("WebServer_AudioFreqType", Conv::IPlus1, ss.audiofreqtype, 1),
        Num("WebServer_AudioAdpcm", Conv::B0, ss.audioadpcm),
        Num("WebServer_AudioMono", Conv::B2, ss.audiomono),
        Family(Num(kPicKeys[0], Conv::OneIfOne, ss.pictype[0]), sizeof(uint32_t), kServerPicChannels),
        // 10 % is the smallest size the server dialog offers.
        Family(Ranged(Num(kPicKeys[1], Conv::I, ss.picratio[0], 100), 10, 100), sizeof(uint32_t), kServerPicChannels),
        Family(Ranged(Num(kPicKeys[2], Conv::I, ss.polling[0], 33), 1, 10000), sizeof(uint32_t), kServerPicChannels),
        Num("WebServer_UseWebFolder", Conv::Flag01, ss.usewebfolder),
        Text("WebServer_WebFolderPath", ss.webfolderpath, desktop),
        Num("WebServer_UseUploader", Conv::Flag01, ss.useuploader),
        Text("WebServer_UploaderPath", ss.uploaderpath, DefaultUploadFolder()),
        Ranged(Num("Linux/WebServer_UploadLimitMB", Conv::I, ss.uploadlimitmb, 4096), 1, 1 << 20),
        Num("WebServer_UseZEMWebServer", Conv::Flag01, ss.usezemwebserver),
        Text("WebServer_ZEMWebServerPath", ss.zemwebserverpath, library),
        Num("WebServer_ZEMWebServerQuality", Conv::K, ss.zemwebserverquality, 50),
        Num("WebServer_ZEMWebServerAdpcm", Conv::K, ss.zemwebserveradpcm, 1),
        Num("WebServer_ZEMWebServerNoRotate", Conv::K, ss.zemwebservernorotate),
        Num("WebServer_UseRemote", Conv::K, ss.useremote),
        Num("WebServer_RemoteOption", Conv::K, ss.remoteoption),
        Num("WebServer_RemoteIAudio", Conv::K, ss.remoteiaudio),
        Num("WebServer_UseStartDlg", Conv::IPlus1, ss.usestartdlg),
        Num("WebServer_DisableRotate", Conv::IPlus1, ss.disablerotate),
        Text("WebServer_LibFolderPath", ss.libfolderpath, library),
        Ranged(Num("ZEMServer_PortNo", Conv::I, ss.zemserverportno, 55655), 1, 65535),
        Text("ZEMServer_Name", ss.zemservername, ComputerName()),
        Text("ZEMServer_Community", ss.zemservercommunity, "ZEMPlayer"),
    };
    t.insert(t.end(), rest.begin(), rest.end());
    // Names and defaults go by position, and that position is the index into ss.option. PlaySpeed
    // has the default 3 and is written as 4, as IPlus1 adds 1.
    static const char* const kOptions[kServerOptions] = {"PlaySpeed", "Resolution",  "FrameRate",  "Aspect",
                                                         "PlayNext",  "AudioEffect", "AutoVolume", "Stereo",
                                                         "Equalizer", "Booster"};
    static const double kOptionDefaults[kServerOptions] = {3, 0, 0, 0, 1, 1, 0, 0, 0, 6};
    for (int o = 0; o < kServerOptions; ++o) {
        t.push_back(Num((std::string("ZEMWebServerOption_") + kOptions[o]).c_str(), Conv::IPlus1, ss.option[o],
                        kOptionDefaults[o]));
    }
    // The address-list rows must stay next to each other, since ForEachRow holds the lock over one
    // unbroken run of them; a row put in between would split the run and let a count change before
    // its entries are handled. The counts come first so that the entries are read against the new
    // count.
    rest = {
        AddressList(Num("WebServer_AllowDenyMode", Conv::I, g_Screnvo.Server.AllowDenyMode)),
        AddressList(Ranged(Num("WebServer_AllowIPAddrNum", Conv::I, g_Screnvo.Server.AllowIPAddrNum), 0,
                           kServerAddrMax)),
        AddressList(Ranged(Num("WebServer_DenyIPAddrNum", Conv::I, g_Screnvo.Server.DenyIPAddrNum), 0, kServerAddrMax)),
        AddressList(Family(Num("WebServer_AllowIPAddr", Conv::I, g_Screnvo.Server.AllowIPAddr[0]), sizeof(uint32_t),
                           kServerAddrMax, &g_Screnvo.Server.AllowIPAddrNum, kServerAddrMax - 1)),
        AddressList(Family(Num("WebServer_DenyIPAddr", Conv::I, g_Screnvo.Server.DenyIPAddr[0]), sizeof(uint32_t),
                           kServerAddrMax, &g_Screnvo.Server.DenyIPAddrNum, kServerAddrMax - 1)),
    };
    t.insert(t.end(), rest.begin(), rest.end());

    // Resolution, script and system shortcuts: the entries in use, and the
    // stale ones of a shortened table removed.
    constexpr int kLast = kShortcutTableMax - 1;
    // Each family below gives the field of entry 0 and the size of the whole record as its stride.
    // Shortcut_ResWidth2 is thus found at the address of Res[0].width plus two records.
    tagShortCutResDef& r0 = g_Screnvo.Shortcut.Res[0];
    const size_t rs = sizeof(tagShortCutResDef);
    int* rn = &g_Screnvo.Shortcut.ResNum;
    tagShortCutScript& s0 = g_Screnvo.Shortcut.Script[0];
    const size_t scs = sizeof(tagShortCutScript);
    int* sn = &g_Screnvo.Shortcut.ScriptNum;
    tagShortCutSystemDef& y0 = g_Screnvo.Shortcut.System[0];
    const size_t ys = sizeof(tagShortCutSystemDef);
    int* yn = &g_Screnvo.Shortcut.SystemNum;
    // Saving with three resolution shortcuts writes indexes 0 to 2 of each Res family and removes
    // index 3 up to kLast, so a shortened table leaves no old entries behind.
    rest = {
        Family(Num("Shortcut_ResModeKey", Conv::I, r0.def.modekey), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResKeyCode", Conv::I, r0.def.keycode), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResEnable", Conv::I, r0.def.enable), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResVenderId", Conv::I, r0.vendorid), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResProductId", Conv::I, r0.productid), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResWidth", Conv::I, r0.width), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResHeight", Conv::I, r0.height), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResFreq", Conv::I, r0.freq), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResDepth", Conv::I, r0.depth), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResDensity", Conv::FWhole, r0.density), rs, kShortcutTableMax, rn, kLast),
        Family(Num("Shortcut_ResFlags", Conv::I, r0.flags), rs, kShortcutTableMax, rn, kLast),
        Family(Text("Shortcut_ScriptName", s0.def.name, ""), scs, kShortcutTableMax, sn, kLast),
        Family(Num("Shortcut_ScriptModeKey", Conv::I, s0.def.modekey), scs, kShortcutTableMax, sn, kLast),
        Family(Num("Shortcut_ScriptKeyCode", Conv::I, s0.def.keycode), scs, kShortcutTableMax, sn, kLast),
        Family(Num("Shortcut_ScriptEnable", Conv::I, s0.def.enable), scs, kShortcutTableMax, sn, kLast),
        Family(Num("Shortcut_ScriptAdmin", Conv::I, s0.admin), scs, kShortcutTableMax, sn, kLast),
        Family(Text("Shortcut_ScriptText", s0.text, ""), scs, kShortcutTableMax, sn, kLast),
        Family(Text("Shortcut_SystemName", y0.name, ""), ys, kShortcutTableMax, yn, kLast),
        Family(Num("Shortcut_SystemModeKey", Conv::I, y0.modekey), ys, kShortcutTableMax, yn, kLast),
        Family(Num("Shortcut_SystemKeyCode", Conv::I, y0.keycode), ys, kShortcutTableMax, yn, kLast),
    };
    t.insert(t.end(), rest.begin(), rest.end());
    return t;
}

// The index is plain decimal without padding, and a row with entries 0 has no index at all. set
// depends on this exact form when it compares keys.
std::string KeyOf(const SettingsRow& r, int index) { return r.entries == 0 ? r.key : r.key + std::to_string(index); }

// Counts in bytes, hence the char pointer. The index is not checked, so callers keep it below
// entries; plain rows use index 0.
void* FieldOf(const SettingsRow& r, int index)
{
    return static_cast<char*>(r.base) + r.stride * static_cast<size_t>(index);
}

// Runs fn on every row in order; the rows of the address lists together
// under the lock the connection checks append under, so that a count and
// its entries are read or written as one.
template <class Rows, class F>
void ForEachRow(Rows& rows, const F& fn)
{
    // The loop has no step of its own: i moves on either in the single-row branch or inside the
    // locked callback.
    for (size_t i = 0; i < rows.size();) {
        if (!rows[i].addressList) {
            fn(rows[i++]);
            continue;
        }
        // Finds the end of the run first, so that the lock is taken once for the whole run and not
        // once per row. The callback changes i by reference, which is how the outer loop gets past
        // these rows.
        size_t end = i;
        while (end < rows.size() && rows[end].addressList) ++end;
        DeliveryServer_WithAddressLists([&] {
            for (; i < end; ++i) fn(rows[i]);
        });
    }
}

// Indexes of the entries in use (read, written, listed).
int EntriesInUse(const SettingsRow& r)
{
    // A plain row counts as one entry, and a family without a count uses its whole array. The
    // clamp keeps a count that is out of bounds, for instance one set by key, from leading past
    // the table.
    if (r.entries == 0) return 1;
    if (r.count == nullptr) return r.entries;
    return std::clamp(*r.count, 0, r.entries);
}

// Leaves a usable value in the field on each path: a key that is absent, unreadable or out of
// range ends in a default and not in an error. Text, floating-point and integer conversions take
// separate ways through it.
void ReadField(const IDefaultsStore& store, const SettingsRow& r, int index)
{
    const std::string key = KeyOf(r, index);
    void* at = FieldOf(r, index);
    if (r.conv == Conv::S) {
        std::string s;
        // An absent key puts the default text in the buffer, and both texts go through the same
        // cut, so a long default path is bounded too.
        StoreText(at, r.size, store.getString(key, s) ? s : r.text);
        return;
    }
    if (r.conv == Conv::D || r.conv == Conv::F || r.conv == Conv::FWhole) {
        double v = 0;
        float f = 0;
        bool ok = r.conv == Conv::D ? store.getDouble(key, v) : store.getFloat(key, f);
        // The range is checked on the value as it will be kept: for FWhole a stored 2.75 has
        // already become 2 at this point.
        if (r.conv != Conv::D) v = r.conv == Conv::FWhole ? std::trunc(f) : f;
        // The finite test is needed for rows without a range, where InRange would let a NaN or an
        // infinity through.
        if (!ok || !std::isfinite(v) || !InRange(r, v)) v = r.def;
        // The else branch writes eight bytes, so a row with one of these conversions must point at
        // a float or a double.
        if (r.kind == Kind::F32)
            *static_cast<float*>(at) = static_cast<float>(v);
        else
            *static_cast<double*>(at) = v;
        return;
    }
    int64_t stored = 0;
    // A number that does not fit is treated as absent, so it follows the conversion's rule for
    // that: a BPlus switch turns on and an IPlus1 value takes its default.
    bool ok = store.getInt(key, stored) && FitsField(r.kind, stored);
    if (ok && r.zeroReadsDefault && stored == 0) ok = false;
    double v = ReadInteger(r.conv, ok, stored, r.def);
    // The bounds apply to the converted value, not to the stored one, so a row's range is given in
    // the units the program uses.
    if (!InRange(r, v)) v = r.def;
    // Ratio100 gives fractions, so a float field takes v directly: a stored 75 reads as 0.75,
    // which the integer way would cut to 0.
    if (r.kind == Kind::F32)
        *static_cast<float*>(at) = static_cast<float>(v);
    else
        StoreInt(at, r.kind, static_cast<int64_t>(v));
}

void WriteField(IDefaultsStore& store, const SettingsRow& r, int index)
{
    const std::string key = KeyOf(r, index);
    const void* at = FieldOf(r, index);
    switch (r.conv) {
    case Conv::S: {
        // Bounded by the buffer size, so a field without a terminator is saved up to its end and
        // no further.
        const char* text = static_cast<const char*>(at);
        store.setString(key, std::string(text, strnlen(text, r.size)));
        return;
    }
    // The field is read by conversion here, not by kind, so a D row must point at a double, and an
    // F or FWhole row at a float.
    case Conv::D: store.setDouble(key, *static_cast<const double*>(at)); return;
    case Conv::F:
    case Conv::FWhole: store.setFloat(key, *static_cast<const float*>(at)); return;
    case Conv::Ratio100: {
        // In single precision, as the dialogs compute it: 0.9f x 100 is 90,
        // where the double product of 0.9f would give 89.
        float scaled = *static_cast<const float*>(at) * 100.0f;
        // Must come before the cast, since turning a NaN or a number too large for the target into
        // an integer is undefined. Such a ratio is saved as 100, meaning 1.0, and the 2e9 limit
        // keeps the number within what FitsField accepts on reading.
        if (!std::isfinite(scaled) || std::fabs(scaled) > 2e9f) scaled = 100.0f;
        store.setInt(key, static_cast<int64_t>(std::trunc(scaled)));
        return;
    }
    default: break;
    }
    store.setInt(key, WriteInteger(r.conv, LoadInt(at, r.kind)));
}

// Shows the value as the program holds it, not its stored form: a quality of 90 gives "90"
// although the store holds 91. SetFieldText takes the same form.
std::string FieldText(const SettingsRow& r, int index)
{
    const void* at = FieldOf(r, index);
    switch (r.kind) {
    case Kind::Text: {
        const char* text = static_cast<const char*>(at);
        return std::string(text, strnlen(text, r.size));
    }
    case Kind::F32: return ShortestText(*static_cast<const float*>(at));
    case Kind::F64: return ShortestText(*static_cast<const double*>(at));
    default: return std::to_string(LoadInt(at, r.kind));
    }
}

// Works on the value in memory, so none of the storage conversions apply. Numbers that cannot be
// parsed leave the field as it was and give false; text is accepted at any length and cut to its
// buffer.
bool SetFieldText(const SettingsRow& r, int index, const std::string& text)
{
    void* at = FieldOf(r, index);
    if (r.kind == Kind::Text) {
        StoreText(at, r.size, text);
        return true;
    }
    if (r.kind == Kind::F32 || r.kind == Kind::F64) {
        double v = 0;
        if (!ParseStoredDouble(text, v)) return false;
        if (r.kind == Kind::F32)
            *static_cast<float*>(at) = static_cast<float>(v);
        else
            *static_cast<double*>(at) = v;
        return true;
    }
    int64_t v = 0;
    if (!ParseStoredInt(text, v)) return false;
    StoreInt(at, r.kind, v);
    return true;
}

}  // namespace

// The rows take addresses inside m_RecMode and m_WebCam, which ties them to this object's place in
// memory. No row is read yet, so initConfig has to run before the fields hold stored settings; the
// suspend command alone is published at once.
SettingsStore::SettingsStore(IDefaultsStore& store) : m_Store(store)
{
    m_Rows = BuildRows(m_RecMode, m_WebCam);
    publishSuspendCommand();
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::initConfig()
{
    // Registered for the file layer, never written to the store.
    m_Registered["CacheDataAgressively"] = "1";
    // Read apart from the rows, but still before them and before anything is published.
    readNormalShortcuts();
    ForEachRow(m_Rows, [this](const SettingsRow& r) {
        // Asked for at each row's turn and not in advance, because the count may have been read by
        // an earlier row of this same pass.
        const int n = EntriesInUse(r);
        for (int i = 0; i < n; ++i) ReadField(m_Store, r, i);
    });
    // Has to follow the rows, since it overwrites some of the values they have just read.
    readFixups();
    PublishEqualizer();
    PublishRecSwitches();
    PublishRecTarget(m_RecMode);
    publishSuspendCommand();
}

// Returns a copy, so the caller's string stays the same when a new command is published.
std::string SettingsStore::suspendCommand() const { return *m_SuspendCommand.Get(); }

// Starts from the built-in command, which stands unless the store supplies another. The key has no
// row, so dump and keys do not list it and saveConfig does not write it.
void SettingsStore::publishSuspendCommand()
{
    std::string command = "systemctl suspend";
    m_Store.getString("Linux/SuspendCommand", command);
    m_SuspendCommand.Publish(command);
}

void SettingsStore::readFixups()
{
    int64_t v = 0;
    // Without the switch ever stored, the buttons type their default keys.
    if (!m_Store.getInt("Basic_UseMouseButton", v) || v == 0) {
        // A saved switch is stored as 1 or 2, so after a save the button values read by the rows
        // stand, even while the switch is off.
        g_Screnvo.Basic.Button4Flags = 0x100000;
        g_Screnvo.Basic.Button5Flags = 0x100000;
        g_Screnvo.Basic.Button4Keycode = 30;
        g_Screnvo.Basic.Button5Keycode = 42;
    }
    for (int i = 0; i < kMirrorPositions; ++i) {
        // Goes by what is stored and not by the field, because a V of 0 is a valid saved state: it
        // is stored as 1, passes this test and keeps its position and size.
        if (m_Store.getInt("Mirror_V" + std::to_string(i), v) && v >= 1) continue;
        g_Screnvo.Mirror.X[i] = 0;
        g_Screnvo.Mirror.Y[i] = 0;
        g_Screnvo.Mirror.W[i] = 128;
        g_Screnvo.Mirror.H[i] = 128;
        // Among the reset positions, the first alone gets its flag set; the others start at 0.
        g_Screnvo.Mirror.V[i] = i == 0 ? 1 : 0;
    }
}

void SettingsStore::readNormalShortcuts()
{
    if (m_HotKeyClear) m_HotKeyClear();
    int64_t stored = 0;
    // A count that is absent, negative or above kShortcutNormalFirst becomes 0, and 0 leads to the
    // complete built-in table below instead of a partly read one.
    const int normal = m_Store.getInt("Shortcut_NormalNum", stored) && stored >= 0 && stored <= kShortcutNormalFirst
                           ? static_cast<int>(stored)
                           : 0;
    if (normal == 0) {
        initShortcut();
        return;
    }
    auto readEntry = [this](int i) {
        tagShorcutNormalDef& e = g_Screnvo.Shortcut.Normal[i];
        const tagShorcutNormalDef& d = g_ShortcutDefault[i];
        // Names come from the built-in table and are not stored; the store supplies modifiers, key
        // code and enable flag, each of which falls back to its own default when absent.
        memcpy(e.name, d.name, sizeof(e.name));
        int64_t v = 0;
        const std::string n = std::to_string(i);
        e.modekey = m_Store.getInt(kNormalKeys[0] + n, v) ? static_cast<uint32_t>(v) : d.modekey;
        e.keycode = m_Store.getInt(kNormalKeys[1] + n, v) && FitsField(Kind::I32, v) ? static_cast<int32_t>(v)
                                                                                     : d.keycode;
        e.enable = m_Store.getInt(kNormalKeys[2] + n, v) ? static_cast<uint8_t>(v) : d.enable;
    };
    for (int i = 0; i < normal; ++i) readEntry(i);
    // The second group starts out as defaults and is then overwritten for as many entries as the
    // store has, so a store with fewer of them still gives a filled group.
    for (int i = kShortcutNormalFirst; i < kShortcutNormalMax; ++i) g_Screnvo.Shortcut.Normal[i] = g_ShortcutDefault[i];
    int64_t ext = 0;
    // The spelling of this key is the one used in writing, listing and setting as well, so it has
    // to stay the same in all four places.
    if (!m_Store.getInt("Shortcut_NormaExtlNum", ext) || ext < 0 || ext > kShortcutNormalMax - kShortcutNormalFirst)
        ext = 0;
    for (int i = 0; i < ext; ++i) readEntry(kShortcutNormalFirst + i);
    g_Screnvo.Shortcut.NormalNum = normal + kShortcutNormalMax - kShortcutNormalFirst;
}

void SettingsStore::writeNormalShortcuts()
{
    // The clamp bounds both the loop below and the number saved, whatever value the table's count
    // has taken.
    const int count = std::clamp(g_Screnvo.Shortcut.NormalNum, 0, kShortcutNormalMax);
    if (count <= kShortcutNormalFirst) {
        m_Store.setInt("Shortcut_NormalNum", count);
    } else {
        m_Store.setInt("Shortcut_NormalNum", kShortcutNormalFirst);
        m_Store.setInt("Shortcut_NormaExtlNum", kShortcutNormalMax - kShortcutNormalFirst);
    }
    // The index runs straight on from the first group into the second, matching the reading side,
    // which starts the second group at kShortcutNormalFirst.
    for (int i = 0; i < count; ++i) {
        const tagShorcutNormalDef& e = g_Screnvo.Shortcut.Normal[i];
        const std::string n = std::to_string(i);
        m_Store.setInt(kNormalKeys[0] + n, e.modekey);
        m_Store.setInt(kNormalKeys[1] + n, e.keycode);
        m_Store.setInt(kNormalKeys[2] + n, e.enable);
    }
}

// Puts the settings into the store first and then syncs it once; the result comes from that sync
// alone. The fields in memory are the same after a failure, so saving can be tried again.
bool SettingsStore::saveConfig()
{
    // The camera window edits its own copy; without one, the record as
    // loaded is written back rather than zeros over the user's settings.
    if (m_WebCamera != nullptr) m_WebCamera->getWebCam(m_WebCam);
    writeNormalShortcuts();
    ForEachRow(m_Rows, [this](const SettingsRow& r) {
        if (r.entries == 0) {
            WriteField(m_Store, r, 0);
            return;
        }
        // For the display marks the number of entries comes from the current catalog, not from a
        // count field. Their removeTo stays at -1, so the keys beyond it are left alone.
        const int n = r.catalogOnly ? std::clamp(g_Screnvo.Displays.ModeInfoNum, 0, r.entries) : EntriesInUse(r);
        for (int i = 0; i < n; ++i) WriteField(m_Store, r, i);
        // Starts at the first index not written, so with n of 0 the keys of the whole family are
        // removed.
        if (r.removeTo >= 0) {
            for (int i = n; i <= r.removeTo; ++i) m_Store.remove(KeyOf(r, i));
        }
    });
    publishSuspendCommand();
    std::string error;
    if (!m_Store.sync(error)) {
        fprintf(stderr, "Screnvo: settings not saved: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Empties the store but not the fields in memory, so a later saveConfig would write the present
// values back. Publishing again makes the suspend command follow the emptied store.
void SettingsStore::deleteAllConfigItem()
{
    m_Store.removeAll();
    publishSuspendCommand();
}

// Leaves value untouched when the key is not registered.
bool SettingsStore::registeredDefault(const std::string& key, std::string& value) const
{
    auto it = m_Registered.find(key);
    if (it == m_Registered.end()) return false;
    value = it->second;
    return true;
}

// Lists the values in memory, which may differ from the store until the next save. The shortcut
// table comes first, followed by the rows in table order.
std::vector<std::pair<std::string, std::string>> SettingsStore::dump(const std::string& prefix) const
{
    std::vector<std::pair<std::string, std::string>> out;
    auto add = [&](const std::string& key, const std::string& value) {
        // An empty prefix matches every key, and a key shorter than the prefix never matches.
        if (key.compare(0, prefix.size(), prefix) == 0) out.emplace_back(key, value);
    };
    const int count = std::clamp(g_Screnvo.Shortcut.NormalNum, 0, kShortcutNormalMax);
    // Splits the one count into the two stored ones: a count two above kShortcutNormalFirst is
    // listed as kShortcutNormalFirst and 2.
    add("Shortcut_NormalNum", std::to_string(std::min(count, kShortcutNormalFirst)));
    add("Shortcut_NormaExtlNum", std::to_string(std::max(count - kShortcutNormalFirst, 0)));
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        add(kNormalKeys[0] + n, std::to_string(g_Screnvo.Shortcut.Normal[i].modekey));
        add(kNormalKeys[1] + n, std::to_string(g_Screnvo.Shortcut.Normal[i].keycode));
        add(kNormalKeys[2] + n, std::to_string(g_Screnvo.Shortcut.Normal[i].enable));
    }
    ForEachRow(m_Rows, [&add](const SettingsRow& r) {
        const int n = EntriesInUse(r);
        for (int i = 0; i < n; ++i) add(KeyOf(r, i), FieldText(r, i));
    });
    return out;
}

// Describes each key that set accepts for a row or a normal shortcut entry, with its type letter
// and bounds. The bounds are chosen so that a value within them survives being written and read
// again, which is why several are tighter than the field's type.
std::vector<SettingsStore::KeyInfo> SettingsStore::keys() const
{
    constexpr double kI32Min = std::numeric_limits<int32_t>::min();
    constexpr double kI32Max = std::numeric_limits<int32_t>::max();
    std::vector<KeyInfo> out;
    // Goes through the whole table, not just the entries in use, unlike dump.
    for (int i = 0; i < kShortcutNormalMax; ++i) {
        const std::string n = std::to_string(i);
        out.push_back({kNormalKeys[0] + n, 'i', 0, std::numeric_limits<uint32_t>::max(), 0});
        out.push_back({kNormalKeys[1] + n, 'i', kI32Min, kI32Max, 0});
        out.push_back({kNormalKeys[2] + n, 'i', 0, 255, 0});
    }
    for (const SettingsRow& r : m_Rows) {
        KeyInfo info{r.key, 'i', 0, 0, 0};
        // The 32-bit signed limits are the starting point and stay for kinds the switch does not
        // name.
        double kindMin = kI32Min;
        double kindMax = kI32Max;
        switch (r.kind) {
        case Kind::U8: kindMin = 0, kindMax = 255; break;
        case Kind::I16: kindMin = -32768, kindMax = 32767; break;
        case Kind::U16: kindMin = 0, kindMax = 65535; break;
        case Kind::U32: kindMin = 0, kindMax = std::numeric_limits<uint32_t>::max(); break;
        default: break;
        }
        const bool ranged = r.lo <= r.hi;
        switch (r.conv) {
        case Conv::B:
        case Conv::BPlus:
        case Conv::B0:
        case Conv::B2:
        case Conv::Flag01:
        case Conv::OneIfOne: info.type = 'b', info.hi = 1; break;
        case Conv::S: info.type = 's', info.size = r.size; break;
        case Conv::D:
            info.type = 'd';
            // A row without a range still gets finite bounds, as ReadField would turn an infinity
            // into the default.
            info.lo = ranged ? r.lo : -1e300;
            info.hi = ranged ? r.hi : 1e300;
            break;
        case Conv::F: info.type = 'f', info.lo = -1e30, info.hi = 1e30; break;
        // Whole numbers and hundredths that a float holds exactly.
        case Conv::FWhole: info.type = 'w', info.lo = -1e6, info.hi = 1e6; break;
        case Conv::Ratio100: info.type = 'r', info.lo = -1e3, info.hi = 1e3; break;
        case Conv::I:
            info.lo = ranged ? r.lo : kindMin;
            info.hi = ranged ? r.hi : kindMax;
            // A stored 0 would come back as the default here, so the smallest value that survives
            // is 1.
            if (r.zeroReadsDefault) info.lo = std::max(info.lo, 1.0);
            break;
        // Stored plus one: -1 would store 0, which reads the default.
        case Conv::IPlus1:
        // The stored number is one higher and must still pass FitsField, so the largest 32-bit
        // value is left out. For a uint8_t field the limit stays 255, stored as 256.
        case Conv::IPlus1Below: info.hi = std::min(kindMax, kI32Max - 1); break;
        // Leaves room for the 65536 added on writing; a larger value would pass the 32-bit limit
        // and be taken as absent on reading.
        case Conv::K: info.hi = std::min(kindMax, kI32Max - 65536); break;
        }
        // A plain row has entries 0 but still stands for one key. Type and bounds are shared by
        // the family, so just the key changes from one turn to the next.
        for (int i = 0; i < std::max(r.entries, 1); ++i) {
            info.key = KeyOf(r, i);
            out.push_back(info);
        }
    }
    return out;
}

// Tries the rows first, then the two shortcut counts and the shortcut entries. It changes memory
// only; the store gets the value at the next saveConfig. False means an unknown key or a value
// that cannot be parsed.
bool SettingsStore::set(const std::string& key, const std::string& value)
{
    // A value set by key reaches the threads that read published copies.
    auto published = [this](bool ok) {
        // Publishes after each attempt on a row, without working out which copy the key belongs
        // to; after a failed one the fields are unchanged.
        PublishEqualizer();
        PublishRecSwitches();
        PublishRecTarget(m_RecMode);
        return ok;
    };
    auto setField = [&published](const SettingsRow& r, int index, const std::string& text) {
        bool ok = false;
        // Wrapped in a lambda so that the same write can run directly or under the address-list
        // lock; the result comes back through ok.
        const auto write = [&] { ok = SetFieldText(r, index, text); };
        if (r.addressList)
            DeliveryServer_WithAddressLists(write);
        else
            write();
        return published(ok);
    };
    for (const SettingsRow& r : m_Rows) {
        if (key.compare(0, r.key.size(), r.key) != 0) continue;
        if (r.entries == 0) {
            // The prefix test alone would take "Basic_MirrorX" for "Basic_Mirror", so a plain key
            // must also match in length; otherwise the search goes on to the later rows.
            if (key.size() == r.key.size()) return setField(r, 0, value);
            continue;
        }
        int64_t index = -1;
        // The bounds are tested before the cast to int. Building the key again and comparing it
        // admits one spelling per entry, so "Mirror_X03" is not taken for "Mirror_X3".
        if (!ParseStoredInt(key.substr(r.key.size()), index) || index < 0 || index >= r.entries ||
            KeyOf(r, static_cast<int>(index)) != key)
            continue;
        return setField(r, static_cast<int>(index), value);
    }
    // From here on the keys take whole numbers, so the value is parsed once, before the key is
    // known to exist.
    int64_t v = 0;
    if (!ParseStoredInt(value, v)) return false;
    if (key == "Shortcut_NormalNum" || key == "Shortcut_NormaExtlNum") {
        // The table's count, as the two keys describe it.
        const int ext = std::max(g_Screnvo.Shortcut.NormalNum - kShortcutNormalFirst, 0);
        // Changing one part keeps the other: with 2 entries in the second group, setting
        // Shortcut_NormalNum to 5 gives 7 before the clamp.
        const int normal = std::min(g_Screnvo.Shortcut.NormalNum, kShortcutNormalFirst);
        g_Screnvo.Shortcut.NormalNum = key == "Shortcut_NormalNum" ? static_cast<int>(v) + ext
                                                                   : normal + static_cast<int>(v);
        g_Screnvo.Shortcut.NormalNum = std::clamp(g_Screnvo.Shortcut.NormalNum, 0, kShortcutNormalMax);
        return true;
    }
    // The position in kNormalKeys tells which member is set: 0 the modifiers, 1 the key code, 2
    // the enable flag. The index may be any entry of the table, whether in use or not.
    for (int f = 0; f < 3; ++f) {
        const std::string family = kNormalKeys[f];
        int64_t index = -1;
        if (key.compare(0, family.size(), family) != 0 || !ParseStoredInt(key.substr(family.size()), index) ||
            index < 0 || index >= kShortcutNormalMax)
            continue;
        tagShorcutNormalDef& e = g_Screnvo.Shortcut.Normal[index];
        if (f == 0)
            e.modekey = static_cast<uint32_t>(v);
        else if (f == 1)
            e.keycode = static_cast<int32_t>(v);
        else
            e.enable = static_cast<uint8_t>(v);
        return true;
    }
    return false;
}

}  // namespace screnvo
