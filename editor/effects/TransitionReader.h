#pragma once
// The transition reader: the overlap of two clips read like one more clip.
// Clip A's tail [lenA - secA, lenA] and clip B's head [0, secB] are read
// through their own clip readers (ZEM files through CAviFile's clip form,
// other movies through the AVF_ reader), blended by one of the transition
// effects and crossfaded in sound. Times are transition times: 0 is the
// first instant, allSec the end; clip B runs at transition time - startSecB.
//
// One caller thread drives an object. Seek, crop, single frames and close
// only while no decode thread runs; the decode thread is the object's.

#include <atomic>
#include <cstdint>
#include <thread>

#include "AvfClipReader.h"
#include "AviFile.h"  // CAviFile, WAVEFORMATEX
#include "Que.h"
#include "RingBuf.h"

class CGifObj;

namespace zemcut {

// Reader kinds.
constexpr uint32_t kVFKindNone = 0;
constexpr uint32_t kVFKindZEM = 1;
constexpr uint32_t kVFKindAVF = 2;
constexpr uint32_t kVFKindHandedOver = 1000;

struct tagVFObj {
    uint32_t type = 0;
    CGifObj* gifObj = nullptr;
    double allSec = 0;
    int32_t outCX = 0, outCY = 0;
    int32_t srcCXA = 0, srcCYA = 0;
    int32_t srcCXB = 0, srcCYB = 0;
    int32_t saveCXA = 0, saveCYA = 0;
    uint32_t hasAudio = 0;
    int32_t audioFreq = 0, audioCh = 0, audioBits = 0;
    int32_t outFreq = 0, outCh = 0, outBits = 0;
    uint32_t kindA = 0;
    CAviFile* aviA = nullptr;
    tagAVFClipReadObj* avfA = nullptr;
    double frameSecA = 0;
    double secA = 0;
    double allSecA = 0;
    uint32_t kindB = 0;
    CAviFile* aviB = nullptr;
    tagAVFClipReadObj* avfB = nullptr;
    double frameSecB = 0;
    double secB = 0;
    double startSecB = 0;
    // Written by the decode thread, read by the controller.
    std::atomic<double> curSec{0};
    double curAudioSec = 0;
    std::atomic<uint8_t> inDecode{0};
    std::atomic<uint8_t> stopReq{0};
    std::atomic<uint8_t> keepB{0};
    CQue* videoQue = nullptr;
    CRingBuf* audioRing = nullptr;
    uint32_t realTime = 0;
    uint32_t trimming = 0;
    WAVEFORMATEX waveFmt{};
    std::thread thread;
};

// Opens both clips on their windows. overlap' = min(secB, secA, overlap),
// allSec = secA + secB - overlap', startSecB = secA - overlap'. outFreq and
// outCh below 1 take clip A's values; outBits below 1 gives 16, 8 and 16
// are kept, other depths are refused. NULL when a clip cannot be opened,
// a ZEM clip is shorter than its part, secA or secB is not above 0 or not
// finite, or the overlap is not a number or minus infinity; whatever was
// opened is closed again. Without sound in clip A (and no caller format)
// the transition decodes pictures only.
// An empty or unreadable GIF path gives a transition without mask.
tagVFObj* VF_ReadOpen(int32_t type, const char* pathA, const char* pathB, int32_t outFreq, int32_t outCh,
                      int32_t outBits, int32_t outCX, int32_t outCY, const char* gifPath, double secA, double secB,
                      double overlap);
// As VF_ReadOpen, but clip A is the open reader of the previous item (kind
// 1 CAviFile, 2 tagAVFClipReadObj), re-windowed to the tail of its file;
// outCX/outCY below 1 take clip A's picture size. The reader belongs to the
// object from a successful call on; on NULL it is left to the caller.
tagVFObj* VF_ReadOpenWithObj(int32_t type, void* readerA, int32_t kindA, const char* pathB, int32_t outFreq,
                             int32_t outCh, int32_t outBits, int32_t outCX, int32_t outCY, const char* gifPath,
                             double secA, double secB, double overlap);
// Crop rectangle (inclusive corners) on both readers.
void VF_SetTrimming(tagVFObj* obj, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void VF_ResetTrimming(tagVFObj* obj);
// 0 with clip A's rate and channels and 16 bits; -1 without sound.
int32_t VF_GetAudioParam(tagVFObj* obj, int32_t* freq, int32_t* ch, int32_t* bits);
const WAVEFORMATEX* VF_GetAudioFormatPtr(tagVFObj* obj);
double VF_GetAllSec(tagVFObj* obj);
// Clip A to sec, clip B to sec - startSecB. 1.
int32_t VF_ReadSeek(tagVFObj* obj, double sec);
// Starts the decode thread into que (NULL: sound only) and ring (NULL:
// pictures only) and returns once both readers run. realTime 1 follows the
// clock; 0 paces frames at clip A's frame period. 1, or 0 when no thread
// could be started.
int32_t VF_StartDecode(tagVFObj* obj, CQue* que, CRingBuf* ring, int32_t realTime, int32_t unused);
// Stops the thread; both readers stop and their decoded data is dropped.
void VF_StopDecode(tagVFObj* obj);
// Stops the thread as a hand-over: clip B pauses; the caller's queue then
// holds its frames and clip B's, timed from the transition's end, and the
// ring clip B's decoded sound.
void VF_StopDecodeAndReset(tagVFObj* obj);
// The frame at curSec into dest (outCX x outCY, or the crop size). 1.
int32_t VF_GetVideo(tagVFObj* obj, uint32_t* dest);
// The mean of both clips' peak levels at curAudioSec. While the decode
// thread runs, 1 with both levels 0, the readers untouched.
int32_t VF_GetCurVolumeLevel(tagVFObj* obj, int32_t* left, int32_t* right);
// Hands clip B's reader out (kinds 1 and 2; else NULL); the object keeps
// no link to it afterwards.
void* VF_DetachSourceB(tagVFObj* obj, uint32_t* kind);
// Closes clip A, clip B unless handed over, the mask and the object.
void VF_ReadClose(tagVFObj* obj);
// Sound crossfade of bytes of 16-bit samples: trunc(B x sec / allSec +
// A x (allSec - sec) / allSec), clamped to -32767..32767.
void VF_CrossFadeAudio(int32_t bytes, const uint8_t* a, const uint8_t* b, uint8_t* out, double allSec, double sec);
// The same on unsigned 8-bit samples (u - 128, clamped to -127..127, + 128).
void VF_CrossFadeAudio8(int32_t bytes, const uint8_t* a, const uint8_t* b, uint8_t* out, double allSec, double sec);

}  // namespace zemcut
