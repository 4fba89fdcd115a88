/*
 * Builds the small picture shown while seeking, in two steps: a movie picture is first scaled to
 * fit the preview box, then drawn with its frame and the time into a context of the caller. The
 * scaled size returned by the first step is what the drawing step expects as pw and ph. Sizes are
 * worked out in points and multiplied by the ratio r.
 */
#include "SeekPreviewBitmap.h"

#include <algorithm>
#include <cstdio>

#include "BmpUtil.h"
#include "MyCGContext.h"

namespace {

constexpr int kBorder = 2;  // the picture's black frame, points

}  // namespace

void SeekPreviewPictureSize(int32_t w, int32_t h, double r, int32_t* pw, int32_t* ph)
{
    // The tighter side sets the scale, keeping the proportions; w and h must not be 0. Truncating
    // to whole points comes before the ratio: a 1920 x 1080 movie is 152 points wide, so 304
    // pixels at r = 2, not 305.
    const double s = std::min(static_cast<double>(kSeekPreviewBoxCX) / w, static_cast<double>(kSeekPreviewBoxCY) / h);
    *pw = static_cast<int32_t>(r * static_cast<int32_t>(s * w));
    *ph = static_cast<int32_t>(r * static_cast<int32_t>(s * h));
}

std::unique_ptr<uint32_t[]> ScaleSeekPreviewPicture(const uint32_t* picture, int32_t w, int32_t h, double r,
                                                    int32_t* pw, int32_t* ph)
{
    if (!picture || w <= 0 || h <= 0) return nullptr;
    SeekPreviewPictureSize(w, h, r, pw, ph);
    // A very flat movie can shrink to nothing: 1000 x 5 gives a height of 0.78, truncated to 0.
    if (*pw <= 0 || *ph <= 0) return nullptr;
    std::unique_ptr<uint32_t[]> out(new uint32_t[static_cast<size_t>(*pw) * static_cast<size_t>(*ph)]);
    CBmpUtil::Raw_Stretch(picture, w, h, out.get(), *pw, *ph);
    return out;
}

void DrawSeekPreviewBitmap(tagMyCGContextRef* ctx, double r, const uint32_t* picture, int32_t pw, int32_t ph,
                           bool showTime, double seconds, bool textTop)
{
    if (!ctx) return;
    if (picture) {
        const int bb = static_cast<int>(kBorder * r);
        const int x0 = (static_cast<int>(kSeekPreviewBoxCX * r) - pw) / 2;
        const int y0 = (static_cast<int>(kSeekPreviewBoxCY * r) - ph) / 2;
        FillMyCGContextRect(ctx, x0, y0, pw + 2 * bb, ph + 2 * bb, 0xFF000000);
        DrawMyCGContextImage(ctx, x0 + bb, y0 + bb, picture, pw, ph);
    } else {
        // Without a picture the time is placed by the whole window's height.
        ph = static_cast<int>(kSeekPreviewWindowCY * r);
    }
    if (!showTime) return;
    tagMyCGContextFont* font = CreateMyCGContextFont(static_cast<int>(12 * r), false);
    SelectMyCGContextFont(ctx, font);
    const int t = static_cast<int>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t / 3600, (t % 3600) / 60, t % 60);
    int tw = 0;
    int th = 0;
    GetMyCGContextTextSize(ctx, text, &tw, &th);
    const int tx = static_cast<int>((kSeekPreviewWindowCX * r - tw) * 0.5);
    const int bottom = ph - ph / 22;
    FillMyCGContextRect(ctx, tx, bottom - th, tw, th, 0xFF000000);
    SetMyCGContextTextColor(ctx, 0xFFFFFFFF);
    // With th = 18, font size 12 and bottom = 83, the first way puts the baseline at 76; the
    // second passes y = 73, which gives 79, or 85 in ZEMCut.
    if (textTop)
        DrawMyCGContextTextAtBaseline(ctx, tx, bottom - th - th / 10 + GetMyCGContextFontSize(ctx), text);
    else
        DrawMyCGContextText(ctx, tx, bottom - th + th / 2 - th / 10, text);
    // Deselected first, as the context would otherwise keep a pointer to the deleted font.
    SelectMyCGContextFont(ctx, nullptr);
    DeleteMyCGContextFont(font);
}
