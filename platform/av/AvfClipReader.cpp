// The editor's clip-window reader over the platform reader's decoding seam
// (AvfInternal.h): the handle keeps one platform reader for its decode
// thread and makes short-lived copies for single pictures and levels.

#include "AvfClipReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <vector>

#include "AvfInternal.h"
#include "AvfMovie.h"
#include "BmpUtil.h"
#include "VideoQue.h"
#include "Wave.h"
#include "winport.h"

namespace {
constexpr int64_t kMaxCrop = 16384;
constexpr int32_t kSoundBuf = 192000;
constexpr int32_t kFramesQueued = 3;
constexpr uint32_t kRingWriteMs = 100000;
constexpr uint32_t kBlack = 0xff000000u;
constexpr int32_t kModeYV12A = 5;
}  // namespace

struct tagAVFClipReadObj {
    tagAVFReadObj* m_Src = nullptr;  // the decode thread's reader
    std::atomic<double> m_StartSec{0};
    std::atomic<double> m_EndSec{0};
    double m_AllSec = 0;
    int32_t m_VideoTrackNum = 0;
    int32_t m_Width = 0, m_Height = 0;
    int32_t m_RawWidth = 0, m_RawHeight = 0;
    double m_FrameRate = 0;
    int32_t m_Rotation = 0;
    int32_t m_OutputMode = 0;
    int32_t m_AudioTrackNum = 0;
    int32_t m_Freq = 0, m_Channels = 0;
    int32_t m_NativeChannels = 0, m_NativeBits = 0;
    int32_t m_OutFreq = 0, m_OutCh = 0, m_OutBits = 16;
    std::atomic<uint8_t> m_InDecode{0};
    std::atomic<uint8_t> m_StopReq{0};
    // The decode thread (joinable), the caller's thread only: joined by
    // AVF_StopPlay, also after it ended on its own.
    HANDLE m_Thread = nullptr;
    std::atomic<CQue*> m_PlayVideoQue{nullptr};
    std::atomic<CRingBuf*> m_PlayAudioRingBuf{nullptr};
    std::atomic<double> m_CurVideoSec{0};
    std::atomic<double> m_CurAudioSec{0};
    // Set by the decode thread once the sound has no more to give (its
    // position alone may pass the window while it decodes on).
    std::atomic<uint8_t> m_SoundEnded{0};
    int32_t m_Realtime = 0;
    int32_t m_Trimming = 0;
    int32_t m_TrimmingStartPoint[2] = {0, 0};
    int32_t m_TrimmingEndPoint[2] = {0, 0};
    // Single pictures (AVF_GetVideoFrame), guarded by m_Mutex: a reader of
    // their own, kept open between calls so a later picture can be decoded
    // on from the last one, and the last picture with the file times it
    // answers for, [m_FrameCacheFrom, m_FrameCacheEnd).
    tagAVFReadObj* m_Grab = nullptr;
    std::vector<uint32_t> m_FrameCache;
    double m_FrameCacheFrom = 0;
    double m_FrameCacheEnd = -1;  // below m_FrameCacheFrom: none
    // Guards the single-picture members (m_Grab and m_FrameCache* above,
    // m_GrabStarts below) and the source's picture decoder while the decode
    // thread reads a picture (ReadNextVideo).
    std::mutex m_Mutex;
    // A pause of the decode thread: m_DecodePause asks for it and holds it,
    // m_DecodePauseReq is cleared by the thread once it has paused. Both are
    // changed under m_PauseLock, with m_PauseChanged notified, while the
    // thread runs (it and the caller waiting for its pause wait on it); the
    // stop request is set under it too.
    std::atomic<uint8_t> m_DecodePauseReq{0};
    std::atomic<uint8_t> m_DecodePause{0};
    std::mutex m_PauseLock;  // guards the pause flags' and the stop request's changes (above)
    std::condition_variable m_PauseChanged;
    // The sound ring the decode thread waits on for room, while it waits
    // (set before the stop request is looked at, so a stop that follows
    // finds it and wakes it).
    std::atomic<CRingBuf*> m_RoomWaitRing{nullptr};
    WAVEFORMATEX m_WaveFormatEx{};
    std::atomic<double> m_AudioBufRatio{1.0};

