// The display-mode catalog and the display table over synthetic displays.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Displays.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "displays_support.h"

using namespace screnvo;

namespace {

// Has the catalog fields that the tests compare. `number` survives the sorting, so it tells which
// of several equal modes was kept.
struct Mode {
    uint32_t width, height, freq;
    bool interlaced;
    uint32_t depth;
    float density;
    uint32_t number;  // index in the display's own list
};

// Reads modecount entries in catalog order and reduces the flags to the interlaced bit, so a case
// need not spell out the whole flags word.
std::vector<Mode> CatalogModes(int d)
{
    std::vector<Mode> out;
    const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[d];
    for (int i = 0; i < info.modecount; ++i) {
        const tagDisplayModeDesc& m = info.modes[i].desc;
        out.push_back({m.width, m.height, m.freq, (m.flags & kDisplayModeInterlaced) != 0, m.depth, m.density, m.mode});
    }
    return out;
}

// Exact comparison of the density works because 1.0, 1.5 and 2.0 have exact float values.
bool operator==(const Mode& a, const Mode& b)
{
    return a.width == b.width && a.height == b.height && a.freq == b.freq && a.interlaced == b.interlaced &&
           a.depth == b.depth && a.density == b.density && a.number == b.number;
}

// GoogleTest finds this through the namespace of Mode and prints a mode as readable text when a
// comparison fails, such as "1920x1080i@60 d4 x1 #1".
void PrintTo(const Mode& m, std::ostream* os)
{
    *os << m.width << "x" << m.height << (m.interlaced ? "i" : "") << "@" << m.freq << " d" << m.depth << " x"
        << m.density << " #" << m.number;
}

// High digit first, as the edid= text wants it: 0xAC becomes "ac".
std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

TEST(DisplayCatalog, CleaningAndSortingOfModeLists)
{
    struct Case {
        const char* what;
        const char* modes;  // mode lines of one display
        std::vector<Mode> expected;
        uint32_t depthMin, depthMax;
    };
    // Lines that give no values get 60 Hz, depth 4 and density 1.0. Of two equal modes the first
    // stays, hence the numbers 0 and 2 in the first case. A mode without the usable flag is
    // dropped before the depths are taken: the unusable depth 16 leaves the range at 4 to 4, and
    // with no usable mode at all the range keeps its start values, 65536 and 0. HiDPI forms the
    // second group whatever its size, so 2880x1800 comes after 1024x768.
    const Case cases[] = {
        {"identical usable modes appear once",
         " mode 1920 1080\n mode 1920 1080\n mode 1280 720\n",
         {{1920, 1080, 60, false, 4, 1.0f, 0}, {1280, 720, 60, false, 4, 1.0f, 2}},
         4,
         4},
        {"modes differing only in depth stay in the listed order",
         " mode 1920 1080 depth=8\n mode 1920 1080 depth=4\n",
         {{1920, 1080, 60, false, 8, 1.0f, 0}, {1920, 1080, 60, false, 4, 1.0f, 1}},
         4,
         8},
        {"an unusable copy does not hide nor count",
         " mode 800 600 flags=0 depth=16\n mode 800 600\n",
         {{800, 600, 60, false, 4, 1.0f, 1}},
         4,
         4},
        {"no usable mode", " mode 1920 1080 flags=0\n mode 1280 720 flags=64\n", {}, 65536, 0},
        {"widest, tallest, fastest, progressive first, HiDPI last",
         " mode 1920 1080 hz=60\n mode 1920 1080 hz=60 i=1\n mode 1920 1200 hz=60\n"
         " mode 1280 800 density=2.0\n",
         {{1920, 1200, 60, false, 4, 1.0f, 2},
          {1920, 1080, 60, false, 4, 1.0f, 0},
          {1920, 1080, 60, true, 4, 1.0f, 1},
          {1280, 800, 60, false, 4, 2.0f, 3}},
         4,
         4},
        {"refresh decides among equal sizes; density 1.5 sorts with the HiDPI modes",
         " mode 2880 1800 density=2.0\n mode 1024 768 hz=60\n mode 1024 768 hz=75 density=1.5\n"
         " mode 1024 768 hz=0\n",
         {{1024, 768, 60, false, 4, 1.0f, 1},
          {1024, 768, 0, false, 4, 1.0f, 3},
          {2880, 1800, 60, false, 4, 2.0f, 0},
          {1024, 768, 75, false, 4, 1.5f, 2}},
         4,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseSyntheticDisplays(std::string("output 5 A w=1920 h=1080\n") + c.modes);
        // The catalog is enough here, so the display table is not built.
        GetDisplayInfo();
        ASSERT_EQ(g_Screnvo.Displays.ModeInfoNum, 1);
        EXPECT_EQ(CatalogModes(0), c.expected);
        EXPECT_EQ(g_Screnvo.Displays.DepthMin[0], c.depthMin);
        EXPECT_EQ(g_Screnvo.Displays.DepthMax[0], c.depthMax);
    }
}

TEST(DisplayCatalog, IdentityNamesAndLimits)
{
    std::vector<uint8_t> edid(256, 0);
    // Bytes 8 and 9 give the vendor high byte first, 10 AC as 0x10AC. The model in bytes 10 and 11
    // is low byte first, 34 12 as 0x1234.
    edid[8] = 0x10;
    edid[9] = 0xAC;
    edid[10] = 0x34;
    edid[11] = 0x12;
    edid[12] = 1;
    // Tag 0xFC marks the descriptor at byte 72 as the monitor name. Its 13 text bytes start 5
    // bytes further on, and the name ends at the line feed, so the padding spaces are not part of
    // it.
    edid[72 + 3] = 0xFC;
    memcpy(&edid[72 + 5], "Studio 27\n   ", 13);
    const std::string longName(100, 'x');  // plus two-byte characters below
    std::string utf8;
    // 40 characters of two bytes each after 100 single bytes make 180 bytes, well over the room
    // for a name.
    for (int i = 0; i < 40; ++i) utf8 += "\xC3\xA9";
    UseSyntheticDisplays("output 7 HDMI-1 active=0\n mode 640 480\n"  // inactive: not taken
                         "output 8 DP-1 w=1920 h=1080 edid=" +
                         Hex(edid) +
                         "\n mode 1920 1080\n"
                         "output 9 - x=1920 w=1280 h=1024 edid=" +
                         Hex({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xAB, 0xCD, 0x01}) +
                         "\n modes 2000 10 10\n"
                         "output 10 " +
                         longName + utf8 + " x=3200 w=640 h=480\n mode 640 480\n");
    GetDisplayInfo();
    // Three of the four outputs: the inactive one takes no place in the catalog, so index 0 is id
    // 8, although its unit is 1.
    ASSERT_EQ(g_Screnvo.Displays.ModeInfoNum, 3);
    const tagDisplayModeInfo& a = g_Screnvo.Displays.ModeInfo[0];
    EXPECT_EQ(a.displayid, 8u);
    EXPECT_EQ(a.unit, 1);
    EXPECT_STREQ(a.name, "Studio 27");
    EXPECT_EQ(a.vendor, 0x10AC);
    EXPECT_EQ(a.model, 0x1234);
    EXPECT_EQ(a.serial, 1);
    EXPECT_EQ(memcmp(a.edid, edid.data(), 256), 0);
    EXPECT_EQ(a.curmode, 0);

    // EDID of 11 bytes: vendor only, the model's second byte missing; no
    // name anywhere: vendor and model in lower-case hexadecimal.
    const tagDisplayModeInfo& b = g_Screnvo.Displays.ModeInfo[1];
    EXPECT_EQ(b.vendor, 0xABCD);
    EXPECT_EQ(b.model, 0x01);
    EXPECT_EQ(b.serial, 0);
    EXPECT_STREQ(b.name, "abcd - 1");
    EXPECT_EQ(b.edid[10], 0x01);
    EXPECT_EQ(b.edid[11], 0);
    EXPECT_EQ(b.modecount, kDisplayModeMax);  // the first 1024 of 2000
    // The list is cut before it is sorted. Widths run up from 10, so the first 1024 modes end at
    // 1033, which then sorts to the front; sorting first would have put 2009 there.
    EXPECT_EQ(b.modes[0].desc.width, 10u + 1023u);

    // The output name cut below 128 bytes on a character boundary.
    const std::string cut = g_Screnvo.Displays.ModeInfo[2].name;
    // 127 bytes would fit beside the terminating zero, but they would split a character: 100 + 13
    // * 2 = 126 is the last whole one.
    EXPECT_EQ(cut.size(), 126u);
    EXPECT_EQ(cut, (longName + utf8).substr(0, 126));
}

TEST(DisplayTable, GeometryAroundTheMainDisplay)
{
    // Main display (primary, not first) at root (1280, 900); one left of
    // it, one above it, one HiDPI right of it.
    UseSyntheticDisplays("output 1 LEFT x=0 y=900 w=1280 h=1024\n mode 1280 1024\n"
                         "output 2 MAIN primary=1 x=1280 y=900 w=1920 h=1080\n mode 1920 1080\n"
                         "output 3 TOP x=1280 y=0 w=1440 h=900\n mode 1440 900\n"
                         "output 4 RETINA x=3200 y=900 w=1440 h=900 pw=2880 ph=1800\n mode 2880 1800 density=2.0\n");
    RebuildDisplayTables();
    ASSERT_EQ(g_Screnvo.Displays.TableNum, 4);
    struct Entry {
        int x, y, w, h;
        uint8_t hidpi;
        uint32_t id;
    };
    // Entry 0 repeats the main display, and the displays follow from entry 1 in listed order, so
    // the main one appears again at 2. y is the height of a display's bottom edge above the main
    // bottom edge, which is at root 900 + 1080 = 1980. LEFT ends at 900 + 1024 = 1924, so y is 56.
    // RETINA has its size in pixels, 2880x1800, but its place in root units: 1980 - 1800 = 180.
    const Entry expected[] = {
        {0, 0, 1920, 1080, 0, 2},  // the main display
        {-1280, 1080 - 1024, 1280, 1024, 0, 1},
        {0, 0, 1920, 1080, 0, 2},
        {0, 1080, 1440, 900, 0, 3},  // above: y is the main height
        {1920, 1080 - 900, 2880, 1800, 1, 4},
    };
    // One more than TableNum, because the count leaves out the extra main entry in front.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const tagDisplayTableItem& e = g_Screnvo.Displays.Table[i];
        EXPECT_EQ(e.x, expected[i].x);
        EXPECT_EQ(e.y, expected[i].y);
        EXPECT_EQ(e.width, expected[i].w);
        EXPECT_EQ(e.height, expected[i].h);
        EXPECT_EQ(e.hidpi, expected[i].hidpi);
        EXPECT_EQ(e.displayid, expected[i].id);
    }
}

TEST(DisplayTable, PointerQueries)
{
    // Two displays sharing the edge x = 1920; a HiDPI one above the first.
    UseSyntheticDisplays("output 1 A primary=1 x=0 y=900 w=1920 h=1080\n mode 1920 1080\n"
                         "output 2 B x=1920 y=900 w=1280 h=720\n mode 1280 720\n"
                         "output 3 C x=0 y=0 w=1440 h=900 pw=2880 ph=1800\n mode 2880 1800 density=2.0\n");
    RebuildDisplayTables();
    struct Case {
        int x, y;  // desktop coordinates, y upwards from the main bottom
        int display;
    };
    // Both edges belong to a display, and the first match wins on a shared one. B covers y from
    // 360 to 1080, since its bottom is at root 1620 and the main bottom at 1980. C is hit in root
    // units, not in its 2880 pixels: 1440 is inside and 1441 outside.
    const Case cases[] = {
        {0, 0, 0},       {1919, 1079, 0},  {1920, 500, 0},   // shared edge: the lower number
        {1921, 500, 1},  {3200, 360, 1},   {3200, 1080, 1},  // top-right corner of B
        {3201, 700, -1}, {3200, 1081, -1}, {2000, 359, -1},  {-1, 0, -1},
        {0, -1, -1},     {1440, 1980, 2},  {1441, 1980, -1}, {0, 1080, 0},  // A's top edge before C's bottom
        {100, 1081, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(getDisplayNoFromPoint(c.x, c.y), c.display) << c.x << "," << c.y;

    // The pointer in root coordinates (y downwards).
    struct PointerCase {
        int px, py;
        int display;
    };
    // y is turned round first: 1970 becomes 1980 - 1970 = 10, on A, and 10 becomes 1970, on C. A
    // pointer on no display gives 0 here, while getDisplayNoFromPoint() gives -1.
    const PointerCase pointers[] = {{10, 1970, 0}, {1930, 1000, 1}, {1930, 1900, 0}, {5000, 5000, 0}, {100, 10, 2}};
    for (const auto& p : pointers) {
        ASSERT_TRUE(zem::screen::SyntheticSetPointer(zem::screen::Displays(), p.px, p.py));
        EXPECT_EQ(getCurrentDisplayNo(), p.display) << p.px << "," << p.py;
    }
}

TEST(DisplayTable, NoDisplaysGiveEmptyTables)
{
    UseSyntheticDisplays("output 1 A active=0\n mode 640 480\npointer 10 10\n");
    // The rebuild has to reset both counts even though it finds no active display to enter.
    g_Screnvo.Displays.ModeInfoNum = 3;  // stale values from an earlier layout
    g_Screnvo.Displays.TableNum = 3;
    RebuildDisplayTables();
    EXPECT_EQ(g_Screnvo.Displays.ModeInfoNum, 0);
    EXPECT_EQ(g_Screnvo.Displays.TableNum, 0);
    EXPECT_EQ(getCurrentDisplayNo(), 0);
    EXPECT_EQ(getDisplayNoFromPoint(10, 10), -1);
    EXPECT_FALSE(haveRealDisplay());
}

TEST(DisplayText, ModeAndShortcutTexts)
{
    struct Case {
        uint32_t width, height, flags, freq, depth;
        float density;
        const char* text;
    };
    // Flags 65 hold the interlaced bit, shown as "i". Depths 4 and 8 read as 24Bit and 30Bit,
    // others as a plain number, and a rate of 0 is left out. Density 1.5 gets no HiDPI mark,
    // though the catalog sorts it with those modes. The largest values check that the numbers are
    // printed unsigned.
    const Case cases[] = {
        {2560, 1440, 1, 60, 8, 2.0f, "2560 x 1440 60Hz 30Bit (HiDPI)"},
        {1920, 1080, 65, 60, 4, 1.0f, "1920 x 1080i 60Hz 24Bit"},
        {1024, 768, 1, 0, 16, 1.5f, "1024 x 768 Depth:16"},
        {4294967295u, 4294967295u, 1, 65535, 4294967295u, 3.0f,
         "4294967295 x 4294967295 65535Hz Depth:4294967295 (HiDPI)"},
    };
    UseSyntheticDisplays("");
    for (const auto& c : cases) {
        tagDisplayModeDesc m{};
        m.width = c.width;
        m.height = c.height;
        m.flags = c.flags;
        m.freq = uint16_t(c.freq);
        m.depth = c.depth;
        m.density = c.density;
        char text[128];
        MakeDisplayModeText(&m, text);
        EXPECT_STREQ(text, c.text);
        // A shortcut stores the same values in a different type, and its text has to be the same
        // as the mode's.
        tagShortCutResDef s{};
        s.width = c.width;
        s.height = c.height;
        s.flags = c.flags;
        s.freq = uint16_t(c.freq);
        s.depth = c.depth;
        s.density = c.density;
        getResolutionStr(&s, text);
        EXPECT_STREQ(text, c.text);
    }

    tagShortCutResDef s{};
    s.vendorid = 0x10AC;
    s.productid = 0xBEEF;
    char name[128];
    // The catalog is empty here, so the name falls back to vendor and product in lower-case
    // hexadecimal.
    getDisplayName(&s, name);
    EXPECT_STREQ(name, "10ac:beef");
    // One entry is filled in by hand. Once vendor and model match it, the catalog name replaces
    // the numbers.
    g_Screnvo.Displays.ModeInfoNum = 1;
    g_Screnvo.Displays.ModeInfo[0].vendor = 0x10AC;
    g_Screnvo.Displays.ModeInfo[0].model = 0xBEEF;
    strcpy(g_Screnvo.Displays.ModeInfo[0].name, "Studio");
    getDisplayName(&s, name);
    EXPECT_STREQ(name, "Studio");
}
