// The sound-only exports: the movie engine's source walking with the
// pictures dropped, the sound read by time and shaped in whole blocks.

#include "AudioExport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AppDelegate.h"
#include "AvfClipReader.h"
#include "AvfMovie.h"
#include "AviFile.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "ExportOutput.h"
#include "FileTree.h"
#include "MutexLock.h"
#include "TransitionReader.h"
#include "WavFrontEnd.h"
#include "winport.h"

namespace zemcut {

namespace {

constexpr int32_t kAudioEncodeEndConfirmReads = 100;
constexpr const char kWavFailed[] = "出力に失敗しました。\n\nこの環境では本機能は利用できません。";
constexpr const char kM4aFailed[] = "この環境では本機能は利用できません";
constexpr const char kWriteFailed[] = "書き込みに失敗しました";

// Largest single read: 0.2 s of 4-byte frames at the source rate.
int32_t MaxReadBytes(const WAVEFORMATEX& src)
{
    const int64_t perSec = (4LL * src.nSamplesPerSec) & ~3LL;
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(perSec * 0.2), kEncodeAudioBufBytes)) & ~3;
}

// One started export: its own exporter, holding the settings as they were
// at the start.
struct ThreadStart {
    AudioExport job;
    int32_t type;
    ExportOutput output;
};

void* AudioEncodeThreadFunc(void* arg)
{
    auto* start = static_cast<ThreadStart*>(arg);
    start->job.runAudioEncode(start->type, &start->output);
    delete start;
    return nullptr;
}

}  // namespace

int32_t AudioExport::exeAudioEncode(int32_t type, const char* path)
{
    if (!path || !path[0]) return 0;
    auto* start = new ThreadStart{AudioExport(m_App), type, {}};
    if (!start->output.begin(m_App, path, type == 0 ? kWavFailed : kM4aFailed)) {
        delete start;
        return 1;
    }
    m_App.m_Encode_Type = type;
    std::snprintf(m_App.m_OutputPath, sizeof m_App.m_OutputPath, "%s", path);
    if (!m_Threads.Start([start](std::stop_token) { AudioEncodeThreadFunc(start); })) {
        delete start;
        return 0;
    }
    return 1;
}

void AudioExport::initAudioEncodeCommonEnv(tagAudioEnEnv* env)
{
    tagEncodeParam param{};
    m_App.encSub_MakeAreaData(&param.startSec, &param.endSec, &param.startNo, &param.startOffset, &param.endNo,
                              &param.endOffset);
    initRange(env, param);
}

void AudioExport::initRange(tagAudioEnEnv* env, tagEncodeParam& param)
{
    const int8_t soundTrack = env->soundTrack;
    m_Engine.prepare(env, &param);
    env->soundOnly = true;
    env->picturesDropped = 0;
    // These exports write the edit list's own sound, never the mixer's.
    if (env->mixAudio) {
        env->mixAudio->StopMix();
        env->mixAudio->DelAllFiles();
        env->mixAudio.reset();
        env->srcFormat = WAVEFORMATEX{};
    }
    // The file has sound when any item of its range has.
    if (soundTrack < 0)
        env->soundTrack = ExportHasSound(env->items.data(), static_cast<int32_t>(env->items.size()), env->startNo,
                                         env->endNo, false)
                              ? 1
                              : 0;
    // The engine's 1 MB ring (a ring takes its storage once) holds seconds
    // of sound; a read takes at most 0.2 s of it.
    env->ringBuf.Reset();
    env->indexCount = 0;
    env->totalPos = 0.0;
    env->itemPos = 0.0;
}

void AudioExport::setupAudioPlayEnv(tagAudioEnEnv* env)
{
    {
        CMutexLock hold(m_App.m_EncodeMutex);
        if (!m_App.m_StopReq) m_Engine.startItem(env);
    }
    env->itemEnd = env->startOffset + env->duration;
    env->indexCount = env->clip ? env->clip->indexCount() : 0;
    env->itemPos = 0.0;
    env->itemBytes = 0;
    env->idleCount = 0;
}

namespace {

// Output-format bytes of the current item's share, in whole sample frames.
// A clip reader decodes sound past its item's end (up to its file's end),
// so the reads stop here rather than at the first read beyond the share.
int64_t ItemShareBytes(const tagAudioEnEnv& env) { return EncodeItemShareBytes(env); }

}  // namespace

