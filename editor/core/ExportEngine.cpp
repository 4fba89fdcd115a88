// The movie export's engine: range, environment, progress and the loop that
// places frames on the output grid and gathers sound in blocks. How each
// item becomes a source is in ExportSources.cpp.

#include "ExportEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "AppDelegate.h"
#include "AvfClipReader.h"
#include "BmpUtil.h"
#include "EditorState.h"
#include "MixAudio.h"
#include "MixAudioApi.h"
#include "MutexLock.h"
#include "TransitionReader.h"

namespace zemcut {

namespace {

// A frame whose time is within this of a grid point counts as on it.
constexpr double kGridTolerance = 1e-6;
// A frame this close to half way between two grid points counts as half
// way (and goes to the later): a clip's frame times carry its stored
// frame period's rounding (33,333 us for 30 fps), which must not decide.
constexpr double kHalfWayTolerance = 1e-4;

const char kStalledMessage[] =
    "出力中に読み込みが止まった素材がありました\n\n出力ファイルの一部が欠けている可能性があります";

}  // namespace

tagEncodeEnv::~tagEncodeEnv()
{
    FreeVideoQue(held);
    DrainFrameQue(&videoQue);
}

void LocateEncodeRange(const tagPlayList* list, int32_t n, double sSec, double eSec, int32_t* sNo, double* sOffset,
                       int32_t* eNo, double* eOffset)
{
    *sNo = 0;
    *sOffset = 0.0;
    *eNo = 0;
    *eOffset = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        if (list[i].m_EndSec > sSec) {
            *sNo = i;
            *sOffset = sSec - list[i].m_StartSec;
            break;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        if (list[i].m_EndSec >= eSec) {
            *eNo = i;
            *eOffset = eSec - list[i].m_StartSec;
            break;
        }
    }
}

double EncodeItemShare(const tagPlayList* list, int32_t cur, int32_t sNo, int32_t eNo, double sSec, double eSec,
                       double* sOffset)
{
    const tagPlayList& it = list[cur];
    if (sNo == eNo) return eSec - sSec;
    if (cur == eNo) {
        *sOffset = 0.0;
        return eSec - it.m_StartSec;
    }
    if (cur == sNo) return it.m_EndSec - it.m_StartSec - *sOffset;
    *sOffset = 0.0;
    return it.m_EndSec - it.m_StartSec;
}

bool ExportHasSound(const tagPlayList* list, int32_t n, int32_t sNo, int32_t eNo, bool mixing)
{
    if (mixing) return true;
    for (int32_t i = std::max(sNo, 0); list && i <= eNo && i < n; ++i)
        if ((list[i].m_StreamFlags & 2) != 0) return true;
    return false;
}

bool PadsItemSound(const tagEncodeEnv& env, int32_t cur)
{
    const auto n = static_cast<int32_t>(env.items.size());
    if (env.soundTrack <= 0 || cur < 0 || cur >= n) return false;
    const tagPlayList& it = env.items[static_cast<size_t>(cur)];
    // Nothing of its own is read, and no transition carries it on.
    if (!env.mixAudio && (it.m_StreamFlags & 2) == 0) return true;
    const bool nextIsTransition = cur < env.endNo && cur + 1 < n &&
                                  env.items[static_cast<size_t>(cur) + 1].m_Kind == kItemTransition;
    return it.m_Kind != kItemTransition && !nextIsTransition && env.srcFormat.nChannels > 0;
}

int32_t EncodeBlockBytes(const tagAudioDef& def)
{
    const int64_t frame = int64_t{1} << CWave::GetFFTFrameSizeInPower(def.rate);
    return static_cast<int32_t>(static_cast<int64_t>(def.channels) * def.bits * frame / 8);
}

double EncodeBytesPerSec(const tagAudioDef& def)
{
    if (def.rate <= 0 || def.channels <= 0 || def.bits <= 0) return 0.0;
    return static_cast<double>(def.channels) * def.rate * def.bits / 8.0;
}

// ---------------------------------------------------------------- range

int32_t AppDelegate::exeMovieEncode(int32_t type, const char* path)
{
    m_OnlyVideoEncode = (type & 0x80) != 0;
    return (type & 0x7F) == 0 ? exeZEMEncode(path) : exeMP4Encode(path);
}

void AppDelegate::encSub_MakeAreaData1(double sSec, double eSec, int32_t* sNo, double* sOffset, int32_t* eNo,
                                       double* eOffset)
{
    const EditList list = editListSnapshot();
    LocateEncodeRange(list.data(), list.count(), sSec, eSec, sNo, sOffset, eNo, eOffset);
}

void AppDelegate::encSub_MakeAreaData(double* sSec, double* eSec, int32_t* sNo, double* sOffset, int32_t* eNo,
                                      double* eOffset)
{
    IControlBarModel* bar = controlBar();
    const double startMark = bar ? bar->getMark(0) : -1.0;
    const double endMark = bar ? bar->getMark(1) : -1.0;
    *sSec = startMark < 0.0 ? 0.0 : startMark;
    *eSec = endMark < 0.0 ? editListSnapshot().totalSec() : endMark;
    encSub_MakeAreaData1(*sSec, *eSec, sNo, sOffset, eNo, eOffset);
}

// ---------------------------------------------------------------- environment

namespace {

// Where a part's mixer starts so that its sound is the one-part export's:
// that export's mixer starts at the export's start, and again wherever the
// mix comes round to its first sample (at that output sample). `lead` is the
// number of output frames from there to the part's start; 0 (and the part's
// own start) for the first part.
struct PartMixStart {
    double seekSec = 0.0;
    int64_t lead = 0;
};
PartMixStart PartMixStartFor(double exportStart, double partStart, double period, int32_t rate)
{
    PartMixStart m{ReduceToPeriod(partStart, period), 0};
    if (!(partStart > exportStart) || rate <= 0) return m;
    int64_t from = std::llround(exportStart * rate);
    m.seekSec = ReduceToPeriod(exportStart, period);
    const auto round = static_cast<int64_t>(partStart / period);
    if (round > static_cast<int64_t>(exportStart / period)) {
        const int64_t turn = std::llround(static_cast<double>(round) * period * rate);
        if (turn > from) {
            from = turn;
            m.seekSec = ReduceToPeriod(static_cast<double>(turn) / rate, period);
        }
    }
    m.lead = std::max<int64_t>(0, std::llround(partStart * rate) - from);
    return m;
}

// Reads and drops `bytes` of the started mixer's sound, waiting for it up to
// the stall bound.
void DropMixLead(AppDelegate& app, tagEncodeEnv* env, int64_t bytes)
{
    std::vector<uint8_t> sink(65536);
    uint32_t since = app.m_EncodeClock.tick();
    while (bytes > 0 && !app.m_StopReq) {
        const auto want = static_cast<int32_t>(std::min<int64_t>(bytes, static_cast<int64_t>(sink.size())));
        const int32_t n = env->ringBuf.Read(sink.data(), want, 0);
        if (n > 0) {
            bytes -= n;
            since = app.m_EncodeClock.tick();
            continue;
        }
        if (app.m_EncodeClock.tick() - since >= kEncodeStallMs) {
            // Ends as a stalled source does; the user hears of it at the end.
            app.m_EncodeStalled = true;
            return;
        }
        app.m_EncodeClock.sleep(1);
    }
}

}  // namespace

std::unique_ptr<IMixAudio> CopyEditorMixer(const tagEditorConfig& settings)
{
    auto* source = dynamic_cast<CMixAudio*>(EditorState().m_MixAudio);
    if (!source) return nullptr;
    auto copy = std::make_unique<CMixAudio>();
    copy->SetFileList(source);
    copy->SetAudioDelay(AudioDelayOf(settings));
    return copy;
}

double ExportMixPeriod(AppDelegate& app, const tagEditorConfig& settings)
{
    if (!app.m_UseMixingAudio) return 0.0;
    const std::unique_ptr<IMixAudio> mixer = app.m_MakeEncodeMixer ? app.m_MakeEncodeMixer()
                                                                   : CopyEditorMixer(settings);
    const double end = mixer ? mixer->GetEndSec() : 0.0;
    return UsableMixPeriod(end) ? end : 0.0;
}

void SetupEncodeFrameShaper(tagEncodeEnv* env)
{
    tagFrameShapeSetup shape;
    shape.outMode = env->outMode;
    shape.aspectUse = env->aspectUse != 0;
    shape.aspectCX = env->aspectCX;
    shape.aspectCY = env->aspectCY;
    shape.outCX = env->outCX;
    shape.outCY = env->outCY;
    shape.startSec = env->startSec;
    env->frameShaper.setup(shape);
}

ExportEngine::ExportEngine(AppDelegate& app, const tagEditorConfig& settings)
    : m_App(app), m_Settings(settings), m_Rotation(EditorState().m_ForceRotation.load())
{
}

void ExportEngine::prepare(tagEncodeEnv* env, tagEncodeParam* param)
{
    env->equalizer = nullptr;
    env->mixAudio.reset();
    env->clip.reset();
    env->vfObj = nullptr;
    env->handed.reset();

    const EditList list = m_App.editListSnapshot();
    env->items.assign(list.data(), list.data() + list.count());
    env->startSec = param->startSec;
    env->endSec = param->endSec;
    env->startNo = param->startNo;
    env->endNo = param->endNo;
    env->curNo = param->startNo;
    env->startOffset = param->startOffset;
    env->endOffset = param->endOffset;
    env->itemBase = 0.0;
    env->stallTick = 0;
    env->blockFill = 0;
    env->mixLoop = 0;
    env->frameCount = 0;
    env->gridStart = 0.0;

    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    env->trimming = CropCorners(m_Settings, x1, y1, x2, y2) ? 1 : 0;
    env->trimStart = {x1, y1};
    env->trimEnd = {x2, y2};
    env->aspectUse = m_Settings.m_AspectUse ? 1 : 0;

    const int32_t n = static_cast<int32_t>(env->items.size());
    const int32_t first = n > 0 ? std::clamp(m_App.m_FirstTargetNo, 0, n - 1) : -1;
    const tagPlayList* target = first >= 0 ? &env->items[static_cast<size_t>(first)] : nullptr;
    env->outCX = target ? target->m_Width : 0;
    env->outCY = target ? target->m_Height : 0;
    if (env->trimming) {
        env->outCX = m_Settings.m_TrimmingCX;
        env->outCY = m_Settings.m_TrimmingCY;
    }
    env->aspectCX = env->aspectCY = 0;
    if (env->aspectUse && m_Settings.m_AspectV > 0.0 && std::isfinite(m_Settings.m_AspectH)) {
        env->aspectCY = env->outCY;
        env->aspectCX = static_cast<int32_t>(env->outCY * m_Settings.m_AspectH / m_Settings.m_AspectV);
        env->outCX = env->aspectCX;
    }
    // A first item without pictures (a sound file) has no period; its
    // export still needs a grid.
    SetupEncodeFrameShaper(env);
    const double period = target ? target->m_FramePeriod : 0.0;
    env->fps = period > 0.0 && std::isfinite(period) ? 1.0 / period : 30.0;
    env->agcLevel = 1.0;

    env->ringBuf.AllocBuf(kEncodeRingBytes);
    env->blockBytes = EncodeBlockBytes(env->audioDef);

    if (m_Settings.m_EqualizerUse) {
        env->equalizer = env->wave.SetEqualizer(env->audioDef.channels, env->audioDef.rate, env->audioDef.bits,
                                                m_Settings.m_EqualizerDB[10]);
        if (env->equalizer) AppDelegate::SetupOutputEqualizer(m_Settings, &env->wave, env->equalizer, true);
    }

    env->srcFormat = WAVEFORMATEX{};
    env->audioSec = 0.0;
    if (m_App.m_UseMixingAudio) {
        std::unique_ptr<IMixAudio> mixer = m_App.m_MakeEncodeMixer ? m_App.m_MakeEncodeMixer()
                                                                   : CopyEditorMixer(m_Settings);
        const double end = mixer ? mixer->GetEndSec() : 0.0;
        // A mixer without length would make the reductions below loop for
        // ever: the export then runs without mixed sound.
        if (mixer && UsableMixPeriod(end)) {
            {
                CMutexLock hold(m_App.m_EncodeMutex);
                m_App.m_AudioSec = end;
            }
            env->audioSec = end;
            env->mixLoop = static_cast<int32_t>(env->startSec / end);
            // The sound written must not depend on how fast the mixer's
            // readers run beside the encoders.
            mixer->SetWaitForReaders(true);
            mixer->SetOutput(&env->ringBuf);
            // A later part of a split export starts its mixer where the
            // one-part export's mixer last started and drops the sound before
            // the part, so that a resampled or filtered mix is the same
            // sample for sample (a converter started in the middle of the mix
            // would begin from other state).
            const tagEncodeParam& firstPart = m_App.m_EncodeParam[0];
            const bool later = param != &firstPart && param->startSec > firstPart.startSec;
            const PartMixStart start = PartMixStartFor(later ? firstPart.startSec : env->startSec, env->startSec, end,
                                                       env->audioDef.rate);
            mixer->Seek(start.seekSec);
            env->ringBuf.Reset();
            mixer->StartMix(env->audioDef.rate, env->audioDef.channels, env->audioDef.bits);
            DropMixLead(m_App, env, start.lead * env->audioDef.channels * (env->audioDef.bits / 8));
            env->srcFormat.wFormatTag = 1;
            env->srcFormat.nChannels = static_cast<uint16_t>(std::max(mixer->GetCh(), 0));
            env->srcFormat.nSamplesPerSec = static_cast<uint32_t>(std::max(mixer->GetFreq(), 0));
            env->srcFormat.wBitsPerSample = static_cast<uint16_t>(std::max(mixer->GetBits(), 0));
            env->mixAudio = std::move(mixer);
        }
    }
    if (env->soundTrack < 0)
        env->soundTrack = ExportHasSound(env->items.data(), n, env->startNo, env->endNo, env->mixAudio != nullptr) ? 1
                                                                                                                   : 0;

    env->audioBuf.assign(kEncodeAudioBufBytes, 0);
    env->audioBuf2.assign(kEncodeAudioBufBytes, 0);
    env->blockBuf.assign(static_cast<size_t>(std::max(env->blockBytes, 0)), 0);
}

void ExportEngine::release(tagEncodeEnv* env)
{
    if (env->mixAudio) {
        env->mixAudio->StopMix();
        env->mixAudio->DelAllFiles();
        env->mixAudio.reset();
    }
    if (env->equalizer) env->wave.DelEqualizer(env->equalizer);
    env->equalizer = nullptr;
    env->frameShaper.setup(tagFrameShapeSetup{});
    FreeVideoQue(env->held);
    env->held = nullptr;
    std::vector<uint8_t>().swap(env->audioBuf);
    std::vector<uint8_t>().swap(env->audioBuf2);
    std::vector<uint8_t>().swap(env->blockBuf);
}

// ---------------------------------------------------------------- progress

int32_t AppDelegate::encSub_Progress(int32_t slot, double curSec, double allSec)
{
    CMutexLock hold(m_EncodeMutex);
    if (m_StopReq) return 1;
    const double ratio = allSec > 0.0 ? 100.0 * curSec / allSec : 0.0;
    m_EncodeParam[slot].progress = static_cast<int32_t>(std::clamp(ratio, 0.0, 100.0));
    const int32_t parts = std::clamp(m_EncodeThreadNum, 1, kEncodeSlots);
    int32_t sum = 0;
    for (int32_t i = 0; i < parts; ++i) sum += m_EncodeParam[i].progress;
    setProgress(sum / parts);
    return m_StopReq ? 1 : 0;
}

// ---------------------------------------------------------------- shaping seams

const void* ExportEngine::shapeFrame(tagEncodeEnv* env, tagVideoQUE* rec)
{
    return m_App.makeOutFrameForEncode(rec, &env->frameShaper, m_Settings);
}

void ExportEngine::shapeSound(tagEncodeEnv* env, uint32_t maxLevel)
{
    if (static_cast<size_t>(env->blockBytes) <= env->blockBuf.size())
        TreatSoundBlock(env->equalizer ? &env->wave : nullptr, env->equalizer, env->blockBuf.data(), env->blockBytes,
                        env->audioDef.bits, env->normalize, env->autoLevel, maxLevel, &env->agcLevel);
    env->blockFill = 0;
}

int32_t ExportEngine::speedChange(const tagEncodeEnv* env, double speed, const uint8_t* in, int32_t inLen, uint8_t* out,
                                  int32_t outLen)
{
    const int32_t channels = env->audioDef.channels;
    if (env->audioDef.bits == 8)
        zemcut::MakeSpeedChangeData8(channels, speed, in, inLen, out, outLen);
    else
        zemcut::MakeSpeedChangeData(channels, speed, reinterpret_cast<const int16_t*>(in), inLen,
                                    reinterpret_cast<int16_t*>(out), outLen);
    return outLen;
}

// ---------------------------------------------------------------- the loop

namespace {

// The loop's view of one part: the writer, the speed and the grid.
struct EncodeRun {
    AppDelegate& app;
    ExportEngine& engine;
    tagEncodeEnv& env;
    ExportWriter& writer;
    double speed;
    uint32_t maxLevel;  // the range's peak for normalisation, 0 when not measured

