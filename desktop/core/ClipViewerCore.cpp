/*
 * Works out how large a clip picture is drawn in a view and stretches it to that size. Stored mode
 * and ratio go through the validators inside the scale step, so raw settings may be passed in. The
 * size step bounds the result before it becomes integers, and the picture step allocates from that
 * bounded size.
 */
#include "ClipViewerCore.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "BmpUtil.h"

namespace screnvo {

int32_t ClipValidMode(int32_t mode) { return mode >= kClipFitWindow && mode <= kClipRatio ? mode : kClipFitWindow; }

float ClipValidRatio(float ratio) { return ratio > 0.0f && std::isfinite(ratio) ? ratio : 1.0f; }

float ClipScale(int32_t mode, float ratio, int32_t viewW, int32_t viewH, int32_t w, int32_t h)
{
    const float sw = float(viewW) / float(w);
    const float sh = float(viewH) / float(h);
    switch (ClipValidMode(mode)) {
    case kClipFitWidth: return sw;
    case kClipFitHeight: return sh;
    case kClipRealSize: return 1.0f;
    case kClipRatio: return ClipValidRatio(ratio);
    default: return std::min(sw, sh);
    }
}

ClipShown ClipShownSize(int32_t mode, float ratio, int32_t viewW, int32_t viewH, int32_t w, int32_t h)
{
    ClipShown r;
    if (w <= 0 || h <= 0) return r;
    const float s = ClipScale(mode, ratio, viewW, viewH, w, h);
    // The negated test refuses NaN as well as 0, which a fit mode yields for a view of zero width
    // or height.
    if (!(s > 0.0f)) return r;
    // In double from here: the bounds are checked before anything becomes
    // an int, so a huge product cannot overflow.
    double sw = std::trunc(double(float(w) * s));
    double sh = std::trunc(double(float(h) * s));
    if (sw < 1.0 || sh < 1.0) return r;
    double k = std::min({1.0, kClipShownSideMax / sw, kClipShownSideMax / sh});
    // The factor enters the area twice, hence the root: 20000 x 10000 at scale 1 gets 0.8192 from
    // the side limit, about 0.579 here, and ends as 11585 x 5792.
    k = std::min(k, std::sqrt(double(kClipShownPixelsMax) / (sw * sh)));
    if (k < 1.0) {
        // Rounding down stays within the limits, and the minimum of 1 keeps a thin picture: 65536
        // x 1 becomes 16384 x 1.
        sw = std::max(1.0, std::floor(sw * k));
        sh = std::max(1.0, std::floor(sh * k));
    }
    r.w = int32_t(sw);
    r.h = int32_t(sh);
    r.horizontalBar = viewW < r.w;
    r.verticalBar = viewH < r.h;
    return r;
}

bool ClipScalePicture(const uint32_t* picture, int32_t w, int32_t h, int32_t mode, float ratio, int32_t viewW,
                      int32_t viewH, ClipShown& shown, std::vector<uint32_t>& pixels)
{
    pixels.clear();
    shown = ClipShownSize(mode, ratio, viewW, viewH, w, h);
    if (shown.w <= 0 || shown.h <= 0) return true;
    try {
        pixels.resize(size_t(shown.w) * size_t(shown.h));
    } catch (const std::bad_alloc&) {
        return false;
    }
    CBmpUtil::Raw_Stretch(picture, w, h, pixels.data(), shown.w, shown.h);
    return true;
}

}  // namespace screnvo
