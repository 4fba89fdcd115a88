#include "TransitionReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <tuple>
#include <vector>

#include "BmpUtil.h"
#include "EditList.h"
#include "GifObj.h"
#include "TransitionEffects.h"
#include "VideoQue.h"
#include "Wave.h"
#include "winport.h"

namespace zemcut {

namespace {

constexpr int32_t kLocalRingBytes = 768000;
constexpr int32_t kRingTimeoutMs = 20000;

// ---- one clip reader, whichever kind ----

struct ClipInfo {
    double frameSec = 0;
    int32_t cx = 0, cy = 0;
    bool hasAudio = false;
    int32_t freq = 0, ch = 0, bits = 0;
};

void CloseReader(uint32_t kind, CAviFile* avi, tagAVFClipReadObj* avf)
{
    if (kind == kVFKindZEM && avi) {
        avi->Close();
        delete avi;
    } else if (kind == kVFKindAVF && avf) {
        AVF_ReadClose(avf);
    }
}

ClipInfo ZemInfo(CAviFile* avi)
{
    ClipInfo info;
    info.frameSec = avi->m_MicroSecPerFrame / 1000000.0;
    if (avi->m_BitmapInfoHeader) {
        info.cx = avi->m_BitmapInfoHeader->biWidth;
        info.cy = std::abs(avi->m_BitmapInfoHeader->biHeight);
    }
    if (avi->m_WaveFormatEx) {
        WAVEFORMATEX wf;
        std::memcpy(&wf, avi->m_WaveFormatEx, sizeof wf);
        info.hasAudio = true;
        info.freq = static_cast<int32_t>(wf.nSamplesPerSec);
        info.ch = wf.nChannels;
        info.bits = wf.wBitsPerSample < 8 ? 16 : wf.wBitsPerSample;
    }
    return info;
}

ClipInfo AvfInfo(tagAVFClipReadObj* h)
{
    ClipInfo info;
    uint32_t codec = 0, w = 0, hh = 0;
    double fps = 0;
    if (AVF_GetVideoParam(h, &codec, &w, &hh, &fps) == 0) {
        info.cx = static_cast<int32_t>(w);
        info.cy = static_cast<int32_t>(hh);
    }
    // A stream without a usable rate paces at 30 frames a second rather
    // than dividing by zero.
    info.frameSec = fps > 0 && std::isfinite(fps) ? 1.0 / fps : 1.0 / 30.0;
    uint32_t rate = 0, ch = 0, bits = 0;
    if (AVF_GetAudioParam(h, &rate, &ch, &bits) == 0) {
        info.hasAudio = true;
        info.freq = static_cast<int32_t>(rate);
        info.ch = static_cast<int32_t>(ch);
        info.bits = 16;
    }
    return info;
}

// A ZEM reader on [start, end] of the file (clip window), or NULL.
CAviFile* OpenZemWindow(const char* path, double start, double end)
{
    auto* avi = new CAviFile();
    if (avi->ReadOpen(path, 0, 0, 3, start, end, 0) != CAviFile::kOpenOk) {
        avi->Close();
        delete avi;
        return nullptr;
    }
    return avi;
}

// Length of a ZEM file's whole window, or -1 when it cannot be opened.
double ZemLength(const char* path)
{
    CAviFile* probe = OpenZemWindow(path, -1, -1);
    if (!probe) return -1;
    const double len = probe->GetClipAllSec();
    probe->Close();
    delete probe;
    return len;
}

// Puts an AVF reader's window on [start, end] in file seconds and its
// position at the window's start.
void AvfWindow(tagAVFClipReadObj* h, double start, double end)
{
    AVF_SetPlayEnv(h, nullptr, nullptr, start, end);
    AVF_ReadSeek(h, 0);
}

// Length of an AVF reader's file, whatever its window.
double AvfFileLength(tagAVFClipReadObj* h)
{
    AVF_SetPlayEnv(h, nullptr, nullptr, -1, -1);
    return AVF_GetAllSec(h);
}

// Opens clip B on [0, secB] into obj; false on failure.
bool OpenClipB(tagVFObj* obj, const char* path)
{
    if (!path) return false;
    if (CAviFile::IsZEMFile(path)) {
        const double len = ZemLength(path);
        if (len < 0 || obj->secB > len) return false;
        obj->aviB = OpenZemWindow(path, 0, obj->secB);
        if (!obj->aviB) return false;
        obj->kindB = kVFKindZEM;
        const ClipInfo info = ZemInfo(obj->aviB);
        obj->frameSecB = info.frameSec;
        obj->srcCXB = info.cx;
        obj->srcCYB = info.cy;
        return true;
    }
    tagAVFClipReadObj* h = AVF_ReadOpen(path, -1, -1, 0);
    if (!h) return false;
    AvfWindow(h, 0, obj->secB);
    obj->avfB = h;
    obj->kindB = kVFKindAVF;
    const ClipInfo info = AvfInfo(h);
    obj->frameSecB = info.frameSec;
    obj->srcCXB = info.cx;
    obj->srcCYB = info.cy;
    return true;
}

bool ValidLengths(double secA, double secB, double overlap)
{
    // A length of 0 or less would divide by zero in the effect position
    // and the crossfade; minus infinity as overlap makes allSec infinite.
    return std::isfinite(secA) && secA > 0 && std::isfinite(secB) && secB > 0 && !std::isnan(overlap) &&
           overlap != -HUGE_VAL;
}

// The common part of both opens: the object, the arithmetic and the mask.
tagVFObj* NewObj(int32_t type, int32_t outCX, int32_t outCY, const char* gifPath, double secA, double secB,
                 double overlap)
{
    auto* obj = new tagVFObj();
    const double ov = std::min(secB, std::min(secA, overlap));
    obj->allSec = secA + secB - ov;
    obj->startSecB = secA - ov;
    obj->type = static_cast<uint32_t>(type);
    obj->outCX = outCX;
    obj->outCY = outCY;
    obj->secA = secA;
    obj->secB = secB;
    if (gifPath && gifPath[0]) {
        obj->gifObj = new CGifObj();
        // A mask named in a list may be a FIFO, which would hold the open.
        if (!IsRegularFile(gifPath) || !CGifObj::IsGif(gifPath) || obj->gifObj->LoadFile(gifPath) != 0) {
            delete obj->gifObj;
            obj->gifObj = nullptr;
        }
    }
    return obj;
}

void TakeClipA(tagVFObj* obj, const ClipInfo& info)
{
    obj->frameSecA = info.frameSec;
    obj->srcCXA = info.cx;
    obj->srcCYA = info.cy;
    obj->hasAudio = info.hasAudio ? 1 : 0;
    obj->audioFreq = info.freq;
    obj->audioCh = info.ch;
    obj->audioBits = info.bits;
}

// Output format and waveFmt; false for a depth the mix cannot make.
bool SetOutputFormat(tagVFObj* obj, int32_t outFreq, int32_t outCh, int32_t outBits)
{
    obj->outFreq = outFreq < 1 ? obj->audioFreq : outFreq;
    obj->outCh = outCh < 1 ? obj->audioCh : outCh;
    // The reader reports 16 bits, so a caller that leaves the depth open
    // gets 16 whatever clip A holds; the mix handles 8 and 16 only.
    obj->outBits = outBits < 1 ? 16 : outBits;
    if (obj->outBits != 8 && obj->outBits != 16) return false;
    if (obj->hasAudio) {
        obj->waveFmt.nChannels = static_cast<uint16_t>(obj->audioCh);
        obj->waveFmt.nSamplesPerSec = static_cast<uint32_t>(obj->audioFreq);
        obj->waveFmt.nBlockAlign = static_cast<uint16_t>(2 * obj->audioCh);
        obj->waveFmt.wBitsPerSample = 16;
    }
    return true;
}

// Closes what a failed open had opened, except clip A when it is the
// caller's.
void FailOpen(tagVFObj* obj, bool closeA)
{
    if (closeA) CloseReader(obj->kindA, obj->aviA, obj->avfA);
    CloseReader(obj->kindB, obj->aviB, obj->avfB);
    delete obj->gifObj;
    delete obj;
}

// ---- frames ----

void FreeQueue(CQue& q)
{
    while (q.GetContentNum() > 0)
        if (auto* rec = static_cast<tagVideoQUE*>(q.GetContent(0))) FreeVideoQue(rec);
}

// The picture (fw x fh) into the work frame (cw x ch): copied when the
// sizes agree, else scaled to fit with the aspect kept and centred on black.
void FitInto(const uint32_t* src, int32_t fw, int32_t fh, uint32_t* work, int32_t cw, int32_t ch)
{
    if (fw == cw && fh == ch) {
        std::memcpy(work, src, static_cast<size_t>(cw) * ch * 4);
        return;
    }
    std::memset(work, 0, static_cast<size_t>(cw) * ch * 4);
    if (fw < 1 || fh < 1) return;
    const double s = std::min(static_cast<double>(cw) / fw, static_cast<double>(ch) / fh);
    const auto w = static_cast<int32_t>(s * fw);
    const auto h = static_cast<int32_t>(s * fh);
    if (w < 1 || h < 1) return;
    std::vector<uint32_t> scaled(static_cast<size_t>(w) * h);
    CBmpUtil::Raw_Stretch(src, fw, fh, scaled.data(), w, h);
    // Opaque, so the drawing replaces the black rather than blending in.
    for (auto& p : scaled) p |= 0xFF000000u;
    CBmpUtil::Raw_DrawMem24(scaled.data(), w, h, (cw - w) / 2, (ch - h) / 2, work, cw, ch);
}

bool ReaderVideoEnded(uint32_t kind, CAviFile* avi, tagAVFClipReadObj* avf)
{
    // The ZEM reader's position belongs to its decode thread; its end flag
    // is the one value it publishes for other threads.
    if (kind == kVFKindZEM) return avi->m_DecodeEndOfFileVideo.load() != 0;
    if (kind == kVFKindAVF) return AVF_GetCurVideoSec(avf) >= AVF_GetAllSec(avf);
    return true;
}

bool ReaderAudioEnded(uint32_t kind, CAviFile* avi, tagAVFClipReadObj* avf)
{
    if (kind == kVFKindZEM) return avi->m_DecodeEndOfFileAudio.load() != 0;
    if (kind == kVFKindAVF) return AVF_GetSoundEnded(avf) != 0;
    return true;
}

void SeekReader(uint32_t kind, CAviFile* avi, tagAVFClipReadObj* avf, double sec)
{
    if (kind == kVFKindZEM)
        avi->SeekTo(sec);
    else if (kind == kVFKindAVF)
        AVF_ReadSeek(avf, sec);
}

bool FetchFrame(uint32_t kind, CAviFile* avi, tagAVFClipReadObj* avf, uint32_t* buf)
{
    if (kind == kVFKindZEM) return avi->GetVideoFrame32(reinterpret_cast<uint8_t*>(buf)) == 1;
    if (kind == kVFKindAVF) return AVF_GetVideoFrame(avf, buf) == 1;
    return false;
}

// One side's frames in the decode thread.
struct Side {
    CQue que;
    CRingBuf ring;
    tagVideoQUE* held = nullptr;
    double t = -1000.0;  // transition time of the frame last taken
    bool need = true, end = false, have = false;
    Side() { ring.AllocBuf(kLocalRingBytes); }
    ~Side()
    {
        if (held) FreeVideoQue(held);
        FreeQueue(que);
    }
};

// Takes frames from the side's queue up to the first at or after tV
// (`shift` turns the reader's times into transition times).
void TakeFrame(Side& s, double tV, double shift)
{
    // The first look takes what is there; later ones wait up to 10 ms each
    // for the reader's next frame (100 ms in all).
    for (int waits = 0;;) {
        auto* rec = static_cast<tagVideoQUE*>(s.que.GetContent(waits == 0 ? 0 : 10));
        if (rec) {
            if (rec->time + shift < tV) {
                FreeVideoQue(rec);
                continue;
            }
            if (s.held) FreeVideoQue(s.held);
            s.held = rec;
            s.t = rec->time + shift;
            s.need = false;
            return;
        }
        if (s.held || s.end) {
            s.need = !s.held;
            return;
        }
        if (++waits > 10) return;
    }
}

void UseHeld(Side& s, uint32_t* work, int32_t cw, int32_t ch)
{
    FitInto(reinterpret_cast<const uint32_t*>(s.held->Pixels()), s.held->cx, s.held->cy, work, cw, ch);
    FreeVideoQue(s.held);
    s.held = nullptr;
    s.have = true;
}

int32_t ReadBlock(CRingBuf& ring, uint8_t* dst, int32_t bytes, uint8_t silence, int32_t timeoutMs)
{
    const int32_t got = ring.Read(dst, bytes, timeoutMs);
    if (got < bytes) std::memset(dst + got, silence, static_cast<size_t>(bytes - got));
    return got;
}

void DecodeThread(tagVFObj* obj, std::promise<void>* started)
{
    Side A, B;
    const bool haveSound = obj->outFreq > 0 && obj->outCh > 0;
    CRingBuf* ring = haveSound ? obj->audioRing : nullptr;

    // What the previous item's reader decoded ahead belongs to clip A.
    if (obj->videoQue) {
        while (obj->videoQue->GetContentNum() > 0) {
            auto* rec = static_cast<tagVideoQUE*>(obj->videoQue->GetContent(0));
            if (!rec) continue;
            rec->time = std::max(0.0, rec->time - (obj->allSecA - obj->secA));
            A.que.SetContent(rec);
        }
    }
    if (ring) {
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max(0, ring->GetValidSize())));
        const int32_t got = bytes.empty() ? 0 : ring->Read(bytes.data(), static_cast<int32_t>(bytes.size()), 100);
        if (got > 0) A.ring.Write(bytes.data(), got, 100);
    }