    bool m_DecodersOpen = false;       // the caller's thread, while no thread runs
    int32_t m_DecodeThreads = 0;       // of each picture decoder (AVF_SetDecodeShare); 0 = automatic
    std::vector<uint8_t> m_Picture;    // the decode thread's picture before crop
    std::atomic<uint32_t> m_Grabs{0};  // pictures decoded for AVF_GetVideoFrame
    uint32_t m_GrabStarts = 0;         // key-frame starts of the single-picture readers closed so far

    // File time of a clip time: the start counts only when above 0.
    double FileTime(double clipSec) const
    {
        const double s = m_StartSec;
        return s > 0 ? s + clipSec : clipSec;
    }
    double ClipTime(double fileSec) const
    {
        const double s = m_StartSec;
        return s > 0 ? fileSec - s : fileSec;
    }
};

namespace {

// Where a stream's position goes at its end: the clip end, or for a reader
// without one the window's length (which the consumers' end tests reach).
double EndPosition(tagAVFClipReadObj* h)
{
    const double end = h->m_EndSec;
    return end > 0 ? end : AVF_GetAllSec(h);
}

// A picture of W x H rotated RGB32 (top-down) into out: the crop (0xff000000
// outside the picture) or the whole, rows top-down or, bottomUp, reversed.
void PlacePicture(const tagAVFClipReadObj* h, const uint32_t* pic, uint32_t* out, bool bottomUp)
{
    const int64_t W = h->m_Width, H = h->m_Height;
    int64_t x1 = 0, y1 = 0, x2 = W - 1, y2 = H - 1;
    if (h->m_Trimming) {
        x1 = h->m_TrimmingStartPoint[0];
        y1 = h->m_TrimmingStartPoint[1];
        x2 = h->m_TrimmingEndPoint[0];
        y2 = h->m_TrimmingEndPoint[1];
    }
    const int64_t cw = x2 - x1 + 1;
    // The columns of the crop inside the picture, [in0, in1): copied as one
    // run per row (the preview takes a whole picture this way at every
    // progress tick of an export); only the crop's overhang is filled.
    const int64_t in0 = std::clamp<int64_t>(-x1, 0, cw);
    const int64_t in1 = std::clamp<int64_t>(W - x1, 0, cw);
    for (int64_t y = y1; y <= y2; ++y) {
        uint32_t* row = out + (bottomUp ? y2 - y : y - y1) * cw;
        if (y < 0 || y >= H || in0 >= in1) {
            std::fill(row, row + cw, kBlack);
            continue;
        }
        std::fill(row, row + in0, kBlack);
        std::memcpy(row + in0, pic + y * W + x1 + in0, static_cast<size_t>(in1 - in0) * sizeof(uint32_t));
        std::fill(row + in1, row + cw, kBlack);
    }
}

// Frees the single pictures' reader (its decoder holds several pictures);
// the last picture stays cached. Under m_Mutex, or while no thread runs.
void CloseGrabReader(tagAVFClipReadObj* h)
{
    if (!h->m_Grab) return;
    h->m_GrabStarts += avf::PictureTrackStarts(h->m_Grab);
    AVF_ReadClose(h->m_Grab);
    h->m_Grab = nullptr;
}

void RecordSize(const tagAVFClipReadObj* h, int32_t* cx, int32_t* cy)
{
    *cx = h->m_Width;
    *cy = h->m_Height;
    if (h->m_Trimming && (h->m_OutputMode == 0 || h->m_OutputMode == 4)) {
        *cx = h->m_TrimmingEndPoint[0] - h->m_TrimmingStartPoint[0] + 1;
        *cy = h->m_TrimmingEndPoint[1] - h->m_TrimmingStartPoint[1] + 1;
    }
}

// Next picture into rec's pixels in the output mode; false at the end.
bool ReadNextVideo(tagAVFClipReadObj* h, tagVideoQUE* rec, double* fileSec)
{
    std::lock_guard<std::mutex> lock(h->m_Mutex);
    const int32_t mode = h->m_OutputMode;
    // Whole top-down pictures and the decoder's own 4:2:0 need no copy:
    // straight into the record.
    if ((mode == 0 && !h->m_Trimming) || mode == kModeYV12A)
        return avf::DecodePicture(h->m_Src, rec->Pixels(), fileSec) != 0;
    const bool rgb = mode == 0 || mode == 3 || mode == 4;
    const size_t bytes = static_cast<size_t>(AvfFrameBytes(rgb ? 0 : 3, h->m_Width, h->m_Height));
    if (h->m_Picture.size() < bytes + 64) h->m_Picture.resize(bytes + 64);
    if (!avf::DecodePicture(h->m_Src, h->m_Picture.data(), fileSec)) return false;
    if (mode == 0 || mode == 4) {
        PlacePicture(h, reinterpret_cast<const uint32_t*>(h->m_Picture.data()),
                     reinterpret_cast<uint32_t*>(rec->Pixels()), mode == 4);
    } else if (mode != 3) {
        const size_t luma = static_cast<size_t>(h->m_Width) * h->m_Height;
        const size_t quarter = static_cast<size_t>(h->m_Width / 2) * (h->m_Height / 2);
        uint8_t* out = rec->Pixels();
        CBmpUtil::YV12AtoYV12(h->m_Picture.data(), out, out + luma, out + luma + quarter, h->m_Width, h->m_Height,
                              h->m_Width, h->m_Height, 0);
    }
    return true;
}

// Writes all bytes, waiting for room up to the time-out; a stop cuts it short.
void WriteSound(tagAVFClipReadObj* h, CRingBuf* ring, const uint8_t* data, int32_t n)
{
    const uint32_t t0 = GetTickCount();
    while (n > 0 && !h->m_StopReq.load() && GetTickCount() - t0 < kRingWriteMs) {
        const int32_t stored = ring->GetValidSize();
        const int32_t k = std::min(n, ring->GetFreeSize());
        if (k > 0 && ring->Write(data, k, 0)) {
            data += k;
            n -= k;
        } else {
            // Full: waits for the player to take some. The ring waited on
            // is noted for a stop to wake: a hand-over may have given the
            // handle another ring (or none) meanwhile.
            constexpr uint32_t kRoomWaitMs = 100;
            h->m_RoomWaitRing = ring;
            ring->WaitUntil([stored](int32_t now) { return now < stored; }, kRoomWaitMs,
                            [h] { return h->m_StopReq.load() != 0; });
            h->m_RoomWaitRing = nullptr;
        }
    }
}

// Lets a paused decode thread go on.
void ResumeDecode(tagAVFClipReadObj* h)
{
    {
        std::lock_guard<std::mutex> lock(h->m_PauseLock);
        h->m_DecodePause = 0;
    }
    h->m_PauseChanged.notify_all();
}

void* DecodeThread(void* arg)
{
    auto* h = static_cast<tagAVFClipReadObj*>(arg);
    const uint32_t t0 = GetTickCount();
    const int64_t readAhead = h->m_OutFreq > 0
                                  ? 2 * (int64_t(1) << CWave::GetFFTFrameSizeInPower(h->m_OutFreq * h->m_OutCh * 2))
                                  : 0;
    std::vector<uint8_t> sound(kSoundBuf);
    const double p0 = h->m_CurVideoSec;
    int32_t lastBlock = 0;
    bool soundEnded = false, pictureEnded = false;
    tagVideoQUE* held = nullptr;  // read, not yet due
    double lastClip = p0;         // clip time of the last picture read
    while (!h->m_StopReq.load()) {
        if (h->m_DecodePause.load()) {
            std::unique_lock<std::mutex> lock(h->m_PauseLock);
            if (h->m_DecodePauseReq.load()) {
                h->m_DecodePauseReq = 0;
                h->m_PauseChanged.notify_all();
            }
            // A new pause request also ends the wait: a resume and the next
            // pause can both come before this thread runs again, and the
            // second must still be acknowledged.
            h->m_PauseChanged.wait(lock, [h] {
                return !h->m_DecodePause.load() || h->m_DecodePauseReq.load() || h->m_StopReq.load();
            });
            continue;
        }
        bool busy = false;
        CRingBuf* ring = h->m_PlayAudioRingBuf;
        CQue* que = h->m_PlayVideoQue;
        if (ring && h->m_OutFreq > 0 && !soundEnded &&
            ring->GetValidSize() < h->m_AudioBufRatio * static_cast<double>(readAhead) &&
            ring->GetFreeSize() > lastBlock) {
            double sec = 0;
            const int32_t cap = static_cast<int32_t>(std::clamp<int64_t>(readAhead, 4096, kSoundBuf));
            const int32_t n = avf::DecodeSound(h->m_Src, sound.data(), cap, &sec);
            if (n > 0) {
                WriteSound(h, ring, sound.data(), n);
                lastBlock = n;
                h->m_CurAudioSec = h->ClipTime(sec);
                busy = true;
            } else if (n < 0) {
                soundEnded = true;
                h->m_CurAudioSec = EndPosition(h);
                h->m_SoundEnded = 1;
            }
        }
        if (que && !pictureEnded) {
            const double e = (GetTickCount() - t0) / 1000.0;
            if (held && (!h->m_Realtime || e + 0.03 > lastClip - p0)) {
                // The consumer may free a record as soon as it is queued.
                h->m_CurVideoSec = held->time;
                que->SetContent(held);
                held = nullptr;
                busy = true;
            }
            const bool due = !h->m_Realtime || e > lastClip - p0;
            if (!held && due && que->GetContentNum() < kFramesQueued) {
                int32_t cx = 0, cy = 0;
                RecordSize(h, &cx, &cy);
                tagVideoQUE* rec = AllocVideoQue(cx, cy, static_cast<size_t>(cx) * cy * 4 + 64);
                double fileSec = 0;
                if (rec && ReadNextVideo(h, rec, &fileSec)) {
                    rec->size = cx * cy * 4;
                    rec->time = h->ClipTime(fileSec);
                    lastClip = rec->time;
                    if (h->m_Realtime && rec->time - p0 > e + 0.03) {
                        held = rec;
                    } else {
                        h->m_CurVideoSec = rec->time;
                        que->SetContent(rec);
                    }
                    busy = true;
                } else {
                    if (rec) FreeVideoQue(rec);
                    pictureEnded = true;
                    h->m_CurVideoSec = EndPosition(h);
                }
            }
        }
        if (!busy) Sleep(1);
    }
    if (held) FreeVideoQue(held);
    h->m_InDecode = 0;
    return nullptr;
}

}  // namespace

