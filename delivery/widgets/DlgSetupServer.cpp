/*
 * Shows the web server's settings in one window and writes them back. setupDialog loads the
 * controls from m_Setting, with the picture controls showing one channel at a time;
 * onChangeChannel stores the channel being left before loading the next, and onOk stores
 * everything else. A 100 ms timer keeps the status line current until OK or Cancel stops it.
 * Questions and sub-dialogs run on a separate thread that holds a shared pointer to this dialog,
 * and come back to the main thread to touch settings or controls.
 */
#include "DlgSetupServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "DeliveryServer.h"
#include "DesktopFolder.h"
#include "DlgIPAllowSetup.h"
#include "DlgMessage.h"
#include "DlgServerStart.h"
#include "MainQueue.h"
#include "ScrenvoZEMServer.h"
#include "ServerDialogParts.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"

namespace screnvo {

namespace {

// Reads a leading number and ignores what follows, so "81x" gives 81; empty text or plain letters
// fail and let the caller pick its fallback.
bool ScanInt(const char* text, int* value) { return text != nullptr && std::sscanf(text, "%d", value) == 1; }

QString Number(int64_t value) { return QString::asprintf("%lld", static_cast<long long>(value)); }

QByteArray Utf8(const QLineEdit* field) { return field->text().toUtf8(); }

}  // namespace

DlgSetupServer::DlgSetupServer() : m_Setting(DeliveryServer_GetLinks().settings)
{
    // Default hooks, which the caller may replace before the run.
    m_OpenURL = [](const char* url) { QDesktopServices::openUrl(QUrl(QString::fromUtf8(url))); };
    m_ConnectionCount = [] {
        const std::shared_ptr<CDeliveryServer> server = DeliveryServer_Get();
        // -2 tells drawStatus that there is no server at all; other values come from the server
        // itself.
        return server ? server->GetConnectionCount() : -2;
    };
}

uint32_t DlgSetupServer::PortValue(const char* text)
{
    // A port outside 16 bits would bind another port and read back as 8080.
    int v = 0;
    // "0", "70000" and "abc" all give 8080.
    return ScanInt(text, &v) && v >= 1 && v <= 65535 ? uint32_t(v) : 8080;
}

uint32_t DlgSetupServer::RatioValue(const char* text)
{
    int v = 0;
    // Out of range means full size, not the nearest limit: "5" and "150" both give 100.
    return ScanInt(text, &v) && v >= 10 && v <= 100 ? uint32_t(v) : 100;
}

uint32_t DlgSetupServer::PollingValue(const char* text)
{
    int v = 0;
    if (!ScanInt(text, &v)) return 100;
    // There are two fallbacks: text without a number gives 100 above, while a number out of range
    // gives 33. So "" becomes 100 and "5" becomes 33.
    return v >= 10 && v <= 10000 ? uint32_t(v) : 33;
}

int32_t DlgSetupServer::QualityValue(const char* text)
{
    int v = 0;
    // Only text without a number falls back to 50; no range is applied here.
    return ScanInt(text, &v) ? v : 50;
}

void DlgSetupServer::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("配信Webサーバーの設定"));
    srvdlg::Form f(this, window);
    outletStatus = f.text("outletStatus", QStringLiteral("状態:"));
    outletPortNo = f.field("outletPortNo", QStringLiteral("ポート番号:"));
    outletURLDisp = f.buttonBeside(outletPortNo, "onURLDisp", QStringLiteral("URL表示..."), [this] { onURLDisp(); });
    outletStartDlg = f.check("outletStartDlg", QStringLiteral("起動時に確認する"));
    outletIPCheck = f.check("outletIPCheck", QStringLiteral("接続元アドレスを確認する"));
    outletEditList = f.buttonBeside(outletIPCheck, "outletEditList", QStringLiteral("リスト編集..."),
                                    [this] { OnEditList(); });
    f.heading(QStringLiteral("Webオーディオ"));
    // The row number is stored as audiofreqtype, so the order is fixed; the default of 1 stands
    // for 44100 Hz.
    outletAudioType = f.popup("outletAudioType", QStringLiteral("サンプリング周波数:"),
                              {QStringLiteral("48000 Hz"), QStringLiteral("44100 Hz"), QStringLiteral("32000 Hz"),
                               QStringLiteral("22050 Hz"), QStringLiteral("11025 Hz"), QStringLiteral("8000 Hz")});
    outletAudioADPCM = f.check("outletAudioADPCM", QStringLiteral("ADPCMで圧縮する"));
    outletAudioMono = f.check("outletAudioMono", QStringLiteral("モノラル"));
    f.heading(QStringLiteral("画像チャンネル"));
    // The rows index the per-channel arrays in the settings, so their number and order must match
    // kChannels and the stored data.
    outletChannel = f.popup("outletChannel", QStringLiteral("チャンネル:"),
                            {QStringLiteral("録画モニター"), QStringLiteral("カメラ"), QStringLiteral("拡大鏡"),
                             QStringLiteral("クリップビューア"), QStringLiteral("リモートキャプチャ")});
    outletPicType = f.popup("outletPicType", QStringLiteral("画像形式:"),
                            {QStringLiteral("JPEG"), QStringLiteral("PNG")});
    outletPicRatio = f.field("outletPicRatio", QStringLiteral("サイズ (%):"));
    outletPollingMS = f.field("outletPollingMS", QStringLiteral("更新間隔 (ms):"));
    f.heading(QStringLiteral("フォルダ"));
    outletWebFile = f.check("outletWebFile", QStringLiteral("フォルダの内容を配信する"));
    outletFolderPath = f.field("outletFolderPath", QStringLiteral("配信フォルダ:"));
    outletRef = f.buttonBeside(outletFolderPath, "outletRef", QStringLiteral("参照..."), [this] { onRef(); });
    outletUploader = f.check("outletUploader", QStringLiteral("アップロードを受け付ける"));
    outletUploadFolder = f.field("outletUploadFolder", QStringLiteral("アップロード先:"));
    outletUploadFolderRef = f.buttonBeside(outletUploadFolder, "outletUploadFolderRef", QStringLiteral("参照..."),
                                           [this] { onUploaderRef(); });
    f.heading(QStringLiteral("ZEMライブラリ"));
    outletMovie = f.check("outletMovie", QStringLiteral("ライブラリと仮想プレーヤーを使う"));
    outletMovieFolder = f.field("outletMovieFolder", QStringLiteral("ライブラリフォルダ:"));
    outletMovieFolderRef = f.buttonBeside(outletMovieFolder, "outletMovieFolderRef", QStringLiteral("参照..."),
                                          [this] { onMovieRef(); });
    outletMovieQuality = f.field("outletMovieQuality", QStringLiteral("画質:"));
    outletMovieAdpcm = f.check("outletMovieAdpcm", QStringLiteral("音声をADPCMで圧縮する"));
    outletMovieDisableRotation = f.check("outletMovieDisableRotation", QStringLiteral("動画の回転情報を使用しない"));
    f.heading(QStringLiteral("リモート"));
    outletRemote = f.check("outletRemote", QStringLiteral("リモート操作を使う"));
    outletInternalAudio = f.check("outletInternalAudio", QStringLiteral("内部サウンドを取り込む"));
    outletDefault = f.button("onDefault", QStringLiteral("デフォルトに戻す"), [this] { onDefault(); });
    f.okCancel(
        &outletOk, &outletCancel, [this] { onOk(); }, [this] { onCancel(); });

    // activated and clicked fire for the user's actions but not for setCurrentIndex or setChecked.
    // So awakeFromNib and setDefaults can move to channel 0 without storing the controls into a
    // channel, and setupDialog can load the boxes without running the handlers.
    QObject::connect(outletChannel, &QComboBox::activated, window, [this] { onChangeChannel(); });
    QObject::connect(outletWebFile, &QCheckBox::clicked, window, [this] { onFile(); });
    QObject::connect(outletUploader, &QCheckBox::clicked, window, [this] { onUploader(); });
    QObject::connect(outletMovie, &QCheckBox::clicked, window, [this] { onMovie(); });
    QObject::connect(outletRemote, &QCheckBox::clicked, window, [this] { onRemote(); });
    for (QCheckBox* box : {outletStartDlg, outletIPCheck, outletAudioADPCM, outletAudioMono, outletMovieAdpcm,
                           outletMovieDisableRotation, outletInternalAudio})
        QObject::connect(box, &QCheckBox::clicked, window, [this] { OnCheckChange(); });
    // The window owns the timer, which stays idle until awakeFromNib starts it.
    m_100mSecTimer = new QTimer(window);
    m_100mSecTimer->setInterval(100);
    QObject::connect(m_100mSecTimer, &QTimer::timeout, window, [this] { onTimer(); });
}

