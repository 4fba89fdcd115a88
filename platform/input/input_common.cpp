// Key positions, the modifier plan of posted keys and the process-wide
// layer.

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "InputDetail.h"
#include "InputLayer.h"

namespace zem::input {

namespace {

// Translates between virtual key codes, XKB key names and X keycodes, and works out the events,
// modifier bits, keysyms and wheel clicks to send. The key name joins the two constant tables: a
// virtual code gives a name, and the name gives an evdev keycode. KeyTable keeps the result in
// both directions, so posting a key and reporting a raw one can each use a direct index. The
// remaining helpers compute from their arguments alone, and the only mutable global is the
// process-wide layer, created on demand under its mutex.
struct KeyPosition {
    int macCode;
    const char* name;
};

// Virtual key code -> XKB key name. The codes are positions on the
// keyboard: 42 is the key left of Return on the home row's end (a backslash
// on ANSI boards, "]" on JIS ones), 93 and 94 the keys only JIS boards have.
constexpr KeyPosition kPositions[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},   {6, "AB01"},
    {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {10, "LSGT"},  {11, "AB05"},  {12, "AD01"},  {13, "AD02"},
    {14, "AD03"},  {15, "AD04"},  {16, "AD06"},  {17, "AD05"},  {18, "AE01"},  {19, "AE02"},  {20, "AE03"},
    {21, "AE04"},  {22, "AE06"},  {23, "AE05"},  {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},
    {28, "AE08"},  {29, "AE10"},  {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},
    {35, "AD10"},  {36, "RTRN"},  {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},
    {42, "BKSL"},  {43, "AB08"},  {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},  {48, "TAB"},
    {49, "SPCE"},  {50, "TLDE"},  {51, "BKSP"},  {53, "ESC"},   {54, "RWIN"},  {55, "LWIN"},  {56, "LFSH"},
    {57, "CAPS"},  {58, "LALT"},  {59, "LCTL"},  {60, "RTSH"},  {61, "RALT"},  {62, "RCTL"},  {64, "FK17"},
    {65, "KPDL"},  {67, "KPMU"},  {69, "KPAD"},  {71, "NMLK"},  {72, "VOL+"},  {73, "VOL-"},  {74, "MUTE"},
    {75, "KPDV"},  {76, "KPEN"},  {78, "KPSU"},  {79, "FK18"},  {80, "FK19"},  {81, "KPEQ"},  {82, "KP0"},
    {83, "KP1"},   {84, "KP2"},   {85, "KP3"},   {86, "KP4"},   {87, "KP5"},   {88, "KP6"},   {89, "KP7"},
    {90, "FK20"},  {91, "KP8"},   {92, "KP9"},   {93, "AE13"},  {94, "AB11"},  {96, "FK05"},  {97, "FK06"},
    {98, "FK07"},  {99, "FK03"},  {100, "FK08"}, {101, "FK09"}, {102, "MUHE"}, {103, "FK11"}, {104, "HKTG"},
    {105, "FK13"}, {106, "FK16"}, {107, "FK14"}, {109, "FK10"}, {111, "FK12"}, {113, "FK15"}, {114, "INS"},
    {115, "HOME"}, {116, "PGUP"}, {117, "DELE"}, {118, "FK04"}, {119, "END"},  {120, "FK02"}, {121, "PGDN"},
    {122, "FK01"}, {123, "LEFT"}, {124, "RGHT"}, {125, "DOWN"}, {126, "UP"},
};

struct EvdevKey {
    const char* name;
    uint32_t keycode;
};

// The evdev keycodes of the key names above.
constexpr EvdevKey kEvdev[] = {
    {"ESC", 9},    {"AE01", 10},  {"AE02", 11},  {"AE03", 12},  {"AE04", 13},  {"AE05", 14},  {"AE06", 15},
    {"AE07", 16},  {"AE08", 17},  {"AE09", 18},  {"AE10", 19},  {"AE11", 20},  {"AE12", 21},  {"BKSP", 22},
    {"TAB", 23},   {"AD01", 24},  {"AD02", 25},  {"AD03", 26},  {"AD04", 27},  {"AD05", 28},  {"AD06", 29},
    {"AD07", 30},  {"AD08", 31},  {"AD09", 32},  {"AD10", 33},  {"AD11", 34},  {"AD12", 35},  {"RTRN", 36},
    {"LCTL", 37},  {"AC01", 38},  {"AC02", 39},  {"AC03", 40},  {"AC04", 41},  {"AC05", 42},  {"AC06", 43},
    {"AC07", 44},  {"AC08", 45},  {"AC09", 46},  {"AC10", 47},  {"AC11", 48},  {"TLDE", 49},  {"LFSH", 50},
    {"BKSL", 51},  {"AB01", 52},  {"AB02", 53},  {"AB03", 54},  {"AB04", 55},  {"AB05", 56},  {"AB06", 57},
    {"AB07", 58},  {"AB08", 59},  {"AB09", 60},  {"AB10", 61},  {"RTSH", 62},  {"KPMU", 63},  {"LALT", 64},
    {"SPCE", 65},  {"CAPS", 66},  {"FK01", 67},  {"FK02", 68},  {"FK03", 69},  {"FK04", 70},  {"FK05", 71},
    {"FK06", 72},  {"FK07", 73},  {"FK08", 74},  {"FK09", 75},  {"FK10", 76},  {"NMLK", 77},  {"KP7", 79},
    {"KP8", 80},   {"KP9", 81},   {"KPSU", 82},  {"KP4", 83},   {"KP5", 84},   {"KP6", 85},   {"KPAD", 86},
    {"KP1", 87},   {"KP2", 88},   {"KP3", 89},   {"KP0", 90},   {"KPDL", 91},  {"LSGT", 94},  {"FK11", 95},
    {"FK12", 96},  {"AB11", 97},  {"HKTG", 101}, {"MUHE", 102}, {"KPEN", 104}, {"RCTL", 105}, {"KPDV", 106},
    {"RALT", 108}, {"HOME", 110}, {"UP", 111},   {"PGUP", 112}, {"LEFT", 113}, {"RGHT", 114}, {"END", 115},
    {"DOWN", 116}, {"PGDN", 117}, {"INS", 118},  {"DELE", 119}, {"MUTE", 121}, {"VOL-", 122}, {"VOL+", 123},
    {"KPEQ", 125}, {"AE13", 132}, {"LWIN", 133}, {"RWIN", 134}, {"FK13", 191}, {"FK14", 192}, {"FK15", 193},
    {"FK16", 194}, {"FK17", 195}, {"FK18", 196}, {"FK19", 197}, {"FK20", 198},
};

// Indexed by Modifier, so the entries must stay in the order of that enum.
constexpr uint32_t kFlagOf[detail::kModifierCount] = {kFlagShift, kFlagControl, kFlagOption, kFlagCommand};

}  // namespace

const char* KeyNameOfMacCode(int macCode)
{
    // The result points to a string literal, so it stays valid for the life of the program. Gaps
    // in the table, such as 52 and 63, end in null.
    for (const auto& p : kPositions)
        if (p.macCode == macCode) return p.name;
    return nullptr;
}

int MacCodeOfKeyName(const std::string& name)
{
    for (const auto& p : kPositions)
        if (name == p.name) return p.macCode;
    return -1;
}

uint32_t EvdevKeycodeOfKeyName(const std::string& name)
{
    for (const auto& k : kEvdev)
        if (name == k.name) return k.keycode;
    return 0;
}

std::vector<int> MappedMacCodes()
{
    std::vector<int> codes;
    for (const auto& p : kPositions) codes.push_back(p.macCode);
    // The sort keeps the ascending result independent of the order in which the table is written.
    std::sort(codes.begin(), codes.end());
    return codes;
}

namespace detail {

bool IsModifierMacCode(int macCode) { return macCode >= 54 && macCode <= 63; }

std::vector<KeyStep> PlanPostKey(uint32_t keycode, bool down, uint32_t flags, bool isModifier, const ModifierMap& map,
                                 const std::set<uint32_t>& held, bool capsOn)
{
    if (isModifier) return {{keycode, down}};
    // Each change made for the event, with the steps that undo it; undone
    // in the reverse order afterwards.
    std::vector<KeyStep> steps;
    // One inner list per change: the groups are undone last first, but the steps inside a group
    // keep their order. Flattening this would turn the Caps Lock press and release round.
    std::vector<std::vector<KeyStep>> undo;
    // With Option held and only Shift wanted, the plan is Shift down, Option up, the key, Option
    // down, Shift up. A wanted modifier that is already held through any of its keycodes is left
    // alone.
    for (int m = 0; m < kModifierCount; ++m) {
        const bool want = (flags & kFlagOf[m]) != 0;
        bool isHeld = false;
        for (uint32_t k : map.members[m]) {
            // Every held key of an unwanted modifier has to be released, since one left down, say
            // the right Shift after the left, would keep the modifier active.
            if (!held.count(k)) continue;
            isHeld = true;
            if (!want) {
                steps.push_back({k, false});
                undo.push_back({{k, true}});
            }
        }
        // Without a keycode to press, the modifier is skipped and the key is still posted.
        if (want && !isHeld && map.pressKeycode[m]) {
            steps.push_back({map.pressKeycode[m], true});
            undo.push_back({{map.pressKeycode[m], false}});
        }
    }
    const bool wantCaps = (flags & kFlagCapsLock) != 0;
    // Caps Lock is a state that a full press and release flips, so the undo is the same pair again
    // rather than its opposite.
    if (wantCaps != capsOn && map.capsKeycode) {
        const std::vector<KeyStep> toggle{{map.capsKeycode, true}, {map.capsKeycode, false}};
        steps.insert(steps.end(), toggle.begin(), toggle.end());
        undo.push_back(toggle);
    }
    steps.push_back({keycode, down});
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) steps.insert(steps.end(), it->begin(), it->end());
    return steps;
}

uint16_t XModifiersOfMask(uint32_t mask, const ModifierMap& map)
{
    constexpr uint32_t kMaskOf[kModifierCount] = {kMaskShift, kMaskControl, kMaskOption, kMaskCommand};
    uint16_t mods = 0;
    // A modifier the server doesn't carry has bit 0 and adds nothing. With Shift on bit 1 and
    // Command on bit 0x40, mask 0x300 gives 0x41.
    for (int m = 0; m < kModifierCount; ++m)
        if (mask & kMaskOf[m]) mods |= map.bit[m];
    return mods;
}

// A passive grab matches the modifier state exactly, so a combination grabbed without the lock
// bits would not fire while a lock is on. For mods 1 and Num Lock bit 0x10 the variants are 1, 3,
// 0x11 and 0x13.
std::vector<uint16_t> LockVariants(uint16_t mods, const ModifierMap& map)
{
    constexpr uint16_t kLockBit = 2;  // the core protocol's Lock modifier
    std::vector<uint16_t> v{mods, uint16_t(mods | kLockBit)};
    // With no Num Lock bit, the two further variants would only repeat the first two.
    if (map.numLockBit) {
        v.push_back(uint16_t(mods | map.numLockBit));
        v.push_back(uint16_t(mods | kLockBit | map.numLockBit));
    }
    return v;
}

void KeyTable::FillFromEvdev()
{
    std::fill(std::begin(macToX), std::end(macToX), 0u);
    xToMac.assign(256, 0xFFFF);
    // Code 0 has the name AC01 and so keycode 38, which sets macToX[0] to 38 and xToMac[38] to 0.
    // As 0 is a real virtual code, the reverse table needs 0xFFFF for "none".
    for (const auto& p : kPositions) Set(p.macCode, EvdevKeycodeOfKeyName(p.name));
}

void KeyTable::Set(int macCode, uint32_t xKeycode)
{
    if (macCode < 0 || macCode >= 128) return;
    macToX[macCode] = xKeycode;
    // Keycode 0 means no key, so it gets no reverse entry.
    if (xKeycode == 0) return;
    if (xToMac.size() <= xKeycode) xToMac.resize(xKeycode + 1, 0xFFFF);
    // If two virtual codes share a keycode, the one set last is what MacOf reports.
    xToMac[xKeycode] = uint16_t(macCode);
}

// Reverses MacOf for keys without a virtual code: keycode 200 is reported as 0x80C8 and comes back
// here as 200.
uint32_t PostedKeycode(int macCode, const KeyTable& keys)
{
    if (macCode >= 0 && macCode < 128) return keys.macToX[macCode];
    // X keycodes run from 8 to 255.
    if ((macCode & ~0xff) == static_cast<int>(kUnmappedKeyBit) && (macCode & 0xff) >= 8)
        return uint32_t(macCode & 0xff);
    return 0;
}

uint32_t KeyTable::MacOf(uint32_t xKeycode) const
{
    if (xKeycode < xToMac.size() && xToMac[xKeycode] != 0xFFFF) return xToMac[xKeycode];
    return kUnmappedKeyBit | xKeycode;
}

}  // namespace detail

