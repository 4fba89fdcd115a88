/*
 * Converts the size lists between stored text and vectors, and offers them to the display server
 * or takes them back. ApplyStoredCustomModes walks the catalog in g_Screnvo.Displays, reads the
 * list stored under each display's vendor and model and hands it to AddCustomModes, so the catalog
 * must be filled beforehand. An added mode is not written into the catalog here; the true result
 * tells the caller to rebuild it.
 */
#include "CustomModes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "ScreenDisplays.h"
#include "ScrenvoState.h"

namespace screnvo {

namespace {

// Vendor 0x10ac and model 0xa0b1 give "Linux/CustomModes_10ac_a0b1". A negative int prints as its
// 32-bit pattern, so a number takes at most 8 digits and the buffer holds either prefix.
std::string Key(const char* prefix, int vendor, int model)
{
    char key[96];
    snprintf(key, sizeof key, "%s_%x_%x", prefix, unsigned(vendor), unsigned(model));
    return key;
}

// A whole number in 1..kCustomModeSizeMax, nothing else.
bool ReadSize(std::string_view text, int& out)
{
    // Five characters are enough for 32767. Leading zeros pass, so "00800" reads as 800.
    if (text.empty() || text.size() > 5) return false;
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end test refuses trailing text such as "800a". out stays as it was on any failure.
    if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > kCustomModeSizeMax) return false;
    out = v;
    return true;
}

bool Applied(uint32_t id)
{
    const int n = std::clamp(g_Screnvo.Displays.CustomModesAppliedNum, 0, kDisplayMax);
    return std::find(g_Screnvo.Displays.CustomModesApplied, g_Screnvo.Displays.CustomModesApplied + n, id) !=
           g_Screnvo.Displays.CustomModesApplied + n;
}

}  // namespace

std::string CustomModesKey(int vendor, int model) { return Key("Linux/CustomModes", vendor, model); }
std::string CustomModesNameKey(int vendor, int model) { return Key("Linux/CustomModesName", vendor, model); }

CustomModeList ParseCustomModes(const std::string& text)
{
    CustomModeList list;
    std::string_view rest(text);
    // The cap counts accepted pairs, so skipped items do not use it up.
    while (!rest.empty() && list.size() < size_t(kCustomModeMax)) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // Splits at the first x. "800x600x2" leaves "600x2" as the height, which ReadSize refuses,
        // and the whole item is skipped.
        const size_t x = item.find('x');
        CustomModeSize s;
        if (x != std::string_view::npos && ReadSize(item.substr(0, x), s.width) &&
            ReadSize(item.substr(x + 1), s.height))
            list.push_back(s);
    }
    return list;
}

std::string FormatCustomModes(const CustomModeList& list)
{
    std::string text;
    for (const CustomModeSize& s : list) {
        if (!text.empty()) text += ',';
        text += std::to_string(s.width) + "x" + std::to_string(s.height);
    }
    return text;
}

CustomModeList ReadCustomModes(const IDefaultsStore& store, int vendor, int model)
{
    std::string text;
    // A missing key reads as an empty list, like a value without a single valid pair.
    if (!store.getString(CustomModesKey(vendor, model), text)) return {};
    return ParseCustomModes(text);
}

bool WriteCustomModes(IDefaultsStore& store, int vendor, int model, const char* name, const CustomModeList& list,
                      std::string& error)
{
    // An empty list must remove the keys instead of storing "": checkPListExist asks only whether
    // the key is there.
    if (list.empty()) {
        store.remove(CustomModesKey(vendor, model));
        store.remove(CustomModesNameKey(vendor, model));
    } else {
        CustomModeList kept(list.begin(), list.begin() + std::min(list.size(), size_t(kCustomModeMax)));
        store.setString(CustomModesKey(vendor, model), FormatCustomModes(kept));
        store.setString(CustomModesNameKey(vendor, model), name ? name : "");
    }
    return store.sync(error);
}