int32_t AudioExport::getAudioPlayData(tagAudioEnEnv* env)
{
    // The readers have no picture queue here (soundOnly); anything found
    // in it is counted and thrown away.
    env->picturesDropped += std::max(env->videoQue.GetContentNum(), 0);
    DrainFrameQue(&env->videoQue);
    const tagPlayList& it = env->items[static_cast<size_t>(env->curNo)];
    const bool hasSound = (it.m_StreamFlags & 2) != 0;
    if (!hasSound || env->srcFormat.nChannels == 0) return -1;  // nothing to wait for
    // A source that did not open (already reported) delivers nothing.
    if (!env->clip && !env->vfObj) return -1;
    const int32_t held = env->ringBuf.GetValidSize();
    if (held > 0) {
        env->idleCount = 0;
        const int64_t left = ItemShareBytes(*env) - env->itemBytes;
        if (left <= 0) return -1;
        const auto want = static_cast<int32_t>(std::min<int64_t>({held, MaxReadBytes(env->srcFormat), left}));
        const int32_t n = env->ringBuf.Read(env->audioBuf.data(), want, 1000);
        // The ring holds the output format whatever the source's was.
        const double bps = EncodeBytesPerSec(env->audioDef);
        if (n > 0 && bps > 0.0) {
            env->itemBytes += n;
            env->totalPos += n / bps;
            env->itemPos = env->itemBytes == ItemShareBytes(*env) ? env->duration : env->itemBytes / bps;
        }
        return std::max(n, 0);
    }
    const int32_t before = env->idleCount++;
    // A reader handed on or re-targeted reports its old position until its
    // first new sound: its end counts only once it has stayed quiet.
    if (before < kAudioEncodeEndConfirmReads) return 0;
    if (env->vfObj) {
        if (env->vfObj->curSec.load() >= VF_GetAllSec(env->vfObj)) return -1;
    } else if (env->clip) {
        if (env->clip->soundEnded()) return -1;
    }
    if (before < kAudioEncodeIdleLimit) return 0;
    // A source that should have sound gave none: the file has a hole.
    m_App.m_EncodeStalled = true;
    return -1;
}

void AudioExport::audioPlayEndOp(tagAudioEnEnv* env)
{
    // A partial block goes on with the next item's sound.
    const int32_t fill = env->blockFill;
    m_Engine.endItem(env);
    env->blockFill = fill;
    env->startOffset = 0.0;
}

void AudioExport::finishAudioEncodeCommonEnv(tagAudioEnEnv* env) { m_Engine.release(env); }

int32_t AudioExport::walkRange(tagAudioEnEnv* env, double speed, uint32_t maxLevel, const AudioBlockSink& sink)
{
    if (!(speed > 0.0) || !std::isfinite(speed)) speed = 1.0;
    const double allSec = env->endSec - env->startSec;
    const int32_t n = static_cast<int32_t>(env->items.size());
    bool stopped = false;
    // A full block, treated, to the sink; one it refuses ends the walk.
    const auto full = [&] {
        ExportEngine::shapeSound(env, maxLevel);
        if (sink(env->blockBuf.data(), env->blockBytes)) return true;
        m_App.m_StopReq = true;
        stopped = true;
        return false;
    };
    for (int32_t cur = env->startNo; cur <= env->endNo && cur < n && !stopped; ++cur) {
        env->curNo = cur;
        setupAudioPlayEnv(env);
        StartPitchItem(env);
        for (;;) {
            if (m_App.encSub_Progress(0, env->totalPos * speed, allSec)) {
                stopped = true;
                break;
            }
            if (env->itemPos >= env->duration) break;
            const int32_t got = getAudioPlayData(env);
            if (got < 0) break;
            if (got == 0) {
                m_App.m_EncodeClock.sleep(1);
                continue;
            }
            const uint8_t* data = env->audioBuf.data();
            int32_t bytes = got;
            if (speed != 1.0) {
                const int32_t m = SpeedChangeOutBytes(got, speed);
                if (m < 4) continue;
                // Sized from this read: slow speeds at high source rates
                // need more than any fixed buffer.
                if (env->audioBuf2.size() < static_cast<size_t>(m)) env->audioBuf2.resize(static_cast<size_t>(m));
                ExportEngine::speedChange(env, speed, env->audioBuf.data(), got, env->audioBuf2.data(), m);
                data = env->audioBuf2.data();
                bytes = m;
            }
            if (!AppendPitchedBlocks(env, data, bytes, full)) break;
        }
        // What the item's source lacks (all of it for an item without
        // sound) is silence, so the sound after it keeps its time.
        if (!stopped && !m_App.m_StopReq && PadsItemSound(*env, cur)) {
            const uint8_t silence = env->audioDef.bits == 8 ? 0x80 : 0;
            std::vector<uint8_t> quiet;
            for (int64_t left = ItemShareBytes(*env) - env->itemBytes; left > 0 && !stopped;) {
                const auto in = static_cast<int32_t>(std::min<int64_t>(left, env->blockBytes));
                const int32_t out = speed != 1.0 ? SpeedChangeOutBytes(in, speed) : in;
                quiet.assign(static_cast<size_t>(std::max(out, 0)), silence);
                if (out > 0 && !AppendPitchedBlocks(env, quiet.data(), out, full)) break;
                env->itemBytes += in;
                env->totalPos += in / EncodeBytesPerSec(env->audioDef);
                left -= in;
            }
            env->itemPos = env->duration;
        }
        audioPlayEndOp(env);
        if (m_App.m_StopReq) stopped = true;
    }
    // The shifter's held sound belongs to the output's end.
    if (!stopped && !FlushPitchItem(env, full)) stopped = true;
    return stopped ? 1 : 0;
}

