/*
 * Turns a pointer position into the part of a display to read and the part of the view to fill.
 * The display lookup yields the pointer in capture pixels, MirrorArea shifts the remembered area
 * after it and clips the result, and MirrorCopyArea lays the clipped pixels back into a full
 * frame. The only state carried from call to call is what the caller passes by reference.
 */
#include "MirrorArea.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace screnvo {

const double kMirrorMagRatio[kMirrorRatioCount] = {0.5, 0.75, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};
const double kMirrorMagArea[kMirrorModeCount] = {0.0, 0.5, 0.75, 0.9, 1.0};

double MirrorRatioAt(int32_t ratioIndex) { return kMirrorMagRatio[std::clamp(ratioIndex, 0, kMirrorRatioCount - 1)]; }

double MirrorFreeZoneAt(int32_t modeIndex) { return kMirrorMagArea[std::clamp(modeIndex, 0, kMirrorModeCount - 1)]; }

int MirrorIntervalMs(int32_t fpsMode)
{
    double seconds = 1.0;
    switch (fpsMode) {
    case 0: seconds = 1.0 / 60; break;
    case 1: seconds = 1.0 / 30; break;
    case 2: seconds = 1.0 / 15; break;
    case 3: seconds = 0.1; break;
    case 4: seconds = 0.2; break;
    default: break;
    }
    return int(std::trunc(seconds * 1000.0));
}

void MirrorDisplaySize(const MirrorDisplays& displays, int d, int32_t& dw, int32_t& dh)
{
    // Displays count from 0 but their entries start at 1, hence the + 1 after clamping.
    const tagDisplayTableItem& e = displays.table[std::clamp(d, 0, kDisplayMax - 1) + 1];
    const bool half = e.hidpi && !displays.hiDpiCapture;
    dw = half ? e.width / 2 : e.width;
    dh = half ? e.height / 2 : e.height;
}

int MirrorGetPointerDisplay(const MirrorDisplays& displays, double px, double py, int32_t& outX, int32_t& outY)
{
    for (int n = 0; n < std::min(displays.num, kDisplayMax); ++n) {
        const tagDisplayTableItem& e = displays.table[n + 1];
        const int w = e.hidpi ? e.width / 2 : e.width;
        const int h = e.hidpi ? e.height / 2 : e.height;
        // Tested before truncating: -0.5 would truncate to 0 and count as inside.
        if (px < e.x || py < e.y) continue;
        const int32_t dx = int32_t(std::trunc(px - e.x));
        const int32_t dy = int32_t(std::trunc(py - e.y));
        if (dx > w || dy > h) continue;
        const int scale = e.hidpi && displays.hiDpiCapture ? 2 : 1;
        outX = dx * scale;
        // Flips y to run downwards: with h 900, a point 880 above the bottom edge is 20 from the
        // top, or 40 when doubled.
        outY = (h - dy) * scale;
        return n;
    }
    return 0;
}