namespace {

// Frame records are allocated by the decode thread and freed by the
// consumer, one per picture (8 MB at 1080p). Above the allocator's mapping
// threshold every record would be fresh pages from the system, which costs
// more than decoding the picture; kept in the heap they are reused.
void KeepLargeRecordsInHeap()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    });
}

}  // namespace

tagAVFClipReadObj* AVF_ReadOpen(const char* path, double clipStart, double clipEnd, int32_t rotationMode)
{
    KeepLargeRecordsInHeap();
    tagAVFReadObj* src = AVF_ReadOpen(path, rotationMode);
    if (!src) return nullptr;
    auto* h = new tagAVFClipReadObj;
    h->m_Src = src;
    h->m_StartSec = std::isfinite(clipStart) ? clipStart : 0.0;
    h->m_EndSec = std::isfinite(clipEnd) ? clipEnd : 0.0;
    h->m_AllSec = AVF_GetAllSec(src);
    uint32_t codec = 0, w = 0, hh = 0, rate = 0, ch = 0, bits = 0;
    if (AVF_GetVideoParam(src, &codec, &w, &hh, &h->m_FrameRate) == 0) {
        h->m_VideoTrackNum = 1;
        h->m_Width = static_cast<int32_t>(w);
        h->m_Height = static_cast<int32_t>(hh);
        avf::ReaderGeometry(src, &h->m_Rotation, &h->m_RawWidth, &h->m_RawHeight);
    }
    if (AVF_GetAudioParam_Native(src, &rate, &ch, &bits) == 0) {
        h->m_AudioTrackNum = 1;
        h->m_Freq = static_cast<int32_t>(rate);
        h->m_NativeChannels = static_cast<int32_t>(ch);
        h->m_NativeBits = static_cast<int32_t>(bits);
        h->m_Channels = std::min<int32_t>(h->m_NativeChannels, 2);
        WAVEFORMATEX& f = h->m_WaveFormatEx;
        f.wFormatTag = 1;
        f.nChannels = static_cast<uint16_t>(h->m_Channels);
        f.nSamplesPerSec = static_cast<uint32_t>(h->m_Freq);
        f.wBitsPerSample = 16;
        f.nBlockAlign = static_cast<uint16_t>(h->m_Channels * 2);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    }
    AVF_ReadSeek(h, 0);
    return h;
}

