#pragma once
// DlgScriptSample: picks one of the sample scripts. The caller points
// m_SampleName and m_SampleText at its buffers of kScriptDlgBuf bytes and,
// after OK, reads them and m_NeedAdmin. Main thread.

#include "MyModalDialog.h"

class QComboBox;

namespace screnvo {

class DlgScriptSample : public MyModalDialog {
public:
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    // Copies the selected sample, then ends with OK.
    void OnOk();
    void OnCancel() { cancelEnd(); }

    char* m_SampleName = nullptr;
    char* m_SampleText = nullptr;
    bool m_NeedAdmin = false;

    QComboBox* outletSelect = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgScriptSample"); }
};

}  // namespace screnvo
