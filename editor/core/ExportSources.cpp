// How each item of an export part becomes a source: its share of the part,
// its reader opened or taken over from the item before, its frames and sound
// pulled in time order, its end detected, and its readers closed or handed
// on to a following transition. Runs on an export thread, on that thread's
// environment.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "AppDelegate.h"
#include "AvfClipReader.h"
#include "AviFile.h"
#include "EditorState.h"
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

// A ZEM file's reader.
class ZemExportSource final : public ExportMovieSource {
public:
    explicit ZemExportSource(CAviFile* avi) : m_Avi(avi) {}
    ~ZemExportSource() override
    {
        if (!m_Avi) return;
        m_Avi->StopPlay();
        m_Avi->Close();
        delete m_Avi;
    }
    ZemExportSource(const ZemExportSource&) = delete;
    ZemExportSource& operator=(const ZemExportSource&) = delete;

    uint32_t kind() const override { return kVFKindZEM; }
    void* reader() const override { return m_Avi; }
    void handOver() override { m_Avi = nullptr; }
    void retarget(CQue* pictures, CRingBuf* sound, double clipStart, double clipEnd) override
    {
        m_Avi->SetPlayEnv(pictures, sound, clipStart, clipEnd);
    }
    WAVEFORMATEX soundFormat() const override { return ZemSoundFormat(m_Avi); }
    void stopDecode() override { m_Avi->StopPlay(); }
    std::optional<bool> flaggedEnd(bool soundDone) const override
    {
        const bool videoEnd = m_Avi->m_DecodeEndOfFileVideo.load() != 0;
        return soundDone ? videoEnd : videoEnd && soundEnded();
    }
    bool positionAtEnd() const override { return false; }
    bool soundEnded() const override { return m_Avi->m_DecodeEndOfFileAudio.load() != 0; }
    int32_t indexCount() const override { return m_Avi->GetClipIndexNum(1); }

private:
    CAviFile* m_Avi;
};

// A system movie's clip reader.
class ClipExportSource final : public ExportMovieSource {
public:
    explicit ClipExportSource(tagAVFClipReadObj* h) : m_Clip(h) {}
    ~ClipExportSource() override
    {
        if (!m_Clip) return;
        AVF_StopPlay(m_Clip);
        AVF_ReadClose(m_Clip);
    }
    ClipExportSource(const ClipExportSource&) = delete;
    ClipExportSource& operator=(const ClipExportSource&) = delete;

    uint32_t kind() const override { return kVFKindAVF; }
    void* reader() const override { return m_Clip; }
    void handOver() override { m_Clip = nullptr; }
    void retarget(CQue* pictures, CRingBuf* sound, double clipStart, double clipEnd) override
    {
        AVF_SetPlayEnv(m_Clip, pictures, sound, clipStart, clipEnd);
    }
    WAVEFORMATEX soundFormat() const override { return CopyFormat(AVF_GetWaveFormat(m_Clip)); }
    void stopDecode() override { AVF_StopPlay(m_Clip); }
    std::optional<bool> flaggedEnd(bool) const override { return std::nullopt; }
    // At its end only once its streams have ended (its position then
    // becomes the clip end).
    bool positionAtEnd() const override
    {
        return AVF_GetCurSec(m_Clip) >= AVF_GetAllSec(m_Clip) - kEncodeEndEpsilonSec;
    }
    bool soundEnded() const override { return AVF_GetCurAudioSec(m_Clip) >= AVF_GetAllSec(m_Clip); }
    int32_t indexCount() const override { return 0; }

private:
    tagAVFClipReadObj* m_Clip;
};

}  // namespace

std::unique_ptr<ExportMovieSource> ZemMovieSource(CAviFile* zem)
{
    return zem ? std::make_unique<ZemExportSource>(zem) : nullptr;
}

std::unique_ptr<ExportMovieSource> ClipMovieSource(tagAVFClipReadObj* clip)
{
    return clip ? std::make_unique<ClipExportSource>(clip) : nullptr;
}

std::unique_ptr<ExportMovieSource> MovieSourceOfKind(uint32_t kind, void* reader)
{
    if (kind == kVFKindZEM) return ZemMovieSource(static_cast<CAviFile*>(reader));
    if (kind == kVFKindAVF) return ClipMovieSource(static_cast<tagAVFClipReadObj*>(reader));
    return nullptr;
}

namespace {

// The queue the readers put pictures in; none for the sound-only walk.
CQue* PictureQue(tagEncodeEnv& env) { return env.soundOnly ? nullptr : &env.videoQue; }

// Readers of one environment: opening, crop and closing, counted on the
// controller for tests.
struct EncodeReaders {
    AppDelegate& app;
    const tagEditorConfig& settings;
    int32_t rotation;
    tagEncodeEnv& env;

