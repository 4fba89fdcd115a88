#pragma once
// DlgAudioMix: the audio mixer dialog. The user builds the mixer's list
// (sound or movie files, each with a start second and a volume), previews
// it through the dialog's own sound output with a level meter, saves and
// loads ".zeal" lists, writes the mix to a WAV or M4A file, and switches
// the mixed sound on or off for the edit list with a check box.
//
// The dialog works on the mixer it is given (the editor's, not owned); its
// own ring takes the mixer's output while it is open. The opener hands
// the mixer back to the edit list afterwards.
//
// Threads: every handler and both 10 ms timers run on the main thread. The
// output choice and the information box run on dialog threads. One output
// thread writes the file; it meets the main thread only through the ring
// and the atomic flags. The list changes only while idle (state 0).

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "DialogThreads.h"
#include "EditorConfig.h"
#include "EditorSound.h"
#include "ExportOutput.h"
#include "MyModalDialog.h"
#include "RingBuf.h"
#include "Wave.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;

namespace zemcut {

class CMixAudio;
class IEditorHost;
class LevelMeterView2;

extern const char kMixBusyClose[];  // "ダイアログを閉じる前に実行中の処理を終了させて下さい"
extern const char kMixFileUnusable[];          // "指定されたファイルは扱えません"
extern const char kMixListReadFailed[];        // "読み込みに失敗しました"
extern const char kMixListFileFailed[];        // "以下のファイルの読み込みに失敗しました\n%s"
extern const char kMixWriteFailed[];           // "書き込みに失敗しました"
extern const char kMixNoAccess[];              // "ファイルにアクセスできません\n(パス: %s)"
extern const char kMixListDefaultName[];       // "新しい音声ミキシング設定.zeal"
extern const char kMixOutDefaultNames[2][64];  // the WAV and the M4A output's default names

class DlgAudioMix : public MyModalDialog {
public:
    // `output` null: the default sound device at each preview.
    DlgAudioMix(CMixAudio* mix, IEditorHost* host, std::unique_ptr<CSoundOutput> output = nullptr);
    ~DlgAudioMix() override;

    // Resets position and state, then shows the dialog.
    int64_t doDialog(QWidget* parent, bool useModal) override;

    CMixAudio* m_MixAudio;
    char m_CheckUse = 0;
    int32_t m_OutputFormat = 0;            // 0 WAV, 1 M4A
    std::atomic<int32_t> m_DialogStat{0};  // 0 idle, 1 preview, 2 output
    std::atomic<char> m_OutputThreadBusy{0};
    std::atomic<char> m_OutputThreadStopReq{0};
    // Set by the output thread when it has written every block of the mix,
    // or when it ended early on a failure (then with m_OutputFailed).
    std::atomic<char> m_OutputThreadDone{0};
    std::atomic<char> m_OutputFailed{0};
    double m_CurSec = 0.0;
    int32_t m_SliderLen = 0;
    char m_OutputPath[1024] = {};
    char m_InThumb = 0;
    CSound m_Sound;
    CWave m_Wave;
    CRingBuf m_AudioRingBuf;
    QTimer* m_Timer = nullptr;
    int32_t m_FileNo = 0;
    int32_t m_CurSel = 0;

    QComboBox* outletFile = nullptr;
    QPushButton* outletInfo = nullptr;
    QPushButton* outletDel = nullptr;
    QPushButton* outletAdd = nullptr;
    QLineEdit* outletStart = nullptr;
    QLineEdit* outletVolume = nullptr;
    QSlider* outletPos = nullptr;
    QLabel* outletTime = nullptr;
    QPushButton* outletPlay = nullptr;
    QPushButton* outletOut = nullptr;
    QPushButton* outletClose = nullptr;
    QPushButton* outletSave = nullptr;
    QPushButton* outletLoad = nullptr;
    QCheckBox* outletCheckUse = nullptr;
    LevelMeterView2* LevelView = nullptr;

    void updateFileCombo(int32_t n);
    void updateData();
    void updateEnable();
    void onFile();
    void onStart();
    void onVolume();
    void onAdd();
    void onDel();
    // false when the mixer refused the file.
    bool AddMixFile(const char* path, double sec);
    void DelMixFile(int32_t n);
    void onCheckUse();
    void onPlay();
    void onTimer();
    // A slider value change; `pressed` while the user holds the knob.
    void onPos(bool pressed);
    void onOut();
    void DlgThread_OnOut();
    void onOut1();
    // The output of m_OutputFormat into `path` (the panel's answer), refused
    // with a message when it names one of the mixer's files. The file is
    // made under a temporary name beside it and renamed over it when the
    // output ends (finished or stopped); a failed one leaves it as it was.
    void startOutput(const char* path);
    void onTimerOut();
    void onInfo();
    void DlgThread_Info();
    // What the information box shows for entry n: true with the file's
    // inputs, false with the message to show instead.
    bool infoFor(int32_t n, tagFileInfoInputs* in, std::string* message) const;
    void onSave();
    void onLoad();
    void onOk();
    // Refused while a preview or an output runs (also the window's close).
    void cancelEnd() override;

    void StartMixPlay(int32_t rate, int32_t channels, int32_t bits);
    void ExeMixSeek(double sec);
    void stopPlay();
    // The output thread's source: `len` bytes from the ring, waiting as long
    // as the mix takes (it waits for its readers) until the output is
    // stopped or the mix has ended; what is missing then is zeros. Only
    // zeros while idle.
    void GetMixAudioData(uint8_t* buffer, int32_t len);
    void setSliderSec(double sec);
    double getSliderSec() const;
    void setPlayPosStr(double sec);

    // The output threads' bodies (on the output thread), with the settings
    // as they were when the output started: false when the file could not
    // be made or written.
    bool WAVEncodeThreadFunc(const zemcut::tagEditorConfig& settings);
    bool M4AEncodeThreadFunc(const zemcut::tagEditorConfig& settings);

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgAudioMix"); }

private:
    void showMessage(const char* text);
    void startTimer(void (DlgAudioMix::*fn)());
    void stopTimer();
    // Ends a running output thread and waits for it.
    void joinOutputThread();
    // Mixes and hands over the whole mix, to its end's last sample; `write`
    // false ends the run as failed.
    template <class Write>
    bool writeMixBlocks(int32_t rate, int32_t channels, int32_t bits, Write&& write);

    IEditorHost* m_Host;
    bool m_SliderPressed = false;
    std::thread m_OutputThread;
    ExportOutput m_Output;  // the running output's file
};

}  // namespace zemcut
