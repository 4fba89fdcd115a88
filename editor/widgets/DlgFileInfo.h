#pragma once
// DlgFileInfo: the properties of one file of the editor (path, size,
// length, picture and sound format) and, for a ZEM recording that did not
// end properly, a repair that writes a rebuilt copy.
//
// Use: make it with std::make_shared, set the path, the type, the length
// and (for pictures and transitions) the picture size, then run it with
// doDialog(parent, useModal) from a dialog thread. Types: 1 a ZEM file, 2 a
// file of the clip reader, 100 a transition (the path is its display name,
// beginning with "<"), 1000 a still picture; any other value shows as the
// last two. The fields are filled when the window loads (the file is read
// then), so set everything before the run.
//
// The repair (the button, main thread): a save panel, then the rebuilt
// copy written by a worker under a progress dialog with a stop button. The
// source is never written: a destination that is the source itself is
// refused before anything starts. The worker has ended when onRepair
// returns.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "MyModalDialog.h"

class CAviFile;
class QLabel;
class QPushButton;

namespace zemcut {

class DlgProgress;

// "修復ZEMファイル.zem", "ZEMファイルの修復", "修復は失敗しました" and
// the refusal of the source itself as destination.
extern const char kRepairDefaultName[];
extern const char kRepairTitle[];
extern const char kRepairFailed[];
extern const char kRepairSameFile[];

class DlgFileInfo : public MyModalDialog {
public:
    DlgFileInfo();
    ~DlgFileInfo() override;

    // ---- inputs ----
    void setM_Path(const char* utf8) { m_Path = utf8 ? utf8 : ""; }
    const std::string& getM_Path() const { return m_Path; }
    void setM_FileType(int32_t t) { m_FileType = t; }
    int32_t getM_FileType() const { return m_FileType; }
    void setM_FileSec(double s) { m_FileSec = s; }
    double getM_FileSec() const { return m_FileSec; }
    void setM_PictureCx(int32_t cx) { m_PictureCx = cx; }
    void setM_PictureCy(int32_t cy) { m_PictureCy = cy; }
    // ---- result of the last repair: 1 written, 0 failed or stopped ----
    uint8_t getM_RemakeSuccess() const { return m_RemakeSuccess; }

    // Ends the dialog (OK).
    void onClose() { okEnd(); }
    // The repair: save panel, then repairTo. Main thread.
    void onRepair();
    // The repair into `dstPath` without the panel. Main thread; returns
    // once the worker has ended. false when refused (same file) or failed.
    bool repairTo(const char* dstPath);
    // Tests: run by the repair's worker once the progress dialog is up,
    // before the rebuild starts. Set while no repair runs.
    static void SetRepairStartHookForTest(std::function<void()> hook);

    // ---- the fields (window built) ----
    QLabel* m_TextPath = nullptr;
    QLabel* m_TextSize = nullptr;
    QLabel* m_TextTime = nullptr;
    QLabel* m_TextVideoType = nullptr;
    QLabel* m_TextVideoWidth = nullptr;
    QLabel* m_TextVideoHeight = nullptr;
    QLabel* m_TextVideoFPS = nullptr;
    QLabel* m_TextVideoBitrate = nullptr;
    QLabel* m_TextVideoBitrateTitle = nullptr;
    QLabel* m_TextAudioType = nullptr;
    QLabel* m_TextAudioFreq = nullptr;
    QLabel* m_TextAudioCh = nullptr;
    QLabel* m_TextAudioBits = nullptr;
    QLabel* m_TextAudioBitrate = nullptr;
    QLabel* m_TextAudioBitrateTitle = nullptr;
    QPushButton* m_ButtonRepair = nullptr;
    QPushButton* m_ButtonClose = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgFileInfo"); }

private:
    // Waits for the progress dialog, rebuilds, ends the progress dialog.
    void makeRemakeDataThreadFunc();

    uint8_t m_RemakeSuccess = 0;
    int32_t m_FileType = 0;
    int32_t m_PictureCx = 0;
    int32_t m_PictureCy = 0;
    std::atomic<int32_t> m_ProgressVal{0};
    // The progress dialog's stop flag, and the one the rebuild polls (set by
    // the same stop button).
    std::atomic<uint32_t> m_StopReq{0};
    std::atomic<int32_t> m_RemakeStop{0};
    std::string m_Path;
    double m_FileSec = 0.0;
    std::unique_ptr<CAviFile> m_AviFile;  // alive only during a repair
    std::shared_ptr<DlgProgress> m_DlgProgress;
    HANDLE m_Event = nullptr;
    std::string m_DstPath;
};

}  // namespace zemcut
