// Frame scalers and planar copies: the path order (copy, equal halves,
// mixed directions through a temporary frame, pool bands), values worked
// out by hand, agreement with a plain model on random sizes (bands of the same
// pool size), and copies that never leave their buffers.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "BmpUtil.h"
#include "TestSupport.h"
#include "scale_reference.h"

namespace {

using scale_ref::Bytes;

constexpr size_t kGuard = 32;
constexpr uint8_t kPoison = 0xA5;

struct PoolWorkers {
    explicit PoolWorkers(int n) { CBmpUtil::YV12CommandThread_SetWorkersForTest(n); }
    ~PoolWorkers() { CBmpUtil::YV12CommandThread_SetWorkersForTest(0); }
};

using FrameFn = void (*)(const void*, int32_t, int32_t, void*, int32_t, int32_t);
const FrameFn kStretch[3] = {&CBmpUtil::StretchYV12, &CBmpUtil::StretchYV12A, &CBmpUtil::StretchRGB32};
const char* const kLayoutName[3] = {"YV12", "YV12A", "RGB32"};

// Runs a scaler into a poisoned buffer with guard bytes; returns the frame.
Bytes Scale(int layout, const Bytes& src, int sw, int sh, int dw, int dh)
{
    const size_t n = scale_ref::FrameBytes(layout, dw, dh);
    Bytes buf(n + 2 * kGuard, kPoison);
    kStretch[layout](src.data(), sw, sh, buf.data() + kGuard, dw, dh);
    for (size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(buf[i], kPoison) << "written before the frame";
        EXPECT_EQ(buf[kGuard + n + i], kPoison) << "written after the frame";
    }
    return Bytes(buf.begin() + kGuard, buf.begin() + kGuard + n);
}

TEST(ScaleTest, EqualSizesCopyEveryLayout)
{
    std::mt19937 rng(1);
    for (int layout = 0; layout < 3; ++layout) {
        Bytes src = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(layout, 6, 4));
        EXPECT_EQ(Scale(layout, src, 6, 4, 6, 4), src) << kLayoutName[layout];
    }
}

TEST(ScaleTest, HalvingYV12AveragesEachBlock)
{
    const int sw = 1920, sh = 1080;
    Bytes src(scale_ref::FrameBytes(0, sw, sh));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[size_t(y) * sw + x] = uint8_t(10 + 10 * (x % 2) + 20 * (y % 2));
    for (size_t i = size_t(sw) * sh; i < src.size(); ++i) src[i] = uint8_t(i % 4 == 0 ? 100 : 200);
    Bytes out = Scale(0, src, sw, sh, 960, 540);
    for (size_t i = 0; i < size_t(960) * 540; ++i) ASSERT_EQ(out[i], 25) << i;
}

TEST(ScaleTest, OddExtraColumnTakesCopyPathOnlyIn420)
{
    std::mt19937 rng(2);
    // YV12A 641x480 -> 640x480: 640 bytes of each luma row, pairs unchanged.
    Bytes src = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(1, 641, 480));
    Bytes out = Scale(1, src, 641, 480, 640, 480);
    for (int y = 0; y < 480; ++y)
        ASSERT_TRUE(std::equal(out.begin() + size_t(y) * 640, out.begin() + size_t(y) * 640 + 640,
                               src.begin() + size_t(y) * 641));
    EXPECT_TRUE(std::equal(out.begin() + 640 * 480, out.end(), src.begin() + 641 * 480));

    // The other way (destination one wider): the extra column
    // repeats the row's last byte instead of reading the next row.
    Bytes small = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(0, 4, 2));
    Bytes wide = Scale(0, small, 4, 2, 5, 3);
    const uint8_t want[15] = {small[0], small[1], small[2], small[3], small[3], small[4], small[5], small[6],
                              small[7], small[7], small[4], small[5], small[6], small[7], small[7]};
    EXPECT_TRUE(std::equal(want, want + 15, wide.begin()));
    EXPECT_EQ(wide[15], small[8]);
    EXPECT_EQ(wide[16], small[9]);

    // RGB32 has no such path: the width-only shrink runs the enlarge kernel.
    Bytes rgb = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(2, 641, 48));
    Bytes direct(scale_ref::FrameBytes(2, 640, 48));
    CBmpUtil::EnlargeRGB32(rgb.data(), 641, 48, direct.data(), 640, 48, 0, 48);
    EXPECT_EQ(Scale(2, rgb, 641, 48, 640, 48), direct);
}

TEST(ScaleTest, MixedDirectionsGoThroughWidthThenHeight)
{
    PoolWorkers pool(3);
    std::mt19937 rng(3);
    Bytes src = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(2, 640, 480));
    Bytes out = Scale(2, src, 640, 480, 800, 360);
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 255);
    EXPECT_EQ(out, scale_ref::ScaleFrame(2, src, 640, 480, 800, 360, CBmpUtil::kScaleBandWorkers));
}

