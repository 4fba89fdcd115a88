// The editor's clip form of CAviFile: a window of the file read in clip
// time, a rotation chosen at open, a crop taken from the rotated frame, and
// the pause and hand-over of a running decode or play thread.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "VideoQue.h"

using namespace zemriff::detail;

// Lays a clip view over the plain reader: the long ReadOpen opens the file, then stores the
// window, a private header copy and the rotation. Later time and index calls translate between
// clip time and file time through m_StartSec and m_EndSec, and GetClipFrame32 decodes, rotates and
// then crops. RotateRGB32 moves pixels by index into a separate buffer and writes nothing for
// angles other than 90, 180 and 270. A running thread is stopped with SetDecodePause; SetPlayEnv
// or HandOver then changes its targets and releases it last through EndDecodePause.
void RotateRGB32(int32_t degrees, const uint32_t* src, int32_t w, int32_t h, uint32_t* dst)
{
    if (!src || !dst || w <= 0 || h <= 0) return;
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    switch (degrees) {
    case 90:
        // Result rows are H pixels long. In a 3x2 source the first pixel of row 0 goes to index 1
        // and that of row 1 to index 0, a clockwise turn when rows run top down.
        for (size_t r = 0; r < H; ++r)
            for (size_t c = 0; c < W; ++c) dst[c * H + (H - 1 - r)] = src[r * W + c];
        break;
    case 180:
        for (size_t i = 0, n = W * H; i < n; ++i) dst[n - 1 - i] = src[i];
        break;
    case 270:
        for (size_t r = 0; r < H; ++r)
            for (size_t c = 0; c < W; ++c) dst[(W - 1 - c) * H + r] = src[r * W + c];
        break;
    default: break;
    }
}

// Modes other than 2, 3 and 4 mean no rotation, so an unknown value is accepted and not reported.
int32_t CAviFile::RotationDegrees(int32_t rotationMode)
{
    switch (rotationMode) {
    case 2: return 90;
    case 3: return 180;
    case 4: return 270;
    default: return 0;
    }
}

void CAviFile::ResetClipState()
{
    m_ClipForm = 0;
    m_StartSec = 0.0;
    // A negative end means the window runs to the end of the file; the length and index calls test
    // for exactly this.
    m_EndSec = -1.0;
    m_VideoRotation = 0;
    m_BitmapInfoHeaderOut = BITMAPINFOHEADER{};
    m_BitmapInfoHeaderRaw = nullptr;
    m_DecodePause = 0;
    m_DecodePauseReq = 0;
    m_ClipScratch = {};
    m_ClipRotated = {};
}

int32_t CAviFile::ReadOpen(const char* path, int32_t cacheSize, int32_t cacheNum, int32_t outputMode, double clipStart,
                           double clipEnd, int32_t rotationMode)
{
    // Clip state is set only after the plain open succeeds; on failure its code is passed on
    // unchanged.
    const int32_t r = ReadOpen(path, cacheSize, cacheNum, outputMode);
    if (r != kOpenOk) return r;
    m_ClipForm = 1;
    // A window edge that is no number is no edge.
    m_StartSec = std::isfinite(clipStart) && clipStart > 0 ? clipStart : 0.0;
    m_EndSec = std::isfinite(clipEnd) ? clipEnd : -1.0;
    if (m_StartSec > 0) SeekTo(0);
    // The raw pointer keeps the file's own header, while m_BitmapInfoHeader is turned to the copy.
    // The swap below then changes what callers see and leaves the stored header alone.
    m_BitmapInfoHeaderRaw = m_BitmapInfoHeader;
    if (m_BitmapInfoHeaderRaw) {
        m_BitmapInfoHeaderOut = *m_BitmapInfoHeaderRaw;
        m_BitmapInfoHeader = &m_BitmapInfoHeaderOut;
    }
    m_VideoRotation = RotationDegrees(rotationMode);
    if (m_VideoRotation == 90 || m_VideoRotation == 270)
        std::swap(m_BitmapInfoHeaderOut.biWidth, m_BitmapInfoHeaderOut.biHeight);
    return kOpenOk;
}