void AudioExport::flushPartialBlock(tagAudioEnEnv* env, uint32_t maxLevel, const AudioBlockSink& sink)
{
    const int32_t fill = env->blockFill;
    if (fill <= 0 || fill >= env->blockBytes) return;
    // The treatment works on whole blocks: the rest of the block is
    // silence, and only the sound's own bytes are written.
    std::memset(env->blockBuf.data() + fill, env->audioDef.bits == 8 ? 0x80 : 0,
                static_cast<size_t>(env->blockBytes - fill));
    ExportEngine::shapeSound(env, maxLevel);
    env->blockFill = 0;
    sink(env->blockBuf.data(), fill);
}

void AudioExport::initSpan(tagAudioEnEnv* env, double startSec, double endSec, const tagAudioDef& def)
{
    env->audioDef = def;
    tagEncodeParam param{};
    param.startSec = startSec;
    param.endSec = endSec;
    m_App.encSub_MakeAreaData1(startSec, endSec, &param.startNo, &param.startOffset, &param.endNo, &param.endOffset);
    initRange(env, param);
}

bool AudioExport::walkSpedSound(double startSec, double endSec, const tagAudioDef& def, int32_t blockBytes,
                                double speed, const AudioBlockSink& sink)
{
    if (blockBytes <= 0 || !(endSec > startSec)) return true;
    tagAudioEnEnv env;
    // Only an export with a sound track walks its sound like this.
    env.soundTrack = 1;
    initSpan(&env, startSec, endSec, def);
    std::vector<uint8_t> read, sped;
    bool more = true;
    // One read of the loop's: changed to the speed, then to the sink.
    const auto put = [&](const uint8_t* data, int32_t n) {
        if (speed == 1.0) return sink(data, n);
        const int32_t m = SpeedChangeRead(&env, speed, data, n, &sped);
        return m <= 0 || sink(sped.data(), m);
    };
    const int32_t count = static_cast<int32_t>(env.items.size());
    for (int32_t cur = env.startNo; cur <= env.endNo && cur < count && more && !m_App.m_StopReq; ++cur) {
        env.curNo = cur;
        setupAudioPlayEnv(&env);
        read.clear();
        for (;;) {
            if (m_App.m_StopReq || env.itemPos >= env.duration) break;
            const int32_t got = getAudioPlayData(&env);
            if (got < 0) break;
            if (got == 0) {
                m_App.m_EncodeClock.sleep(1);
                continue;
            }
            read.insert(read.end(), env.audioBuf.data(), env.audioBuf.data() + got);
            size_t at = 0;
            for (; more && read.size() - at >= static_cast<size_t>(blockBytes); at += static_cast<size_t>(blockBytes))
                more = put(read.data() + at, blockBytes);
            read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(at));
            if (!more) break;
        }
        const int64_t share = ItemShareBytes(env);
        if (more && !read.empty()) more = put(read.data(), static_cast<int32_t>(read.size()));
        // What the source lacks is silence, in the loop's reads too.
        if (PadsItemSound(env, cur)) {
            std::vector<uint8_t> quiet(static_cast<size_t>(blockBytes), def.bits == 8 ? 0x80 : 0);
            for (int64_t left = share - env.itemBytes; more && left > 0; left -= blockBytes)
                more = put(quiet.data(), static_cast<int32_t>(std::min<int64_t>(left, blockBytes)));
        }
        audioPlayEndOp(&env);
    }
    const bool stopped = m_App.m_StopReq;
    finishAudioEncodeCommonEnv(&env);
    return !stopped;
}

uint32_t AudioExport::measurePeak(double startSec, double endSec, const tagAudioDef& def)
{
    tagAudioEnEnv env;
    initSpan(&env, startSec, endSec, def);
    uint32_t peak = 0;
    const int32_t stopped = walkRange(&env, 1.0, 0, [&](const uint8_t* data, int32_t bytes) {
        peak = std::max(peak, getAudioMaxLevel(data, bytes, env.audioDef.bits));
        return true;
    });
    finishAudioEncodeCommonEnv(&env);
    return stopped ? 0 : peak;
}

