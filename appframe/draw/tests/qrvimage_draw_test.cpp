// CQrvImage::Draw: the blend over what the context holds, scaling into the
// rectangle, and rectangles that reach outside the context.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "CQrvImage.h"
#include "MyCGContext.h"
#include "ThumbStretch.h"

namespace {

// Nearest-pixel scaling, so that each drawn pixel names its source.
void Nearest(const uint32_t* src, int32_t sw, int32_t sh, uint32_t* dst, int32_t dw, int32_t dh)
{
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) dst[y * dw + x] = src[(y * sh / dh) * sw + x * sw / dw];
    }
}

struct Canvas {
    int w;
    int h;
    std::vector<uint32_t> px;
    tagMyCGContextRef* ctx;
    Canvas(int width, int height, uint32_t fill)
        : w(width), h(height), px(static_cast<size_t>(width) * height, fill), ctx(CreateMyCGContext(w, h, px.data()))
    {
    }
    ~Canvas() { DeleteMyCGContext(ctx); }
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

}  // namespace

TEST(QrvImageDraw, BlendsOverTheContextAndLeavesItOpaque)
{
    struct Case {
        uint32_t source;
        double alpha;
        uint32_t expect;
    } cases[] = {
        {0xFF000000u, 0.5, 0xFF7F7F7Fu},                                   // a = 127: (0 * 127 + 255 * 128) >> 8
        {0xFF000000u, 1.0, 0xFF000000u},                                   // a = 255: 255 * 0 + 0 -> 0
        {0x00102030u, 1.0, 0xFFFEFEFEu},                                   // transparent source: 255 * 255 >> 8
        {0xFF204060u, 0.0, 0xFFFEFEFEu}, {0xFF204060u, 7.0, 0xFF1F3F5Fu},  // opacity held to 1
    };
    for (const Case& c : cases) {
        Canvas canvas(4, 4, 0xFFFFFFFFu);
        CQrvImage image(1, 1, c.source);
        image.Draw(canvas.ctx, 1, 1, 1, 1, c.alpha);
        EXPECT_EQ(canvas.at(1, 1), c.expect) << std::hex << c.source << " at " << c.alpha;
        EXPECT_EQ(canvas.at(0, 0), 0xFFFFFFFFu);
    }
}

TEST(QrvImageDraw, ScalesIntoTheRectangleAndClipsAtTheEdges)
{
    SetThumbStretch(Nearest);
    Canvas canvas(8, 8, 0xFF000000u);
    const uint32_t pixels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    CQrvImage image(2, 2, pixels);
    image.Draw(canvas.ctx, 0, 0, 4, 4, 1.0);
    EXPECT_EQ(canvas.at(0, 0) & 0xFFFFFFu, 0xFE0000u);
    EXPECT_EQ(canvas.at(3, 3) & 0xFFFFFFu, 0xFEFEFEu);
    image.Draw(canvas.ctx, 4, 4, 4, 4, 1.0);  // the scaled copy again
    EXPECT_EQ(canvas.at(7, 7) & 0xFFFFFFu, 0xFEFEFEu);
    image.Resize(1, 1);  // new pixels: the scaled copy is made again
    image.Draw(canvas.ctx, 4, 4, 4, 4, 1.0);
    EXPECT_EQ(canvas.at(7, 7) & 0xFFFFFFu, 0xFE0000u);
    image.Resize(2, 2);
    std::copy(pixels, pixels + 4, image.GetPixels());
    // Half outside on every side: what is inside is drawn, nothing else read.
    image.Draw(canvas.ctx, -2, -2, 12, 12, 1.0);
    image.Draw(canvas.ctx, 6, -3, 4, 4, 1.0);
    EXPECT_EQ(canvas.at(0, 0) & 0xFFFFFFu, 0xFE0000u);
    // An image that decodes to nothing draws nothing.
    const unsigned char junk[40] = {1};
    CQrvImage broken(8, 8, junk, 0, sizeof(junk));
    Canvas blank(4, 4, 0xFF123456u);
    broken.Draw(blank.ctx, 0, 0, 4, 4, 1.0);
    EXPECT_EQ(blank.at(2, 2), 0xFF123456u);
    SetThumbStretch(nullptr);
}
