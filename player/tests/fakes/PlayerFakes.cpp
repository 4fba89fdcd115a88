/*
 * Setters such as SetVolume store the value they are given and then add a line to the shared
 * CallLog, so a test can check both the state and the order of calls. FakeAppDelegate owns the log
 * and its other fakes hold a pointer to it. Its open() and the engine fake's Open() both take
 * their result from ResultFor(), so the same knobs steer them. Install() publishes the delegate
 * and its engine through process-wide pointers, which the destructor clears.
 */
#include "PlayerFakes.h"

#include <cstdio>

#include "PlayerCommands.h"
#include "PlayerState.h"

using namespace zemplayer;

void CallLog::Add(const std::string& target, const std::string& method, const std::string& args)
{
    // The sink is copied under the lock and called after it is released, so a sink that reads this
    // log or calls Add does not deadlock on the non-recursive mutex. Two threads adding at once
    // may therefore reach the sink in another order than their entries.
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Entries.push_back(target + "." + method + "(" + args + ")");
        sink = m_Sink;
    }
    // Wakes all waiters, because each may wait for another prefix or count and has to check its
    // own condition.
    m_Added.notify_all();
    if (sink) sink(target, method, args);
}

// An empty function turns forwarding off. An Add that has already copied the old sink can still
// call it after this returns.
void CallLog::SetSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sink = std::move(sink);
}

std::vector<std::string> CallLog::Entries() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Entries;
}

std::vector<std::string> CallLog::Matching(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& e : Entries()) {
        // An entry shorter than the prefix does not match, and an empty prefix matches all.
        // "library.setM_Open" finds setM_OpenObj as well as setM_OpenSec; ending the prefix with
        // "(" pins it to one method.
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    }
    return out;
}

int CallLog::Count(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return CountLocked(prefix);
}

// The caller must hold m_Mutex, as Count and the condition in WaitFor do; locking it here again
// would deadlock.
int CallLog::CountLocked(const std::string& prefix) const
{
    int n = 0;
    for (const std::string& e : m_Entries) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

bool CallLog::WaitFor(const std::string& prefix, int count, int ms) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The condition is tested before the first sleep, so entries added before the call count too.
    // The result is false when the time runs out with fewer than `count` matches.
    return m_Added.wait_for(lock, std::chrono::milliseconds(ms), [&] { return CountLocked(prefix) >= count; });
}

void CallLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Entries.clear();
}

std::string LogNum(double value)
{
    char buf[64];
    // Ten significant digits without trailing zeros: 0.1 + 0.2 is written as "0.3", and 1e10
    // switches to the exponent form "1e+10".
    snprintf(buf, sizeof(buf), "%.10g", value);
    return buf;
}

// ---- control bar ----
void FakeControlView::setM_AllLen(double seconds)
{
    m_AllLen = seconds;
    m_Log->Add("control", "setM_AllLen", LogNum(seconds));
}
void FakeControlView::SetCurPos(double seconds)
{
    m_CurPos = seconds;
    m_Log->Add("control", "SetCurPos", LogNum(seconds));
}
// Leaves the same state as SetCurPos; only the method name in the log tells the two apart.
void FakeControlView::setM_CurPos(double seconds)
{
    m_CurPos = seconds;
    m_Log->Add("control", "setM_CurPos", LogNum(seconds));
}
void FakeControlView::SetText(const char* utf8)
{
    m_Text = utf8;
    m_Log->Add("control", "SetText", utf8);
}
void FakeControlView::updateBitmap() { m_Log->Add("control", "updateBitmap"); }
void FakeControlView::SetPlayStat(int playing)
{
    m_PlayStat = playing;
    m_Log->Add("control", "SetPlayStat", std::to_string(playing));
}
// Volume, mute, speed and total length survive a reset. InPlay() answers false afterwards.
void FakeControlView::Reset()
{
    m_CurPos = 0.0;
    m_Text.clear();
    m_PlayStat = 0;
    m_Log->Add("control", "Reset");
}
void FakeControlView::SetMute(bool mute)
{
    m_Mute = mute;
    m_Log->Add("control", "SetMute", mute ? "1" : "0");
}
void FakeControlView::SetVolume(double volume)
{
    m_Volume = volume;
    m_Log->Add("control", "SetVolume", LogNum(volume));
}
void FakeControlView::SetSpeedVal(double speed)
{
    m_SpeedVal = speed;
    m_Log->Add("control", "SetSpeedVal", LogNum(speed));
}
void FakeControlView::SetDrawSpeed(bool enabled)
{
    m_DrawSpeed = enabled;
    m_Log->Add("control", "SetDrawSpeed", enabled ? "1" : "0");
}

