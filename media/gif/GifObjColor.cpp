// CGifObj: colour tables, colour reduction and index images.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "GifObj.h"
#include "GifObjDetail.h"

using gifdetail::ColorDist;
using gifdetail::RunSplit;
using gifdetail::SwapRB;

namespace {

// One slot for each 24-bit colour. The look-up cache and the presence map take a byte per slot (16
// MB each), the cell map an int32_t (64 MB), so these tables are made only for the work that needs
// them.
constexpr size_t kColorSpace = size_t(1) << 24;

// Packs a colour in RGBA order with full alpha: Rgb(255, 0, 0) is 0xFF0000FF. The alpha also keeps
// a used black entry apart from an unused one, which is 0; MakeFineColorTbl relies on that to find
// the end of the filled entries.
uint32_t Rgb(int32_t r, int32_t g, int32_t b)
{
    return 0xFF000000u | uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r);
}

// Byte k of a packed colour: in RGBA order 0 is red, 1 green, 2 blue.
int32_t Comp(uint32_t c, int32_t k) { return int32_t((c >> (8 * k)) & 0xFF); }

// Adds the three scaled errors to the colour bytes of p, each clamped.
inline uint32_t AddScaled(uint32_t p, const int32_t add[3])
{
    // Alpha is carried over unchanged; only the three colour bytes take errors.
    uint32_t out = p & 0xFF000000u;
    for (int32_t k = 0; k < 3; k++) {
        int32_t v = int32_t((p >> (8 * k)) & 0xFF) + add[k];
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        out |= uint32_t(v) << (8 * k);
    }
    return out;
}

// Returns the same grey level in all three colour bytes and keeps the alpha. Byte 0 alone at 255
// gives 29 (0.114478 * 255 = 29.19, cut).
uint32_t Grey(uint32_t c)
{
    // Weights as the system has always applied them to bytes 0, 1 and 2.
    auto g = uint32_t(0.114478 * double(c & 0xFF) + 0.586611 * double((c >> 8) & 0xFF) +
                      0.298912 * double((c >> 16) & 0xFF));
    // The weights add up to 1.000001, so the sum is held to one byte before it is copied into the
    // three positions.
    g = std::min<uint32_t>(g, 255);
    return (c & 0xFF000000u) | g << 16 | g << 8 | g;
}