// Random sizes in every layout (odd ones included), through pools of
// several sizes; 7 rows on 8 workers among them.
TEST(ScaleTest, RandomSizesAgreeWithPlainModel)
{
    const uint32_t seed = 99;
    std::mt19937 rng(seed);
    const int workers[] = {1, 3, 8};
    for (int iter = 0; iter < 90; ++iter) {
        const int layout = iter % 3;
        const int w = iter < 3 ? 8 : workers[(iter / 3) % 3];
        PoolWorkers pool(w);
        int sw = 1 + int(rng() % 48), sh = 1 + int(rng() % 48), dw = 1 + int(rng() % 48), dh = 1 + int(rng() % 48);
        if (iter < 3) {
            sw = 40, sh = 30, dw = 24, dh = 7;  // fewer rows than two per worker
        }
        if (layout != 2 && iter % 2 == 0) {
            sw += sw & 1, sh += sh & 1, dw += dw & 1, dh += dh & 1;
        }
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " iter " << iter << " " << kLayoutName[layout]
                                          << " workers " << w << ": " << sw << "x" << sh << " -> " << dw << "x" << dh);
        Bytes src = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(layout, sw, sh));
        EXPECT_EQ(Scale(layout, src, sw, sh, dw, dh),
                  scale_ref::ScaleFrame(layout, src, sw, sh, dw, dh, CBmpUtil::kScaleBandWorkers));
        if (HasFailure()) break;
    }
}

// A small frame runs the pool's own bands on the calling thread: the same
// bytes as on the pool, for every worker count (the bands shape the
// accumulated positions), both directions, odd sizes and the 4:2:0 table
// shrink.
TEST(ScaleTest, CallerRunsThePoolsBands)
{
    struct CallerLimit {
        explicit CallerLimit(int64_t n) { CBmpUtil::YV12SetCallerPixelsForTest(n); }
        ~CallerLimit() { CBmpUtil::YV12SetCallerPixelsForTest(-1); }
    };
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{64, 48, 40, 30}, {40, 30, 64, 48}, {33, 27, 17, 9}, {17, 9, 35, 29}, {48, 64, 48, 7}};
    std::mt19937 rng(31);
    for (const Case& c : cases) {
        for (int workers : {1, 3, 8, 16}) {
            PoolWorkers pool(workers);
            for (int layout = 0; layout < 3; ++layout) {
                SCOPED_TRACE(::testing::Message() << kLayoutName[layout] << " workers " << workers << ": " << c.sw
                                                  << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
                Bytes src = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(layout, c.sw, c.sh));
                const Bytes want = scale_ref::ScaleFrame(layout, src, c.sw, c.sh, c.dw, c.dh,
                                                         CBmpUtil::kScaleBandWorkers);
                {
                    CallerLimit onPool(0);
                    EXPECT_EQ(Scale(layout, src, c.sw, c.sh, c.dw, c.dh), want) << "on the pool";
                }
                {
                    CallerLimit here(INT64_MAX);
                    EXPECT_EQ(Scale(layout, src, c.sw, c.sh, c.dw, c.dh), want) << "on the caller";
                }
            }
            if (c.dw > c.sw || c.dh > c.sh) continue;
            Bytes frame = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(0, c.sw, c.sh));
            tagShrinkDatYV12* t = nullptr;
            ASSERT_EQ(CBmpUtil::Raw_SetShrinkDatYV12(c.sw, c.sh, c.dw, c.dh, &t), 1);
            Bytes pooled(scale_ref::FrameBytes(0, c.dw, c.dh)), here(pooled.size());
            {
                CallerLimit onPool(0);
                CBmpUtil::Raw_ShrinkYV12(frame.data(), pooled.data(), t);
            }
            {
                CallerLimit onCaller(INT64_MAX);
                CBmpUtil::Raw_ShrinkYV12(frame.data(), here.data(), t);
            }
            CBmpUtil::Raw_DelShrinkDatYV12(t);
            EXPECT_EQ(here, pooled) << "table shrink, workers " << workers;
            if (HasFailure()) return;
        }
    }
}

