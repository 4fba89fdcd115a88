/*
 * Shows the properties of one file and runs the repair of a recording on a worker thread.
 * awakeFromNib hands the inputs to MakeFileInfoTexts and copies the result into the labels built
 * by loadNib. For a repair, repairTo stays on the calling thread inside the progress dialog's
 * modal loop while makeRemakeDataThreadFunc rebuilds. The two sides share an event that holds the
 * worker back, atomic stop and progress values, and m_RemakeSuccess, which the caller reads after
 * the join.
 */
#include "DlgFileInfo.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <thread>

#include "AviFile.h"
#include "DialogCommon.h"
#include "DlgMessage.h"
#include "DlgProgress.h"
#include "EditorState.h"
#include "FileInfoText.h"
#include "FilePanels.h"
#include "MyBaseView.h"

namespace zemcut {

const char kRepairDefaultName[] = "修復ZEMファイル.zem";
const char kRepairTitle[] = "ZEMファイルの修復";
const char kRepairFailed[] = "修復は失敗しました";
const char kRepairSameFile[] = "修復元と同じファイルは指定できません";

// Constructor and destructor are defined here because the unique_ptr to CAviFile needs the
// complete type to delete it, and the header just forward-declares that class.
DlgFileInfo::DlgFileInfo() = default;
DlgFileInfo::~DlgFileInfo() = default;

void DlgFileInfo::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* grid = new QGridLayout();
    layout->addLayout(grid);
    int row = 0;
    // Adds one caption and value row and moves row on. titleOut hands back the caption where it
    // must be hidden together with its value, as for the two bit rates.
    auto field = [&](const char* title, const char* name, QLabel** titleOut = nullptr) {
        auto* t = new QLabel(QString::fromUtf8(title), view);
        auto* v = new QLabel(view);
        v->setObjectName(QString::fromUtf8(name));
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(t, row, 0);
        grid->addWidget(v, row, 1);
        ++row;
        if (titleOut) *titleOut = t;
        return v;
    };
    m_TextPath = field("ファイル", "m_TextPath");
    m_TextPath->setWordWrap(true);
    m_TextSize = field("サイズ", "m_TextSize");
    m_TextTime = field("長さ", "m_TextTime");
    m_TextVideoType = field("映像形式", "m_TextVideoType");
    m_TextVideoWidth = field("幅", "m_TextVideoWidth");
    m_TextVideoHeight = field("高さ", "m_TextVideoHeight");
    m_TextVideoFPS = field("フレームレート", "m_TextVideoFPS");
    m_TextVideoBitrate = field("映像ビットレート", "m_TextVideoBitrate", &m_TextVideoBitrateTitle);
    m_TextAudioType = field("音声形式", "m_TextAudioType");
    m_TextAudioFreq = field("周波数", "m_TextAudioFreq");
    m_TextAudioCh = field("チャンネル", "m_TextAudioCh");
    m_TextAudioBits = field("ビット", "m_TextAudioBits");
    m_TextAudioBitrate = field("音声ビットレート", "m_TextAudioBitrate", &m_TextAudioBitrateTitle);
    auto* buttons = new QHBoxLayout();
    m_ButtonRepair = new QPushButton(QStringLiteral("修復"), view);
    m_ButtonRepair->setObjectName("m_ButtonRepair");
    m_ButtonClose = new QPushButton(QStringLiteral("閉じる"), view);
    m_ButtonClose->setObjectName("m_ButtonClose");
    m_ButtonClose->setDefault(true);
    buttons->addWidget(m_ButtonRepair);
    buttons->addStretch(1);
    buttons->addWidget(m_ButtonClose);
    layout->addLayout(buttons);
    QObject::connect(m_ButtonClose, &QPushButton::clicked, window, [this] { onClose(); });
    QObject::connect(m_ButtonRepair, &QPushButton::clicked, window, [this] { onRepair(); });
}

