// Drawing and colour on 32-bit images whose byte 3 is alpha: drawing one
// image onto another (opaque copied, transparent skipped, the rest blended),
// rectangle copies and fills, box blur, backgrounds under partly transparent
// images, hue rotation and the red/blue exchange of colour values.
//
// Callers place titles and bars by arithmetic on frame sizes, so a position
// can put part of the source outside the destination (a title wider than the
// frame drawn centred starts at a negative column). Such parts are skipped:
// these functions never write outside the destination image.

#include <algorithm>
#include <cstring>

#include "BmpUtil.h"

namespace {

// Blend of s with alpha a (1..254) over d: weights sum to 255, shift by 8.
inline uint32_t Blend(uint32_t s, uint32_t d, uint32_t a)
{
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        uint32_t sc = (s >> (8 * k)) & 255u;
        uint32_t dc = (d >> (8 * k)) & 255u;
        out |= (((sc * a + dc * (255u - a)) >> 8) & 255u) << (8 * k);
    }
    return out;
}

// The pixel rule of the drawing operations.
inline void Put(uint32_t& d, uint32_t s)
{
    uint32_t a = s >> 24;
    if (a == 255u)
        d = s;
    else if (a != 0u)
        d = Blend(s, d, a);
}

// Source columns [c0, c1) whose destination column x + c lies in [0, dstW).
struct ColSpan {
    int32_t c0;
    int32_t c1;
};
ColSpan ColumnsInside(int32_t x, int32_t srcW, int32_t dstW)
{
    int64_t c0 = std::max<int64_t>(0, -static_cast<int64_t>(x));
    int64_t c1 = std::min<int64_t>(srcW, static_cast<int64_t>(dstW) - x);
    if (c1 < c0) c1 = c0;
    return {static_cast<int32_t>(c0), static_cast<int32_t>(c1)};
}

// Draws with the pixel rule; memory row of picture row p is rowOf(p).
template <class RowOf>
void DrawRule(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst, int32_t dstW,
              int32_t rows, RowOf rowOf)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || rows <= 0) return;
    ColSpan cs = ColumnsInside(x, srcW, dstW);
    for (int32_t r = 0; r < srcH; ++r) {
        int64_t p = static_cast<int64_t>(y) + r;
        if (p < 0 || p >= rows) continue;
        const uint32_t* s = src + static_cast<size_t>(r) * srcW;
        uint32_t* d = dst + static_cast<size_t>(rowOf(p)) * dstW;
        for (int32_t c = cs.c0; c < cs.c1; ++c) Put(d[x + c], s[c]);
    }
}

}  // namespace

void CBmpUtil::Raw_DrawMem24(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                             int32_t dstW, int32_t dstH)
{
    if (dstW <= 0 || dstH <= 0) return;
    std::memset(dst, 0, static_cast<size_t>(dstW) * static_cast<size_t>(dstH) * 4);
    if (srcW <= 0 || srcH <= 0) return;
    ColSpan cs = ColumnsInside(x, srcW, dstW);
    for (int32_t r = 0; r < srcH; ++r) {
        int64_t p = static_cast<int64_t>(y) + r;
        if (p < 0 || p >= dstH) continue;
        const uint32_t* s = src + static_cast<size_t>(r) * srcW;
        uint32_t* d = dst + static_cast<size_t>(p) * dstW;
        for (int32_t c = cs.c0; c < cs.c1; ++c) d[x + c] = s[c] | 0xFF000000u;
    }
}

void CBmpUtil::Raw_DrawMem32(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                             int32_t dstW, int32_t dstH)
{
    if (dstH < 0) {
        const int64_t rows = -static_cast<int64_t>(dstH);
        DrawRule(src, srcW, srcH, x, y, dst, dstW, static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)),
                 [rows](int64_t p) { return rows - 1 - p; });
    } else {
        DrawRule(src, srcW, srcH, x, y, dst, dstW, dstH, [](int64_t p) { return p; });
    }
}