// One colour byte plus a scaled error, clamped.
inline int32_t AddClamped(int32_t v, int32_t add)
{
    v += add;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace

// Error diffusion: row by row, left to right, each pixel's error goes right
// (112/256), lower-left (48), below (80) and lower-right (16), each addition
// clamped on its own. The colour bytes of the row and the one below are kept
// unpacked (the look-up never reads the alpha byte), and a level cube's
// look-up is three table reads; the additions come in the same order as
// ever, so the indexes are the same.
void CGifObj::DitherRows(const std::vector<uint32_t>& px, int32_t width, int32_t height, const tagColorObj& tbl,
                         uint8_t* cache, uint8_t* index)
{
    const size_t w = size_t(width);
    // Only entries that exist in the vector and lie within the count are read; with an empty table
    // n is 0 and each index falls back to black below.
    const int32_t n = std::min(tbl.count, int32_t(tbl.rgba.size()));
    // The same test as in GetColorIndex. Both must agree, as the tables below replace that
    // function's cube branch.
    const bool cube = tbl.mode == 0 && tbl.level.size() == 256 && tbl.bits >= 5;
    std::array<int32_t, 256> cubeR{}, cubeG{}, cubeB{};
    if (cube) {
        // Levels per component: 5 to 8 bits give 3 to 6. The factors L * L, L and 1 are multiplied
        // in beforehand, so an index is a plain sum. With L = 6, levels 1, 2 and 3 give 36 + 12 +
        // 3 = 51.
        const int32_t L = std::min(tbl.bits, 8) - 2;
        for (size_t v = 0; v < 256; v++) {
            cubeR[v] = tbl.level[v] * L * L;
            cubeG[v] = tbl.level[v] * L;
            cubeB[v] = tbl.level[v];
        }
    }
    // The palette's bytes; an index past the table counts as black.
    std::vector<std::array<int32_t, 3>> pal(size_t(std::max(n, 0)));
    for (int32_t i = 0; i < n; i++) {
        for (int32_t k = 0; k < 3; k++) {
            pal[size_t(i)][size_t(k)] = Comp(tbl.rgba[size_t(i)], k);
        }
    }
    // A cube whose entries are its levels' colours (as made) quantises each
    // byte on its own: a pixel's error is then a table read per byte, off
    // the chain of index and palette reads that links a pixel to the next.
    bool separable = false;
    // Error of each byte value against the level it maps to, per component; filled only when the
    // cube proves separable.
    std::array<std::array<int32_t, 256>, 3> byteErr{};
    if (cube) {
        const size_t L = size_t(std::min(tbl.bits, 8) - 2);
        // Both tests come before the loops because they keep the reads of pal in bounds: there
        // must be a full L * L * L entries, and each level must be below L.
        separable = size_t(n) >= L * L * L &&
                    std::all_of(tbl.level.begin(), tbl.level.end(), [L](uint8_t v) { return v < L; });
        for (size_t i = 0; separable && i < L; i++) {
            for (size_t j = 0; j < L; j++) {
                for (size_t m = 0; m < L; m++) {
                    // Each entry's red must depend on i alone, its green on j and its blue on m.
                    // With L = 6, entry 51 (1, 2, 3) must share its red with entry 36, its green
                    // with entry 12 and its blue with entry 3.
                    const auto& e = pal[(i * L + j) * L + m];
                    separable = separable && e[0] == pal[i * L * L][0] && e[1] == pal[j * L][1] && e[2] == pal[m][2];
                }
            }
        }
        for (size_t v = 0; separable && v < 256; v++) {
            // With the 8-bit levels 0, 51, 102 and so on, the value 100 maps to level 2, colour
            // 102, so its error is -2.
            const size_t lv = tbl.level[v];
            byteErr[0][v] = int32_t(v) - pal[lv * L * L][0];
            byteErr[1][v] = int32_t(v) - pal[lv * L][1];
            byteErr[2][v] = int32_t(v) - pal[lv][2];
        }
    }
    auto unpack = [&](const uint32_t* row, std::vector<int32_t>& out) {
        for (size_t x = 0; x < w; x++) {
            out[3 * x] = Comp(row[x], 0);
            out[3 * x + 1] = Comp(row[x], 1);
            out[3 * x + 2] = Comp(row[x], 2);
        }
    };
    // The components must already be within 0 to 255, since they index the cube tables directly;
    // AddClamped guarantees this for values that carry errors.
    auto lookup = [&](int32_t r, int32_t g, int32_t b) {
        if (cube) {
            return cubeR[size_t(r)] + cubeG[size_t(g)] + cubeB[size_t(b)];
        }
        return GetColorIndex(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16, tbl, cache);
    };
    static constexpr std::array<int32_t, 3> kBlack{};
    // One row; the pixel being coded and the three pixels below it that
    // still take errors stay in locals (the row below is written once a
    // pixel has all its additions).
    auto ditherRow = [&](const int32_t* row, int32_t* below, uint8_t* out, auto hasBelow, auto bytewise) {
        // p is the pixel being coded, with its errors from the left added. row already holds the
        // errors passed down from the row above. The width must be at least 1, which the caller
        // ensures by returning early when there are no pixels.
        int32_t p[3] = {row[0], row[1], row[2]};
        // bPrev is the pixel below and to the left, which still waits for its last error; bCur is
        // the pixel straight below.
        int32_t bPrev[3] = {0, 0, 0};
        int32_t bCur[3] = {0, 0, 0};
        if constexpr (hasBelow) {
            bCur[0] = below[0];
            bCur[1] = below[1];
            bCur[2] = below[2];
        }
        for (size_t x = 0; x < w; x++) {
            const int32_t idx = lookup(p[0], p[1], p[2]);
            out[x] = uint8_t(idx);
            // Reached when the table is shorter than the cube its levels describe, or is empty.
            const std::array<int32_t, 3>& tc = idx < n ? pal[size_t(idx)] : kBlack;
            const bool more = x + 1 < w;
            // The three bytes are independent; spelled out per byte so that
            // they stay in registers.
            auto byteStep = [&](auto byte) {
                constexpr size_t k = decltype(byte)::value;
                int32_t err = 0;
                if constexpr (bytewise) {
                    // Reading by p[k] rather than by idx means the error does not have to wait for
                    // the index look-up.
                    err = byteErr[k][size_t(p[k])];
                } else {
                    err = p[k] - tc[k];
                }
                if (more) {
                    // The shift rounds towards minus infinity, so an error of 1 adds nothing but
                    // -1 adds -1. An error of 100 spreads as 43 right, 18 lower-left, 31 below and
                    // 6 lower-right.
                    p[k] = AddClamped(row[3 * (x + 1) + k], (err * 112) >> 8);
                }
                if constexpr (hasBelow) {
                    if (x > 0) {
                        // The lower-left share is the last addition the pixel at x - 1 gets, so it
                        // can now be stored. The first column has no such neighbour.
                        below[3 * (x - 1) + k] = AddClamped(bPrev[k], (err * 48) >> 8);
                    }
                    // bPrev may be replaced only after the store above, and bCur only after it has
                    // been used here.
                    bPrev[k] = AddClamped(bCur[k], (err * 80) >> 8);
                    if (more) {
                        // Position x + 1 of the row below has not been stored yet, so this reads
                        // its plain pixel value and adds the first of its errors.
                        bCur[k] = AddClamped(below[3 * (x + 1) + k], (err * 16) >> 8);
                    }
                }
            };
            byteStep(std::integral_constant<size_t, 0>{});
            byteStep(std::integral_constant<size_t, 1>{});
            byteStep(std::integral_constant<size_t, 2>{});
        }
        // The last column has no right neighbour to send a lower-left share, so its pixel is still
        // in bPrev when the loop ends and is stored here.
        if constexpr (hasBelow) {
            for (size_t k = 0; k < 3; k++) {
                below[3 * (w - 1) + k] = bPrev[k];
            }
        }
    };
    std::vector<int32_t> cur(3 * w), below(3 * w);
    // Row 0 takes no errors from above and is loaded as it is; px itself is never changed.
    unpack(px.data(), cur);
    for (int32_t y = 0; y < height; y++) {
        uint8_t* out = index + size_t(y) * w;
        const bool hasBelow = y + 1 < height;
        if (hasBelow) {
            // Refills the buffer left over from the row before last with fresh pixels before
            // errors are added to it.
            unpack(&px[size_t(y + 1) * w], below);
        }
        if (hasBelow && separable) {
            ditherRow(cur.data(), below.data(), out, std::true_type{}, std::true_type{});
        } else if (hasBelow) {
            ditherRow(cur.data(), below.data(), out, std::true_type{}, std::false_type{});
        } else if (separable) {
            ditherRow(cur.data(), below.data(), out, std::false_type{}, std::true_type{});
        } else {
            ditherRow(cur.data(), below.data(), out, std::false_type{}, std::false_type{});
        }
        // The row below, with its errors, becomes the current one. Swapping the vectors moves no
        // pixel data.
        std::swap(cur, below);
    }
}

// Turns the frame argument of the table builders into a table. Any negative number means the
// global table; null comes back when there is no such frame, and callers must test for it. The
// pointer refers to a member of the object or of the frame and is not the caller's to free.
tagColorObj* CGifObj::GetColorObj(int32_t frame)
{
    if (frame < 0) {
        return &m_global;
    }
    tagImageObj* img = GetImageObj(frame);
    return img ? &img->local : nullptr;
}

// A frame uses its own table as soon as that has a size, so building a local table is enough to
// switch the frame over to it.
tagColorObj& CGifObj::TableFor(tagImageObj& img) { return img.local.bits > 0 ? img.local : m_global; }

// ---------------------------------------------------------------------------
// Fixed tables

int32_t CGifObj::SetDefaultColorTbl(tagColorObj* tbl, int32_t bits, int32_t webSafe)
{
    // Returns the number of colours set: 2, 4, 8, 16, 27, 64, 125 or 216 for 1 to 8 bits. Entries
    // after them stay 0. Only the RGBA table is written, so a caller that needs BGRA must call
    // SyncBgra afterwards.
    if (!tbl) {
        return 0;
    }
    int32_t b = std::clamp(bits, 1, 8);
    int32_t n = GetPower(b);
    // A longer vector is kept at its length and only its first n entries are cleared.
    if (tbl->rgba.size() < size_t(n)) {
        tbl->rgba.resize(size_t(n));
    }
    std::fill_n(tbl->rgba.begin(), n, 0u);
    tbl->bits = b;
    // The count is only ever raised here. A caller that wants it to match the bits exactly sets it
    // first, as MakeDefaultColorTbl does.
    tbl->count = std::max(tbl->count, n);
    // Old levels must not survive a change to a searched table; the cube case fills them again.
    tbl->level.clear();
    uint32_t* t = tbl->rgba.data();
    int32_t filled = 0;
    auto put = [&](int32_t r, int32_t g, int32_t bl) { t[filled++] = Rgb(r, g, bl); };
    switch (b) {
    case 1:
        tbl->mode = 1;
        put(0, 0, 0);
        put(255, 255, 255);
        break;
    case 2:
        // Mode 2 makes BuildIndexImage scale the pixels down before it dithers against these four
        // colours.
        tbl->mode = 2;
        put(0, 0, 0);
        put(255, 0, 0);
        put(0, 255, 0);
        put(0, 0, 255);
        break;
    case 3:
    case 4: {
        tbl->mode = 1;
        put(0, 0, 0);
        put(255, 0, 0);
        put(0, 255, 0);
        put(255, 255, 0);
        put(0, 0, 255);
        put(255, 0, 255);
        put(0, 255, 255);
        put(255, 255, 255);
        if (b == 4) {
            // Seven half-bright colours and one light grey follow the eight full ones and bring
            // the 4-bit table to 16.
            int32_t h = webSafe ? 153 : 128;
            put(h, 0, 0);
            put(0, h, 0);
            put(h, h, 0);
            put(0, 0, h);
            put(h, 0, h);
            put(0, h, h);
            put(h, h, h);
            int32_t l = webSafe ? 204 : 192;
            put(l, l, l);
        }
        break;
    }
    default: {
        static const int32_t lv5[2][3] = {{0, 128, 255}, {0, 153, 255}};
        static const int32_t lv6[2][4] = {{0, 85, 170, 255}, {0, 51, 204, 255}};
        static const int32_t lv7[2][5] = {{0, 64, 128, 192, 255}, {0, 51, 153, 204, 255}};
        static const int32_t lv8[6] = {0, 51, 102, 153, 204, 255};
        // 5, 6, 7 and 8 bits give cubes of 3, 4, 5 and 6 levels per component. The 8-bit levels
        // are the same with and without webSafe.
        int32_t L = b - 2;
        int32_t ws = webSafe ? 1 : 0;
        const int32_t* lv = b == 5 ? lv5[ws] : b == 6 ? lv6[ws] : b == 7 ? lv7[ws] : lv8;
        tbl->mode = 0;
        // The nesting fixes the index as (r * L + g) * L + b. GetColorIndex and DitherRows compute
        // indexes by this formula, so the loop order must not change.
        for (int32_t r = 0; r < L; r++) {
            for (int32_t g = 0; g < L; g++) {
                for (int32_t bl = 0; bl < L; bl++) {
                    put(lv[r], lv[g], lv[bl]);
                }
            }
        }
        // Maps each byte value to its nearest level, which spares a search per pixel. A tie goes
        // to the lower level: with levels 0, 128 and 255, the value 64 is equally far from the
        // first two and gets level 0.
        tbl->level.assign(256, 0);
        for (int32_t v = 0; v < 256; v++) {
            int32_t best = 0;
            int32_t bestDist = 1 << 30;
            for (int32_t i = 0; i < L; i++) {
                int32_t d = (v - lv[i]) * (v - lv[i]);
                if (d < bestDist) {
                    bestDist = d;
                    best = i;
                }
            }
            tbl->level[size_t(v)] = uint8_t(best);
        }
        break;
    }
    }
    return filled;
}

int32_t CGifObj::MakeDefaultColorTbl(int32_t frame, int32_t bits, int32_t webSafe)
{
    tagColorObj* tbl = GetColorObj(frame);
    if (!tbl) {
        return 0;
    }
    int32_t b = std::clamp(bits, 1, 8);
    Trace(webSafe ? "\n[Color Table Generation - Default WebSafe Color Mode]\n"
                  : "\n[Color Table Generation - Default Color Mode]\n");
    if (frame < 0) {
        Trace(" Target = Global Color Table\n");
    } else {
        Trace(" -->Target = Local Color Table %d\n", frame);
    }
    // Count and vector are set to the exact size first, because SetDefaultColorTbl would keep a
    // larger count left by an earlier table.
    tbl->count = GetPower(b);
    tbl->rgba.assign(size_t(tbl->count), 0);
    int32_t n = SetDefaultColorTbl(tbl, b, webSafe);
    tbl->SyncBgra();
    Trace(" -->Color Num = %d\n", n);
    return n;
}

int32_t CGifObj::MakeGrayScaleColorTbl(int32_t frame, int32_t bits)
{
    tagColorObj* tbl = GetColorObj(frame);
    if (!tbl) {
        return 0;
    }
    tbl->Clear();
    tbl->bits = std::clamp(bits, 1, 8);
    tbl->count = GetPower(tbl->bits);
    tbl->mode = 1;
    tbl->rgba.assign(size_t(tbl->count), 0);
    // Returns the step between greys, not a number of colours. 16 entries give 256 / 15 = 17 and
    // run 0, 17 ... 255; 8 entries give 36 and end at 252; 2 entries give 256, which the clamp
    // below turns into 255.
    int32_t n = std::max(tbl->count, 2);
    int32_t step = 256 / (n - 1);
    for (int32_t i = 0; i < n && i < tbl->count && i * step < 512; i++) {
        int32_t g = std::min(i * step, 255);
        tbl->rgba[size_t(i)] = Rgb(g, g, g);
    }
    tbl->SyncBgra();
    return step;
}

// Takes the first 2^bits distinct colours in pixel order, with no reduction: later colours are
// ignored and missing ones stay 0. The returned pointer belongs to the table and is valid only
// until its vector is next changed.
uint32_t* CGifObj::MakeRawColorTbl(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height, int32_t bits)
{
    tagColorObj* tbl = GetColorObj(frame);
    if (!tbl) {
        return nullptr;
    }
    tbl->Clear();
    tbl->bits = std::clamp(bits, 1, 8);
    tbl->count = GetPower(tbl->bits);
    tbl->mode = 1;
    tbl->rgba.assign(size_t(tbl->count), 0);
    int64_t count = pixels ? int64_t(std::max(width, 0)) * std::max(height, 0) : 0;
    // One bit per 24-bit colour, 2 MB in all: key >> 6 picks the word and key & 63 the bit. Alpha
    // is not part of the key, so pixels that differ only in alpha count as one colour.
    std::vector<uint64_t> seen(kColorSpace / 64, 0);
    int32_t filled = 0;
    // Stops as soon as the table is full, so a large image with many colours is not read to its
    // end.
    for (int64_t i = 0; i < count && filled < tbl->count; i++) {
        uint32_t key = pixels[i] & 0xFFFFFFu;
        uint64_t bit = uint64_t(1) << (key & 63);
        if (!(seen[key >> 6] & bit)) {
            seen[key >> 6] |= bit;
            tbl->rgba[size_t(filled++)] = key | 0xFF000000u;
        }
    }
    tbl->SyncBgra();
    return tbl->rgba.data();
}

int32_t CGifObj::GetColorTblData(int32_t frame, std::vector<uint32_t>& palette)
{
    palette.clear();
    tagColorObj* tbl = GetColorObj(frame);
    if (!tbl || tbl->rgba.empty()) {
        return 0;
    }
    // A table without a size hands out a single entry if it has any; otherwise 2^bits entries,
    // limited to what is stored.
    size_t n = tbl->bits <= 0 ? 1 : size_t(GetPower(std::min(tbl->bits, 8)));
    n = std::min(n, tbl->rgba.size());
    palette.assign(tbl->rgba.begin(), tbl->rgba.begin() + ptrdiff_t(n));
    return int32_t(n);
}

int32_t CGifObj::SetColorTblData(int32_t frame, const std::vector<uint32_t>& palette)
{
    tagColorObj* tbl = GetColorObj(frame);
    if (!tbl) {
        return 0;
    }
    tbl->Clear();
    // Colours after the 256th are dropped. The return value is the number taken, not the table
    // size.
    size_t n = std::min<size_t>(palette.size(), 256);
    int32_t bits = 1;
    // Finds the smallest table that holds n colours: 5 colours need 3 bits, so 8 entries of which
    // the last three stay 0. An empty palette still gives a 1-bit table.
    while (bits < 8 && size_t(GetPower(bits)) < n) {
        bits++;
    }
    tbl->bits = bits;
    tbl->count = GetPower(bits);
    tbl->mode = 1;
    tbl->rgba.assign(size_t(tbl->count), 0);
    std::copy_n(palette.begin(), n, tbl->rgba.begin());
    tbl->SyncBgra();
    return int32_t(n);
}

// ---------------------------------------------------------------------------
// Lookup

int32_t CGifObj::GetColorIndex(uint32_t color, const tagColorObj& tbl, uint8_t* cache)
{
    // A cube needs neither search nor cache: red level 1, green 2 and blue 3 with L = 6 give (1 *
    // 6 + 2) * 6 + 3 = 51.
    if (tbl.mode == 0 && tbl.level.size() == 256 && tbl.bits >= 5) {
        int32_t L = std::min(tbl.bits, 8) - 2;
        return (tbl.level[color & 0xFF] * L + tbl.level[(color >> 8) & 0xFF]) * L + tbl.level[(color >> 16) & 0xFF];
    }
    // The cache is keyed by colour alone, so one cache must serve one table only and be refilled
    // with 255 when that table changes.
    uint32_t key = color & 0xFFFFFFu;
    if (cache) {
        // Threads may fill the same entry at once; each writes the one
        // nearest index of that colour, so relaxed order is enough.
        uint8_t v = std::atomic_ref<uint8_t>(cache[key]).load(std::memory_order_relaxed);
        // 255 marks a colour not looked up yet.
        if (v < 255) {
            return v;
        }
    }
    int32_t n = std::min(tbl.count, int32_t(tbl.rgba.size()));
    int32_t best = 0;
    int32_t bestDist = 1 << 30;
    for (int32_t i = 0; i < n; i++) {
        int32_t d = ColorDist(color, tbl.rgba[size_t(i)]);
        // The strict comparison gives ties to the lowest index, which keeps the result the same
        // whichever thread gets there first. An empty table gives 0.
        if (d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) {
                break;
            }
        }
    }
    // Index 255 cannot be stored, as it would read as an empty slot; such colours are searched
    // again each time.
    if (cache && best < 255) {
        std::atomic_ref<uint8_t>(cache[key]).store(uint8_t(best), std::memory_order_relaxed);
    }
    return best;
}

