// Conversions between RGB32, RGB24, packed YV12 and the internal planar
// layouts (YV12S, YV12G), and the pooled band commands that run them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BmpUtil.h"
#include "PixelConvDetail.h"
#include "PixelKernels.h"

using pixk::PixelKernelsActive;

namespace pixd {

// Hands out a buffer owned by the calling thread, so bands on different workers don't share it. A
// second call on the same thread returns the same memory, and a larger request may move it: take
// one pointer, split it up, and don't keep it across another call. Old contents are left in place.
uint8_t* Scratch(size_t bytes)
{
    thread_local std::vector<uint8_t> buf;
    if (buf.size() < bytes) buf.resize(bytes);
    return buf.data();
}

// The mapping is its own inverse, so it serves to find a source row as well as a destination row.
// With rows = 4 and bottomUp set, row 0 maps to 3 and row 3 back to 0.
int32_t DestRow(int32_t y, int32_t rows, uint32_t bottomUp) { return bottomUp ? rows - 1 - y : y; }

// Interleaves two luma rows and their shared chroma row into six-byte blocks: two luma samples
// from the upper row, two from the lower, then Cr and last Cb. UnpackBlockRow relies on the same
// order, so the two must change together.
void PackBlockRow(const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, int32_t pairs, uint8_t* o)
{
    for (int32_t j = 0; j < pairs; ++j, o += 6) {
        o[0] = y0[2 * j];
        o[1] = y0[2 * j + 1];
        o[2] = y1[2 * j];
        o[3] = y1[2 * j + 1];
        o[4] = cr[j];
        o[5] = cb[j];
    }
}

// Takes planes without row padding: luma rows are w bytes apart, chroma rows w / 2. Blocks are
// written in picture order, and bottomUp only changes which plane rows feed them. With h = 6 and
// bottomUp, block row 0 reads luma rows 5 and 4 and chroma row 2. An odd column or row gets no
// block.
void PackBlocks(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t w, int32_t h,
                uint32_t bottomUp, uint8_t* dst)
{
    const int32_t pairs = w / 2;
    const int32_t crows = h / 2;
    for (int32_t k = 0; k < crows; ++k) {
        const int32_t r0 = bottomUp ? h - 1 - 2 * k : 2 * k;
        const int32_t r1 = bottomUp ? h - 2 - 2 * k : 2 * k + 1;
        const int32_t cr = bottomUp ? crows - 1 - k : k;
        const uint8_t* y0 = srcY + static_cast<size_t>(r0) * w;
        const uint8_t* y1 = srcY + static_cast<size_t>(r1) * w;
        PackBlockRow(y0, y1, srcCb + static_cast<size_t>(cr) * pairs, srcCr + static_cast<size_t>(cr) * pairs, pairs,
                     dst + static_cast<size_t>(k) * pairs * 6);
    }
}

// The inverse of PackBlockRow: byte 4 goes to Cr and byte 5 to Cb.
void UnpackBlockRow(const uint8_t* blocks, int32_t pairs, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr)
{
    for (int32_t j = 0; j < pairs; ++j, blocks += 6) {
        y0[2 * j] = blocks[0];
        y0[2 * j + 1] = blocks[1];
        y1[2 * j] = blocks[2];
        y1[2 * j + 1] = blocks[3];
        cr[j] = blocks[4];
        cb[j] = blocks[5];
    }
}

// Registers the handler, then either runs it here as one band over all the rows or passes the job
// to YV12RunBanded. Handlers get an inclusive lastRow, hence rows - 1 for the whole frame.
void RunBands(int32_t code, YV12CmdFn fn, const tagYV12Cmd& args, int32_t rows)
{
    CBmpUtil::YV12CommandRegister(code, fn);
    // The product is taken in 64 bits so that a large frame can't overflow it. The wider of the
    // two widths counts, which also suits jobs that set only srcW and leave dstW at zero.
    if (rows > 0 && CBmpUtil::YV12ConvertsOnCaller(int64_t(rows) * std::max(args.srcW, args.dstW))) {
        tagYV12Cmd band = args;
        band.firstRow = 0;
        band.lastRow = rows - 1;
        fn(&band);
        return;
    }
    CBmpUtil::YV12RunBanded(args, rows);
}

// Builds the command for conversions with one source and one destination buffer of the same size.
// The fields not set here stay zero, so a handler run this way must not use the planes, dstW or
// dstH.
void RunFrameJob(int32_t code, YV12CmdFn fn, void* src, void* dst, int32_t w, int32_t h, uint32_t bottomUp)
{
    tagYV12Cmd a{};
    a.command = code;
    a.src = src;
    a.dst = dst;
    a.srcW = w;
    a.srcH = h;
    a.bottomUp = bottomUp;
    RunBands(code, fn, a, h);
}

// Converts the last row of an odd-height picture, which the pair loop in PlanesToRGB32 leaves out;
// for an even height it does nothing. The luma row is doubled to make a pair, and just the first
// of the two converted rows is kept. With h = 5 it takes luma row 4 and chroma row 1. `out` points
// at the row to fill, not at the frame.
void PlanesLastRowToRGB32(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t w, int32_t h,
                          uint32_t* out, int32_t rIndex, uint8_t alpha)
{
    if (w <= 0 || h <= 0 || (h & 1) == 0) return;
    const int32_t cw = w / 2;
    std::vector<uint8_t> rows(static_cast<size_t>(w) * 2);
    std::memcpy(rows.data(), srcY + static_cast<size_t>(h - 1) * w, static_cast<size_t>(w));
    std::memcpy(rows.data() + w, rows.data(), static_cast<size_t>(w));
    // A picture one row high has no chroma row, so neutral 128 stands in. The extra byte keeps the
    // buffer from being empty when w is 1.
    std::vector<uint8_t> grey(static_cast<size_t>(cw) + 1, 128);
    const uint8_t* cb = h > 1 ? srcCb + static_cast<size_t>(h / 2 - 1) * cw : grey.data();
    const uint8_t* cr = h > 1 ? srcCr + static_cast<size_t>(h / 2 - 1) * cw : grey.data();
    std::vector<uint32_t> pair(static_cast<size_t>(w) * 2);
    PlanesToRGB32(rows.data(), cb, cr, w, pair.data(), w, 2, 0, 0, 2, rIndex, alpha);
    std::memcpy(out, pair.data(), static_cast<size_t>(w) * 4);
}

}  // namespace pixd

