#pragma once
// DlgNameInput: edits one script, its name, its command and whether it
// runs with administrator rights, or fills them from a sample. The caller
// sets m_ScriptNameBuf and m_ScriptTextBuf (buffers of kScriptDlgBuf bytes
// holding the first texts), m_NeedAdmin and m_ForEdit before the run, and
// reads them after OK. Any text is accepted, the empty one included. Main
// thread.

#include "MyModalDialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace screnvo {

class DlgNameInput : public MyModalDialog {
public:
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    void OnOk();
    void OnCancel() { cancelEnd(); }
    // Offers the samples on a dialog thread; OK fills the fields.
    void OnSample();

    bool m_ForEdit = false;
    bool m_NeedAdmin = false;
    char* m_ScriptNameBuf = nullptr;
    char* m_ScriptTextBuf = nullptr;

    QLineEdit* outletInput = nullptr;
    QLineEdit* outletScript = nullptr;
    QCheckBox* outletAdmin = nullptr;
    QPushButton* outletAddMenu = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("DlgNameInput"); }
};

}  // namespace screnvo
