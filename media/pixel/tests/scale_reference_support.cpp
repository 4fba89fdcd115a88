// Reference values of the scalers, one destination sample at a time. For each
// destination pixel the rules below say which source pixels it reads and with
// which weights, in the arithmetic the library fixes: 12-bit or 8-bit
// fixed-point positions, 16-bit channel sums and their added 1, and
// single-precision positions that are accumulated edge by edge. Nothing here
// walks a row, keeps a running position or fills a temporary image the way
// the library's passes do, so a fault in a pass cannot hide in a copy of it.

#include "scale_reference.h"

#include <algorithm>
#include <vector>

namespace scale_ref {

namespace {

uint32_t Ch(uint32_t p, int k) { return (p >> (8 * k)) & 255u; }

uint32_t Sat(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); }

// A pixel whose four channels are value(k), k = 0..3 (all channels alike).
template <class Value>
uint32_t PerChannel(Value value)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= (static_cast<uint32_t>(value(k)) & 255u) << (8 * k);
    return out;
}

// Scale factors are quotients of the two sizes in single precision.
float ScaleOf(int dn, int sn) { return static_cast<float>(dn) / static_cast<float>(sn); }

// ---- RGB32 stretch: each axis on its own ----
//
// `get(i)` reads source element i of the line (a pixel of a row, or of a
// column); sn source elements become dn destination elements.

// Growing axis (scale >= 1): destination element d lies at d * step in 1/4096
// of a source element, step = trunc(((1/s)*256)*16). It blends the element
// at the position with the next one by the 8 bits below the whole part. Once
// the position reaches the last source element it stops growing, so that
// element and every one after it are the last source element unchanged.
template <class Get>
uint32_t Interpolated(Get get, int sn, int dn, int d)
{
    const int64_t step = static_cast<int32_t>(((1.0f / ScaleOf(dn, sn)) * 256.0f) * 16.0f);
    const int64_t pos = int64_t(d) * step;
    const int64_t i = pos >> 12;
    if (i + 1 >= sn) return get(sn - 1);
    const uint32_t f = static_cast<uint32_t>((pos >> 4) & 255);
    const uint32_t a = get(i), b = get(i + 1);
    return PerChannel([&](int k) { return (Ch(b, k) * f + Ch(a, k) * (256 - f)) >> 8; });
}

// Shrinking axis (scale < 1): destination element d covers [d*step,
// (d+1)*step) in 1/4096 of a source element, step = trunc(4096/s); the
// last covered element is held at sn - 1.
//  - Two elements touched: 7-bit weights of their covered parts, the sum
//    kept in 16 bits, times 65536/(w0+w1), >> 16, plus 1.
//  - More: the whole elements, and each end element covered at least half,
//    count once; a lone whole element between two uncounted ends is copied;
//    otherwise the 16-bit sum times 65536/count, >> 16 (plus 1 when
//    `plusOne`: the vertical direction).
template <class Get>
uint32_t Averaged(Get get, int sn, int dn, int d, bool plusOne)
{
    const int64_t step = static_cast<int32_t>(4096.0f / ScaleOf(dn, sn));
    const int64_t p0 = int64_t(d) * step, p1 = int64_t(d + 1) * step;
    const int64_t i0 = p0 / 4096;
    const int64_t i1 = std::min<int64_t>(p1 / 4096, sn - 1);
    const int64_t covered0 = 4096 - p0 % 4096, covered1 = p1 - 4096 * i1;
    if (i1 == i0 + 1) {
        const int64_t w0 = covered0 / 32, w1 = covered1 / 32, inv = 65536 / (w0 + w1);
        const uint32_t a = get(i0), b = get(i1);
        return PerChannel([&](int k) { return Sat((((Ch(a, k) * w0 + Ch(b, k) * w1) % 65536 * inv) >> 16) + 1); });
    }
    const bool first = covered0 >= 2048, last = covered1 >= 2048;
    const int64_t count = (i1 - i0 - 1) + (first ? 1 : 0) + (last ? 1 : 0);
    if (!first && !last && count == 1) return get(i0 + 1);
    int64_t sum[4] = {};
    auto add = [&](int64_t i) {
        const uint32_t p = get(i);
        for (int k = 0; k < 4; ++k) sum[k] += Ch(p, k);
    };
    if (first) add(i0);
    for (int64_t i = i0 + 1; i < i1; ++i) add(i);
    if (last) add(i1);
    const int64_t inv = 65536 / count;
    return PerChannel([&](int k) { return Sat(((sum[k] % 65536 * inv) >> 16) + (plusOne ? 1 : 0)); });
}