    double gridSec(int64_t k) const { return env.gridStart + static_cast<double>(k) * speed / env.fps; }

    // Output frame k: the held picture the first time, else the previous
    // picture again. A record that did not decode is never shaped.
    bool emit()
    {
        const int64_t k = env.frameCount++;
        tagVideoQUE* rec = env.held;
        if (rec && !env.heldWritten) {
            env.heldWritten = true;
            if (rec->size > 0) {
                // A frame the shaping cannot take (no picture, an output
                // size the writer refuses) is written as a filler.
                if (const void* picture = engine.shapeFrame(&env, rec)) return writer.writeFrame(env, k, picture, rec);
            }
        }
        return writer.writeFiller(env, k);
    }

    // Half the grid's step, in part seconds.
    double halfStep() const { return 0.5 * speed / env.fps; }

    // Every grid point before `limit` (output seconds) gets its picture.
    bool fillGridBefore(double limit)
    {
        while (gridSec(env.frameCount) + kGridTolerance < limit) {
            if (!emit()) return false;
        }
        return true;
    }

    // Every grid point at or before `limit` gets its picture.
    bool fillGridThrough(double limit)
    {
        while (gridSec(env.frameCount) < limit + kHalfWayTolerance) {
            if (!emit()) return false;
        }
        return true;
    }