int32_t AVF_ReadSeek(tagAVFClipReadObj* h, double seconds)
{
    if (!h) return 0;
    if (!std::isfinite(seconds)) seconds = 0;
    h->m_CurVideoSec = seconds;
    h->m_CurAudioSec = seconds;
    if (h->m_DecodersOpen) {
        avf::CloseDecoders(h->m_Src);
        h->m_DecodersOpen = false;
    }
    AVF_ReadSeek(h->m_Src, h->FileTime(seconds));
    return 1;
}

int32_t AVF_GetVideoParam(tagAVFClipReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps)
{
    return h ? AVF_GetVideoParam(h->m_Src, codec, width, height, fps) : -1;
}

int32_t AVF_GetAudioParam(tagAVFClipReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits)
{
    return h ? AVF_GetAudioParam(h->m_Src, rate, channels, bits) : -1;
}

int32_t AVF_GetAudioParam_Native(tagAVFClipReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits)
{
    return h ? AVF_GetAudioParam_Native(h->m_Src, rate, channels, bits) : -1;
}

const WAVEFORMATEX* AVF_GetWaveFormat(tagAVFClipReadObj* h)
{
    return h && h->m_AudioTrackNum > 0 ? &h->m_WaveFormatEx : nullptr;
}

double AVF_GetAllSec(tagAVFClipReadObj* h)
{
    if (!h) return 0;
    const double s = h->m_StartSec, e = h->m_EndSec;
    double len = s > 0 ? h->m_AllSec - s : h->m_AllSec;
    if (e > 0) len -= h->m_AllSec - e;
    return len;
}

