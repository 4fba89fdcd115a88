#pragma once
// DlgVideo: how the picture fills the view (display ratio, aspect) and the
// four colour adjustments (brightness, contrast, saturation, colour
// temperature), each switched on by a check box. Every change is written
// into the settings it was given at once, so the video view draws with it while the
// dialog is open; Cancel writes nothing (the caller puts back the settings
// block it copied before opening). A new object per opening.
//
// Threads: run from any thread; the control methods run on the main
// thread, which is the only writer of the fields.

#include "MyModalDialog.h"
#include "PlayerConfig.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSlider;

namespace zemplayer {

class DlgVideo : public MyModalDialog {
public:
    // `config`: the settings the dialog edits, which outlive it.
    explicit DlgVideo(tagPlayerConfig& config) : m_Config(config) {}

    // doDialog (parent, modal flag) and doModal: 1 for OK, 0 for Cancel.
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    // The dialog thread's run: a new dialog over a copy of the whole
    // settings block, which is put back on the main thread when the dialog
    // ends with Cancel. A dialog thread (or a modal run); the result is
    // doDialog's.
    static int64_t Run(tagPlayerConfig& config, QWidget* parent, bool useModal);

    // Writes all ten fields from the controls (also the values of
    // adjustments that are off).
    void setConfigValue();
    // Each slider is enabled only while its box is ticked.
    void updateEnable();
    void onOk();
    void onCancel() { cancelEnd(); }

    // Outlets.
    QComboBox* m_PopupRatio = nullptr;
    QComboBox* m_PopupAspect = nullptr;
    QCheckBox* m_CheckBright = nullptr;
    QCheckBox* m_CheckContrast = nullptr;
    QCheckBox* m_CheckSaturation = nullptr;
    QCheckBox* m_CheckTemp = nullptr;
    QSlider* m_SliderBright = nullptr;
    QSlider* m_SliderContrast = nullptr;
    QSlider* m_SliderSaturation = nullptr;
    QSlider* m_SliderTemp = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgVideo"); }

private:
    bool m_Filling = false;  // awakeFromNib sets controls; that is not a change
private:
    tagPlayerConfig& m_Config;
};

}  // namespace zemplayer
