/*
 * Puts several movie readers and two movie writers behind two opaque handles, so callers use one
 * set of calls whatever the format. Opening a handle settles which inner reader or writer serves
 * it, and later calls branch on that stored choice and forward their arguments. Where a format has
 * no counterpart for a call, a fixed answer is given here instead. Reading goes from open through
 * start of decoding to polling for pictures and sound, then close; writing follows the same
 * pattern. Apart from the two close calls, functions that take a handle use it without a null
 * check.
 */
#include "MovFrontEnd.h"

#include <new>

#include "AvfMovie.h"
#include "FrameTime.h"
#include "GifFrontEnd.h"
#include "ZemFrontEnd.h"

// The kind and the one non-null pointer must always agree, because later calls pick the pointer by
// kind alone without testing it.
struct tagMOVReadObj {
    int32_t kind = kMovKindZem;
    tagZEMReadObj* zem = nullptr;
    tagAVFReadObj* avf = nullptr;
    tagGIFReadObj* gif = nullptr;
};

struct tagMOVWriteObj {
    int32_t platform = 0;  // 1: the platform writer (codec 255)
    tagZEMWriteObj* zem = nullptr;
    tagAVFWriteObj* avf = nullptr;
    uint32_t codec = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double fps = 0;
    // Sound format after defaults were filled in, not as the caller passed it, so a requested rate
    // of -1 is stored as 48000 or 44100.
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
};

tagMOVReadObj* MOV_ReadOpen(const char* path)
{
    if (!path) return nullptr;
    auto* h = new (std::nothrow) tagMOVReadObj;
    if (!h) return nullptr;
    // Each reader is tried only if those before it returned null, so their order decides who gets
    // a file that more than one would accept. Pointers of readers that failed or were not tried
    // stay null.
    if ((h->zem = ZEM_ReadOpen(path))) {
        h->kind = kMovKindZem;
    } else if ((h->avf = AVF_ReadOpen(path))) {
        h->kind = kMovKindPlatform;
    } else if ((h->gif = GIF_ReadOpen(path))) {
        h->kind = kMovKindGif;
    } else {
        // No inner reader is open at this point, so freeing the handle is the whole cleanup.
        delete h;
        return nullptr;
    }
    return h;
}

int32_t MOV_GetReadKind(tagMOVReadObj* h) { return h->kind; }

int32_t MOV_GetVideoParam(tagMOVReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps)
{
    switch (h->kind) {
    case kMovKindZem: return ZEM_GetVideoParam(h->zem, codec, width, height, fps);
    case kMovKindPlatform: return AVF_GetVideoParam(h->avf, codec, width, height, fps);
    default: return GIF_GetVideoParam(h->gif, codec, width, height, fps);
    }
}

int32_t MOV_GetAudioParam(tagMOVReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits)
{
    switch (h->kind) {
    case kMovKindZem: return ZEM_GetAudioParam(h->zem, rate, channels, bits);
    case kMovKindPlatform: return AVF_GetAudioParam(h->avf, rate, channels, bits);
    default: return -1;
    }
}

int32_t MOV_GetAudioParam_Native(tagMOVReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits)
{
    // Only the platform reader distinguishes native from delivered sound; ZEM gives the same
    // answer for both calls, and a GIF gives -1.
    if (h->kind == kMovKindPlatform) return AVF_GetAudioParam_Native(h->avf, rate, channels, bits);
    return MOV_GetAudioParam(h, rate, channels, bits);
}

double MOV_GetAllSec(tagMOVReadObj* h)
{
    switch (h->kind) {
    case kMovKindZem: return ZEM_GetAllSec(h->zem);
    case kMovKindPlatform: return AVF_GetAllSec(h->avf);
    case kMovKindGif: return GIF_GetAllSec(h->gif);
    default: return 0;
    }
}

int32_t MOV_ReadSeek(tagMOVReadObj* h, double seconds)
{
    switch (h->kind) {
    case kMovKindZem: return ZEM_ReadSeek(h->zem, seconds);
    case kMovKindPlatform: return AVF_ReadSeek(h->avf, seconds);
    default: return GIF_ReadSeek(h->gif, seconds);
    }
}