double AVF_GetCurSec(tagAVFClipReadObj* h)
{
    if (!h) return 0;
    return h->m_VideoTrackNum > 0 ? h->m_CurVideoSec.load() : h->m_CurAudioSec.load();
}

double AVF_GetCurVideoSec(tagAVFClipReadObj* h) { return h ? h->m_CurVideoSec.load() : 0; }

double AVF_GetCurAudioSec(tagAVFClipReadObj* h) { return h ? h->m_CurAudioSec.load() : 0; }

int32_t AVF_GetSoundEnded(tagAVFClipReadObj* h) { return h && h->m_SoundEnded.load() ? 1 : 0; }

void AVF_SetTrimming(tagAVFClipReadObj* h, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!h) return;
    if (std::abs(int64_t(x2) - x1) + 1 > kMaxCrop || std::abs(int64_t(y2) - y1) + 1 > kMaxCrop) return;
    h->m_TrimmingStartPoint[0] = std::min(x1, x2);
    h->m_TrimmingStartPoint[1] = std::min(y1, y2);
    h->m_TrimmingEndPoint[0] = std::max(x1, x2);
    h->m_TrimmingEndPoint[1] = std::max(y1, y2);
    h->m_Trimming = 1;
}

void AVF_ResetTrimming(tagAVFClipReadObj* h)
{
    if (h) h->m_Trimming = 0;
}

