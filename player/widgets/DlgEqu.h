#pragma once
// DlgEqu: the graphic equalizer. Ten band sliders and a boost slider in
// tenths of a dB (-180..180), an on/off box and a popup of named presets.
// Every change is written into the player's sound settings at once and
// published (ChangeSoundSettings), so the sound thread plays it from its
// next block while the dialog is open; Cancel puts back the gains and the
// on flag of the opening. The preset list is read from the user's preset file
// at every opening and written back after each register, delete, import and
// built-in step. The last preset is the custom entry: sliders moved by hand
// select it, and new presets go just before it.
//
// Threads: a run may start on any thread; the controls and the list belong
// to the main thread. The buttons that ask questions run on a dialog thread
// and carry their changes to the main thread.

#include <array>
#include <string>
#include <vector>

#include "EqualizerPreset.h"
#include "MyModalDialog.h"
#include "PlayerConfig.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace zemplayer {

class DlgEqu : public MyModalDialog {
public:
    static constexpr int kBands = 11;

    // The dialog edits the player's sound settings (PlayerState.h).
    // `presetPath`: the user preset file. The dialog style decides whether
    // the questions and further dialogs are modal.
    DlgEqu(std::string presetPath, int dialogStyle);

    // 1 for OK (the settings written from the controls), 0 for Cancel (the
    // gains and the on flag of the opening put back). Any thread. The
    // settings are written as the dialog ends, on the main thread.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }

    // The list becomes the file's presets when the whole file was read
    // (1); otherwise 0 and the list is unchanged. Main thread.
    int LoadPreset(const char* path);
    // 1 when the whole list was written. Any thread that owns the list.
    int SavePreset(const char* path);
    void InitPreset();
    // Gains from the sliders, the selected preset's name, the on flag: one
    // write of the sound settings.
    void updateConfig();

    // Control actions (main thread).
    void onCheckUse();
    void onPopupType();
    void onSlider();
    void onButtonRegist();
    void onButtonInput();
    void onButtonOutput();
    void onButtonInit();
    void onOk();
    void onCancel() { cancelEnd(); }
    // Also the window's close button and Esc.
    void cancelEnd() override;

    // Outlets.
    QCheckBox* m_CheckUse = nullptr;
    QComboBox* m_PopupType = nullptr;
    QPushButton* m_ButtonRegist = nullptr;
    QPushButton* m_ButtonInput = nullptr;
    QPushButton* m_ButtonOutput = nullptr;
    QPushButton* m_ButtonInit = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    std::array<QSlider*, kBands> m_Slidertbl{};
    std::array<QLabel*, kBands> m_Stringtbl{};

    // The preset list (main thread).
    std::vector<tagEqualizerPreset> m_Preset;
    int m_PresetDataNum() const { return static_cast<int>(m_Preset.size()); }
    uint32_t m_Backup_Enable = 0;
    double m_Backup_DB[kBands] = {};
    int m_CurSel = 0;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgEqu"); }

private:
    void fillPopup(int select);
    void setSlidersFromPreset(int index);
    void setLabels();
    // The sliders' gains into `sound` (a write in progress).
    void gainsFromSliders(tagSoundSettings& sound) const;
    void updateButton();
    void updateEnable();
    void saveUserFile() { SavePreset(m_PresetPath.c_str()); }
    bool ask(const char* text) const;

    void RegistOnDialogThread();
    void DeleteOnDialogThread();
    void InputOnDialogThread();
    void OutputOnDialogThread();
    void InitOnDialogThread();

    std::string m_PresetPath;
    int m_DialogStyle;
    bool m_Filling = false;  // controls set by the dialog itself: not a user change
};

}  // namespace zemplayer