// Whole-frame scalers from two threads at once: each frame is complete and
// equal to the single-threaded result (the second frame waits for the pool).
TEST(ScaleTest, TwoCallersAreServedOneAfterTheOther)
{
    PoolWorkers pool(4);
    std::mt19937 rng(8);
    Bytes a = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(2, 96, 64));
    Bytes b = scale_ref::RandomBytes(rng, scale_ref::FrameBytes(0, 80, 60));
    const Bytes wantA = scale_ref::ScaleFrame(2, a, 96, 64, 50, 30, CBmpUtil::kScaleBandWorkers);
    const Bytes wantB = scale_ref::ScaleFrame(0, b, 80, 60, 120, 90, CBmpUtil::kScaleBandWorkers);
    bool okA = true;
    bool okB = true;
    zemtest::TestThread ta([&] {
        Bytes out(wantA.size());
        for (int i = 0; i < 20; ++i) {
            CBmpUtil::StretchRGB32(a.data(), 96, 64, out.data(), 50, 30);
            okA = okA && out == wantA;
        }
    });
    zemtest::TestThread tb([&] {
        Bytes out(wantB.size());
        for (int i = 0; i < 20; ++i) {
            CBmpUtil::StretchYV12(b.data(), 80, 60, out.data(), 120, 90);
            okB = okB && out == wantB;
        }
    });
    ta.Join(zemtest::kWaitLimit, "the RGB32 caller");
    tb.Join(zemtest::kWaitLimit, "the 4:2:0 caller");
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST(ScaleTest, TrimmingRoundsOriginDownToEven)
{
    const int sw = 10, sh = 8;
    Bytes src(scale_ref::FrameBytes(0, sw, sh));
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
    Bytes dst(scale_ref::FrameBytes(0, 4, 2));
    CBmpUtil::TrimmingYV12(src.data(), sw, sh, dst.data(), 3, 5, 4, 2);
    const size_t c1 = size_t(sw) * sh, c2 = c1 + 5 * 4;
    const Bytes want = {src[4 * sw + 2],     src[4 * sw + 3],     src[4 * sw + 4],     src[4 * sw + 5],
                        src[5 * sw + 2],     src[5 * sw + 3],     src[5 * sw + 4],     src[5 * sw + 5],
                        src[c1 + 2 * 5 + 1], src[c1 + 2 * 5 + 2], src[c2 + 2 * 5 + 1], src[c2 + 2 * 5 + 2]};
    EXPECT_EQ(dst, want);

    // A rectangle reaching past the source reads only what the source has.
    Bytes out(scale_ref::FrameBytes(0, 6, 4) + kGuard, kPoison);
    CBmpUtil::TrimmingYV12(src.data(), sw, sh, out.data(), 8, 6, 6, 4);
    EXPECT_EQ(out[0], src[6 * sw + 8]);
    EXPECT_EQ(out[1], src[6 * sw + 9]);
    EXPECT_EQ(out[2], kPoison);
    EXPECT_EQ(out[2 * 6], kPoison);  // source row 8 does not exist
}

TEST(ScaleTest, FrameCopiesTakeTopLeftAndStayInside)
{
    const int sw = 8, sh = 6;
    Bytes src(scale_ref::FrameBytes(0, sw, sh));
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
    Bytes dst(scale_ref::FrameBytes(0, 4, 4));
    CBmpUtil::VideoFrameCopyYV12(src.data(), sw, sh, dst.data(), 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[y * 4 + x], src[y * sw + x]);
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) EXPECT_EQ(dst[16 + k * 4 + y * 2 + x], src[48 + k * 12 + y * 4 + x]);

    // Destination larger than the source: only the source's part is copied.
    Bytes big(size_t(12) * 9 * 4 + kGuard, kPoison);
    CBmpUtil::VideoFrameCopyRGB32(src.data(), 3, 2, big.data(), 12, 9);
    EXPECT_EQ(big[11], src[11]);
    EXPECT_EQ(big[12], kPoison);
    EXPECT_EQ(big[48], src[12]);
    EXPECT_EQ(big[2 * 48], kPoison);
    Bytes yuy2(size_t(5) * 2 * 2);
    CBmpUtil::VideoFrameCopyYUY2(src.data(), 4, 3, yuy2.data(), 5 - 3, 2);
    EXPECT_EQ(Bytes(yuy2.begin(), yuy2.begin() + 8), Bytes({0, 1, 2, 3, 8, 9, 10, 11}));
}

TEST(ScaleTest, DrawMemYV12PlacesOnBlackAndSkipsOutside)
{
    Bytes src(scale_ref::FrameBytes(0, 4, 2), 200);
    src[8] = 50;  // first chroma plane
    src[10] = 60;
    Bytes dst(scale_ref::FrameBytes(0, 8, 4) + kGuard, kPoison);
    CBmpUtil::DrawMemYV12(src.data(), 4, 2, 3, 1, dst.data(), 8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[y * 8 + x], (y < 2 && x >= 2 && x < 6) ? 200 : 16) << x << "," << y;
    EXPECT_EQ(dst[32 + 1], 50);
    EXPECT_EQ(dst[32 + 2], 200);
    EXPECT_EQ(dst[32 + 0], 128);
    EXPECT_EQ(dst[40 + 1], 60);
    EXPECT_EQ(dst[40 + 3], 128);
    EXPECT_EQ(dst[48], kPoison);

    // Partly outside (left, right, below): the inside part only.
    for (auto [x, y] : {std::pair{-2, 0}, std::pair{6, 3}, std::pair{-6, -4}, std::pair{7, 100}}) {
        Bytes d(scale_ref::FrameBytes(0, 8, 4) + kGuard, kPoison);
        CBmpUtil::DrawMemYV12(src.data(), 4, 2, x, y, d.data(), 8, 4);
        for (size_t i = 48; i < d.size(); ++i) ASSERT_EQ(d[i], kPoison) << x << "," << y;
    }
}

}  // namespace