MirrorAreaRect MirrorArea(MirrorFollow& follow, int32_t W, int32_t H, double r, double freeZone, int32_t px, int32_t py,
                          int32_t dw, int32_t dh)
{
    MirrorAreaRect a;
    // Written this way round so that a NaN ratio is turned down too; `follow` has not moved yet.
    if (!(r > 0)) return a;
    a.sw = int32_t(std::trunc(W / r));
    a.sh = int32_t(std::trunc(H / r));
    if (a.sw < 1 || a.sh < 1) return a;
    const double m = 1.0 - freeZone;
    // Margin on each side of the free zone. W 800 at r 2 gives sw 400; a free zone of 0.5 gives mx
    // 100, so the pointer roams from 100 to 300 within the area. At 350 the area moves right by
    // 50, just enough to put the pointer back on the zone's edge.
    const int32_t mx = int32_t(std::trunc(a.sw * m * 0.5));
    const int32_t my = int32_t(std::trunc(a.sh * m * 0.5));
    if (follow.m_WindowLeft + mx > px)
        follow.m_WindowLeft = px - mx;
    else if (follow.m_WindowLeft + a.sw - mx < px)
        follow.m_WindowLeft = px - a.sw + mx;
    if (follow.m_WindowTop + my > py)
        follow.m_WindowTop = py - my;
    else if (follow.m_WindowTop + a.sh - my < py)
        follow.m_WindowTop = py - a.sh + my;
    a.areaLeft = follow.m_WindowLeft;
    a.areaTop = follow.m_WindowTop;

    a.tx0 = a.areaLeft;
    a.ty0 = a.areaTop;
    a.tx1 = a.areaLeft + a.sw;
    a.ty1 = a.areaTop + a.sh;
    // The view's full size, not sw * r, which truncation can leave short: W 800 at r 3 gives sw
    // 266, and 266 * 3 is 798.
    a.vx1 = W;
    a.vy1 = H;
    // Cutting source pixels moves the view edge by the same amount times r: tx0 -50 at r 2 gives
    // vx0 100. An area wholly off the display ends with its edges crossed, which empty() detects.
    if (a.tx0 < 0) {
        a.vx0 = int32_t(std::trunc(-a.tx0 * r));
        a.tx0 = 0;
    }
    if (a.ty0 < 0) {
        a.vy0 = int32_t(std::trunc(-a.ty0 * r));
        a.ty0 = 0;
    }
    if (a.tx1 > dw) {
        a.vx1 = int32_t(std::trunc(W - (a.tx1 - dw) * r));
        a.tx1 = dw;
    }
    if (a.ty1 > dh) {
        a.vy1 = int32_t(std::trunc(H - (a.ty1 - dh) * r));
        a.ty1 = dh;
    }
    return a;
}

void MirrorCopySize(int32_t viewWidth, int32_t viewHeight, double r, bool doubled, int32_t& w, int32_t& h)
{
    w = r > 0 ? int32_t(std::trunc(viewWidth / r)) : 0;
    h = r > 0 ? int32_t(std::trunc(viewHeight / r)) : 0;
    // Doubled after truncating, so the size is always even: 801 at r 2 gives 400, then 800.
    if (doubled) {
        w *= 2;
        h *= 2;
    }
}

void MirrorCopyArea(const uint8_t* pixels, const MirrorAreaRect& rect, int32_t w, int32_t h, std::vector<uint32_t>& out)
{
    // Filled before the checks, so an early return still leaves a black picture of the requested
    // size.
    out.assign(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0xFF000000u);
    if (w < 1 || h < 1 || !pixels || rect.empty()) return;
    const int32_t stride = rect.tx1 - rect.tx0;
    // The columns of the copy that fall into the captured part.
    const int32_t i0 = std::clamp(rect.tx0 - rect.areaLeft, 0, w);
    // With areaLeft -50, tx0 0, tx1 350 and w 400, columns 50 to 399 are copied, and column 50
    // takes the first captured pixel of its row.
    const int32_t i1 = std::clamp(rect.tx1 - rect.areaLeft, 0, w);
    if (i1 <= i0) return;
    for (int32_t j = 0; j < h; ++j) {
        const int32_t sy = rect.areaTop + j;
        if (sy < rect.ty0 || sy >= rect.ty1) continue;
        const uint8_t* src = pixels +
                             (size_t(sy - rect.ty0) * size_t(stride) + size_t(rect.areaLeft + i0 - rect.tx0)) * 4;
        std::memcpy(&out[size_t(j) * size_t(w) + size_t(i0)], src, size_t(i1 - i0) * 4);
    }
}

int MirrorNextPosition(int32_t& next, const uint8_t* valid, int count)
{
    int chosen = 0;
    // Past the end the search is skipped and position 0 is taken without looking at its flag. With
    // flags 1, 0, 1 and `next` 1, the calls choose 2, 0, 2, 0.
    if (next < count) {
        for (int i = std::max(next, 0); i < count; ++i) {
            if (valid[i]) {
                chosen = i;
                break;
            }
        }
    }
    next = chosen + 1;
    return chosen;
}

}  // namespace screnvo
