/*
 * Reads the display server's outputs into two global tables and answers questions from them.
 * GetDisplayInfo fills the catalog, with identity, name, EDID and a cleaned, sorted mode list per
 * active display; makeDisplayInfo fills the geometry table, in coordinates that start at the main
 * display's lower left corner with y upwards. Both take the active outputs in the same order, so
 * index i in the catalog matches Table[i + 1] as long as the outputs did not change between the
 * two calls. The pointer and name queries use these tables as last built.
 */
#include "Displays.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreenDisplays.h"
#include "ScrenvoState.h"

namespace screnvo {

using zem::screen::ScreenOutput;

// UTF-8 for AirPlay between full-width parentheses. The literal is split because a hex escape
// takes in every hex digit that follows: the A of AirPlay would otherwise join \x88.
const char kAirPlayDisplayName[] = "\xEF\xBC\x88"
                                   "AirPlay"
                                   "\xEF\xBC\x89";

namespace {

// Lists the outputs anew on each call, so two lookups of one id can differ, and an output found
// before may be gone.
std::optional<ScreenOutput> FindOutput(uint32_t id)
{
    for (auto& o : zem::screen::Displays().ListOutputs())
        if (o.id == id) return std::move(o);
    return std::nullopt;
}

// Active outputs in the server's order, at most kDisplayMax, and the index
// of the main one (the primary, else the first).
std::vector<ScreenOutput> ActiveOutputs(size_t& main)
{
    std::vector<ScreenOutput> active;
    main = 0;
    for (auto& o : zem::screen::Displays().ListOutputs()) {
        if (!o.active || active.size() >= size_t(kDisplayMax)) continue;
        // The size before the push is the index this output is about to get. With active outputs
        // A, B (primary), C, main becomes 1 at B. A primary in first place needs no change, and
        // the first primary wins.
        if (o.primary && !active.empty() && !active[main].primary) main = active.size();
        active.push_back(std::move(o));
    }
    return active;
}

// Copies text into a 128-byte field, cut on a UTF-8 character boundary.
void CopyName(char* out, const std::string& text)
{
    // One byte is kept for the terminator. If a three-byte character fills bytes 126 to 128, byte
    // 127 is a continuation byte, so n steps back to 126 and the whole character is dropped.
    size_t n = std::min(text.size(), size_t(kDisplayNameBytes - 1));
    if (n < text.size())
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    memcpy(out, text.data(), n);
    out[n] = 0;
}

// 3840 by 2160 at 60 Hz, depth 8 and density 2 gives "3840 x 2160 60Hz 30Bit (HiDPI)". An
// interlaced 1920 by 1080 with refresh 0 and depth 4 gives "1920 x 1080i 24Bit".
void ModeText(uint32_t width, uint32_t height, uint32_t flags, uint32_t freq, uint32_t depth, float density, char* out)
{
    char part[32];
    snprintf(part, sizeof(part), "%u x %u", width, height);
    std::string text = part;
    if (flags & kDisplayModeInterlaced) text += "i";
    if (freq) {
        snprintf(part, sizeof(part), " %uHz", freq);
        text += part;
    }
    if (depth == 8) {
        text += " 30Bit";
    } else if (depth == 4) {
        text += " 24Bit";
    } else {
        snprintf(part, sizeof(part), " Depth:%u", depth);
        text += part;
    }
    if (density > 1.5f) text += " (HiDPI)";
    CopyName(out, text);
}

bool InPlace(const tagDisplayModeDesc& m) { return m.mode != kDisplayModeTakenOut; }

// Of the flags only the interlaced bit counts, so modes that differ in other flags are still
// duplicates.
bool SameMode(const tagDisplayModeDesc& a, const tagDisplayModeDesc& b)
{
    return a.width == b.width && a.height == b.height && a.density == b.density && a.freq == b.freq &&
           (a.flags & kDisplayModeInterlaced) == (b.flags & kDisplayModeInterlaced) && a.depth == b.depth;
}

int64_t SortKey(const tagDisplayModeDesc& m)
{
    // Width decides first, then height, then refresh, and progressive beats interlaced by one
    // point. One line of height is worth 65536, while 60 Hz adds only 15300, so ordinary refresh
    // rates cannot outweigh a taller mode.
    const uint64_t key = uint64_t(m.width) * 4294967296ull + uint64_t(m.height) * 65536u + uint64_t(m.freq) * 255u +
                         ((m.flags & kDisplayModeInterlaced) ? 0 : 1);
    return int64_t(key);
}

// Usable modes once each, recording the depth range of the display.
void CleanModes(tagDisplayModeInfo& d, uint32_t& depthMin, uint32_t& depthMax)
{
    // These starting values remain when no mode is usable, which leaves the minimum above the
    // maximum.
    depthMin = 65536;
    depthMax = 0;
    for (int i = 0; i < d.modecount; ++i) {
        tagDisplayModeDesc& m = d.modes[i].desc;
        if (!(m.flags & kDisplayModeUsable)) m.mode = kDisplayModeTakenOut;
        if (!InPlace(m)) continue;
        depthMin = std::min(depthMin, m.depth);
        depthMax = std::max(depthMax, m.depth);
        for (int j = i + 1; j < d.modecount; ++j) {
            tagDisplayModeDesc& later = d.modes[j].desc;
            // Later slots have not been through the usable test yet, so it is asked here; the
            // outer loop takes unusable ones out in its turn. The first of several equals stays,
            // and with it its mode number.
            if (InPlace(later) && (later.flags & kDisplayModeUsable) && SameMode(m, later))
                later.mode = kDisplayModeTakenOut;
        }
    }
}

// Appends the modes still in place to out in the final order: ordinary
// modes, then HiDPI ones, each pass by falling key, the earliest of equals
// first. Takes every appended mode out of d.
int SortModes(tagDisplayModeInfo& d, tagDisplayModeSlot* out)
{
    int count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            int best = -1;
            for (int i = 0; i < d.modecount; ++i) {
                const tagDisplayModeDesc& m = d.modes[i].desc;
                if (!InPlace(m) || (m.density < 1.5f) != (pass == 0)) continue;
                // The strict comparison keeps the earliest of equal keys.
                if (best < 0 || SortKey(m) > SortKey(d.modes[best].desc)) best = i;
            }
            if (best < 0) break;
            // out must not be d's own slots, since it is written while d is still being searched.
            // Marking the slot as taken out is also what makes the loop end.
            out[count++] = d.modes[best];
            d.modes[best].desc.mode = kDisplayModeTakenOut;
        }
    }
    return count;
}

