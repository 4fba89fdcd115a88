#include "ZemFrontEnd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Adpcm.h"
#include "AviFile.h"
#include "FrontEndFile.h"
#include "FrontEndFrame.h"
#include "Que.h"
#include "RingBuf.h"
#include "Wave.h"
#include "winport.h"

// The decode thread of CAviFile is built apart from the container and the
// frame codecs. It is reached through small templates that compile to "not
// available" while its members are missing, so these verbs work with
// whatever part of CAviFile is linked and pick the thread up when it lands.
namespace {

template <class F>
int32_t CallStartPlay(F& f, CQue* que, CRingBuf* ring, int32_t outMode, int32_t rate, int32_t ch, int32_t bits)
{
    if constexpr (requires { f.StartPlay(que, ring, 0, outMode, rate, ch, bits, 0, 0.0); })
        return static_cast<int32_t>(f.StartPlay(que, ring, 0, outMode, rate, ch, bits, 0, 0.0));
    else
        return 0;
}

template <class F>
void CallStopPlay(F& f)
{
    if constexpr (requires { f.StopPlay(); }) f.StopPlay();
}

template <class F>
constexpr bool HasPlay()
{
    return requires(F & f, CQue * q, CRingBuf * r) { f.StartPlay(q, r, 0, 0, 0, 0, 0, 0, 0.0); };
}

template <class F>
int32_t EndOfFileVideo(const F& f)
{
    if constexpr (requires { f.m_DecodeEndOfFileVideo; })
        return f.m_DecodeEndOfFileVideo ? 1 : 0;
    else
        return 1;
}

template <class F>
int32_t EndOfFileAudio(const F& f)
{
    if constexpr (requires { f.m_DecodeEndOfFileAudio; })
        return f.m_DecodeEndOfFileAudio ? 1 : 0;
    else
        return 1;
}

// A decoded frame record of the decode thread: cx, cy, size, time and
// padding in the first 32 bytes, then the pixels.
constexpr size_t kQueHeader = 32;
constexpr int32_t kRingBytes = 192000;

// CAviFile output mode for each front-end decoding mode, and input mode for
// each encoding mode.
int32_t DecodeModeToAvi(int32_t mode)
{
    switch (mode) {
    case 0: return 3;
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    default: return 255;
    }
}

int32_t EncodeModeToAvi(int32_t mode)
{
    switch (mode) {
    case 0: return 4;
    case 1: return 1;
    case 4: return 0;
    default: return 2;  // 2, 3 and anything else: YV12A
    }
}

bool IsAdpcmFormat(const uint8_t* fmt, uint32_t len)
{
    return fmt && len >= 40 && (fmt[0] | (fmt[1] << 8)) == 0xFFFE && std::memcmp(fmt + 24, kZemAdpcmGuid, 16) == 0;
}

}  // namespace

// Every field is the caller's thread's; the file's decode thread only fills
// the queue and the ring, which have their own locks.
struct tagZEMReadObj {
    CAviFile file;
    CRingBuf* ring = nullptr;
    CQue* que = nullptr;
    double videoSec = 0;
    double audioSec = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    int32_t block = 0;
    int32_t mode = 0;
    bool decoding = false;
};

struct tagZEMWriteObj {
    CAviFile file;
    int32_t frameNo = 0;
    int32_t keyint = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    int32_t srcRate = 0;
    int32_t srcChannels = 0;
    int32_t mode = 0;
};

int32_t ZemFrontEndHasDecoder() { return HasPlay<CAviFile>() ? 1 : 0; }

int32_t ZemCodecFromFourCC(uint32_t fcc)
{
    static const int32_t kCodec[8] = {1, 0, 2, 3, 5, 4, 6, 7};
    const uint32_t base = 'Z' | ('E' << 8) | ('M' << 16);
    if ((fcc & 0xFFFFFF) != base) return -2;
    const uint32_t digit = (fcc >> 24) - '0';
    return digit < 8 ? kCodec[digit] : -2;
}