void CBmpUtil::Raw_DrawMem32R(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                              int32_t dstW, int32_t dstH)
{
    DrawRule(src, srcW, srcH, x, y, dst, dstW, dstH, [dstH](int64_t p) { return dstH - 1 - p; });
}

void CBmpUtil::Raw_DrawMem(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                           int32_t dstW, RECT clip)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0) return;
    // Unsigned comparisons: a negative index counts as beyond the right or
    // bottom edge, so a source starting left of or above the clip draws
    // nothing. Columns at or past dstW are skipped as well (never written
    // into the next row).
    const uint32_t top = static_cast<uint32_t>(clip.top);
    const uint32_t bottom = static_cast<uint32_t>(clip.bottom);
    const uint32_t left = static_cast<uint32_t>(clip.left);
    const uint32_t right = static_cast<uint32_t>(clip.right);
    for (int32_t r = 0; r < srcH; ++r) {
        const uint32_t row = static_cast<uint32_t>(y) + static_cast<uint32_t>(r);
        if (row < top) continue;
        if (row > bottom) break;
        const uint32_t* s = src + static_cast<size_t>(r) * srcW;
        uint32_t* d = dst + static_cast<size_t>(row) * static_cast<size_t>(dstW);
        for (int32_t c = 0; c < srcW; ++c) {
            const uint32_t col = static_cast<uint32_t>(x) + static_cast<uint32_t>(c);
            if (col < left) continue;
            if (col > right || col >= static_cast<uint32_t>(dstW)) break;
            Put(d[col], s[c]);
        }
    }
}

void CBmpUtil::Raw_PutMem(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                          int32_t dstW, int32_t dstH)
{
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || x >= dstW) return;
    // Cut at the right and bottom edges; a negative position loses its
    // leading columns or rows instead of reaching before the image.
    ColSpan cs = ColumnsInside(x, srcW, dstW);
    for (int32_t r = 0; r < srcH; ++r) {
        int64_t p = static_cast<int64_t>(y) + r;
        if (p >= dstH) break;
        if (p < 0) continue;
        std::memcpy(dst + static_cast<size_t>(p) * dstW + (x + cs.c0), src + static_cast<size_t>(r) * srcW + cs.c0,
                    static_cast<size_t>(cs.c1 - cs.c0) * 4);
    }
}

void CBmpUtil::Raw_CopyRect(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, int32_t w, int32_t h,
                            uint32_t* dst)
{
    if (w <= 0 || h <= 0 || srcW <= 0 || srcH <= 0) return;
    ColSpan cs = ColumnsInside(x, w, srcW);  // destination columns whose source column is inside
    for (int32_t r = 0; r < h; ++r) {
        int64_t sr = static_cast<int64_t>(y) + r;
        if (sr < 0 || sr >= srcH) continue;
        std::memcpy(dst + static_cast<size_t>(r) * w + cs.c0, src + static_cast<size_t>(sr) * srcW + (x + cs.c0),
                    static_cast<size_t>(cs.c1 - cs.c0) * 4);
    }
}

void CBmpUtil::Raw_FillRect(uint32_t* img, int32_t w, int32_t h, const RECT* rect, uint32_t colour)
{
    if (!rect || w <= 0 || h <= 0) return;
    if (rect->top > rect->bottom || rect->right < rect->left) return;
    const int64_t total = static_cast<int64_t>(w) * h;
    // Rows wholly before the buffer are passed over without a loop.
    const int64_t firstRow = std::max<int64_t>(rect->top, -static_cast<int64_t>(rect->right) / w - 1);
    for (int64_t r = firstRow; r <= rect->bottom; ++r) {
        // The rectangle is not clipped to the row; only the buffer bounds it.
        int64_t a = std::max<int64_t>(r * w + rect->left, 0);
        int64_t b = std::min<int64_t>(r * w + rect->right + 1, total);
        if (r * w + rect->left >= total) break;
        for (int64_t i = a; i < b; ++i) img[i] = colour;
    }
}