// One destination element of the horizontal (false) or vertical (true)
// direction of the two-direction method.
template <class Get>
uint32_t AlongAxis(Get get, int sn, int dn, int d, bool vertical)
{
    return ScaleOf(dn, sn) >= 1.0f ? Interpolated(get, sn, dn, d) : Averaged(get, sn, dn, d, vertical);
}

// Nearest mode: row (y * stepY) >> 12, column (x * stepX) >> 12, with
// step = trunc(4096/s) per direction.
Pixels Nearest(const Pixels& src, int sw, int sh, int dw, int dh)
{
    const int64_t stepX = static_cast<int32_t>(4096.0f / ScaleOf(dw, sw));
    const int64_t stepY = static_cast<int32_t>(4096.0f / ScaleOf(dh, sh));
    Pixels out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            out[size_t(y) * dw + x] = src[size_t((y * stepY) >> 12) * sw + size_t((x * stepX) >> 12)];
    return out;
}

}  // namespace

// Exact halving: each destination pixel averages the 2x2 block at (2x, 2y)
// with one shift. An odd last source column is dropped (the pixel it would
// make keeps `fill`); an odd last source row is dropped and the last
// destination row repeats the one above. A one-row source pairs its row with
// itself (the library's choice for a case left open).
Pixels Half(const Pixels& src, int sw, int sh, uint32_t fill)
{
    const int dw = (sw + 1) / 2, dh = (sh + 1) / 2;
    auto block = [&](int x, int y) {
        const size_t top = size_t(2 * y) * sw, bottom = sh == 1 ? top : top + sw;
        return PerChannel([&](int k) {
            return (Ch(src[top + 2 * x], k) + Ch(src[top + 2 * x + 1], k) + Ch(src[bottom + 2 * x], k) +
                    Ch(src[bottom + 2 * x + 1], k)) >>
                   2;
        });
    };
    Pixels out(size_t(dw) * dh, fill);
    for (int y = 0; y < dh; ++y) {
        const bool repeated = sh % 2 == 1 && sh > 1 && y == dh - 1;
        for (int x = 0; x < sw / 2; ++x) out[size_t(y) * dw + x] = block(x, repeated ? y - 1 : y);
    }
    return out;
}

// One-pass bilinear enlargement, 8-bit positions: destination pixel (x, y)
// lies at column x*stepX and row y*stepY, step = trunc((1/s)*256). Rows
// min(i, sh-1) and min(i+1, sh-1) with i the whole row; the column pair
// starts at the whole column held at sw-2 (at 0 for a one-pixel-wide source,
// whose only column pairs with itself), the fraction never adjusted. Each
// column of the pair blends the rows into 16 bits; the two products with the
// column weights are shifted by 16 separately and added.
Pixels EnLarge(const Pixels& src, int sw, int sh, int dw, int dh)
{
    if (sw == dw && sh == dh) return src;
    const int64_t stepX = static_cast<int32_t>((1.0f / ScaleOf(dw, sw)) * 256.0f);
    const int64_t stepY = static_cast<int32_t>((1.0f / ScaleOf(dh, sh)) * 256.0f);
    Pixels out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        const int64_t rowPos = y * stepY;
        const int64_t top = std::min<int64_t>(rowPos >> 8, sh - 1),
                      bottom = std::min<int64_t>((rowPos >> 8) + 1, sh - 1);
        const uint32_t fy = static_cast<uint32_t>(rowPos & 255);
        for (int x = 0; x < dw; ++x) {
            const int64_t colPos = x * stepX;
            const int64_t left = std::max<int64_t>(0, std::min<int64_t>(colPos >> 8, sw - 2));
            const int64_t right = std::min<int64_t>(left + 1, sw - 1);
            const uint32_t fx = static_cast<uint32_t>(colPos & 255);
            out[size_t(y) * dw + x] = PerChannel([&](int k) {
                const uint32_t vl = Ch(src[top * sw + left], k) * (256 - fy) + Ch(src[bottom * sw + left], k) * fy;
                const uint32_t vr = Ch(src[top * sw + right], k) * (256 - fy) + Ch(src[bottom * sw + right], k) * fy;
                return Sat(((vl * (256 - fx)) >> 16) + ((vr * fx) >> 16));
            });
        }
    }
    return out;
}