void DlgSetupServer::awakeFromNib()
{
    // Installed only when the caller supplied none. Window and modal flag are read at the time of
    // the call, not now.
    if (!m_MessageBox) {
        m_MessageBox = [this](const char* text, uint32_t flags) {
            return ShowMessageBox(m_MyWindow(), text, flags, m_UseModalSubDialogs);
        };
    }
    // Channel and m_LastChannel are set before setupDialog, which reads the box to decide whose
    // picture values to load.
    m_LastChannel = 0;
    outletChannel->setCurrentIndex(0);
    setupDialog();
    // Matches neither a count nor the stopped mark of -1, so the first drawStatus surely writes
    // the label.
    m_LastConnectNum = -1000;
    drawStatus();
    m_100mSecTimer->start();
}

void DlgSetupServer::setupDialog()
{
    const tagServerSetting& s = *m_Setting;
    outletPortNo->setText(Number(s.portno));
    outletStartDlg->setChecked(s.startdlg != 0);
    outletIPCheck->setChecked(s.ipcheck != 0);
    // A stored value of 6 or more has no row and shows as the first, 48000 Hz.
    outletAudioType->setCurrentIndex(s.audiofreqtype < 6 ? int(s.audiofreqtype) : 0);
    outletAudioADPCM->setChecked(s.audioadpcm != 0);
    outletAudioMono->setChecked(s.audiomono != 0);
    // Keeps an index of -1, meaning no selection, from reaching the arrays.
    const int ch = std::max(outletChannel->currentIndex(), 0);
    // Every nonzero type shows as PNG, and getChannelData stores it back as 1.
    outletPicType->setCurrentIndex(s.pictype[ch] == 0 ? 0 : 1);
    outletPicRatio->setText(Number(s.picratio[ch]));
    outletPollingMS->setText(Number(s.polling[ch]));
    outletWebFile->setChecked(s.usewebfolder != 0);
    outletFolderPath->setText(srvdlg::FieldText(s.webfolderpath));
    outletUploader->setChecked(s.useuploader != 0);
    outletUploadFolder->setText(srvdlg::FieldText(s.uploaderpath));
    outletMovie->setChecked(s.usezemwebserver != 0);
    outletMovieFolder->setText(srvdlg::FieldText(s.zemwebserverpath));
    outletMovieQuality->setText(Number(s.zemwebserverquality));
    outletMovieAdpcm->setChecked(s.zemwebserveradpcm != 0);
    outletMovieDisableRotation->setChecked(s.zemwebservernorotate != 0);
    outletRemote->setChecked(s.useremote != 0);
    outletInternalAudio->setChecked(s.remoteiaudio != 0);
    // Loading the boxes triggers no handler, so the dependent controls are brought in line here.
    updateEnable();
}

