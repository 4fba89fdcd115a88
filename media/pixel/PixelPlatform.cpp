// Conversions between the platform's YV12A buffers and the internal layouts,
// RGB32 to and from YV12A, plane copies, row reversals and the two
// reduced-precision packed decoders.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "BmpUtil.h"
#include "PixelConvDetail.h"
#include "PixelKernels.h"

using pixd::DestRow;
using pixd::Scratch;
using pixk::PixelKernelsActive;

namespace {

inline uint8_t* P(void* p) { return static_cast<uint8_t*>(p); }

void BandYV12AtoYV12(tagYV12Cmd* c)
{
    CBmpUtil::YV12AtoYV12(P(c->plane[0]), P(c->plane[1]), P(c->plane[2]), P(c->plane[3]), P(c->plane[4]), c->srcW,
                          c->srcH, c->dstW, c->dstH, c->bottomUp, c->firstRow, c->lastRow);
}

// A pool command over a YV12A frame at src (w x h) into the planes dstY,
// dstCb, dstCr of dw x dh (and, for the packing, dst).
tagYV12Cmd YV12ACommand(int32_t code, uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, uint8_t* dst,
                        int32_t w, int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp)
{
    tagYV12Cmd a{};
    a.command = code;
    a.plane[0] = src;
    a.plane[1] = src + static_cast<size_t>(w) * h;
    a.plane[2] = dstY;
    a.plane[3] = dstCb;
    a.plane[4] = dstCr;
    a.dst = dst;
    a.srcW = w;
    a.srcH = h;
    a.dstW = dw;
    a.dstH = dh;
    a.bottomUp = bottomUp;
    return a;
}

// One band of Raw_YV12AtoYV12 for an even height: the band's row pairs
// re-encoded into the frame-sized planes, then the same pairs packed into
// blocks (each destination pair comes from one source pair of the band).
void BandYV12AtoPacked(tagYV12Cmd* c)
{
    const int32_t w = c->srcW, h = c->srcH;
    BandYV12AtoYV12(c);
    const int32_t pairs = w / 2;
    const uint8_t* y = P(c->plane[2]);
    for (int32_t r = c->firstRow; r <= c->lastRow && r + 1 < h; r += 2) {
        const int32_t k = std::min(pixd::DestRow(r, h, c->bottomUp), pixd::DestRow(r + 1, h, c->bottomUp)) / 2;
        pixd::PackBlockRow(y + static_cast<size_t>(2 * k) * w, y + static_cast<size_t>(2 * k + 1) * w,
                           P(c->plane[3]) + static_cast<size_t>(k) * pairs,
                           P(c->plane[4]) + static_cast<size_t>(k) * pairs, pairs,
                           P(c->dst) + static_cast<size_t>(k) * pairs * 6);
    }
}

void BandYV12toYV12A(tagYV12Cmd* c)
{
    CBmpUtil::YV12toYV12A(P(c->plane[0]), P(c->plane[1]), P(c->plane[2]), P(c->plane[3]), P(c->plane[4]), c->srcW,
                          c->srcH, c->dstW, c->dstH, c->bottomUp, c->firstRow, c->lastRow);
}

// The odd last column of a YV12A frame: each of its pixels (a above b) goes
// through the same map as a pair's, taken twice, with the chroma of the last
// whole pair (grey when there is none) in cb[pairs - 1], cr[pairs - 1].
// The results go to oa and, unless ob is null, ob.
void YV12AEdgeUnit(const uint8_t* a, const uint8_t* b, const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* oa,
                   uint8_t* ob)
{
    const uint8_t top[2] = {*a, *a}, bot[2] = {*b, *b};
    const uint8_t ub[1] = {pairs > 0 ? cb[pairs - 1] : uint8_t(128)};
    const uint8_t ur[1] = {pairs > 0 ? cr[pairs - 1] : uint8_t(128)};
    uint8_t o0[2], o1[2], c0[1], c1[1];
    PixelKernelsActive().e2Pair(top, bot, ub, ur, 1, o0, o1, c0, c1);
    *oa = o0[0];
    if (ob) *ob = o1[0];
}

}  // namespace

