// Stills: one picture of the first input as a JPEG or PNG file.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "BmpUtil.h"
#include "ConvConvertShared.h"
#include "ConvDrivers.h"
#include "FileTree.h"
#include "winport.h"

namespace zemconv {

namespace {

// Longest wait for the first picture after the seek: a seek may decode a
// long group of pictures before the one asked for.
constexpr uint64_t kSnapWaitMs = 20000;

constexpr int kJpegQuality = 90;

// Blue-green-red-filler rows to red-green-blue, the filler dropped (the
// stills are opaque).
void RowToRGB(const uint8_t* bgra, uint8_t* rgb, int32_t width)
{
    // Four bytes in, three out: pixel 2 is read from bytes 8 to 10 and written to bytes 6 to 8 in
    // reverse order.
    for (int32_t x = 0; x < width; ++x) {
        rgb[x * 3 + 0] = bgra[x * 4 + 2];
        rgb[x * 3 + 1] = bgra[x * 4 + 1];
        rgb[x * 3 + 2] = bgra[x * 4 + 0];
    }
}

// mgr must stay the first member: libjpeg hands back only a pointer to it, and JpegFail casts that
// to the whole record to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return; its default ends the process, while this jumps
// back into WriteJpeg.
void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Replaces the default handler, which prints to stderr.
void JpegSilent(j_common_ptr) {}

// Nothing with a destructor lives between the setjmp and the longjmp.
bool WriteJpeg(std::FILE* f, const uint8_t* pixels, int32_t width, int32_t height, uint8_t* row)
{
    jpeg_compress_struct cinfo;
    JpegError err;
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // an error.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.output_message = JpegSilent;
    // Reached a second time, with a non-zero value, when a libjpeg call below fails. The file
    // stays open and is left to SaveImage.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so they come after it, and before the quality, which
    // they would reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int32_t y = 0; y < height; ++y) {
        // The cast keeps the offset out of 32-bit arithmetic: row 30000 of a 30000 wide picture
        // starts at byte 3,600,000,000.
        RowToRGB(pixels + static_cast<size_t>(y) * width * 4, row, width);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Writes out what libjpeg still buffers and the end marker; f itself stays open.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// libpng does not allow its error handler to return, so this jumps to the setjmp in WritePng.
void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngSilent(png_structp, png_const_charp) {}

bool WritePng(std::FILE* f, const uint8_t* pixels, int32_t width, int32_t height, uint8_t* row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngSilent);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Serves two cases: info could not be made, or a later libpng call failed. Destroying accepts
    // a null info.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    // Eight bits in three colours without alpha, matching the rows RowToRGB makes.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        RowToRGB(pixels + static_cast<size_t>(y) * width * 4, row, width);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Writes pixels to path and returns 1 only when the whole file reached it, else 0. Mode 0 takes
// four bytes per pixel as they are, mode 1 converts from YV12 first; other modes are refused
// before a file is made.
int32_t SaveImage(int32_t mode, int32_t isJPEG, const void* pixels, int32_t width, int32_t height, const char* path)
{
    // 65500 is libjpeg's own limit for a side; PNG output is held to it as well.
    if (!pixels || width < 1 || height < 1 || width > 65500 || height > 65500) return 0;
    std::vector<uint8_t> rgb32;
    const auto* src = static_cast<const uint8_t*>(pixels);
    if (mode == 1) {
        rgb32.resize(static_cast<size_t>(width) * height * 4);
        CBmpUtil::YV12toRGB(const_cast<uint8_t*>(src), reinterpret_cast<uint32_t*>(rgb32.data()), width, height, width,
                            height, 0);
        src = rgb32.data();
    } else if (mode != 0) {
        return 0;
    }
    // The row buffer is owned here, so the longjmp inside either writer skips no destructor.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    const bool ok = isJPEG ? WriteJpeg(f, src, width, height, row.data()) : WritePng(f, src, width, height, row.data());
    // Buffered data may fail only when flushed, for example on a full disk, so the writer's own
    // success is not enough.
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    if (ok && flushed && closed) return 1;
    // Runs after fclose and removes the incomplete file. A path that could not be opened returned
    // earlier and is left alone.
    DeleteFile(path);
    return 0;
}

namespace {

// Checks the input and the options, prepares the output path, then decodes until one picture
// arrives, scales it if needed and saves it. Returns 0, or -1 after printing an error.
int32_t RunSnapShot(tagConvParam* p, int32_t isJPEG)
{
    const char* path = p->inpath[0];
    ConvReader h(MOV_ReadOpen(path));
    if (!h) {
        OutputErrStr("Open Fail (%s)\n", path);
        return -1;
    }
    uint32_t codec = 0, w = 0, hh = 0;
    double fps = 0;
    if (MOV_GetVideoParam(h.get(), &codec, &w, &hh, &fps) != 0 || !ConvPictureSizeOk(w, hh)) {
        OutputErrStr("No Video Track (%s)\n", path);
        return -1;
    }
    const double duration = MOV_GetAllSec(h.get());
    // A negative start means "not given" and passes; a start equal to the duration passes too.
    if (p->startsec >= 0 && p->startsec > duration) {
        OutputErrStr("Illegal Start Time %lf > %lf (%s)\n", p->startsec, duration, path);
        return -1;
    }
    if (p->aspect == 0) {
        OutputErrStr("Illegal -aspect value\n");
        return -1;
    }
    const int32_t width = static_cast<int32_t>(w), height = static_cast<int32_t>(hh);
    int32_t outWidth = width, outHeight = height;
    if (!ConvOutputSize(p, width, height, &outWidth, &outHeight)) return -1;
    if (!ConvPrepareOutput(p)) return -1;

    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    MOV_ReadSeek(h.get(), p->startsec > 0 ? p->startsec : 0.0);
    bool got = MOV_StartDecode(h.get(), 0, 0, 0, 0, 0) != 0;
    const uint64_t start = GetTickCount64();
    // Polls for the picture before looking at the end flag, so one that is ready is taken even if
    // the input has ended. Gives up at the end or after kSnapWaitMs.
    while (got) {
        if (MOV_GetVideo(h.get(), frame.data())) break;
        uint8_t end = 0;
        MOV_GetDecodeStat(h.get(), &end, nullptr, nullptr, nullptr);
        if (end || GetTickCount64() - start >= kSnapWaitMs) got = false;
        if (got) Sleep(1);
    }
    h.reset();
    if (!got) {
        OutputErrStr("Can't Get Video (%s)\n", path);
        return -1;
    }
    const uint8_t* pixels = frame.data();
    std::vector<uint8_t> scaled;
    // With both sides given the picture is stretched even at its own size, so that the aspect
    // still applies: 640 and 480 asked for a 640x480 picture takes this path.
    if (outWidth != width || outHeight != height || (p->width > 0 && p->height > 0)) {
        scaled.resize(static_cast<size_t>(outWidth) * outHeight * 4);
        StretchImage(frame.data(), width, height, scaled.data(), outWidth, outHeight, p->aspect);
        pixels = scaled.data();
    }
    if (!SaveImage(0, isJPEG, pixels, outWidth, outHeight, p->outpath)) {
        OutputErrStr("Output File Write Error(%s)\n", p->outpath);
        return -1;
    }
    OutputStr("Image File Output End\n");
    return 0;
}

}  // namespace

int32_t SnapShot(tagConvParam* p, int32_t isJPEG)
{
    return ConvGuard([&] { return RunSnapShot(p, isJPEG); });
}

}  // namespace zemconv