Pixels StretchX(const Pixels& src, int sw, int sh, int dw, int dh)
{
    if (sw == dw && sh == dh) return src;
    Pixels out(size_t(dw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x)
            out[size_t(y) * dw + x] = AlongAxis([&](int64_t i) { return src[size_t(y) * sw + i]; }, sw, dw, x, false);
    return out;
}

// The method is chosen in this order: equal sizes, nearest mode, exact
// halving, both directions growing, otherwise both directions one after the
// other: a destination pixel is the vertical rule applied down column x to
// the horizontal rule's results on the source rows it reads.
Pixels Stretch(const Pixels& src, int sw, int sh, int dw, int dh, bool nearest)
{
    if (sw == dw && sh == dh) return src;
    if (nearest) return Nearest(src, sw, sh, dw, dh);
    const float sx = ScaleOf(dw, sw), sy = ScaleOf(dh, sh);
    if (sx == 0.5f && sy == 0.5f) return Half(src, sw, sh, 0);
    if (sx > 1.0f && sy > 1.0f) return EnLarge(src, sw, sh, dw, dh);
    Pixels out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            auto across = [&](int64_t row) {
                return AlongAxis([&](int64_t i) { return src[size_t(row) * sw + i]; }, sw, dw, x, false);
            };
            out[size_t(y) * dw + x] = AlongAxis(across, sh, dh, y, true);
        }
    return out;
}

// Table shrink: per destination column x, s = x / (dw/sw) in double
// precision, left tap trunc(s), its weight trunc((trunc(s) - s + 1) * 128)
// (or * 8 for the 8-bit planes), the right tap the rest; rows alike.
Pixels Shrink32(const Pixels& src, int sw, int sh, int dw, int dh, bool vertical)
{
    auto taps = [](int x, int sn, int dn) {
        double s = x / (double(dn) / double(sn));
        int left = int(s);
        int w0 = int((double(left) - s + 1.0) * 128.0);
        return std::pair<int, int>(left, w0);
    };
    Pixels out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        // Plain copies: lambdas may not capture structured bindings in C++20.
        const std::pair<int, int> rowTaps = vertical ? taps(y, sh, dh) : std::pair<int, int>(y, 128);
        const int r = rowTaps.first;
        const int b0 = rowTaps.second;
        int b1 = 128 - b0;
        int r1 = r + 1 < sh ? r + 1 : r;
        for (int x = 0; x < dw; ++x) {
            const std::pair<int, int> colTaps = taps(x, sw, dw);
            const int i = colTaps.first;
            const int a0 = colTaps.second;
            int a1 = 128 - a0;
            int i1 = i + 1 < sw ? i + 1 : i;
            out[size_t(y) * dw + x] = PerChannel([&](int k) {
                uint32_t up = (Ch(src[size_t(r) * sw + i], k) * a0 + Ch(src[size_t(r) * sw + i1], k) * a1) >> 7;
                uint32_t lo = (Ch(src[size_t(r1) * sw + i], k) * a0 + Ch(src[size_t(r1) * sw + i1], k) * a1) >> 7;
                return vertical ? (lo * b1 + up * b0) >> 7 : up;
            });
        }
    }
    return out;
}

Bytes Shrink8(const Bytes& src, int sw, int sh, int dw, int dh)
{
    auto taps = [](int x, int sn, int dn) {
        double s = x / (double(dn) / double(sn));
        int left = int(s);
        return std::pair<int, int>(left, int((double(left) - s + 1.0) * 8.0));
    };
    Bytes out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        auto [r, b0] = taps(y, sh, dh);
        int r1 = r + 1 < sh ? r + 1 : r;
        for (int x = 0; x < dw; ++x) {
            auto [i, a0] = taps(x, sw, dw);
            int i1 = i + 1 < sw ? i + 1 : i;
            int up = src[size_t(r) * sw + i] * a0 + src[size_t(r) * sw + i1] * (8 - a0);
            int lo = src[size_t(r1) * sw + i] * a0 + src[size_t(r1) * sw + i1] * (8 - a0);
            out[size_t(y) * dw + x] = uint8_t((up * b0 + lo * (8 - b0)) >> 6);
        }
    }
    return out;
}

size_t FrameBytes(int layout, int w, int h)
{
    if (layout == 2) return size_t(w) * h * 4;
    return size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
}

