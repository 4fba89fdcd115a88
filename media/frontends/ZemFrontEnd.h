#pragma once
// ZEM_ verbs: ZEM and AVI movies through CAviFile.
//
// Reader: CAviFile opens the file; decoding runs on CAviFile's untimed
// decode thread into a frame queue and a PCM ring that the caller empties
// with ZEM_GetVideo / ZEM_GetAudio. An AVI whose video is not a ZEM codec
// opens, but ZEM_GetVideoParam answers -2 (no usable picture).
//
// Writer: a new ZEM file encoded by CAviFile's frame encoder.
//
// Both handles serve one caller thread. ZEM_StartDecode answers 0 while
// CAviFile's decode thread is not linked in (ZemFrontEndHasDecoder).
#include <cstdint>

struct tagZEMReadObj;
struct tagZEMWriteObj;

// 1 when ZEM_StartDecode can work in this build.
int32_t ZemFrontEndHasDecoder();

// Codec number (0..7) of a video FourCC ("ZEM0" -> 1, "ZEM1" -> 0, ...),
// -2 for any other FourCC, "ZEM8" included.
int32_t ZemCodecFromFourCC(uint32_t fcc);

// ---- reader ----
// NULL when CAviFile refuses the file.
tagZEMReadObj* ZEM_ReadOpen(const char* path);
// 0 with codec, size and rate; -1 without a video format, -2 when the
// FourCC is not a ZEM codec the converter decodes.
int32_t ZEM_GetVideoParam(tagZEMReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps);
// 0 with the file's sound format (4 bits for ZE-ADPCM); -1 without sound.
int32_t ZEM_GetAudioParam(tagZEMReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits);
double ZEM_GetAllSec(tagZEMReadObj* h);
// Places the reader at the time; both handle clocks start there. 1.
int32_t ZEM_ReadSeek(tagZEMReadObj* h, double seconds);
int32_t ZEM_GetVideoFramePos(tagZEMReadObj* h);
int32_t ZEM_GetVideoFrameNum(tagZEMReadObj* h);
// Starts the decode thread (bits 4 means 16). The result of CAviFile's
// start: 1, or 0 when it did not start (also when the decode thread is not
// built; then nothing is allocated).
int32_t ZEM_StartDecode(tagZEMReadObj* h, int32_t rate, int32_t channels, int32_t bits, int32_t block, int32_t mode);
void ZEM_GetDecodeStat(tagZEMReadObj* h, uint8_t* videoEnd, uint8_t* audioEnd, double* videoSec, double* audioSec);
// 1 with one frame copied (the mode's size); 0 when none is queued.
int32_t ZEM_GetVideo(tagZEMReadObj* h, void* frame);
// 1 with len bytes copied; 0 when the ring holds fewer.
int32_t ZEM_GetAudio(tagZEMReadObj* h, void* data, int32_t len);
// The bytes copied: len, or once the file's sound has all been decoded what
// is left (fewer than len); 0 when none are ready.
int32_t ZEM_GetAudioUpTo(tagZEMReadObj* h, void* data, int32_t len);
// The decode thread is stopped by ZEM_ReadClose.
void ZEM_StopDecode(tagZEMReadObj* h);
// Stops decoding, closes the file and frees everything; NULL does nothing.
void ZEM_ReadClose(tagZEMReadObj* h);
void ZEM_SetOutputMode(tagZEMReadObj* h, int32_t mode);

// ---- direct access for stream copies ----
// which != 0 moves the current sound chunk, 0 the current video chunk.
void ZEM_SeekDirect(tagZEMReadObj* h, int32_t which, int32_t index);
// Decodes the current video chunk in the reader's output mode; 1 or 0.
int32_t ZEM_GetVideoDirect(tagZEMReadObj* h, void* frame);
// 1 with the chunk's position and size word (bit 31: not a key frame).
int32_t ZEM_GetDataIndex(tagZEMReadObj* h, int32_t stream, int32_t index, int64_t* position, uint32_t* size);
int32_t ZEM_GetFileData(tagZEMReadObj* h, int64_t position, uint32_t size, void* buffer);

// ---- writer ----
// bits 4 writes ZE-ADPCM; rate 0 a file without sound. writers 0 (or less) codes
// pictures on one thread a processor beside the caller; n > 0 on at most n
// threads, the DCT transform or conversion on the caller (a writer that
// mostly appends ready chunks). NULL on failure.
tagZEMWriteObj* ZEM_WriteOpen(const char* path, int32_t width, int32_t height, int32_t codec, int32_t quality,
                              int32_t keyint, int32_t rate, int32_t channels, int32_t bits, double fps,
                              int32_t writers = 0);
// Bytes of PCM the writer's sound encoder works on per ZEM_WriteAudio.
int32_t ZEM_GetAudioBlockLen(tagZEMWriteObj* h);
void ZEM_StartEncode(tagZEMWriteObj* h, int32_t mode);
void ZEM_SetSourceAudioProp(tagZEMWriteObj* h, int32_t rate, int32_t channels);
// Key frame every key interval pictures, the first always. 1.
int32_t ZEM_WriteVideo(tagZEMWriteObj* h, const void* pixels);
int32_t ZEM_WriteAudio(tagZEMWriteObj* h, const void* data, int32_t len);
// Appends a ready chunk; 1 when written.
int32_t ZEM_WriteStream(tagZEMWriteObj* h, int32_t stream, int32_t key, uint32_t size, const void* data);
// Finishes the file and frees the writer. 1 when the file is complete, 0
// when its output failed; NULL does nothing (0).
int32_t ZEM_WriteClose(tagZEMWriteObj* h);