int32_t AVF_StartDecode(tagAVFClipReadObj* h, CQue* que, CRingBuf* ring, int32_t realtime, int32_t mode, int32_t rate,
                        int32_t channels, int32_t bits, double ratio)
{
    if (!h) return 0;
    if (ratio > 0 && std::isfinite(ratio)) h->m_AudioBufRatio = ratio;
    if (h->m_InDecode.load()) {
        MoveVideoQue(h->m_PlayVideoQue, que, h->m_StartSec);
        MoveRingContent(h->m_PlayAudioRingBuf, ring);
        h->m_PlayVideoQue = que;
        h->m_PlayAudioRingBuf = ring;
        ResumeDecode(h);
        return 1;
    }
    if (h->m_Thread) {
        // Ended on its own (at the clip's end): joined before the next.
        CloseHandle(h->m_Thread);
        h->m_Thread = nullptr;
    }
    h->m_OutFreq = rate > 0 ? rate : h->m_Freq;
    h->m_OutCh = channels > 0 ? channels : h->m_Channels;
    h->m_OutBits = bits > 0 ? bits : 16;
    if (h->m_OutBits != 8 && h->m_OutBits != 16 && h->m_OutBits != 24 && h->m_OutBits != 32) h->m_OutBits = 16;
    h->m_OutCh = std::clamp(h->m_OutCh, 1, 8);
    h->m_OutFreq = std::min(h->m_OutFreq, 768000);
    h->m_Realtime = realtime;
    h->m_OutputMode = mode;
    const bool sound = ring && h->m_AudioTrackNum > 0 && h->m_OutFreq > 0;
    if (!sound) h->m_OutFreq = 0;
    const bool rgb = mode == 0 || mode == 3 || mode == 4;
    {
        std::lock_guard<std::mutex> lock(h->m_Mutex);
        CloseGrabReader(h);
    }
    if (h->m_DecodersOpen) avf::CloseDecoders(h->m_Src);
    avf::OpenDecoders(h->m_Src, h->m_OutFreq, h->m_OutCh, h->m_OutBits, que ? (rgb ? 0 : 3) : 255);
    h->m_DecodersOpen = true;
    h->m_AllSec = AVF_GetAllSec(h->m_Src);
    h->m_StopReq = 0;
    h->m_DecodePause = 0;
    h->m_DecodePauseReq = 0;
    h->m_SoundEnded = 0;
    h->m_PlayVideoQue = que;
    h->m_PlayAudioRingBuf = ring;
    h->m_InDecode = 1;
    h->m_Thread = CreateJoinableThread(DecodeThread, h);
    if (!h->m_Thread) {
        h->m_InDecode = 0;
        avf::SetLastError("cannot start the decode thread");
        return 0;
    }
    return 1;
}

void AVF_SetPlayEnv(tagAVFClipReadObj* h, CQue* que, CRingBuf* ring, double clipStart, double clipEnd)
{
    if (!h) return;
    h->m_PlayVideoQue = que;
    h->m_PlayAudioRingBuf = ring;
    h->m_StartSec = clipStart;
    h->m_EndSec = clipEnd;
    if (h->m_DecodePause.load()) ResumeDecode(h);
}

int32_t AVF_SetDecodePause(tagAVFClipReadObj* h, int32_t pause)
{
    if (!h) return 0;
    const uint8_t want = pause ? 1 : 0;
    if (h->m_DecodePause.load() == want) return 1;
    if (!want) {
        ResumeDecode(h);
        return 1;
    }
    // Waits up to a second for the thread to pause (one that has ended
    // never does).
    constexpr std::chrono::milliseconds kPauseWait{1000};
    std::unique_lock<std::mutex> lock(h->m_PauseLock);
    h->m_DecodePauseReq = 1;
    h->m_DecodePause = 1;
    return h->m_PauseChanged.wait_for(lock, kPauseWait, [h] { return !h->m_DecodePauseReq.load(); }) ? 1 : 0;
}

void AVF_StopPlay(tagAVFClipReadObj* h)
{
    if (!h) return;
    if (h->m_Thread) {
        {
            std::lock_guard<std::mutex> lock(h->m_PauseLock);
            h->m_StopReq = 1;
        }
        h->m_PauseChanged.notify_all();
        if (CRingBuf* ring = h->m_RoomWaitRing.load()) ring->Wake();
        CloseHandle(h->m_Thread);  // joins
        h->m_Thread = nullptr;
        h->m_StopReq = 0;
    }
    h->m_PlayVideoQue = nullptr;
    h->m_PlayAudioRingBuf = nullptr;
    AVF_ReadSeek(h, AVF_GetCurSec(h));
}