    const bool bSound = ring && obj->kindB == kVFKindZEM   ? obj->aviB->m_WaveFormatEx != nullptr
                        : ring && obj->kindB == kVFKindAVF ? AVF_GetWaveFormat(obj->avfB) != nullptr
                                                           : false;
    CRingBuf* ringA = ring && obj->hasAudio ? &A.ring : nullptr;
    CRingBuf* ringB = bSound ? &B.ring : nullptr;
    CQue* queA = obj->videoQue ? &A.que : nullptr;
    CQue* queB = obj->videoQue ? &B.que : nullptr;
    if (obj->kindA == kVFKindZEM)
        obj->aviA->StartPlay(queA, ringA, 0, 3, obj->outFreq, obj->outCh, obj->outBits, 0, 0.0);
    else
        AVF_StartDecode(obj->avfA, queA, ringA, 0, 0, obj->outFreq, obj->outCh, obj->outBits, -1.0);
    if (obj->kindB == kVFKindZEM)
        obj->aviB->StartPlay(queB, ringB, 0, 3, obj->outFreq, obj->outCh, obj->outBits, 0, 0.0);
    else if (obj->kindB == kVFKindAVF)
        AVF_StartDecode(obj->avfB, queB, ringB, 0, 0, obj->outFreq, obj->outCh, obj->outBits, -1.0);
    started->set_value();

