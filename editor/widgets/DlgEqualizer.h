#pragma once
// The equalizer dialog: on/off, ten band gains (31 Hz .. 16 kHz) and the
// boost, -18..18 dB each. The settings are written and published as the
// sliders move and the sound output rebuilds its curve from its copy of the
// published ones every block, so a change is heard at once; Cancel puts
// back (and publishes) the values found at opening.
//
// Threads: main thread. The sound thread never reads the record written
// here, only the published copy (EditorState.h).

#include <QPointer>
#include <array>
#include <cstdint>

#include "MyModalDialog.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace zemcut {

struct tagEditorConfig;

class DlgEqualizer : public MyModalDialog {
public:
    // Edits `settings` in place while it is open: the playback follows them.
    explicit DlgEqualizer(tagEditorConfig& settings) : m_Settings(settings) {}

    static constexpr int kValues = 11;  // ten bands, then the boost

    // Sliders and labels by value (object names m_Slider31 .. m_Slider16k,
    // m_SliderBoost; m_Text32 .. m_Text16k, m_TextBoost).
    std::array<QSlider*, kValues> m_Slider{};
    std::array<QLabel*, kValues> m_Text{};
    QCheckBox* m_CheckUse = nullptr;
    QPushButton* m_ButtonZero = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    QPointer<QTimer> m_Timer0;
    uint8_t m_BackupUse = 0;
    std::array<int32_t, kValues> m_BackupDB{};
    std::array<int32_t, kValues> m_CurDB{};

    void setPos();
    void drawText();
    // Writes the use flag at once; sliders and the zero button follow it.
    void setEnable();
    void onCheckUse() { setEnable(); }
    // Copies all eleven values into the settings when any slider moved.
    void onTimer0();
    // All values 0; the use flag is kept.
    void onZero();
    void onOk();
    void onCancel();
    // Closing the window (close button, Esc) is Cancel: values restored.
    void windowWillClose() override { onCancel(); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgEqualizer"); }

private:
    tagEditorConfig& m_Settings;
};

}  // namespace zemcut
