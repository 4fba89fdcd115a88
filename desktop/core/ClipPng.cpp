#include "ClipPng.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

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
    // Bytes B, G, R, A, as Qt's reader sets them up on such a machine.
    png_set_bgr(r.png);
    if (colour == PNG_COLOR_TYPE_RGB) png_set_filler(r.png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != size_t(w) * 4) return ClipPngResult::Other;
    uint32_t* out = rows(int32_t(w), int32_t(h));
    if (!out) return ClipPngResult::Other;
    writing = true;
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(r.png, reinterpret_cast<png_bytep>(out + size_t(y) * w), nullptr);
    return ClipPngResult::Decoded;
}