// Meant for single colours: there is no cache, so a searched table is scanned on each call. An
// unknown frame uses the global table.
int32_t CGifObj::GetColorIndex(int32_t frame, uint32_t color)
{
    tagImageObj* img = GetImageObj(frame);
    return GetColorIndex(color, img ? TableFor(*img) : m_global, nullptr);
}

// Each colour byte is first mapped by the check table; red then counts 36, green 6 and blue 1. The
// result indexes 216-entry arrays, so the check table's values must stay within 0 to 5. The colour
// must be in RGBA order.
int32_t CGifObj::GetWebSafeColorIndex(uint32_t color)
{
    return m_WebSafeColorCheckTbl[color & 0xFF] * 36 + m_WebSafeColorCheckTbl[(color >> 8) & 0xFF] * 6 +
           m_WebSafeColorCheckTbl[(color >> 16) & 0xFF];
}

// weight is in 256ths. The shift rounds down, so a small negative error still takes 1 away: -1 at
// weight 112 gives -1.
void CGifObj::AddError(uint32_t* pixel, const int32_t err[3], int32_t weight)
{
    const int32_t add[3] = {(err[0] * weight) >> 8, (err[1] * weight) >> 8, (err[2] * weight) >> 8};
    *pixel = AddScaled(*pixel, add);
}

