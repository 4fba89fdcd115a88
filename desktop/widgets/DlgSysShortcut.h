#pragma once
// DlgSysShortcut: asks for one new system shortcut of the tool box, a name,
// a key and the four modifiers. The caller points m_Name at its 1024-byte
// buffer before the run and, after OK, reads m_ModeKey, m_KeyCode and the
// buffer: the name as typed (empty included), cut on a character boundary
// when the buffer cannot hold it. Main thread.

#include <cstdint>

#include "MyModalDialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace screnvo {

class DlgSysShortcut : public MyModalDialog {
public:
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    // Stores the choice, then ends with OK.
    void onOk();
    void onCancel() { cancelEnd(); }

    int m_ModeKey = 0;
    int m_KeyCode = 0;
    char* m_Name = nullptr;  // the caller's buffer of kSysShortcutNameBuf bytes

    QComboBox* m_PopupShortcutKey = nullptr;
    QCheckBox* m_CheckCtrl = nullptr;
    QCheckBox* m_CheckAlt = nullptr;
    QCheckBox* m_CheckShift = nullptr;
    QCheckBox* m_CheckCmd = nullptr;
    QLineEdit* m_TextName = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("DlgSysShortcut"); }
};

}  // namespace screnvo