tagZEMReadObj* ZEM_ReadOpen(const char* path)
{
    if (!FrontEndIsPlainFile(path)) return nullptr;
    auto* h = new (std::nothrow) tagZEMReadObj;
    if (!h) return nullptr;
    if (h->file.ReadOpen(path, 0, 0, 0) != CAviFile::kOpenOk) {
        h->file.Close();
        delete h;
        return nullptr;
    }
    return h;
}

int32_t ZEM_GetVideoParam(tagZEMReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps)
{
    const BITMAPINFOHEADER* bi = h->file.m_BitmapInfoHeader;
    if (!bi) return -1;
    const int32_t c = ZemCodecFromFourCC(bi->biCompression);
    if (c < 0) return -2;
    if (codec) *codec = static_cast<uint32_t>(c);
    if (width) *width = static_cast<uint32_t>(std::abs(static_cast<int64_t>(bi->biWidth)));
    if (height) *height = static_cast<uint32_t>(std::abs(static_cast<int64_t>(bi->biHeight)));
    if (fps) *fps = h->file.m_MicroSecPerFrame > 0 ? 1000000.0 / h->file.m_MicroSecPerFrame : 0.0;
    return 0;
}

int32_t ZEM_GetAudioParam(tagZEMReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits)
{
    const uint8_t* fmt = h->file.m_WaveFormatEx;
    if (!fmt || h->file.m_AudioStrNo < 0) return -1;
    WAVEFORMATEX wf;
    std::memcpy(&wf, fmt, sizeof(wf));
    if (rate) *rate = wf.nSamplesPerSec;
    if (channels) *channels = wf.nChannels;
    if (bits) *bits = IsAdpcmFormat(fmt, h->file.m_WaveFormatExLen) ? 4 : wf.wBitsPerSample;
    return 0;
}

double ZEM_GetAllSec(tagZEMReadObj* h) { return h->file.GetAllSec(); }

int32_t ZEM_ReadSeek(tagZEMReadObj* h, double seconds)
{
    h->file.SeekTo(seconds);
    h->videoSec = seconds;
    h->audioSec = seconds;
    return 1;
}

int32_t ZEM_GetVideoFramePos(tagZEMReadObj* h) { return h->file.m_VideoPlayIndexNo; }
int32_t ZEM_GetVideoFrameNum(tagZEMReadObj* h) { return h->file.m_VideoFrameNum; }

int32_t ZEM_StartDecode(tagZEMReadObj* h, int32_t rate, int32_t channels, int32_t bits, int32_t block, int32_t mode)
{
    if (h->decoding || !ZemFrontEndHasDecoder()) return 0;
    // Negative values take the source's (ZE-ADPCM is announced as 16-bit);
    // the handle keeps the real ones for its sound clock.
    WAVEFORMATEX wf{};
    if (h->file.m_WaveFormatEx) std::memcpy(&wf, h->file.m_WaveFormatEx, sizeof(wf));
    h->rate = rate < 0 ? static_cast<int32_t>(wf.nSamplesPerSec) : rate;
    h->channels = channels < 0 ? wf.nChannels : channels;
    h->bits = bits < 0 ? wf.wBitsPerSample : (bits == 4 ? 16 : bits);
    h->block = block;
    h->mode = mode;
    h->que = new CQue;
    h->ring = new CRingBuf;
    h->ring->AllocBuf(kRingBytes);
    const int32_t r = CallStartPlay(h->file, h->que, h->ring, DecodeModeToAvi(mode), rate, channels,
                                    bits == 4 ? 16 : bits);
    h->decoding = r != 0;
    if (!h->decoding) {
        // No thread will fill them (its start failed): both streams report
        // their end, and a later start makes new ones.
        delete h->que;
        delete h->ring;
        h->que = nullptr;
        h->ring = nullptr;
    }
    return r;
}

