#pragma once
// Recording fakes of the command thread's collaborators: each call is
// written to one shared log as "target.method(args)" (and handed to an
// optional sink, which the harness prints as JSON), and each fake keeps the
// state the commands set, with knobs for what it answers. Calls come from
// the command thread; read the log after a CMD_SYNC has been answered.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CFileObj.h"
#include "IAppDelegate.h"
#include "IControlView.h"
#include "IQrvFiler.h"
#include "IThumbnailView.h"
#include "IVideoFile.h"
#include "IVideoView.h"

using namespace zemplayer;

class CQue;

class CallLog {
public:
    using Sink = std::function<void(const std::string& target, const std::string& method, const std::string& args)>;
    void Add(const std::string& target, const std::string& method, const std::string& args = "");
    void SetSink(Sink sink);
    std::vector<std::string> Entries() const;
    // Entries whose text begins with the prefix ("control.SetSpeedVal").
    std::vector<std::string> Matching(const std::string& prefix) const;
    int Count(const std::string& prefix) const;
    // Waits until `count` entries begin with the prefix, at most `ms`.
    bool WaitFor(const std::string& prefix, int count, int ms) const;
    void Clear();

private:
    int CountLocked(const std::string& prefix) const;
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Added;
    std::vector<std::string> m_Entries;
    Sink m_Sink;
};

// Number text as the log writes it ("2", "0.25", "83.456").
std::string LogNum(double value);

class FakeControlView final : public IControlView {
public:
    explicit FakeControlView(CallLog* log) : m_Log(log) {}
    void setM_AllLen(double seconds) override;
    void SetCurPos(double seconds) override;
    void setM_CurPos(double seconds) override;
    double GetCurPos() override { return m_CurPos; }
    void SetText(const char* utf8) override;
    void updateBitmap() override;
    void SetPlayStat(int playing) override;
    bool InPlay() override { return m_PlayStat == 1; }
    void Reset() override;
    void SetMute(bool mute) override;
    void SetVolume(double volume) override;
    double GetVolume() override { return m_Volume; }
    void SetSpeedVal(double speed) override;
    void SetDrawSpeed(bool enabled) override;

    double m_AllLen = 0.0;
    std::atomic<double> m_CurPos{0.0};  // the web remote reads it on its own threads
    std::string m_Text;
    std::atomic<int> m_PlayStat{0};  // the web remote reads it (InPlay)
    bool m_Mute = false;
    double m_Volume = 1.0;
    double m_SpeedVal = 1.0;
    bool m_DrawSpeed = true;

private:
    CallLog* m_Log;
};

class FakeVideoView final : public IVideoView {
public:
    explicit FakeVideoView(CallLog* log) : m_Log(log) {}
    void ClearRawData() override;
    void repaint() override;
    void DrawRawData(const uint32_t* pixels, int32_t cx, int32_t cy, bool save) override;
    bool RedrawLastRawData() override;
    void FreeRawData() override;
    void UpdateSpectrum(int32_t channels, const int16_t* pcm, int32_t bytes) override;

    // What DrawRawData kept with save on (under m_Mutex).
    std::vector<uint32_t> m_LastRawData;
    int32_t m_LastRawDataCX = 0;
    int32_t m_LastRawDataCY = 0;
    std::atomic<int> m_SpectrumBlocks{0};
    std::mutex m_Mutex;

private:
    CallLog* m_Log;
};

// A folder of entries; folders count as entries, not as files.
class FakeQrvFiler final : public IQrvFiler {
public:
    struct Entry {
        std::string name;
        bool isFolder = false;
        bool isLink = false;
        int64_t suspendMs = -1;
        std::unique_ptr<CFileObj> file;
    };
    explicit FakeQrvFiler(CallLog* log) : m_Log(log) {}
    // Adds an entry whose file object is a local path under `folder`.
    void AddEntry(const std::string& folder, const std::string& name, bool isFolder = false, bool isLink = false);

    const char* GetCurDirName() override { return m_HasFolder ? m_FolderName.c_str() : nullptr; }
    const CFileObj* GetCurDir() override { return m_CurDir.get(); }
    int GetFileCount() override;
    int GetFileNo(int index) override;
    int GetFileIndex(int no) override;
    const CFileObj* GetFileObj(int index) override;
    const char* GetDispName(int index) override;
    bool IsLinkEntry(int index) override;
    int64_t GetSuspendPos(int index) override;
    void SetSuspendPos(int index, int64_t ms) override;
    void GetPlayParam(int index, tagPlayParam* param) override;