void AudioExport::runAudioEncode(int32_t type, ExportOutput* output)
{
    const tagEditorConfig& settings = m_Engine.settings();
    const char* path = output ? output->workPath().c_str() : m_App.m_OutputPath;
    const bool wav = type == 0;
    m_App.m_EncodeThreadNum = 1;  // the progress is this thread's alone
    m_App.m_EncodeStalled = false;
    tagAudioEnEnv env;
    uint32_t maxLevel = 0;
    if (wav ? settings.m_WavNormalize : settings.m_M4aNormalize) {
        double s = 0, e = 0, so = 0, eo = 0;
        int32_t sn = 0, en = 0;
        m_App.encSub_MakeAreaData(&s, &e, &sn, &so, &en, &eo);
        m_App.startProgressMode("音量確認中", 0xFFFFFF00);
        maxLevel = m_App.allAudioMaxLevel(settings, s, e, true);
        if (m_App.m_StopReq) {
            m_App.endProgressMode();
            return;
        }
    }
    env.normalize = (wav ? settings.m_WavNormalize : settings.m_M4aNormalize) ? 1 : 0;
    env.autoLevel = (wav ? settings.m_WavAutoVolume : settings.m_M4aAutoVolume) ? 1 : 0;
    env.audioDef = wav ? tagAudioDef{settings.m_WavFreq, settings.m_WavChannels, settings.m_WavBits}
                       : tagAudioDef{settings.m_M4aFreq, settings.m_M4aChannels, 16};
    initAudioEncodeCommonEnv(&env);
    double speed = m_App.m_EncodeSpeedChange ? m_App.m_EncodeSpeed.load() : 1.0;
    if (!(speed > 0.0) || !std::isfinite(speed)) speed = 1.0;
    if (speed != 1.0 && m_App.m_EncodeSpeedPitch)
        env.pitch = env.wave.SetPitch(env.audioDef.channels, env.audioDef.rate, env.audioDef.bits, 1.0 / speed, speed);

    m_App.startProgressMode(wav ? "WAVファイル出力中" : "M4Aファイル出力中", 0xFFFFFF00);
    m_App.setProgress(0);

    tagWAVWriteObj* wavOut = nullptr;
    tagAVFWriteObj* m4aOut = nullptr;
    bool opened = false;
    if (wav) {
        wavOut = WAV_WriteOpen(path, settings.m_WavFreq, settings.m_WavChannels, settings.m_WavBits);
        opened = wavOut != nullptr;
        if (!opened) m_App.host()->ShowMessage(kWavFailed, kOneButtonMessage);
    } else {
        m4aOut = AVF_WriteOpen(path, 0, 0, 0, 0, 0, 0, 1, settings.m_M4aFreq, settings.m_M4aChannels,
                               settings.m_M4aBitrate, 0.0);
        opened = AVF_StartEncode(m4aOut, 0) != 0;
        if (!opened) {
            m_App.host()->ShowMessage(kM4aFailed, kOneButtonMessage);
            AVF_WriteClose(m4aOut);  // removes the file without header
            m4aOut = nullptr;
        }
    }
    if (opened) {
        // A refused block (a full disk) is said once and ends the export.
        bool failed = false;
        const auto write = [&](const uint8_t* data, int32_t bytes) {
            const bool ok = wav ? WAV_WriteAudio(wavOut, data, bytes) == 1 : AVF_WriteAudio(m4aOut, data, bytes) == 1;
            if (!ok) m_App.host()->ShowMessage(wav ? kWavFailed : kWriteFailed, kOneButtonMessage);
            failed = failed || !ok;
            return ok;
        };
        const int32_t stopped = walkRange(&env, speed, maxLevel, write);
        // The sound after the last whole block belongs to the range too.
        if (!stopped && !failed) flushPartialBlock(&env, maxLevel, write);
        const bool closed = wav ? WAV_WriteClose(wavOut) == 1 : AVF_WriteClose(m4aOut) == 1;
        if (!closed && !failed) {
            m_App.host()->ShowMessage(wav ? kWavFailed : kWriteFailed, kOneButtonMessage);
            failed = true;
        }
        // A stopped export keeps what it wrote, properly closed; a failed
        // one leaves the output's name as it was.
        if (!failed && output && !output->commit()) m_App.host()->ShowMessage(kWriteFailed, kOneButtonMessage);
    }
    if (output) output->discard();
    if (env.pitch) env.wave.DelPitch(env.pitch);
    env.pitch = nullptr;
    finishAudioEncodeCommonEnv(&env);
    m_App.endProgressMode();
    m_App.encSub_ReportStalledSources();
}

void RegisterAudioExport(DialogThreads& threads, AudioExport& exporter)
{
    threads.audioEncode.run = [&exporter](int32_t type, const char* path) { exporter.exeAudioEncode(type, path); };
    threads.audioEncode.choices = 0x3;  // WAV and M4A
}

}  // namespace zemcut
