/*
 * Runs long library operations on the calling thread, each blocking until its work ends, fails or
 * the user stops it. Conversions and repairs share one walk over a list: a small function per
 * operation names the output in the current folder and starts a job, then the walk polls
 * CPlayerJobs until that job ends. A split runs two such jobs in a row, while recording and server
 * waking have their own loops with the same pause and stop check. Progress and job result are read
 * without naming a job, so two operations must not overlap. Settings, hooks and wake services come
 * from PlayerState(), and without an m_AppDelegate the operations return at once.
 */
#include "LibraryOperations.h"

#include "CRemoteLibClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "AviFileJava.h"
#include "CFileObj.h"
#include "IAppDelegate.h"
#include "IQrvFiler.h"
#include "IThumbnailView.h"
#include "PlayerConfig.h"
#include "PlayerJobs.h"
#include "PlayerState.h"
#include "SoundInput.h"
#include "VideoFile.h"
#include "ZEMPlayerJNI.h"
#include "winport.h"

namespace zemplayer {

namespace {

constexpr const char* kFailedText = "処理は失敗しました";
constexpr const char* kNoNameText = "ファイル名の作成が出来ないため処理は失敗しました";
// Loops count their rounds in this step. RecordAudio refreshes when its sum is a multiple of 1000,
// so a value that does not divide 1000 would make the clock skip seconds.
constexpr uint32_t kPollMs = 100;
constexpr int32_t kHeights[] = {0, 240, 360, 480, 720, 1080};
// Entry 0 is only a placeholder: GetConvertFrameRate reads the table from index 1 up and measures
// the source for anything else.
constexpr double kRates[] = {0, 30, 25, 20, 15, 10};
constexpr double kUnknownRate = 29.97;
constexpr int kMaxNameSuffix = 65536;

void Pause(uint32_t ms)
{
    // The hook is loaded once into a local, so the pointer tested is the one called even if the
    // setter runs in between.
    if (auto hook = PlayerState().m_OperationSleep.load())
        hook(ms);
    else
        Sleep(ms);
}

uint32_t Tick()
{
    auto hook = PlayerState().m_OperationTick.load();
    return hook ? hook() : GetTickCount();
}

void ShowFailed()
{
    if (PlayerState().m_AppDelegate) PlayerState().m_AppDelegate->ShowMessageBox(kFailedText, 1);
}

// `fmt` must hold exactly two %s; a caller with one value passes "" for the other. Text beyond
// 2047 bytes is cut.
std::string Format(const char* fmt, const char* a, const char* b)
{
    char buf[2048];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// The result points into `path` and lives only as long as it does.
const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The current folder of the library model, where new versions go.
std::string CurrentFolder(IThumbnailView* view)
{
    const CFileObj* dir = view->Filer()->GetCurDir();
    return dir ? dir->GetRealPath() : "";
}

// Polls the running job into the wait status until it ends or the user
// stops it; progress maps the job's 0..100 to the bar. true when stopped.
bool PollJob(IThumbnailView* view, const std::string& text, const std::function<int(int32_t)>& progress)
{
    for (;;) {
        // Stop is checked before progress, so a stop wins over a job that ended in the same round.
        if (view->GetStopReq()) {
            CPlayerJobs::AbortJob();
            return true;
        }
        const int32_t p = CPlayerJobs::GetJobProgress();
        // Negative progress means that no job is running any more; whether it went well is a
        // separate question for LastJobFailed.
        if (p < 0) return false;
        view->setM_WaitStatProgress(progress(p));
        view->setWait(true, text.c_str(), false);
        Pause(kPollMs);
    }
}

// Ask this only after PollJob returned false. Callers skip it after a stop, so a job the user
// aborted brings up no failure message.
bool LastJobFailed() { return CPlayerJobs::GetJobResult() < 0; }

// What a walk does with one file: start a job writing *out (true), or
// nothing (false).
using StartJobFn = std::function<bool(CFileObj* source, const std::string& folder, std::string* out)>;

// The walk of the conversions and repairs: one job per file, the progress
// over the bytes of the whole list, one failure message at the end.
void WalkList(const char* title, CFileObj* const* list, int count, const StartJobFn& start)
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    if (!app) return;
    IThumbnailView* view = app->ThumbnailView();
    view->setWait(true, "", true);
    const std::string folder = CurrentFolder(view);
    // Without a current folder the loop below does not run, and a list with entries ends in the
    // failure message; an empty list ends silently.
    bool failed = folder.empty() && count > 0;
    for (int i = 0; i < count && !folder.empty(); ++i) {
        CFileObj* src = list[i];
        if (!src || src->IsDir()) continue;
        // A negative size counts as 0, so the running total cannot go backwards.
        const int64_t size = std::max<int64_t>(src->GetSize(), 0);
        std::string out;
        if (start(src, folder, &out)) {
            char text[2048];
            std::snprintf(text, sizeof text, "%s(%d/%d):「%s」", title ? title : "", i + 1, count,
                          BaseName(out.c_str()));
            const double all = app->m_CopyFileAllSize;
            const double cur = app->m_CopyFileCurSize;
            // With 1000 bytes in all, 400 done before and a 200-byte file at 50, the bar shows
            // (400 + 100) * 100 / 1000 = 50. The walk only reads m_CopyFileAllSize, so the total
            // must be set before it starts.
            const bool stopped = PollJob(view, text, [&](int32_t p) {
                const int64_t done = size * p / 100;
                // A list of empty files has nothing to count by.
                return all > 0 ? static_cast<int>((cur + static_cast<double>(done)) * 100.0 / all) : p;
            });
            if (!stopped && LastJobFailed()) failed = true;
        }
        // Added also when no job was started or the job failed, so the next file begins at its
        // right place on the bar.
        app->m_CopyFileCurSize += static_cast<double>(size);
        view->updateDisplay();
        // Catches a stop pressed after the job ended or while a file needed no job; otherwise the
        // next file would still be started.
        if (view->GetStopReq()) break;
    }
    CPlayerJobs::AbortJob();
    view->setWait(false, nullptr, false);
    if (failed) ShowFailed();
}

}  // namespace

// Only finds a free name and creates nothing, so a second call before the file exists gives the
// same name. The next call overwrites the buffer, which is why callers copy the result into a
// std::string. For "clip.avi" and "zem" it tries clip.zem, clip_1.zem, clip_2.zem.
const char* MakeUniqueFileName(const char* folder, const char* name, const char* ext)
{
    static char result[1024];
    std::string base(name ? name : "");
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    for (int n = 0;; ++n) {
        const std::string candidate = std::string(folder) + "/" + base + (n ? "_" + std::to_string(n) : "") + "." + ext;
        std::snprintf(result, sizeof result, "%s", candidate.c_str());
        CFileObj file(result);
        if (!file.Exists()) return result;
    }
}

double GetConvertFrameRate(int rateIndex, CFileObj* source)
{
    if (rateIndex > 0 && rateIndex < static_cast<int>(std::size(kRates))) return kRates[rateIndex];
    CVideoFile engine;
    double fps = kUnknownRate;
    // The check for a positive frame time also guards the division: 40000 microseconds give 25
    // frames per second, while 0 leaves the 29.97.
    if (source && engine.OpenInfo(source) == 0 && engine.GetMicroSecPerFrame() > 0)
        fps = 1000000.0 / engine.GetMicroSecPerFrame();
    engine.Close();
    return fps;
}

namespace {

int32_t OutputHeight()
{
    const int32_t i = PlayerState().m_Config.m_CnvSize;
    // The index comes from the configuration, so it is checked before the table is read: 3 gives
    // 480, and an index outside the table gives 0, like entry 0.
    return i >= 0 && i < static_cast<int32_t>(std::size(kHeights)) ? kHeights[i] : 0;
}

void SetFilterForJob()
{
    CPlayerJobs::SetJobFilterParams(PlayerState().m_Config.m_FilterType, PlayerState().m_Config.m_FilterStrength,
                                    PlayerState().m_Config.m_FilterEdge);
}

}  // namespace

void ConvertToDCT(const char* title, CFileObj* const* list, int count)
{
    WalkList(title, list, count, [](CFileObj* src, const std::string& folder, std::string* out) {
        *out = MakeUniqueFileName(folder.c_str(), src->GetName(), "zem");
        // This one choice selects both numbers and the quality setting passed below, so they have
        // to change together. The configuration is read anew for each file, so a change during the
        // walk applies from the next file on.
        const bool plus = PlayerState().m_Config.m_CnvType == 0;
        const double fps = GetConvertFrameRate(PlayerState().m_Config.m_CnvRate, src);
        SetFilterForJob();
        CPlayerJobs::StartDCTJob(src->GetRealPath(), out->c_str(), plus ? 7 : 6, plus ? 90 : 30,
                                 plus ? PlayerState().m_Config.m_QualityDCTP : PlayerState().m_Config.m_QualityDCT,
                                 OutputHeight(), fps);
        return true;
    });
}

void ConvertToMP4(const char* title, CFileObj* const* list, int count)
{
    WalkList(title, list, count, [](CFileObj* src, const std::string& folder, std::string* out) {
        const double fps = GetConvertFrameRate(PlayerState().m_Config.m_CnvRate, src);
        *out = MakeUniqueFileName(folder.c_str(), src->GetName(), "mp4");
        // The filter values are not arguments of the start call, so they have to be set before it.
        SetFilterForJob();
        CPlayerJobs::StartMP4Job(src->GetRealPath(), out->c_str(), PlayerState().m_Config.m_QualityMP4, OutputHeight(),
                                 fps);
        return true;
    });
}

void RepairMovies(const char* title, CFileObj* const* list, int count)
{
    WalkList(title, list, count, [](CFileObj* src, const std::string& folder, std::string* out) {
        // Only a ZEM file the reader finds unfinished gets a repaired copy.
        CAviFileJava reader;
        // The header must open before IsAbnormal is asked; a file that cannot be read counts as
        // needing no repair, not as a failure.
        const bool repair = reader.ReadOpenHeader(src) == 0 && reader.IsAbnormal() != 0;
        // Closed before the job opens the same file.
        reader.Close();
        if (!repair) return false;
        *out = MakeUniqueFileName(folder.c_str(), src->GetName(), "zem");
        CPlayerJobs::StartRepairJob(src->GetRealPath(), out->c_str());
        return true;
    });
}

void SplitMovie(const char* title, int index, double seconds)
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    if (!app) return;
    IThumbnailView* view = app->ThumbnailView();
    const CFileObj* entry = view->Filer()->GetFileObj(index);
    if (!entry) {
        ShowFailed();
        return;
    }
    // A copy, so that the later steps do not depend on the pointer into the view's list, which is
    // refreshed between the two jobs.
    CFileObj src(*entry);
    view->setWait(true, "", true);
    double length = 0;
    {
        CVideoFile engine;
        if (engine.OpenInfo(&src) == 0) length = engine.GetAllSec();
        engine.Close();
    }
    const std::string folder = CurrentFolder(view);
    const double t = seconds;
    // Without a length, or with the time outside it, there is nothing to
    // split (and no share of the bar to give each part).
    if (!(length > 0) || !(t > 0 && t < length) || folder.empty()) {
        view->setWait(false, nullptr, false);
        ShowFailed();
        return;
    }
    const char* fmt = "%s:「%s」";
    const std::string first = MakeUniqueFileName(folder.c_str(), src.GetName(), "zem");
    // Each part gets its share of the bar by its length. For a 200 s movie split at 50 s the first
    // job covers 0 to 25 and the second (p * 150 + 5000) / 200, which is 25 to 100.
    CPlayerJobs::StartRangeJob(src.GetRealPath(), first.c_str(), 0, t);
    bool stopped = PollJob(view, Format(fmt, title ? title : "", BaseName(first.c_str())),
                           [&](int32_t p) { return static_cast<int>(p * t / length); });
    bool failed = !stopped && LastJobFailed();
    if (!stopped && !failed) {
        view->updateDisplay();
        // Asked for only now that the first part is on disk; earlier, both parts would have been
        // given the same name.
        const std::string second = MakeUniqueFileName(folder.c_str(), src.GetName(), "zem");
        CPlayerJobs::StartRangeJob(src.GetRealPath(), second.c_str(), t, length);
        stopped = PollJob(view, Format(fmt, title ? title : "", BaseName(second.c_str())),
                          [&](int32_t p) { return static_cast<int>((p * (length - t) + 100 * t) / length); });
        // Half a split is no split: the first part goes again.
        failed = !stopped && LastJobFailed();
        // Only a failure of the second job removes the first part; if the user stops during the
        // second job, the first part stays.
        if (failed) unlink(first.c_str());
    }
    CPlayerJobs::AbortJob();
    view->updateDisplay();
    view->setWait(false, nullptr, false);
    if (failed) ShowFailed();
}