void FillIdentity(tagDisplayModeInfo& d, const ScreenOutput& o, int unit)
{
    d.displayid = o.id;
    d.unit = unit;
    d.vendor = int(zem::screen::EdidVendor(o.edid));
    d.model = int(zem::screen::EdidModel(o.edid));
    d.serial = int(zem::screen::EdidSerial(o.edid));
}

// -1 when the display is no longer listed.
int CurrentMode(uint32_t id)
{
    auto o = FindOutput(id);
    return o ? o->currentMode : -1;
}

// Entry n + 1 test of both pointer queries, on y-upwards coordinates.
int DisplayAt(int x, int y)
{
    for (int n = 0; n < std::min(g_Screnvo.Displays.TableNum, kDisplayMax); ++n) {
        // Table[0] is an extra copy of the main display, so display n stands at n + 1.
        const tagDisplayTableItem& e = g_Screnvo.Displays.Table[n + 1];
        const int w = e.hidpi ? e.width / 2 : e.width;
        const int h = e.hidpi ? e.height / 2 : e.height;
        // Both edges are included, so a point on the border of two displays goes to the lower
        // number. Sizes of HiDPI entries are stored in pixels and halved above, as x and y are not
        // in pixels: 3840 is tested as 1920.
        if (x >= e.x && y >= e.y && x - e.x <= w && y - e.y <= h) return n;
    }
    return -1;
}

}  // namespace

void GetDisplayProductName(uint32_t displayid, char* out, uint32_t vendor, uint32_t product)
{
    out[0] = 0;
    auto o = FindOutput(displayid);
    std::string name = o ? zem::screen::EdidMonitorName(o->edid) : "";
    // Falls back from the EDID name to the output's name, and then to the ids in hexadecimal, such
    // as "10ac - a0b1", which is also the answer for a display that is gone.
    if (name.empty() && o) name = o->name;
    if (name.empty()) {
        char text[32];
        snprintf(text, sizeof(text), "%x - %x", vendor, product);
        name = text;
    }
    CopyName(out, name);
}

