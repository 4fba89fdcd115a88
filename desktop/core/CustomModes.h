#pragma once
// The user's own display modes: a list of sizes per display model, kept in
// the settings file under [Linux] and offered to the display as modes of
// the display server (platform/screen AddCustomMode) at launch, when a
// display appears and when the Resolution page applies a change. No file
// outside the settings is written and nothing needs administrator rights
// or a restart.
//
// A list belongs to the catalog's vendor V and model M (lower-case
// hexadecimal): "Linux/CustomModes_V_M" = "W1xH1,W2xH2,..." in list order,
// "Linux/CustomModesName_V_M" = the display's name when the list was
// written. Displays without EDID (V = M = 0) share one list, as displays of
// one model do. Main thread only.

#include <string>
#include <vector>

#include "DisplayRecords.h"
#include "IDefaultsStore.h"

namespace screnvo {

constexpr int kCustomModeMax = 1024;       // pairs per display
constexpr int kCustomModeSizeMax = 32767;  // X's coordinate range

struct CustomModeSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const CustomModeSize&, const CustomModeSize&) = default;
};
using CustomModeList = std::vector<CustomModeSize>;

std::string CustomModesKey(int vendor, int model);
std::string CustomModesNameKey(int vendor, int model);

// The pairs of a stored value in order: items that are not "WxH" with both
// numbers in 1..32767 are skipped; at most kCustomModeMax.
CustomModeList ParseCustomModes(const std::string& text);
std::string FormatCustomModes(const CustomModeList& list);

CustomModeList ReadCustomModes(const IDefaultsStore& store, int vendor, int model);
// Stores the list with the name beside it (at most kCustomModeMax pairs; an
// empty list removes both keys) and writes the store. false with the
// store's error when it could not be written.
bool WriteCustomModes(IDefaultsStore& store, int vendor, int model, const char* name, const CustomModeList& list,
                      std::string& error);

// The catalog display offers w x h at exactly that density.
bool CatalogOffers(const tagDisplayModeInfo& display, int width, int height, float density);

// Offers every pair of `list` the display does not offer yet as a custom
// mode (a refusal leaves that pair out). True when a mode was added.
bool AddCustomModes(const tagDisplayModeInfo& display, const CustomModeList& list);
// Takes the program's modes of these pairs off the display; modes of other
// programs stay. True when a mode was removed.
bool RemoveCustomModes(const tagDisplayModeInfo& display, const CustomModeList& list);

// Offers the stored lists to the catalog's displays; with onlyNewDisplays
// only to displays not offered them before in this run. True when a mode
// was added: the catalog and the table are then out of date.
bool ApplyStoredCustomModes(const IDefaultsStore& store, bool onlyNewDisplays);

// The display-override queries of the preferences over the stored lists.
// Every list is the program's own and there is no system file: the first
// three answer whether a list is stored, checkPListOriginalExist never.
bool checkPListExist(const IDefaultsStore& store, const tagDisplayModeInfo* display);
bool checkMyPListCustom(const IDefaultsStore& store, const tagDisplayModeInfo* display);
bool checkMyPListExist(const IDefaultsStore& store, const tagDisplayModeInfo* display);
bool checkPListOriginalExist(const tagDisplayModeInfo* display);
// The stored pairs as both the scale and the custom list (the system has no
// entries of its own here); buffers of kCustomModeMax pairs (w, h ints).
void getPListResolution(const IDefaultsStore& store, int vendor, int model, int* scaleNum, int* scaleBuf,
                        int* customNum, int* customBuf);
// X11 has no system-wide HiDPI switch.
bool checkHiDPI();

}  // namespace screnvo
