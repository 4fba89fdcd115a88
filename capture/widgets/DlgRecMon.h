#pragma once
// DlgRecMon: sets up the sound-input monitor: the input device, where the
// sound goes (an output device, the default output or the delivery web
// page), the ten-band equalizer and boost from a preset or the sliders,
// automatic gain and stereo widening. Every change is written into the
// settings at once and published (m_EqualizerChanged); popup and check-box
// changes also restart the monitor (m_RecMonChange), the sliders need not
// (the monitor takes the published bands every block). OK keeps the
// values; Cancel, the close button and Esc put back those of the opening,
// published, without a restart.
//
// Threads: a run may start on any thread; the controls belong to the main
// thread.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "EqualizerPreset.h"
#include "MonitorSound.h"
#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace screnvo {

class DlgRecMon : public MyModalDialog {
public:
    static constexpr int kBands = 11;  // ten bands and the boost

    // Non-zero for OK. Any thread.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }

    // ---- set by the caller before the run ----
    int m_OutDevNum = 0;
    const tagAudioDevListItem* m_OutDevList = nullptr;
    const tagAudioDevListItem* m_CurOutDev = nullptr;
    int16_t* m_EqualizerDB = nullptr;  // 11 values in 0.1 dB
    int32_t* m_EqualizerSel = nullptr;
    int32_t* m_EqualizerAutoVol = nullptr;
    int32_t* m_EqualizerStereo = nullptr;
    // The stored input and output names (128-byte settings fields).
    char (*m_InDevName)[128] = nullptr;
    char (*m_OutDevName)[128] = nullptr;
    // The capture devices' own names in the system's order; unset: the
    // audio layer's list when the window loads.
    std::optional<std::vector<std::string>> m_InputDevices;
    // The controller's monitor restart.
    std::function<void()> m_RecMonChange;
    // Publishes the equalizer values for the monitor's sound thread; called
    // after every write to them, before any restart.
    std::function<void()> m_EqualizerChanged;

    // ---- actions (main thread) ----
    void InitPreset();
    void onInputDevice();
    void onOutputDevice();
    void onEqualizer();
    void onSlider();
    void onCheckAGC();
    void onCheckStereo();
    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }
    void cancelEnd() override;
    void UpdateEnable();
    void PlayModeChange();
    void EqualizerChanged();

    // ---- outlets ----
    QComboBox* m_InputDevice = nullptr;
    QComboBox* m_OutputDevice = nullptr;
    QComboBox* m_Equalizer = nullptr;
    QCheckBox* m_CheckAGC = nullptr;
    QCheckBox* m_CheckStereo = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    std::array<QSlider*, kBands> m_Slidertbl{};
    std::array<QLabel*, kBands> m_Stringtbl{};

    std::vector<tagEqualizerPreset> m_Preset;
    int m_PresetDataNum() const { return int(m_Preset.size()); }
    int16_t m_Backup_audio_db[kBands] = {};
    int32_t m_Backup_equalizerno = 0;
    int32_t m_Backup_AGC = 0;
    int32_t m_Backup_Stereo = 0;
    char m_Backup_InDevName[256] = {};
    char m_Backup_OutDevName[256] = {};

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgRecMon"); }

private:
    void setBand(int band, int value);
    bool m_Filling = false;  // the dialog sets controls itself: no actions
};

}  // namespace screnvo
