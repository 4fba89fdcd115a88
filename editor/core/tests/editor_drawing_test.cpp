// The editor's drawing additions: sectors in the bitmap's y-up frame and
// ellipses in the helpers' top-left frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "EditorDrawing.h"

namespace {

struct Bitmap {
    int w, h;
    std::vector<uint32_t> px;
    tagMyCGContextRef* ctx;
    Bitmap(int width, int height)
        : w(width), h(height), px(static_cast<size_t>(width) * height, 0xFFFFFFFFu),
          ctx(CreateMyCGContext(width, height, px.data()))
    {
    }
    ~Bitmap() { DeleteMyCGContext(ctx); }
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

constexpr uint32_t kBlack = 0xFF000000u;

}  // namespace

TEST(EditorDrawing, ArcCentreAndAnglesAreYUp)
{
    {
        // A full turn about (50, 50) covers the bitmap's centre.
        Bitmap bm(100, 100);
        FillMyCGContextArc(bm.ctx, 50, 50, kBlack, 20, 0, 6.28);
        EXPECT_EQ(bm.At(50, 50), kBlack);
        EXPECT_EQ(bm.At(45, 55), kBlack);
        EXPECT_EQ(bm.At(5, 5), 0xFFFFFFFFu);
    }
    {
        // (10, 10) lies near the bottom-left corner, not the top-left.
        Bitmap bm(100, 100);
        FillMyCGContextArc(bm.ctx, 10, 10, kBlack, 8, 0, 6.28);
        EXPECT_EQ(bm.At(10, 89), kBlack);
        EXPECT_EQ(bm.At(10, 10), 0xFFFFFFFFu);
    }
    {
        // From 0 to pi/2 counter-clockwise: the upper-right quarter only.
        Bitmap bm(100, 100);
        FillMyCGContextArc(bm.ctx, 50, 50, kBlack, 40, 0, 1.570796);
        EXPECT_EQ(bm.At(70, 30), kBlack);
        EXPECT_EQ(bm.At(30, 30), 0xFFFFFFFFu);
        EXPECT_EQ(bm.At(70, 70), 0xFFFFFFFFu);
        // An end below the start goes the long way round: three quarters.
        Bitmap rest(100, 100);
        FillMyCGContextArc(rest.ctx, 50, 50, kBlack, 40, 1.570796, 0);
        EXPECT_EQ(rest.At(70, 30), 0xFFFFFFFFu);
        EXPECT_EQ(rest.At(30, 30), kBlack);
        EXPECT_EQ(rest.At(30, 70), kBlack);
        EXPECT_EQ(rest.At(70, 70), kBlack);
    }
}

TEST(EditorDrawing, EllipseFillsItsRectangleFromTheTopLeft)
{
    Bitmap bm(40, 30);
    FillMyCGContextEllipse(bm.ctx, 0, 0, 20, 10, kBlack);
    EXPECT_EQ(bm.At(10, 5), kBlack);
    EXPECT_EQ(bm.At(0, 0), 0xFFFFFFFFu);  // outside the ellipse, inside its box
    EXPECT_EQ(bm.At(30, 20), 0xFFFFFFFFu);
    FillMyCGContextEllipse(bm.ctx, 0, 0, 0, 10, 0xFFFF0000u);  // nothing for an empty box
    EXPECT_EQ(bm.At(10, 5), kBlack);
}