    const int32_t sampleBytes = obj->outBits / 8;
    const int32_t n = haveSound ? 1 << CWave::GetFFTFrameSizeInPower(obj->outFreq) : 0;
    const int32_t blockBytes = n * obj->outCh * sampleBytes;
    const double blockSec = haveSound ? static_cast<double>(n) / obj->outFreq : 0;
    const uint8_t silence = obj->outBits == 8 ? 0x80 : 0;
    std::vector<uint8_t> blockA(static_cast<size_t>(blockBytes)), blockB(blockA.size()), mixed(blockA.size());
    const int32_t cw = obj->trimming ? obj->srcCXA : obj->outCX;
    const int32_t ch = obj->trimming ? obj->srcCYA : obj->outCY;
    const size_t pixels = static_cast<size_t>(std::max(0, cw)) * std::max(0, ch);
    std::vector<uint32_t> workA(pixels, 0), workB(pixels, 0);

    const uint32_t startTick = GetTickCount();
    const double startSec = obj->curSec;
    double tV = startSec;
    bool soundA = obj->hasAudio != 0;

    while (!obj->stopReq.load()) {
        if (obj->realTime) {
            tV = std::min(obj->allSec, startSec + static_cast<uint32_t>(GetTickCount() - startTick) / 1000.0);
            obj->curSec = tV;
        }
        // Without a picture queue (a sound-only reader) the clips decode no
        // pictures, and none are waited for.
        if (obj->videoQue && A.need) {
            // The end of A's pictures says nothing of its sound: the reader
            // decodes ahead, so its last pictures are read while much of its
            // sound is still to come. The sound ends on its own below.
            if (ReaderVideoEnded(obj->kindA, obj->aviA, obj->avfA)) A.end = true;
            if (tV > A.t && !(A.que.GetContentNum() == 0 && A.end)) {
                TakeFrame(A, tV, 0);
            } else {
                A.t += obj->frameSecA;
                if (A.t > obj->allSec) tV = obj->allSec;
                A.need = false;
            }
        }
        if (obj->videoQue && B.need) {
            if (ReaderVideoEnded(obj->kindB, obj->aviB, obj->avfB)) B.end = true;
            if (tV < B.t) {
                // B's next frame lies ahead: nothing to take yet.
            } else if (!(B.que.GetContentNum() == 0 && B.end)) {
                TakeFrame(B, tV, obj->startSecB);
            } else {
                B.t = std::min(obj->allSec, B.t + obj->frameSecB);
                B.need = false;
            }
        }

        if (!obj->videoQue) {
            if (A.held) FreeVideoQue(A.held), A.held = nullptr;
            if (B.held) FreeVideoQue(B.held), B.held = nullptr;
        } else if (obj->videoQue->GetContentNum() <= 2 && pixels > 0) {
            if (A.held && (A.held->time <= tV || !obj->realTime)) UseHeld(A, workA.data(), cw, ch);
            if (B.held && (B.t <= tV || !obj->realTime)) UseHeld(B, workB.data(), cw, ch);
            if ((A.have || A.end) && (B.have || B.end)) {
                tagVideoQUE* rec = AllocVideoQue(cw, ch, pixels * 4);
                if (rec) {
                    rec->size = static_cast<int32_t>(pixels * 4);
                    rec->time = tV;
                    if (!obj->realTime) {
                        tV += obj->frameSecA;
                        obj->curSec = tV;
                    }
                    VF_MakeTransitionFrame(static_cast<int>(obj->type), obj->gifObj, cw, ch, workA.data(), workB.data(),
                                           reinterpret_cast<uint32_t*>(rec->Pixels()), obj->allSec, tV);
                    obj->videoQue->SetContent(rec);
                    if (A.t < tV) A.have = false, A.need = true;
                    if (B.t < tV) B.have = false, B.need = true;
                }
            }
        }

        // A block waits until both clips have one ready; a clip whose sound
        // has ended has none to wait for (what it left is used, the rest
        // padded). Reading only then keeps the sound the same however the
        // readers' threads run.
        const auto ready = [&](CRingBuf* r, uint32_t kind, CAviFile* avi, tagAVFClipReadObj* avf) {
            return !r || r->GetValidSize() >= blockBytes || ReaderAudioEnded(kind, avi, avf);
        };
        if (ring && blockBytes > 0 && ring->GetValidSize() < 4 * blockBytes &&
            (!soundA || ready(ringA, obj->kindA, obj->aviA, obj->avfA)) &&
            ready(ringB, obj->kindB, obj->aviB, obj->avfB)) {
            // Not in real time, nothing holds tV to the transition's length
            // (without pictures it follows the sound): a block starting past
            // the end would weigh B above 1 and take sound the next item owns.
            if (obj->curAudioSec <= tV && (obj->realTime || obj->curAudioSec < obj->allSec)) {
                const int32_t waitA = ReaderAudioEnded(obj->kindA, obj->aviA, obj->avfA) ? 0 : kRingTimeoutMs;
                if (!soundA)
                    std::memset(blockA.data(), silence, blockA.size());
                else if (ReadBlock(A.ring, blockA.data(), blockBytes, silence, waitA) < blockBytes)
                    soundA = false;
                if (ringB)
                    ReadBlock(B.ring, blockB.data(), blockBytes, silence,
                              ReaderAudioEnded(obj->kindB, obj->aviB, obj->avfB) ? 0 : kRingTimeoutMs);
                else
                    std::memset(blockB.data(), silence, blockB.size());
                if (obj->outBits == 8)
                    VF_CrossFadeAudio8(blockBytes, blockA.data(), blockB.data(), mixed.data(), obj->allSec,
                                       obj->curAudioSec);
                else
                    VF_CrossFadeAudio(blockBytes, blockA.data(), blockB.data(), mixed.data(), obj->allSec,
                                      obj->curAudioSec);
                ring->Write(mixed.data(), blockBytes, kRingTimeoutMs);
                obj->curAudioSec += blockSec;
                if (!obj->realTime && !obj->videoQue) tV += blockSec;
            }
        }
        // One pass serves two readers' queues and rings and the two outputs,
        // and no one of them signals for all: the loop's own pace.
        Sleep(1);
    }

