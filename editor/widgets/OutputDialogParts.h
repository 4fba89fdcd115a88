#pragma once
// Pieces the output settings dialogs share: the form they are built on,
// their popups, the reading of their number fields and their base class.
// Main thread.

#include <QString>
#include <cstdint>
#include <initializer_list>

#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QWidget;

namespace zemcut::outdlg {

// The controls of a settings dialog: a form of labelled rows over a row of
// the default, Cancel and OK buttons.
struct Form {
    QWidget* view = nullptr;
    QFormLayout* rows = nullptr;
    QPushButton* buttonDefault = nullptr;
    QPushButton* buttonCancel = nullptr;
    QPushButton* buttonOk = nullptr;
};
// Builds the form in `window`; the buttons are added by AddButtons once
// the rows are in.
Form MakeForm(QDialog* window);
void AddButtons(Form& f);

QComboBox* AddPopup(Form& f, const char* label, const char* name);
QLineEdit* AddText(Form& f, const char* label, const char* name);
QCheckBox* AddCheck(Form& f, const char* text, const char* name);
// A check box with its text field on one row.
QLineEdit* AddCheckedText(Form& f, QCheckBox** check, const char* text, const char* checkName, const char* name);
// A check box with the width and height fields on one row.
void AddSizeRow(Form& f, QCheckBox** check, QLineEdit** width, QLineEdit** height);

void Fill(QComboBox* popup, std::initializer_list<const char*> items);
// The popups' items, in their order.
extern const std::initializer_list<const char*> kFullRates;
extern const std::initializer_list<const char*> kShortRates;
extern const std::initializer_list<const char*> kChannels;
extern const std::initializer_list<const char*> kAudioBitrates;
extern const std::initializer_list<const char*> kVolumes;

// The field's UTF-8 text read with "%d" / "%lf". false, and *out left as
// it was, when it does not read as a number (a NaN included).
bool ReadInt(const QLineEdit* field, int32_t* out);
bool ReadDouble(const QLineEdit* field, double* out);
void ShowInt(QLineEdit* field, int32_t v);
void ShowRate(QLineEdit* field, double fps);  // "%.2f"

}  // namespace zemcut::outdlg

namespace zemcut {

struct tagEditorConfig;

// The base of the output settings dialogs: the sound popups and buttons
// they all have, and their three verbs.
class DlgEncodeBase : public MyModalDialog {
public:
    // Edits `settings`: read when it opens, written by OK and the defaults.
    explicit DlgEncodeBase(tagEditorConfig& settings) : m_Settings(settings) {}

    QComboBox* m_PopupFreq = nullptr;
    QComboBox* m_PopupCh = nullptr;
    QComboBox* m_PopupVolume = nullptr;
    QPushButton* m_ButtonDefault = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    // the editor's settings into the controls.
    virtual void configToDialog() = 0;
    // The controls into the editor's settings, then the end (1).
    virtual void onOk() = 0;
    void onCancel() { cancelEnd(); }
    // The export's fields to their defaults at once, then shown.
    virtual void onDefault() = 0;

protected:
    void awakeFromNib() override { configToDialog(); }
    // Adds the buttons below the form's rows and connects them.
    void addButtons(QDialog* window, outdlg::Form& f);

    tagEditorConfig& m_Settings;
};

// The output size and frame rate of a movie export, as the settings block
// holds them (copied in and out: its fields are packed).
struct tagSizeRateValues {
    int32_t sizeUse;
    int32_t width;
    int32_t height;
    int32_t fpsUse;
    double fps;
};

// The base of the movie dialogs (ZEM, MP4): the size and frame-rate rows,
// each check box enabling its fields.
class DlgMovieEncodeBase : public DlgEncodeBase {
public:
    using DlgEncodeBase::DlgEncodeBase;

    QCheckBox* m_CheckSize = nullptr;
    QLineEdit* m_TextWidth = nullptr;
    QLineEdit* m_TextHeight = nullptr;
    QCheckBox* m_CheckFPS = nullptr;
    QLineEdit* m_TextFPS = nullptr;

    void onSize();
    void onFPS();

protected:
    void addSizeRateRows(QDialog* window, outdlg::Form& f);
    void showSizeRate(const tagSizeRateValues& v);
    // The boxes, then width and height ("%d", each at least 32, read even
    // with the size off) and the rate ("%lf", 1.0 to 999.0); a text that is
    // no number leaves its value.
    void readSizeRate(tagSizeRateValues& v) const;
};

}  // namespace zemcut