// ---------------------------------------------------------------------------
// YV12A and the internal layouts (E2: the YUV of the picture with red and blue
// exchanged, one linear map of the block's YUV that keeps every grey level)

void CBmpUtil::YV12AtoYV12(uint8_t* srcY, uint8_t* srcUV, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w,
                           int32_t h, int32_t dw, int32_t, uint32_t bottomUp, int32_t firstRow, int32_t lastRow)
{
    const int32_t cols = w < dw ? w : dw;
    const int32_t pairs = cols / 2;
    const int32_t uvStride = w & ~1;
    const int32_t cdw = dw / 2;
    if (dw <= 0 || w <= 0) return;
    const auto& k = PixelKernelsActive();
    uint8_t* tmp = Scratch(static_cast<size_t>(pairs) * 2 + 2);
    uint8_t *cb = tmp, *cr = tmp + pairs + 1;
    for (int32_t y = firstRow; y <= lastRow && y + 1 < h; y += 2) {
        const int32_t d0 = DestRow(y, h, bottomUp);
        const int32_t d1 = DestRow(y + 1, h, bottomUp);
        uint8_t* o0 = dstY + static_cast<size_t>(d0) * dw;
        uint8_t* o1 = dstY + static_cast<size_t>(d1) * dw;
        const int32_t crow = (d0 < d1 ? d0 : d1) / 2;
        uint8_t* ob = dstCb + static_cast<size_t>(crow) * cdw;
        uint8_t* orr = dstCr + static_cast<size_t>(crow) * cdw;
        k.uvSplit(srcUV + static_cast<size_t>(y / 2) * uvStride, pairs, cb, cr);
        k.e2Pair(srcY + static_cast<size_t>(y) * w, srcY + static_cast<size_t>(y + 1) * w, cb, cr, pairs, o0, o1, ob,
                 orr);
        // Columns beyond the source (a destination rounded up to whole
        // macroblocks) are black, so the coded padding is deterministic.
        if (dw > 2 * pairs) {
            std::memset(o0 + 2 * pairs, 16, static_cast<size_t>(dw - 2 * pairs));
            std::memset(o1 + 2 * pairs, 16, static_cast<size_t>(dw - 2 * pairs));
        }
        if (cdw > pairs) {
            std::memset(ob + pairs, 128, static_cast<size_t>(cdw - pairs));
            std::memset(orr + pairs, 128, static_cast<size_t>(cdw - pairs));
        }
        if ((cols & 1) && cols <= dw)
            YV12AEdgeUnit(srcY + static_cast<size_t>(y) * w + cols - 1,
                          srcY + static_cast<size_t>(y + 1) * w + cols - 1, cb, cr, pairs, o0 + cols - 1,
                          o1 + cols - 1);
    }
    // An odd last row has no row to pair with: it pairs with itself and
    // borrows the chroma of the last row pair (its own chroma row, where the
    // planes have one, is the pad's or its neighbour's to fill).
    if ((h & 1) && firstRow <= h - 1 && h - 1 <= lastRow) {
        const int32_t y = h - 1;
        uint8_t* o = dstY + static_cast<size_t>(DestRow(y, h, bottomUp)) * dw;
        const uint8_t* s = srcY + static_cast<size_t>(y) * w;
        uint8_t* junk = Scratch(static_cast<size_t>(pairs) * 5 + 8);
        uint8_t *lb = junk, *lr = junk + pairs + 1, *sink = junk + 2 * (pairs + 1);
        if (h > 1) {
            k.uvSplit(srcUV + static_cast<size_t>(h / 2 - 1) * uvStride, pairs, lb, lr);
        } else {
            std::memset(lb, 128, static_cast<size_t>(pairs) + 1);
            std::memset(lr, 128, static_cast<size_t>(pairs) + 1);
        }
        if (pairs > 0) k.e2Pair(s, s, lb, lr, pairs, o, sink, sink + 2 * pairs, sink + 2 * pairs);
        if (dw > 2 * pairs) std::memset(o + 2 * pairs, 16, static_cast<size_t>(dw - 2 * pairs));
        if ((cols & 1) && cols <= dw) YV12AEdgeUnit(s + cols - 1, s + cols - 1, lb, lr, pairs, o + cols - 1, nullptr);
    }
}