bool CatalogOffers(const tagDisplayModeInfo& display, int width, int height, float density)
{
    const int n = std::clamp(display.modecount, 0, kDisplayModeMax);
    for (int i = 0; i < n; ++i) {
        const tagDisplayModeDesc& m = display.modes[i].desc;
        // Refresh is not compared: the size at any rate counts as offered. The density must match
        // exactly.
        if (int(m.width) == width && int(m.height) == height && m.density == density) return true;
    }
    return false;
}

bool AddCustomModes(const tagDisplayModeInfo& display, const CustomModeList& list)
{
    bool added = false;
    for (const CustomModeSize& s : list) {
        // Only what the display lacks: the change events of our own
        // requests then find nothing left to send.
        if (CatalogOffers(display, s.width, s.height, 1.0f)) continue;
        // A return of 0 means success. The catalog entry does not change during the loop, so it
        // cannot show what earlier rounds added.
        if (zem::screen::Displays().AddCustomMode(display.displayid, uint32_t(s.width), uint32_t(s.height)) == 0)
            added = true;
    }
    return added;
}

bool RemoveCustomModes(const tagDisplayModeInfo& display, const CustomModeList& list)
{
    bool removed = false;
    // Unlike adding, this asks the server for every pair without consulting the catalog, and a
    // refused pair does not stop the rest.
    for (const CustomModeSize& s : list)
        if (zem::screen::Displays().RemoveCustomMode(display.displayid, uint32_t(s.width), uint32_t(s.height)) == 0)
            removed = true;
    return removed;
}

bool ApplyStoredCustomModes(const IDefaultsStore& store, bool onlyNewDisplays)
{
    bool added = false;
    const int n = std::clamp(g_Screnvo.Displays.ModeInfoNum, 0, kDisplayMax);
    for (int i = 0; i < n; ++i) {
        const tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[i];
        if (onlyNewDisplays && Applied(d.displayid)) continue;
        // The id is recorded before its list is read, so a display without a stored list counts as
        // offered too. A list stored for it later in the run reaches it only through a call with
        // onlyNewDisplays false. Once the record is full, further displays are offered their lists
        // on every call.
        if (!Applied(d.displayid) && g_Screnvo.Displays.CustomModesAppliedNum < kDisplayMax)
            g_Screnvo.Displays.CustomModesApplied[g_Screnvo.Displays.CustomModesAppliedNum++] = d.displayid;
        // The |= always evaluates its right side, so later displays still get their lists after
        // the first success.
        added |= AddCustomModes(d, ReadCustomModes(store, d.vendor, d.model));
    }
    return added;
}

bool checkPListExist(const IDefaultsStore& store, const tagDisplayModeInfo* display)
{
    // Only the key's presence counts, not whether its text holds a valid pair. A null display
    // answers false.
    return display && store.has(CustomModesKey(display->vendor, display->model));
}

bool checkMyPListCustom(const IDefaultsStore& store, const tagDisplayModeInfo* display)
{
    return checkPListExist(store, display);
}

bool checkMyPListExist(const IDefaultsStore& store, const tagDisplayModeInfo* display)
{
    return checkPListExist(store, display);
}

bool checkPListOriginalExist(const tagDisplayModeInfo*) { return false; }

void getPListResolution(const IDefaultsStore& store, int vendor, int model, int* scaleNum, int* scaleBuf,
                        int* customNum, int* customBuf)
{
    const CustomModeList list = ReadCustomModes(store, vendor, model);
    *scaleNum = *customNum = int(list.size());
    // Pair i fills ints 2i and 2i + 1. For 800x600,1024x768 both counts are 2 and both buffers
    // hold 800, 600, 1024, 768. All four pointers are written unconditionally and must be valid.
    for (size_t i = 0; i < list.size(); ++i) {
        scaleBuf[i * 2] = customBuf[i * 2] = list[i].width;
        scaleBuf[i * 2 + 1] = customBuf[i * 2 + 1] = list[i].height;
    }
}

bool checkHiDPI() { return false; }

}  // namespace screnvo