void DlgSetupServer::updateEnable()
{
    // Disabling only greys the controls. They keep their contents, and onOk stores them whatever
    // the switch says, so turning a feature off doesn't lose its folder.
    const bool web = outletWebFile->isChecked();
    outletFolderPath->setEnabled(web);
    outletRef->setEnabled(web);
    const bool upload = outletUploader->isChecked();
    outletUploadFolder->setEnabled(upload);
    outletUploadFolderRef->setEnabled(upload);
    const bool movie = outletMovie->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{outletMovieFolder, outletMovieFolderRef, outletMovieQuality,
                                                      outletMovieAdpcm, outletMovieDisableRotation})
        w->setEnabled(movie);
    // setHidden, not setVisible: the window need not be shown yet.
    outletInternalAudio->setHidden(m_OsMajorVersion <= 12);
    outletInternalAudio->setEnabled(outletRemote->isChecked());
}

// Stores the three picture controls under the given channel, which need not be the one now
// selected in the box.
void DlgSetupServer::getChannelData(int channel)
{
    if (channel < 0 || channel >= kChannels) return;
    tagServerSetting& s = *m_Setting;
    s.pictype[channel] = outletPicType->currentIndex() == 1 ? 1 : 0;
    // The temporary byte array lives until the end of the statement, long enough for the parser to
    // read its characters.
    s.picratio[channel] = RatioValue(Utf8(outletPicRatio).constData());
    s.polling[channel] = PollingValue(Utf8(outletPollingMS).constData());
}