void CBmpUtil::YV12AtoYV12(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                           int32_t dw, int32_t dh, uint32_t bottomUp)
{
    if (h < 1 || w < 1) return;
    pixd::RunBands(4, &BandYV12AtoYV12, YV12ACommand(4, src, dstY, dstCb, dstCr, nullptr, w, h, dw, dh, bottomUp), h);
}

int32_t CBmpUtil::Raw_YV12AtoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    if (w > 1 && h > 1) {
        const size_t ysz = static_cast<size_t>(w) * h;
        const size_t csz = static_cast<size_t>(w / 2) * (h / 2);
        uint8_t* s = reinterpret_cast<uint8_t*>(src);
        if ((h & 1) == 0) {
            // Every row and chroma row of the planes is written before it is
            // packed, so they start uncleared, and each band packs its own
            // row pairs on the pool.
            std::unique_ptr<uint8_t[]> tmp(new uint8_t[ysz + 2 * csz]);
            uint8_t* cr = tmp.get() + ysz;
            pixd::RunBands(17, &BandYV12AtoPacked,
                           YV12ACommand(17, s, tmp.get(), cr + csz, cr, dst, w, h, w, h, bottomUp), h);
            return (w / 2) * (h / 2) * 6;
        }
        // An odd height leaves a row of the planes unwritten (cleared here)
        // that the packing reads.
        std::vector<uint8_t> tmp(ysz + 2 * csz);
        uint8_t* cr = tmp.data() + ysz;
        uint8_t* cb = cr + csz;
        YV12AtoYV12(s, s + ysz, tmp.data(), cb, cr, w, h, w, h, bottomUp, 0, h - 1);
        pixd::PackBlocks(tmp.data(), cb, cr, w, h, 0, dst);
    }
    return (w / 2) * (h / 2) * 6;
}

void CBmpUtil::YV12toYV12A(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dstY, uint8_t* dstUV, int32_t w,
                           int32_t, int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t lastRow)
{
    const int32_t pairs = dw / 2;
    const int32_t uvStride = dw & ~1;
    if (dw <= 0 || w <= 0) return;
    const auto& k = PixelKernelsActive();
    uint8_t* tmp = Scratch(static_cast<size_t>(pairs) * 2 + 2);
    uint8_t *cb = tmp, *cr = tmp + pairs + 1;
    for (int32_t y = firstRow; y <= lastRow && y + 1 < dh; y += 2) {
        const int32_t d0 = DestRow(y, dh, bottomUp);
        const int32_t d1 = DestRow(y + 1, dh, bottomUp);
        uint8_t* o0 = dstY + static_cast<size_t>(d0) * dw;
        uint8_t* o1 = dstY + static_cast<size_t>(d1) * dw;
        const int32_t crow = (d0 < d1 ? d0 : d1) / 2;
        k.e2Pair(srcY + static_cast<size_t>(y) * w, srcY + static_cast<size_t>(y + 1) * w,
                 srcCb + static_cast<size_t>(y / 2) * (w / 2), srcCr + static_cast<size_t>(y / 2) * (w / 2), pairs, o0,
                 o1, cb, cr);
        k.uvJoin(cb, cr, pairs, dstUV + static_cast<size_t>(crow) * uvStride);
        if (dw & 1) {  // the odd last column repeats its neighbour
            o0[dw - 1] = o0[dw - 2 >= 0 ? dw - 2 : 0];
            o1[dw - 1] = o1[dw - 2 >= 0 ? dw - 2 : 0];
        }
    }
}

void CBmpUtil::YV12toYV12A(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h,
                           int32_t dw, int32_t dh, uint32_t bottomUp)
{
    if (dh <= 1 || dw <= 0) return;
    YV12toYV12A(srcY, srcCb, srcCr, dst, dst + static_cast<size_t>(dw) * dh, w, h, dw, dh, bottomUp);
}