tagAviInfo* CAviFile::GetAviInfo(const char* path, int32_t rotationMode)
{
    tagAviInfo* info = GetAviInfo(path);
    const int32_t deg = RotationDegrees(rotationMode);
    if (info && (deg == 90 || deg == 270)) {
        // The size is held twice, in the avih bytes and in videoFormat, and both are swapped so
        // that they agree. Both values are read before either is written.
        uint8_t* avih = info->avih;
        const uint32_t w = Get32(avih + kAvihWidth), h = Get32(avih + kAvihHeight);
        Put32(avih + kAvihWidth, h);
        Put32(avih + kAvihHeight, w);
        std::swap(info->videoFormat.biWidth, info->videoFormat.biHeight);
    }
    return info;
}

// Both edges are in file time: a window from 2 to 10 gives 8 seconds, and an open one from 2 in a
// 60 second file gives 58.
double CAviFile::GetClipAllSec()
{
    const double end = m_EndSec;
    return (end >= 0 ? end : GetAllSec()) - m_StartSec;
}

int32_t CAviFile::GetClipIndexNum(int32_t stream)
{
    const double end = m_EndSec;
    if (end < 0) return GetIndexNum(stream);
    // The index found at the end edge serves as the count, taken from the start of the file and
    // not of the window. A negative result falls back to the full count.
    const int32_t n = GetIndexPos(stream, end, 0, nullptr);
    return n >= 0 ? n : GetIndexNum(stream);
}

int32_t CAviFile::GetClipIndexPos(int32_t stream, double seconds, int32_t keyBack, double* startSec)
{
    const double s = m_StartSec;
    if (!(s > 0)) return GetIndexPos(stream, seconds, keyBack, startSec);
    double found = 0;
    // With s = 10, asking for 2.5 looks up 12.5, and an entry found at 12.4 is reported as 2.4.
    // The returned index stays a file index, and an entry before the window gives a negative time.
    const int32_t idx = GetIndexPos(stream, s + seconds, keyBack, &found);
    if (startSec) *startSec = found - s;
    return idx;
}

double CAviFile::SaneAudioDelay(double seconds)
{
    // Both limits are inclusive, so exactly one hour either way is kept; NaN and infinities fail
    // the test and become 0.
    if (std::isfinite(seconds) && seconds >= -3600.0 && seconds <= 3600.0) return seconds;
    std::fprintf(stderr, "audio delay %g s is out of range; no delay is used\n", seconds);
    return 0.0;
}