using namespace pixd;

namespace {

inline uint8_t* P(void* p) { return static_cast<uint8_t*>(p); }

// The Band functions below adapt a pooled command to the row-range converters. They pass on the
// full frame size with the band's rows, because mirroring and buffer offsets are worked out from
// the whole frame.
void BandRGBtoYV12(tagYV12Cmd* c)
{
    CBmpUtil::Raw_RGBtoYV12Multi(static_cast<uint32_t*>(c->src), c->srcW, c->srcH, P(c->dst), c->bottomUp, c->firstRow,
                                 c->lastRow);
}
void BandYV12toRGB(tagYV12Cmd* c)
{
    CBmpUtil::Raw_YV12toRGBMulti(P(c->src), static_cast<uint32_t*>(c->dst), c->srcW, c->srcH, c->bottomUp, c->firstRow,
                                 c->lastRow);
}
void BandYV12toYV12S(tagYV12Cmd* c)
{
    CBmpUtil::Raw_YV12toYV12SMulti(P(c->src), P(c->plane[0]), P(c->plane[1]), P(c->plane[2]), c->srcW, c->srcH,
                                   c->bottomUp, c->firstRow, c->lastRow);
}
// The destination planes travel in plane[0] to plane[2], as Y, Cb, Cr; `dst` is unused.
void BandRGBtoPlanes(tagYV12Cmd* c)
{
    CBmpUtil::RGBtoYV12Multi(static_cast<uint32_t*>(c->src), c->srcW, c->srcH, c->dstW, c->dstH, P(c->plane[0]),
                             P(c->plane[1]), P(c->plane[2]), c->bottomUp, c->firstRow, c->lastRow);
}
void BandPlanesToRGB(tagYV12Cmd* c)
{
    CBmpUtil::YV12toRGB0(P(c->plane[0]), P(c->plane[1]), P(c->plane[2]), static_cast<uint32_t*>(c->dst), c->srcW,
                         c->srcH, c->dstW, c->dstH, c->bottomUp, c->firstRow, c->lastRow);
}
// Source planes are in plane[0] to plane[2] and destination planes in plane[3] to plane[5], each
// group as Y, Cb, Cr.
void BandPlaneCopy(tagYV12Cmd* c)
{
    CBmpUtil::YV12toYV12G(P(c->plane[0]), P(c->plane[1]), P(c->plane[2]), P(c->plane[3]), P(c->plane[4]),
                          P(c->plane[5]), c->srcW, c->srcH, c->dstW, c->dstH, c->bottomUp, c->firstRow, c->lastRow);
}
void BandRGBtoRGB24(tagYV12Cmd* c)
{
    CBmpUtil::Raw_RGBtoRGB24Multi(static_cast<uint32_t*>(c->src), c->srcW, c->srcH, P(c->dst), c->bottomUp, c->firstRow,
                                  c->lastRow);
}
void BandRGB24toRGB(tagYV12Cmd* c)
{
    CBmpUtil::Raw_RGB24toRGBMulti(P(c->src), c->srcW, c->srcH, static_cast<uint32_t*>(c->dst), c->bottomUp, c->firstRow,
                                  c->lastRow);
}

}  // namespace

// ---------------------------------------------------------------------------
// RGB32 and packed YV12

int32_t CBmpUtil::Raw_RGBtoYV12Multi(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp,
                                     int32_t firstRow, int32_t lastRow)
{
    // Bands must start on an even row: rows are taken two at a time from firstRow, and y / 2 picks
    // the block row. A picture narrower than two pixels has no blocks and yields 0.
    const int32_t pairs = w / 2;
    if (pairs <= 0) return 0;
    const auto& k = PixelKernelsActive();
    int32_t written = 0;
    // Whole row pairs only: the frame holds (w/2)*(h/2) blocks.
    for (int32_t y = firstRow; y <= lastRow && y + 1 < h; y += 2) {
        // Bottom-up sources are read from the end of the buffer: with h = 6 and y = 2 the pair is
        // memory rows 3 and 2.
        const uint32_t* top = src + static_cast<size_t>(bottomUp ? h - 1 - y : y) * w;
        const uint32_t* bot = src + static_cast<size_t>(bottomUp ? h - 2 - y : y + 1) * w;
        // The offset comes from the frame row, not from the start of the band, so bands write
        // separate block rows in whatever order they run. With w = 8 and y = 2 it is 1 * 4 * 6 =
        // 24.
        k.e1Packed(top, bot, pairs, dst + static_cast<size_t>(y / 2) * pairs * 6, 0);
        written += pairs * 6;
    }
    return written;
}