void CBmpUtil::YV12toYV12A(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dstY, uint8_t* dstUV, int32_t w,
                           int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp)
{
    if (dh <= 1 || dw <= 0) return;
    tagYV12Cmd a{};
    a.command = 5;
    a.plane[0] = srcY;
    a.plane[1] = srcCb;
    a.plane[2] = srcCr;
    a.plane[3] = dstY;
    a.plane[4] = dstUV;
    a.srcW = w;
    a.srcH = h;
    a.dstW = dw;
    a.dstH = dh;
    a.bottomUp = bottomUp;
    pixd::RunBands(5, &BandYV12toYV12A, a, dh);
}

void CBmpUtil::Raw_YV12toYV12A(uint8_t* src, uint8_t* dstY, uint8_t* dstUV, int32_t w, int32_t h)
{
    if (w <= 1 || h <= 1) return;
    const size_t ysz = static_cast<size_t>(w) * h;
    const size_t csz = static_cast<size_t>(w / 2) * (h / 2);
    std::vector<uint8_t> tmp(ysz + 2 * csz);
    uint8_t* cb = tmp.data() + ysz;
    uint8_t* cr = cb + csz;
    Raw_YV12toYV12SMulti(src, tmp.data(), cb, cr, w, h, 0, 0, h - 1);
    YV12toYV12A(tmp.data(), cb, cr, dstY, dstUV, w, h, w, h, 1, 0, h - 1);
}

// ---------------------------------------------------------------------------
// RGB32 and YV12A (platform roles: byte 2 is R)

int32_t CBmpUtil::RGBtoYV12A(uint32_t* src, int32_t w, int32_t h, uint8_t* dstY, uint8_t* dstUV, uint32_t bottomUp)
{
    const int32_t pairs = w / 2;
    const int32_t rows = h & ~1;
    if (pairs > 0) {
        const auto& k = PixelKernelsActive();
        uint8_t* tmp = Scratch(static_cast<size_t>(pairs) * 2);
        for (int32_t y = 0; y < rows; y += 2) {
            const int32_t d0 = DestRow(y, rows, bottomUp);
            const int32_t d1 = DestRow(y + 1, rows, bottomUp);
            const int32_t crow = (d0 < d1 ? d0 : d1) / 2;
            k.e1Pair(src + static_cast<size_t>(y) * w, src + static_cast<size_t>(y + 1) * w, pairs,
                     dstY + static_cast<size_t>(d0) * w, dstY + static_cast<size_t>(d1) * w, tmp, tmp + pairs, 2);
            k.uvJoin(tmp, tmp + pairs, pairs, dstUV + static_cast<size_t>(crow) * (w & ~1));
        }
    }
    return w * h + 2 * (w / 2) * (h / 2);
}

int32_t CBmpUtil::RGBtoYV12A(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    return RGBtoYV12A(src, w, h, dst, dst + static_cast<size_t>(w) * h, bottomUp);
}

namespace {

// D in the platform roles for destination row pair (d, d+1), read from source
// rows (s0, s1); dw pixels to RGB32 with the given alpha.
void DecodeYV12ARows(const uint8_t* srcY, const uint8_t* srcUV, int32_t w, int32_t s0, int32_t s1, int32_t dw,
                     uint32_t* o0, uint32_t* o1, uint8_t alpha, int32_t crows = -1)
{
    const int32_t pairs = (dw + 1) / 2;
    int32_t have = pairs < w / 2 ? pairs : w / 2;
    uint8_t* tmp = Scratch(static_cast<size_t>(pairs) * 2);
    int32_t crow = (s0 < s1 ? s0 : s1) / 2;
    // An odd last row (s0 == s1 == h - 1) has no chroma row of its own: it
    // takes the last one (grey when there is none).
    if (crows >= 0 && crow >= crows) {
        // A picture of one row has no chroma row at all: nothing is read.
        crow = crows > 0 ? crows - 1 : 0;
        if (crows == 0) have = 0;
    }
    PixelKernelsActive().uvSplit(srcUV + static_cast<size_t>(crow) * (w & ~1), have, tmp, tmp + pairs);
    // An odd last column of an odd-width frame has no pair of its own: it
    // shares the last one (grey when there is none).
    for (int32_t j = have; j < pairs; ++j) {
        tmp[j] = have > 0 ? tmp[have - 1] : 128;
        tmp[pairs + j] = have > 0 ? tmp[pairs + have - 1] : 128;
    }
    PixelKernelsActive().dPair(srcY + static_cast<size_t>(s0) * w, srcY + static_cast<size_t>(s1) * w, tmp, tmp + pairs,
                               dw, o0, o1, 2, alpha);
}

void ToRGB24(const uint32_t* s, int32_t n, uint8_t* o)
{
    for (int32_t x = 0; x < n; ++x, o += 3) {
        o[0] = static_cast<uint8_t>(s[x]);
        o[1] = static_cast<uint8_t>(s[x] >> 8);
        o[2] = static_cast<uint8_t>(s[x] >> 16);
    }
}

}  // namespace

