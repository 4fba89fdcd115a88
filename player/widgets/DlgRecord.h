#pragma once
// DlgRecord: what a sound recording uses: the input device, WAV or M4A,
// the rate, the sample width or bit rate, stereo and a volume factor. While
// it is open the chosen input is monitored and its level shown. The
// choices live in a tagRecordSettings (PlayerState().m_RecordDialog) for the program's
// life and are never saved.
//
// Threads: doDialog from any thread (the program's dialog thread);
// everything else on the main thread.

#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "DlgWindowList.h"
#include "MyModalDialog.h"
#include "PlayerState.h"
#include "SoundInput.h"

class LevelView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zemplayer {

class DlgRecord : public MyModalDialog {
public:
    static constexpr const char* kFactorText = "倍率を0.1〜100で入力して下さい";

    explicit DlgRecord(tagRecordSettings* settings = &PlayerState().m_RecordDialog) : m_Settings(settings) {}
    ~DlgRecord() override;

    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }
    // Stores the controls into the settings (main thread, after OK).
    void doDialog1();

    void onType();
    void onDevice();
    void onEnter();
    void onOk();
    void onCancel();
    void windowWillClose() override;

    // Monitoring of the chosen device (kind -1, 44100 Hz stereo 16 bits).
    void startRecord();
    void endRecord();
    CSoundInput* monitor() const { return m_SoundInput.get(); }
    const tagRecordSettings& settings() const { return *m_Settings; }

    // The factor as typed ("%lf"); false when it is no finite number.
    static bool ReadFactor(const QString& text, double* value);

    QComboBox* outletDevice = nullptr;
    QComboBox* outletType = nullptr;
    QComboBox* outletFreq = nullptr;
    QComboBox* outletBitrate = nullptr;
    QLabel* outletBitrateStr = nullptr;
    QCheckBox* outletCheckStereo = nullptr;
    LevelView* outletLevelMeter = nullptr;
    QLineEdit* outletDoubleRatio = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgRecord"); }

private:
    void setupDialog(int32_t type);
    // Ends with OK or Cancel when the factor is in range, else says so.
    void endIfFactorValid(bool ok);
    void onTimer();

    tagRecordSettings* m_Settings;
    std::unique_ptr<CSoundInput> m_SoundInput;
    bool m_InitEnd = false;
    std::unique_ptr<QTimer> m_Timer;
};

// The record action on the program's dialog thread: the recording dialog
// (kept by the caller for the program's life), then, for one application's
// sound, the window whose application is recorded (always modal). true
// when the recording is to begin: g_RecordWindowID holds the chosen window,
// or 0 for any other input. Cancel in either dialog gives false.
bool RunRecordDialogs(DlgRecord* dlg, QWidget* parent, bool useModal, DlgWindowList::Source windows = nullptr);

}  // namespace zemplayer