// The result is worked out from the size alone, whether or not a job ran: w * h luma bytes plus
// two chroma samples per block. A 4 x 4 frame gives 16 + 8 = 24, which is four blocks of six
// bytes.
int32_t CBmpUtil::Raw_RGBtoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    if (h > 0 && w > 1) {
        RunFrameJob(11, &BandRGBtoYV12, src, dst, w, h, bottomUp);
    }
    return w * h + 2 * (w / 2) * (h / 2);
}

// Writes the odd last column and row that have no block, directly after the blocks, and returns
// the number of bytes added. Each unit is four bytes: two luma, Cr, Cb. For 5 x 5 it starts at
// byte 24 and adds two column units, two row units and a three-byte corner, 19 bytes in all. An
// even size adds nothing.
int32_t CBmpUtil::Raw_RGBtoYV12Edge(const uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    if (w < 1 || h < 1) return 0;
    const int32_t pairs = w / 2, rowPairs = h / 2;
    // Maps a picture row to its row in memory, so the loops below can count from the top of the
    // picture in both orientations.
    auto row = [&](int32_t r) { return src + static_cast<size_t>(bottomUp ? h - 1 - r : r) * w; };
    uint8_t* o = dst + static_cast<size_t>(pairs) * rowPairs * 6;
    uint8_t* const start = o;
    // Each pixel of a unit taken twice: the block's sums are those of the
    // pair, so its chroma is theirs.
    auto unit = [&](uint32_t p, uint32_t q) {
        uint8_t y[4], cb = 0, cr = 0;
        pixk::E1Block(p, q, p, q, 0, y, cb, cr);
        o[0] = y[0];
        o[1] = y[1];
        o[2] = cr;
        o[3] = cb;
        o += 4;
    };
    // The column units come first, from the top down, each covering two rows. Raw_YV12EdgeToRGB
    // reads them back in this order, with no markers between the parts.
    if (w & 1) {
        for (int32_t k = 0; k < rowPairs; ++k) unit(row(2 * k)[w - 1], row(2 * k + 1)[w - 1]);
    }
    if (h & 1) {
        const uint32_t* last = row(h - 1);
        for (int32_t j = 0; j < pairs; ++j) unit(last[2 * j], last[2 * j + 1]);
        if (w & 1) {
            // The corner, the frame's last bytes: (Y, Cr, Cb).
            uint8_t y[4], cb = 0, cr = 0;
            pixk::E1Block(last[w - 1], last[w - 1], last[w - 1], last[w - 1], 0, y, cb, cr);
            o[0] = y[0];
            o[1] = cr;
            o[2] = cb;
            o += 3;
        }
    }
    return static_cast<int32_t>(o - start);
}

// Reads back what Raw_RGBtoYV12Edge wrote: column units, row units, then the corner, with `e`
// moving on through all three. When used with Raw_YV12toRGB it has to run second, since that
// conversion fills the odd last column with copies of its neighbour and would overwrite these
// pixels.
void CBmpUtil::Raw_YV12EdgeToRGB(const uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp)
{
    if (w < 1 || h < 1) return;
    const int32_t pairs = w / 2, rowPairs = h / 2;
    auto row = [&](int32_t r) { return dst + static_cast<size_t>(bottomUp ? h - 1 - r : r) * w; };
    auto put = [](uint32_t* px, uint8_t Y, uint8_t Cr, uint8_t Cb) {
        // A luma of zero leaves the destination pixel as it was. Chroma is recentred from 0..255
        // to -128..127 before the conversion.
        if (Y != 0) *px = pixk::DPixel(Y, Cb - 128, Cr - 128, 0, 255);
    };
    const uint8_t* e = src + static_cast<size_t>(pairs) * rowPairs * 6;
    if (w & 1) {
        for (int32_t k = 0; k < rowPairs; ++k, e += 4) {
            put(row(2 * k) + w - 1, e[0], e[2], e[3]);
            put(row(2 * k + 1) + w - 1, e[1], e[2], e[3]);
        }
    }
    if (h & 1) {
        uint32_t* last = row(h - 1);
        for (int32_t j = 0; j < pairs; ++j, e += 4) {
            put(last + 2 * j, e[0], e[2], e[3]);
            put(last + 2 * j + 1, e[1], e[2], e[3]);
        }
        if (w & 1) put(last + w - 1, e[0], e[1], e[2]);
    }
}

void CBmpUtil::Raw_YV12toRGBMulti(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp,
                                  int32_t firstRow, int32_t lastRow)
{
    const int32_t pairs = w / 2;
    if (pairs <= 0) return;
    const auto& k = PixelKernelsActive();
    // The counterpart of Raw_RGBtoYV12Multi, with the same need for an even firstRow. An odd last
    // row of the picture is not written.
    for (int32_t y = firstRow; y <= lastRow && y + 1 < h; y += 2) {
        uint32_t* o0 = dst + static_cast<size_t>(bottomUp ? h - 1 - y : y) * w;
        uint32_t* o1 = dst + static_cast<size_t>(bottomUp ? h - 2 - y : y + 1) * w;
        k.dPacked(src + static_cast<size_t>(y / 2) * pairs * 6, pairs, o0, o1, 0, 255);
        // No block covers an odd last column, so it repeats the pixel to its left. At least one
        // pair exists here, so w - 2 is a valid index.
        if (w & 1) {
            o0[w - 1] = o0[w - 2];
            o1[w - 1] = o1[w - 2];
        }
    }
}

