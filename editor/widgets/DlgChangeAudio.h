#pragma once
// The audio change tool: volumes, fades, a filter, speed and pitch and an
// effect for the sound of one file, a preview with a position slider and a
// level meter, and output to a WAV or M4A file. The processing is
// CAudioChange's; this dialog holds its controls, copies them into the
// settings record, and drives the preview (a 10 ms timer feeding the sound
// output) and the output thread (a 10 ms timer following it, whose end
// returns the dialog to idle).
//
// Threads: main thread, except DlgThread_OnOut (a dialog thread asking the
// output format). The output body runs on CAudioChange's thread.

#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioChange.h"
#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;

namespace zemcut {

class CSound;
class CSoundOutput;
class LevelMeterView2;

extern const char kChangeAudioBusyMessage[];
extern const char kChangeAudioWriteFailed[];

class DlgChangeAudio : public MyModalDialog {
public:
    DlgChangeAudio();
    ~DlgChangeAudio() override;

    // The source file; set before the run.
    void setM_Path(const char* path) { m_Path = path ? path : ""; }
    int32_t m_OutputFormat = 0;  // 0 WAV, 1 M4A: the running output

    // Tests give the sound output (else the default device at each preview).
    std::unique_ptr<CSoundOutput> m_SoundOutputForTest;

    // ---- outlets ----
    QLineEdit* outletVolL = nullptr;
    QLineEdit* outletVolR = nullptr;
    QCheckBox* outletFadeIn = nullptr;
    QLineEdit* outletFadeInRatio = nullptr;
    QLineEdit* outletFadeInSec = nullptr;
    QCheckBox* outletFadeOut = nullptr;
    QLineEdit* outletFadeOutRatio = nullptr;
    QLineEdit* outletFadeOutSec = nullptr;
    QComboBox* outletPopUpFilter = nullptr;
    QLineEdit* outletLowPass = nullptr;
    QLineEdit* outletHiPass = nullptr;
    QLineEdit* outletSpeed = nullptr;
    QCheckBox* outletCheckSpeed = nullptr;
    QComboBox* outletPopupPitch = nullptr;
    QLineEdit* outletPitch = nullptr;
    QComboBox* outletPopupEffect = nullptr;
    QLineEdit* outletDelayB = nullptr;
    QLineEdit* outletDelayR = nullptr;
    QLineEdit* outletAmp = nullptr;
    QLineEdit* outletFreq = nullptr;
    QComboBox* outletPopupWave = nullptr;
    QLineEdit* outletOutput = nullptr;
    QLineEdit* outletFeedBack = nullptr;
    QSlider* outletSliderPos = nullptr;
    QLabel* outletTime = nullptr;
    QPushButton* outletPlay = nullptr;
    QPushButton* outletOut = nullptr;
    QPushButton* outletClose = nullptr;
    LevelMeterView2* levelView = nullptr;

    // ---- state ----
    CAudioChange m_Change;  // settings record, processing and output
    std::unique_ptr<CSound> m_Sound;
    std::unique_ptr<CRingBuf> m_RingBufForOutput;
    std::vector<uint8_t> m_SoundWrkBuf;
    double m_AllSec = 0.0;
    double m_CurSec = 0.0;
    int32_t m_SliderLen = 0;
    int32_t m_DialogStat = 0;  // 0 idle, 1 preview, 2 output
    char m_InThumb = 0;
    int32_t m_TimerCount = 0;
    int32_t m_CurSel = 0;
    char m_OutputPath[1024] = {};
    QPointer<QTimer> m_Timer;

    // ---- actions ----
    void SetPitch(int32_t item);
    void SetFilter(int32_t item);
    void SetEffect(int32_t item);
    void onPitch();
    void onFilter();
    void onEffect();
    void onFadeIn() { updateEnable(); }
    void onFadeOut() { updateEnable(); }
    void updateData();
    void updateEnable();
    void setSliderSec(double sec);
    double getSliderSec() const;
    void setPlayPosStr(double sec);
    void onPlay();
    void onTimer();
    // released: the mouse went up (or the track was clicked).
    void onSlider(bool released);
    void onOut();
    void DlgThread_OnOut();
    void onOut1();
    void onTimerOut();
    void onCancel();
    void windowWillClose() override { onCancel(); }

    int64_t doDialog(QWidget* parent, bool useModal) override;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgChangeAudio"); }

private:
    void startPreview();
    void stopPreview();
    void stopOutput();
    // The speed field within 0.1..100, else the message; false then.
    bool speedAccepted();
    void startTimer(void (DlgChangeAudio::*tick)());
    void stopTimer();
    std::string m_Path;
    bool m_SettingSlider = false;
};

}  // namespace zemcut
