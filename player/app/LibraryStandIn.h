#pragma once
// The library view's place until the library view exists: an empty folder
// model and the marks the commands keep on it (the open movie, its
// position), plus the state the window's keys and quit path read
// (highlight, depth, wait status). Menu items of the library stay disabled.
//
// Threads: the marks are written on the command thread and read on the
// main thread and the dialog threads; they are guarded by m_Lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "CFileObj.h"
#include "IQrvFiler.h"
#include "IThumbnailView.h"

class LibraryStandIn final : public IThumbnailView, public IQrvFiler {
public:
    LibraryStandIn();
    ~LibraryStandIn() override;
    LibraryStandIn(const LibraryStandIn&) = delete;
    LibraryStandIn& operator=(const LibraryStandIn&) = delete;

    // ---- IThumbnailView ----
    IQrvFiler* Filer() override { return this; }
    void setM_OpenObj(const CFileObj* file) override;
    const CFileObj* GetOpenObj() override;
    void setM_OpenZEM(bool isZEM) override { m_OpenZEM = isZEM; }
    void setM_OpenWMV(bool isWMV) override { m_OpenWMV = isWMV; }
    void setM_OpenSec(double seconds) override { m_OpenSec = seconds; }
    void syncToFilePath(const CFileObj* file) override;
    void repaint() override {}
    void clearCutObj() override {}
    HANDLE CmdWaitEvent() override { return m_CmdWaitEvent; }
    void setWait(bool on, const char*, bool init) override;
    void setM_WaitStatProgress(int) override {}
    bool GetStopReq() override { return m_StopReq; }
    void setM_StopReq(bool on) override { m_StopReq = on; }
    std::recursive_mutex& Mutex() override { return m_ModelLock; }
    void updateDisplay() override {}

    // ---- IQrvFiler: an empty folder ----
    const char* GetCurDirName() override;
    const CFileObj* GetCurDir() override { return nullptr; }
    int GetFileCount() override { return 0; }
    int GetFileNo(int) override { return 0; }
    int GetFileIndex(int) override { return -1; }
    const CFileObj* GetFileObj(int) override { return nullptr; }
    const char* GetDispName(int) override { return ""; }
    bool IsLinkEntry(int) override { return false; }
    int64_t GetSuspendPos(int) override { return -1; }
    void SetSuspendPos(int, int64_t) override {}
    void GetPlayParam(int, tagPlayerConfig*) override {}

    // The path of the open object ("" when none).
    std::string OpenPath();

    // ---- what the window's keys and quit read ----
    std::atomic<double> m_OpenSec{0.0};
    std::atomic<bool> m_OpenZEM{false};
    std::atomic<bool> m_OpenWMV{false};
    int m_CurObj = -1000;  // highlighted entry; negative = none
    int m_CurLevel = 0;    // folder depth below the top
    int m_DispInfoNum_X = 1;
    bool m_ShiftOn = false;
    // A library operation runs (the wait status), and the request to stop it.
    std::atomic<bool> m_WaitStat{false};
    std::atomic<bool> m_StopReq{false};

private:
    std::mutex m_Lock;
    std::recursive_mutex m_ModelLock;
    std::unique_ptr<CFileObj> m_OpenObj;
    std::string m_CurDir;
    HANDLE m_CmdWaitEvent;
};
