#include "ZemExport.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "AppDelegate.h"
#include "AudioExport.h"
#include "EditorState.h"
#include "ExportOutput.h"
#include "FileTree.h"
#include "MutexLock.h"
#include "PixelPoolMode.h"
#include "Wave.h"
#include "ZemPartJoin.h"

namespace zemcut {

const char kZemOpenFailed[] = "エンコードを開始できませんでした\n\n出力ファイルに問題があるかもしれません";
const char kZemJoinFailed[] = "ZEMファイルの結合に失敗しました";
const char kZemWriteFailed[] = "書き込みに失敗しました";
const char kZemProgressOne[] = "ZEMファイル出力中";
const char kZemProgressSplit[] = "分割並列エンコード中(ZEM)";

namespace {

const char kLevelProgress[] = "音量確認中";
constexpr uint32_t kLevelColor = 0xFF0000FF;
constexpr uint32_t kOneColor = 0xFFFFFF00;
constexpr uint32_t kSplitColor = 0xFF00FFFF;
constexpr int32_t kMaxParts = 16;

// startProgressMode clears the stop request; a stop pressed before the
// switch must survive it.
void SwitchProgress(AppDelegate& app, const char* name, uint32_t color)
{
    const bool stop = app.m_StopReq;
    app.startProgressMode(name, color);
    if (stop) app.m_StopReq = true;
}

// Seconds of one sound block at `rate`; 0 without a rate.
double BlockSec(int32_t rate)
{
    const int32_t frames = rate > 0 ? 1 << CWave::GetFFTFrameSizeInPower(rate) : 0;
    return rate > 0 ? static_cast<double>(frames) / rate : 0.0;
}

}  // namespace

std::vector<tagZemPart> ZemSplitParts(double s0, double e, int32_t n, int32_t rate)
{
    n = std::clamp(n, 1, kMaxParts);
    const double block = BlockSec(rate);
    double len = 0.0;
    if (block > 0.0 && e > s0) len = std::floor(((e - s0) / n) / block) * block;
    std::vector<tagZemPart> parts(static_cast<size_t>(n));
    // Laid end to end: the loop already keeps a frame due at a boundary out
    // of the earlier part, so no gap is needed between them.
    for (int32_t i = 0; i < n; ++i) {
        parts[static_cast<size_t>(i)].startSec = s0 + i * len;
        parts[static_cast<size_t>(i)].endSec = i == n - 1 ? std::max(e, s0 + i * len) : s0 + (i + 1) * len;
    }
    return parts;
}

void ZemAlignPartsToItems(std::vector<tagZemPart>& parts, const tagPlayList* items, int32_t count, int32_t rate,
                          bool sound, bool mixing, double mixPeriod)
{
    if (parts.empty() || !items || count <= 0) return;
    const double s0 = parts.front().startSec;
    const double e = parts.back().endSec;
    const double block = BlockSec(rate);
    int32_t sNo = 0, eNo = 0;
    double sOff = 0.0, eOff = 0.0;
    LocateEncodeRange(items, count, s0, e, &sNo, &sOff, &eNo, &eOff);
    // The loop's tail step: silence after an item with sound that neither
    // is a transition nor leads into one, and for all of an item without
    // sound.
    const auto pads = [&](int32_t i) {
        const tagPlayList& it = items[i];
        const bool intoTransition = i < eNo && i + 1 < count && items[i + 1].m_Kind == kItemTransition;
        if (!sound || !(block > 0.0)) return false;
        if (!mixing && (it.m_StreamFlags & 2) == 0) return true;
        return it.m_Kind != kItemTransition && !intoTransition;
    };
    // Where item i's sound (and its block grid) starts on the timeline.
    const auto origin = [&](int32_t i) { return i == sNo ? s0 : items[i].m_StartSec; };
    // Output length of item i's share d: its sound ends on its last sample,
    // so the item takes its own length.
    const auto outLength = [&](int32_t, double d) { return std::max(d, 0.0); };
    const auto itemAt = [&](double t) {
        int32_t no = 0, endNo = 0;
        double off = 0.0, endOff = 0.0;
        LocateEncodeRange(items, count, t, t, &no, &off, &endNo, &endOff);
        return std::clamp(no, sNo, std::max(sNo, eNo));
    };
    for (size_t p = 1; p < parts.size(); ++p) {
        const double t = parts[p].startSec;
        const int32_t no = itemAt(t);
        const double from = origin(no);
        if (!(t > from)) continue;
        // The reads' grid: from the item's sound start, or from the last
        // time the mix started over (on its sample) after it.
        double grid = from;
        if (mixing && rate > 0 && UsableMixPeriod(mixPeriod)) {
            for (auto k = static_cast<int64_t>(t / mixPeriod); k > 0; --k) {
                const double turn = static_cast<double>(std::llround(static_cast<double>(k) * mixPeriod * rate)) / rate;
                if (turn > t) continue;
                grid = std::max(grid, turn);
                break;
            }
        }
        double moved = t;
        // A hair below a whole block from rounding counts as that block.
        if (pads(no)) moved = grid + std::floor((t - grid) / block + 1e-9) * block;
        // The loop takes a first picture earlier than kEncodeEarlyFrameSec
        // and the part's offset into its item as already relative to the
        // offset, so a part starting that close to its item's start would
        // place its first picture late: such a part starts earlier, at a
        // whole block further back or at the item's start.
        const tagPlayList& it = items[no];
        const double period = it.m_FramePeriod > 0.0 && std::isfinite(it.m_FramePeriod) ? it.m_FramePeriod : 0.1;
        // A block further back stays on the reads' grid: at the mix's turn,
        // and before it on the item's own.
        const auto blockBack = [&](double m) {
            if (m - block >= grid - 1e-9) return m - block;
            if (m > grid) return grid;
            return std::max(from, from + (std::ceil((m - from) / block - 1e-9) - 1.0) * block);
        };
        while (moved > from && moved - it.m_StartSec > 0.0 && moved - it.m_StartSec < kEncodeEarlyFrameSec + period)
            moved = pads(no) ? blockBack(moved) : std::max(from, it.m_StartSec);
        moved = std::clamp(moved, parts[p - 1].startSec, t);
        parts[p - 1].endSec = moved;
        parts[p].startSec = moved;
    }
    // Each part's start in the one-part output: the items before it as the
    // loop writes them, then its offset into its own item.
    double out = 0.0;
    int32_t done = sNo;
    for (tagZemPart& part : parts) {
        const int32_t no = itemAt(part.startSec);
        for (; done < no; ++done) {
            const tagPlayList& it = items[done];
            const double share = done == sNo ? it.m_EndSec - it.m_StartSec - (s0 - it.m_StartSec)
                                             : it.m_EndSec - it.m_StartSec;
            out += outLength(done, share);
        }
        part.outSec = out + std::max(part.startSec - origin(no), 0.0);
    }
}

void SetInOutModeForZEMEncode(const std::vector<tagPlayList>& items, int32_t startNo, int32_t endNo, bool cropping,
                              int32_t codec, int32_t rotation, int32_t* inMode, int32_t* outMode)
{
    bool transition = false;
    const int32_t n = static_cast<int32_t>(items.size());
    for (int32_t i = std::max(startNo, 0); i <= endNo && i < n; ++i)
        transition = transition || items[static_cast<size_t>(i)].m_Kind == kItemTransition;
    if (transition || rotation != 0) {
        *outMode = 3;
        *inMode = 4;
    } else if (!cropping && CAviFile::EncoderSupportYV12Input(codec)) {
        *outMode = 1;
        *inMode = 1;
    } else {
        *outMode = 0;
        *inMode = 0;
    }
}

double ZemPartGridStart(double offset, double fps, double speed)
{
    if (!(offset > 0.0) || !(fps > 0.0) || !(speed > 0.0)) return 0.0;
    const double step = speed / fps;
    // A point within a microsecond of the offset counts as on it.
    const double k = std::ceil(offset / step - 1e-6);
    return std::max(0.0, k * step - offset);
}

// ---------------------------------------------------------------- writer

bool ZemExportWriter::open(tagEncodeEnv& env)
{
    int32_t w = m_Setup.sizeUse ? m_Setup.width : env.outCX;
    int32_t h = m_Setup.sizeUse ? m_Setup.height : env.outCY;
    // The 4:2:0 codecs (two low bits of the number 0) need even sizes.
    if ((m_Setup.codec & 3) == 0) {
        w &= ~1;
        h &= ~1;
    }
    if (w < 1 || h < 1) return false;
    if (w != env.outCX || h != env.outCY) {
        tagFrameShapeSetup shape = env.frameShaper.setup();
        shape.outCX = env.outCX = w;
        shape.outCY = env.outCY = h;
        env.frameShaper.setup(shape);
    }
    if (m_Setup.fpsUse && m_Setup.fps > 0.0 && std::isfinite(m_Setup.fps)) env.fps = m_Setup.fps;
    env.gridStart = ZemPartGridStart(m_Setup.partOffset, env.fps, m_Setup.speed);
    m_Width = w;
    m_Height = h;
    const bool sound = m_Setup.sound;
    if (m_Setup.sharers > 1) {
        // Two coders a part keep one frame coding while the next is queued.
        const long processors = sysconf(_SC_NPROCESSORS_ONLN);
        m_Avi.SetHuffmanWriteThreadWish(std::max<int32_t>(2, static_cast<int32_t>(processors) / m_Setup.sharers));
    }
    const int32_t opened = m_Avi.WriteOpenZEM(m_Setup.path.c_str(), w, h, env.fps, m_Setup.codec, m_Setup.quality,
                                              sound ? env.audioDef.rate : 0, sound ? env.audioDef.channels : 0,
                                              sound ? env.audioDef.bits : 0, sound ? m_Setup.adpcm : 0,
                                              sound ? m_Setup.inMode : 0, 0);
    if (!opened) return false;
    m_Avi.SetInputMode(m_Setup.inMode);
    m_Open = true;
    m_KeyCounter = 0;
    return true;
}

bool ZemExportWriter::checkWrite(bool ok)
{
    if (!ok || m_Avi.HasWriteError()) m_WriteFailed = true;
    return !m_WriteFailed;
}

bool ZemExportWriter::writeFrame(tagEncodeEnv&, int64_t, const void* picture, const tagVideoQUE*)
{
    const uint32_t interval = std::max<uint32_t>(m_Setup.keyInterval, 1);
    const int32_t key = m_KeyCounter % interval == 0 ? 1 : 0;
    const int32_t r = m_Avi.WriteZEMVideo(picture, key);
    // A frame the coder made a key frame on its own starts a new interval.
    if (!key && r == 1) m_KeyCounter = 0;
    ++m_KeyCounter;
    return checkWrite(true);
}

bool ZemExportWriter::writeFiller(tagEncodeEnv&, int64_t)
{
    m_Avi.WriteZEMVideo(nullptr, 0);
    return checkWrite(true);
}

bool ZemExportWriter::writeBlock(tagEncodeEnv&, const uint8_t* data, int32_t bytes)
{
    if (!m_Setup.sound) return true;
    return checkWrite(m_Avi.WriteZEMAudio(data, bytes) != 0);
}

void ZemExportWriter::close(tagEncodeEnv&)
{
    if (!m_Open) return;
    m_Open = false;
    checkWrite(m_Avi.CloseZEM() == 0);
}

// ---------------------------------------------------------------- export

namespace {

// One export: the parts' shared state, kept alive by its threads.
struct ZemExportRun {
    explicit ZemExportRun(AppDelegate& a) : app(a), engine(a, EditorState().m_Config) {}
    ~ZemExportRun() { poolOnThreads(); }
    ZemExportRun(const ZemExportRun&) = delete;
    ZemExportRun& operator=(const ZemExportRun&) = delete;
    // The parts already keep every core busy: each converts its pictures on
    // its own threads rather than taking turns for the one conversion pool.
    void convertOnCallers()
    {
        if (!poolOnCaller) pixpool::AllOnCallerHold();
        poolOnCaller = true;
    }
    void poolOnThreads()
    {
        if (poolOnCaller) pixpool::AllOnCallerRelease();
        poolOnCaller = false;
    }
    bool poolOnCaller = false;
    AppDelegate& app;
    // Made on the thread that starts the export, with the settings as they
    // are then; the parts read them there, never the dialogs' copy.
    ExportEngine engine;
    int32_t n = 1;
    ExportOutput output;  // written under a temporary name, renamed over at the end
    std::string tmpDir;   // private part folder; empty with one part
    std::vector<std::string> paths;
    std::vector<tagZemPart> ranges;
    tagZemWriterSetup base;
    bool measure = false;
    double allStart = 0.0;
    double allEnd = 0.0;
    // Slot 0 opens the gate once the peak is known (or the stop was seen).
    std::mutex gateMutex;
    std::condition_variable gateCv;
    bool gateOpen = false;
    std::atomic<bool> openFailed{false};
    std::atomic<bool> writeFailed{false};
    int32_t running = 0;  // under the controller's m_EncodeMutex
    // The join, part by part as each is complete and the parts before it
    // are in: the parts end close together, and a join after the last of
    // them would keep every processor but one idle for its whole length.
    // Under joinMutex, but the joiner itself, which one thread at a time
    // (the one that set `joining`) uses.
    std::unique_ptr<ZemPartJoiner> joiner;
    std::mutex joinMutex;
    std::condition_variable joinCv;
    std::vector<bool> partDone;
    int32_t joinedParts = 0;
    int32_t joinResult = kZemJoinOk;
    bool joining = false;
};

// Joins every part that is complete and follows the ones joined, unless
// another thread is at it (it takes this one's too) or the export failed.
void JoinReadyParts(ZemExportRun& run)
{
    std::unique_lock<std::mutex> hold(run.joinMutex);
    if (run.joining || !run.joiner) return;
    run.joining = true;
    while (run.joinResult == kZemJoinOk && run.joinedParts < run.n &&
           run.partDone[static_cast<size_t>(run.joinedParts)] && !run.app.m_StopReq && !run.openFailed &&
           !run.writeFailed) {
        const int32_t next = run.joinedParts;
        hold.unlock();
        if (const auto& hook = EditorState().m_ZemBeforeJoin) hook(run.paths, next);
        const int32_t r = run.joiner->add(run.paths[static_cast<size_t>(next)].c_str());
        hold.lock();
        run.joinResult = r;
        if (r == kZemJoinOk) ++run.joinedParts;
    }
    run.joining = false;
    run.joinCv.notify_all();
}

void RemoveParts(ZemExportRun& run)
{
    for (const std::string& p : run.paths)
        if (!run.tmpDir.empty()) DeleteFile(p.c_str());
    if (!run.tmpDir.empty()) rmdir(run.tmpDir.c_str());
}

// The last part to end joins (or cleans up) and tells the user.
void FinishExport(ZemExportRun& run)
{
    AppDelegate& app = run.app;
    const char* message = nullptr;
    bool keep = false;
    if (run.openFailed) {
        message = kZemOpenFailed;
    } else if (run.writeFailed) {
        message = kZemWriteFailed;
    } else if (app.m_StopReq) {
        // One part keeps what was written, properly closed; a split export
        // that did not join has nothing to keep.
        keep = run.n == 1;
    } else if (run.n > 1) {
        // Whatever is left of the join (every part has ended, and no other
        // thread is joining any more).
        SwitchProgress(app, kZemProgressOne, kOneColor);
        {
            std::unique_lock<std::mutex> hold(run.joinMutex);
            run.joinCv.wait(hold, [&run] { return !run.joining; });
        }
        run.joiner->setProgress([&app](int32_t percent) { app.setProgress(percent); });
        JoinReadyParts(run);
        int32_t r = run.joinResult;
        if (r == kZemJoinOk) r = run.joinedParts == run.n ? run.joiner->finish() : kZemJoinBadPart;
        if (r == kZemJoinBadPart) message = kZemJoinFailed;
        if (r == kZemJoinWriteFailed) message = kZemWriteFailed;
        keep = r == kZemJoinOk && !app.m_StopReq;
    } else {
        keep = true;
    }
    // An unfinished join removes what it wrote.
    run.joiner.reset();
    // The old file at the output's name goes only now, replaced by the
    // complete new one.
    if (keep && !run.output.commit()) message = kZemWriteFailed;
    run.output.discard();
    RemoveParts(run);
    if (message) app.host()->ShowMessage(message, 1);
    app.encSub_ReportStalledSources();
    run.poolOnThreads();
    // Last: once the operation is over the controller may go away.
    app.endProgressMode();
}

// A part of a split export with the pitch kept: its shifter is brought to
// where the one-part export's stands at the part's start (the list's sound
// before it, read as the loop reads it), and given the sound after its end
// to finish with, so that the joined parts' sound is the one-part export's.
void PrimePartPitch(ZemExportRun& run, int32_t slot, double speed, tagEncodeEnv* env)
{
    const tagZemPart& part = run.ranges[static_cast<size_t>(slot)];
    const int32_t blockBytes = EncodeBlockBytes(env->audioDef);
    AudioExport reader(run.app, run.engine.settings());
    if (part.startSec > run.allStart)
        reader.walkSpedSound(run.allStart, part.startSec, env->audioDef, blockBytes, speed,
                             [env](const uint8_t* data, int32_t bytes) {
                                 PrimePitchInput(env, data, bytes);
                                 return true;
                             });
    std::vector<uint8_t> ahead;
    const auto want = static_cast<size_t>(PitchAheadBytes(*env));
    if (slot + 1 < run.n && part.endSec < run.allEnd && want > 0)
        reader.walkSpedSound(part.endSec, run.allEnd, env->audioDef, blockBytes, speed,
                             [&ahead, want](const uint8_t* data, int32_t bytes) {
                                 ahead.insert(ahead.end(), data, data + bytes);
                                 return ahead.size() < want;
                             });
    PrimePitchDone(env, std::move(ahead));
}

void ZemEncodeThreadFunc(const std::shared_ptr<ZemExportRun>& runPtr, int32_t slot)
{
    ZemExportRun& run = *runPtr;
    AppDelegate& app = run.app;
    const tagEditorConfig& settings = run.engine.settings();
    if (slot == 0) {
        uint32_t level = 0;
        if (run.measure) {
            SwitchProgress(app, kLevelProgress, kLevelColor);
            level = app.allAudioMaxLevel(settings, run.allStart, run.allEnd);
            SwitchProgress(app, run.n == 1 ? kZemProgressOne : kZemProgressSplit, run.n == 1 ? kOneColor : kSplitColor);
        }
        for (int32_t i = 0; i < run.n; ++i) app.m_EncodeParam[i].maxLevel = level;
        std::lock_guard<std::mutex> hold(run.gateMutex);
        run.gateOpen = true;
        run.gateCv.notify_all();
    } else {
        std::unique_lock<std::mutex> hold(run.gateMutex);
        run.gateCv.wait(hold, [&run] { return run.gateOpen; });
    }

    bool partOk = false;
    if (!app.m_StopReq) {
        tagEncodeEnv env;
        tagZemWriterSetup setup = run.base;
        setup.path = run.paths[static_cast<size_t>(slot)];
        {
            const EditList list = app.editListSnapshot();
            std::vector<tagPlayList> items(list.data(), list.data() + list.count());
            const tagEncodeParam& p = app.m_EncodeParam[slot];
            SetInOutModeForZEMEncode(items, p.startNo, p.endNo, settings.m_TrimmingUse != 0, setup.codec,
                                     run.engine.rotation(), &setup.inMode, &env.outMode);
        }
        env.inMode = setup.inMode;
        env.soundTrack = setup.sound ? 1 : 0;
        env.normalize = settings.m_ZemNormalize ? 1 : 0;
        env.autoLevel = settings.m_ZemAutoVolume ? 1 : 0;
        env.audioDef = {static_cast<int32_t>(settings.m_ZemFreq), static_cast<int32_t>(settings.m_ZemChannels),
                        static_cast<int32_t>(settings.m_ZemBits)};
        double speed = app.m_EncodeSpeedChange ? app.m_EncodeSpeed.load() : 1.0;
        if (!(speed > 0.0) || !std::isfinite(speed)) speed = 1.0;
        setup.speed = speed;
        setup.partOffset = run.ranges[static_cast<size_t>(slot)].outSec;
        setup.sharers = run.n;
        if (app.m_EncodeSpeedChange && app.m_EncodeSpeedPitch)
            env.pitch = env.wave.SetPitch(env.audioDef.channels, env.audioDef.rate, env.audioDef.bits, 1.0 / speed,
                                          speed);
        if (env.pitch && run.n > 1 && setup.sound && !app.m_UseMixingAudio) PrimePartPitch(run, slot, speed, &env);
        ZemExportWriter writer(setup);
        const int32_t r = run.engine.runPart(slot, &env, &writer);
        if (r < 0) run.openFailed = true;
        if (writer.writeFailed()) {
            run.writeFailed = true;
            app.m_StopReq = true;
        }
        partOk = r == 0 && !writer.writeFailed();
        if (env.pitch) env.wave.DelPitch(env.pitch);
        env.pitch = nullptr;
    }
    if (partOk && run.n > 1) {
        {
            std::lock_guard<std::mutex> hold(run.joinMutex);
            run.partDone[static_cast<size_t>(slot)] = true;
        }
        JoinReadyParts(run);
    }

    bool last = false;
    {
        CMutexLock hold(app.m_EncodeMutex);
        last = --run.running == 0;
    }
    if (last) FinishExport(run);
}

}  // namespace

int32_t StartZemExport(AppDelegate& app, const char* path)
{
    if (!path || !path[0] || app.m_InOperation) return 0;
    auto run = std::make_shared<ZemExportRun>(app);
    if (!run->output.begin(app, path, kZemOpenFailed)) return 1;
    const tagEditorConfig& settings = run->engine.settings();
    std::snprintf(app.m_OutputPath, sizeof(app.m_OutputPath), "%s", path);

    run->n = settings.m_ZemSplitEncode ? std::clamp<int32_t>(settings.m_ZemSplitNum, 1, kMaxParts) : 1;
    int32_t sNo = 0, eNo = 0;
    double sOff = 0.0, eOff = 0.0;
    app.encSub_MakeAreaData(&run->allStart, &run->allEnd, &sNo, &sOff, &eNo, &eOff);
    app.m_FirstTargetNo = sNo;

    const EditList list = app.editListSnapshot();
    // The file has a sound track when any item of the range has sound, not
    // only its first: every later clip's sound would be lost.
    const bool mixing = app.m_UseMixingAudio != 0;
    const bool anySound = ExportHasSound(list.data(), list.count(), sNo, eNo, mixing);
    run->ranges = ZemSplitParts(run->allStart, run->allEnd, run->n, static_cast<int32_t>(settings.m_ZemFreq));
    ZemAlignPartsToItems(run->ranges, list.data(), list.count(), static_cast<int32_t>(settings.m_ZemFreq),
                         anySound && !app.m_OnlyVideoEncode, mixing, mixing ? ExportMixPeriod(app, settings) : 0.0);
    tagZemWriterSetup& b = run->base;
    b.codec = settings.m_ZemCompress;
    b.quality = settings.m_ZemQuality;
    b.keyInterval = settings.m_ZemKeyInterval;
    b.sound = anySound && !app.m_OnlyVideoEncode;
    b.adpcm = settings.m_ZemAdpcm;
    b.sizeUse = settings.m_ZemSizeUse != 0;
    b.width = settings.m_ZemWidth;
    b.height = settings.m_ZemHeight;
    b.fpsUse = settings.m_ZemFpsUse != 0;
    b.fps = settings.m_ZemFps;
    run->measure = settings.m_ZemNormalize && anySound && !app.m_OnlyVideoEncode;

    app.m_EncodeStalled = false;
    app.m_EncodeThreadNum = run->n;
    app.startProgressMode(run->n == 1 ? kZemProgressOne : kZemProgressSplit, run->n == 1 ? kOneColor : kSplitColor);

    if (run->n == 1) {
        run->paths.push_back(run->output.workPath());
    } else {
        // A private folder per export: two exports (or two copies of the
        // program) never meet in each other's part files.
        std::string tmpl = std::string(app.m_WorkDir) + "/" + app.m_EncodeTempFileName + ".XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) run->tmpDir = buf.data();
        if (run->tmpDir.empty()) {
            run->output.discard();
            app.host()->ShowMessage(kZemOpenFailed, 1);
            app.endProgressMode();
            return 1;
        }
        for (int32_t i = 0; i < run->n; ++i) {
            char name[1200];
            std::snprintf(name, sizeof(name), "%s/%s_%d.bin", run->tmpDir.c_str(), app.m_EncodeTempFileName, i);
            run->paths.push_back(name);
        }
        tagZemJoinHooks hooks;
        hooks.stopReq = &app.m_StopReq;
        run->joiner = std::make_unique<ZemPartJoiner>(run->output.workPath().c_str(), run->allEnd - run->allStart,
                                                      hooks);
        run->partDone.assign(static_cast<size_t>(run->n), false);
    }
    for (int32_t i = 0; i < run->n; ++i) {
        tagEncodeParam& p = app.m_EncodeParam[i];
        const tagZemPart& r = run->ranges[static_cast<size_t>(i)];
        p.startSec = r.startSec;
        p.endSec = r.endSec;
        app.encSub_MakeAreaData1(r.startSec, r.endSec, &p.startNo, &p.startOffset, &p.endNo, &p.endOffset);
        std::snprintf(p.path, sizeof(p.path), "%s", run->paths[static_cast<size_t>(i)].c_str());
        p.progress = 0;
        p.maxLevel = 0;
        p.running = 1;
    }
    run->running = run->n;
    if (run->n > 1) run->convertOnCallers();
    for (int32_t i = 0; i < run->n; ++i) {
        if (app.m_OperationThreads.Start([run, i](std::stop_token) { ZemEncodeThreadFunc(run, i); })) continue;
        // The system refused a thread: the export stops, and the parts not
        // started pass through their end here (slot 0 opens the others'
        // gate; it measures nothing for a stopped export).
        app.m_StopReq = true;
        if (i == 0) run->measure = false;
        for (int32_t k = i; k < run->n; ++k) ZemEncodeThreadFunc(run, k);
        break;
    }
    return 1;
}

}  // namespace zemcut
