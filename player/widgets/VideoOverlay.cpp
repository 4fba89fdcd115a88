/*
 * Works out where the overlay buttons sit, which of them a position hits, and how they look. The
 * layout is the shared link: the same rectangle places the drawn strip and serves the hit test, so
 * both must use one layout for a picture size. The strip is built at full size and then scaled
 * into the picture.
 */
#include "VideoOverlay.h"

#include <cstring>
#include <memory>

#include "BmpUtil.h"

namespace zemplayer {

tagOverlayLayout ComputeOverlayLayout(int32_t mode, int32_t cx, int32_t cy)
{
    tagOverlayLayout l;
    const double share = mode == 0 ? 0.2 : mode == 1 ? 0.5 : 0.0;
    if (share == 0.0 || cx <= 0 || cy <= 0) return l;
    l.ow = static_cast<int32_t>(share * cx);
    // Mode 0 in a 1920 x 1080 picture: ow = 384, oh = 69, then ox = 1920 - 384 - 19 = 1517 and oy
    // = 1080 - 69 - 17 = 994.
    l.oh = static_cast<int32_t>(share * cx / kOverlayStripCX * kOverlayStripCY);
    if (mode == 0) {
        l.ox = cx - l.ow - l.ow / 20;
        l.oy = cy - l.oh - l.oh / 4;
    } else {
        l.ox = (cx - l.ow) / 2;
        l.oy = (cy - l.oh) / 2;
    }
    return l;
}

int32_t OverlayButtonAt(const tagOverlayLayout& l, int32_t px, int32_t py)
{
    const int32_t part = l.ow / kOverlayButtons;
    // A width under five pixels, the zero layout included, ends before the division below.
    if (part <= 0) return -1;
    if (px < l.ox || px > l.ox + l.ow || py < l.oy || py > l.oy + l.oh) return -1;
    return (px - l.ox) / part;
}

void BuildOverlayStrip(const uint32_t* image, const tagOverlayState& s, uint32_t* strip)
{
    std::memset(strip, 0, sizeof(uint32_t) * kOverlayStripCX * kOverlayStripCY);
    // Icon 2 is play, icon 3 pause: the middle button shows what a click does.
    const int32_t icons[kOverlayButtons] = {0, 1, s.playing ? 3 : 2, 4, 5};
    for (int32_t k = 0; k < kOverlayButtons; ++k) {
        uint32_t back = 0x404040;
        if (k == s.pointed) back = !s.pressed ? 0x808080 : s.longPress ? 0xC00000 : 0xA0A000;
        for (int32_t y = 0; y < kOverlayStripCY; ++y) {
            const uint32_t* src = image + static_cast<size_t>(y) * kControlImageCX + icons[k] * 256;
            // The last icon ends at 4 * 288 + 256 = 1408, exactly the strip's width.
            uint32_t* dst = strip + static_cast<size_t>(y) * kOverlayStripCX + k * 288;
            for (int32_t x = 0; x < 256; ++x) {
                const uint32_t p = src[x];
                // Comparing the whole word tests the top bit of alpha, since alpha is the highest
                // byte.
                if (p < 0x80000000u) continue;
                const uint32_t rgb = (p & 0xFF) == 0xFF ? (p & 0x00FFFFFFu) : back;
                dst[x] = rgb | (208u << 24);
            }
        }
    }
}

void AddOverlayStrip(const uint32_t* strip, const tagOverlayLayout& l, uint32_t* picture, int32_t cx, int32_t cy)
{
    if (l.ow <= 0 || l.oh <= 0) return;
    auto scaled = std::make_unique<uint32_t[]>(static_cast<size_t>(l.ow) * static_cast<size_t>(l.oh));
    CBmpUtil::Raw_Stretch(strip, kOverlayStripCX, kOverlayStripCY, scaled.get(), l.ow, l.oh);
    CBmpUtil::Raw_DrawMem32R(scaled.get(), l.ow, l.oh, l.ox, l.oy, picture, cx, cy);
}

}  // namespace zemplayer
