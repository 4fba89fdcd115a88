/*
 * Shows the player's general settings and writes them back into m_Config on OK. loadNib builds the
 * controls, awakeFromNib sets them from the configuration, and doDialog calls doDialog1 on the
 * main thread to store them once the dialog has ended with anything but 0. Several popups store
 * their item index directly, so awakeFromNib and doDialog1 have to stay exact mirrors of each
 * other. Deleting the information files is separate: it acts at once, on a dialog thread, and
 * Cancel does not undo it.
 */
#include "DlgSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "CQrvFiler.h"
#include "CnvDlgParts.h"
#include "DlgMessage.h"
#include "FilePanels.h"
#include "FileTree.h"
#include "MyBaseView.h"
#include "PlayerConfig.h"
#include "PlayerState.h"

namespace zemplayer {

namespace {

QComboBox* Popup(QWidget* parent, std::initializer_list<const char*> items)
{
    auto* p = new QComboBox(parent);
    for (const char* item : items) p->addItem(QString::fromUtf8(item));
    return p;
}

}  // namespace

void DlgSetup::loadNib(QDialog* window)
{
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;
    // Places a label and its control in the next row; the control takes the two right-hand
    // columns.
    auto line = [&](const char* label, QWidget* w) {
        grid->addWidget(new QLabel(QString::fromUtf8(label), v), row, 0);
        grid->addWidget(w, row++, 1, 1, 2);
    };
    m_TextLibPath = new QLineEdit(v);
    m_TextLibPath->setMinimumWidth(320);
    m_ButtonPathRef = new QPushButton(QStringLiteral("参照..."), v);
    grid->addWidget(new QLabel(QStringLiteral("ライブラリフォルダ"), v), row, 0);
    grid->addWidget(m_TextLibPath, row, 1);
    grid->addWidget(m_ButtonPathRef, row++, 2);
    m_ButtonDelInfo = new QPushButton(QStringLiteral("情報ファイルを削除..."), v);
    grid->addWidget(m_ButtonDelInfo, row++, 1, 1, 2, Qt::AlignLeft);
    // Item order is the stored value (the seek previews' value less one).
    m_PopupStartup = Popup(v, {"ビデオ表示", "ライブラリ表示"});
    line("起動時の表示", m_PopupStartup);
    m_PopupResume = Popup(v, {"確認する", "常に続きから再生", "常に最初から再生"});
    line("続きから再生", m_PopupResume);
    m_PopupSeekPreviewLocal = Popup(v, {"なし", "時間", "画像", "時間と画像"});
    line("シークプレビュー(ローカル)", m_PopupSeekPreviewLocal);
    m_PopupSeekPreviewNet = Popup(v, {"なし", "時間", "画像", "時間と画像"});
    line("シークプレビュー(ネットワーク)", m_PopupSeekPreviewNet);
    m_PopupOverlayButton = Popup(v, {"通常", "半分のサイズ", "表示しない"});
    line("オーバーレイボタン", m_PopupOverlayButton);
    m_CheckIndividual = new QCheckBox(QStringLiteral("ファイルごとに設定を保存する"), v);
    m_CheckContinue = new QCheckBox(QStringLiteral("連続再生する"), v);
    m_CheckAudioVideo = new QCheckBox(QStringLiteral("音声ファイルに画像を表示する"), v);
    m_CheckDisableRotation = new QCheckBox(QStringLiteral("動画の回転情報を無視する"), v);
    for (QCheckBox* c : {m_CheckIndividual, m_CheckContinue, m_CheckAudioVideo, m_CheckDisableRotation})
        grid->addWidget(c, row++, 0, 1, 3);
    m_TextWebPort = new QLineEdit(v);
    line("Webリモコンのポート", m_TextWebPort);
    // The item index becomes the low three bits of m_WebAudio, so the order is part of the stored
    // format and at most eight items fit.
    m_PopupWebFreq = Popup(v, {"48000 Hz", "44100 Hz", "32000 Hz", "22050 Hz", "11025 Hz", "8000 Hz"});
    line("Webリモコンの音声", m_PopupWebFreq);
    m_CheckWebMono = new QCheckBox(QStringLiteral("モノラル"), v);
    m_CheckWebAdpcm = new QCheckBox(QStringLiteral("ZE-ADPCM"), v);
    grid->addWidget(m_CheckWebMono, row, 1);
    grid->addWidget(m_CheckWebAdpcm, row++, 2);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_ButtonCancel = new QPushButton(QStringLiteral("キャンセル"), v);
    m_ButtonOk = new QPushButton(QStringLiteral("OK"), v);
    m_ButtonOk->setDefault(true);
    buttons->addWidget(m_ButtonCancel);
    buttons->addWidget(m_ButtonOk);
    grid->addLayout(buttons, row, 0, 1, 3);
    QObject::connect(m_ButtonPathRef, &QPushButton::clicked, window, [this] { onPathRef(); });
    QObject::connect(m_ButtonDelInfo, &QPushButton::clicked, window, [this] { onDelInfo(); });
    QObject::connect(m_ButtonOk, &QPushButton::clicked, window, [this] { onOk(); });
    QObject::connect(m_ButtonCancel, &QPushButton::clicked, window, [this] { onCancel(); });
}

void DlgSetup::awakeFromNib()
{
    const tagPlayerConfig& c = m_Config;
    // The length is bounded by the array, so a stored path that fills it without a closing zero is
    // not read past its end.
    m_TextLibPath->setText(QString::fromUtf8(c.m_LibPath, static_cast<int>(strnlen(c.m_LibPath, sizeof c.m_LibPath))));
    m_TextWebPort->setText(QString::asprintf("%d", static_cast<int>(c.m_WebPort)));
    cnvdlg::Select(m_PopupStartup, c.m_Startup);
    cnvdlg::Select(m_PopupResume, c.m_ResumeMode);
    // Stored values start at 1 and items at 0: a stored 3 selects item 2, "画像". doDialog1 adds the
    // one again.
    cnvdlg::Select(m_PopupSeekPreviewLocal, c.m_SeekPreviewLocal - 1);
    cnvdlg::Select(m_PopupSeekPreviewNet, c.m_SeekPreviewNet - 1);
    cnvdlg::Select(m_PopupOverlayButton, c.m_OverlayButton);
    m_CheckIndividual->setChecked(c.m_Individual != 0);
    m_CheckContinue->setChecked(c.m_Continue != 0);
    m_CheckAudioVideo->setChecked(c.m_AudioVideo != 0);
    m_CheckDisableRotation->setChecked(c.m_NoRotation != 0);
    // One byte holds three things: the rate's index in the low three bits, 64 for mono and 128 for
    // ZE-ADPCM. 193 is 1 + 64 + 128, that is 44100 Hz, mono, ZE-ADPCM.
    cnvdlg::Select(m_PopupWebFreq, c.m_WebAudio & 7);
    m_CheckWebMono->setChecked((c.m_WebAudio & 64) != 0);
    m_CheckWebAdpcm->setChecked((c.m_WebAudio & 128) != 0);
}

int64_t DlgSetup::doDialog(QWidget* parent, bool useModal)
{
    const int64_t r = MyModalDialog::doDialog(parent, useModal);
    // Cancel leaves the configuration as it was, since the controls have not been copied yet.
    if (r == 0) return 0;
    // Starts as true, so the message appears only when doDialog1 has really refused the path.
    auto pathStored = std::make_shared<bool>(true);
    exeMainThreadOperationWithWait([this, pathStored] { *pathStored = doDialog1(); });
    // Shown by the caller's thread: the main-thread step must not wait on a
    // message box.
    if (!*pathStored)
        ShowMessageBox(parent, "ライブラリフォルダのパスが長すぎます", 1, IsModalDialogStyle(m_Config.m_DlgStyle));
    // Still the OK result when the path was refused, because the other settings have been stored.
    return r;
}

// Returns false only for a folder path that does not fit; everything else is stored either way.
bool DlgSetup::doDialog1()
{
    tagPlayerConfig& c = m_Config;
    // A path cut to fit could name another folder: the old one stays.
    const QByteArray path = m_TextLibPath->text().toUtf8();
    // Strictly smaller, to leave room for the closing zero. The size counts UTF-8 bytes, so a
    // Japanese folder name reaches the limit with fewer characters than an ASCII one.
    const bool pathFits = static_cast<size_t>(path.size()) < sizeof c.m_LibPath;
    if (pathFits) {
        // The web server's connections copy the folder under this lock.
        std::lock_guard<std::mutex> names(PlayerState().m_SharedNamesLock);
        // Clearing the whole array supplies the closing zero and removes the tail of a longer old
        // path.
        std::memset(c.m_LibPath, 0, sizeof c.m_LibPath);
        std::memcpy(c.m_LibPath, path.constData(), static_cast<size_t>(path.size()));
    }
    int port = 0;
    // A port outside 1 to 65535 or text without a leading number keeps the old port: "0" and
    // "70000" change nothing, "8080x" stores 8080. The test comes before the cast, which would
    // turn 70000 into 4464.
    if (std::sscanf(m_TextWebPort->text().toUtf8().constData(), "%d", &port) == 1 && port >= 1 && port <= 65535)
        c.m_WebPort = static_cast<uint16_t>(port);
    c.m_Startup = m_PopupStartup->currentIndex();
    c.m_ResumeMode = m_PopupResume->currentIndex();
    c.m_SeekPreviewLocal = static_cast<uint8_t>(m_PopupSeekPreviewLocal->currentIndex() + 1);
    c.m_SeekPreviewNet = static_cast<uint8_t>(m_PopupSeekPreviewNet->currentIndex() + 1);
    c.m_OverlayButton = static_cast<uint8_t>(m_PopupOverlayButton->currentIndex());
    c.m_Individual = m_CheckIndividual->isChecked() ? 1 : 0;
    c.m_Continue = m_CheckContinue->isChecked() ? 1 : 0;
    c.m_AudioVideo = m_CheckAudioVideo->isChecked() ? 1 : 0;
    c.m_WebAudio = static_cast<uint8_t>(m_PopupWebFreq->currentIndex() + (m_CheckWebMono->isChecked() ? 64 : 0) +
                                        (m_CheckWebAdpcm->isChecked() ? 128 : 0));
    c.m_NoRotation = m_CheckDisableRotation->isChecked() ? 1 : 0;
    return pathFits;
}

void DlgSetup::onPathRef()
{
    char path[kPanelPathBytes] = "";
    // Changes only the text field; the setting follows on OK. A cancelled panel leaves the typed
    // text alone.
    if (OpenFolderPanel("ライブラリフォルダーの選択", "選択", path)) m_TextLibPath->setText(QString::fromUtf8(path));
}

void DlgSetup::onDelInfo()
{
    // The thread's function holds this pointer, so the dialog object stays alive until the
    // deletion has finished, even if the window is closed meanwhile.
    auto self = std::static_pointer_cast<DlgSetup>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] { self->DlgThread_DelInfo(); });
}

// Runs on the dialog thread because the question waits for an answer. Only the result 1 goes on to
// delete.
void DlgSetup::DlgThread_DelInfo()
{
    char text[256];
    std::snprintf(text, sizeof text, "ライブラリに格納されている情報ファイル(%s)を全て削除します",
                  CQrvFiler::kInfoFileName);
    if (ShowMessageBox(m_MyWindow(), text, 2, IsModalDialogStyle(m_Config.m_DlgStyle)) != 1) return;
    // The folder typed in the dialog, not yet the stored setting.
    std::string folder;
    // Controls may be read only on the main thread. Capturing the local string by reference works
    // because this call waits until the copy is made.
    exeMainThreadOperationWithWait([this, &folder] { folder = m_TextLibPath->text().toUtf8().toStdString(); });
    // An empty field names no folder, so nothing is searched or deleted.
    if (!folder.empty()) DelInfoFile(folder.c_str());
}

// Needs only the folder name and touches no control, so it can run on the dialog thread.
int DlgSetup::DelInfoFile(const char* folder) { return RemoveFilesNamed(folder, CQrvFiler::kInfoFileName); }

}  // namespace zemplayer