void ZEM_GetDecodeStat(tagZEMReadObj* h, uint8_t* videoEnd, uint8_t* audioEnd, double* videoSec, double* audioSec)
{
    // Without a running decode thread nothing more will come: both ended.
    // The thread marks the end of the file after it has queued the last
    // picture or sound, so the mark is read before the queue and the ring
    // are: a last piece queued between the two looks is then seen.
    const bool noSound = !h->file.m_WaveFormatEx || h->file.m_AudioStrNo < 0;
    const bool soundAtEof = EndOfFileAudio(h->file) != 0;
    const bool pictureAtEof = EndOfFileVideo(h->file) != 0;
    const bool drained = !h->ring || h->ring->GetValidSize() < h->block;
    const bool soundEnd = !h->decoding || noSound || (drained && soundAtEof);
    if (videoEnd) {
        const bool empty = !h->que || h->que->GetContentNum() == 0;
        bool end = !h->decoding || (empty && pictureAtEof);
        // Decoding sound only, the thread never walks the pictures: they
        // end with the sound.
        if (DecodeModeToAvi(h->mode) == 255) end = soundEnd;
        *videoEnd = end ? 1 : 0;
    }
    if (audioEnd) *audioEnd = soundEnd ? 1 : 0;
    if (videoSec) *videoSec = h->videoSec;
    if (audioSec) *audioSec = h->audioSec;
}

int32_t ZEM_GetVideo(tagZEMReadObj* h, void* frame)
{
    if (!h->que || h->que->GetContentNum() == 0) return 0;
    auto* rec = static_cast<uint8_t*>(h->que->GetContent(0));
    if (!rec) return 0;
    int32_t cx, cy;
    std::memcpy(&cx, rec, 4);
    std::memcpy(&cy, rec + 4, 4);
    // The record always holds cx x cy x 4 bytes; the caller's buffer holds
    // one frame of its mode, which for 4:2:0 is smaller.
    const int64_t have = static_cast<int64_t>(std::max(cx, 0)) * std::max(cy, 0) * 4;
    const int64_t want = MovFrameBytes(h->mode, std::max(cx, 0), std::max(cy, 0));
    std::memcpy(frame, rec + kQueHeader, static_cast<size_t>(std::min(have, want)));
    _aligned_free(rec);
    if (h->file.m_MicroSecPerFrame > 0) h->videoSec += h->file.m_MicroSecPerFrame / 1000000.0;
    return 1;
}

int32_t ZEM_GetAudio(tagZEMReadObj* h, void* data, int32_t len)
{
    if (!h->ring || len <= 0 || h->ring->GetValidSize() < len) return 0;
    h->ring->Read(static_cast<uint8_t*>(data), len, 0);
    const double bytesPerSec = static_cast<double>(h->channels) * h->rate * h->bits / 8;
    if (bytesPerSec > 0) h->audioSec += len / bytesPerSec;
    return 1;
}

int32_t ZEM_GetAudioUpTo(tagZEMReadObj* h, void* data, int32_t len)
{
    if (!h->ring || len <= 0) return 0;
    // The end mark first: the thread sets it after its last piece.
    const bool atEof = !h->decoding || EndOfFileAudio(h->file) != 0;
    const int32_t n = std::min(h->ring->GetValidSize(), len);
    if (n <= 0 || (n < len && !atEof)) return 0;
    h->ring->Read(static_cast<uint8_t*>(data), n, 0);
    const double bytesPerSec = static_cast<double>(h->channels) * h->rate * h->bits / 8;
    if (bytesPerSec > 0) h->audioSec += n / bytesPerSec;
    return n;
}

void ZEM_StopDecode(tagZEMReadObj*) {}

void ZEM_ReadClose(tagZEMReadObj* h)
{
    if (!h) return;
    if (h->decoding) CallStopPlay(h->file);
    h->file.Close();
    if (h->que) {
        while (h->que->GetContentNum() > 0) {
            void* rec = h->que->GetContent(0);
            if (rec) _aligned_free(rec);
        }
        delete h->que;
    }
    delete h->ring;
    delete h;
}

void ZEM_SetOutputMode(tagZEMReadObj* h, int32_t mode) { h->file.SetOutputMode(mode); }