namespace {

// A name is taken when anything is there, even a link to nothing or a file
// we may not read: a recording never writes through or over it.
bool NameTaken(const char* path)
{
    struct stat st {};
    return lstat(path, &st) == 0;
}

// Builds a name from the local time in the library folder. If it is taken, _1 to _65536 are tried
// in turn, and false comes back when those are taken too.
bool MakeRecordingName(std::string* out, const char* ext)
{
    const time_t now = time(nullptr);
    struct tm lt {};
    localtime_r(&now, &lt);
    char base[1100];
    std::snprintf(base, sizeof base, "%s/%4d%02d%02d_%02d%02d%02d", PlayerState().m_Config.m_LibPath, lt.tm_year + 1900,
                  lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    char path[1200];
    std::snprintf(path, sizeof path, "%s.%s", base, ext);
    for (int n = 1; NameTaken(path); ++n) {
        if (n > kMaxNameSuffix) return false;
        std::snprintf(path, sizeof path, "%s_%d.%s", base, n, ext);
    }
    *out = path;
    return true;
}

}  // namespace

void RecordAudio()
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    if (!app) return;
    // A copy, so the device index checked below stays valid for the list it was checked against
    // until the recording ends.
    const tagRecordSettings rec = PlayerState().m_RecordDialog;
    std::string path;
    if (!MakeRecordingName(&path, rec.m_TypeNo == 0 ? "wav" : "m4a")) {
        app->ShowMessageBox(kNoNameText, 1);
        return;
    }
    std::unique_ptr<CSoundInput> input = NewSoundInput();
    const bool haveDevice = rec.m_DevNo >= 0 && rec.m_DevNo < static_cast<int32_t>(rec.m_devlist.size());
    // A device that cannot be read records nothing: say so at once rather
    // than show a recording that is not happening.
    if (!haveDevice || input->SelectDevice(rec.m_devlist[static_cast<size_t>(rec.m_DevNo)]) == 0 ||
        input->Start(path.c_str(), rec.m_TypeNo, rec.m_Freq, rec.m_Stereo ? 2 : 1, rec.m_Bits, rec.m_Bitrate,
                     rec.m_VolumeRatio) == 0) {
        app->ShowMessageBox(kFailedText, 1);
        return;
    }
    // Taken after Start has succeeded, so time spent opening the device is not counted.
    const uint32_t start = Tick();
    IThumbnailView* view = app->ThumbnailView();
    view->setWait(true, "", true);
    // A recording has no known end, so -1 stands in place of a share from 0 to 100.
    view->setM_WaitStatProgress(-1);
    bool failed = false;
    // `waited` only decides when the text is refreshed. The time shown comes from the tick, so
    // slow rounds do not make it run behind.
    for (uint32_t waited = 0;; waited += kPollMs) {
        if (waited % 1000 == 0) {
            // Unsigned subtraction stays right when the tick wraps round to 0. An `e` of 3725000
            // is shown as 01:02:05.
            const uint32_t e = Tick() - start;
            char text[512];
            std::snprintf(text, sizeof text, "録音中 (%02u:%02u:%02u) - %s", e / 3600000, e % 3600000 / 60000,
                          e % 60000 / 1000, rec.m_devlist[static_cast<size_t>(rec.m_DevNo)].name);
            view->setWait(true, text, false);
        }
        if (view->GetStopReq()) break;
        // A full disk ends the recording; what was written stays.
        if (input->WriteFailed()) {
            failed = true;
            break;
        }
        Pause(kPollMs);
    }
    // Reached from both exits of the loop. A failure while finishing the file is reported even if
    // the user ended the recording.
    if (input->Stop() == 0) failed = true;
    view->setWait(false, nullptr, false);
    if (failed) app->ShowMessageBox(kFailedText, 1);
}