void DlgSetupServer::onChangeChannel()
{
    // The box already shows the new channel while the controls still hold the old one's values,
    // hence m_LastChannel. Going from 0 to 2 stores the controls under 0, then loads 2 and
    // remembers it for the next switch.
    getChannelData(m_LastChannel);
    setupDialog();
    m_LastChannel = outletChannel->currentIndex();
}

void DlgSetupServer::drawStatus()
{
    const int count = m_ConnectionCount ? m_ConnectionCount() : -2;
    if (count != -2) {
        // Skips the repaint while nothing has changed, as this runs ten times a second.
        if (count == m_LastConnectNum) return;
        m_LastConnectNum = count;
        // A count of 0 or more ends here; -1 falls through to the stopped text.
        if (count >= 0) {
            outletStatus->setText(QString::asprintf(kRunning, count));
            return;
        }
    } else {
        // Both -1 and -2 are remembered as -1, so passing from one to the other doesn't write the
        // same text again.
        if (m_LastConnectNum == -1) return;
        m_LastConnectNum = -1;
    }
    outletStatus->setText(QString::fromUtf8(kStopped));
}

// The choosers get only the text field, so a picked folder reaches the settings through onOk and
// storeFolder.
void DlgSetupServer::onRef() { srvdlg::ChooseFolder(outletFolderPath, "配信フォルダの選択"); }
void DlgSetupServer::onUploaderRef() { srvdlg::ChooseFolder(outletUploadFolder, "アップロードフォルダの選択"); }
void DlgSetupServer::onMovieRef() { srvdlg::ChooseFolder(outletMovieFolder, "ZEMライブラリフォルダの選択"); }

// Writes the settings directly, so Cancel doesn't bring the old values back. Apart from the
// channel box the controls are left alone, and onDefault calls setupDialog afterwards to show the
// result.
void DlgSetupServer::setDefaults()
{
    tagServerSetting& s = *m_Setting;
    s.portno = 8080;
    s.startdlg = 1;
    s.ipcheck = 1;
    s.audiofreqtype = 1;
    s.audioadpcm = 1;
    s.audiomono = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        s.pictype[ch] = 0;
        s.picratio[ch] = 100;
        s.polling[ch] = 33;
    }
    // Box and m_LastChannel go back together; otherwise the next switch would store the shown
    // values under the wrong channel.
    outletChannel->setCurrentIndex(0);
    m_LastChannel = 0;
    const std::string desktop = DesktopFolder();
    const std::string library = HomeFolder() + "/ZEMLibrary";
    s.usewebfolder = 0;
    // The bound keeps each path terminated within its field, cutting a longer one.
    std::snprintf(s.webfolderpath, sizeof s.webfolderpath, "%s", desktop.c_str());
    s.useuploader = 0;
    std::snprintf(s.uploaderpath, sizeof s.uploaderpath, "%s", DefaultUploadFolder().c_str());
    s.usezemwebserver = 0;
    std::snprintf(s.zemwebserverpath, sizeof s.zemwebserverpath, "%s", library.c_str());
    s.zemwebserveradpcm = 1;
    s.zemwebserverquality = 50;
    s.zemwebservernorotate = 0;
    // The rotation choice is also passed to the movie code, here as in onOk, so the two stay in
    // step.
    ServedMovies_SetDeliveryRotation(0);
    s.remoteoption = 0;
    s.remoteiaudio = 0;
}

void DlgSetupServer::onDefault()
{
    // The shared pointer keeps the dialog alive while the question waits on its own thread.
    auto self = std::static_pointer_cast<DlgSetupServer>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] {
        if (self->m_MessageBox(kAskDefaults, 2) != 1) return;
        // Settings and controls belong to the main thread, so the answer is carried back there.
        PostToMainThread([self] {
            // The window may have closed while the question was open; then the settings are left
            // unchanged too.
            if (!self->isWindowLoaded()) return;
            self->setDefaults();
            self->setupDialog();
        });
    });
}