void ZEM_SeekDirect(tagZEMReadObj* h, int32_t which, int32_t index)
{
    if (which)
        h->file.m_AudioPlayIndexNo = index;
    else
        h->file.m_VideoPlayIndexNo = index;
}

int32_t ZEM_GetVideoDirect(tagZEMReadObj* h, void* frame)
{
    return h->file.GetVideoFrame32(static_cast<uint8_t*>(frame)) ? 1 : 0;
}

int32_t ZEM_GetDataIndex(tagZEMReadObj* h, int32_t stream, int32_t index, int64_t* position, uint32_t* size)
{
    return h->file.GetDataIndex(stream, index, position, size) ? 1 : 0;
}

int32_t ZEM_GetFileData(tagZEMReadObj* h, int64_t position, uint32_t size, void* buffer)
{
    return h->file.GetFileData(position, size, static_cast<uint8_t*>(buffer)) ? 1 : 0;
}

tagZEMWriteObj* ZEM_WriteOpen(const char* path, int32_t width, int32_t height, int32_t codec, int32_t quality,
                              int32_t keyint, int32_t rate, int32_t channels, int32_t bits, double fps, int32_t writers)
{
    if (!path) return nullptr;
    auto* h = new (std::nothrow) tagZEMWriteObj;
    if (!h) return nullptr;
    const int32_t adpcm = bits == 4 ? 1 : 0;
    const int32_t pcmBits = adpcm ? 16 : bits;
    h->file.SetHuffmanWriteThreadWish(writers);
    if (!h->file.WriteOpenZEM(path, width, height, fps, codec, quality, rate, channels, pcmBits, adpcm, 0, 0)) {
        h->file.Close();
        delete h;
        return nullptr;
    }
    // The return of ZEM_WriteVideo does not tell key frames, so the DCT
    // transform or the conversion may run beside the caller's next picture.
    // A writer of a few pictures keeps them on the caller: the stage's
    // picture copies would cost more memory than the overlap saves time.
    if (writers <= 0) h->file.StartTransformStage();
    h->keyint = keyint >= 1 ? keyint : 1;
    h->width = width;
    h->height = height;
    h->rate = rate;
    h->channels = channels;
    h->bits = pcmBits;
    return h;
}

int32_t ZEM_GetAudioBlockLen(tagZEMWriteObj* h)
{
    return (1 << CWave::GetFFTFrameSizeInPower(h->rate)) * h->channels * 2;
}

void ZEM_StartEncode(tagZEMWriteObj* h, int32_t mode)
{
    // The converting buffer of other layouts is never written to by the
    // encoder path, so none is kept.
    h->mode = mode;
    h->file.SetInputMode(EncodeModeToAvi(mode));
}

void ZEM_SetSourceAudioProp(tagZEMWriteObj* h, int32_t rate, int32_t channels)
{
    h->srcRate = rate;
    h->srcChannels = channels;
}

int32_t ZEM_WriteVideo(tagZEMWriteObj* h, const void* pixels)
{
    h->file.WriteZEMVideo(pixels, h->frameNo % h->keyint == 0 ? 1 : 0);
    ++h->frameNo;
    return 1;
}

int32_t ZEM_WriteAudio(tagZEMWriteObj* h, const void* data, int32_t len)
{
    h->file.WriteZEMAudio(data, len);
    return 1;
}

int32_t ZEM_WriteStream(tagZEMWriteObj* h, int32_t stream, int32_t key, uint32_t size, const void* data)
{
    // Pictures given to ZEM_WriteVideo may still be with the encoder's write
    // threads: let them reach the file first, so a ready chunk never lands
    // ahead of the frames before it.
    h->file.WaitHuffmanWriteIdle();
    return h->file.WriteStream(stream, key, size, data) & 1;
}

int32_t ZEM_WriteClose(tagZEMWriteObj* h)
{
    if (!h) return 0;
    const int32_t ok = h->file.CloseZEM() == 0 ? 1 : 0;
    delete h;
    return ok;
}