int SendWakePacket(uint64_t mac, const char* addr, uint16_t port)
{
    // Numeric addresses only: a wake packet never waits on a name lookup.
    in_addr parsed{};
    // `parsed` serves only as the test of the address; the text itself is passed on.
    if (addr == nullptr || inet_pton(AF_INET, addr, &parsed) != 1) return 0;
    return SendMagicPacket(addr, port, mac) ? 1 : 0;
}

// Replaces the whole set, so a member left NULL loses its earlier service. A waking already under
// way keeps the copy it took at its start.
void SetWakeServices(const tagWakeServices& services) { PlayerState().m_Wake = services; }
tagWakeServices GetWakeServices() { return PlayerState().m_Wake; }

void MakeServerOnline(CFileObj* server)
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    if (!app || !server) return;
    const uint64_t mac = server->GetServerMac();
    const uint32_t addr = server->GetServerAddress();
    // Without a MAC no packet can be addressed, so this returns before the wait status appears and
    // without a message.
    if (mac == 0) return;
    IThumbnailView* view = app->ThumbnailView();
    const std::string text = Format("「%s」のオンライン化中%s", server->GetDisplayName(), "");
    view->setWait(true, text.c_str(), true);
    const tagWakeServices wake = PlayerState().m_Wake;
    auto send = wake.sendMagicPacket ? wake.sendMagicPacket : SendWakePacket;
    // There is no time limit: the loop ends when the server is seen online or the user stops it.
    // Without an isServerOnline service only the stop remains.
    for (uint32_t i = 0;; ++i) {
        if (view->GetStopReq()) break;
        // Checked before sending, so a server that is already online gets no packet.
        if (wake.isServerOnline && wake.isServerOnline(addr)) break;
        // The first round sends and logs on at once; afterwards the packet repeats every 50
        // rounds, about 5 s, and the logon every 10, about 1 s. The result of `send` is not
        // needed, as the packet is repeated anyway.
        if (i % 50 == 0) send(mac, "255.255.255.255", 9);
        if (i % 10 == 0 && wake.relogon) wake.relogon();
        Pause(kPollMs);
    }
    view->updateDisplay();
    view->setWait(false, nullptr, false);
}

void SetOperationSleepForTest(void (*sleepMs)(uint32_t ms)) { PlayerState().m_OperationSleep = sleepMs; }
// Set it before a recording starts: the start and the elapsed time are both read through it, and a
// change in between would subtract two different clocks.
void SetOperationTickForTest(uint32_t (*tick)()) { PlayerState().m_OperationTick = tick; }

}  // namespace zemplayer