void CBmpUtil::Raw_YV12toRGB(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp)
{
    // Below two rows or two columns there is no whole block, and dst is left untouched.
    if (h <= 1 || w <= 1) return;
    RunFrameJob(16, &BandYV12toRGB, src, dst, w, h, bottomUp);
}

// Despite its pointer type, src is read as bytes: the Y plane, then Cb, then Cr, without gaps. The
// result is the size of the blocks, zero when the frame is too small to hold one.
int32_t CBmpUtil::Raw_YV12StoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    if (w > 1 && h > 1) {
        uint8_t* s = reinterpret_cast<uint8_t*>(src);
        const size_t ysz = static_cast<size_t>(w) * h;
        PackBlocks(s, s + ysz, s + ysz + static_cast<size_t>(w / 2) * (h / 2), w, h, bottomUp, dst);
    }
    return (w / 2) * (h / 2) * 6;
}

void CBmpUtil::Raw_YV12toYV12SMulti(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                                    uint32_t bottomUp, int32_t firstRow, int32_t lastRow)
{
    const int32_t pairs = w / 2;
    const int32_t crows = h / 2;
    if (pairs <= 0) return;
    for (int32_t y = firstRow; y <= lastRow && y + 1 < h; y += 2) {
        const int32_t k = y / 2;
        // Luma and chroma rows are mirrored together so that each pair keeps its own chroma. With
        // h = 6, bottomUp and y = 2, block row 1 goes to luma rows 3 and 2 and chroma row 1.
        const int32_t r0 = bottomUp ? h - 1 - 2 * k : 2 * k;
        const int32_t r1 = bottomUp ? h - 2 - 2 * k : 2 * k + 1;
        const int32_t c = bottomUp ? crows - 1 - k : k;
        UnpackBlockRow(src + static_cast<size_t>(k) * pairs * 6, pairs, dstY + static_cast<size_t>(r0) * w,
                       dstY + static_cast<size_t>(r1) * w, dstCb + static_cast<size_t>(c) * pairs,
                       dstCr + static_cast<size_t>(c) * pairs);
    }
}

void CBmpUtil::Raw_YV12toYV12S(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                               uint32_t bottomUp)
{
    if (h <= 1 || w <= 1) return;
    tagYV12Cmd a{};
    // The number here and the one given to RunBands below identify the same handler and have to
    // stay equal.
    a.command = 15;
    a.src = src;
    a.srcW = w;
    a.srcH = h;
    a.bottomUp = bottomUp;
    a.plane[0] = dstY;
    a.plane[1] = dstCb;
    a.plane[2] = dstCr;
    RunBands(15, &BandYV12toYV12S, a, h);
}

int32_t CBmpUtil::Raw_YV12GtoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    if (w > 1 && h > 1) {
        uint8_t* s = reinterpret_cast<uint8_t*>(src);
        const size_t ysz = static_cast<size_t>(w) * h;
        // YV12G: the Cr plane comes first.
        PackBlocks(s, s + ysz + static_cast<size_t>(w / 2) * (h / 2), s + ysz, w, h, bottomUp, dst);
    }
    return (w / 2) * (h / 2) * 6;
}

// dstP2 receives Cr and dstP3 receives Cb, hence the swapped arguments. The orientation is fixed
// to bottom-up, so the planes come out vertically mirrored against the block order.
void CBmpUtil::Raw_YV12toYV12G(uint8_t* src, uint8_t* dstY, uint8_t* dstP2, uint8_t* dstP3, int32_t w, int32_t h)
{
    Raw_YV12toYV12S(src, dstY, dstP3, dstP2, w, h, 1);
}

// ---------------------------------------------------------------------------
// Planar 4:2:0 and RGB32

