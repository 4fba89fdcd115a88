/*
 * Builds random source frames and runs each conversion twice, through its pooled entry point and
 * through its kernel with one range covering all rows, then demands identical bytes. CheckHeight
 * picks a width and row order for a height, Make fills the sources, and CheckFrame hands both
 * variants of each conversion to Same. The worker count is state held by CBmpUtil, so a test must
 * set it before calling in.
 */
#pragma once
// Pooled conversions against their row-range kernels over the whole frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BmpUtil.h"
#include "PixelConvDetail.h"
#include "pixel_support.h"

namespace convcheck {

using Bytes = std::vector<uint8_t>;

// Sources for one frame size. The buffers are independent random bytes, not one picture in several
// layouts, since each conversion is compared only with itself.
struct Frames {
    int w, h;
    std::vector<uint32_t> rgb;
    Bytes packed, planes, a, rgb24;
};

// Halves round down, so an odd last column or row has no chroma: 11x7 gives 5 * 3 blocks, hence 90
// packed bytes and 77 + 2 * 15 = 107 bytes of planes.
inline Frames Make(int w, int h, uint32_t seed)
{
    Frames f{w, h, pixtest::RandomRGB32(w, h, seed), {}, {}, {}, {}};
    f.packed = pixtest::RandomBytes(size_t((w / 2) * (h / 2) * 6), seed + 1);
    f.planes = pixtest::RandomBytes(size_t(w * h + 2 * (w / 2) * (h / 2)), seed + 2);
    f.a = pixtest::RandomBytes(size_t(w * h + (w & ~1) * (h / 2)), seed + 3);
    f.rgb24 = pixtest::RandomBytes(size_t(w * h * 3), seed + 4);
    return f;
}

// Runs one conversion pooled and as one band into two poisoned buffers and
// compares them whole.
template <typename Pooled, typename Single>
void Same(const char* what, size_t bytes, Pooled pooled, Single single)
{
    // Equal poison makes a byte written by one side only show up, also in the 16 bytes past the
    // end. Bytes both leave alone, such as the odd row of a packed decode, still match.
    Bytes p(bytes + 16, 0xCD), s(bytes + 16, 0xCD);
    pooled(p.data());
    single(s.data());
    // A fatal failure leaves only this function, so CheckFrame goes on to the next conversion and
    // the calling loops test HasFatalFailure.
    ASSERT_EQ(p, s) << what;
}

inline void CheckFrame(const Frames& fr, uint32_t up)
{
    // Padding by even amounts keeps the parity of the frame: 11x7 goes into 15x9, with 135 luma
    // bytes and 7 * 4 = 28 per chroma plane.
    const int w = fr.w, h = fr.h, dh = h + 2, dw = w + 4;
    auto rgb = const_cast<uint32_t*>(fr.rgb.data());
    auto packed = const_cast<uint8_t*>(fr.packed.data());
    auto planes = const_cast<uint8_t*>(fr.planes.data());
    auto a = const_cast<uint8_t*>(fr.a.data());
    auto rgb24 = const_cast<uint8_t*>(fr.rgb24.data());
    uint8_t* cb = planes + w * h;
    uint8_t* cr = cb + (w / 2) * (h / 2);
    auto u32 = [](uint8_t* p) { return reinterpret_cast<uint32_t*>(p); };
    const size_t ysz = size_t(dw) * dh, csz = size_t(dw / 2) * (dh / 2);

    Same(
        "RGB32 to packed", fr.packed.size(), [&](uint8_t* d) { CBmpUtil::Raw_RGBtoYV12(rgb, w, h, d, up); },
        [&](uint8_t* d) { CBmpUtil::Raw_RGBtoYV12Multi(rgb, w, h, d, up, 0, h - 1); });
    Same(
        "packed to RGB32", size_t(w * h * 4), [&](uint8_t* d) { CBmpUtil::Raw_YV12toRGB(packed, u32(d), w, h, up); },
        [&](uint8_t* d) { CBmpUtil::Raw_YV12toRGBMulti(packed, u32(d), w, h, up, 0, h - 1); });
    Same(
        "packed to planes", fr.planes.size(),
        [&](uint8_t* d) { CBmpUtil::Raw_YV12toYV12S(packed, d, d + w * h, d + w * h + (w / 2) * (h / 2), w, h, up); },
        [&](uint8_t* d) {
            CBmpUtil::Raw_YV12toYV12SMulti(packed, d, d + w * h, d + w * h + (w / 2) * (h / 2), w, h, up, 0, h - 1);
        });
    Same(
        "RGB32 to padded planes", ysz + 2 * csz,
        [&](uint8_t* d) { CBmpUtil::RGBtoYV12(rgb, w, h, dw, dh, d, d + ysz, d + ysz + csz, up); },
        [&](uint8_t* d) { CBmpUtil::RGBtoYV12Multi(rgb, w, h, dw, dh, d, d + ysz, d + ysz + csz, up, 0, h - 1); });
    const int cw = w - (w > 2 ? 1 : 0);  // a cropped, sometimes odd, width
    Same(
        "planes to RGB32", size_t(cw * h * 4),
        [&](uint8_t* d) { CBmpUtil::YV12toRGB(planes, cb, cr, d, w, h, cw, h, up); },
        [&](uint8_t* d) { CBmpUtil::YV12toRGB0(planes, cb, cr, u32(d), w, h, cw, h, up, 0, h - 1); });
    Same(
        "YV12A to planes", ysz + 2 * csz,
        [&](uint8_t* d) { CBmpUtil::YV12AtoYV12(a, d, d + ysz, d + ysz + csz, w, h, dw, dh, up); },
        [&](uint8_t* d) {
            CBmpUtil::YV12AtoYV12(a, a + w * h, d, d + ysz, d + ysz + csz, w, h, dw, dh, up, 0, h - 1);
        });
    Same(
        "planes to YV12A", fr.a.size(), [&](uint8_t* d) { CBmpUtil::YV12toYV12A(planes, cb, cr, d, w, h, w, h, up); },
        [&](uint8_t* d) { CBmpUtil::YV12toYV12A(planes, cb, cr, d, d + w * h, w, h, w, h, up, 0, h - 1); });
    // Cr lies before Cb in this layout, so the Cb pointer is the later one.
    Same(
        "plane copy to YV12G", ysz + 2 * csz,
        [&](uint8_t* d) { CBmpUtil::YV12toYV12G(planes, cb, cr, d, d + ysz + csz, d + ysz, w, h, dw, dh, up); },
        [&](uint8_t* d) {
            // The range ends at the last row of the padded destination, not at h - 1.
            CBmpUtil::YV12toYV12G(planes, cb, cr, d, d + ysz + csz, d + ysz, w, h, dw, dh, up, 0, dh - 1);
        });
    Same(
        "RGB32 to RGB24", fr.rgb24.size(), [&](uint8_t* d) { CBmpUtil::Raw_RGBtoRGB24(rgb, w, h, d, up); },
        [&](uint8_t* d) { CBmpUtil::Raw_RGBtoRGB24Multi(rgb, w, h, d, up, 0, h - 1); });
    Same(
        "RGB24 to RGB32", size_t(w * h * 4), [&](uint8_t* d) { CBmpUtil::Raw_RGB24toRGB(rgb24, w, h, u32(d), up); },
        [&](uint8_t* d) { CBmpUtil::Raw_RGB24toRGBMulti(rgb24, w, h, u32(d), up, 0, h - 1); });
    // The packed frame of a YV12A picture: re-encoded planes over the whole
    // frame (from cleared planes), then packed.
    Same(
        "YV12A to packed", fr.packed.size(), [&](uint8_t* d) { CBmpUtil::Raw_YV12AtoYV12(u32(a), w, h, d, up); },
        [&](uint8_t* d) {
            // Both calls must agree that Cr comes first in this scratch buffer. The row order goes
            // to the re-encode alone.
            const size_t ys = size_t(w) * h, cs = size_t(w / 2) * (h / 2);
            Bytes pl(ys + 2 * cs, 0);
            CBmpUtil::YV12AtoYV12(a, a + ys, pl.data(), pl.data() + ys + cs, pl.data() + ys, w, h, w, h, up, 0, h - 1);
            pixd::PackBlocks(pl.data(), pl.data() + ys + cs, pl.data() + ys, w, h, 0, d);
        });
}

// Runs every conversion of one frame of height h (width derived from h).
inline void CheckHeight(int workers, int h)
{
    // Widths run from 6 to 15 and are odd when h is a multiple of 3: h 9 gives 6 + 8 + 1 = 15, h
    // 10 gives 6.
    const int w = 6 + (h % 5) * 2 + (h % 3 == 0);  // odd and even widths
    SCOPED_TRACE(testing::Message() << workers << " workers, " << w << "x" << h);
    // Odd heights run with up = 1 and even ones with 0, so one call covers a single row order.
    CheckFrame(Make(w, h, uint32_t(h * 31 + workers)), uint32_t(h & 1));
}

}  // namespace convcheck
