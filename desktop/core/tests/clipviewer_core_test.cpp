// The clip viewer's sizing: the scale of each mode, the bound on the shown
// size, the scroll bars, and damaged stored values.

#include <gtest/gtest.h>

#include "ClipViewerCore.h"

using namespace screnvo;

TEST(ClipViewerCore, ShownSizeAndBarsByMode)
{
    struct Case {
        const char* name;
        int32_t mode;
        float ratio;
        int32_t viewW, viewH, w, h;
        int32_t shownW, shownH;
        bool hBar, vBar;
    };
    const Case cases[] = {
        {"fit window", 0, 1.0f, 800, 600, 4000, 3000, 800, 600, false, false},
        {"fit window, tall picture", 0, 1.0f, 800, 600, 1000, 3000, 200, 600, false, false},
        {"fit width", 1, 1.0f, 800, 600, 4000, 3000, 800, 600, false, false},
        {"fit width, tall picture", 1, 1.0f, 800, 600, 1000, 3000, 800, 2400, false, true},
        {"fit height, wide picture", 2, 1.0f, 800, 600, 4000, 1000, 2400, 600, true, false},
        {"real size", 3, 1.0f, 800, 600, 4000, 3000, 4000, 3000, true, true},
        {"real size, small picture", 3, 1.0f, 800, 600, 200, 100, 200, 100, false, false},
        {"ratio 0.5", 4, 0.5f, 800, 600, 4000, 3000, 2000, 1500, true, true},
        {"ratio 0.67 truncates", 4, 0.67f, 800, 600, 100, 100, 67, 67, false, false},
        {"damaged mode 7 fits the window", 7, 1.0f, 800, 600, 4000, 3000, 800, 600, false, false},
        {"damaged mode -1 fits the window", -1, 1.0f, 800, 600, 4000, 3000, 800, 600, false, false},
        {"ratio 0 is 1.0", 4, 0.0f, 800, 600, 200, 100, 200, 100, false, false},
        {"negative ratio is 1.0", 4, -2.0f, 800, 600, 200, 100, 200, 100, false, false},
        {"ratio not a number is 1.0", 4, __builtin_nanf(""), 800, 600, 200, 100, 200, 100, false, false},
        {"side truncating to 0 shows nothing", 4, 0.25f, 800, 600, 1000, 3, 0, 0, false, false},
        {"empty view shows nothing", 0, 1.0f, 0, 0, 400, 300, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        const ClipShown s = ClipShownSize(c.mode, c.ratio, c.viewW, c.viewH, c.w, c.h);
        EXPECT_EQ(s.w, c.shownW) << c.name;
        EXPECT_EQ(s.h, c.shownH) << c.name;
        EXPECT_EQ(s.horizontalBar, c.hBar) << c.name;
        EXPECT_EQ(s.verticalBar, c.vBar) << c.name;
    }
}

// Both limits shrink the two sides by one common factor. 40000 x 100 is cut to a side of 16384, a
// factor of 0.4096, which leaves 40 of the 100. 8000 x 4000 at 4.0 would be 32000 x 16000; holding
// it to the area of 8192 x 8192 needs a factor of about 0.362, hence 11585 x 5792.
TEST(ClipViewerCore, HugeShownSizesAreBoundedKeepingProportions)
{
    struct Case {
        const char* name;
        int32_t w, h;
        float ratio;
        int32_t wantW, wantH;  // within one pixel
    };
    const Case cases[] = {
        {"10000 square at 500 %", 10000, 10000, 5.0f, 8192, 8192},
        {"long strip: the side bound", 40000, 100, 1.0f, 16384, 40},
        {"wide at 400 %: the pixel bound", 8000, 4000, 4.0f, 11585, 5792},
        {"at the bounds exactly", 8192, 8192, 1.0f, 8192, 8192},
    };
    for (const Case& c : cases) {
        const ClipShown s = ClipShownSize(kClipRatio, c.ratio, 800, 600, c.w, c.h);
        EXPECT_NEAR(s.w, c.wantW, 1) << c.name;
        EXPECT_NEAR(s.h, c.wantH, 1) << c.name;
        EXPECT_LE(s.w, kClipShownSideMax) << c.name;
        EXPECT_LE(s.h, kClipShownSideMax) << c.name;
        // Widened before the multiplication, so a size that broke the bound could not wrap to a
        // small product and pass.
        EXPECT_LE(int64_t(s.w) * s.h, kClipShownPixelsMax) << c.name;
    }
    // The largest int picture at the largest ratio neither overflows nor
    // comes out empty.
    const ClipShown s = ClipShownSize(kClipRatio, 5.0f, 800, 600, INT32_MAX, INT32_MAX);
    EXPECT_GT(s.w, 0);
    EXPECT_LE(int64_t(s.w) * s.h, kClipShownPixelsMax);
}