void GetDisplayEDID(uint32_t displayid, uint8_t* out)
{
    memset(out, 0, kDisplayEdidBytes);
    auto o = FindOutput(displayid);
    // out must hold kDisplayEdidBytes. A shorter EDID leaves zeros behind it and a longer one is
    // cut.
    if (o && !o->edid.empty()) memcpy(out, o->edid.data(), std::min(o->edid.size(), size_t(kDisplayEdidBytes)));
}

void GetDisplayModeList(uint32_t displayid, tagDisplayModeSlot* slots, int* count)
{
    auto o = FindOutput(displayid);
    // count is left untouched for an unknown display or one without modes, so the caller must set
    // it beforehand, as GetDisplayInfo does. With null slots only the count is delivered.
    if (!o || o->modes.empty()) return;
    const int n = std::min(int(o->modes.size()), kDisplayModeMax);
    *count = n;
    if (!slots) return;
    for (int i = 0; i < n; ++i) {
        const zem::screen::ScreenMode& m = o->modes[i];
        tagDisplayModeSlot& s = slots[i];
        memset(&s, 0, sizeof(s));
        // The index in the server's list is the number SetDisplayModeNo expects. It travels with
        // the record through cleaning and sorting.
        s.desc.mode = uint32_t(i);
        s.desc.flags = m.flags;
        s.desc.width = m.width;
        s.desc.height = m.height;
        s.desc.depth = m.depthCode;
        s.desc.serverModeId = m.id;
        s.desc.freq = m.refresh;
        s.desc.density = m.density;
    }
}

int SetDisplayModeNo(uint32_t displayid, int modeNo)
{
    // A negative number selects mode 0.
    return zem::screen::Displays().SetMode(displayid, std::max(modeNo, 0));
}

void MakeDisplayModeText(const tagDisplayModeDesc* mode, char* out)
{
    ModeText(mode->width, mode->height, mode->flags, mode->freq, mode->depth, mode->density, out);
}

// Works in two passes: the raw data is gathered in temp, then cleaned there and sorted into the
// global catalog. SortModes uses up its source, so temp has to be filled afresh on every call.
void GetDisplayInfo()
{
    // As large as the catalog: made once and kept for the process.
    static std::unique_ptr<tagDisplayModeInfo[]> temp(new tagDisplayModeInfo[kDisplayMax]);
    size_t main = 0;
    const std::vector<ScreenOutput> active = ActiveOutputs(main);
    const std::vector<ScreenOutput> all = zem::screen::Displays().ListOutputs();
    const int count = int(active.size());
    for (int i = 0; i < count; ++i) {
        tagDisplayModeInfo& d = temp[i];
        const ScreenOutput& o = active[i];
        // The unit is the position among all outputs, inactive ones included. With A off and B on,
        // B gets unit 1 but catalog index 0.
        int unit = 0;
        while (unit < int(all.size()) && all[unit].id != o.id) ++unit;
        FillIdentity(d, o, unit);
        d.modecount = 0;
        GetDisplayModeList(o.id, d.modes, &d.modecount);
        GetDisplayProductName(o.id, d.name, uint32_t(d.vendor), uint32_t(d.model));
        GetDisplayEDID(o.id, d.edid);
        d.curmode = CurrentMode(o.id);
    }
    for (int i = 0; i < count; ++i) {
        tagDisplayModeInfo& d = temp[i];
        tagDisplayModeInfo& out = g_Screnvo.Displays.ModeInfo[i];
        CleanModes(d, g_Screnvo.Displays.DepthMin[i], g_Screnvo.Displays.DepthMax[i]);
        out.displayid = d.displayid;
        out.unit = d.unit;
        out.vendor = d.vendor;
        out.model = d.model;
        out.serial = d.serial;
        GetDisplayProductName(d.displayid, out.name, uint32_t(d.vendor), uint32_t(d.model));
        GetDisplayEDID(d.displayid, out.edid);
        out.curmode = CurrentMode(d.displayid);
        out.modecount = SortModes(d, out.modes);
    }
    // Set once the entries are filled. Entries beyond the count keep old data and must not be
    // read.
    g_Screnvo.Displays.ModeInfoNum = count;
}