// ---------------------------------------------------------------------------
// Index images

void CGifObj::BuildIndexImage(int32_t frame, std::vector<uint32_t>& px, int32_t width, int32_t height, int32_t dither,
                              int32_t interlace, int32_t colorFlag, bool threaded)
{
    tagImageObj* img = GetImageObj(frame);
    // A refused call leaves the frame exactly as it was, since nothing is written before this
    // test.
    if (!img || width < 0 || height < 0 || int64_t(width) * height > kMaxFramePixels) {
        return;
    }
    m_current = img;
    img->width = width;
    img->height = height;
    img->interlace = interlace ? 1 : 0;
    // The index image is kept in display order; the writer interlaces it.
    img->index.assign(size_t(int64_t(width) * height), 0);
    // The new indexes replace whatever the frame was read from, so the compressed data go and the
    // frame counts as decoded; otherwise a later decode could be tried on stale data.
    img->compressed = {};
    img->compressedSize = 0;
    img->decoded = true;
    // The table must have been built before this call: the indexes refer to the table as it is now
    // and do not follow later changes.
    const tagColorObj& tbl = TableFor(*img);
    // Without pixels the frame keeps an index image of the requested size filled with 0.
    if (px.empty()) {
        return;
    }
    std::vector<uint8_t> cache;
    // Only searched tables need the 16 MB cache; a cube is computed directly.
    if (tbl.mode != 0) {
        cache.assign(kColorSpace, 255);
    }
    uint8_t* cachePtr = cache.empty() ? nullptr : cache.data();
    uint8_t* index = img->index.data();
    const size_t w = size_t(width);

    if (dither) {
        if (tbl.mode == 2) {
            for (uint32_t& p : px) {
                // The four-colour table has no white or mixed colours, so brightness must come
                // from mixing red, green and blue dots. White (255, 255, 255) becomes (85, 85,
                // 85), which one third of each colour gives on average. This changes px, which is
                // why callers pass a copy.
                p = (p & 0xFF000000u) | uint32_t(Comp(p, 0) / 3) | uint32_t(Comp(p, 1) / 3) << 8 |
                    uint32_t(Comp(p, 2) / 3) << 16;
            }
        }
        // Dithering stays on one thread, because each pixel depends on errors from the pixels
        // before it and from the row above.
        DitherRows(px, width, height, tbl, cachePtr, index);
        return;
    }

    const uint32_t* src = px.data();
    // Without dithering a pixel's index depends on its own colour alone, so any split of the rows
    // gives the same image. Workers write separate parts of index and share only the cache.
    auto mapRows = [&](int64_t y0, int64_t y1) {
        for (int64_t i = y0 * int64_t(w); i < y1 * int64_t(w); i++) {
            uint32_t c = colorFlag ? src[i] : Grey(src[i]);
            index[i] = uint8_t(GetColorIndex(c, tbl, cachePtr));
        }
    };
    if (threaded) {
        m_lastWorkers = RunSplit(height, mapRows);
    } else {
        mapRows(0, height);
    }
}

