// Table-driven shrink: the set-up's keep/replace/refuse contract, tables
// worked out by hand, and agreement of every shrink with a plain model of
// the set-up equations on random sizes (guard bytes around destinations).

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "BmpUtil.h"
#include "scale_reference.h"

namespace {

using scale_ref::Bytes;
using scale_ref::Pixels;

// Runs the CBmpUtil shrink calls in the order they need: a set-up call fills a pointer with a
// table for one pair of sizes, a shrink takes its sizes and weights from that table, and a delete
// call ends it. The pointer starts null and goes back into later set-ups, which keep, replace or
// drop what it holds. The random test extends each expected image with the guard value, so one
// comparison covers the pixels and the kGuard elements behind them. Its YV12 half also depends on
// a static worker setting that PoolWorkers holds for one loop pass.
constexpr size_t kGuard = 16;

TEST(ShrinkTest, SetUpKeepsReplacesAndRefuses)
{
    tagShrinkDat* t = nullptr;
    ASSERT_EQ(CBmpUtil::Raw_SetShrinkDat(640, 480, 320, 240, &t), 1);
    ASSERT_NE(t, nullptr);
    tagShrinkDat* first = t;
    // The same four sizes must leave the held pointer as it is, so a caller can repeat the set-up
    // before a shrink without a rebuild.
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDat(640, 480, 320, 240, &t), 1);
    EXPECT_EQ(t, first);
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDat(640, 480, 320, 200, &t), 1);
    ASSERT_NE(t, nullptr);
    // Looks at the stored height and not at the address, since an allocator may give a new table
    // the address of one just released.
    EXPECT_EQ(t->dstH, 200);
    // Enlarging in either direction is refused, also with a table held.
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDat(640, 480, 641, 240, &t), 0);
    // A refusal leaves the pointer null, so there is nothing to delete and the next set-up starts
    // with no table held.
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDat(640, 480, 320, 481, &t), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDat(640, 480, 640, 480, &t), 1);  // equal sizes accepted
    CBmpUtil::Raw_DelShrinkDat(t);

    tagShrinkDatYV12* y = nullptr;
    ASSERT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(64, 48, 32, 24, &y), 1);
    tagShrinkDatYV12* yfirst = y;
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(64, 48, 32, 24, &y), 1);
    EXPECT_EQ(y, yfirst);
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(64, 48, 65, 24, &y), 0);
    EXPECT_EQ(y, nullptr);
    EXPECT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(64, 48, -2, 24, &y), 0);
    EXPECT_EQ(y, nullptr);
}

TEST(ShrinkTest, HalvingColumnsSampleEverySecondPixel)
{
    tagShrinkDat* t = nullptr;
    ASSERT_EQ(CBmpUtil::Raw_SetShrinkDat(640, 2, 320, 2, &t), 1);
    for (int x = 0; x < 320; ++x) {
        EXPECT_EQ(t->colTab[x], uint32_t(2 * x));
        // 128 is the whole weight: with 0 on the second pixel the shrink below has to return
        // source pixels bit for bit.
        EXPECT_EQ(t->colW0[x], 128);
        EXPECT_EQ(t->colW1[x], 0);
    }
    Pixels src(640 * 2);
    // The odd multiplier gives all 1280 pixels different 32-bit values, so a wrong row or column
    // cannot match by chance.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i * 2654435761u);
    Pixels dst(320 * 2);
    CBmpUtil::Raw_Shrink(src.data(), dst.data(), t);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_EQ(dst[size_t(y) * 320 + x], src[size_t(y) * 640 + 2 * x]);
    CBmpUtil::Raw_DelShrinkDat(t);
}

TEST(ShrinkTest, YV12OnePixelWideHasNoChromaColumns)
{
    tagShrinkDatYV12* t = nullptr;
    ASSERT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(16, 16, 1, 8, &t), 1);
    // Half of width 1 rounds down to 0, so there are no chroma columns to tabulate, while height 8
    // still leaves 4 chroma rows.
    EXPECT_EQ(t->chroma.colTab, nullptr);
    EXPECT_EQ(t->chroma.colW, nullptr);
    EXPECT_NE(t->chroma.rowTab, nullptr);
    // Shrinking still makes the luma column and touches no chroma byte.
    Bytes src(16 * 16 + 2 * 8 * 8, 77);
    Bytes dst(1 * 8 + kGuard, 0xA5);
    CBmpUtil::Raw_ShrinkYV12(src.data(), dst.data(), t);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], 77);
    for (size_t i = 8; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xA5);
    CBmpUtil::Raw_DelShrinkDatYV12(t);
}

