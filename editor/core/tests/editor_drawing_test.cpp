// The editor's drawing additions: sectors in the bitmap's y-up frame and
// ellipses in the helpers' top-left frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "EditorDrawing.h"

using namespace zemcut;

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
    {
        // The clock at a quarter: from 12 o'clock counter-clockwise round to
        // 3 o'clock, leaving exactly the quadrant between 12 and 3 open.
        Bitmap bm(100, 100);
        FillMyCGContextArc(bm.ctx, 50, 50, kBlack, 120, 1.570796, 1.570796 - 2 * 3.141592 * 0.25);
        EXPECT_EQ(bm.At(75, 25), 0xFFFFFFFFu);
        EXPECT_EQ(bm.At(25, 25), kBlack);
        EXPECT_EQ(bm.At(25, 75), kBlack);
        EXPECT_EQ(bm.At(75, 75), kBlack);
    }
}

namespace {

// Lowest row holding ink (anything darker than mid grey), -1 for none.
int LowestInkedRow(const Bitmap& bm)
{
    for (int y = bm.h - 1; y >= 0; --y)
        for (int x = 0; x < bm.w; ++x)
            if ((bm.At(x, y) & 0xFFu) < 0x80u) return y;
    return -1;
}

}  // namespace

// The program setting stays at its default: the editor's form does not
// depend on it.
TEST(EditorDrawing, TextTopPutsTheBaselineOneFontSizeBelowY)
{
    struct Case {
        const char* name;
        int selected;     // selected font size, 0 for none
        int contextSize;  // CreateMyCGContextEx's size, 0 for CreateMyCGContext
        int y;
        int baseline;
    };
    const Case cases[] = {
        {"selected 20 at the top", 20, 0, 0, 20},
        {"selected 20 lower down", 20, 0, 15, 35},
        {"default of a 30-point context", 0, 30, 0, 30},
        {"selected wins over the context's size", 20, 30, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bm(100, 80);
        if (c.contextSize) {
            DeleteMyCGContext(bm.ctx);
            bm.ctx = CreateMyCGContextEx(bm.w, bm.h, bm.px.data(), c.contextSize);
            ASSERT_NE(bm.ctx, nullptr);
            EXPECT_EQ(bm.ctx->defaultSize, c.contextSize);
        }
        tagMyCGContextFont* font = c.selected ? CreateMyCGContextFont(c.selected, true) : nullptr;
        if (font) SelectMyCGContextFont(bm.ctx, font);
        DrawMyCGContextTextTop(bm.ctx, 10, c.y, "A");
        // "A" stands on the baseline: its lowest ink is the row just above it.
        EXPECT_NEAR(LowestInkedRow(bm) + 1, c.baseline, 1);
        DeleteMyCGContextFont(font);
    }
    uint32_t px = 0;
    EXPECT_EQ(CreateMyCGContextEx(0, 10, &px, 30), nullptr);
    EXPECT_EQ(CreateMyCGContextEx(1, 1, nullptr, 30), nullptr);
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
