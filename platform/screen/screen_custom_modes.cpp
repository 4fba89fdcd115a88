// The user's own display modes: CVT timings from libxcvt, and the layer's
// answer for backends that cannot add modes.

#include <libxcvt/libxcvt.h>

#include <cstdio>
#include <cstdlib>

#include "ScreenDisplays.h"

namespace zem::screen {

namespace {
constexpr uint32_t kCoordinateMax = 32767;  // X's coordinate range
constexpr float kCustomRefresh = 60.0f;
}  // namespace

int IScreenDisplays::AddCustomMode(uint32_t, uint32_t, uint32_t) { return -1; }
int IScreenDisplays::RemoveCustomMode(uint32_t, uint32_t, uint32_t) { return -1; }
bool IScreenDisplays::ScreenSizeMax(uint32_t&, uint32_t&) { return false; }

std::string CustomModeName(uint32_t width, uint32_t height)
{
    char name[48];
    snprintf(name, sizeof name, "%ux%u_screnvo", width, height);
    return name;
}

bool MakeCustomModeTiming(uint32_t width, uint32_t height, CustomModeTiming& out)
{
    if (width < 1 || height < 1 || width > kCoordinateMax || height > kCoordinateMax) return false;
    libxcvt_mode_info* info = libxcvt_gen_mode_info(int(width), int(height), kCustomRefresh, true, false);
    if (!info) return false;
    CustomModeTiming t;
    // The timings are those of the CVT width (a multiple of 8); the picture
    // keeps the asked width inside them.
    t.width = width;
    t.height = height;
    t.dotClock = info->dot_clock * 1000;
    t.hsyncStart = info->hsync_start;
    t.hsyncEnd = info->hsync_end;
    t.htotal = info->htotal;
    t.vsyncStart = info->vsync_start;
    t.vsyncEnd = info->vsync_end;
    t.vtotal = info->vtotal;
    t.hsyncPositive = info->mode_flags & LIBXCVT_MODE_FLAG_HSYNC_POSITIVE;
    t.vsyncPositive = info->mode_flags & LIBXCVT_MODE_FLAG_VSYNC_POSITIVE;
    free(info);
    const bool sane = t.htotal > t.hsyncEnd && t.hsyncEnd > t.hsyncStart && t.hsyncStart >= width &&
                      t.vtotal > t.vsyncEnd && t.vsyncEnd > t.vsyncStart && t.vsyncStart >= height && t.dotClock;
    if (!sane) return false;
    out = t;
    return true;
}

}  // namespace zem::screen