void makeDisplayInfo()
{
    size_t main = 0;
    const std::vector<ScreenOutput> active = ActiveOutputs(main);
    g_Screnvo.Displays.TableNum = int(active.size());
    // Without an active output there is no main one to measure from, but the empty table is still
    // published.
    if (active.empty()) {
        PublishDisplayTable();
        return;
    }
    const ScreenOutput& m = active[main];
    const int mainHeight = int(m.height);
    for (size_t i = 0; i < active.size(); ++i) {
        const ScreenOutput& o = active[i];
        tagDisplayTableItem e{};
        e.x = o.x - m.x;
        // Turns the server's downward y into the height of the lower edge above the main display's
        // lower edge. With a main display 1080 high and a neighbour 1024 high, tops aligned, the
        // neighbour gets 1080 - 0 - 1024 = 56. The main one comes out as 0.
        e.y = mainHeight - (o.y - m.y) - int(o.height);
        e.width = int(o.width);
        e.height = int(o.height);
        e.displayid = o.id;
        // Differing pixel and logical widths mark a HiDPI display. Width and height then become
        // pixels while x and y stay in the server's units, which is why DisplayAt halves the
        // sizes.
        if (o.pixelWidth != o.width) {
            e.width = int(o.pixelWidth);
            e.height = int(o.pixelHeight);
            e.hidpi = 1;
        }
        g_Screnvo.Displays.Table[i + 1] = e;
        if (i == main) {
            g_Screnvo.Displays.Table[0] = e;
            g_Screnvo.Displays.Table[0].y = 0;
        }
    }
    // Published only after every entry and the main copy are in place.
    PublishDisplayTable();
}

int getCurrentDisplayNo()
{
    size_t main = 0;
    const std::vector<ScreenOutput> active = ActiveOutputs(main);
    int32_t px = 0;
    int32_t py = 0;
    if (active.empty() || !zem::screen::Displays().PointerPosition(px, py)) return 0;
    const ScreenOutput& m = active[main];
    // Converts the pointer to the table's coordinates: with the main display at 0 and 1080 high, a
    // pointer y of 100 becomes 980. The table must match the present layout, since only the main
    // display's position is read afresh here. A pointer on no entry counts as display 0.
    return std::max(0, DisplayAt(px - m.x, int(m.height) - (py - m.y)));
}

// Takes coordinates of the table, y upwards, and answers -1 when no display holds the point.
int getDisplayNoFromPoint(int x, int y) { return DisplayAt(x, y); }

bool haveRealDisplay()
{
    // One display that passes both tests is enough. Vendor 0, a display without EDID, passes the
    // second; an empty catalog answers false.
    for (int i = 0; i < std::min(g_Screnvo.Displays.ModeInfoNum, kDisplayMax); ++i)
        if (strcmp(g_Screnvo.Displays.ModeInfo[i].name, kAirPlayDisplayName) != 0 &&
            g_Screnvo.Displays.ModeInfo[i].vendor < 65536)
            return true;
    return false;
}

void getDisplayName(const tagShortCutResDef* shortcut, char* out)
{
    // The first catalog entry of that vendor and model gives the name. If none is connected, the
    // ids stand in for it, such as "10ac:a0b1".
    for (int i = 0; i < std::min(g_Screnvo.Displays.ModeInfoNum, kDisplayMax); ++i) {
        const tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[i];
        if (d.vendor == shortcut->vendorid && d.model == shortcut->productid) {
            CopyName(out, d.name);
            return;
        }
    }
    snprintf(out, kDisplayNameBytes, "%x:%x", uint32_t(shortcut->vendorid), uint32_t(shortcut->productid));
}

void getResolutionStr(const tagShortCutResDef* shortcut, char* out)
{
    // Shares ModeText with MakeDisplayModeText, so a shortcut reads exactly like the mode it was
    // made from.
    ModeText(shortcut->width, shortcut->height, shortcut->flags, shortcut->freq, shortcut->depth, shortcut->density,
             out);
}

}  // namespace screnvo