    // A frame shows from its time until the next, and each grid point shows
    // the frame nearest to it: the points more than half a step before the
    // frame show the picture held so far (one exactly half a step before
    // goes to the later frame), and it is held for the ones after. Placing
    // it on the next point instead would put a picture up to a whole step
    // after its sound.
    bool placeFrame(tagVideoQUE* rec)
    {
        const double t = env.itemBase + env.videoPos;
        const double end = env.itemBase + env.duration;
        rec->time = t;
        if (t >= end) {
            FreeVideoQue(rec);
            return true;
        }
        if (!fillGridThrough(t - halfStep())) {
            FreeVideoQue(rec);
            return false;
        }
        FreeVideoQue(env.held);
        env.held = rec;
        env.heldWritten = false;
        return true;
    }

    bool writeBlock()
    {
        ExportEngine::shapeSound(&env, maxLevel);
        if (app.m_OnlyVideoEncode) return true;
        return writer.writeBlock(env, env.blockBuf.data(), env.blockBytes);
    }

    bool putSound(int32_t n)
    {
        const uint8_t* data = env.audioBuf.data();
        int32_t bytes = n;
        if (speed != 1.0) {
            const int32_t m = SpeedChangeRead(&env, speed, env.audioBuf.data(), n, &env.audioBuf2);
            if (m <= 0) return true;
            data = env.audioBuf2.data();
            bytes = m;
        }
        return putOut(data, bytes);
    }