namespace {

// ---- Frame scalers: single-precision positions ----
//
// sx = dw/sw, sy = dh/sh, stepX = 1/sx, stepY = 1/sy, all floats. Edges are
// accumulated, one float addition per element, never multiplied: column
// edges start at 0 on every row; a row's top edge starts at (first row of
// its band) * stepY, the bands being cut for the pool size. The chroma
// planes use the same steps on their half-size rows and columns.

// Edges start, start + step, ... (count + 1 of them), each one float
// addition after the one before.
std::vector<float> Edges(float start, float step, int count)
{
    std::vector<float> edges(size_t(count) + 1, start);
    for (int i = 1; i <= count; ++i) edges[size_t(i)] = edges[size_t(i) - 1] + step;
    return edges;
}

// Destination rows are cut into bands of b = (rows / workers) rounded down to
// even, at least 2; every b rows a band starts. Chroma rows follow their
// luma row pairs, in bands of b/2.
int BandRows(int dh, int workers) { return std::max(2, (dh / workers) & ~1); }

// Top edge of every row: its band's first row times stepY, then stepY added
// once per row after it.
std::vector<float> RowTops(int rows, int bandRows, float stepY)
{
    std::vector<float> tops(static_cast<size_t>(rows));
    for (int first = 0; first < rows; first += bandRows) {
        const int n = std::min(bandRows, rows - first);
        const std::vector<float> edges = Edges(static_cast<float>(first) * stepY, stepY, n - 1);
        std::copy(edges.begin(), edges.end(), tops.begin() + first);
    }
    return tops;
}

struct Plane {
    const uint8_t* bytes;
    int w, h;
    int bpp;  // bytes per pixel; each is a sample of its own
    int at(int x, int y, int c) const { return bytes[(size_t(y) * w + x) * bpp + c]; }
};

// Area average of the source under [fxA, fxB) x [fyA, fyB). An edge's whole
// part names its pixel and the fraction the part of it outside (top, left) or
// inside (bottom, right) the span; pixels between the edge pixels weigh 1.
// Indexes are held inside the plane (the chroma planes of odd sizes can be
// reached past their last row or column by the full-size steps). A row
// weighs its left edge pixel, then the integer sum of its whole pixels, then
// its right edge pixel; the rows add the same way; the total is scaled by
// sx, then sy, and truncated.
uint8_t AreaSample(const Plane& p, int c, float fxA, float fxB, float fyA, float fyB, float sx, float sy)
{
    const int ixA = std::min(int(fxA), p.w - 1), ixB = int(fxB), ixLast = std::min(ixB, p.w - 1);
    const float hA = fxA - int(fxA), hB = fxB - ixB;
    const int iyA = std::min(int(fyA), p.h - 1), iyB = int(fyB), iyLast = std::min(iyB, p.h - 1);
    const float gA = fyA - int(fyA), gB = fyB - iyB;
    auto row = [&](int r) {
        int whole = 0;
        for (int i = ixA + 1; i < ixB; ++i) whole += p.at(std::min(i, ixLast), r, c);
        float v = (1.0f - hA) * float(p.at(ixA, r, c));
        v = v + float(whole);
        return v + hB * float(p.at(ixLast, r, c));
    };
    float total = (1.0f - gA) * row(iyA);
    for (int r = iyA + 1; r < iyB; ++r) total = total + row(std::min(r, iyLast));
    total = total + gB * row(iyLast);
    return uint8_t(int((total * sx) * sy));
}

// Bilinear sample at (fx, fy): left column min(trunc(fx), w-1) and its right
// neighbour held inside, upper row trunc(fy) and the one below held inside;
// the weights are the distances from the left column and the upper row.
// `verticalOnly` (chroma of the 4:2:0 layouts) reads the left column only.
uint8_t BilinearSample(const Plane& p, int c, float fx, float fy, bool verticalOnly)
{
    const int ix = std::min(int(fx), p.w - 1), ir = std::min(ix + 1, p.w - 1);
    const float wx = fx - ix;
    const int iy = int(fy), lo = std::min(iy + 1, p.h - 1), up = std::min(iy, p.h - 1);
    const float wy = fy - iy;
    if (verticalOnly) return uint8_t(int(float(p.at(ix, up, c)) * (1.0f - wy) + float(p.at(ix, lo, c)) * wy));
    const float v = (float(p.at(ix, up, c)) * (1.0f - wx) + float(p.at(ir, up, c)) * wx) * (1.0f - wy) +
                    (float(p.at(ix, lo, c)) * (1.0f - wx) + float(p.at(ir, lo, c)) * wx) * wy;
    return uint8_t(int(v));
}

// One plane of a banded frame: `chans` samples of each pixel computed, byte 3
// of 32-bit pixels set to 255. The shrink kernels average, the enlarge
// kernels interpolate (vertically only for chroma).
void ScalePlane(const Plane& s, uint8_t* d, int dw, int dh, int chans, int bandRows, bool shrink, bool chroma, float sx,
                float sy)
{
    const float stepX = 1.0f / sx, stepY = 1.0f / sy;
    const std::vector<float> tops = RowTops(dh, bandRows, stepY);
    const std::vector<float> lefts = Edges(0.0f, stepX, dw);
    for (int y = 0; y < dh; ++y) {
        const float top = tops[size_t(y)];
        for (int x = 0; x < dw; ++x) {
            const float left = lefts[size_t(x)];
            uint8_t* out = d + (size_t(y) * dw + x) * s.bpp;
            for (int c = 0; c < chans; ++c)
                out[c] = shrink ? AreaSample(s, c, left, lefts[size_t(x) + 1], top, top + stepY, sx, sy)
                                : BilinearSample(s, c, left, top, chroma);
            if (s.bpp == 4) out[3] = 255;
        }
    }
}

void Banded(int layout, const Bytes& src, int sw, int sh, Bytes& dst, int dw, int dh, int workers)
{
    const float sx = float(dw) / float(sw), sy = float(dh) / float(sh);
    const bool shrink = dh < sh;
    const int band = BandRows(dh, workers);
    if (layout == 2) {
        ScalePlane({src.data(), sw, sh, 4}, dst.data(), dw, dh, 3, band, shrink, false, sx, sy);
        return;
    }
    ScalePlane({src.data(), sw, sh, 1}, dst.data(), dw, dh, 1, band, shrink, false, sx, sy);
    if (dw / 2 < 1) return;
    // 4:2:0: two chroma planes of bytes, or one plane of (Cb, Cr) pairs.
    const int planes = layout == 0 ? 2 : 1, bpp = layout == 0 ? 1 : 2;
    for (int k = 0; k < planes; ++k) {
        uint8_t* d = dst.data() + size_t(dw) * dh + size_t(k) * (dw / 2) * (dh / 2);
        if (sw / 2 < 1 || sh / 2 < 1) {
            // A source without chroma samples (one pixel wide or high) gives
            // neutral chroma: the library's choice for a case left open.
            std::fill_n(d, size_t(dw / 2) * (dh / 2) * bpp, uint8_t(128));
            continue;
        }
        const Plane s{src.data() + size_t(sw) * sh + size_t(k) * (sw / 2) * (sh / 2), sw / 2, sh / 2, bpp};
        ScalePlane(s, d, dw / 2, dh / 2, bpp, band / 2, shrink, true, sx, sy);
    }
}

}  // namespace