// The destructor sets the count to 0 at the end of the scope, also when a failed ASSERT returns
// from the test early.
struct PoolWorkers {
    explicit PoolWorkers(int n) { CBmpUtil::YV12CommandThread_SetWorkersForTest(n); }
    ~PoolWorkers() { CBmpUtil::YV12CommandThread_SetWorkersForTest(0); }
};

// Random sizes for both table kinds (equal sizes included), odd sizes, one
// row or column, and pools of 1, 3 and 8 workers for the 4:2:0 shrink (a
// destination lower than twice the workers is shrunk in bands of 2).
TEST(ShrinkTest, RandomSizesAgreeWithPlainModel)
{
    const uint32_t seed = 4242;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 120; ++iter) {
        const int sw = 1 + int(rng() % 60), sh = 1 + int(rng() % 40);
        // The modulus keeps dw within 1..sw and dh within 1..sh, so the set-up has no enlargement
        // to refuse.
        int dw = 1 + int(rng() % sw), dh = 1 + int(rng() % sh);
        if (iter % 7 == 0) {
            dw = sw;
            dh = sh;
        }
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << " iter " << iter << ": " << sw << "x" << sh << " -> " << dw << "x" << dh);
        Pixels src = scale_ref::RandomPixels(rng, size_t(sw) * sh);
        tagShrinkDat* t = nullptr;
        ASSERT_EQ(CBmpUtil::Raw_SetShrinkDat(sw, sh, dw, dh, &t), 1);
        using Fn = void (*)(const uint32_t*, uint32_t*, const tagShrinkDat*);
        const struct {
            Fn fn;
            bool vertical;
        } forms[] = {{&CBmpUtil::Raw_Shrink, true},
                     {&CBmpUtil::NOSIMD_Raw_Shrink, true},
                     {&CBmpUtil::Raw_ShrinkX, false},
                     {&CBmpUtil::NOSIMD_Raw_ShrinkX, false}};
        for (const auto& f : forms) {
            Pixels dst(size_t(dw) * dh + kGuard, 0xDEADBEEFu);
            f.fn(src.data(), dst.data(), t);
            Pixels want = scale_ref::Shrink32(src, sw, sh, dw, dh, f.vertical);
            want.resize(dst.size(), 0xDEADBEEFu);
            EXPECT_EQ(dst, want) << (f.vertical ? "both directions" : "horizontal only");
        }
        // Checks the model itself: at equal sizes it must be a plain copy, or its agreement with
        // the code would prove little.
        if (dw == sw && dh == sh) {
            EXPECT_EQ(scale_ref::Shrink32(src, sw, sh, dw, dh, true), src);
        }
        CBmpUtil::Raw_DelShrinkDat(t);

        // 4:2:0 frame: planes shrunk alike with their own tables.
        PoolWorkers pool(iter % 3 == 0 ? 1 : (iter % 3 == 1 ? 3 : 8));
        Bytes frame = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(0, sw, sh));
        tagShrinkDatYV12* ty = nullptr;
        ASSERT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(sw, sh, dw, dh, &ty), 1);
        Bytes out(scale_ref::FrameBytes(0, dw, dh) + kGuard, 0xA5);
        CBmpUtil::Raw_ShrinkYV12(frame.data(), out.data(), ty);
        Bytes want = scale_ref::Shrink8(frame, sw, sh, dw, dh);
        // Chroma sides round down, so a 5x3 frame has planes of 2x1.
        const size_t sp = size_t(sw / 2) * (sh / 2), dp = size_t(dw / 2) * (dh / 2);
        for (int k = 0; k < 2; ++k) {
            Bytes plane(frame.begin() + size_t(sw) * sh + k * sp, frame.begin() + size_t(sw) * sh + (k + 1) * sp);
            // When dw or dh is 1, dp is 0 and the plane adds no bytes; the model is not asked for
            // an image without pixels.
            Bytes c = dw >= 2 && dh >= 2 ? scale_ref::Shrink8(plane, sw / 2, sh / 2, dw / 2, dh / 2) : Bytes(dp, 0xA5);
            want.insert(want.end(), c.begin(), c.end());
        }
        want.resize(out.size(), 0xA5);
        EXPECT_EQ(out, want);
        CBmpUtil::Raw_DelShrinkDatYV12(ty);
        // Stops at the first failing size to keep the log short; both tables are already deleted
        // here.
        if (HasFailure()) break;
    }
}

}  // namespace
