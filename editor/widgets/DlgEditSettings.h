#pragma once
// The edit setting dialogs: DlgNew (rotation of the movies opened next, and
// whether to open one at once), DlgAudioDelay, DlgAspect (forced display
// aspect), DlgTrimming (crop rectangle, typed or drawn on the preview) and
// DlgTransitionAdd (transition type and duration). DlgNew, DlgAudioDelay
// and DlgAspect write the settings block on OK; the rest hand their values
// to the dialog thread through their members.
//
// Threads: main thread, except that the dialog thread sets the inputs
// before the run and reads the outputs after it.

#include <QPointer>
#include <cstdint>

#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zemcut {

struct tagEditorConfig;

class OpenGLVideoView;

class DlgNew : public MyModalDialog {
public:
    QLabel* outletImageView = nullptr;
    QComboBox* m_PopupRotation = nullptr;
    QCheckBox* m_CheckOpen = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    // ---- output: open a movie at once ----
    char m_CheckOpenVal = 0;

    // The rotation into the settings, the open choice into m_CheckOpenVal.
    void onOk();
    void onCancel() { cancelEnd(); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgNew"); }
};
extern const char* const kRotationItems[5];

class DlgAudioDelay : public MyModalDialog {
public:
    // Edits `settings` in place while it is open: the playback follows them.
    explicit DlgAudioDelay(tagEditorConfig& settings) : m_Settings(settings) {}

    QCheckBox* m_CheckUse = nullptr;
    QLineEdit* m_TextOffset = nullptr;
    QCheckBox* m_CheckCut = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    void onCheckUse();
    // The delay when it reads as a finite number (negative included), and
    // both boxes.
    void onOk();
    void onCancel() { cancelEnd(); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgAudioDelay"); }

private:
    tagEditorConfig& m_Settings;
};

class DlgAspect : public MyModalDialog {
public:
    // Edits `settings` in place while it is open: the playback follows them.
    explicit DlgAspect(tagEditorConfig& settings) : m_Settings(settings) {}

    QCheckBox* m_CheckAspect = nullptr;
    QLineEdit* m_TextH = nullptr;
    QLineEdit* m_TextV = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    void onCheckAspect();
    // Each term that reads as a finite number above 0, and the box; any
    // other term leaves the stored one (a term of 0 would divide by zero
    // where the aspect is applied).
    void onOk();
    void onCancel() { cancelEnd(); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgAspect"); }

private:
    tagEditorConfig& m_Settings;
};

class DlgTrimming : public MyModalDialog {
public:
    // ---- in and out ----
    char m_CheckUse = 0;
    int32_t m_EditStartX = 0;
    int32_t m_EditStartY = 0;
    int32_t m_EditSizeX = 0;
    int32_t m_EditSizeY = 0;
    // ---- in: the current item has a picture (drawing is offered) ----
    char m_EnableMouseInput = 0;
    // ---- out: closed so that the user draws the rectangle ----
    char m_MouseRequest = 0;
    // The preview that shows the rectangle while the dialog is open (may be
    // NULL).
    QPointer<OpenGLVideoView> m_PreviewView;

    QCheckBox* m_CheckTrimming = nullptr;
    QLineEdit* m_TextX = nullptr;
    QLineEdit* m_TextY = nullptr;
    QLineEdit* m_TextCX = nullptr;
    QLineEdit* m_TextCY = nullptr;
    QPushButton* m_ButtonMouse = nullptr;
    QPushButton* m_ButtonUpdate = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    void updateEnable();
    // Each field that reads as a number into its member (no limit), and the
    // box.
    void getVal();
    void onCheckChange();
    void onUpdate();
    void onOk();
    // Ends with OK and m_MouseRequest 1 without reading the fields.
    void onMouse();
    // Also when the window is closed: the preview's rectangle goes.
    void onCancel();
    void windowWillClose() override { onCancel(); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgTrimming"); }

private:
    // The rectangle on the preview with trimming on, else none.
    void showArea();
    void removeArea();
};

class DlgTransitionAdd : public MyModalDialog {
public:
    // ---- outputs, stored whatever the result ----
    int32_t m_EffectType = 0;
    double m_TransitionSec = 0.0;  // 0.0 when the field is not a finite number

    QComboBox* outletType = nullptr;
    QLineEdit* outletCommon = nullptr;
    QPushButton* m_ButtonAdd = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    int64_t doDialog(QWidget* parent, bool useModal) override;
    void onAdd() { okEnd(); }
    void onCancel() { cancelEnd(); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgTransitionAdd"); }
};

}  // namespace zemcut
