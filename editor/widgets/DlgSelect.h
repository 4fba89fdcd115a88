#pragma once
// The editor's choice dialogs: one entry of a list given by the caller, with
// a title and a comment (DlgSelect), and the same with a speed change and a
// pitch option for exports (DlgSelectEx). The output dialog threads choose
// the output format with them. They live in the editor's namespace: the
// framework's DlgSelect is the player's fixed choice.
//
// The caller sets the inputs before the run and reads the outputs after a
// run that ended with OK (1). An entry whose bit in m_ItemEnabled is clear
// is shown but cannot be chosen (an export that does not exist).

#include <cstdint>

#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zemcut {

class DlgSelect : public MyModalDialog {
public:
    // ---- inputs (UTF-8; owned by the caller, valid during the run) ----
    const char* m_StrTitle = "";
    const char* m_StrComment = "";
    int32_t m_ItemNum = 0;
    const char** m_Item = nullptr;
    uint32_t m_ItemEnabled = 0xFFFFFFFFu;
    // ---- output ----
    int32_t m_SelectedNo = 0;

    QLabel* m_TextComment = nullptr;
    QComboBox* m_PopupItem = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

    virtual void onOk();
    void onCancel() { cancelEnd(); }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgSelect"); }
    // Adds the dialog's own controls below the popup (loadNib).
    virtual void loadExtra(QWidget* /*view*/) {}
};

class DlgSelectEx : public DlgSelect {
public:
    // ---- input: the output has sound (the pitch box is shown) ----
    char m_UseAudio = 0;
    // ---- outputs ----
    char m_UseSpeed = 0;
    double m_Speed = 0.0;  // read only with the speed change on
    char m_UsePitch = 0;

    QCheckBox* m_CheckSpeed = nullptr;
    QLineEdit* m_EditSpeed = nullptr;
    QCheckBox* m_CheckPitch = nullptr;

    // The speed field and the pitch box follow the speed box.
    void setupEnable();
    void onSpeed() { setupEnable(); }
    // A speed change outside 0.1 to 100 is refused with a message and the
    // dialog stays open.
    void onOk() override;

protected:
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgSelectEx"); }
    void loadExtra(QWidget* view) override;
};

// The message of a speed outside its range.
extern const char kSpeedRangeMessage[];

}  // namespace zemcut
