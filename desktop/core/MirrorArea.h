#pragma once
// The magnifier's arithmetic, free of threads and windows: the ratio and
// free-zone tables, the frame interval, the display under the pointer, the
// source area that follows the pointer with a dead zone, its clipping to
// the display, the area copies for the clipboard and for delivery, and the
// choice of the next saved window position.
//
// Every function here is pure or works on the caller's own state, so the
// capture thread runs them on its copy of the display table.

#include <cstdint>
#include <vector>

#include "DisplayRecords.h"

namespace screnvo {

constexpr int kMirrorRatioCount = 12;
constexpr int kMirrorModeCount = 5;
// Magnifications by Mirror_Ratio and the centred part of the area inside
// which the pointer moves the area not at all, by Mirror_Mode.
extern const double kMirrorMagRatio[kMirrorRatioCount];
extern const double kMirrorMagArea[kMirrorModeCount];

// Table entries for indexes read from the settings store, clamped first: a
// damaged store never indexes past a table.
double MirrorRatioAt(int32_t ratioIndex);
double MirrorFreeZoneAt(int32_t modeIndex);
// The pause between two pictures for Mirror_FPSMode in whole milliseconds:
// 16, 33, 66, 100, 200, and 1000 for any other index.
int MirrorIntervalMs(int32_t fpsMode);

// The display table as the capture thread keeps it from its start, with
// what it needs to reach the root window: the root origin of each display
// in pixels and the main display's root origin and height in points (the
// desktop's y axis runs upwards from the main display's bottom edge).
struct MirrorDisplays {
    tagDisplayTableItem table[kDisplayMax + 1]{};
    int num = 0;
    int32_t rootX[kDisplayMax]{};
    int32_t rootY[kDisplayMax]{};
    int32_t mainRootX = 0;  // points
    int32_t mainRootY = 0;
    int32_t mainHeight = 0;
    bool hiDpiCapture = false;  // Mirror_HiDPICapture at the start
};

// Display number d's size at capture resolution: the table size, halved
// when the entry is HiDPI and HiDPI capture is off.
void MirrorDisplaySize(const MirrorDisplays& displays, int d, int32_t& dw, int32_t& dh);

// The display holding the desktop point (px, py) (points, y upwards, edges
// included, lower number first) and the point from its top-left corner
// into (outX, outY), doubled on a HiDPI display with HiDPI capture. No
// display: 0, and the outputs are left as they were.
int MirrorGetPointerDisplay(const MirrorDisplays& displays, double px, double py, int32_t& outX, int32_t& outY);

// The source area's position, carried from picture to picture. A new
// window starts far outside every display, so the first picture puts the
// pointer on the lower-right edge of the free zone.
struct MirrorFollow {
    int32_t m_WindowLeft = -10000;
    int32_t m_WindowTop = -100000;
};

// One picture's geometry: the area (sw x sh at areaLeft, areaTop in the
// display's pixels), the part of it on the display (the texel rectangle
// tx0, ty0 - tx1, ty1) and where that part goes in the W x H view (vx0,
// vy0 - vx1, vy1); the rest of the view is black. Empty when the view is
// narrower than one source pixel or the area holds no pixel of the display.
struct MirrorAreaRect {
    int32_t sw = 0;
    int32_t sh = 0;
    int32_t areaLeft = 0;
    int32_t areaTop = 0;
    int32_t tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
    int32_t vx0 = 0, vy0 = 0, vx1 = 0, vy1 = 0;
    bool empty() const { return sw < 1 || sh < 1 || tx1 <= tx0 || ty1 <= ty0; }
};

// Follows the pointer (px, py) on a display of dw x dh with the dead zone
// of `freeZone` (0 keeps the pointer centred, 1 moves the area only by the
// pointer's overshoot), for a W x H view at magnification r, advancing
// `follow`, and clips the area to the display.
MirrorAreaRect MirrorArea(MirrorFollow& follow, int32_t W, int32_t H, double r, double freeZone, int32_t px, int32_t py,
                          int32_t dw, int32_t dh);

// The size of an area copy: trunc(view / r), doubled when the window's
// pixels are not its points and Mirror_HiDPIDisp is on.
void MirrorCopySize(int32_t viewWidth, int32_t viewHeight, double r, bool doubled, int32_t& w, int32_t& h);

// Copies the w x h area at (areaLeft, areaTop) of a display out of the
// captured part of it (`pixels`, the texel rectangle tx0, ty0 - tx1, ty1,
// rows (tx1 - tx0) x 4 bytes apart) into `out` (w x h B, G, R, A pixels);
// every pixel outside the captured part is opaque black (00 00 00 FF).
void MirrorCopyArea(const uint8_t* pixels, const MirrorAreaRect& rect, int32_t w, int32_t h,
                    std::vector<uint32_t>& out);

// The saved position the next move goes to: from `next` (below the count)
// upwards the first one whose valid flag is set, else position 0. `next`
// becomes the chosen one + 1.
int MirrorNextPosition(int32_t& next, const uint8_t* valid, int count);

}  // namespace screnvo