    bool putOut(const uint8_t* data, int32_t bytes)
    {
        return AppendPitchedBlocks(&env, data, bytes, [this] { return writeBlock(); });
    }

    // After an item: silence where its source gave less sound than its
    // duration (all of it for an item without sound), to its last sample
    // (joined to the block being filled, never a whole block more), so the
    // next item's sound starts with its picture.
    bool padTail()
    {
        if (EncodeBytesPerSec(env.audioDef) <= 0.0 || env.blockBytes <= 0) return true;
        const uint8_t silence = env.audioDef.bits == 8 ? 0x80 : 0;
        // A slowed export turns a block of missing source sound into more.
        const double stretch = speed < 1.0 ? 1.0 / speed : 1.0;
        std::vector<uint8_t> quiet(static_cast<size_t>(std::ceil(env.blockBytes * stretch)) + 8, silence);
        for (int64_t left = EncodeItemShareBytes(env) - env.audioBytes; left > 0;) {
            const auto n = static_cast<int32_t>(std::min<int64_t>(left, env.blockBytes));
            // The missing source sound at the export's speed.
            const int32_t out = speed != 1.0 ? SpeedChangeOutBytes(n, speed) : n;
            if (!putOut(quiet.data(), out)) return false;
            AdvanceEncodeAudio(&env, n);
            left -= n;
        }
        return true;
    }

