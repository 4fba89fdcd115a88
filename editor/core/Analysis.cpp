// The analysis workers and the analysis file writer.

#include "Analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AppDelegate.h"
#include "AudioExport.h"
#include "DialogThreads.h"  // kOneButtonMessage
#include "ExportEngine.h"
#include "MenuActions.h"
#include "MutexLock.h"
#include "ThreadJoin.h"
#include "ZemExport.h"
#include "winport.h"

namespace zemcut {

const char kAnalysisSoundProgress[] = "音声分析ファイル作成中";
const char kAnalysisVideoProgress[] = "映像分析ファイル作成中";
const char kAnalysisWriteFailed[] = "書き込みに失敗しました";

namespace {

constexpr uint32_t kAnalysisProgressColor = 0xFFFFFF00u;
constexpr double kSoundPartUnit = 0.1;
// Room for values beyond the list's length: a part may run a little long.
constexpr double kSoundRoomPerSec = 11.0;
constexpr double kVideoRoomFactor = 1.1;

bool WriteAll(int fd, const void* data, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Room for values, capped so that a bogus length cannot ask for the moon.
uint32_t ValueRoom(double v)
{
    if (!(v > 0.0)) return 0;
    return static_cast<uint32_t>(std::min(v, 1e8));
}

struct WorkerStart {
    Analysis* analysis;
    int32_t slot;
    int32_t type;
};

void* AnalysisThread(void* arg)
{
    std::unique_ptr<WorkerStart> s(static_cast<WorkerStart*>(arg));
    if (s->type == 0)
        s->analysis->MakeAudioAnaDataThreadFunc(s->slot);
    else
        s->analysis->MakeVideoAnaDataThreadFunc(s->slot);
    return nullptr;
}

// The picture worker's writer: the export loop hands it each output frame
// of the part (a new picture or a repeat of the one before); it keeps the
// colour sum of each.
class AnalysisFrameWriter : public ExportWriter {
public:
    AnalysisFrameWriter(std::vector<uint64_t>& values, uint32_t room, double partOffset, AppDelegate& app)
        : m_Values(values), m_Room(room), m_PartOffset(partOffset), m_App(app)
    {
    }
    bool open(tagEncodeEnv& env) override
    {
        // The output is measured as an MP4 export would write it: even sides.
        env.outCX &= ~1;
        env.outCY &= ~1;
        SetupEncodeFrameShaper(&env);
        // Every part keeps to the whole range's frame grid, so the joined
        // values sit at startsec + i / frate.
        env.gridStart = ZemPartGridStart(m_PartOffset, env.fps, 1.0);
        return true;
    }
    bool writeFrame(tagEncodeEnv& env, int64_t, const void* picture, const tagVideoQUE*) override
    {
        m_Last = picture ? AnaFrameSum(static_cast<const uint32_t*>(picture), env.outCX, env.outCY) : 0;
        return store();
    }
    bool writeFiller(tagEncodeEnv&, int64_t) override { return store(); }
    bool writeBlock(tagEncodeEnv&, const uint8_t*, int32_t) override { return true; }
    void close(tagEncodeEnv&) override {}

private:
    bool store()
    {
        // A stop ends the repeats early; a full list just stops growing.
        if (m_App.m_StopReq) return true;
        auto n = static_cast<uint32_t>(m_Values.size());
        if (n < m_Room) m_Values.push_back(m_Last);
        return true;
    }
    std::vector<uint64_t>& m_Values;
    uint32_t m_Room;
    double m_PartOffset;  // the part's start from the range's
    AppDelegate& m_App;
    uint64_t m_Last = 0;
};

}  // namespace

std::vector<tagZemPart> AnalysisSplitParts(double s, double e, int32_t type, int32_t zemFreq)
{
    if (type != 0) return ZemSplitParts(s, e, kAnalysisThreads, zemFreq);
    std::vector<tagZemPart> parts;
    // Whole tenths; a quotient a hair below a whole number from rounding
    // counts as that number.
    double units = (e - s) / kAnalysisThreads / kSoundPartUnit;
    units = units > 0.0 && std::isfinite(units) ? std::floor(units + 1e-9) : 0.0;
    const double len = units * kSoundPartUnit;
    for (int32_t i = 0; i < kAnalysisThreads; ++i) {
        const double ps = s + i * len;
        parts.push_back({ps, i == kAnalysisThreads - 1 ? std::max(e, ps) : s + (i + 1) * len});
    }
    return parts;
}

uint64_t AnaAudioPeak(const int16_t* samples, int32_t bytes)
{
    uint64_t peak = 0;
    const int32_t n = std::max(bytes, 0) / 2;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t v = samples[k];
        peak = std::max<uint64_t>(peak, static_cast<uint64_t>(v < 0 ? -v : v));
    }
    return peak;
}

void AddAnaAudioPeak(const int16_t* samples, int32_t bytes, uint64_t* values, uint32_t* index, uint32_t room)
{
    if (*index >= room) return;
    values[(*index)++] = AnaAudioPeak(samples, bytes);
}

uint64_t AnaFrameSum(const uint32_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0) return 0;
    uint64_t sum = 0;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t p = pixels[k];
        sum += (p & 0xFFu) + ((p >> 8) & 0xFFu) + ((p >> 16) & 0xFFu);
    }
    return sum;
}