    if (obj->kindA == kVFKindZEM)
        obj->aviA->StopPlay();
    else
        AVF_StopPlay(obj->avfA);
    FreeQueue(A.que);
    if (!obj->keepB.load()) {
        if (obj->kindB == kVFKindZEM)
            obj->aviB->StopPlay();
        else if (obj->kindB == kVFKindAVF)
            AVF_StopPlay(obj->avfB);
    } else {
        // Hand-over: B pauses where it stands, and what it decoded goes to
        // the caller timed from the transition's end, the next item's 0.
        if (obj->kindB == kVFKindZEM)
            obj->aviB->SetDecodePause(1);
        else if (obj->kindB == kVFKindAVF)
            AVF_SetDecodePause(obj->avfB, 1);
        if (obj->videoQue) {
            CQue keep;
            MoveVideoQue(obj->videoQue, &keep, obj->allSec);
            MoveVideoQue(&keep, obj->videoQue, 0);
            const double shift = obj->startSecB - obj->allSec;
            if (B.held) {
                B.held->time = std::max(0.0, B.held->time + shift);
                obj->videoQue->SetContent(B.held);
                B.held = nullptr;
            }
            while (B.que.GetContentNum() > 0) {
                auto* rec = static_cast<tagVideoQUE*>(B.que.GetContent(0));
                if (!rec) continue;
                rec->time = std::max(0.0, rec->time + shift);
                obj->videoQue->SetContent(rec);
            }
        }
        MoveRingContent(&B.ring, ring ? ring : obj->audioRing);
    }
    FreeQueue(B.que);
    obj->inDecode = 0;
}