    bool m_HasFolder = true;
    std::string m_FolderName = "Folder";
    std::unique_ptr<CFileObj> m_CurDir;  // NULL: no current folder
    std::vector<Entry> m_Entries;

private:
    const Entry* At(int index) const;
    CallLog* m_Log;
};

class FakeThumbnailView final : public IThumbnailView {
public:
    explicit FakeThumbnailView(CallLog* log);
    ~FakeThumbnailView() override;
    IQrvFiler* Filer() override { return &m_Filer; }
    void setM_OpenObj(const CFileObj* file) override;
    const CFileObj* GetOpenObj() override { return m_OpenObj.get(); }
    void setM_OpenZEM(bool isZEM) override;
    void setM_OpenWMV(bool isWMV) override;
    void setM_OpenSec(double seconds) override;
    void syncToFilePath(const CFileObj* file) override;
    void repaint() override;
    void clearCutObj() override;
    HANDLE CmdWaitEvent() override { return m_CmdWaitEvent; }
    void setWait(bool on, const char* msgstr, bool init) override;
    void setM_WaitStatProgress(int percent) override { m_Progress = percent; }
    bool GetStopReq() override { return m_StopReq; }
    void setM_StopReq(bool on) override { m_StopReq = on; }
    std::recursive_mutex& Mutex() override { return m_Mutex; }
    void updateDisplay() override;

    FakeQrvFiler m_Filer;
    bool m_Wait = false;
    std::string m_WaitText;  // the last status text given
    int m_Progress = 0;
    std::atomic<bool> m_StopReq{false};
    std::recursive_mutex m_Mutex;
    std::unique_ptr<CFileObj> m_OpenObj;
    double m_OpenSec = 0.0;
    HANDLE m_CmdWaitEvent;

private:
    CallLog* m_Log;
};

class FakeVideoFile final : public IVideoFile {
public:
    explicit FakeVideoFile(CallLog* log) : m_Log(log) {}
    int Open(CFileObj* file) override;
    int GetBackEnd() override { return m_BackEnd; }
    bool IsAudioOnly() override { return m_AudioOnly; }
    void SetSpeed(double factor) override;
    void SeekTo(double seconds) override;
    double GetCurSec() override { return m_CurSec; }
    double GetPlayingSec() override { return m_PlayingSec; }
    double GetAllSec() override { return m_AllSec; }
    int32_t GetMicroSecPerFrame() override { return m_MicroSecPerFrame; }

    // What Open (and the controller's open) answers for this file.
    int ResultFor(CFileObj* file) const;

    int m_OpenResult = 0;             // what Open answers
    bool m_OpenOnlyExisting = false;  // then: -1 for a file that does not exist
    int m_BackEnd = 0;
    bool m_AudioOnly = false;
    double m_Speed = 1.0;
    double m_CurSec = 0.0;
    double m_PlayingSec = 0.0;
    double m_AllSec = 60.0;
    int32_t m_MicroSecPerFrame = 33366;

private:
    CallLog* m_Log;
};

// The controller with its views. open() asks the engine fake (so one knob
// decides both), keeps a copy of the file and records it.
class FakeAppDelegate final : public IAppDelegate {
public:
    explicit FakeAppDelegate(CQue* que);
    ~FakeAppDelegate() override;

    IControlView* ControlView() override { return &m_Control; }
    IVideoView* VideoView() override { return &m_Video; }
    IThumbnailView* ThumbnailView() override { return &m_Library; }
    int open(CFileObj* file) override;
    void play() override;
    void stop() override;
    void close() override;
    void seekto(double seconds) override;
    void ExeSeek(double seconds) override;
    void draw(bool decode) override;
    void setTargetView(int view) override;
    void setMyTitle() override;
    void ClearCmdQue() override;
    bool IsLibraryWindowOpen() override { return m_LibraryWindowOpen; }
    void InvalidateLibraryWindow() override;
    int ShowMessageBox(const char* text, uint32_t flags) override;

    // Makes these the process's collaborators (PlayerState().m_AppDelegate, g_VideoFile)
    // until the object goes.
    void Install();

    CallLog m_Log;
    FakeControlView m_Control{&m_Log};
    FakeVideoView m_Video{&m_Log};
    FakeThumbnailView m_Library{&m_Log};
    FakeVideoFile m_Engine{&m_Log};
    bool m_LibraryWindowOpen = false;
    std::vector<std::string> m_Messages;
    // Answers of the next message boxes in turn; 1 once they are used up.
    std::deque<int> m_Answers;
    // When set, open() first waits (at most 10 s) for this event, so a test
    // can queue what follows an open before the open runs.
    HANDLE m_OpenGate = nullptr;

private:
    CQue* m_Que;
    bool m_Installed = false;
};
