// How each item of an export part becomes a source: its share of the part,
// its reader opened or taken over from the item before, its frames and sound
// pulled in time order, its end detected, and its readers closed or handed
// on to a following transition. Runs on an export thread, on that thread's
// environment.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AppDelegate.h"
#include "AvfClipReader.h"
#include "AviFile.h"
#include "EditorGlobals.h"
#include "ExportEngine.h"
#include "MixAudioApi.h"
#include "TransitionReader.h"

namespace zemcut {

namespace {

// The clip reader's frame layout for each of the environment's layouts.
int32_t ClipReaderMode(int32_t outMode)
{
    static constexpr int32_t kModes[4] = {4, 1, 3, 0};
    if (outMode == kFrameYV12A) return 5;
    return outMode >= 0 && outMode < 4 ? kModes[outMode] : 3;
}

WAVEFORMATEX ZemSoundFormat(CAviFile* avi)
{
    WAVEFORMATEX f{};
    if (avi->m_WaveFormatEx && avi->m_WaveFormatExLen >= 16)
        std::memcpy(&f, avi->m_WaveFormatEx, std::min<size_t>(avi->m_WaveFormatExLen, sizeof f));
    return f;
}

WAVEFORMATEX CopyFormat(const WAVEFORMATEX* p) { return p ? *p : WAVEFORMATEX{}; }

// The output format as a wave format: what an item that should have sound
// but gives none is padded with.
WAVEFORMATEX OutputFormat(const tagAudioDef& def)
{
    WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = static_cast<uint16_t>(def.channels);
    f.nSamplesPerSec = static_cast<uint32_t>(def.rate);
    f.wBitsPerSample = static_cast<uint16_t>(def.bits);
    f.nBlockAlign = static_cast<uint16_t>(def.channels * def.bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

}  // namespace

namespace {

// The queue the readers put pictures in; none for the sound-only walk.
CQue* PictureQue(tagEncodeEnv& env) { return env.soundOnly ? nullptr : &env.videoQue; }

// Readers of one environment: opening, crop and closing, counted on the
// controller for tests.
struct EncodeReaders {
    AppDelegate& app;
    const tagEditorConfig& settings;
    tagEncodeEnv& env;

    void opened()
    {
        ++app.m_EncodeReaderOpens;
        ++app.m_EncodeReadersOpen;
    }
    void closed() { --app.m_EncodeReadersOpen; }

    CAviFile* openZem(const tagPlayList& it, CRingBuf* target)
    {
        auto* avi = new CAviFile();
        if (avi->ReadOpen(it.m_FilePath, 0, 0, env.outMode, it.m_ClipStartSec, it.m_ClipEndSec,
                          g_ForceRotation.load()) != CAviFile::kOpenOk) {
            avi->Close();
            delete avi;
            return nullptr;
        }
        if (env.trimming)
            avi->SetTrimming(env.trimStart.x, env.trimStart.y, env.trimEnd.x, env.trimEnd.y);
        else
            avi->ResetTrimming();
        avi->SeekTo(env.startOffset);
        DrainFrameQue(&env.videoQue);
        if (target) target->Reset();
        if (!avi->StartPlay(PictureQue(env), target, 0, env.outMode, env.audioDef.rate, env.audioDef.channels,
                            env.audioDef.bits, settings.m_AudioDelayUse, settings.m_AudioDelaySec)) {
            avi->Close();
            delete avi;
            return nullptr;
        }
        opened();
        return avi;
    }

    tagAVFClipReadObj* openAvf(const tagPlayList& it, CRingBuf* target)
    {
        tagAVFClipReadObj* h = AVF_ReadOpen(it.m_FilePath, it.m_ClipStartSec, it.m_ClipEndSec, g_ForceRotation.load());
        if (!h) return nullptr;
        // The parts decode at the same time: together their decoders' threads
        // fill the processors once instead of each part asking for all.
        AVF_SetDecodeShare(h, app.m_EncodeThreadNum);
        if (env.trimming)
            AVF_SetTrimming(h, env.trimStart.x, env.trimStart.y, env.trimEnd.x, env.trimEnd.y);
        else
            AVF_ResetTrimming(h);
        AVF_ReadSeek(h, env.startOffset);
        DrainFrameQue(&env.videoQue);
        if (target) target->Reset();
        if (!AVF_StartDecode(h, PictureQue(env), target, 0, ClipReaderMode(env.outMode), env.audioDef.rate,
                             env.audioDef.channels, env.audioDef.bits, -1.0)) {
            AVF_ReadClose(h);
            return nullptr;
        }
        opened();
        return h;
    }

    tagVFObj* openTransition(int32_t cur, CRingBuf* target)
    {
        const tagPlayList& it = env.items[static_cast<size_t>(cur)];
        const int32_t n = static_cast<int32_t>(env.items.size());
        tagVFObj* vf = nullptr;
        const tagAudioDef& d = env.audioDef;
        const bool handed = env.beforeType != kEncodeNoReader;
        if (env.beforeType != kEncodeNoReader) {
            vf = VF_ReadOpenWithObj(it.m_TransitionType, env.beforeObj, env.beforeType,
                                    cur + 1 < n ? env.items[static_cast<size_t>(cur) + 1].m_FilePath : "", d.rate,
                                    d.channels, d.bits, env.outCX, env.outCY, it.m_SubPath, it.m_ClipStartSec,
                                    it.m_ClipEndSec, it.m_FileSec);
            if (vf) {
                closed();  // clip A now belongs to the transition
            } else {
                closeHanded();
            }
        } else if (cur > 0 && cur + 1 < n) {
            vf = VF_ReadOpen(it.m_TransitionType, env.items[static_cast<size_t>(cur) - 1].m_FilePath,
                             env.items[static_cast<size_t>(cur) + 1].m_FilePath, d.rate, d.channels, d.bits, env.outCX,
                             env.outCY, it.m_SubPath, it.m_ClipStartSec, it.m_ClipEndSec, it.m_FileSec);
            if (vf) VF_ReadSeek(vf, env.startOffset);
        }
        env.beforeObj = nullptr;
        env.beforeType = kEncodeNoReader;
        if (!vf) return nullptr;
        // A handed reader restarts at the transition's start: sound the item
        // before left in the ring lies past that item's end and would be
        // heard twice.
        if (handed && target) target->Reset();
        if (env.trimming)
            VF_SetTrimming(vf, env.trimStart.x, env.trimStart.y, env.trimEnd.x, env.trimEnd.y);
        else
            VF_ResetTrimming(vf);
        if (!VF_StartDecode(vf, PictureQue(env), target, 0, ClipReaderMode(env.outMode))) {
            VF_ReadClose(vf);
            return nullptr;
        }
        opened();
        return vf;
    }

    // A reader handed to a transition that could not take it.
    void closeHanded()
    {
        if (env.beforeType == kVFKindZEM) {
            auto* avi = static_cast<CAviFile*>(env.beforeObj);
            avi->StopPlay();
            avi->Close();
            delete avi;
            closed();
        } else if (env.beforeType == kVFKindAVF) {
            AVF_ReadClose(static_cast<tagAVFClipReadObj*>(env.beforeObj));
            closed();
        }
        env.beforeObj = nullptr;
        env.beforeType = kEncodeNoReader;
    }

    void closeZem()
    {
        if (!env.zemObj) return;
        env.zemObj->StopPlay();
        env.zemObj->Close();
        delete env.zemObj;
        env.zemObj = nullptr;
        closed();
    }

    void closeAvf()
    {
        if (!env.avfObj) return;
        AVF_StopPlay(env.avfObj);
        AVF_ReadClose(env.avfObj);
        env.avfObj = nullptr;
        closed();
    }

    void closeTransition()
    {
        if (!env.vfObj) return;
        VF_StopDecode(env.vfObj);
        VF_ReadClose(env.vfObj);
        env.vfObj = nullptr;
        closed();
    }
};

}  // namespace

void ExportEngine::startItem(tagEncodeEnv* env)
{
    EncodeReaders readers{m_App, m_Settings, *env};
    const int32_t cur = env->curNo;
    const int32_t n = static_cast<int32_t>(env->items.size());
    const tagPlayList& it = env->items[static_cast<size_t>(cur)];
    double offset = env->startOffset;
    env->duration = EncodeItemShare(env->items.data(), cur, env->startNo, env->endNo, env->startSec, env->endSec,
                                    &offset);
    env->startOffset = offset;
    env->videoPos = 0.0;
    env->stallTick = 0;

    const bool mixer = env->mixAudio != nullptr;
    const bool hasSound = (it.m_StreamFlags & 2) != 0;
    env->audioPos = !hasSound && !mixer ? env->duration : 0.0;
    env->audioBytes = 0;
    CRingBuf* target = hasSound && !mixer ? &env->ringBuf : nullptr;

    bool ok = true;
    WAVEFORMATEX format{};
    switch (it.m_Kind) {
    case kItemMovie:
        readers.closeZem();
        if (env->avfObj) {
            AVF_SetPlayEnv(env->avfObj, PictureQue(*env), target, it.m_ClipStartSec, it.m_ClipEndSec);
        } else {
            env->avfObj = readers.openAvf(it, target);
        }
        ok = env->avfObj != nullptr;
        if (ok) format = CopyFormat(AVF_GetWaveFormat(env->avfObj));
        break;
    case kItemZEM:
        readers.closeAvf();
        if (env->zemObj) {
            env->zemObj->SetPlayEnv(PictureQue(*env), target, it.m_ClipStartSec, it.m_ClipEndSec);
        } else {
            env->zemObj = readers.openZem(it, target);
        }
        ok = env->zemObj != nullptr;
        if (ok) format = ZemSoundFormat(env->zemObj);
        break;
    case kItemTransition:
        // The clip reader goes to the transition when both are open.
        if (env->avfObj) {
            env->beforeObj = env->avfObj;
            env->beforeType = kVFKindAVF;
            env->avfObj = nullptr;
            readers.closeZem();
        } else if (env->zemObj) {
            env->beforeObj = env->zemObj;
            env->beforeType = kVFKindZEM;
            env->zemObj = nullptr;
        } else {
            env->beforeType = kEncodeNoReader;
        }
        env->vfObj = readers.openTransition(cur, target);
        ok = env->vfObj != nullptr;
        if (ok) format = CopyFormat(VF_GetAudioFormatPtr(env->vfObj));
        break;
    default: ok = false; break;
    }
    if (!mixer) {
        // A source that cannot be read (moved or damaged since it was added)
        // still owes its sound: padded with silence in the output format,
        // so the later items' sound keeps its place.
        env->srcFormat = ok ? format : (hasSound ? OutputFormat(env->audioDef) : WAVEFORMATEX{});
    }
    if (!ok) m_App.m_EncodeStalled = true;

    env->transition = it.m_Kind == kItemTransition ||
                      (cur < env->endNo && cur + 1 < n &&
                       env->items[static_cast<size_t>(cur) + 1].m_Kind == kItemTransition);
}

tagVideoQUE* ExportEngine::takeFrame(tagEncodeEnv* env)
{
    if (env->videoPos >= env->duration) return nullptr;
    if (env->videoQue.GetContentNum() <= 0) return nullptr;
    if (env->audioPos < env->videoPos && env->ringBuf.GetValidSize() >= env->blockBytes) return nullptr;
    auto* rec = static_cast<tagVideoQUE*>(env->videoQue.GetContent(1));
    if (!rec) return nullptr;
    // A first frame near 0 before the offset is already relative.
    const double t = rec->time;
    env->videoPos = t < kEncodeEarlyFrameSec && t < env->startOffset ? t : t - env->startOffset;
    return rec;
}

int32_t ExportEngine::takeSound(tagEncodeEnv* env)
{
    if (env->audioPos >= env->duration || env->blockBytes <= 0) return 0;
    // A block at a time, and the item's last samples as a shorter read: the
    // item's sound ends on its last sample, neither short of it (a gap at
    // the cut) nor past it (an item made longer).
    const int64_t left = EncodeItemShareBytes(*env) - env->audioBytes;
    if (left <= 0) return 0;
    auto want = static_cast<int32_t>(std::min<int64_t>(env->blockBytes, left));
    if (env->mixAudio && env->audioSec > 0.0) {
        // The mix starts over at its end on the sound's own clock: its last
        // sample is followed by its first, whatever the picture is doing.
        const int64_t frameBytes = static_cast<int64_t>(env->audioDef.channels) * (env->audioDef.bits / 8);
        const double rate = env->audioDef.rate;
        const int64_t at = std::llround((env->startSec + env->itemBase) * rate) + env->audioBytes / frameBytes;
        const int64_t end = std::llround((env->mixLoop + 1) * env->audioSec * rate);
        if (at >= end) {
            const double t = static_cast<double>(at) / rate;
            env->mixLoop = std::max(env->mixLoop + 1, static_cast<int32_t>(t / env->audioSec));
            env->mixAudio->StopMix();
            env->mixAudio->Seek(ReduceToPeriod(t, env->audioSec));
            env->ringBuf.Reset();
            env->mixAudio->StartMix(env->audioDef.rate, env->audioDef.channels, env->audioDef.bits);
            return 0;
        }
        want = static_cast<int32_t>(std::min<int64_t>(want, (end - at) * frameBytes));
    }
    if (env->ringBuf.GetValidSize() < want) return 0;
    if (env->videoPos < env->audioPos && !(env->idleCount >= 101 && env->videoQue.GetContentNum() == 0)) return 0;
    const int32_t n = env->ringBuf.Read(env->audioBuf.data(), want, 1);
    // The ring holds the output format, whatever the source's was.
    AdvanceEncodeAudio(env, n);
    return n;
}

int32_t ExportEngine::itemEnded(tagEncodeEnv* env)
{
    if (env->audioPos >= env->duration && env->videoPos >= env->duration) {
        env->stallTick = 0;
        return 1;
    }
    const bool mixer = env->mixAudio != nullptr;
    const bool dataWaiting = env->videoQue.GetContentNum() > 0 ||
                             (!mixer && env->audioPos < env->duration &&
                              env->ringBuf.GetValidSize() >=
                                  std::min<int64_t>(env->blockBytes, EncodeItemShareBytes(*env) - env->audioBytes));
    if (dataWaiting) {
        env->stallTick = 0;
    } else if (mixer && env->audioPos < env->duration) {
        // The mixer always has more sound: an item whose pictures are done
        // waits for it (a busy machine starves the mix for seconds), or its
        // last stretch would become silence. A mixer that gives nothing at
        // all is the loop's stall bound's to end.
        env->stallTick = 0;
    } else if (env->zemObj) {
        const bool videoEnd = env->zemObj->m_DecodeEndOfFileVideo.load() != 0;
        const bool audioEnd = env->zemObj->m_DecodeEndOfFileAudio.load() != 0;
        const bool done = mixer || env->audioPos >= env->duration ? videoEnd : videoEnd && audioEnd;
        if (done) {
            env->stallTick = 0;
            return 1;
        }
    } else {
        bool atEnd = true;
        // A clip reader is at its end only once its streams have ended (its
        // position then becomes the clip end): right after a seek into the
        // last half second its position is already that near the end while
        // the seek's decode may take seconds, and the material there must
        // not be dropped. A reader that never gets there is the loop's
        // stall bound's to end.
        if (env->avfObj) atEnd = AVF_GetCurSec(env->avfObj) >= AVF_GetAllSec(env->avfObj) - kEncodeEndEpsilonSec;
        // A transition likewise only once its pictures have reached the end
        // of this item's share: it runs until it is stopped, and a short
        // one (half a second or less) whose clips are slow to start on a
        // busy machine has given nothing yet, which is no end.
        if (env->vfObj) {
            const double end = std::min(VF_GetAllSec(env->vfObj), env->startOffset + env->duration);
            atEnd = atEnd && env->vfObj->curSec.load() >= end - kEncodeEndEpsilonSec;
        }
        if (atEnd && !env->vfObj && env->audioPos >= env->duration) {
            // The clip's pictures have ended and are all taken, and the
            // sound is complete: nothing more can come.
            env->stallTick = 0;
            return 1;
        }
        if (atEnd) {
            const uint32_t now = m_App.m_EncodeClock.tick();
            if (env->stallTick == 0) {
                env->stallTick = now ? now : 1;
            } else if (now - env->stallTick > 999) {
                env->stallTick = 0;
                return 1;
            }
        } else {
            env->stallTick = 0;
        }
    }
    return 0;
}

void ExportEngine::endItem(tagEncodeEnv* env)
{
    EncodeReaders readers{m_App, m_Settings, *env};
    env->frameShaper.resetItem();
    const int32_t cur = env->curNo;
    const int32_t n = static_cast<int32_t>(env->items.size());
    const bool stopped = m_App.m_StopReq.load();
    const bool last = cur >= env->endNo || cur + 1 >= n;
    const bool nextIsTransition = !last && env->items[static_cast<size_t>(cur) + 1].m_Kind == kItemTransition;
    if (!stopped && nextIsTransition) {
        // Kept open for the transition's clip A. The transition re-windows
        // the reader and seeks it to its own start, which a decode still
        // running (even paused) does not follow: a clip reader's decoders
        // close under it and its sound ends at once, a ZEM reader's thread
        // runs on from where it stood. So the decode stops here and the
        // transition starts a new one on the same reader.
        if (env->zemObj) env->zemObj->StopPlay();
        if (env->avfObj) AVF_StopPlay(env->avfObj);
    } else if (env->vfObj && !last && !stopped) {
        VF_StopDecodeAndReset(env->vfObj);
        uint32_t kind = kVFKindNone;
        void* b = VF_DetachSourceB(env->vfObj, &kind);
        VF_ReadClose(env->vfObj);
        env->vfObj = nullptr;
        readers.closed();
        if (kind == kVFKindZEM) {
            env->zemObj = static_cast<CAviFile*>(b);
            readers.opened();
            --m_App.m_EncodeReaderOpens;  // taken over, not opened
        } else if (kind == kVFKindAVF) {
            env->avfObj = static_cast<tagAVFClipReadObj*>(b);
            readers.opened();
            --m_App.m_EncodeReaderOpens;
        }
    } else {
        // A partial sound block goes on with the next item's sound.
        readers.closeTransition();
        readers.closeZem();
        readers.closeAvf();
        readers.closeHanded();
        DrainFrameQue(&env->videoQue);
    }
    env->itemBase += env->duration;
}

}  // namespace zemcut