void StopThread(tagVFObj* obj, bool handOver)
{
    if (!obj || !obj->thread.joinable()) return;
    if (handOver) obj->keepB = 1;
    obj->stopReq = 1;
    obj->thread.join();
    obj->keepB = 0;
    obj->videoQue = nullptr;
    obj->audioRing = nullptr;
}

// Weights of the crossfade; a length that is not above 0 or not finite,
// or a position that is not finite, gives B alone.
void FadeWeights(double allSec, double sec, double* wa, double* wb)
{
    if (!(allSec > 0) || !std::isfinite(allSec) || !std::isfinite(sec)) {
        *wa = 0;
        *wb = 1;
        return;
    }
    *wb = sec / allSec;
    *wa = (allSec - sec) / allSec;
}

}  // namespace

tagVFObj* VF_ReadOpen(int32_t type, const char* pathA, const char* pathB, int32_t outFreq, int32_t outCh,
                      int32_t outBits, int32_t outCX, int32_t outCY, const char* gifPath, double secA, double secB,
                      double overlap)
{
    if (!pathA || !pathB || !ValidLengths(secA, secB, overlap)) return nullptr;
    tagVFObj* obj = NewObj(type, outCX, outCY, gifPath, secA, secB, overlap);
    if (CAviFile::IsZEMFile(pathA)) {
        const double len = ZemLength(pathA);
        if (len < 0 || secA > len) return FailOpen(obj, true), nullptr;
        obj->aviA = OpenZemWindow(pathA, len - secA, len);
        if (!obj->aviA) return FailOpen(obj, true), nullptr;
        obj->kindA = kVFKindZEM;
        TakeClipA(obj, ZemInfo(obj->aviA));
        obj->allSecA = obj->aviA->GetAllSec();
    } else {
        obj->avfA = AVF_ReadOpen(pathA, -1, -1, 0);
        if (!obj->avfA) return FailOpen(obj, true), nullptr;
        obj->kindA = kVFKindAVF;
        const double len = AvfFileLength(obj->avfA);
        AvfWindow(obj->avfA, len - secA, len);
        TakeClipA(obj, AvfInfo(obj->avfA));
        obj->allSecA = AVF_GetAllSec(obj->avfA);
    }
    if (!SetOutputFormat(obj, outFreq, outCh, outBits) || !OpenClipB(obj, pathB)) return FailOpen(obj, true), nullptr;
    return obj;
}

