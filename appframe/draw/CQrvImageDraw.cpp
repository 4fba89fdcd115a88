// CQrvImage::Draw lives with the drawing helpers: the image itself is part of
// the display-free core, the context it draws into is Qt's.

#include <algorithm>
#include <cstdint>

#include "CQrvImage.h"
#include "MyCGContext.h"
#include "ThumbStretch.h"

void CQrvImage::Draw(tagMyCGContextRef* ctx, int x, int y, int w, int h, double alpha)
{
    if (ctx == nullptr || w <= 0 || h <= 0) return;
    const uint32_t* pixels = GetPixels();
    if (pixels == nullptr) return;
    // An opacity outside 0..1 (or not a number) would wrap the blend.
    double opacity = alpha > 0.0 ? std::min(alpha, 1.0) : 0.0;
    size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (w != m_DrawW || h != m_DrawH) {
        m_DrawBuffer.assign(count, 0);
        m_DrawW = w;
        m_DrawH = h;
    }
    // What lies under the rectangle, so that the blend has its background;
    // positions outside the context stay as the buffer holds them.
    const auto* bits = static_cast<const uint32_t*>(GetMyCGContextData(ctx));
    int x0 = std::max(x, 0);
    int x1 = std::min(x + w, ctx->width);
    for (int row = std::max(y, 0); row < std::min(y + h, ctx->height) && x0 < x1; ++row) {
        std::copy(bits + static_cast<size_t>(row) * ctx->width + x0, bits + static_cast<size_t>(row) * ctx->width + x1,
                  m_DrawBuffer.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(row - y) * w + (x0 - x)));
    }
    const uint32_t* source = pixels;
    if (w != m_Width || h != m_Height) {
        if (w != m_ScaledW || h != m_ScaledH) {
            m_Scaled.resize(count);
            ThumbStretch(pixels, m_Width, m_Height, m_Scaled.data(), w, h);
            m_ScaledW = w;
            m_ScaledH = h;
        }
        source = m_Scaled.data();
    }
    for (size_t i = 0; i < count; ++i) {
        uint32_t s = source[i];
        uint32_t d = m_DrawBuffer[i];
        auto a = static_cast<uint32_t>((s >> 24) * opacity);
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t cs = (s >> shift) & 0xFF;
            uint32_t cd = (d >> shift) & 0xFF;
            out |= (((cs * a + cd * (255 - a)) >> 8) & 0xFF) << shift;
        }
        m_DrawBuffer[i] = out;
    }
    DrawMyCGContextImage(ctx, x, y, m_DrawBuffer.data(), w, h);
}
