/*
 * Turns 32-bit pixel words into JPEG or PNG bytes in memory and reads PNG files back into such
 * words. Both encoders check the frame first, let the library write into a buffer of their own,
 * and pass the result through CopyOut, which gives the caller a new[] copy. Outputs are assigned
 * only after the library has succeeded, so a failure leaves them as they were. JPEG errors come
 * back by longjmp, which dictates the order of steps in that encoder.
 */
#include "ImageEncode.h"

#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace screnvo {

namespace {

// mgr must stay the first member: libjpeg keeps only a pointer to it, and JpegFail casts that
// pointer back to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default ends the process; the jump lands at
// the encoder's setjmp instead.
void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

void JpegSilent(j_common_ptr) {}

// libjpeg's memory destination buffer, freed on every path.
struct JpegOutput {
    // jpeg_mem_dest allocates with malloc, so this buffer needs free and cannot be handed out as a
    // new[] one.
    unsigned char* data = nullptr;
    unsigned long size = 0;  // NOLINT(google-runtime-int): libjpeg's type
    ~JpegOutput() { std::free(data); }
};

bool CopyOut(const void* data, size_t size, uint8_t** out, uint32_t* length)
{
    if (size == 0 || size > UINT32_MAX) return false;
    auto* copy = new (std::nothrow) uint8_t[size];
    if (copy == nullptr) return false;
    std::memcpy(copy, data, size);
    *out = copy;
    *length = static_cast<uint32_t>(size);
    return true;
}

// 65500 is libjpeg's largest image side; the PNG encoder keeps the same limit.
bool ValidFrame(const uint32_t* pixels, int width, int height)
{
    return pixels != nullptr && width > 0 && height > 0 && width <= 65500 && height <= 65500;
}

}  // namespace

int EncodeJpegToMemory(const uint32_t* pixels, int width, int height, uint8_t** jpeg, uint32_t* length, double quality)
{
    if (!ValidFrame(pixels, width, height) || jpeg == nullptr || length == nullptr) return 0;
    // Kept outside the jump's reach: nothing below setjmp owns memory that
    // a longjmp would skip freeing.
    JpegOutput output;
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpegFail;
    error.mgr.output_message = JpegSilent;
    // Set before jpeg_create_compress, which can already fail. The zeroed info lets
    // jpeg_destroy_compress run even then.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        return 0;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output.data, &output.size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // The words' bytes as they lie in memory: B, G, R and an ignored one.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    if (quality >= 0.0) {
        long q = std::lround(quality * 100.0);  // NOLINT(google-runtime-int)
        // 0.85 becomes 85, while 0.0 is raised to 1 and anything over 1.0 is cut to 100.
        q = q < 1 ? 1 : (q > 100 ? 100 : q);
        jpeg_set_quality(&info, static_cast<int>(q), TRUE);
    }
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop.
    while (info.next_scanline < info.image_height) {
        // libjpeg takes non-const rows but only reads them.
        auto* row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(pixels) +
                                               static_cast<size_t>(info.next_scanline) * static_cast<size_t>(width));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing flushes the last bytes and sets output.data and output.size to their final values,
    // so the copy must come after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return CopyOut(output.data, output.size, jpeg, length) ? 1 : 0;
}

int EncodePngToMemory(const uint32_t* pixels, int width, int height, uint8_t** png, uint32_t* length)
{
    if (!ValidFrame(pixels, width, height) || png == nullptr || length == nullptr) return 0;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    uint8_t* d = rgba.data();
    for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); i++, d += 4) {
        // 0x80FF8000 is written as FF 80 00 FF: the word's own alpha is dropped.
        const uint32_t p = pixels[i];
        d[0] = static_cast<uint8_t>(p >> 16);
        d[1] = static_cast<uint8_t>(p >> 8);
        d[2] = static_cast<uint8_t>(p);
        d[3] = 255;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, this call only works out the size needed; the second one writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) || size == 0) return 0;
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return 0;
    return CopyOut(out.data(), size, png, length) ? 1 : 0;
}

bool DecodePngFile(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;
    // Checked before the allocation: at 16384 x 16384 the pixels already take 1 GiB.
    if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        return false;
    }
    std::vector<uint32_t> read(static_cast<size_t>(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, read.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    // Decoding went into a local vector, so a file that breaks off midway leaves the caller's
    // pixels alone.
    pixels->swap(read);
    return true;
}

}  // namespace screnvo