int32_t CBmpUtil::RGBtoYV12Multi(uint32_t* src, int32_t w, int32_t h, int32_t dw, int32_t dh, uint8_t* dstY,
                                 uint8_t* dstCb, uint8_t* dstCr, uint32_t bottomUp, int32_t firstRow, int32_t lastRow)
{
    const int32_t pairs = w / 2;
    if (w <= 0) return 0;
    const auto& k = PixelKernelsActive();
    // The height is fitted to the destination, but the width is not: w columns go into rows dw
    // apart, so dw must be at least w. The rounded-down dh keeps bottom-up row pairs aligned with
    // chroma rows.
    const int32_t base = h < dh ? h : (dh & ~1);
    const int32_t cw = dw / 2;
    // An odd last column fills its luma, and its chroma where the planes
    // reach past the picture (the DCT codec's padded frame).
    const bool lastColumn = (w & 1) != 0;
    const bool lastChroma = lastColumn && pairs < cw;
    // The kernel writes both luma rows and both chroma rows, so rows with no place in the
    // destination are sent here. The buffer is four parts of pairs + 1 bytes: the first two hold a
    // luma row, the third Cb and the fourth Cr.
    uint8_t* junk = Scratch(static_cast<size_t>(pairs + 1) * 4);
    int32_t written = 0;
    // A bottom-up picture in larger planes (the DCT codec's padded frame)
    // is walked by destination rows: its row pairs are those of the picture
    // counted from the top, and an odd top row of the source is the
    // picture's last row, which pairs with itself.
    const bool byDest = bottomUp && h < dh;
    // firstRow must be even here too. Unlike the packed converters, the loop goes on to an odd
    // last row.
    for (int32_t y = firstRow; y <= lastRow && y < h; y += 2) {
        int32_t d0 = y, d1 = y + 1;
        const uint32_t* top = src + static_cast<size_t>(y) * w;
        const uint32_t* bot = y + 1 < h ? top + w : top;  // an odd last row pairs with itself
        if (byDest) {
            // With h = 5 the pairs are source rows 4 and 3, then 2 and 1, then row 0 with itself,
            // going to destination rows 0, 2 and 4 onward.
            top = src + static_cast<size_t>(h - 1 - y) * w;
            bot = y + 1 < h ? top - w : top;
        } else if (bottomUp) {
            // Source rows fill the destination from its end. With h = 8 and dh = 6, y = 0 goes to
            // rows 5 and 4, and y = 6 gives -1 and ends the loop, so the surplus source rows are
            // dropped.
            d0 = base - 1 - y;
            d1 = d0 - 1;
            if (d0 < 0 || d1 < 0) break;  // never above destination row 0
        }
        // The lower-numbered row of the pair is the even one, and half of it is the chroma row:
        // destination rows 5 and 4 share chroma row 2.
        const int32_t crow = (d0 < d1 ? d0 : d1) / 2;
        const bool haveRow1 = y + 1 < h && d1 < dh;
        // An odd dh has a last luma row without chroma: with dh = 5, row 4 would need chroma row
        // 2, but only rows 0 and 1 exist.
        const bool haveChroma = crow < dh / 2;
        // This has to come before the row pointers are used, since y0 has no fallback to the junk
        // buffer.
        if (d0 >= dh) continue;
        uint8_t* y0 = dstY + static_cast<size_t>(d0) * dw;
        uint8_t* y1 = haveRow1 ? dstY + static_cast<size_t>(d1) * dw : junk;
        uint8_t* cb = haveChroma ? dstCb + static_cast<size_t>(crow) * cw : junk + 2 * (pairs + 1);
        uint8_t* cr = haveChroma ? dstCr + static_cast<size_t>(crow) * cw : junk + 3 * (pairs + 1);
        if (pairs > 0) k.e1Pair(top, bot, pairs, y0, y1, cb, cr, 0);
        written += pairs * 6;
        if (lastColumn) {
            const uint32_t t = top[w - 1], b = bot[w - 1];
            uint8_t e[4], ecb = 0, ecr = 0;
            // Each pixel is doubled sideways to complete the 2 x 2 block, so e[0] is the upper
            // luma and e[2] the lower.
            pixk::E1Block(t, t, b, b, 0, e, ecb, ecr);
            y0[w - 1] = e[0];
            if (haveRow1) y1[w - 1] = e[2];
            // With w = 5 and dw = 8 the planes have a chroma column 2 to fill; with dw = 5 they
            // have just columns 0 and 1, and the sample is dropped.
            if (lastChroma && haveChroma) {
                cb[pairs] = ecb;
                cr[pairs] = ecr;
            }
        }
    }
    return written;
}

// Bands are counted over the source height h, while the result is the size of the destination
// planes, dw by dh.
int32_t CBmpUtil::RGBtoYV12(uint32_t* src, int32_t w, int32_t h, int32_t dw, int32_t dh, uint8_t* dstY, uint8_t* dstCb,
                            uint8_t* dstCr, uint32_t bottomUp)
{
    if (h > 0 && w > 0) {
        tagYV12Cmd a{};
        a.command = 12;
        a.src = src;
        a.srcW = w;
        a.srcH = h;
        a.dstW = dw;
        a.dstH = dh;
        a.bottomUp = bottomUp;
        a.plane[0] = dstY;
        a.plane[1] = dstCb;
        a.plane[2] = dstCr;
        RunBands(12, &BandRGBtoPlanes, a, h);
    }
    return dw * dh + 2 * (dw / 2) * (dh / 2);
}

void CBmpUtil::RGBtoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    const size_t ysz = static_cast<size_t>(w) * h;
    RGBtoYV12(src, w, h, w, h, dst, dst + ysz, dst + ysz + static_cast<size_t>(w / 2) * (h / 2), bottomUp);
}

// endRow is inclusive. With dh = 5 and endRow = 4 the pair loop converts rows 0 to 3, and the code
// below adds row 4. Pixels get an alpha of 0.
void CBmpUtil::YV12toRGB0(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint32_t* dst, int32_t w, int32_t h,
                          int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t endRow)
{
    pixd::PlanesToRGB32(srcY, srcCb, srcCr, w, dst, dw, dh, bottomUp, firstRow, endRow, 0, 0);
    // An odd height: the band that ends on the last row converts it alone,
    // with the chroma row of its pair (or the plane's last one).
    if ((dh & 1) && dw > 0 && firstRow <= dh - 1 && endRow >= dh - 1) {
        const int32_t y = dh - 1, cw = w / 2;
        const int32_t c = std::min(y / 2, h / 2 - 1);
        const uint8_t* row = srcY + static_cast<size_t>(y) * w;
        // The last picture row is the first row in memory when the output is bottom-up.
        uint32_t* o = dst + static_cast<size_t>(bottomUp ? 0 : y) * dw;
        for (int32_t x = 0; x < dw; ++x) {
            // An odd w has one pixel more than the chroma row covers: with w = 5, x = 4 uses
            // sample 1. Where the picture has no chroma at all the index is -1, and the pixel
            // turns grey.
            const int32_t j = std::min(x / 2, cw - 1);
            const bool chroma = c >= 0 && j >= 0;
            const int32_t u = chroma ? srcCb[static_cast<size_t>(c) * cw + j] - 128 : 0;
            const int32_t v = chroma ? srcCr[static_cast<size_t>(c) * cw + j] - 128 : 0;
            o[x] = pixk::DPixel(row[x], u, v, 0, 0);
        }
    }
}