// ---- video view ----
void FakeVideoView::ClearRawData() { m_Log->Add("video", "ClearRawData"); }
void FakeVideoView::repaint() { m_Log->Add("video", "repaint"); }
void FakeVideoView::DrawRawData(const uint32_t* pixels, int32_t cx, int32_t cy, bool save)
{
    m_Log->Add("video", "DrawRawData", std::to_string(cx) + "," + std::to_string(cy) + "," + (save ? "1" : "0"));
    // The call is already logged here, so a draw that keeps nothing still shows up. A width of 0
    // leaves the picture kept earlier as it was.
    if (!save || !pixels || cx <= 0 || cy <= 0) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The buffer must hold cx * cy pixels without gaps between rows; the cast makes the product a
    // size_t instead of a 32-bit number.
    m_LastRawData.assign(pixels, pixels + static_cast<size_t>(cx) * cy);
    m_LastRawDataCX = cx;
    m_LastRawDataCY = cy;
}
// Works on a copy so that the lock is free during the draw, and passes save as false so the
// picture is not stored a second time. With nothing kept it answers false and logs nothing.
bool FakeVideoView::RedrawLastRawData()
{
    std::vector<uint32_t> kept;
    int32_t cx = 0, cy = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_LastRawData.empty()) return false;
        kept = m_LastRawData;
        cx = m_LastRawDataCX;
        cy = m_LastRawDataCY;
    }
    DrawRawData(kept.data(), cx, cy, false);
    return true;
}
void FakeVideoView::FreeRawData()
{
    m_Log->Add("video", "FreeRawData");
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LastRawData.clear();
    m_LastRawDataCX = m_LastRawDataCY = 0;
}
// Once per block of sound: counted, not logged.
void FakeVideoView::UpdateSpectrum(int32_t, const int16_t*, int32_t) { ++m_SpectrumBlocks; }

// ---- folder model ----
void FakeQrvFiler::AddEntry(const std::string& folder, const std::string& name, bool isFolder, bool isLink)
{
    Entry e;
    e.name = name;
    e.isFolder = isFolder;
    e.isLink = isLink;
    e.file = std::make_unique<CFileObj>((folder + "/" + name).c_str());
    // An Entry owns its file object and can only be moved. Adding may move the entries in memory,
    // but pointers from GetFileObj stay valid because the objects themselves do not move.
    m_Entries.push_back(std::move(e));
}

const FakeQrvFiler::Entry* FakeQrvFiler::At(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_Entries.size())) return nullptr;
    return &m_Entries[static_cast<size_t>(index)];
}

int FakeQrvFiler::GetFileCount()
{
    int n = 0;
    for (const Entry& e : m_Entries) n += e.isFolder ? 0 : 1;
    return n;
}

// Numbers files from 1 and skips folders. For folder, a, folder, b, index 3 gives 2, while a
// folder or an index out of range gives 0.
int FakeQrvFiler::GetFileNo(int index)
{
    const Entry* e = At(index);
    if (e == nullptr || e->isFolder) return 0;
    int no = 0;
    for (int i = 0; i <= index; ++i) no += m_Entries[static_cast<size_t>(i)].isFolder ? 0 : 1;
    return no;
}

// The inverse of GetFileNo: in that same list number 2 gives index 3. Number 0 or one past the
// last file gives -1.
int FakeQrvFiler::GetFileIndex(int no)
{
    int seen = 0;
    for (size_t i = 0; i < m_Entries.size(); ++i) {
        if (m_Entries[i].isFolder) continue;
        if (++seen == no) return static_cast<int>(i);
    }
    return -1;
}

const CFileObj* FakeQrvFiler::GetFileObj(int index)
{
    const Entry* e = At(index);
    return e ? e->file.get() : nullptr;
}

const char* FakeQrvFiler::GetDispName(int index)
{
    const Entry* e = At(index);
    return e ? e->name.c_str() : "";
}

bool FakeQrvFiler::IsLinkEntry(int index)
{
    const Entry* e = At(index);
    return e && e->isLink;
}

int64_t FakeQrvFiler::GetSuspendPos(int index)
{
    const Entry* e = At(index);
    return e ? e->suspendMs : -1;
}

void FakeQrvFiler::SetSuspendPos(int index, int64_t ms)
{
    // Logged before the range check, so a call with a bad index is recorded although it changes
    // nothing.
    m_Log->Add("filer", "SetSuspendPos", std::to_string(index) + "," + std::to_string(ms));
    if (index >= 0 && index < static_cast<int>(m_Entries.size())) m_Entries[static_cast<size_t>(index)].suspendMs = ms;
}

void FakeQrvFiler::GetPlayParam(int index, tagPlayParam* /*param*/)
{
    m_Log->Add("filer", "GetPlayParam", std::to_string(index));
}

// ---- library view ----
FakeThumbnailView::FakeThumbnailView(CallLog* log)
    : m_Filer(log), m_CmdWaitEvent(CreateEvent1(nullptr, 0, 0, nullptr)), m_Log(log)
{
}

FakeThumbnailView::~FakeThumbnailView() { CloseHandle(m_CmdWaitEvent); }

