/*
 * Writes a fixed two-entry display list into the shared g_Screnvo state, so code that reads it
 * meets known modes instead of the machine's real screens. Fields not assigned here keep what they
 * held before the call.
 */
#include "catalog_support.h"

#include <cstdio>

#include "ScrenvoState.h"

using namespace screnvo;

void UseSyntheticCatalog()
{
    g_Screnvo.Displays.ModeInfoNum = 2;
    tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[0];
    snprintf(d.name, sizeof d.name, "Panel");
    d.vendor = 0x10;
    d.model = 0x20;
    const struct {
        uint32_t w, h, flags;
        float density;
    } modes[] = {{1920, 1080, kDisplayModeUsable, 1.0f},
                 {1280, 720, kDisplayModeUsable, 1.0f},
                 {1280, 720, kDisplayModeUsable | 0x100000, 1.0f},
                 {960, 540, kDisplayModeUsable, 2.0f}};
    // Must equal the number of rows above, since the loop below indexes that table up to this
    // count.
    d.modecount = 4;
    for (int i = 0; i < d.modecount; ++i) {
        tagDisplayModeDesc& m = d.modes[i].desc;
        m.mode = uint32_t(i);
        m.width = modes[i].w;
        m.height = modes[i].h;
        m.flags = modes[i].flags;
        m.freq = 60;
        m.depth = 4;
        m.density = modes[i].density;
    }
    snprintf(g_Screnvo.Displays.ModeInfo[1].name, sizeof g_Screnvo.Displays.ModeInfo[1].name, "Empty");
    g_Screnvo.Displays.ModeInfo[1].modecount = 0;
}
