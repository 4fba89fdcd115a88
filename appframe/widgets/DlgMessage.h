#pragma once
// DlgMessage and the message-box functions.
//
// Flags word: bits 0-3 the number of buttons (1 OK only, 2 OK and Cancel),
// bits 4-7 the button type (1: "はい" and "いいえ"), bits 8-23 the frame width
// in points (0: computed from the text). In use: 1, 2 and 18.

#include <QString>
#include <cstdint>

#include "MyModalDialog.h"

class QLabel;
class QPushButton;

class DlgMessage : public MyModalDialog {
public:
    int m_FrameWidth = 0;
    int m_ButtonType = 0;
    int m_ButtonNum = 0;
    QString m_Text1;
    bool m_HasText = false;

    QLabel* imageIcon = nullptr;
    QLabel* labelText1 = nullptr;
    QPushButton* buttonOk = nullptr;
    QPushButton* buttonCancel = nullptr;

    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("DlgMessage"); }
};

// Shows a new message box; NULL parent: the main window (not in Screnvo).
// Returns 1 for OK or yes, 0 for Cancel, no or a closed window. Callable
// from worker threads (pass IsModalDialogStyle of the dialog style as modal).
int32_t ShowMessageBox(QWidget* parent, const char* text, uint32_t flags, bool modal);
// The same, always modal.
int32_t MessageBox(QWidget* parent, const char* text, uint32_t flags);
