#pragma once
// The editor's movie reader: the AVF_ verbs on a handle of its own
// (tagAVFClipReadObj), over the platform reader. It reads a window of the
// file (clip start and end in file seconds) and reports and takes clip
// time (file time minus the clip start when that is above 0), turns
// pictures by the rotation mode given at open, crops them (the crop may
// reach beyond the picture: such pixels are opaque black), decodes into the
// caller's frame queue (tagVideoQUE records) and PCM ring, can be paused
// and handed to another queue and ring while it runs, stops where it
// stands, and gives one picture or the momentary sound level on request.
//
// One caller thread drives a handle; the decode thread is the handle's.
// Queue, ring and window are changed only while the thread is paused or
// stopped (pause, then AVF_SetPlayEnv or a second AVF_StartDecode).

#include <cstdint>

#include "AviFile.h"  // WAVEFORMATEX
#include "Que.h"
#include "RingBuf.h"

struct tagAVFClipReadObj;

// Rotation modes: 0 = the picture track's display matrix, 1 = none,
// 2, 3, 4 = 90, 180, 270 degrees clockwise. A clip start of 0 or less reads
// from the file's start; a clip end of 0 or less to its end. NULL when the
// file has no picture or sound track that can be read.
tagAVFClipReadObj* AVF_ReadOpen(const char* path, double clipStart, double clipEnd, int32_t rotationMode);
// Both positions become `seconds`; reading starts again at that clip time
// (the clip end does not limit it). Only while no decode thread runs. 1.
int32_t AVF_ReadSeek(tagAVFClipReadObj* h, double seconds);
// -1 without picture; else codec 255, the size after rotation, the frame
// rate, and 0.
int32_t AVF_GetVideoParam(tagAVFClipReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps);
// -1 without sound; else the source rate, at most 2 channels, 16 bits.
int32_t AVF_GetAudioParam(tagAVFClipReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits);
// -1 without sound; else the source rate, its own channels and bits (16
// for compressed sound).
int32_t AVF_GetAudioParam_Native(tagAVFClipReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits);
// The delivered format (AVF_GetAudioParam's), NULL without sound.
const WAVEFORMATEX* AVF_GetWaveFormat(tagAVFClipReadObj* h);
// Length of the window.
double AVF_GetAllSec(tagAVFClipReadObj* h);
// The picture position, or the sound position without picture. At the end
// of a stream its position becomes the clip end (a reader without a clip
// end: the window's length), so a consumer's end test is reached.
double AVF_GetCurSec(tagAVFClipReadObj* h);
double AVF_GetCurVideoSec(tagAVFClipReadObj* h);
double AVF_GetCurAudioSec(tagAVFClipReadObj* h);
// 1 once the decode thread has written the last of the sound: a reader that
// decodes on past its window (a transition's second clip, handed on to the
// next item) is past its window's end before its sound there is written.
int32_t AVF_GetSoundEnded(tagAVFClipReadObj* h);
// Inclusive corners in rotated pixels, top-left origin, in any order. A
// rectangle wider or higher than 16384 pixels is ignored (the crop in use
// stays). Only while no decode thread runs.
void AVF_SetTrimming(tagAVFClipReadObj* h, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void AVF_ResetTrimming(tagAVFClipReadObj* h);
// Starts decoding into que (NULL: no pictures) and ring (NULL: no sound).
// realtime 1 paces pictures by the clock. mode 0 RGB32 top-down, 4 RGB32
// bottom-up (both rotated and cropped), 3 nothing, 5 YV12A (the decoder's
// 4:2:0 in BT.601 studio range, chroma interleaved as NV12, rotated, no
// crop: no RGB on the way), any other planar YV12 (no crop). rate, channels <= 0: the source's; bits <= 0: 16 (8-bit
// samples are unsigned). ratio > 0 scales the sound read ahead. A running
// thread is handed over instead: the records still in its queue move to que
// with their time reduced by the clip start, the ring's bytes move to ring,
// the pause ends, and the other arguments are ignored. 1, or 0 when the
// thread cannot be started.
int32_t AVF_StartDecode(tagAVFClipReadObj* h, CQue* que, CRingBuf* ring, int32_t realtime, int32_t mode, int32_t rate,
                        int32_t channels, int32_t bits, double ratio);
// Re-targets a paused reader (the start is not clamped) and ends the pause.
void AVF_SetPlayEnv(tagAVFClipReadObj* h, CQue* que, CRingBuf* ring, double clipStart, double clipEnd);
// Pause handshake: nothing when the pause already has that state; pausing
// waits up to about a second for the thread. 1 when acknowledged (or for a
// resume), 0 after the wait.
int32_t AVF_SetDecodePause(tagAVFClipReadObj* h, int32_t pause);
// Stops decoding and keeps the position (reading starts again there).
void AVF_StopPlay(tagAVFClipReadObj* h);
// The picture at the position (AVF_GetVideoParam's size, or the crop size;
// RGB32 top-down) into out: 1, or 0 without picture or when none can be
// read (out untouched). The picture is kept for the next call within its
// time, and the reader that decoded it stays open until the decode thread
// starts or the handle closes, so a later position is decoded on from it
// (the same picture a fresh seek there gives).
int32_t AVF_GetVideoFrame(tagAVFClipReadObj* h, uint32_t* out);
// Per channel the largest sample at the position, as 0..99 (mono: both the
// same). false without sound; the outputs are untouched when no sound comes.
bool AVF_GetCurAudioLevel(tagAVFClipReadObj* h, int32_t* left, int32_t* right);
// The reader's decoders share the processors with `sharers` - 1 others
// decoding at the same time (parallel parts of one export): each picture
// decoder opened from now on takes the processors divided among them, at
// least one thread. 1 (the default) gives each one thread per processor.
void AVF_SetDecodeShare(tagAVFClipReadObj* h, int32_t sharers);
// Stops a running thread first; NULL does nothing.
void AVF_ReadClose(tagAVFClipReadObj* h);
// Pictures AVF_GetVideoFrame has decoded (tests).
uint32_t AVF_GetFrameDecodeCount(tagAVFClipReadObj* h);
// Times AVF_GetVideoFrame started decoding from a key frame; a picture at a
// later position whose key frame was already passed decodes on instead
// (tests).
uint32_t AVF_GetFrameSeekCount(tagAVFClipReadObj* h);
// Threads of the picture decoder the last AVF_StartDecode opened, 0 without
// one (tests).
int32_t AVF_GetPictureDecodeThreads(tagAVFClipReadObj* h);