    // The grid points of the item's end: the part's last item fills every
    // point before its end; another leaves the points nearer to the next
    // item's first picture to it.
    bool fillItemEnd(bool lastOfPart)
    {
        const double end = env.itemBase + env.duration;
        return lastOfPart ? fillGridBefore(end) : fillGridThrough(end - halfStep());
    }

    // The part's sound after its last whole block: treated as a block
    // padded with silence, written only as far as it goes.
    bool flushPartialBlock()
    {
        const int32_t fill = env.blockFill;
        if (fill <= 0 || fill >= env.blockBytes || app.m_OnlyVideoEncode) return true;
        std::memset(env.blockBuf.data() + fill, env.audioDef.bits == 8 ? 0x80 : 0,
                    static_cast<size_t>(env.blockBytes - fill));
        ExportEngine::shapeSound(&env, maxLevel);
        return writer.writeBlock(env, env.blockBuf.data(), fill);
    }
};

}  // namespace

bool AppendEncodeBlocks(tagEncodeEnv* env, const uint8_t* data, int32_t bytes, const std::function<bool()>& full)
{
    if (env->blockBytes <= 0) return true;
    while (bytes > 0) {
        const int32_t take = std::min(bytes, env->blockBytes - env->blockFill);
        std::memcpy(env->blockBuf.data() + env->blockFill, data, static_cast<size_t>(take));
        env->blockFill += take;
        data += take;
        bytes -= take;
        if (env->blockFill == env->blockBytes) {
            if (!full()) return false;
            env->blockFill = 0;
        }
    }
    return true;
}

namespace {

int64_t PitchFrameBytes(const tagEncodeEnv& env)
{
    return static_cast<int64_t>(std::max(env.audioDef.channels, 0)) * (std::max(env.audioDef.bits, 0) / 8);
}

}  // namespace

bool AppendPitchedBlocks(tagEncodeEnv* env, const uint8_t* data, int32_t bytes, const std::function<bool()>& full)
{
    if (!env->pitch) return AppendEncodeBlocks(env, data, bytes, full);
    if (bytes <= 0) return true;
    if (env->pitchBuf.size() < static_cast<size_t>(bytes)) env->pitchBuf.resize(static_cast<size_t>(bytes));
    // The record only reads its input.
    env->wave.Pitch(env->pitch, const_cast<uint8_t*>(data), env->pitchBuf.data(), bytes);
    env->pitchFed = true;
    // The input's last latency's worth, which the end's flush mirrors.
    const auto keep = static_cast<size_t>(CEditWave::PitchLatencyFrames(env->pitch) * PitchFrameBytes(*env));
    std::vector<uint8_t>& tail = env->pitchTail;
    tail.insert(tail.end(), data + (static_cast<size_t>(bytes) > keep ? static_cast<size_t>(bytes) - keep : 0),
                data + bytes);
    if (tail.size() > keep) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(keep));
    const auto skip = static_cast<int32_t>(std::min<int64_t>(env->pitchDrop, bytes));
    env->pitchDrop -= skip;
    return AppendEncodeBlocks(env, env->pitchBuf.data() + skip, bytes - skip, full);
}