int32_t CAviFile::GetClipFrame32(uint8_t* buffer)
{
    const int32_t deg = m_VideoRotation;
    const int32_t mode = m_OutputMode;
    if (!buffer) return 0;
    const int32_t w = m_FrameWidth, h = m_FrameHeight;
    const size_t pixels = static_cast<size_t>(w) * h;
    // A rotation without a crop goes straight into the caller's buffer.
    uint8_t* full = buffer;
    // The crop needs the whole frame first, and the caller's buffer need only hold the cropped
    // size, so the frame goes to scratch memory.
    if (m_Trimming) {
        m_ClipScratch.resize(pixels * 4 + 16);
        full = m_ClipScratch.data();
    }
    int32_t r = 0;
    if (deg != 0) {
        m_ClipRotated.resize(pixels * 4 + 16);
        r = GetVideoFrame32_Raw(m_ClipRotated.data());
        if (r)
            RotateRGB32(deg, reinterpret_cast<const uint32_t*>(m_ClipRotated.data()), w, h,
                        reinterpret_cast<uint32_t*>(full));
    } else {
        r = GetVideoFrame32_Raw(full);
    }
    if (!r) {
        m_ClipScratch = {};
        m_ClipRotated = {};
        return 0;
    }
    if (!m_Trimming) return r;
    const bool swapped = deg == 90 || deg == 270;
    // Crop points refer to the rotated frame, so a 640x480 source turned by 90 degrees is bounded
    // here by 480x640.
    const int64_t W = swapped ? h : w, H = swapped ? w : h;
    const int64_t x1 = m_TrimmingStartPoint[0], y1 = m_TrimmingStartPoint[1];
    const int64_t x2 = m_TrimmingEndPoint[0], y2 = m_TrimmingEndPoint[1];
    // End points are inclusive: 10 to 19 is 10 pixels.
    const int64_t cw = x2 - x1 + 1, ch = y2 - y1 + 1;
    // Mode 0 holds the bottom row first while crop points count from the top. With H = 480 and
    // rows 0 to 99, copying starts at stored row 380 and the output is bottom-up too.
    const int64_t first = mode == 0 ? H - 1 - y2 : y1;
    const auto* src = reinterpret_cast<const uint32_t*>(full);
    auto* dst = reinterpret_cast<uint32_t*>(buffer);
    for (int64_t row = 0; row < ch; ++row) {
        const int64_t sr = first + row;
        uint32_t* out = dst + static_cast<size_t>(row * cw);
        for (int64_t c = 0; c < cw; ++c) {
            const int64_t sc = x1 + c;
            // Parts of the crop outside the frame get a fixed fill, so all cw * ch output pixels
            // are written, packed without row padding.
            out[c] = sr >= 0 && sr < H && sc >= 0 && sc < W ? src[static_cast<size_t>(sr * W + sc)] : 0xff000000u;
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Pause, re-target and hand-over

void CAviFile::SetPlayEnv(CQue* frameQue, CRingBuf* pcmRing, double clipStart, double clipEnd)
{
    m_PlayVideoQue = frameQue;
    m_PlayAudioRingBuf = pcmRing;
    m_StartSec = clipStart;
    m_EndSec = clipEnd;
    m_DecodeEndOfFileVideo = 0;
    m_DecodeEndOfFileAudio = 0;
    // Last: the thread goes on only once everything above is in place.
    if (m_DecodePause.load()) EndDecodePause();
}

void CAviFile::EndDecodePause()
{
    {
        // Clearing the flag under the lock keeps a waiter from testing it, missing the notify and
        // then sleeping on.
        std::lock_guard<std::mutex> lock(m_FollowUpLock);
        m_DecodePause = 0;
    }
    m_FollowUpWake.notify_all();
}

int32_t CAviFile::SetDecodePause(int32_t pause)
{
    const uint32_t want = pause ? 1 : 0;
    if (m_DecodePause.load() == want) return 1;
    if (!want) {
        EndDecodePause();
        return 1;
    }
    std::unique_lock<std::mutex> lock(m_FollowUpLock);
    // Raised before m_DecodePause, so a thread that sees the pause also finds the request it has
    // to acknowledge.
    m_DecodePauseReq = 1;
    m_DecodePause = 1;
    ++m_PauseWaitCount;
    // The decode thread clears the request at its next pass and says so on
    // m_FollowUpWake; one that does not within a second is reported.
    const bool acknowledged = m_FollowUpWake.wait_for(lock, std::chrono::seconds(1),
                                                      [this] { return m_DecodePauseReq.load() == 0; });
    // After a timeout m_DecodePause is still 1, so the caller has to end the pause in this case as
    // well.
    return acknowledged ? 1 : 0;
}

void CAviFile::HandOver(CQue* frameQue, CRingBuf* pcmRing)
{
    // The moves read the old targets and so come before the pointers change; the thread is
    // released only after both. It has to be paused on entry, as no lock is held here.
    MoveVideoQue(m_PlayVideoQue, frameQue, m_StartSec);
    MoveRingContent(m_PlayAudioRingBuf, pcmRing);
    m_PlayVideoQue = frameQue;
    m_PlayAudioRingBuf = pcmRing;
    EndDecodePause();
}

int64_t CAviFile::DecodeRingTarget(int64_t sourceHalfSecond) const
{
    if (!m_ClipForm) return sourceHalfSecond;
    if (m_OutFreq <= 0 || m_OutCh <= 0 || m_OutBits <= 0) return 128;
    // Two seconds of output in bytes: 44100 Hz, 2 channels and 16 bits give 44100 * 2 * 2 * 2 =
    // 352800. The first cast makes the product 64-bit.
    return int64_t(m_OutFreq) * m_OutCh * (m_OutBits / 8) * 2;
}