namespace {
std::mutex g_layerLock;  // guards g_layer (made at first use, replaced by tests)
std::unique_ptr<IInputLayer> g_layer;
}  // namespace

IInputLayer& Input()
{
    // The lock covers creating and reading the pointer, not the use of the layer afterwards. The
    // returned reference is valid only until ReplaceInput.
    std::lock_guard<std::mutex> lock(g_layerLock);
    if (!g_layer) g_layer = OpenXcbInput();
    return *g_layer;
}

void ReplaceInput(std::unique_ptr<IInputLayer> layer)
{
    std::lock_guard<std::mutex> lock(g_layerLock);
    // The previous layer is destroyed here with the mutex still held, so its destructor must not
    // call Input().
    g_layer = std::move(layer);
}

namespace detail {

int ScrollClicks(int32_t pixels)
{
    if (pixels == 0) return 0;
    // Widened before negating, because the lowest int32_t has no positive counterpart in 32 bits.
    const int64_t magnitude = pixels < 0 ? -static_cast<int64_t>(pixels) : pixels;
    // Adding 20 rounds to the nearest click: 59 pixels give 1 and 60 give 2. The lower bound of 1
    // lets a movement under 20 pixels still scroll.
    return static_cast<int>(std::max<int64_t>(1, (magnitude + 20) / 40));
}

std::vector<uint32_t> KeysymsOfText(const std::string& utf8)
{
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<uint8_t>(utf8[i]);
        // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or
        // an invalid lead.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > utf8.size()) {
            // Skipping one byte instead of a whole sequence lets decoding resume at the next valid
            // lead byte.
            i++;
            continue;
        }
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. The bytes C3 A9 thus give 3 << 6 | 0x29, which is 0xE9.
        uint32_t cp = len == 1 ? c : c & (0x7Fu >> len);
        bool ok = true;
        for (size_t k = 1; k < len; k++) {
            const auto b = static_cast<uint8_t>(utf8[i + k]);
            ok = ok && (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        // The smallest code point for each length, indexed by length; anything below it is an
        // overlong encoding and is rejected, as are surrogates.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            i++;
            continue;
        }
        i += len;
        // Each of the two characters yields its own Return, so a CR LF pair gives two.
        if (cp == '\n' || cp == '\r') {
            out.push_back(0xff0d);
        } else if (cp == '\t') {
            out.push_back(0xff09);
        } else if ((cp >= 0x20 && cp < 0x7f) || (cp >= 0xa0 && cp <= 0xff)) {
            out.push_back(cp);
        } else if (cp > 0xff) {
            // Unicode keysyms are the code point plus 0x1000000, so U+20AC becomes 0x10020AC.
            // Control characters, including 0x7F to 0x9F, match no branch and are dropped.
            out.push_back(0x1000000u | cp);
        }
    }
    return out;
}

}  // namespace detail

}  // namespace zem::input
