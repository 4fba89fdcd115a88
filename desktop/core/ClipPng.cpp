#include "ClipPng.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

namespace screnvo {

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
};

void Read(png_structp png, png_bytep out, size_t n)
{
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (n > s->size - s->at) png_error(png, "data ends early");
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
}

// R, G, B, A bytes to 0xAARRGGBB words in place.
void RgbaToWords(uint32_t* row, size_t w)
{
    for (size_t x = 0; x < w; ++x) {
        uint32_t v;
        std::memcpy(&v, row + x, 4);
        row[x] = (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
    }
}

// R, G, B bytes (the first 3 x w bytes of the row) to 0xffRRGGBB words in
// place, from the end: a word never overwrites bytes not yet read.
void RgbToWords(uint32_t* row, size_t w)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(row);
    for (size_t x = w; x-- > 0;) {
        const uint8_t* p = bytes + 3 * x;
        const uint32_t v = 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
        row[x] = v;
    }
}

void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void Silent(png_structp, png_const_charp) {}

// The reader, destroyed on every way out of the decode (setjmp included).
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

ClipPngResult DecodeClipPng(const uint8_t* data, size_t size, const std::function<uint32_t*(int32_t, int32_t)>& rows)
{
    // The byte order below makes the words only where they are little-endian.
    if constexpr (std::endian::native != std::endian::little) return ClipPngResult::Other;
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return ClipPngResult::Other;
    Reader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Silent);
    if (!r.png) return ClipPngResult::Other;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return ClipPngResult::Other;
    Source source{data, size, 0};
    // Set before the jump point: a longjmp restores no local written after it.
    volatile bool writing = false;
    if (setjmp(png_jmpbuf(r.png))) return writing ? ClipPngResult::Broken : ClipPngResult::Other;
    png_set_read_fn(r.png, &source, Read);
    png_read_info(r.png, r.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (depth != 8 || (colour != PNG_COLOR_TYPE_RGB && colour != PNG_COLOR_TYPE_RGB_ALPHA) ||
        interlace != PNG_INTERLACE_NONE || png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        return ClipPngResult::Other;
    if (w == 0 || h == 0 || int64_t(w) * int64_t(h) > kClipPngPixelsMax) return ClipPngResult::Other;
    png_read_update_info(r.png, r.info);
    const bool alpha = colour == PNG_COLOR_TYPE_RGB_ALPHA;
    if (png_get_rowbytes(r.png, r.info) != size_t(w) * (alpha ? 4 : 3)) return ClipPngResult::Other;
    uint32_t* out = rows(int32_t(w), int32_t(h));
    if (!out) return ClipPngResult::Other;
    writing = true;
    // Each row is read into its own words and made into colour words there
    // in one pass (libpng's byte swap and filler would take one each).
    for (png_uint_32 y = 0; y < h; ++y) {
        uint32_t* row = out + size_t(y) * w;
        png_read_row(r.png, reinterpret_cast<png_bytep>(row), nullptr);
        if (alpha)
            RgbaToWords(row, w);
        else
            RgbToWords(row, w);
    }
    return ClipPngResult::Decoded;
}

}  // namespace screnvo