int32_t MOV_StartDecode(tagMOVReadObj* h, int32_t rate, int32_t channels, int32_t bits, int32_t block, int32_t mode)
{
    switch (h->kind) {
    case kMovKindZem: return ZEM_StartDecode(h->zem, rate, channels, bits, block, mode);
    case kMovKindPlatform: return AVF_StartDecode(h->avf, rate, channels, bits, block, mode);
    // The sound arguments are dropped for a GIF, and success is reported unconditionally.
    default: GIF_StartDecode(h->gif, mode); return 1;
    }
}

void MOV_GetDecodeStat(tagMOVReadObj* h, uint8_t* videoEnd, uint8_t* audioEnd, double* videoSec, double* audioSec)
{
    switch (h->kind) {
    case kMovKindZem: ZEM_GetDecodeStat(h->zem, videoEnd, audioEnd, videoSec, audioSec); break;
    case kMovKindPlatform: AVF_GetDecodeStat(h->avf, videoEnd, audioEnd, videoSec, audioSec); break;
    default:
        GIF_GetDecodeStat(h->gif, videoEnd, videoSec);
        // Sound counts as already ended for a GIF, so a caller that waits for both ends is not
        // held up by a track that does not exist.
        if (audioEnd) *audioEnd = 1;
        if (audioSec) *audioSec = 0;
        break;
    }
}

int32_t MOV_GetVideo(tagMOVReadObj* h, void* frame)
{
    switch (h->kind) {
    case kMovKindZem: return ZEM_GetVideo(h->zem, frame);
    case kMovKindPlatform: return AVF_GetVideo(h->avf, frame);
    default: return GIF_GetVideo(h->gif, frame);
    }
}

void MOV_SetPictureOnDemand(tagMOVReadObj* h, int32_t on)
{
    if (h->kind == kMovKindPlatform) AVF_SetPictureOnDemand(h->avf, on);
}

int32_t MOV_PeekVideo(tagMOVReadObj* h, double* nextSec, double* afterSec)
{
    // On -1 from a reader other than the platform one, neither output is written.
    return h->kind == kMovKindPlatform ? AVF_PeekVideo(h->avf, nextSec, afterSec) : -1;
}

int32_t MOV_GetAudio(tagMOVReadObj* h, void* data, int32_t len)
{
    switch (h->kind) {
    case kMovKindZem: return ZEM_GetAudio(h->zem, data, len);
    case kMovKindPlatform: return AVF_GetAudio(h->avf, data, len);
    default: return 0;
    }
}

int32_t MOV_GetAudioUpTo(tagMOVReadObj* h, void* data, int32_t len)
{
    switch (h->kind) {
    case kMovKindZem: return ZEM_GetAudioUpTo(h->zem, data, len);
    case kMovKindPlatform: return AVF_GetAudioUpTo(h->avf, data, len);
    default: return 0;
    }
}

void MOV_StopDecode(tagMOVReadObj* h)
{
    // The ZEM reader stops in its close; a GIF has nothing to stop.
    if (h->kind == kMovKindPlatform) AVF_StopDecode(h->avf);
}

void MOV_ReadClose(tagMOVReadObj* h)
{
    if (!h) return;
    // All three closes run although at most one pointer is set, so each inner close has to accept
    // null.
    ZEM_ReadClose(h->zem);
    AVF_ReadClose(h->avf);
    GIF_ReadClose(h->gif);
    delete h;
}

int32_t MOV_WriteFpsOk(uint32_t codec, double fps)
{
    // This test must select the same writer as MOV_WriteOpen does, or the answer would describe
    // the wrong one.
    if (codec == 255) return AVF_WriteFpsOk(fps);
    return ZemFrameRateFits(fps) ? 1 : 0;
}