void CBmpUtil::YV12AtoRGB24(uint8_t* srcY, uint8_t* srcUV, uint8_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh,
                            uint32_t bottomUp)
{
    if (dw <= 0) return;
    const int32_t rows = dh & ~1;
    std::vector<uint32_t> rgb(static_cast<size_t>(dw) * 2);
    for (int32_t y = 0; y < rows; y += 2) {
        DecodeYV12ARows(srcY, srcUV, w, y, y + 1, dw, rgb.data(), rgb.data() + dw, 0);
        ToRGB24(rgb.data(), dw, dst + static_cast<size_t>(DestRow(y, dh, bottomUp)) * dw * 3);
        ToRGB24(rgb.data() + dw, dw, dst + static_cast<size_t>(DestRow(y + 1, dh, bottomUp)) * dw * 3);
    }
    if ((dh & 1) && dh <= h) {
        DecodeYV12ARows(srcY, srcUV, w, dh - 1, dh - 1, dw, rgb.data(), rgb.data() + dw, 0, h / 2);
        ToRGB24(rgb.data(), dw, dst + static_cast<size_t>(DestRow(dh - 1, dh, bottomUp)) * dw * 3);
    }
}

int32_t CBmpUtil::Raw_YV12AtoRGB24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    uint8_t* s = reinterpret_cast<uint8_t*>(src);
    YV12AtoRGB24(s, s + static_cast<size_t>(w) * h, dst, w, h, w, h, bottomUp);
    return w * h * 3;
}

void CBmpUtil::YV12AtoRGB32(uint8_t* srcY, uint8_t* srcUV, uint8_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh,
                            uint32_t bottomUp)
{
    if (dw <= 0) return;
    uint32_t* out = reinterpret_cast<uint32_t*>(dst);
    const int32_t rows = dh & ~1;
    for (int32_t y = 0; y < rows; y += 2) {
        const int32_t s0 = bottomUp ? h - 1 - y : y;
        const int32_t s1 = bottomUp ? h - 2 - y : y + 1;
        if (s1 < 0 || s0 < 0) break;
        DecodeYV12ARows(srcY, srcUV, w, s0, s1, dw, out + static_cast<size_t>(y) * dw,
                        out + static_cast<size_t>(y + 1) * dw, 255);
    }
}

// ---------------------------------------------------------------------------
// Plane copies and row reversal

void CBmpUtil::CopyToYV12(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h, int32_t dw,
                          int32_t dh, uint32_t bottomUp)
{
    CopyToYV12(srcY, srcCb, srcCr, dst, w, h, dw, dh, bottomUp, 0, dh - 1);
}

void CBmpUtil::CopyToYV12(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t, int32_t dw,
                          int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t lastRow)
{
    if (dw <= 0 || dh <= 0) return;
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, dh - 1);
    for (int32_t y = firstRow; y <= lastRow; ++y)
        std::memcpy(dst + static_cast<size_t>(DestRow(y, dh, bottomUp)) * dw, srcY + static_cast<size_t>(y) * w,
                    static_cast<size_t>(dw));
    const int32_t cw = dw / 2, ch = dh / 2;
    uint8_t* ob = dst + static_cast<size_t>(dw) * dh;
    uint8_t* orr = ob + static_cast<size_t>(cw) * ch;
    for (int32_t y = (firstRow + 1) / 2; y < ch && 2 * y <= lastRow; ++y) {
        const size_t d = static_cast<size_t>(DestRow(y, ch, bottomUp)) * cw;
        const size_t s = static_cast<size_t>(y) * (w / 2);
        std::memcpy(ob + d, srcCb + s, static_cast<size_t>(cw));
        std::memcpy(orr + d, srcCr + s, static_cast<size_t>(cw));
    }
}