void CGifObj::MakeImageCodeFromRawData(int32_t frame, const uint32_t* bgra, int32_t width, int32_t height,
                                       int32_t dither, int32_t interlace)
{
    std::vector<uint32_t> px;
    // The size is checked before the copy is allocated. If it fails, px stays empty and
    // BuildIndexImage decides what to do with the dimensions.
    if (bgra && width > 0 && height > 0 && int64_t(width) * height <= kMaxFramePixels) {
        px.resize(size_t(int64_t(width) * height));
        for (size_t i = 0; i < px.size(); i++) {
            // Tables and look-ups work in RGBA order, so red and blue change places first.
            px[i] = SwapRB(bgra[i]);
        }
    }
    BuildIndexImage(frame, px, width, height, dither, interlace, 1, false);
}

// The flag 1 keeps the colours as they are.
void CGifObj::MakeImageCode(int32_t frame, const uint32_t* rgba, int32_t width, int32_t height, int32_t dither,
                            int32_t interlace)
{
    MakeGrayScaleCode(frame, rgba, width, height, dither, interlace, 1);
}

// Copies the pixels because BuildIndexImage may scale them in place, then hands over with worker
// threads allowed. On the undithered path a colorFlag of 0 turns each pixel grey before its
// look-up.
void CGifObj::MakeGrayScaleCode(int32_t frame, const uint32_t* rgba, int32_t width, int32_t height, int32_t dither,
                                int32_t interlace, int32_t colorFlag)
{
    std::vector<uint32_t> px;
    if (rgba && width > 0 && height > 0 && int64_t(width) * height <= kMaxFramePixels) {
        px.assign(rgba, rgba + int64_t(width) * height);
    }
    BuildIndexImage(frame, px, width, height, dither, interlace, colorFlag, true);
}

void CGifObj::SetTransparent(int32_t frame, const uint32_t* rgba, int32_t width, int32_t height)
{
    tagImageObj* img = GetImageObj(frame);
    int64_t count = int64_t(std::max(width, 0)) * std::max(height, 0);
    // The index image must already exist at exactly this size, so this runs after one of the index
    // builders.
    if (!img || !rgba || img->index.size() != size_t(count)) {
        return;
    }
    bool any = false;
    for (int64_t i = 0; i < count && !any; i++) {
        any = (rgba[i] >> 24) == 0;
    }
    // A fully opaque image keeps its indexes and its transparent setting.
    if (!any) {
        return;
    }
    const tagColorObj& tbl = TableFor(*img);
    // At least 1, so that T is a valid index even for an empty table.
    int32_t n = std::clamp(std::min(tbl.count, int32_t(tbl.rgba.size())), 1, 256);
    int64_t used[256] = {};
    // Counts the indexes as they stand, including those of pixels about to become transparent.
    for (uint8_t v : img->index) {
        used[v]++;
    }
    int32_t T = 0;
    for (int32_t i = 1; i < n; i++) {
        // Ties go to the lowest index, so the first unused entry is taken if there is one.
        if (used[i] < used[T]) {
            T = i;
        }
    }
    // S is the entry closest in colour to T. Opaque pixels that use T have to move there, or they
    // would turn transparent as well.
    int32_t S = T;
    if (size_t(n) <= tbl.rgba.size()) {
        // One step above the largest possible difference, 3 * 255 = 765, so the first candidate is
        // always accepted.
        int32_t best = 768;
        for (int32_t i = 0; i < n; i++) {
            if (i == T) {
                continue;
            }
            int32_t d = 0;
            for (int32_t k = 0; k < 3; k++) {
                d += std::abs(Comp(tbl.rgba[size_t(i)], k) - Comp(tbl.rgba[size_t(T)], k));
            }
            if (d < best) {
                best = d;
                S = i;
            }
        }
    }
    for (int64_t i = 0; i < count; i++) {
        if ((rgba[i] >> 24) == 0) {
            img->index[size_t(i)] = uint8_t(T);
        } else if (img->index[size_t(i)] == T) {
            // If T was unused this changes nothing; otherwise these pixels take the nearest other
            // colour.
            img->index[size_t(i)] = uint8_t(S);
        }
    }
    img->transparent = T;
}