tagVFObj* VF_ReadOpenWithObj(int32_t type, void* readerA, int32_t kindA, const char* pathB, int32_t outFreq,
                             int32_t outCh, int32_t outBits, int32_t outCX, int32_t outCY, const char* gifPath,
                             double secA, double secB, double overlap)
{
    if (!readerA || (kindA != 1 && kindA != 2) || !pathB || !ValidLengths(secA, secB, overlap)) return nullptr;
    tagVFObj* obj = NewObj(type, outCX, outCY, gifPath, secA, secB, overlap);
    obj->kindA = static_cast<uint32_t>(kindA);
    // The tail of the file in both kinds: the seconds the edit list cut
    // from the item's end when it put the transition there.
    if (kindA == 1) {
        obj->aviA = static_cast<CAviFile*>(readerA);
        const double len = obj->aviA->GetAllSec();
        obj->aviA->SetPlayEnv(nullptr, nullptr, len - secA, len);
        obj->aviA->SeekTo(0);
        TakeClipA(obj, ZemInfo(obj->aviA));
        obj->allSecA = len;
    } else {
        obj->avfA = static_cast<tagAVFClipReadObj*>(readerA);
        const double len = AvfFileLength(obj->avfA);
        AvfWindow(obj->avfA, len - secA, len);
        TakeClipA(obj, AvfInfo(obj->avfA));
        obj->allSecA = AVF_GetAllSec(obj->avfA);
    }
    if (obj->outCX < 1 || obj->outCY < 1) {
        obj->outCX = obj->srcCXA;
        obj->outCY = obj->srcCYA;
    }
    if (!SetOutputFormat(obj, outFreq, outCh, outBits) || !OpenClipB(obj, pathB)) return FailOpen(obj, false), nullptr;
    return obj;
}