// Converts the whole frame on the calling thread; the overload with separate planes goes through
// RunBands.
void CBmpUtil::YV12toRGB(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp)
{
    const size_t ysz = static_cast<size_t>(w) * h;
    YV12toRGB0(src, src + ysz, src + ysz + static_cast<size_t>(w / 2) * (h / 2), dst, w, h, dw, dh, bottomUp, 0,
               dh - 1);
}

// dst is passed as bytes but holds 32-bit pixels, as BandPlanesToRGB casts it. Bands run over the
// destination height.
void CBmpUtil::YV12toRGB(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h, int32_t dw,
                         int32_t dh, uint32_t bottomUp)
{
    if (dh <= 0 || dw <= 0) return;
    tagYV12Cmd a{};
    a.command = 3;
    a.plane[0] = srcY;
    a.plane[1] = srcCb;
    a.plane[2] = srcCr;
    a.dst = dst;
    a.srcW = w;
    a.srcH = h;
    a.dstW = dw;
    a.dstH = dh;
    a.bottomUp = bottomUp;
    RunBands(3, &BandPlanesToRGB, a, dh);
}

namespace pixd {

// Converts the top left dw x dh window without scaling; rows are w apart in the source and dw
// apart in the output. It handles whole pairs only: endRow is the last row of the range, so y <
// endRow means that y + 1 is still inside it. The window is not clamped to the source here, so
// callers must keep it within w and h.
void PlanesToRGB32(const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t w, uint32_t* dst,
                   int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t endRow, int32_t rIndex,
                   uint8_t alpha)
{
    if (dw <= 0) return;
    const auto& k = PixelKernelsActive();
    const int32_t cw = w / 2;
    // An odd dw equal to an odd w needs one chroma sample past the row: the
    // row is copied with its last sample repeated.
    const int32_t need = (dw + 1) / 2;
    const bool extend = need > cw;
    uint8_t* ext = extend ? Scratch(static_cast<size_t>(need) * 2) : nullptr;
    for (int32_t y = firstRow; y < endRow; y += 2) {
        const uint8_t* y0 = srcY + static_cast<size_t>(y) * w;
        const int32_t c = y / 2;
        const uint8_t* pb = srcCb + static_cast<size_t>(c) * cw;
        const uint8_t* pr = srcCr + static_cast<size_t>(c) * cw;
        if (extend) {
            for (int32_t j = 0; j < need; ++j) {
                ext[j] = cw > 0 ? pb[j < cw ? j : cw - 1] : 128;
                ext[need + j] = cw > 0 ? pr[j < cw ? j : cw - 1] : 128;
            }
            pb = ext;
            pr = ext + need;
        }
        uint32_t* o0 = dst + static_cast<size_t>(bottomUp ? dh - 1 - y : y) * dw;
        uint32_t* o1 = dst + static_cast<size_t>(bottomUp ? dh - 2 - y : y + 1) * dw;
        k.dPair(y0, y0 + w, pb, pr, dw, o0, o1, rIndex, alpha);
    }
}

}  // namespace pixd

// ---------------------------------------------------------------------------
// YV12G family

int32_t CBmpUtil::RGBtoYV12G(uint32_t* src, int32_t w, int32_t h, uint8_t* dstY, uint8_t* dstP2, uint8_t* dstP3,
                             uint32_t bottomUp)
{
    // The second plane of this layout is Cr and the third is Cb, so the two are swapped for
    // RGBtoYV12.
    return RGBtoYV12(src, w, h, w, h, dstY, dstP3, dstP2, bottomUp);
}

int32_t CBmpUtil::RGBtoYV12G(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    const size_t ysz = static_cast<size_t>(w) * h;
    return RGBtoYV12G(src, w, h, dst, dst + ysz, dst + ysz + static_cast<size_t>(w / 2) * (h / 2), bottomUp);
}

