#pragma once
// The display services and the two descriptions of the attached displays:
// the display-mode catalog (ModeInfo) and the display table (Table), both
// in the program state's displays (ScrenvoState.h), over the display layer of
// platform/screen (zem::screen::Displays()).
//
// Everything here runs on the main thread; the tables are plain globals.
// The controller rebuilds them together, catalog first: GetDisplayInfo()
// then makeDisplayInfo(), at launch, after screen changes and after wake.

#include <cstdint>

#include "DisplayRecords.h"
#include "Shortcuts.h"

namespace screnvo {

// ---- Display services ----

// The product name into out (128 bytes, UTF-8, NUL-terminated): the EDID
// monitor name, else the output's name, else "%x - %x" of vendor and product.
// A longer name is cut on a character boundary.
void GetDisplayProductName(uint32_t displayid, char* out, uint32_t vendor, uint32_t product);
// The first 256 bytes of the display's EDID into out, zeros where it has none.
void GetDisplayEDID(uint32_t displayid, uint8_t* out);
// The number of the display's modes into *count (left alone when it has
// none; at most kDisplayModeMax) and, when slots is given, the modes.
void GetDisplayModeList(uint32_t displayid, tagDisplayModeSlot* slots, int* count);
// Switches the display to a mode number (negative: 0). The layer's result
// (0 or -1); callers ignore it. The change lasts until the X server ends.
int SetDisplayModeNo(uint32_t displayid, int modeNo);
// "W x H[i][ RHz] 30Bit|24Bit|Depth:D[ (HiDPI)]" into out (128 bytes).
void MakeDisplayModeText(const tagDisplayModeDesc* mode, char* out);

// ---- The controller's display methods ----

// Rebuilds the catalog from the active displays: usable modes only, equal
// modes once, sorted widest first with the HiDPI modes last.
void GetDisplayInfo();
// Rebuilds the display table from the active displays.
void makeDisplayInfo();
// The display number under the pointer, 0 when none.
int getCurrentDisplayNo();
// The display number holding the point (desktop coordinates, y upwards,
// right and top edges included; the lowest number wins), -1 when none.
int getDisplayNoFromPoint(int x, int y);
// True when a catalog display has a name other than the wireless-display
// placeholder and a vendor number below 65536.
bool haveRealDisplay();
// The catalog name of the shortcut's display, else "%x:%x" of its vendor
// and product ids; into out (128 bytes).
void getDisplayName(const tagShortCutResDef* shortcut, char* out);
// The mode text of the shortcut's mode, as MakeDisplayModeText.
void getResolutionStr(const tagShortCutResDef* shortcut, char* out);

// The name of a wireless (AirPlay) display in the catalog.
extern const char kAirPlayDisplayName[];

}  // namespace screnvo