void VF_SetTrimming(tagVFObj* obj, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!obj) return;
    for (auto [kind, avi, avf] :
         {std::tuple{obj->kindA, obj->aviA, obj->avfA}, std::tuple{obj->kindB, obj->aviB, obj->avfB}}) {
        if (kind == kVFKindZEM)
            avi->SetTrimming(x1, y1, x2, y2);
        else if (kind == kVFKindAVF)
            AVF_SetTrimming(avf, x1, y1, x2, y2);
    }
    if (!obj->trimming) {
        obj->saveCXA = obj->srcCXA;
        obj->saveCYA = obj->srcCYA;
    }
    obj->srcCXA = std::abs(x2 - x1) + 1;
    obj->srcCYA = std::abs(y2 - y1) + 1;
    obj->trimming = 1;
}

void VF_ResetTrimming(tagVFObj* obj)
{
    if (!obj) return;
    for (auto [kind, avi, avf] :
         {std::tuple{obj->kindA, obj->aviA, obj->avfA}, std::tuple{obj->kindB, obj->aviB, obj->avfB}}) {
        if (kind == kVFKindZEM)
            avi->ResetTrimming();
        else if (kind == kVFKindAVF)
            AVF_ResetTrimming(avf);
    }
    if (obj->trimming) {
        obj->srcCXA = obj->saveCXA;
        obj->srcCYA = obj->saveCYA;
    }
    obj->trimming = 0;
}

int32_t VF_GetAudioParam(tagVFObj* obj, int32_t* freq, int32_t* ch, int32_t* bits)
{
    if (!obj || !obj->hasAudio) return -1;
    if (freq) *freq = obj->audioFreq;
    if (ch) *ch = obj->audioCh;
    if (bits) *bits = 16;
    return 0;
}

const WAVEFORMATEX* VF_GetAudioFormatPtr(tagVFObj* obj) { return obj && obj->hasAudio ? &obj->waveFmt : nullptr; }

double VF_GetAllSec(tagVFObj* obj) { return obj ? obj->allSec : 0; }

int32_t VF_ReadSeek(tagVFObj* obj, double sec)
{
    if (!obj) return 0;
    obj->curSec = sec;
    obj->curAudioSec = sec;
    SeekReader(obj->kindA, obj->aviA, obj->avfA, sec);
    SeekReader(obj->kindB, obj->aviB, obj->avfB, std::max(0.0, sec - obj->startSecB));
    return 1;
}

int32_t VF_StartDecode(tagVFObj* obj, CQue* que, CRingBuf* ring, int32_t realTime, int32_t /*unused*/)
{
    if (!obj || obj->thread.joinable()) return 0;
    obj->keepB = 0;
    obj->inDecode = 1;
    obj->stopReq = 0;
    obj->videoQue = que;
    obj->audioRing = ring;
    obj->realTime = realTime ? 1 : 0;
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    try {
        obj->thread = std::thread(DecodeThread, obj, &started);
    } catch (...) {
        obj->inDecode = 0;
        obj->videoQue = nullptr;
        obj->audioRing = nullptr;
        return 0;
    }
    ready.wait();
    return 1;
}

void VF_StopDecode(tagVFObj* obj) { StopThread(obj, false); }

void VF_StopDecodeAndReset(tagVFObj* obj) { StopThread(obj, true); }

int32_t VF_GetVideo(tagVFObj* obj, uint32_t* dest)
{
    if (!obj || !dest) return 0;
    const int32_t w = obj->trimming ? obj->srcCXA : obj->outCX;
    const int32_t h = obj->trimming ? obj->srcCYA : obj->outCY;
    if (w < 1 || h < 1) return 0;
    const size_t pixels = static_cast<size_t>(w) * h;
    std::vector<uint32_t> frameA(pixels, 0), frameB(pixels, 0);
    const double sec = obj->curSec;
    struct Clip {
        uint32_t kind;
        CAviFile* avi;
        tagAVFClipReadObj* avf;
        int32_t cx, cy;
        double at;
        uint32_t* work;
    };
    const Clip clips[2] = {{obj->kindA, obj->aviA, obj->avfA, obj->srcCXA, obj->srcCYA, sec, frameA.data()},
                           {obj->kindB, obj->aviB, obj->avfB, obj->srcCXB, obj->srcCYB,
                            std::max(0.0, sec - obj->startSecB), frameB.data()}};
    for (const Clip& c : clips) {
        if (c.kind != kVFKindZEM && c.kind != kVFKindAVF) continue;
        SeekReader(c.kind, c.avi, c.avf, c.at);
        if (obj->trimming || (c.cx == w && c.cy == h)) {
            FetchFrame(c.kind, c.avi, c.avf, c.work);
        } else if (c.cx > 0 && c.cy > 0) {
            std::vector<uint32_t> scratch(static_cast<size_t>(c.cx) * c.cy, 0);
            if (FetchFrame(c.kind, c.avi, c.avf, scratch.data())) FitInto(scratch.data(), c.cx, c.cy, c.work, w, h);
        }
    }
    VF_MakeTransitionFrame(static_cast<int>(obj->type), obj->gifObj, w, h, frameA.data(), frameB.data(), dest,
                           obj->allSec, sec);
    return 1;
}