void FakeThumbnailView::setM_OpenObj(const CFileObj* file)
{
    // The view keeps its own copy, so the caller's object need not outlive the call's use of it;
    // null leaves no open object.
    m_OpenObj.reset(file ? new CFileObj(*file) : nullptr);
    m_Log->Add("library", "setM_OpenObj", file ? file->GetPath() : "nil");
}
void FakeThumbnailView::setM_OpenZEM(bool isZEM) { m_Log->Add("library", "setM_OpenZEM", isZEM ? "1" : "0"); }
void FakeThumbnailView::setM_OpenWMV(bool isWMV) { m_Log->Add("library", "setM_OpenWMV", isWMV ? "1" : "0"); }
void FakeThumbnailView::setM_OpenSec(double seconds)
{
    m_OpenSec = seconds;
    m_Log->Add("library", "setM_OpenSec", LogNum(seconds));
}
void FakeThumbnailView::syncToFilePath(const CFileObj* file)
{
    m_Log->Add("library", "syncToFilePath", file->GetPath());
}
void FakeThumbnailView::repaint() { m_Log->Add("library", "repaint"); }
void FakeThumbnailView::clearCutObj() { m_Log->Add("library", "clearCutObj"); }

void FakeThumbnailView::setWait(bool on, const char* msgstr, bool init)
{
    m_Wait = on;
    // A null message keeps the earlier text in m_WaitText, while the log line shows "(null)".
    if (msgstr) m_WaitText = msgstr;
    if (init) m_StopReq = false;
    m_Log->Add("library", "setWait", std::string(on ? "1 " : "0 ") + (msgstr ? msgstr : "(null)"));
}

void FakeThumbnailView::updateDisplay() { m_Log->Add("library", "updateDisplay"); }

// ---- engine ----
int FakeVideoFile::ResultFor(CFileObj* file) const
{
    // This check comes first, so a missing file gives -1 whatever m_OpenResult says.
    if (m_OpenOnlyExisting && !file->Exists()) return -1;
    return m_OpenResult;
}

int FakeVideoFile::Open(CFileObj* file)
{
    m_Log->Add("engine", "Open", file->GetPath());
    return ResultFor(file);
}
void FakeVideoFile::SetSpeed(double factor)
{
    m_Speed = factor;
    m_Log->Add("engine", "SetSpeed", LogNum(factor));
}
void FakeVideoFile::SeekTo(double seconds)
{
    m_CurSec = seconds;
    m_Log->Add("engine", "SeekTo", LogNum(seconds));
}

// ---- controller ----
FakeAppDelegate::FakeAppDelegate(CQue* que) : m_Que(que) {}

FakeAppDelegate::~FakeAppDelegate()
{
    // Only an installed object clears the pointers, so one that was never installed does not wipe
    // another's.
    if (m_Installed) {
        PlayerState().m_AppDelegate = nullptr;
        g_VideoFile = nullptr;
    }
    delete m_FileObj;
}

void FakeAppDelegate::Install()
{
    PlayerState().m_AppDelegate = this;
    g_VideoFile = &m_Engine;
    m_Installed = true;
}

int FakeAppDelegate::open(CFileObj* file)
{
    // The wait's result is not looked at: after ten seconds the open goes on even if the event was
    // never set.
    if (m_OpenGate != nullptr) WaitForSingleObject(m_OpenGate, 10000);
    m_Log.Add("app", "open", file->GetPath());
    // The earlier file is dropped before the result is known, so a failed open does not keep it.
    // Any negative result is returned as -1 and any other as 0.
    SetOpenFile(nullptr);
    if (m_Engine.ResultFor(file) < 0) return -1;
    SetOpenFile(new CFileObj(*file));
    return 0;
}

void FakeAppDelegate::play()
{
    m_PlayStat = 1;
    m_Log.Add("app", "play");
}

void FakeAppDelegate::stop()
{
    m_PlayStat = 3;
    m_Log.Add("app", "stop");
}

void FakeAppDelegate::close()
{
    SetOpenFile(nullptr);
    m_Log.Add("app", "close");
}

void FakeAppDelegate::seekto(double seconds) { m_Log.Add("app", "seekto", LogNum(seconds)); }
// Moves the engine fake's position directly, so no "engine.SeekTo" line appears; seekto above only
// logs.
void FakeAppDelegate::ExeSeek(double seconds)
{
    m_Engine.m_CurSec = seconds;
    m_Log.Add("app", "ExeSeek", LogNum(seconds));
}
void FakeAppDelegate::draw(bool decode) { m_Log.Add("app", "draw", decode ? "1" : "0"); }
void FakeAppDelegate::setTargetView(int view)
{
    m_TargetView = view;
    m_Log.Add("app", "setTargetView", std::to_string(view));
}
void FakeAppDelegate::setMyTitle() { m_Log.Add("app", "setMyTitle"); }
void FakeAppDelegate::ClearCmdQue()
{
    int dropped = DiscardQueuedCommands(m_Que);
    m_Log.Add("app", "ClearCmdQue", std::to_string(dropped));
}
void FakeAppDelegate::InvalidateLibraryWindow() { m_Log.Add("app", "InvalidateLibraryWindow"); }
int FakeAppDelegate::ShowMessageBox(const char* text, uint32_t flags)
{
    // m_Messages keeps the bare text, while the log line joins text and flags with "|".
    m_Messages.push_back(text);
    m_Log.Add("app", "ShowMessageBox", std::string(text) + "|" + std::to_string(flags));
    if (m_Answers.empty()) return 1;
    const int answer = m_Answers.front();
    m_Answers.pop_front();
    return answer;
}
