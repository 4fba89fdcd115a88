#pragma once
// MOV_ verbs: any movie, sound or animated GIF behind one handle.
//
// MOV_ReadOpen tries the readers in a fixed order: the ZEM reader first
// (every ZEM and AVI file it accepts, whatever the codec), then the
// platform reader (MPEG-4, QuickTime, WAV, ...), then the GIF reader; the
// reader that accepts the file serves every later verb. MOV_WriteOpen picks
// the ZEM writer or the platform (H.264/AAC MPEG-4) writer by codec.
//
// Frame layout modes of StartDecode / StartEncode:
//   0 RGB32 rows top-down; 1 YV12S (ZEM) or YV12A (platform reader);
//   2 YV12G when decoding ZEM, YV12A when encoding ZEM, YV12A from the
//     platform reader, RGB32 into the platform writer;
//   3 YV12A; 4 RGB32 in the ZEM reader's stored row order (ZEM encoding);
//   255 sound only.
// Callers poll with 1 ms sleeps: GetVideo / GetAudio never wait.
#include <cstdint>

#include "FrontEndFrame.h"

struct tagMOVReadObj;
struct tagMOVWriteObj;

// Which reader serves a handle.
enum : int32_t { kMovKindZem = 0, kMovKindPlatform = 1, kMovKindGif = 2 };

// ---- reader ----
tagMOVReadObj* MOV_ReadOpen(const char* path);
int32_t MOV_GetReadKind(tagMOVReadObj* h);
// 0, or negative without a usable picture (an AVI of another codec: -2).
// Codec numbers as the converter names them: 254 GIF, 255 platform.
int32_t MOV_GetVideoParam(tagMOVReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps);
// The PCM the decoder delivers by default; -1 without sound.
int32_t MOV_GetAudioParam(tagMOVReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits);
// The source's own rate, channels and sample size; -1 without sound.
int32_t MOV_GetAudioParam_Native(tagMOVReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits);
double MOV_GetAllSec(tagMOVReadObj* h);
int32_t MOV_ReadSeek(tagMOVReadObj* h, double seconds);
// Negative rate / channels / bits keep the source's; bits 4 means 16.
int32_t MOV_StartDecode(tagMOVReadObj* h, int32_t rate, int32_t channels, int32_t bits, int32_t block, int32_t mode);
// Any pointer may be NULL.
void MOV_GetDecodeStat(tagMOVReadObj* h, uint8_t* videoEnd, uint8_t* audioEnd, double* videoSec, double* audioSec);
int32_t MOV_GetVideo(tagMOVReadObj* h, void* frame);
// Before MOV_StartDecode: the platform reader converts a picture only when
// MOV_GetVideo is given a frame (a NULL frame drops it unconverted); the
// other readers ignore it.
void MOV_SetPictureOnDemand(tagMOVReadObj* h, int32_t on);
// With pictures on demand: 1 with the reader's picture times of the next two
// pictures MOV_GetVideo takes, 0 while the second is not known yet, -1 when
// it will not be (the last picture, or a reader that cannot tell).
int32_t MOV_PeekVideo(tagMOVReadObj* h, double* nextSec, double* afterSec);
int32_t MOV_GetAudio(tagMOVReadObj* h, void* data, int32_t len);
// The bytes copied: len, or after the sound's end what is left of it (fewer
// than len, no padding); 0 when none are ready.
int32_t MOV_GetAudioUpTo(tagMOVReadObj* h, void* data, int32_t len);
void MOV_StopDecode(tagMOVReadObj* h);
// Closes the inner reader and frees the handle; NULL does nothing.
void MOV_ReadClose(tagMOVReadObj* h);

// ---- writer ----
// Negative arguments take defaults: codecs 3 and 7 quality 50, key
// interval 90; other ZEM codecs 90 and 30; ZEM sound 44100 Hz, 2 channels,
// ZE-ADPCM (bits 4). Codec 255: quality 90, the encoder's own key interval,
// 48000 Hz, 2 channels, 16 bits. A rate of 0 writes no sound. NULL when
// the inner writer fails.
tagMOVWriteObj* MOV_WriteOpen(uint32_t codec, const char* path, uint32_t width, uint32_t height, int32_t quality,
                              int32_t bitrate, int32_t keyint, int32_t rate, int32_t channels, int32_t bits,
                              int32_t abitrate, double fps);
// 1 when the writer of the codec (255: platform, else ZEM) can state the
// frame rate; a writer opened at another rate fails to open or to start.
int32_t MOV_WriteFpsOk(uint32_t codec, double fps);
// 1 with the values given at opening; 0 when the width is below 1.
int32_t MOV_GetEncVideoParam(tagMOVWriteObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps);
// 1 with the sound format (4 for ZE-ADPCM) and the bytes the writer wants
// per MOV_WriteAudio; 0 when the file has no sound.
int32_t MOV_GetEncAudioParam(tagMOVWriteObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits, uint32_t* block);
int32_t MOV_StartEncode(tagMOVWriteObj* h, int32_t mode);
int32_t MOV_WriteVideoReady(tagMOVWriteObj* h);
int32_t MOV_WriteAudioReady(tagMOVWriteObj* h);
int32_t MOV_WriteVideo(tagMOVWriteObj* h, void* pixels);
int32_t MOV_WriteAudio(tagMOVWriteObj* h, const void* data, int32_t len);
// Finishes the file and frees the writer: 1 when the file is complete.
int32_t MOV_WriteClose(tagMOVWriteObj* h);
