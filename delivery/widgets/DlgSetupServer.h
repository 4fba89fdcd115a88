#pragma once
// DlgSetupServer: the delivery web server's settings: port, start question,
// address check and address lists, the web-audio format, the five picture
// channels, the served and upload folders, the movie library with its
// virtual player, and remote control; with the server's live status and
// connection count, the list of its URLs and a reset to defaults.
//
// The channel switch and the defaults write into the settings at once; OK
// writes every control (the caller then applies and saves), Cancel only
// closes. The dialog never refuses OK: a folder path too long for its
// field is told and the stored path kept.
//
// Threads: a run may start on any thread; the controls, the timer and the
// settings belong to the main thread; questions and sub-dialogs run on the
// dialog's own thread.

#include <functional>
#include <string>

#include "DeliveryLinks.h"
#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace screnvo {

class DlgSetupServer : public MyModalDialog {
public:
    static constexpr int kChannels = 5;
    static constexpr int kFolderBytes = 511;
    static constexpr const char* kPathTooLong = "パスが長すぎるため保存できません (511バイトまで)";
    static constexpr const char* kAskDefaults = "配信Webサーバーの全設定をデフォルトに戻します";
    static constexpr const char* kRunning = "稼働中 (接続数: %d)";
    static constexpr const char* kStopped = "停止中";

    DlgSetupServer();

    // ---- the stored values of the text fields ----
    static uint32_t PortValue(const char* text);
    static uint32_t RatioValue(const char* text);
    static uint32_t PollingValue(const char* text);
    static int32_t QualityValue(const char* text);

    // ---- set by the caller before the run ----
    tagServerSetting* m_Setting = nullptr;  // from the delivery links
    bool m_UseModalSubDialogs = false;
    // Above 12 shows the internal-sound box (a sound server answered).
    int m_OsMajorVersion = 13;
    // Opens a URL in the default browser (main thread).
    std::function<void(const char* url)> m_OpenURL;
    // A message box: 1 for OK. Any thread.
    std::function<int(const char* text, uint32_t flags)> m_MessageBox;
    // The running server's connection count; -1 without an HTTP server,
    // -2 without a server. Default: the delivery server's.
    std::function<int()> m_ConnectionCount;

    // ---- state ----
    int32_t m_LastChannel = 0;
    int32_t m_LastConnectNum = -1000;
    QTimer* m_100mSecTimer = nullptr;

    // ---- actions (main thread) ----
    void setupDialog();
    void getChannelData(int channel);
    void drawStatus();
    void onTimer() { drawStatus(); }
    void onChangeChannel();
    void onFile() { updateEnable(); }
    void onUploader() { updateEnable(); }
    void onMovie() { updateEnable(); }
    void onRemote() { updateEnable(); }
    void OnCheckChange() {}
    void onRef();
    void onUploaderRef();
    void onMovieRef();
    void onDefault();
    void onURLDisp();
    void OnEditList();
    void onOk();
    void onCancel() { cancelEnd(); }
    void cancelEnd() override;
    // The defaults, written into the settings (the remote switch kept).
    void setDefaults();

    // ---- outlets ----
    QLineEdit* outletPortNo = nullptr;
    QCheckBox* outletStartDlg = nullptr;
    QCheckBox* outletIPCheck = nullptr;
    QPushButton* outletEditList = nullptr;
    QComboBox* outletAudioType = nullptr;
    QCheckBox* outletAudioADPCM = nullptr;
    QCheckBox* outletAudioMono = nullptr;
    QComboBox* outletChannel = nullptr;
    QComboBox* outletPicType = nullptr;
    QLineEdit* outletPicRatio = nullptr;
    QLineEdit* outletPollingMS = nullptr;
    QCheckBox* outletWebFile = nullptr;
    QLineEdit* outletFolderPath = nullptr;
    QPushButton* outletRef = nullptr;
    QCheckBox* outletUploader = nullptr;
    QLineEdit* outletUploadFolder = nullptr;
    QPushButton* outletUploadFolderRef = nullptr;
    QCheckBox* outletMovie = nullptr;
    QLineEdit* outletMovieFolder = nullptr;
    QPushButton* outletMovieFolderRef = nullptr;
    QLineEdit* outletMovieQuality = nullptr;
    QCheckBox* outletMovieAdpcm = nullptr;
    QCheckBox* outletMovieDisableRotation = nullptr;
    QCheckBox* outletRemote = nullptr;
    QCheckBox* outletInternalAudio = nullptr;
    QLabel* outletStatus = nullptr;
    QPushButton* outletURLDisp = nullptr;
    QPushButton* outletDefault = nullptr;
    QPushButton* outletOk = nullptr;
    QPushButton* outletCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgSetupServer"); }

private:
    void updateEnable();
    void stopTimer();
    // Stores a folder field; false (the stored path kept) when too long.
    static bool storeFolder(const QLineEdit* field, char (&path)[512]);
};

}  // namespace screnvo