int32_t VF_GetCurVolumeLevel(tagVFObj* obj, int32_t* left, int32_t* right)
{
    int32_t l = 0, r = 0;
    // Seeking a decoding reader would pull its position from under its
    // thread; while decoding the levels come from the sound output.
    if (obj && !obj->inDecode.load()) {
        const double t = obj->curAudioSec;
        uint32_t al = 0, ar = 0, bl = 0, br = 0;
        auto level = [](uint32_t kind, CAviFile* avi, tagAVFClipReadObj* avf, double at, uint32_t* L, uint32_t* R) {
            SeekReader(kind, avi, avf, at);
            if (kind == kVFKindZEM) {
                avi->GetCurAudioLevel(L, R);
            } else if (kind == kVFKindAVF) {
                int32_t li = 0, ri = 0;
                AVF_GetCurAudioLevel(avf, &li, &ri);
                *L = static_cast<uint32_t>(std::max(0, li));
                *R = static_cast<uint32_t>(std::max(0, ri));
            }
        };
        if (t < obj->secA) level(obj->kindA, obj->aviA, obj->avfA, t, &al, &ar);
        if (t >= obj->startSecB && t - obj->startSecB < obj->secB)
            level(obj->kindB, obj->aviB, obj->avfB, t - obj->startSecB, &bl, &br);
        l = static_cast<int32_t>((al + bl) / 2);
        r = static_cast<int32_t>((ar + br) / 2);
    }
    if (left) *left = l;
    if (right) *right = r;
    return 1;
}

void* VF_DetachSourceB(tagVFObj* obj, uint32_t* kind)
{
    if (!obj) return nullptr;
    if (kind) *kind = obj->kindB;
    void* reader = obj->kindB == kVFKindZEM   ? static_cast<void*>(obj->aviB)
                   : obj->kindB == kVFKindAVF ? static_cast<void*>(obj->avfB)
                                              : nullptr;
    obj->kindB = kVFKindHandedOver;
    obj->aviB = nullptr;
    obj->avfB = nullptr;
    return reader;
}

void VF_ReadClose(tagVFObj* obj)
{
    if (!obj) return;
    StopThread(obj, false);
    CloseReader(obj->kindA, obj->aviA, obj->avfA);
    CloseReader(obj->kindB, obj->aviB, obj->avfB);
    delete obj->gifObj;
    delete obj;
}

void VF_CrossFadeAudio(int32_t bytes, const uint8_t* a, const uint8_t* b, uint8_t* out, double allSec, double sec)
{
    if (bytes < 2 || !a || !b || !out) return;
    double wa = 0, wb = 0;
    FadeWeights(allSec, sec, &wa, &wb);
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
        int16_t sa, sb;
        std::memcpy(&sa, a + i, 2);
        std::memcpy(&sb, b + i, 2);
        const double v = std::clamp(std::trunc(sb * wb + sa * wa), -32767.0, 32767.0);
        const auto s = static_cast<int16_t>(v);
        std::memcpy(out + i, &s, 2);
    }
}

void VF_CrossFadeAudio8(int32_t bytes, const uint8_t* a, const uint8_t* b, uint8_t* out, double allSec, double sec)
{
    if (bytes < 1 || !a || !b || !out) return;
    double wa = 0, wb = 0;
    FadeWeights(allSec, sec, &wa, &wb);
    for (int32_t i = 0; i < bytes; ++i) {
        const double v = std::clamp(std::trunc((b[i] - 128) * wb + (a[i] - 128) * wa), -127.0, 127.0);
        out[i] = static_cast<uint8_t>(static_cast<int32_t>(v) + 128);
    }
}

}  // namespace zemcut