    void opened()
    {
        ++app.m_EncodeReaderOpens;
        ++app.m_EncodeReadersOpen;
    }
    void closed() { --app.m_EncodeReadersOpen; }

    std::unique_ptr<ExportMovieSource> openZem(const tagPlayList& it, CRingBuf* target)
    {
        auto* avi = new CAviFile();
        if (avi->ReadOpen(it.m_FilePath, 0, 0, env.outMode, it.m_ClipStartSec, it.m_ClipEndSec, rotation) !=
            CAviFile::kOpenOk) {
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
        return ZemMovieSource(avi);
    }

    std::unique_ptr<ExportMovieSource> openAvf(const tagPlayList& it, CRingBuf* target)
    {
        tagAVFClipReadObj* h = AVF_ReadOpen(it.m_FilePath, it.m_ClipStartSec, it.m_ClipEndSec, rotation);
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
        return ClipMovieSource(h);
    }

    tagVFObj* openTransition(int32_t cur, CRingBuf* target)
    {
        const tagPlayList& it = env.items[static_cast<size_t>(cur)];
        const int32_t n = static_cast<int32_t>(env.items.size());
        tagVFObj* vf = nullptr;
        const tagAudioDef& d = env.audioDef;
        const bool handed = env.handed != nullptr;
        if (handed) {
            vf = VF_ReadOpenWithObj(it.m_TransitionType, env.handed->reader(), env.handed->kind(),
                                    cur + 1 < n ? env.items[static_cast<size_t>(cur) + 1].m_FilePath : "", d.rate,
                                    d.channels, d.bits, env.outCX, env.outCY, it.m_SubPath, it.m_ClipStartSec,
                                    it.m_ClipEndSec, it.m_FileSec);
            if (vf) {
                // Clip A now belongs to the transition.
                env.handed->handOver();
                env.handed.reset();
                closed();
            } else {
                closeHanded();
            }
        } else if (cur > 0 && cur + 1 < n) {
            vf = VF_ReadOpen(it.m_TransitionType, env.items[static_cast<size_t>(cur) - 1].m_FilePath,
                             env.items[static_cast<size_t>(cur) + 1].m_FilePath, d.rate, d.channels, d.bits, env.outCX,
                             env.outCY, it.m_SubPath, it.m_ClipStartSec, it.m_ClipEndSec, it.m_FileSec);
            if (vf) VF_ReadSeek(vf, env.startOffset);
        }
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
        if (!env.handed) return;
        env.handed.reset();
        closed();
    }

    // The current clip reader; only one of another kind than `keep` when
    // given.
    void closeClip(std::optional<uint32_t> keep = std::nullopt)
    {
        if (!env.clip || (keep && env.clip->kind() == *keep)) return;
        env.clip.reset();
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
    EncodeReaders readers{m_App, m_Settings, m_Rotation, *env};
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
    case kItemZEM: {
        const bool zem = it.m_Kind == kItemZEM;
        readers.closeClip(zem ? kVFKindZEM : kVFKindAVF);
        if (env->clip) {
            env->clip->retarget(PictureQue(*env), target, it.m_ClipStartSec, it.m_ClipEndSec);
        } else {
            env->clip = zem ? readers.openZem(it, target) : readers.openAvf(it, target);
        }
        ok = env->clip != nullptr;
        if (ok) format = env->clip->soundFormat();
        break;
    }
    case kItemTransition:
        // The clip reader goes to the transition when both are open.
        env->handed = std::move(env->clip);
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
    } else if (const std::optional<bool> flagged = env->clip
                                                       ? env->clip->flaggedEnd(mixer || env->audioPos >= env->duration)
                                                       : std::nullopt) {
        // A reader with end flags (a ZEM file's) says when it is done.
        if (*flagged) {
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
        if (env->clip) atEnd = env->clip->positionAtEnd();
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
    EncodeReaders readers{m_App, m_Settings, m_Rotation, *env};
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
        if (env->clip) env->clip->stopDecode();
    } else if (env->vfObj && !last && !stopped) {
        VF_StopDecodeAndReset(env->vfObj);
        uint32_t kind = kVFKindNone;
        void* b = VF_DetachSourceB(env->vfObj, &kind);
        VF_ReadClose(env->vfObj);
        env->vfObj = nullptr;
        readers.closed();
        env->clip = MovieSourceOfKind(kind, b);
        if (env->clip) {
            readers.opened();
            --m_App.m_EncodeReaderOpens;  // taken over, not opened
        }
    } else {
        // A partial sound block goes on with the next item's sound.
        readers.closeTransition();
        readers.closeClip();
        readers.closeHanded();
        DrainFrameQue(&env->videoQue);
    }
    env->itemBase += env->duration;
}

}  // namespace zemcut