void DlgSetupServer::onURLDisp()
{
    auto self = std::static_pointer_cast<DlgSetupServer>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] {
        auto urls = std::make_shared<DlgServerStart>();
        // Hands over the same settings, so the URL carries the port this dialog works on.
        urls->m_Setting = self->m_Setting;
        urls->m_UseModalSubDialogs = self->m_UseModalSubDialogs;
        // Goes on only if the run ended with OK and the browser box was ticked; without addresses
        // the run counts as cancelled.
        if (urls->doDialog(nullptr, self->m_UseModalSubDialogs) == 0 || !urls->m_CheckURL || !urls->m_SelectedURL)
            return;
        // Copied because m_SelectedURL points into the urls object.
        const std::string url = urls->m_SelectedURL;
        self->exeMainThreadOperationWithWait([self, url] {
            if (self->m_OpenURL) self->m_OpenURL(url.c_str());
        });
    });
}

void DlgSetupServer::OnEditList()
{
    auto self = std::static_pointer_cast<DlgSetupServer>(shared_from_this());
    // Fetched here on the main thread, before the new thread starts.
    QWidget* parent = m_MyWindow();
    startDlgThread(m_MyBaseView, [self, parent] {
        auto lists = std::make_shared<DlgIPAllowSetup>();
        // The result isn't needed: that dialog writes its lists back on its own OK, so they stay
        // changed even if this dialog is then cancelled.
        lists->doDialog(parent, self->m_UseModalSubDialogs);
    });
}

bool DlgSetupServer::storeFolder(const QLineEdit* field, char (&path)[512])
{
    const QByteArray text = Utf8(field);
    // Counts UTF-8 bytes, not characters: 170 three-byte characters make 510 and fit, 171 make 513
    // and are refused. The limit of 511 leaves one byte for the terminator. Refusing keeps the old
    // path, where cutting could name another folder.
    if (text.size() > kFolderBytes) return false;
    std::snprintf(path, sizeof path, "%s", text.constData());
    return true;
}

void DlgSetupServer::stopTimer()
{
    // There is no timer until loadNib has run.
    if (m_100mSecTimer) m_100mSecTimer->stop();
}

// Stores all controls through the value parsers, so unusable numbers turn into fallbacks and don't
// stop the dialog from closing.
void DlgSetupServer::onOk()
{
    stopTimer();
    tagServerSetting& s = *m_Setting;
    s.portno = PortValue(Utf8(outletPortNo).constData());
    s.startdlg = outletStartDlg->isChecked() ? 1 : 0;
    s.ipcheck = outletIPCheck->isChecked() ? 1 : 0;
    s.audiofreqtype = uint32_t(std::max(outletAudioType->currentIndex(), 0));
    s.audioadpcm = outletAudioADPCM->isChecked() ? 1 : 0;
    s.audiomono = outletAudioMono->isChecked() ? 1 : 0;
    // Only the channel on show is still unsaved; the others were stored when the user left them.
    getChannelData(outletChannel->currentIndex());
    bool folders = true;
    s.usewebfolder = outletWebFile->isChecked() ? 1 : 0;
    // &= always evaluates its right side, so one path that is too long doesn't keep the others
    // from being stored.
    folders &= storeFolder(outletFolderPath, s.webfolderpath);
    s.useuploader = outletUploader->isChecked() ? 1 : 0;
    folders &= storeFolder(outletUploadFolder, s.uploaderpath);
    s.usezemwebserver = outletMovie->isChecked() ? 1 : 0;
    folders &= storeFolder(outletMovieFolder, s.zemwebserverpath);
    s.zemwebserverquality = QualityValue(Utf8(outletMovieQuality).constData());
    s.zemwebserveradpcm = outletMovieAdpcm->isChecked() ? 1 : 0;
    s.zemwebservernorotate = outletMovieDisableRotation->isChecked() ? 1 : 0;
    s.useremote = outletRemote->isChecked() ? 1 : 0;
    s.remoteiaudio = outletInternalAudio->isChecked() ? 1 : 0;
    ServedMovies_SetDeliveryRotation(s.zemwebservernorotate);
    // One message covers all refused paths, and the run still ends with OK.
    if (!folders && m_MessageBox) m_MessageBox(kPathTooLong, 1);
    okEnd();
}

// Stops the status timer before the base class ends the run, and writes nothing to the settings.
void DlgSetupServer::cancelEnd()
{
    stopTimer();
    MyModalDialog::cancelEnd();
}

}  // namespace screnvo
