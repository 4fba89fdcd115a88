/*
 * Assembles GIF89a files byte by byte without using CGifObj, and gets a second opinion on decoded
 * pixels from ImageMagick. BuildGif appends the blocks in file order to one growing vector. A
 * frame's pixels pass through SimpleLzw, which lists codes with their widths, and then PackCodes,
 * which turns the list into bytes; a frame that brings its own code stream skips both. Nothing is
 * kept between calls.
 */
#include "gif_support.h"

#include <algorithm>

namespace giftest {

// Codes are OR-ed in unmasked, so each must fit its stated width. (256, 9), (5, 9), (257, 9) make
// 27 bits and come out as 00 0B 04 04, the last byte padded with zero bits.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& codes)
{
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    for (auto [code, bits] : codes) {
        acc |= uint64_t(code) << n;
        n += bits;
        while (n >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0) {
        out.push_back(uint8_t(acc));
    }
    return out;
}

std::vector<uint8_t> SimpleLzw(const std::vector<uint8_t>& index, int m)
{
    // Every root code is sent on its own; the decoder still adds an entry
    // per code, so a clear is sent before the code size would grow.
    int clear = 1 << m;
    int bits = m + 1;
    std::vector<std::pair<int, int>> codes{{clear, bits}};
    int next = clear + 2;
    bool first = true;
    for (uint8_t v : index) {
        codes.push_back({v, bits});
        if (!first) {
            next++;
        }
        first = false;
        // With m = 8, next starts at 258 and reaches 511 after 254 indexes, so the clear still
        // goes out while the decoder reads 9-bit codes.
        if (next >= (1 << bits) - 1) {
            codes.push_back({clear, bits});
            next = clear + 2;
            first = true;
        }
    }
    codes.push_back({clear + 1, bits});
    return PackCodes(codes);
}

static void PutU16(std::vector<uint8_t>& b, int v)
{
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t((v >> 8) & 0xFF));
}

static int BitsFor(size_t n)
{
    int b = 1;
    while ((size_t(1) << b) < n) {
        b++;
    }
    return b;
}

static void PutTable(std::vector<uint8_t>& b, const std::vector<uint32_t>& t, int bits)
{
    // A reader takes the table length from the size field, so all 2^bits slots must be present;
    // unused ones become black.
    for (size_t i = 0; i < (size_t(1) << bits); i++) {
        uint32_t c = i < t.size() ? t[i] : 0;
        b.push_back(uint8_t(c >> 16));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
}

std::vector<uint8_t> BuildGif(int width, int height, const std::vector<uint32_t>& global,
                              const std::vector<Frame>& frames, int loop, bool trailer)
{
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
    PutU16(b, width);
    PutU16(b, height);
    int gb = global.empty() ? 0 : BitsFor(global.size());
    // The low three bits hold the table size less one, which limits a table to 256 colours. Four
    // colours give gb = 2, a packed byte of 0xF1 and 12 table bytes.
    b.push_back(uint8_t(global.empty() ? 0 : 0x80 | 0x70 | (gb - 1)));
    b.push_back(0);
    b.push_back(0);
    if (gb) {
        PutTable(b, global, gb);
    }
    if (loop >= 0) {
        const char* id = "NETSCAPE2.0";
        b.push_back(0x21);
        b.push_back(0xFF);
        b.push_back(11);
        b.insert(b.end(), id, id + 11);
        b.push_back(3);
        b.push_back(1);
        PutU16(b, loop);
        b.push_back(0);
    }
    for (const Frame& f : frames) {
        if (f.gce) {
            b.push_back(0x21);
            b.push_back(0xF9);
            b.push_back(4);
            b.push_back(uint8_t((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
            PutU16(b, f.delay);
            b.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
            b.push_back(0);
        }
        b.push_back(0x2C);
        PutU16(b, f.left);
        PutU16(b, f.top);
        PutU16(b, f.width);
        PutU16(b, f.height);
        int lb = f.local.empty() ? 0 : BitsFor(f.local.size());
        b.push_back(uint8_t((f.interlace ? 0x40 : 0) | (lb ? 0x80 | (lb - 1) : 0)));
        if (lb) {
            PutTable(b, f.local, lb);
        }
        std::vector<uint8_t> rows = f.index;
        // Reorders display rows into the four interlace passes. This runs even when lzw is given,
        // so an interlaced frame needs width x height indexes either way.
        if (f.interlace) {
            rows.clear();
            static const int start[4] = {0, 4, 2, 1};
            static const int step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; p++) {
                for (int y = start[p]; y < f.height; y += step[p]) {
                    rows.insert(rows.end(), f.index.begin() + y * f.width, f.index.begin() + (y + 1) * f.width);
                }
            }
        }
        b.push_back(uint8_t(f.lzw.empty() ? 8 : f.minCodeSize));
        std::vector<uint8_t> data = f.lzw.empty() ? SimpleLzw(rows, 8) : f.lzw;
        // A sub-block's length is one byte, so 600 bytes split into 255, 255 and 90; the zero
        // length after the loop ends the data.
        for (size_t at = 0; at < data.size(); at += 255) {
            size_t n = std::min<size_t>(255, data.size() - at);
            b.push_back(uint8_t(n));
            b.insert(b.end(), data.begin() + long(at), data.begin() + long(at + n));
        }
        b.push_back(0);
    }
    if (trailer) {
        b.push_back(0x3B);
    }
    return b;
}

bool CoalesceRgba(const std::string& gif, int width, int height, std::vector<std::vector<uint8_t>>* frames)
{
    std::string convert = FindTool("convert");
    if (convert.empty()) {
        return false;
    }
    std::string out;
    if (RunTool({convert, gif, "-coalesce", "-depth", "8", "rgba:-"}, &out) != 0) {
        return false;
    }
    size_t size = size_t(width) * size_t(height) * 4;
    // The zero test comes first because the modulo would divide by zero. A remainder means the
    // canvas size is not the expected one, and *frames is left as it was.
    if (size == 0 || out.size() % size != 0) {
        return false;
    }
    frames->clear();
    for (size_t at = 0; at < out.size(); at += size) {
        frames->emplace_back(out.begin() + long(at), out.begin() + long(at + size));
    }
    return true;
}

}  // namespace giftest