void CBmpUtil::YV12toYV12G(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                           int32_t w, int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow,
                           int32_t lastRow)
{
    // Band over destination rows: the copied window is min(w,dw) x min(h,dh);
    // what lies outside it is set to black.
    const int32_t rows = h < dh ? h : dh;
    // Chroma limits are computed from the halved sizes, so an odd width or height on either side
    // can't reach past a chroma plane.
    const int32_t cols = w < dw ? w : dw;
    const int32_t crows = (h / 2) < (dh / 2) ? h / 2 : dh / 2;
    const int32_t ccols = (w / 2) < (dw / 2) ? w / 2 : dw / 2;
    if (dw <= 0) return;
    for (int32_t r = firstRow < 0 ? 0 : firstRow; r <= lastRow && r < dh; ++r) {
        uint8_t* o = dstY + static_cast<size_t>(r) * dw;
        int32_t n = 0;
        if (r < rows && cols > 0) {
            // Mirroring is within the copied window, not the full source: with h = 8 and dh = 6,
            // destination row 0 takes source row 5.
            std::memcpy(o, srcY + static_cast<size_t>(DestRow(r, rows, bottomUp)) * w, static_cast<size_t>(cols));
            n = cols;
        }
        // Pads the rest of the row, or all of it when the row lies below the source, with luma 16.
        // Together with chroma 128 that is video-range black.
        std::memset(o + n, 16, static_cast<size_t>(dw - n));
        // Chroma is written along with the even luma rows, so each chroma row is done once, even
        // if a band starts on an odd row. For an odd dh the last luma row has no chroma row and
        // stops here.
        if ((r & 1) || r / 2 >= dh / 2) continue;
        const int32_t c = r / 2;
        uint8_t* ob = dstCb + static_cast<size_t>(c) * (dw / 2);
        uint8_t* orr = dstCr + static_cast<size_t>(c) * (dw / 2);
        int32_t m = 0;
        if (c < crows && ccols > 0) {
            const size_t s = static_cast<size_t>(DestRow(c, crows, bottomUp)) * (w / 2);
            std::memcpy(ob, srcCb + s, static_cast<size_t>(ccols));
            std::memcpy(orr, srcCr + s, static_cast<size_t>(ccols));
            m = ccols;
        }
        std::memset(ob + m, 128, static_cast<size_t>(dw / 2 - m));
        std::memset(orr + m, 128, static_cast<size_t>(dw / 2 - m));
    }
}

void CBmpUtil::YV12toYV12G(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                           int32_t w, int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp)
{
    if (dh <= 0 || dw <= 0) return;
    tagYV12Cmd a{};
    a.command = 10;
    a.plane[0] = srcY;
    a.plane[1] = srcCb;
    a.plane[2] = srcCr;
    a.plane[3] = dstY;
    a.plane[4] = dstCb;
    a.plane[5] = dstCr;
    a.srcW = w;
    a.srcH = h;
    a.dstW = dw;
    a.dstH = dh;
    a.bottomUp = bottomUp;
    // The row count is dh, not h, so that the rows below a shorter source are also visited and
    // blackened.
    RunBands(10, &BandPlaneCopy, a, dh);
}

void CBmpUtil::YV12toYV12G(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h,
                           int32_t dw, int32_t dh, uint32_t bottomUp)
{
    const size_t ysz = static_cast<size_t>(dw) * dh;
    uint8_t* p2 = dst + ysz;
    uint8_t* p3 = p2 + static_cast<size_t>(dw / 2) * (dh / 2);
    // In the single buffer Cr follows the luma and Cb comes last, so p3 is passed as Cb and p2 as
    // Cr. The offsets use the destination size.
    YV12toYV12G(srcY, srcCb, srcCr, dst, p3, p2, w, h, dw, dh, bottomUp);
}

void CBmpUtil::YV12GtoYV12(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                           int32_t dw, int32_t dh, uint32_t bottomUp)
{
    const size_t ysz = static_cast<size_t>(w) * h;
    uint8_t* p2 = src + ysz;
    uint8_t* p3 = p2 + static_cast<size_t>(w / 2) * (h / 2);
    // Here the single buffer is the source, so the plane offsets come from w and h, and p3 is
    // again Cb.
    YV12toYV12G(src, p3, p2, dstY, dstCb, dstCr, w, h, dw, dh, bottomUp);
}

void CBmpUtil::YV12GtoYV12(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                           uint32_t bottomUp)
{
    YV12GtoYV12(src, dstY, dstCb, dstCr, w, h, w, h, bottomUp);
}

// Takes Cr before Cb, unlike PlanesToRGB32. The window is clamped to the source first, and the
// clamped dw is also the output row length: asking for 8 columns of a 6-wide picture packs rows 6
// pixels apart. An odd last row is not written.
void CBmpUtil::YV12GtoRGB32(uint8_t* srcY, uint8_t* srcCr, uint8_t* srcCb, uint32_t* dst, int32_t w, int32_t h,
                            int32_t dw, int32_t dh, uint32_t bottomUp)
{
    if (dw > w) dw = w;
    if (dh > h) dh = h;
    PlanesToRGB32(srcY, srcCb, srcCr, w, dst, dw, dh, bottomUp, 0, dh - 1, 0, 255);
}

void CBmpUtil::YV12GtoRGB32(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp)
{
    const size_t ysz = static_cast<size_t>(w) * h;
    YV12GtoRGB32(src, src + ysz, src + ysz + static_cast<size_t>(w / 2) * (h / 2), dst, w, h, w, h, bottomUp);
}

// This layout has Cb right after the luma and Cr last, so the two offsets are exchanged against
// the YV12G overload above.
void CBmpUtil::I420GtoRGB32(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp)
{
    const size_t ysz = static_cast<size_t>(w) * h;
    YV12GtoRGB32(src, src + ysz + static_cast<size_t>(w / 2) * (h / 2), src + ysz, dst, w, h, w, h, bottomUp);
}

// Goes through a temporary RGB32 frame that is kept top-down; bottomUp is applied once, in the
// final packing. Applying it in both steps would cancel the flip.
int32_t CBmpUtil::Raw_YV12GtoRGB24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    if (w > 0 && h > 0) {
        std::vector<uint32_t> tmp(static_cast<size_t>(w) * h);
        uint8_t* s = reinterpret_cast<uint8_t*>(src);
        YV12GtoRGB32(s, tmp.data(), w, h, 0);
        const size_t ysz = static_cast<size_t>(w) * h;
        // YV12GtoRGB32 leaves an odd last row unconverted, so it is filled in before packing. For
        // an even height the call returns at once.
        PlanesLastRowToRGB32(s, s + ysz + static_cast<size_t>(w / 2) * (h / 2), s + ysz, w, h,
                             tmp.data() + ysz - static_cast<size_t>(w), 0, 255);
        Raw_RGBtoRGB24(tmp.data(), w, h, dst, bottomUp);
    }
    return w * h * 3;
}