void CBmpUtil::Raw_Shading(const uint32_t* src, int32_t w, int32_t h, uint32_t* dst, uint8_t radius)
{
    if (w <= 0 || h <= 0) return;
    const int32_t rad = radius;
    const uint32_t n = static_cast<uint32_t>((2 * rad + 1) * (2 * rad + 1));
    auto clampX = [w](int32_t v) { return std::clamp(v, 0, w - 1); };
    auto clampY = [h](int32_t v) { return std::clamp(v, 0, h - 1); };
    // Column sums of the window's rows at column c, one per byte.
    auto column = [&](int32_t c, int32_t y, uint32_t sum[4]) {
        const uint32_t* base = src + clampX(c);
        for (int32_t dy = -rad; dy <= rad; ++dy) {
            uint32_t p = base[static_cast<size_t>(clampY(y + dy)) * w];
            for (int k = 0; k < 4; ++k) sum[k] += (p >> (8 * k)) & 255u;
        }
    };
    for (int32_t y = 0; y < h; ++y) {
        // Window sums slide along the row: add the entering column, drop the
        // leaving one (both with their coordinates clamped).
        uint32_t sum[4] = {0, 0, 0, 0};
        for (int32_t c = -rad; c <= rad; ++c) column(c, y, sum);
        uint32_t* d = dst + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t out = 0;
            for (int k = 0; k < 4; ++k) out |= ((sum[k] / n) & 255u) << (8 * k);
            d[x] = out;
            if (x + 1 < w) {
                uint32_t add[4] = {0, 0, 0, 0};
                uint32_t sub[4] = {0, 0, 0, 0};
                column(x + rad + 1, y, add);
                column(x - rad, y, sub);
                for (int k = 0; k < 4; ++k) sum[k] = sum[k] + add[k] - sub[k];
            }
        }
    }
}

void CBmpUtil::Raw_SetBackForAlpha(uint32_t* img, int32_t w, int32_t h, uint32_t colour, uint32_t pattern)
{
    if (w <= 0 || h <= 0) return;
    const uint32_t inverted = ~colour | 0xFF000000u;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = img + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            uint32_t back = (pattern && (7 - (x & 7)) == (y & 7)) ? inverted : colour;
            uint32_t p = row[x];
            uint32_t a = p >> 24;
            if (a == 0u)
                row[x] = back;
            else if (a != 255u)
                row[x] = Blend(p, back, a);
        }
    }
}

void CBmpUtil::Raw_ChgHSVColor(int32_t degrees, uint32_t* colour)
{
    if (!colour) return;
    const double r = (*colour >> 16) & 255u;
    const double g = (*colour >> 8) & 255u;
    const double b = *colour & 255u;
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double d = mx - mn;
    double hue = 0.0;
    if (d != 0.0) {
        if (b > r && b > g)
            hue = (r - g) * 60.0 / d + 240.0;
        else if (g > r)
            hue = (b - r) * 60.0 / d + 120.0;
        else
            hue = (g - b) * 60.0 / d;
    }
    const double sat = mx == 0.0 ? 0.0 : d / mx;
    const double val = mx;
    hue += degrees;
    while (hue < 0.0) hue += 360.0;
    while (hue >= 360.0) hue -= 360.0;
    hue /= 60.0;
    const int32_t i = static_cast<int32_t>(hue);
    const double f = hue - i;
    const int32_t v = static_cast<int32_t>(val);
    const int32_t p = static_cast<int32_t>((1.0 - sat) * val);
    const int32_t q = static_cast<int32_t>((1.0 - f * sat) * val);
    const int32_t t = static_cast<int32_t>((1.0 - (1.0 - f) * sat) * val);
    int32_t rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    const int32_t* o = rgb[std::clamp(i, 0, 5)];
    *colour = 0xFF000000u | (static_cast<uint32_t>(o[0] & 255) << 16) | (static_cast<uint32_t>(o[1] & 255) << 8) |
              static_cast<uint32_t>(o[2] & 255);
}

uint32_t CBmpUtil::GetInternalColor(uint32_t colour)
{
    return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}