void StartPitchItem(tagEncodeEnv* env)
{
    // The stream runs on across the cuts: only the first sound of the
    // output still has the latency to lose.
    if (env->pitchFed) return;
    env->pitchTail.clear();
    env->pitchDrop = static_cast<int64_t>(CEditWave::PitchLatencyFrames(env->pitch)) * PitchFrameBytes(*env);
}

bool FlushPitchItem(tagEncodeEnv* env, const std::function<bool()>& full)
{
    if (!env->pitch || !env->pitchFed) return true;
    const int64_t frameBytes = PitchFrameBytes(*env);
    const int64_t bytes = PitchAheadBytes(*env);
    if (frameBytes <= 0 || bytes <= 0) return true;
    if (!env->pitchAhead.empty()) {
        // A part before another: the whole export's own next input.
        std::vector<uint8_t> ahead = std::move(env->pitchAhead);
        env->pitchAhead.clear();
        ahead.resize(static_cast<size_t>(bytes), env->audioDef.bits == 8 ? 0x80 : 0);
        const bool ok = AppendPitchedBlocks(env, ahead.data(), static_cast<int32_t>(bytes), full);
        env->pitchFed = false;
        env->pitchTail.clear();
        return ok;
    }
    // The sound the shifter still holds is pushed out by the input's end
    // mirrored, not by silence: where the grains' delay lies under its
    // nominal value at that moment, what comes out past the real sound is
    // its echo rather than a silent run.
    std::vector<uint8_t> mirror(static_cast<size_t>(bytes), env->audioDef.bits == 8 ? 0x80 : 0);
    const std::vector<uint8_t>& tail = env->pitchTail;
    const auto fb = static_cast<size_t>(frameBytes);
    for (size_t at = 0, from = tail.size(); from >= fb && at < mirror.size(); at += fb, from -= fb)
        std::memcpy(mirror.data() + at, tail.data() + from - fb, fb);
    const bool ok = AppendPitchedBlocks(env, mirror.data(), static_cast<int32_t>(bytes), full);
    env->pitchFed = false;
    env->pitchTail.clear();
    return ok;
}

