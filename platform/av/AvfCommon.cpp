/*
 * Keeps one error text per thread and gives small helpers for FFmpeg setup, picture rotation and
 * frame sizes. SetLastError stores the text and AVF_GetLastError reads it back on the same thread,
 * so a failure recorded on another thread is not seen there. FileUrl and FileOnlyOptions build a
 * URL and options that hold FFmpeg to its file protocol. The rest is plain arithmetic and copying
 * without shared state.
 */
#include "AvfInternal.h"
#include "AvfMovie.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {
thread_local std::string t_lastError;
}

namespace avf {

void InitFfmpegLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Only lowers the verbosity: a level already quieter than fatal stays as it is.
        if (av_log_get_level() > AV_LOG_FATAL) av_log_set_level(AV_LOG_FATAL);
    });
}

void SetLastError(const std::string& text) { t_lastError = text; }

std::string FfmpegError(const char* what, int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

// With the prefix, a colon inside the path is not taken for a protocol name.
std::string FileUrl(const std::string& path) { return "file:" + path; }

// The caller owns the dictionary and releases it with av_dict_free.
AVDictionary* FileOnlyOptions()
{
    AVDictionary* d = nullptr;
    av_dict_set(&d, "protocol_whitelist", "file", 0);
    return d;
}

template <int N>
static void RotateT(const uint8_t* src, int64_t srcStride, int32_t w, int32_t h, int32_t degrees, uint8_t* dst)
{
    // Destination rows: H elements for 90/270, W for 0/180.
    if (degrees == 90) {
        // source (x, y) -> destination row x, column H - 1 - y
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = src + y * srcStride;
            // For w = 3, h = 2, source (0, 0) lands at element 1 and (1, 0) at element 3, one
            // destination row of h elements further.
            uint8_t* d = dst + static_cast<int64_t>(h - 1 - y) * N;
            for (int32_t x = 0; x < w; ++x) std::memcpy(d + static_cast<int64_t>(x) * h * N, s + x * N, N);
        }
    } else if (degrees == 270) {
        // source (x, y) -> destination row W - 1 - x, column y
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = src + y * srcStride;
            uint8_t* d = dst + static_cast<int64_t>(y) * N;
            for (int32_t x = 0; x < w; ++x) std::memcpy(d + static_cast<int64_t>(w - 1 - x) * h * N, s + x * N, N);
        }
    } else if (degrees == 180) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = src + y * srcStride;
            uint8_t* d = dst + static_cast<int64_t>(h - 1 - y) * w * N;
            for (int32_t x = 0; x < w; ++x) std::memcpy(d + static_cast<int64_t>(w - 1 - x) * N, s + x * N, N);
        }
    } else {
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(dst + static_cast<int64_t>(y) * w * N, src + y * srcStride, static_cast<size_t>(w) * N);
    }
}

// The destination is tightly packed and must not overlap the source; only the source has a stride.
// Angles other than 90, 180 and 270 copy the rows unturned.
void RotatePlane(const uint8_t* src, int64_t srcStride, int32_t w, int32_t h, int32_t elemBytes, int32_t degrees,
                 uint8_t* dst)
{
    if (w <= 0 || h <= 0) return;
    switch (elemBytes) {
    case 1: RotateT<1>(src, srcStride, w, h, degrees, dst); break;
    case 2: RotateT<2>(src, srcStride, w, h, degrees, dst); break;
    default: RotateT<4>(src, srcStride, w, h, degrees, dst); break;
    }
}

}  // namespace avf

// The pointer holds until this thread sets its next error or ends.
const char* AVF_GetLastError() { return t_lastError.c_str(); }

int64_t AvfFrameBytes(int32_t mode, int32_t width, int32_t height)
{
    const int64_t w = width;
    const int64_t h = height;
    if (mode <= 0) return w * h * 4;
    // Odd sizes round the chroma down: 5 x 3 gives 15 + 2 * 1 * 2 = 19 bytes.
    return w * h + (w / 2) * (h / 2) * 2;
}

int32_t GetRotationVal(double a, double b, double c, double d)
{
    if (a == 1 && b == 0 && c == 0 && d == 1) return 0;
    if (a == 0 && b == 1 && c == -1 && d == 0) return 90;
    if (a == -1 && b == 0 && c == 0 && d == -1) return 180;
    if (a == 0 && b == -1 && c == 1 && d == 0) return 270;
    return 0;
}
