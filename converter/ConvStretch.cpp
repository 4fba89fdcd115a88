// Pictures scaled to the output size: whole, or fitted with centred black
// bars where the aspect asks for it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "BmpUtil.h"
#include "ConvConvertShared.h"

namespace zemconv {

void BMP_Stretch(const void* src, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstWidth, int32_t dstHeight)
{
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return;
    CBmpUtil::StretchRGB32(src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
}

// A negative aspect takes the source's own ratio, while zero or infinity leaves dst all black. The
// rows of dst are packed at 4 bytes a pixel, with no padding between them.
void StretchImage(const void* src, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstWidth, int32_t dstHeight,
                  double aspect)
{
    if (dstWidth < 1 || dstHeight < 1) return;
    const size_t rowBytes = static_cast<size_t>(dstWidth) * 4;
    const double a = aspect >= 0 ? aspect : srcHeight > 0 ? static_cast<double>(srcWidth) / srcHeight : 0.0;
    if (srcWidth < 1 || srcHeight < 1 || !(a > 0) || !std::isfinite(a)) {
        std::memset(dst, 0, rowBytes * static_cast<size_t>(dstHeight));
        return;
    }
    // The fitted sizes are truncated, as the bars are placed by integer
    // halves; huge values cannot pass the output size anyway.
    const double fw = std::min(std::trunc(dstHeight * a), 1e9);
    const double fh = std::min(std::trunc(dstWidth / a), 1e9);
    const int64_t fitWidth = static_cast<int64_t>(fw), fitHeight = static_cast<int64_t>(fh);
    // At most one side shrinks. For 640x480 and a ratio of 2, fitWidth is 960 and fitHeight 320,
    // so the picture becomes 640x320; for a ratio of 1, fitWidth is 480 and it becomes 480x480.
    const int32_t w = fitWidth >= dstWidth ? dstWidth : static_cast<int32_t>(fitWidth);
    const int32_t h = fitWidth <= dstWidth ? dstHeight : static_cast<int32_t>(std::min<int64_t>(fitHeight, dstHeight));
    if (fitWidth >= dstWidth && h == dstHeight) {
        CBmpUtil::StretchRGB32(src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
        return;
    }
    std::memset(dst, 0, rowBytes * static_cast<size_t>(dstHeight));
    // A ratio of 0.001 on 480 rows truncates the width to 0, and the output stays all black.
    if (w < 1 || h < 1) return;
    std::vector<uint8_t> fitted(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    CBmpUtil::StretchRGB32(src, srcWidth, srcHeight, fitted.data(), w, h);
    // An odd remainder goes to the bottom or right: 321 of 480 rows leave 79 above and 80 below.
    const int32_t top = (dstHeight - h) / 2, left = (dstWidth - w) / 2;
    auto* out = static_cast<uint8_t*>(dst);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(out + (static_cast<size_t>(top + y) * dstWidth + left) * 4,
                    fitted.data() + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4);
}

}  // namespace zemconv