void CBmpUtil::CopyFromYV12(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, uint8_t* src, int32_t w, int32_t h,
                            int32_t dw, int32_t dh, uint32_t bottomUp)
{
    if (w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;
    const int32_t cw = w / 2, ch = h / 2, cdw = dw / 2, cdh = dh / 2;
    if (dw > w) {
        for (int32_t y = 0; y < h && y < dh; ++y) std::memset(dstY + static_cast<size_t>(y) * dw + w, 16, dw - w);
        for (int32_t y = 0; y < ch && y < cdh; ++y) {
            std::memset(dstCb + static_cast<size_t>(y) * cdw + cw, 128, cdw - cw);
            std::memset(dstCr + static_cast<size_t>(y) * cdw + cw, 128, cdw - cw);
        }
    }
    if (dh > h) {
        std::memset(dstY + static_cast<size_t>(h) * dw, 16, static_cast<size_t>(dh - h) * dw);
        std::memset(dstCb + static_cast<size_t>(ch) * cdw, 128, static_cast<size_t>(cdh - ch) * cdw);
        std::memset(dstCr + static_cast<size_t>(ch) * cdw, 128, static_cast<size_t>(cdh - ch) * cdw);
    }
    // Reversed rows count from the source's height; rows that would land
    // outside a lower destination are dropped rather than written past it.
    const int32_t rows = h < dh ? h : dh, cols = w < dw ? w : dw;
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t d = DestRow(y, h, bottomUp);
        if (d < 0 || d >= dh) continue;
        std::memmove(dstY + static_cast<size_t>(d) * dw, src + static_cast<size_t>(y) * w, static_cast<size_t>(cols));
    }
    const uint8_t* sb = src + static_cast<size_t>(w) * h;
    const uint8_t* sr = sb + static_cast<size_t>(cw) * ch;
    const int32_t crows = ch < cdh ? ch : cdh, ccols = cw < cdw ? cw : cdw;
    for (int32_t y = 0; y < crows; ++y) {
        const int32_t d = DestRow(y, ch, bottomUp);
        if (d < 0 || d >= cdh) continue;
        std::memmove(dstCb + static_cast<size_t>(d) * cdw, sb + static_cast<size_t>(y) * cw,
                     static_cast<size_t>(ccols));
        std::memmove(dstCr + static_cast<size_t>(d) * cdw, sr + static_cast<size_t>(y) * cw,
                     static_cast<size_t>(ccols));
    }
}

void CBmpUtil::CopyFromYV12ToNV12(uint8_t* src, uint8_t* dst, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return;
    const size_t ysz = static_cast<size_t>(w) * h;
    const size_t csz = static_cast<size_t>(w / 2) * (h / 2);
    std::memcpy(dst, src, ysz);
    const uint8_t* p2 = src + ysz;
    const uint8_t* p3 = p2 + csz;
    // Row by row, keeping the lengths within the kernels' 32-bit counts.
    const auto& k = PixelKernelsActive();
    const int32_t cw = w / 2;
    for (int32_t r = 0; r < h / 2; ++r) {
        const size_t off = static_cast<size_t>(r) * cw;
        k.uvJoin(p3 + off, p2 + off, cw, dst + ysz + 2 * off);
    }
}

namespace {
void ReverseRows(uint8_t* dst, const uint8_t* src, size_t rowBytes, int32_t rows)
{
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(dst + static_cast<size_t>(rows - 1 - y) * rowBytes, src + static_cast<size_t>(y) * rowBytes,
                    rowBytes);
}
}  // namespace

void CBmpUtil::ReverseY_RGB32(uint32_t* dst, uint32_t* src, int32_t w, int32_t h)
{
    if (w > 0 && h > 0)
        ReverseRows(reinterpret_cast<uint8_t*>(dst), reinterpret_cast<const uint8_t*>(src), static_cast<size_t>(w) * 4,
                    h);
}

