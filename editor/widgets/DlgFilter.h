#pragma once
// The picture adjustment dialog (DlgFilter: brightness, contrast,
// saturation, colour temperature and colour, each on/off with a value
// -100..100) and the noise filter dialog (DlgNoizeF: on/off, window size,
// strength and edge). Both write the settings block while open and publish
// each change, so the preview follows the sliders, and put the values found
// at opening back on Cancel. A repeating 0.1 s timer takes the sliders'
// values.
//
// Threads: main thread (handlers and timer ticks). The picture chain on
// other threads reads only the published copy (EditorState.h).

#include <QPointer>
#include <cstdint>
#include <functional>

#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace zemcut {

struct tagEditorConfig;

class DlgFilter : public MyModalDialog {
public:
    // Edits `settings` in place while it is open: the playback follows them.
    explicit DlgFilter(tagEditorConfig& settings) : m_Settings(settings) {}

    // The adjustments in dialog order.
    enum { kBright, kContrast, kSaturation, kTemp, kColor, kCount };

    // Outlets, by adjustment (object names m_CheckBright, m_SliderBright,
    // m_TextBright, ... m_CheckColor).
    QCheckBox* m_Check[kCount] = {};
    QSlider* m_Slider[kCount] = {};
    QLabel* m_Text[kCount] = {};
    QPushButton* m_ButtonZero = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    // Use flags (0/1) and values at opening; values last taken.
    char m_BackupF[kCount] = {};
    int32_t m_Backup[kCount] = {};
    int32_t m_Cur[kCount] = {};
    QPointer<QTimer> m_Timer0;
    // Redraws the preview's current frame (the controller's dispCurFrame).
    std::function<void()> m_DispCurFrame;

    void setPos();
    void drawText();
    // Slider and text follow each box; the use flags are written at once.
    void setEnable();
    void onCheckChange() { setEnable(); }
    // Takes changed slider values; when any changed, shows and writes all
    // five and redraws.
    void onTimer0();
    // Values and flags 0, boxes off; no redraw.
    void onZero();
    void onOk();
    void okCancel();
    // Closing the window (close button, Esc) is Cancel: values restored.
    void windowWillClose() override { okCancel(); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgFilter"); }

private:
    tagEditorConfig& m_Settings;
};

class DlgNoizeF : public MyModalDialog {
public:
    // Edits `settings` in place while it is open: the playback follows them.
    explicit DlgNoizeF(tagEditorConfig& settings) : m_Settings(settings) {}

    QCheckBox* m_CheckUse = nullptr;
    QComboBox* m_PopupArea = nullptr;
    QSlider* m_SliderStrength = nullptr;
    QLabel* m_TextStrength = nullptr;
    QSlider* m_SliderEdge = nullptr;
    QLabel* m_TextEdge = nullptr;
    QPushButton* m_ButtonDefault = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    char m_BackupUse = 0;  // low byte of the use flag at opening
    int32_t m_BackupArea = 0;
    int32_t m_BackupStrength = 0;
    int32_t m_BackupEdge = 0;
    int32_t m_CurStrength = 0;
    int32_t m_CurEdge = 0;
    QPointer<QTimer> m_Timer0;

    void setPos();
    void drawText();
    // Popup, sliders and default button follow the box.
    void setEnable();
    void onCheckChange();
    void onPopupChange();
    // Writes strength and edge when a slider moved (no redraw).
    void onTimer0();
    // 3x3, 75, 75; the on/off box is kept.
    void onDefault();
    void onOk();
    void onCancel();
    void windowWillClose() override { onCancel(); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgNoizeF"); }

private:
    tagEditorConfig& m_Settings;
};

// The window-size popup's items.
extern const char* const kNoiseAreaItems[3];

}  // namespace zemcut