int32_t CGifObj::GetNearPrime(int32_t n)
{
    // The largest m below n that a sieve over k = 2 .. n/2 - 1 leaves
    // unmarked: m is marked when it is composite and its smallest factor is
    // at most n/2 - 1.
    int32_t kMax = n / 2 - 1;
    // For n = 10 the limit is 4: 9 and 8 are marked by 3 and 2, and 7 is returned. For n = 5 the
    // limit is 1, so nothing is marked and 4 is returned. For n of 2 or less the loop does not run
    // and the result is 1.
    for (int32_t m = n - 1; m >= 2; m--) {
        bool marked = false;
        for (int32_t k = 2; int64_t(k) * k <= m; k++) {
            if (m % k == 0) {
                marked = k <= kMax;
                break;
            }
        }
        if (!marked) {
            return m;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Web-safe snapping

void CGifObj::MakeWebSafeColorRank(const uint32_t* pixels, int64_t count, int32_t order[216])
{
    // Fills order with the 216 web-safe indexes, most used first. Pixels must be in RGBA order, as
    // GetWebSafeColorIndex expects.
    int64_t hits[216] = {};
    for (int64_t i = 0; i < count; i++) {
        hits[GetWebSafeColorIndex(pixels[i])]++;
    }
    for (int32_t i = 0; i < 216; i++) {
        order[i] = i;
    }
    for (int32_t i = 0; i < 216; i++) {
        int32_t best = i;
        for (int32_t j = i + 1; j < 216; j++) {
            if (hits[j] > hits[best]) {
                best = j;
            }
        }
        // Counts and indexes are swapped together, so that order[i] keeps naming the colour that
        // hits[i] counts.
        std::swap(hits[i], hits[best]);
        std::swap(order[i], order[best]);
    }
}

void CGifObj::WebSafeSnap(tagColorObj& tbl, int32_t filled, const uint32_t* pixels, int64_t count, bool reductionLine)
{
    // Collects the snapped colours in table order. Several entries can snap to the same web-safe
    // colour, so each is kept once and the list may come out shorter than filled.
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < filled; i++) {
        uint32_t c = m_WebSafeColorTbl[GetWebSafeColorIndex(tbl.rgba[size_t(i)])];
        if (std::find(out.begin(), out.end(), c) == out.end()) {
            out.push_back(c);
        }
    }
    if (reductionLine) {
        Trace(" -->Reduced to %d WebSafeColor\n", int32_t(out.size()));
    }
    // Places freed by duplicates go to the image's most used web-safe colours not yet in the list.
    // There are only 216, so a 256-entry table keeps at least 40 entries at 0.
    if (out.size() < size_t(tbl.count)) {
        int32_t order[216];
        MakeWebSafeColorRank(pixels, count, order);
        for (int32_t i = 0; i < 216 && out.size() < size_t(tbl.count); i++) {
            uint32_t c = m_WebSafeColorTbl[order[i]];
            if (std::find(out.begin(), out.end(), c) == out.end()) {
                out.push_back(c);
            }
        }
        Trace(" -->WebSafeColor Supplementation is Done. (Total Color = %d)\n", int32_t(out.size()));
    }
    // Clears the table first so that no unsnapped colour remains after the new ones. The caller
    // must call SyncBgra afterwards.
    std::fill(tbl.rgba.begin(), tbl.rgba.end(), 0u);
    std::copy_n(out.begin(), std::min(out.size(), tbl.rgba.size()), tbl.rgba.begin());
}

// ---------------------------------------------------------------------------
// Histogram merging

void CGifObj::AnalizeRawColorCell(tagRawColorCell* cell, tagRawColorCell* head)
{
    // Finds the cell's nearest neighbour by walking the whole list; the earliest wins a tie. A
    // cell alone in the list ends with a null neighbour and the largest distance.
    cell->nearest = nullptr;
    cell->dist = 1 << 30;
    for (tagRawColorCell* c = head; c; c = c->next) {
        if (c == cell) {
            continue;
        }
        int32_t d = ColorDist(cell->color, c->color);
        if (d < cell->dist) {
            cell->dist = d;
            cell->nearest = c;
        }
    }
}

void CGifObj::MakeOptimalColorTbl(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height, int32_t bits,
                                  int32_t webSafe)
{
    tagColorObj* tbl = GetColorObj(frame);
    if (!tbl) {
        return;
    }
    Trace("\n[Color Table Generation - Optimal Colot Mode]\n");
    if (frame < 0) {
        Trace(" Target = Global Color Table\n");
    } else {
        Trace(" Target = Local Color Table %d\n", frame);
    }
    tbl->Clear();
    tbl->bits = std::clamp(bits, 1, 8);
    tbl->count = GetPower(tbl->bits);
    tbl->mode = 1;
    tbl->rgba.assign(size_t(tbl->count), 0);
    Trace(" Goal = %d Color\n", tbl->count);
    int64_t count = pixels ? int64_t(std::max(width, 0)) * std::max(height, 0) : 0;

    // One cell for each combination of the upper four bits of the components, blue highest: red
    // 0x12, green 0x34, blue 0x56 goes to cell 0x531. The vector never changes size, so the links
    // between cells stay valid.
    std::vector<tagRawColorCell> cells(4096);
    for (int64_t i = 0; i < count; i++) {
        uint32_t c = pixels[i];
        tagRawColorCell& cell = cells[size_t((Comp(c, 2) >> 4) << 8 | (Comp(c, 1) >> 4) << 4 | (Comp(c, 0) >> 4))];
        cell.pixels++;
        for (int32_t k = 0; k < 3; k++) {
            // The sums take the full bytes, so a cell's colour is the mean of its real pixels, not
            // the corner of its 4-bit box.
            cell.sum[k] += Comp(c, k);
        }
    }
    // Must not be called for a cell without pixels, as it divides by their number.
    auto mean = [](tagRawColorCell& c) {
        c.color = Rgb(int32_t(c.sum[0] / c.pixels), int32_t(c.sum[1] / c.pixels), int32_t(c.sum[2] / c.pixels));
    };
    tagRawColorCell* head = nullptr;
    tagRawColorCell* tail = nullptr;
    int32_t left = 0;
    // Links the cells in use into a list, so that the searches skip empty ones and a merged cell
    // can be taken out cheaply.
    for (tagRawColorCell& c : cells) {
        if (c.pixels == 0) {
            continue;
        }
        mean(c);
        c.prev = tail;
        if (tail) {
            tail->next = &c;
        } else {
            head = &c;
        }
        tail = &c;
        left++;
    }
    for (tagRawColorCell* c = head; c; c = c->next) {
        AnalizeRawColorCell(c, head);
    }
    // The table has at least 2 entries, so at least 3 cells are linked here and each has a
    // neighbour; nearest can be followed without a test.
    while (left > tbl->count) {
        tagRawColorCell* pick = head;
        for (tagRawColorCell* c = head->next; c; c = c->next) {
            // Merges the closest pair first. Between equally close pairs the one with fewer pixels
            // goes, as that affects less of the image.
            if (c->dist < pick->dist || (c->dist == pick->dist && int64_t(c->pixels) + c->nearest->pixels <
                                                                      int64_t(pick->pixels) + pick->nearest->pixels)) {
                pick = c;
            }
        }
        // The neighbour absorbs the cell, and its colour becomes the mean of both, weighted by
        // pixels: three pixels of red 10 and one of red 30 give 60 / 4 = 15.
        tagRawColorCell* into = pick->nearest;
        into->pixels += pick->pixels;
        for (int32_t k = 0; k < 3; k++) {
            into->sum[k] += pick->sum[k];
        }
        mean(*into);
        (pick->prev ? pick->prev->next : head) = pick->next;
        if (pick->next) {
            pick->next->prev = pick->prev;
        }
        left--;
        for (tagRawColorCell* c = head; c; c = c->next) {
            // Searches again only for the merged cell, whose colour moved, and for cells whose
            // neighbour was it or the removed one. No stored pointer to the removed cell remains
            // in the list. The others keep their neighbour and distance, which saves a full search
            // per merge.
            if (c == into || c->nearest == into || c->nearest == pick) {
                AnalizeRawColorCell(c, head);
            }
        }
    }
    Trace(" -->Color Num is Reduced to %d\n", left);
    int32_t filled = 0;
    for (tagRawColorCell* c = head; c && filled < tbl->count; c = c->next) {
        tbl->rgba[size_t(filled++)] = c->color;
    }
    if (webSafe) {
        WebSafeSnap(*tbl, filled, pixels, count, true);
    }
    tbl->SyncBgra();
}

// ---------------------------------------------------------------------------
// Palette refinement

void CGifObj::AllocColorTbl()
{
    // Each entry is allocated on its own because image cells hold pointers to entries;
    // DelNotUsedColor can then reorder the pool without moving them.
    m_palette.entry.clear();
    for (int32_t i = 0; i < 256; i++) {
        m_palette.entry.push_back(std::make_unique<tagColorEntry>());
    }
    m_palette.num = 0;
}

void CGifObj::DelColorTbl()
{
    // Frees the entries that image cells point to, so the cells must be gone or no longer used by
    // then.
    m_palette.entry.clear();
    m_palette.num = 0;
}

void CGifObj::InitColorReduction(int32_t bits)
{
    AllocColorTbl();
    // A 1-bit goal starts at black and white, which already is the full two colours.
    if (bits <= 1) {
        m_palette.entry[0]->color = Rgb(0, 0, 0);
        m_palette.entry[1]->color = Rgb(255, 255, 255);
        m_palette.num = 2;
    } else {
        tagColorObj start;
        // Otherwise starts from the default table with half the goal's entries, 128 for 8 bits.
        // OptimizeColorTbl drops the unused ones and adds new ones where the error is largest.
        SetDefaultColorTbl(&start, bits - 1, 0);
        int32_t n = GetPower(bits - 1);
        for (int32_t i = 0; i < n; i++) {
            m_palette.entry[size_t(i)]->color = start.rgba[size_t(i)];
        }
        m_palette.num = n;
    }
}

// Nearest palette entry in use; the first wins a tie. Returns null only when no entry is in use.
tagColorEntry* CGifObj::GetColorCell(uint32_t color, int32_t* dist)
{
    tagColorEntry* best = nullptr;
    int32_t bestDist = 1 << 30;
    for (int32_t i = 0; i < m_palette.num; i++) {
        tagColorEntry* e = m_palette.entry[size_t(i)].get();
        int32_t d = ColorDist(color, e->color);
        if (d < bestDist) {
            bestDist = d;
            best = e;
            if (d == 0) {
                break;
            }
        }
    }
    if (dist) {
        *dist = bestDist;
    }
    return best;
}

void CGifObj::CountColors(const uint32_t* pixels, int64_t count, bool swap)
{
    for (int64_t i = 0; i < count; i++) {
        uint32_t key = (swap ? SwapRB(pixels[i]) : pixels[i]) & 0xFFFFFFu;
        // Counts a colour the first time it appears. The total only sizes the cell list later.
        if (!m_presence[key]) {
            m_presence[key] = 1;
            m_distinct++;
        }
    }
}

void CGifObj::AssignCells(const uint32_t* pixels, int64_t count, bool swap)
{
    // Does nothing until FinishCountColorNum has made the map and the starting palette.
    if (m_cellMap.size() != kColorSpace || m_palette.num == 0) {
        return;
    }
    for (int64_t i = 0; i < count; i++) {
        uint32_t key = (swap ? SwapRB(pixels[i]) : pixels[i]) & 0xFFFFFFu;
        int32_t at = m_cellMap[key];
        // A colour seen for the first time gets a cell tied to its nearest entry, so the palette
        // is searched once per distinct colour, not once per pixel. The map holds positions rather
        // than pointers because the cell list may move when it grows.
        if (at < 0) {
            tagImageCell cell;
            cell.color = key | 0xFF000000u;
            cell.entry = GetColorCell(cell.color, &cell.dist);
            at = int32_t(m_cells.size());
            m_cells.push_back(cell);
            m_cellMap[key] = at;
        }
        tagImageCell& cell = m_cells[size_t(at)];
        cell.pixels++;
        cell.entry->pixels++;
        // Added once per pixel, so an entry's error is the sum of pixels * dist over its cells.
        // MakeNewColor keeps this true whenever it moves a cell.
        cell.entry->error += cell.dist;
    }
}

void CGifObj::DelNotUsedColor()
{
    auto& e = m_palette.entry;
    // Moves the entries that own pixels to the front in their old order and shortens the part in
    // use. Dropped entries stay allocated in the pool for MakeNewColor to reuse.
    auto mid = std::stable_partition(e.begin(), e.begin() + m_palette.num,
                                     [](const std::unique_ptr<tagColorEntry>& p) { return p->pixels > 0; });
    m_palette.num = int32_t(mid - e.begin());
}

// Sets each entry to the mean of its pixels, weighting each cell's colour by its count. The cells'
// distances are not updated, so this belongs after the last split.
void CGifObj::AdjustColorTbl()
{
    for (int32_t i = 0; i < m_palette.num; i++) {
        tagColorEntry* e = m_palette.entry[size_t(i)].get();
        e->sum[0] = e->sum[1] = e->sum[2] = 0;
    }
    for (const tagImageCell& c : m_cells) {
        for (int32_t k = 0; k < 3; k++) {
            c.entry->sum[k] += double(Comp(c.color, k)) * c.pixels;
        }
    }
    for (int32_t i = 0; i < m_palette.num; i++) {
        tagColorEntry* e = m_palette.entry[size_t(i)].get();
        if (e->pixels > 0) {
            e->color = Rgb(int32_t(e->sum[0] / e->pixels), int32_t(e->sum[1] / e->pixels),
                           int32_t(e->sum[2] / e->pixels));
        }
    }
}

int32_t CGifObj::MakeNewColor()
{
    // Splits the entry with the largest total error and reassigns the cells. Returns -1 when no
    // error is left or the pool is full, else 0, even if the palette did not grow.
    tagColorEntry* E = nullptr;
    for (int32_t i = 0; i < m_palette.num; i++) {
        tagColorEntry* e = m_palette.entry[size_t(i)].get();
        if (!E || e->error > E->error) {
            E = e;
        }
    }
    if (!E || E->error <= 0 || m_palette.num >= 256) {
        return -1;
    }
    // The box around E's colours shows the component in which they spread the most; that is where
    // E is split.
    int32_t lo[3] = {255, 255, 255};
    int32_t hi[3] = {0, 0, 0};
    for (const tagImageCell& c : m_cells) {
        if (c.entry == E) {
            for (int32_t k = 0; k < 3; k++) {
                lo[k] = std::min(lo[k], Comp(c.color, k));
                hi[k] = std::max(hi[k], Comp(c.color, k));
            }
        }
    }
    int32_t comp = 0;
    for (int32_t k = 1; k < 3; k++) {
        if (hi[k] - lo[k] > hi[comp] - lo[comp]) {
            comp = k;
        }
    }
    int32_t range = hi[comp] - lo[comp];
    tagColorEntry* N = nullptr;
    auto withComp = [](uint32_t c, int32_t k, int32_t v) { return (c & ~(0xFFu << (8 * k))) | uint32_t(v) << (8 * k); };
    if (range <= 0) {
        // Every pixel of E has one colour: E takes it.
        E->color = Rgb(lo[0], lo[1], lo[2]);
    } else {
        // The two colours go to one third and two thirds of the range: 10 to 100 gives 40 and 70.
        // Below a range of 3 the third is 0, so E takes the low end and the new colour the value
        // next to it, which keeps them different.
        int32_t t = range / 3;
        int32_t ce = lo[comp] + t;
        int32_t cn = range < 3 ? lo[comp] + 1 : lo[comp] + 2 * t;
        // Both colours keep E's other two components.
        uint32_t base = E->color;
        E->color = withComp(base, comp, ce);
        // The slot may hold an entry dropped earlier, so it is reset before use. No cell points to
        // it, since entries are dropped only when they own no pixels.
        N = m_palette.entry[size_t(m_palette.num++)].get();
        *N = tagColorEntry{};
        N->color = withComp(base, comp, cn);
    }
    // Takes the cell's share off its old entry using the old distance before storing the new one;
    // in another order the totals would no longer match the cells.
    auto move = [](tagImageCell& c, tagColorEntry* to, int32_t d) {
        c.entry->pixels -= c.pixels;
        c.entry->error -= double(c.pixels) * c.dist;
        c.entry = to;
        c.dist = d;
        to->pixels += c.pixels;
        to->error += double(c.pixels) * d;
    };
    for (tagImageCell& c : m_cells) {
        // Without a new colour dN is larger than any real distance, so N is never chosen while it
        // is null.
        int32_t dE = ColorDist(c.color, E->color);
        int32_t dN = N ? ColorDist(c.color, N->color) : (1 << 30);
        if (c.entry != E) {
            // Cells of other entries change over only if E or N is now strictly closer than their
            // own entry.
            if (dE < c.dist || dN < c.dist) {
                if (dE < dN) {
                    move(c, E, dE);
                } else {
                    move(c, N, dN);
                }
            }
        } else if (dE > c.dist && dN > c.dist) {
            // Both E and N are farther from this colour than E was before, so some other entry may
            // now be closer and the whole palette is searched.
            int32_t d = 0;
            tagColorEntry* to = GetColorCell(c.color, &d);
            move(c, to, d);
        } else if (N && dN <= dE) {
            move(c, N, dN);
        } else {
            move(c, E, dE);
        }
    }
    return 0;
}

void CGifObj::OptimizeColorTbl(int32_t goal)
{
    // A round may recolour an entry without adding one, or leave some entry without pixels, so the
    // palette need not grow each time; the limit guarantees an end.
    for (int32_t round = 0; round < 65536; round++) {
        DelNotUsedColor();
        // Unused entries are dropped first, so only colours that own pixels count towards the
        // goal.
        if (m_palette.num >= goal) {
            AdjustColorTbl();
            Trace(" -->Color Num is Reduced to %d\n", m_palette.num);
            return;
        }
        // No error is left to reduce, typically because the image has fewer colours than the goal.
        // The palette stays smaller and is not averaged.
        if (MakeNewColor() < 0) {
            Trace(" -->Color Num (%d) is Not Reduced\n", m_palette.num);
            return;
        }
    }
}

void CGifObj::MakeFineColorTbl(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height, int32_t bits,
                               int32_t webSafe)
{
    // Runs the streamed steps on a single RGBA image: count, prepare, assign, finish. The pixels
    // are needed twice, as the cells can be made only after the starting palette exists.
    StartMakeFineColorTbl(frame, bits);
    int64_t count = pixels ? int64_t(std::max(width, 0)) * std::max(height, 0) : 0;
    CountColors(pixels, count, false);
    FinishCountColorNum(frame);
    AssignCells(pixels, count, false);
    FinishMakeFineColorTbl(frame);
    tagColorObj* tbl = GetColorObj(frame);
    if (tbl && webSafe) {
        int32_t filled = 0;
        // Used entries carry alpha 0xFF and are never 0, not even black, so the first 0 marks the
        // end of the colours.
        while (filled < tbl->count && tbl->rgba[size_t(filled)] != 0) {
            filled++;
        }
        WebSafeSnap(*tbl, filled, pixels, count, false);
        tbl->SyncBgra();
    }
}

// First step of the streamed build. The order is this, CountColorNum for each frame,
// FinishCountColorNum, AddToImageCell for each frame again, then FinishMakeFineColorTbl, with the
// same frame number throughout.
void CGifObj::StartMakeFineColorTbl(int32_t frame, int32_t bits)
{
    tagColorObj* tbl = GetColorObj(frame);
    if (!tbl) {
        return;
    }
    tbl->Clear();
    tbl->bits = std::clamp(bits, 1, 8);
    tbl->count = GetPower(tbl->bits);
    tbl->mode = 1;
    tbl->rgba.assign(size_t(tbl->count), 0);
    m_presence.assign(kColorSpace, 0);
    m_distinct = 0;
}

void CGifObj::CountColorNum(const uint32_t* pixels, int32_t width, int32_t height)
{
    // Ignored unless StartMakeFineColorTbl has made the presence map.
    if (!pixels || m_presence.size() != kColorSpace) {
        return;
    }
    CountColors(pixels, int64_t(std::max(width, 0)) * std::max(height, 0), true);
}

void CGifObj::FinishCountColorNum(int32_t frame)
{
    // Releases the 16 MB presence map before the 64 MB cell map is made. CountColorNum has no
    // effect from here on.
    m_presence = {};
    tagColorObj* tbl = GetColorObj(frame);
    m_cells.clear();
    // Reserves room for the colours counted, which avoids regrowing the list. A colour that was
    // not counted still gets its cell.
    m_cells.reserve(size_t(m_distinct));
    m_cellMap.assign(kColorSpace, -1);
    InitColorReduction(tbl ? tbl->bits : 8);
}

void CGifObj::AddToImageCell(const uint32_t* pixels, int32_t width, int32_t height)
{
    if (!pixels) {
        return;
    }
    // BGRA pixels are swapped to RGBA as in CountColorNum, so both passes use the same key for a
    // colour.
    AssignCells(pixels, int64_t(std::max(width, 0)) * std::max(height, 0), true);
}

void CGifObj::FinishMakeFineColorTbl(int32_t frame)
{
    // The cells hold all that the refinement needs, so the large map is freed before it starts.
    m_cellMap = {};
    tagColorObj* tbl = GetColorObj(frame);
    // The palette is empty if FinishCountColorNum was not called; the table then stays as it is.
    if (tbl && m_palette.num > 0) {
        OptimizeColorTbl(tbl->count);
        std::fill(tbl->rgba.begin(), tbl->rgba.end(), 0u);
        for (int32_t i = 0; i < m_palette.num && i < tbl->count; i++) {
            // The full alpha marks the entry as used. Entries after the palette's last colour stay
            // 0.
            tbl->rgba[size_t(i)] = m_palette.entry[size_t(i)]->color | 0xFF000000u;
        }
        tbl->SyncBgra();
    }
    // The cells go before the palette because they point into it.
    m_cells = {};
    DelColorTbl();
}