int32_t AVF_GetVideoFrame(tagAVFClipReadObj* h, uint32_t* out)
{
    if (!h || !out) return 0;
    std::lock_guard<std::mutex> lock(h->m_Mutex);
    if (h->m_VideoTrackNum <= 0) return 0;
    const double at = h->FileTime(h->m_CurVideoSec);
    // A later time within the same picture gets that picture again: a seek
    // there would drop what the first one dropped, and not this one.
    if (!(at >= h->m_FrameCacheFrom && at + avf::kDropSlack < h->m_FrameCacheEnd)) {
        h->m_FrameCacheEnd = -1;
        if (!h->m_Grab) {
            // A reader of its own, so the decode thread's reading is not moved.
            h->m_Grab = avf::CloneReader(h->m_Src);
            AVF_ReadSeek(h->m_Grab, at);
            if (!avf::OpenDecoders(h->m_Grab, 0, 0, 16, 0)) {
                CloseGrabReader(h);
                return 0;
            }
        }
        h->m_FrameCache.resize(static_cast<size_t>(h->m_Width) * h->m_Height + 16);
        double end = 0;
        if (!avf::DecodePictureAt(h->m_Grab, at, reinterpret_cast<uint8_t*>(h->m_FrameCache.data()), &end)) return 0;
        ++h->m_Grabs;
        h->m_FrameCacheFrom = at;
        h->m_FrameCacheEnd = end;
        // While the thread decodes, single pictures are rare: their decoder
        // is not kept beside the thread's.
        if (h->m_InDecode.load()) CloseGrabReader(h);
    }
    PlacePicture(h, h->m_FrameCache.data(), out, false);
    return 1;
}

bool AVF_GetCurAudioLevel(tagAVFClipReadObj* h, int32_t* left, int32_t* right)
{
    if (!h || h->m_AudioTrackNum <= 0) return false;
    tagAVFReadObj* rd = avf::CloneReader(h->m_Src);
    AVF_ReadSeek(rd, h->FileTime(h->m_CurVideoSec));
    std::vector<uint8_t> buf(8192);
    double sec = 0;
    int32_t n = -1;
    if (avf::OpenDecoders(rd, h->m_Freq, h->m_Channels, 16, 255))
        n = avf::DecodeSound(rd, buf.data(), static_cast<int32_t>(buf.size()), &sec);
    AVF_ReadClose(rd);
    if (n <= 0) return true;
    const int32_t ch = std::max(h->m_Channels, 1);
    int32_t peak[2] = {0, 0};
    for (int32_t i = 0; i + 1 < n; i += 2) {
        int16_t v = 0;
        std::memcpy(&v, buf.data() + i, 2);
        // -32768 has no positive twin: it is left out, so the level stays below 100.
        if (v == -32768) continue;
        const int32_t c = ch == 1 ? 0 : (i / 2) % ch;
        if (c < 2) peak[c] = std::max(peak[c], std::abs(static_cast<int32_t>(v)));
    }
    if (ch == 1) peak[1] = peak[0];
    if (left) *left = peak[0] * 100 >> 15;
    if (right) *right = peak[1] * 100 >> 15;
    return true;
}

void AVF_SetDecodeShare(tagAVFClipReadObj* h, int32_t sharers)
{
    if (!h) return;
    h->m_DecodeThreads = avf::DecodeThreadsForShare(sharers);
    avf::SetDecodeThreads(h->m_Src, h->m_DecodeThreads);
}

void AVF_ReadClose(tagAVFClipReadObj* h)
{
    if (!h) return;
    // A running thread would use what closing frees.
    AVF_StopPlay(h);
    CloseGrabReader(h);
    AVF_ReadClose(h->m_Src);
    delete h;
}

uint32_t AVF_GetFrameDecodeCount(tagAVFClipReadObj* h) { return h ? h->m_Grabs.load() : 0; }

uint32_t AVF_GetFrameSeekCount(tagAVFClipReadObj* h)
{
    if (!h) return 0;
    std::lock_guard<std::mutex> lock(h->m_Mutex);
    return h->m_GrabStarts + avf::PictureTrackStarts(h->m_Grab);
}

int32_t AVF_GetPictureDecodeThreads(tagAVFClipReadObj* h)
{
    return h && h->m_DecodersOpen ? avf::PictureDecodeThreads(h->m_Src) : 0;
}