void AddAnaFrameSum(const uint32_t* pixels, int32_t width, int32_t height, uint64_t* values, uint32_t* index,
                    uint32_t room)
{
    if (*index >= room) return;
    values[(*index)++] = AnaFrameSum(pixels, width, height);
}

int32_t WriteAnalysisFile(const char* path, int32_t type, uint32_t count, int64_t maxVal, const uint64_t* values,
                          double rate, double startSec, double periodSec)
{
    if (!path || !*path || (count > 0 && !values)) return 0;
    const tagAnalyzeHeader h{type, rate, startSec, periodSec, count, maxVal};
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return 0;
    // The file gets the mode of the one it replaces, else the usual one.
    struct stat old {};
    const mode_t mode = ::stat(path, &old) == 0 ? (old.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && WriteAll(fd, &h, sizeof h);
    ok = ok && WriteAll(fd, values, static_cast<size_t>(count) * sizeof(uint64_t));
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok ? 1 : 0;
}

Analysis::Analysis(AppDelegate& app) : m_App(app) {}

Analysis::~Analysis()
{
    // A worker still running would go on using this object's values.
    for (HANDLE t : m_Thread)
        if (t && WaitForSingleObject(t, 0) == WAIT_TIMEOUT) m_App.m_StopReq = true;
    joinWorkers();
}

void Analysis::joinWorkers()
{
    for (HANDLE& t : m_Thread) JoinThreadLogged(&t, 10000, "analysis worker");
}

int32_t Analysis::exeMakeAudioAnaData(const char* path) { return start(0, path); }

int32_t Analysis::exeMakeVideoAnaData(const char* path) { return start(1, path); }

int32_t Analysis::start(int32_t type, const char* path)
{
    if (m_App.m_InOperation || m_App.editListCount() <= 0) return 0;
    joinWorkers();
    m_Run = std::make_unique<AudioExport>(m_App);
    m_Path = path ? path : "";
    m_App.m_EncodeThreadNum = kAnalysisThreads;
    m_App.m_EncodeStalled = false;
    double s = 0.0, e = 0.0, so = 0.0, eo = 0.0;
    int32_t sn = 0, en = 0;
    m_App.encSub_MakeAreaData(&s, &e, &sn, &so, &en, &eo);
    // Split by the settings the workers run with, not by what a dialog has
    // set since.
    const std::vector<tagZemPart> parts = AnalysisSplitParts(s, e, type, m_Run->engine().settings().m_ZemFreq);
    for (int32_t i = 0; i < kAnalysisThreads; ++i) {
        tagEncodeParam& p = m_App.m_EncodeParam[i];
        p.startSec = parts[static_cast<size_t>(i)].startSec;
        p.endSec = parts[static_cast<size_t>(i)].endSec;
        m_App.encSub_MakeAreaData1(p.startSec, p.endSec, &p.startNo, &p.startOffset, &p.endNo, &p.endOffset);
        p.running = 1;
        p.progress = 0;
        p.anaNum = 0;
        if (p.m_Event) ResetEvent(p.m_Event);
        m_Values[i].clear();
    }
    m_App.m_FirstTargetNo = m_App.m_EncodeParam[0].startNo;
    m_Remaining = kAnalysisThreads;
    m_App.m_StopReq = false;
    // The display starts here, so the operation shows as running as soon
    // as this returns; only the last worker ends it.
    m_App.startProgressMode(type == 0 ? kAnalysisSoundProgress : kAnalysisVideoProgress, kAnalysisProgressColor);
    m_App.setProgress(0);
    for (int32_t i = 0; i < kAnalysisThreads; ++i) {
        auto* ws = new WorkerStart{this, i, type};
        m_Thread[i] = CreateJoinableThread(AnalysisThread, ws);
        if (m_Thread[i]) continue;
        // A worker that cannot start: the others stop and nothing is written.
        delete ws;
        m_App.m_StopReq = true;
        for (int32_t k = i; k < kAnalysisThreads; ++k)
            EndMakeAnaData(k, type, type == 0 ? kAnalysisSoundMax : 0, kAnalysisSoundRate);
        break;
    }
    return 1;
}

void Analysis::MakeAudioAnaDataThreadFunc(int32_t i)
{
    tagEncodeParam& param = m_App.m_EncodeParam[i];
    const double listEnd = m_App.editListSnapshot().totalSec();
    const uint32_t room = ValueRoom(listEnd * kSoundRoomPerSec);
    std::vector<uint64_t>& values = m_Values[i];
    values.assign(room, 0);
    uint32_t count = 0;
    {
        tagAudioEnEnv env;
        env.normalize = 0;
        env.autoLevel = 0;
        env.audioDef = {44100, 2, 16};
        m_Run->initAudioPartEnv(&env, param);
        // Peaks are of the sound itself: the environment's equalizer is dropped
        // here, and the setting it came from is left as it is.
        if (env.equalizer) env.wave.DelEqualizer(env.equalizer);
        env.equalizer = nullptr;
        const int32_t blockBytes = env.audioDef.rate / 10 * 4;
        std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
        int32_t fill = 0;
        const double bps = EncodeBytesPerSec(env.audioDef);
        const double allSec = param.endSec - param.startSec;

        const int32_t n = static_cast<int32_t>(env.items.size());
        bool stopped = false;
        for (int32_t cur = env.startNo; cur <= env.endNo && cur < n && !stopped; ++cur) {
            env.curNo = cur;
            m_Run->setupAudioPlayEnv(&env);
            // The item's share in whole sample frames: a read past it belongs
            // to the next part.
            int64_t shareLeft = static_cast<int64_t>(std::llround(env.duration * bps)) & ~int64_t{3};
            while (!stopped) {
                if (m_App.encSub_Progress(i, env.totalPos, allSec) || m_App.m_StopReq) {
                    stopped = true;
                    break;
                }
                if (shareLeft <= 0 || env.itemPos >= env.duration) break;
                const int32_t got = m_Run->getAudioPlayData(&env);
                if (got < 0) break;
                if (got == 0) {
                    m_App.m_EncodeClock.sleep(1);
                    continue;
                }
                int32_t bytes = static_cast<int32_t>(std::min<int64_t>(got, shareLeft));
                shareLeft -= bytes;
                const uint8_t* data = env.audioBuf.data();
                while (bytes > 0) {
                    const int32_t take = std::min(bytes, blockBytes - fill);
                    std::memcpy(block.data() + fill, data, static_cast<size_t>(take));
                    fill += take;
                    data += take;
                    bytes -= take;
                    if (fill < blockBytes) continue;
                    AddAnaAudioPeak(reinterpret_cast<const int16_t*>(block.data()), blockBytes, values.data(), &count,
                                    room);
                    fill = 0;
                }
            }
            m_Run->audioPlayEndOp(&env);
            if (m_App.m_StopReq) stopped = true;
        }
        // A partial block at the end of the part is dropped.
        values.resize(count);
        param.anaNum = count;
        m_Run->finishAudioEncodeCommonEnv(&env);
    }  // released first: after the last end the controller may go away
    EndMakeAnaData(i, 0, kAnalysisSoundMax, kAnalysisSoundRate);
}

void Analysis::MakeVideoAnaDataThreadFunc(int32_t i)
{
    tagEncodeParam& param = m_App.m_EncodeParam[i];
    const EditList list = m_App.editListSnapshot();
    const double firstPeriod = list.count() > 0 ? list[0].m_FramePeriod : 0.0;
    const uint32_t room = firstPeriod > 0.0 && std::isfinite(firstPeriod)
                              ? ValueRoom(list.totalSec() / firstPeriod * kVideoRoomFactor)
                              : 0;
    std::vector<uint64_t>& values = m_Values[i];
    values.clear();
    values.reserve(room);

    int64_t maxVal = 0;
    double rate = 0.0;
    {
        tagEncodeEnv env;
        env.outMode = 0;
        env.inMode = 0;
        const tagEditorConfig& settings = m_Run->engine().settings();
        env.normalize = settings.m_Mp4Normalize ? 1 : 0;
        env.autoLevel = settings.m_Mp4AutoVolume ? 1 : 0;
        env.audioDef = {settings.m_Mp4Freq, settings.m_Mp4Channels, 16};
        AnalysisFrameWriter writer(values, room, param.startSec - m_App.m_EncodeParam[0].startSec, m_App);
        m_Run->engine().runPart(i, &env, &writer);
        param.anaNum = static_cast<uint32_t>(values.size());
        maxVal = int64_t{env.outCX} * env.outCY * 765;
        rate = env.fps;
    }  // released first: after the last end the controller may go away
    EndMakeAnaData(i, 1, maxVal, rate);
}

void Analysis::EndMakeAnaData(int32_t i, int32_t type, int64_t maxVal, double rate)
{
    {
        CMutexLock hold(m_App.m_EncodeMutex);
        m_App.m_EncodeParam[i].running = 0;
        // Counted here, not from the slots' flags: the export part clears its
        // flag before its worker gets here.
        if (--m_Remaining > 0) return;
        if (!m_App.m_StopReq) {
            std::vector<uint64_t> all;
            for (auto& v : m_Values) {
                all.insert(all.end(), v.begin(), v.end());
                std::vector<uint64_t>().swap(v);
            }
            const double start = m_App.m_EncodeParam[0].startSec;
            const double length = m_App.m_EncodeParam[kAnalysisThreads - 1].endSec - start;
            const auto count = static_cast<uint32_t>(std::min<size_t>(all.size(), UINT32_MAX));
            if (!WriteAnalysisFile(m_Path.c_str(), type, count, maxVal, all.data(), rate, start, length))
                m_App.host()->ShowMessage(kAnalysisWriteFailed, kOneButtonMessage);
        }
        m_App.encSub_ReportStalledSources();
    }
    // Last, with the lock released: once the operation shows as ended the
    // controller and this object may go away.
    m_App.endProgressMode();
}

void RegisterAnalysis(MenuActions& menu, Analysis& analysis)
{
    menu.m_MakeAudioAnaData = [&menu, &analysis] { analysis.exeMakeAudioAnaData(menu.m_AnaPath); };
    menu.m_MakeVideoAnaData = [&menu, &analysis] { analysis.exeMakeVideoAnaData(menu.m_AnaPath); };
}

}  // namespace zemcut