// ---------------------------------------------------------------------------
// RGB24

int32_t CBmpUtil::Raw_RGBtoRGB24Multi(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp,
                                      int32_t firstRow, int32_t lastRow)
{
    int32_t written = 0;
    for (int32_t y = firstRow; y <= lastRow && y < h; ++y) {
        const uint32_t* s = src + static_cast<size_t>(y) * w;
        // Output rows are packed without padding, w * 3 bytes each, and mirrored on the
        // destination side. Raw_RGB32To24 is the variant that pads its rows.
        uint8_t* o = dst + static_cast<size_t>(DestRow(y, h, bottomUp)) * w * 3;
        for (int32_t x = 0; x < w; ++x, o += 3) {
            const uint32_t p = s[x];
            // The three low bytes are stored lowest first and the top byte is dropped.
            o[0] = static_cast<uint8_t>(p);
            o[1] = static_cast<uint8_t>(p >> 8);
            o[2] = static_cast<uint8_t>(p >> 16);
        }
        written += w * 3;
    }
    return written;
}

int32_t CBmpUtil::Raw_RGBtoRGB24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    if (h > 0 && w > 0) {
        RunFrameJob(13, &BandRGBtoRGB24, src, dst, w, h, bottomUp);
    }
    return w * h * 3;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGB24 rows are read as little-endian words");

int32_t CBmpUtil::Raw_RGB24toRGBMulti(uint8_t* src, int32_t w, int32_t h, uint32_t* dst, uint32_t bottomUp,
                                      int32_t firstRow, int32_t lastRow)
{
    int32_t read = 0;
    for (int32_t y = firstRow; y <= lastRow && y < h; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * w * 3;
        uint32_t* o = dst + static_cast<size_t>(DestRow(y, h, bottomUp)) * w;
        int32_t x = 0;
        // Four pixels from three little-endian words.
        for (; x + 4 <= w; x += 4, s += 12) {
            uint32_t v[3];
            // Copying avoids an unaligned word read, as rows of w * 3 bytes can start at an
            // address that is not a multiple of four. Twelve bytes are exactly four pixels, so the
            // read stays inside the row.
            std::memcpy(v, s, 12);
            o[x] = (v[0] & 0xFFFFFFu) | 0xFF000000u;
            // Pixel 1 straddles two words: byte 3 is the top of v[0], bytes 4 and 5 the low half
            // of v[1]. Pixel 2 likewise joins bytes 6 and 7 with byte 8. The top byte is set to
            // 255 in all four.
            o[x + 1] = v[0] >> 24 | (v[1] & 0xFFFFu) << 8 | 0xFF000000u;
            o[x + 2] = v[1] >> 16 | (v[2] & 0xFFu) << 16 | 0xFF000000u;
            o[x + 3] = v[2] >> 8 | 0xFF000000u;
        }
        // Finishes the up to three pixels left over: with w = 6, the word loop does pixels 0 to 3
        // and this one 4 and 5.
        for (; x < w; ++x, s += 3)
            o[x] = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
                   0xFF000000u;
        read += w * 3;
    }
    return read;
}

int32_t CBmpUtil::Raw_RGB24toRGB(uint8_t* src, int32_t w, int32_t h, uint32_t* dst, uint32_t bottomUp)
{
    if (h > 0 && w > 0) {
        RunFrameJob(14, &BandRGB24toRGB, src, dst, w, h, bottomUp);
    }
    return w * h * 3;
}

int32_t CBmpUtil::Raw_YV12StoRGB24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp)
{
    if (w > 0 && h > 0) {
        // An odd last row, which no pair converts, pairs with itself.
        std::vector<uint32_t> tmp(static_cast<size_t>(w) * h);
        uint8_t* s = reinterpret_cast<uint8_t*>(src);
        const size_t ysz = static_cast<size_t>(w) * h;
        YV12toRGB0(s, s + ysz, s + ysz + static_cast<size_t>(w / 2) * (h / 2), tmp.data(), w, h, w, h, 0, 0, h - 1);
        // For an odd height this replaces the last row that YV12toRGB0 has just converted pixel by
        // pixel with the pair kernel's result, so it must come after that call and before the
        // packing.
        PlanesLastRowToRGB32(s, s + ysz, s + ysz + static_cast<size_t>(w / 2) * (h / 2), w, h,
                             tmp.data() + ysz - static_cast<size_t>(w), 0, 0);
        Raw_RGBtoRGB24(tmp.data(), w, h, dst, bottomUp);
    }
    return w * h * 3;
}

void CBmpUtil::Raw_RGB32To24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst)
{
    if (w <= 0 || h <= 0) return;
    // Each row is rounded up to a multiple of four bytes: w = 5 gives 15 bytes and a stride of 16.
    // The padding bytes are not written, so they keep what dst held before.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* s = src + static_cast<size_t>(y) * w;
        uint8_t* o = dst + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < w; ++x, o += 3) {
            o[0] = static_cast<uint8_t>(s[x]);
            o[1] = static_cast<uint8_t>(s[x] >> 8);
            o[2] = static_cast<uint8_t>(s[x] >> 16);
        }
    }
}