int64_t PitchAheadBytes(const tagEncodeEnv& env)
{
    return static_cast<int64_t>(CEditWave::PitchLatencyFrames(env.pitch)) * PitchFrameBytes(env);
}

void PrimePitchInput(tagEncodeEnv* env, const uint8_t* data, int32_t bytes)
{
    const int64_t frameBytes = PitchFrameBytes(*env);
    if (!env->pitch || frameBytes <= 0 || bytes < frameBytes) return;
    bytes = static_cast<int32_t>(bytes / frameBytes * frameBytes);
    if (env->pitchBuf.size() < static_cast<size_t>(bytes)) env->pitchBuf.resize(static_cast<size_t>(bytes));
    // The record only reads its input.
    env->wave.Pitch(env->pitch, const_cast<uint8_t*>(data), env->pitchBuf.data(), bytes);
    env->pitchFed = true;
}

void PrimePitchDone(tagEncodeEnv* env, std::vector<uint8_t> ahead)
{
    if (!env->pitch) return;
    env->pitchTail.clear();
    // The whole export writes the shifter's output its latency late: the
    // part's first sample is the one a latency after the input so far.
    env->pitchDrop = env->pitchFed ? PitchAheadBytes(*env) : 0;
    env->pitchAhead = std::move(ahead);
}

int32_t SpeedChangeRead(tagEncodeEnv* env, double speed, const uint8_t* in, int32_t n, std::vector<uint8_t>* out)
{
    const int32_t m = std::min(SpeedChangeOutBytes(n, speed), kEncodeAudioBufBytes);
    if (m < 4) return 0;
    if (out->size() < static_cast<size_t>(m)) out->resize(static_cast<size_t>(m));
    ExportEngine::speedChange(env, speed, in, n, out->data(), m);
    return m;
}

int64_t EncodeItemShareBytes(const tagEncodeEnv& env)
{
    const int64_t frameBytes = static_cast<int64_t>(env.audioDef.channels) * (env.audioDef.bits / 8);
    if (frameBytes <= 0 || env.audioDef.rate <= 0 || !(env.duration > 0.0)) return 0;
    return std::llround(env.duration * env.audioDef.rate) * frameBytes;
}