void CBmpUtil::ReverseY_YUY2(uint32_t* dst, uint32_t* src, int32_t w, int32_t h)
{
    if (w > 1 && h > 0)
        ReverseRows(reinterpret_cast<uint8_t*>(dst), reinterpret_cast<const uint8_t*>(src),
                    static_cast<size_t>(w / 2) * 4, h);
}

void CBmpUtil::ReverseY_YV12(uint8_t* dst, uint8_t* src, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return;
    const size_t ysz = static_cast<size_t>(w) * h;
    const size_t csz = static_cast<size_t>(w / 2) * (h / 2);
    ReverseRows(dst, src, static_cast<size_t>(w), h);
    if (w / 2 > 0 && h / 2 > 0) {
        ReverseRows(dst + ysz, src + ysz, static_cast<size_t>(w / 2), h / 2);
        ReverseRows(dst + ysz + csz, src + ysz + csz, static_cast<size_t>(w / 2), h / 2);
    }
}

// ---------------------------------------------------------------------------
// Reduced-precision packed YV12 (decoded in double precision, truncated)

namespace {

uint32_t CrPixel(int32_t Y, int32_t Cb, int32_t Cr)
{
    const double y = 1.164 * (Y - 16);
    const double r = y + 1.596 * (Cr - 128);
    const double g = y - 0.813 * (Cr - 128) - 0.391 * (Cb - 128);
    const double b = y + 2.018 * (Cb - 128);
    auto t = [](double v) -> uint32_t {
        const int32_t i = static_cast<int32_t>(v);  // toward zero
        return pixk::Clamp255(i);
    };
    return t(r) | t(g) << 8 | t(b) << 16 | 0xFF000000u;
}

uint32_t RawPixel(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           0xFF000000u;
}

// form 0: 6-byte blocks with the low bits lost; form 1: 40-bit blocks.
void DecodeReduced(const uint8_t* src, uint32_t* dst, int32_t w, int32_t h, int form)
{
    if (w <= 0 || h <= 0) return;
    const int32_t pairs = w / 2;
    const size_t blockBytes = form == 0 ? 6 : 5;
    const uint8_t* s = src;
    for (int32_t y = 0; y + 1 < h; y += 2) {
        uint32_t* o0 = dst + static_cast<size_t>(y) * w;
        uint32_t* o1 = o0 + w;
        for (int32_t j = 0; j < pairs; ++j, s += blockBytes) {
            int32_t Y[4], Cr, Cb;
            if (form == 0) {
                for (int i = 0; i < 4; ++i) Y[i] = s[i] | 1;
                Cr = s[4] | 3;
                Cb = s[5] | 3;
            } else {
                uint64_t bits = 0;
                for (int i = 0; i < 5; ++i) bits = bits << 8 | s[i];
                for (int i = 0; i < 4; ++i) Y[i] = static_cast<int32_t>((bits >> (33 - 7 * i)) & 0x7F) << 1 | 1;
                Cr = static_cast<int32_t>((bits >> 6) & 0x3F) << 2 | 3;
                Cb = static_cast<int32_t>(bits & 0x3F) << 2 | 3;
            }
            o0[2 * j] = CrPixel(Y[0], Cb, Cr);
            o0[2 * j + 1] = CrPixel(Y[1], Cb, Cr);
            o1[2 * j] = CrPixel(Y[2], Cb, Cr);
            o1[2 * j + 1] = CrPixel(Y[3], Cb, Cr);
        }
        if (w & 1) {
            o0[w - 1] = RawPixel(s);
            o1[w - 1] = RawPixel(s + 3);
            s += 6;
        }
    }
    if (h & 1) {
        uint32_t* o = dst + static_cast<size_t>(h - 1) * w;
        for (int32_t x = 0; x < w; ++x, s += 3) o[x] = RawPixel(s);
    }
}

}  // namespace

void CBmpUtil::Raw_YV12toRGBCR0(uint8_t* src, uint32_t* dst, int32_t w, int32_t h) { DecodeReduced(src, dst, w, h, 0); }
void CBmpUtil::Raw_YV12toRGBCR1(uint8_t* src, uint32_t* dst, int32_t w, int32_t h) { DecodeReduced(src, dst, w, h, 1); }
