/*
 * Paints a two-channel level meter with opaque colours through a temporary drawing context, then
 * rewrites the alpha of the finished pixels for blending. Laying it over a picture means drawing
 * it into a buffer of its own and handing that to the blending routine.
 */
#include "VolumeMeter.h"

#include <algorithm>
#include <memory>

#include "BmpUtil.h"
#include "MyCGContext.h"

void DrawVolumeMeterBitmap(uint32_t* pixels, int32_t mw, int32_t mh, int32_t left, int32_t right, uint32_t alpha)
{
    if (!pixels || mw <= 0 || mh <= 0) return;
    tagMyCGContextRef* ctx = CreateMyCGContext(mw, mh, pixels);
    if (!ctx) return;
    const int b = (mw / 2) * 2;  // even, so that both bars get the same width
    const int e = mh - 2;
    // The three zones add up to e, the red one taking the rounding: mh = 102 gives e = 100 with 50
    // green, 30 yellow and 20 red rows.
    const int g = e / 2;
    const int y = 30 * e / 100;
    const int r = e - g - y;
    const int bw = (b - 4) / 2 - 1;
    FillMyCGContextRect(ctx, 0, 0, mw, mh, 0xFF000000);
    FillMyCGContextRect(ctx, 0, 0, b, mh, 0xFFFFFFFF);
    FillMyCGContextRect(ctx, 1, 1, b - 2, e, 0xFF000000);
    const int xs[2] = {2, (b - 4) / 2 + 3};
    const int levels[2] = {std::clamp(left, 0, 100), std::clamp(right, 0, 100)};
    for (int i = 0; i < 2; ++i) {
        const int x = xs[i];
        FillMyCGContextRect(ctx, x, 1, bw, g, 0xFF00FF00);
        FillMyCGContextRect(ctx, x, g + 1, bw, y, 0xFFFFFF00);
        FillMyCGContextRect(ctx, x, g + y + 1, bw, r, 0xFFFF0000);
        // Blacks out the rows beyond the level: at 60 and e = 100, rows 61 to 100 go dark, leaving
        // 50 green and 10 yellow.
        const int n = levels[i] * e / 100;
        FillMyCGContextRect(ctx, x, n + 1, bw, e - n, 0xFF000000);
    }
    DeleteMyCGContext(ctx);
    const size_t count = static_cast<size_t>(mw) * static_cast<size_t>(mh);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t rgb = pixels[i] & 0x00FFFFFFu;
        pixels[i] = rgb == 0 ? 0x80000000u : (rgb | ((alpha & 0xFFu) << 24));
    }
}

void AddVolumeMeter(uint32_t* picture, int32_t cx, int32_t cy, int32_t left, int32_t right)
{
    const int32_t mw = cx / 20;
    const int32_t mh = cy / 4;
    // Two rows belong to the outline, so a height of 2 has none left for the bars.
    if (!picture || mw <= 0 || mh <= 2) return;
    auto meter = std::make_unique<uint32_t[]>(static_cast<size_t>(mw) * static_cast<size_t>(mh));
    DrawVolumeMeterBitmap(meter.get(), mw, mh, left, right);
    CBmpUtil::Raw_DrawMem32R(meter.get(), mw, mh, 2, 2, picture, cx, cy);
}