void DlgFileInfo::awakeFromNib()
{
    tagFileInfoSource s;
    s.path = m_Path;
    s.fileType = m_FileType;
    s.fileSec = m_FileSec;
    s.pictureCx = m_PictureCx;
    s.pictureCy = m_PictureCy;
    s.rotationMode = EditorState().m_ForceRotation.load();
    const tagFileInfoTexts t = MakeFileInfoTexts(s);
    auto set = [](QLabel* l, const std::string& v) { l->setText(QString::fromStdString(v)); };
    set(m_TextPath, t.path);
    set(m_TextSize, t.size);
    set(m_TextTime, t.time);
    set(m_TextVideoType, t.videoType);
    set(m_TextVideoWidth, t.videoWidth);
    set(m_TextVideoHeight, t.videoHeight);
    set(m_TextVideoFPS, t.videoFPS);
    set(m_TextVideoBitrate, t.videoBitrate);
    set(m_TextAudioType, t.audioType);
    set(m_TextAudioFreq, t.audioFreq);
    set(m_TextAudioCh, t.audioCh);
    set(m_TextAudioBits, t.audioBits);
    set(m_TextAudioBitrate, t.audioBitrate);
    // Caption and value are hidden as a pair, or a lone caption would stay in the grid.
    m_TextVideoBitrate->setHidden(!t.videoBitrateShown);
    m_TextVideoBitrateTitle->setHidden(!t.videoBitrateShown);
    m_TextAudioBitrate->setHidden(!t.audioBitrateShown);
    m_TextAudioBitrateTitle->setHidden(!t.audioBitrateShown);
    m_ButtonRepair->setHidden(!t.repairShown);
}

void DlgFileInfo::onRepair()
{
    char path[kPanelPathBytes] = {};
    if (!SaveFilePanel(kRepairDefaultName, path)) return;
    repairTo(path);
}

// Order matters: flags are reset and the progress dialog built before the worker starts, and
// teardown waits for the join. A null or empty path is refused with the same message as the source
// file, before IsSameFile sees it.
bool DlgFileInfo::repairTo(const char* dstPath)
{
    QDialog* win = m_MyWindow();
    // The rebuild reads the source while it writes the destination: one
    // file for both would lose the recording.
    if (!dstPath || !*dstPath || IsSameFile(m_Path.c_str(), dstPath)) {
        MessageBox(win, kRepairSameFile, 1);
        return false;
    }
    m_DstPath = dstPath;
    // Left over from an earlier run, a set stop flag would end this one before it began.
    m_StopReq = 0;
    m_RemakeStop = 0;
    m_ProgressVal = 0;
    m_Event = CreateEvent1(nullptr, 0, 0, nullptr);
    if (!m_Event) {
        MessageBox(win, kRepairFailed, 1);
        return false;
    }
    m_DlgProgress = std::make_shared<DlgProgress>();
    m_DlgProgress->setM_pStopReq(&m_StopReq);
    m_DlgProgress->setM_pProgressVal(&m_ProgressVal);
    m_DlgProgress->setM_Event(m_Event);
    m_DlgProgress->setTitle(kRepairTitle);
    m_AviFile = std::make_unique<CAviFile>();
    m_RemakeSuccess = 0;

    // Built before the run so that the stop button reaches the rebuild at
    // once (the dialog's own flag is its record of the stop).
    QDialog* progressWindow = m_DlgProgress->window();
    QObject::connect(m_DlgProgress->m_ButtonStop, &QPushButton::clicked, progressWindow, [this] { m_RemakeStop = 1; });

    // Started before doModal, which blocks this thread; the worker waits on m_Event until the
    // dialog is up.
    std::thread worker([this] { makeRemakeDataThreadFunc(); });
    m_DlgProgress->doModal(win);
    if (m_StopReq.load()) m_RemakeStop = 1;
    // Frees a worker still waiting (a run that never showed the dialog).
    SetEvent(m_Event);
    // The worker uses the event, m_AviFile and m_DlgProgress, so they are released after it has
    // ended. The join also makes the plain m_RemakeSuccess readable here without a lock.
    worker.join();
    CloseHandle(m_Event);
    m_Event = nullptr;
    m_AviFile.reset();
    m_DlgProgress.reset();
    if (m_RemakeSuccess == 0) {
        Sleep(500);
        MessageBox(win, kRepairFailed, 1);
        return false;
    }
    return true;
}

void DlgFileInfo::SetRepairStartHookForTest(std::function<void()> hook)
{
    // Kept in EditorState and not in the dialog, so the hook applies to whichever DlgFileInfo runs
    // a repair.
    EditorState().m_RepairStartHook = std::move(hook);
}

void DlgFileInfo::makeRemakeDataThreadFunc()
{
    WaitForSingleObject(m_Event, INFINITE);
    if (EditorState().m_RepairStartHook) EditorState().m_RepairStartHook();
    // A stop that came during the wait skips the rebuild and leaves m_RemakeSuccess at 0, which
    // repairTo reports as a failure.
    if (!m_RemakeStop.load())
        m_RemakeSuccess = m_AviFile->MakeRemakeData(m_Path.c_str(), m_DstPath.c_str(), &m_RemakeStop, &m_ProgressVal)
                              ? 1
                              : 0;
    // Reached with or without a rebuild, so a run stopped early ends the progress dialog in the
    // same way.
    m_DlgProgress->exeStop();
}

}  // namespace zemcut