// In this order: equal sizes copy; equal halves of the 4:2:0 layouts (the
// sizes differ only in an odd last column or row) copy the luma rows, the
// last source column or row repeated into a larger destination, and keep the
// chroma; mixed directions go through the width first, then the height;
// otherwise the banded kernels.
Bytes ScaleFrame(int layout, const Bytes& src, int sw, int sh, int dw, int dh, int workers)
{
    if (sw == dw && sh == dh) return src;
    Bytes dst(FrameBytes(layout, dw, dh));
    if (layout != 2 && dw / 2 == sw / 2 && dh / 2 == sh / 2) {
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                dst[size_t(y) * dw + x] = src[size_t(std::min(y, sh - 1)) * sw + std::min(x, sw - 1)];
        if (dh >= 2) std::copy(src.begin() + size_t(sw) * sh, src.end(), dst.begin() + size_t(dw) * dh);
        return dst;
    }
    if ((dw > sw && dh < sh) || (dw < sw && dh > sh)) {
        const Bytes wide = ScaleFrame(layout, src, sw, sh, dw, sh, workers);
        return ScaleFrame(layout, wide, dw, sh, dw, dh, workers);
    }
    Banded(layout, src, sw, sh, dst, dw, dh, workers);
    return dst;
}

}  // namespace scale_ref
