#pragma once
// The records of the display-mode catalog, the display table and the list
// of displays the program switched off. The program's state holds them
// (ScrenvoState.h); Displays.h and DisplayModes.h fill and read them.

#include <cstddef>
#include <cstdint>

namespace screnvo {

constexpr int kDisplayMax = 16;        // catalog and table displays
constexpr int kDisplayModeMax = 1024;  // modes kept per display
constexpr int kDisplayModeSlotBytes = 220;
constexpr int kDisplayNameBytes = 128;
constexpr int kDisplayEdidBytes = 256;

// Flag bits of tagDisplayModeDesc::flags.
constexpr uint32_t kDisplayModeUsable = 1;
constexpr uint32_t kDisplayModeInterlaced = 64;
// Written over `mode` while sorting to mark a slot as taken out.
constexpr uint32_t kDisplayModeTakenOut = 65536;

// One display mode, laid out as the mode descriptions the catalog was
// designed around (212 bytes, little-endian).
struct tagDisplayModeDesc {
    uint32_t mode;   // mode number to switch to (index in the output's list)
    uint32_t flags;  // kDisplayModeUsable, kDisplayModeInterlaced
    uint32_t width;  // pixels
    uint32_t height;
    uint32_t depth;         // 4: 24-bit colour, 8: 30-bit, else shown as a number
    uint32_t serverModeId;  // the display server's own id of the mode
    uint32_t reserved1[41];
    uint16_t reserved2;
    uint16_t freq;  // refresh rate in Hz, 0 when unknown
    uint32_t reserved3[4];
    float density;  // backing scale; above 1.5 a HiDPI mode
};
static_assert(offsetof(tagDisplayModeDesc, flags) == 4);
static_assert(offsetof(tagDisplayModeDesc, width) == 8);
static_assert(offsetof(tagDisplayModeDesc, height) == 12);
static_assert(offsetof(tagDisplayModeDesc, depth) == 16);
static_assert(offsetof(tagDisplayModeDesc, serverModeId) == 20);
static_assert(offsetof(tagDisplayModeDesc, freq) == 190);
static_assert(offsetof(tagDisplayModeDesc, density) == 208);
static_assert(sizeof(tagDisplayModeDesc) == 212);

union tagDisplayModeSlot {
    tagDisplayModeDesc desc;
    uint8_t bytes[kDisplayModeSlotBytes];
};
static_assert(sizeof(tagDisplayModeSlot) == kDisplayModeSlotBytes);

// One display of the catalog.
struct tagDisplayModeInfo {
    uint32_t displayid;
    char name[kDisplayNameBytes];  // product name, UTF-8, NUL-terminated
    uint8_t edid[kDisplayEdidBytes];
    int unit;
    int vendor;
    int model;
    int serial;
    int modecount;  // slots of `modes` in use
    int curmode;    // mode number of the current mode, -1 without one
    tagDisplayModeSlot modes[kDisplayModeMax];
};

// One display of the table. Entry 0 is the main display with y its top
// edge (0); entry n + 1 is display number n with y its bottom edge in
// y-upwards desktop coordinates. Sizes are pixels when hidpi is set.
struct tagDisplayTableItem {
    int x;
    int y;
    int width;
    int height;
    uint8_t hidpi;
    uint32_t displayid;
};

// A display the program switched off, with its catalog name then.
struct tagDisableDisplayItem {
    uint32_t displayid;
    char name[kDisplayNameBytes];
};

}  // namespace screnvo