tagMOVWriteObj* MOV_WriteOpen(uint32_t codec, const char* path, uint32_t width, uint32_t height, int32_t quality,
                              int32_t bitrate, int32_t keyint, int32_t rate, int32_t channels, int32_t bits,
                              int32_t abitrate, double fps)
{
    auto* h = new (std::nothrow) tagMOVWriteObj;
    if (!h) return nullptr;
    h->codec = codec;
    h->width = width;
    h->height = height;
    h->fps = fps;
    if (codec == 255) {
        if (quality < 0) quality = 90;
        if (rate < 0) rate = 48000;
        if (channels < 0) channels = 2;
        if (bits < 0) bits = 16;
        // Any sound in a platform file is forced to 16 bits, so a request for 8 becomes 16. With a
        // rate of 0 the caller's value stays, but nothing is written from it.
        if (rate != 0) bits = 16;
        h->platform = 1;
        // A negative key interval is passed on unchanged, unlike in the ZEM branch. The sound flag
        // comes from the rate after defaulting, so -1 turns sound on and 0 turns it off.
        h->avf = AVF_WriteOpen(path, 1, static_cast<int32_t>(width), static_cast<int32_t>(height), quality, bitrate,
                               keyint, rate != 0 ? 1 : 0, rate, channels, abitrate, fps);
    } else {
        const bool dctPlus = codec == 3 || codec == 7;
        if (quality < 0) quality = dctPlus ? 50 : 90;
        if (keyint < 0) keyint = dctPlus ? 90 : 30;
        if (rate < 0) rate = 44100;
        if (channels < 0) channels = 2;
        if (bits < 0) bits = 4;
        // The ZEM writer receives neither bitrate nor abitrate; both matter only to codec 255.
        h->zem = ZEM_WriteOpen(path, static_cast<int32_t>(width), static_cast<int32_t>(height),
                               static_cast<int32_t>(codec), quality, keyint, rate, channels, bits, fps);
    }
    // Only one writer was attempted, so two null pointers mean that it failed.
    if (!h->zem && !h->avf) {
        delete h;
        return nullptr;
    }
    h->rate = rate;
    h->channels = channels;
    h->bits = bits;
    return h;
}

int32_t MOV_GetEncVideoParam(tagMOVWriteObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps)
{
    // The width is unsigned, so this catches exactly 0; the outputs are then left untouched.
    if (h->width < 1) return 0;
    if (codec) *codec = h->codec;
    if (width) *width = h->width;
    if (height) *height = h->height;
    if (fps) *fps = h->fps;
    return 1;
}

int32_t MOV_GetEncAudioParam(tagMOVWriteObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits, uint32_t* block)
{
    if (h->rate < 1) return 0;
    if (rate) *rate = static_cast<uint32_t>(h->rate);
    if (channels) *channels = static_cast<uint32_t>(h->channels);
    if (bits) *bits = static_cast<uint32_t>(h->bits);
    if (block) {
        *block = h->platform ? static_cast<uint32_t>(h->bits / 8 * h->channels * 1024)
                             : static_cast<uint32_t>(ZEM_GetAudioBlockLen(h->zem));
    }
    return 1;
}

int32_t MOV_StartEncode(tagMOVWriteObj* h, int32_t mode)
{
    if (h->platform) return AVF_StartEncode(h->avf, mode);
    ZEM_StartEncode(h->zem, mode);
    return 1;
}

// The ZEM writer is always reported ready, so polling before each write only ever waits on the
// platform writer.
int32_t MOV_WriteVideoReady(tagMOVWriteObj* h) { return h->platform ? AVF_WriteVideoReady(h->avf) : 1; }
int32_t MOV_WriteAudioReady(tagMOVWriteObj* h) { return h->platform ? AVF_WriteAudioReady(h->avf) : 1; }

int32_t MOV_WriteVideo(tagMOVWriteObj* h, void* pixels)
{
    return h->platform ? AVF_WriteVideo(h->avf, pixels) : ZEM_WriteVideo(h->zem, pixels);
}

int32_t MOV_WriteAudio(tagMOVWriteObj* h, const void* data, int32_t len)
{
    return h->platform ? AVF_WriteAudio(h->avf, data, len) : ZEM_WriteAudio(h->zem, data, len);
}

int32_t MOV_WriteClose(tagMOVWriteObj* h)
{
    if (!h) return 0;
    // The result is taken before the handle is freed, because both the choice of writer and its
    // pointer live in the handle. The handle is gone afterwards even when finishing the file
    // failed.
    const int32_t ok = h->platform ? AVF_WriteClose(h->avf) : ZEM_WriteClose(h->zem);
    delete h;
    return ok;
}
