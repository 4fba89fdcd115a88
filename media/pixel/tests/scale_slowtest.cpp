// Larger random sizes than the default tests: every scaler against the plain
// model, up to full-HD-sized frames and the widest 16-bit spans.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "BmpUtil.h"
#include "scale_reference.h"

namespace {

using scale_ref::Bytes;
using scale_ref::Pixels;

TEST(ScaleSlowTest, StretchLargeRandomSizes)
{
    const uint32_t seed = 31337;
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 60; ++iter) {
        int dw = 1 + int(rng() % 300), dh = 1 + int(rng() % 200);
        int sw = 1 + int(rng() % 600), sh = 1 + int(rng() % 400);
        // Every sixth round forces a steep width shrink: 257 source pixels of 255 sum to 65535,
        // the most a 16-bit channel sum can hold. For dw = 15 this gives sw = 3855; from dw = 16
        // on, the cap of 4000 applies and the spans get shorter.
        if (iter % 6 == 0) sw = std::min(257 * dw, 4000);
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << " iter " << iter << ": " << sw << "x" << sh << " -> " << dw << "x" << dh);
        Pixels src = scale_ref::RandomPixels(rng, size_t(sw) * sh);
        Pixels out(size_t(dw) * dh);
        CBmpUtil::Raw_Stretch(src.data(), sw, sh, out.data(), dw, dh);
        ASSERT_EQ(out, scale_ref::Stretch(src, sw, sh, dw, dh, false));
    }
}

TEST(ScaleSlowTest, FrameScalersLargeRandomSizes)
{
    const uint32_t seed = 2718;
    std::mt19937 rng(seed);
    const int workers[] = {2, 5, 8};
    for (int iter = 0; iter < 45; ++iter) {
        const int layout = iter % 3;
        // Dividing by 3 first keeps the worker count fixed while the layout runs through 0, 1 and
        // 2, so nine rounds cover every pairing.
        const int w = workers[(iter / 3) % 3];
        CBmpUtil::YV12CommandThread_SetWorkersForTest(w);
        // Sizes are even, 2 to 960 by 2 to 540, so chroma planes are exactly half the luma size.
        int sw = 2 + 2 * int(rng() % 480), sh = 2 + 2 * int(rng() % 270);
        int dw = 2 + 2 * int(rng() % 480), dh = 2 + 2 * int(rng() % 270);
        // One full-HD shrink per layout. The random sizes above are drawn regardless.
        if (iter < 3) {
            sw = 1920, sh = 1080, dw = 1280, dh = 720;
        }
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " iter " << iter << " layout " << layout << " workers "
                                          << w << ": " << sw << "x" << sh << " -> " << dw << "x" << dh);
        Bytes src = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(layout, sw, sh));
        Bytes out(scale_ref::FrameBytes(layout, dw, dh));
        using Fn = void (*)(const void*, int32_t, int32_t, void*, int32_t, int32_t);
        const Fn fns[3] = {&CBmpUtil::StretchYV12, &CBmpUtil::StretchYV12A, &CBmpUtil::StretchRGB32};
        fns[layout](src.data(), sw, sh, out.data(), dw, dh);
        // The model cuts its bands for kScaleBandWorkers, not for w: row positions restart at each
        // band, so the bytes must not vary with the pool size.
        ASSERT_EQ(out, scale_ref::ScaleFrame(layout, src, sw, sh, dw, dh, CBmpUtil::kScaleBandWorkers));
    }
    CBmpUtil::YV12CommandThread_SetWorkersForTest(0);
}

TEST(ScaleSlowTest, TableShrinkLargeRandomSizes)
{
    std::mt19937 rng(1618);
    for (int iter = 0; iter < 30; ++iter) {
        const int sw = 2 + 2 * int(rng() % 500), sh = 2 + 2 * int(rng() % 300);
        // The largest draw gives 2 + 2 * (sw / 2 - 1) = sw, so neither direction ever grows.
        const int dw = 2 + 2 * int(rng() % (sw / 2)), dh = 2 + 2 * int(rng() % (sh / 2));
        SCOPED_TRACE(::testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
        Pixels src = scale_ref::RandomPixels(rng, size_t(sw) * sh);
        tagShrinkDat* t = nullptr;
        // The table carries the sizes, as Raw_Shrink is given none, so each round builds its own
        // and releases it after the comparison.
        ASSERT_EQ(CBmpUtil::Raw_SetShrinkDat(sw, sh, dw, dh, &t), 1);
        Pixels out(size_t(dw) * dh);
        CBmpUtil::Raw_Shrink(src.data(), out.data(), t);
        ASSERT_EQ(out, scale_ref::Shrink32(src, sw, sh, dw, dh, true));
        CBmpUtil::Raw_DelShrinkDat(t);

        Bytes frame = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(0, sw, sh));
        tagShrinkDatYV12* ty = nullptr;
        ASSERT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(sw, sh, dw, dh, &ty), 1);
        Bytes got(scale_ref::FrameBytes(0, dw, dh));
        CBmpUtil::Raw_ShrinkYV12(frame.data(), got.data(), ty);
        // Only the luma plane is compared; Shrink8 reads just the first sw * sh bytes of the
        // frame.
        ASSERT_EQ(Bytes(got.begin(), got.begin() + size_t(dw) * dh), scale_ref::Shrink8(frame, sw, sh, dw, dh));
        CBmpUtil::Raw_DelShrinkDatYV12(ty);
    }
}

}  // namespace