void AdvanceEncodeAudio(tagEncodeEnv* env, int32_t bytes)
{
    const double bps = EncodeBytesPerSec(env->audioDef);
    if (bytes <= 0 || bps <= 0.0) return;
    env->audioBytes += bytes;
    env->audioPos = static_cast<double>(env->audioBytes) / bps;
    const double halfFrame = 0.5 / std::max(env->audioDef.rate, 1);
    if (std::fabs(env->audioPos - env->duration) < halfFrame) env->audioPos = env->duration;
}

int32_t ExportEngine::runLoop(int32_t slot, tagEncodeEnv* env, ExportWriter* writer)
{
    AppDelegate& app = m_App;
    double speed = app.m_EncodeSpeedChange ? app.m_EncodeSpeed.load() : 1.0;
    if (!(speed > 0.0) || !std::isfinite(speed)) speed = 1.0;
    EncodeRun run{app,     *this, *env,
                  *writer, speed, app.m_EncodeParam[std::clamp(slot, 0, AppDelegate::kEncodeSlots - 1)].maxLevel};
    const double allSec = env->endSec - env->startSec;
    bool stopped = false;
    const int32_t n = static_cast<int32_t>(env->items.size());
    for (int32_t cur = env->startNo; cur <= env->endNo && cur < n && !stopped; ++cur) {
        env->curNo = cur;
        {
            CMutexLock hold(app.m_EncodeMutex);
            if (!app.m_StopReq) startItem(env);
        }
        StartPitchItem(env);
        env->idleCount = 0;
        uint32_t idleSince = 0;
        bool failed = false;
        for (;;) {
            if (app.encSub_Progress(slot, env->itemBase + env->videoPos, allSec)) {
                stopped = true;
                break;
            }
            if (itemEnded(env)) break;
            tagVideoQUE* rec = takeFrame(env);
            const int32_t bytes = takeSound(env);
            if (!rec && bytes == 0) {
                if (env->idleCount == 0) idleSince = app.m_EncodeClock.tick();
                if (++env->idleCount >= kEncodeIdleLimit && app.m_EncodeClock.tick() - idleSince >= kEncodeStallMs) {
                    // Ends as if finished; the user hears of it at the end.
                    app.m_EncodeStalled = true;
                    break;
                }
                app.m_EncodeClock.sleep(1);
                continue;
            }
            env->idleCount = 0;
            if (rec && !run.placeFrame(rec)) failed = true;
            if (!failed && bytes > 0 && !run.putSound(bytes)) failed = true;
            if (failed) break;
        }
        if (!stopped && !failed && !app.m_OnlyVideoEncode && PadsItemSound(*env, cur)) failed = !run.padTail();
        if (!stopped && !failed) failed = !run.fillItemEnd(cur >= env->endNo || cur + 1 >= n);
        if (failed) {
            // A writer that fails (a full disk) ends the whole export.
            app.m_StopReq = true;
            stopped = true;
        }
        // The held picture belongs to this item; fillers carry it on.
        FreeVideoQue(env->held);
        env->held = nullptr;
        endItem(env);
    }
    if (!stopped && !FlushPitchItem(env, [&run] { return run.writeBlock(); })) {
        app.m_StopReq = true;
        stopped = true;
    }
    if (!stopped && !run.flushPartialBlock()) {
        app.m_StopReq = true;
        stopped = true;
    }
    return stopped ? 1 : 0;
}

int32_t ExportEngine::runPart(int32_t slot, tagEncodeEnv* env, ExportWriter* writer)
{
    AppDelegate& app = m_App;
    tagEncodeParam& param = app.m_EncodeParam[slot];
    param.running = 1;
    prepare(env, &param);
    int32_t result = -1;
    bool opened = false;
    {
        CMutexLock hold(app.m_EncodeMutex);
        opened = writer->open(*env);
        if (!opened) app.m_StopReq = true;
    }
    if (opened) {
        result = runLoop(slot, env, writer);
        writer->close(*env);
    }
    release(env);
    param.running = 0;
    return result;
}

void AppDelegate::encSub_ReportStalledSources()
{
    if (m_EncodeStalled.exchange(false)) m_Host->ShowMessage(kStalledMessage, 0);
}

}  // namespace zemcut
