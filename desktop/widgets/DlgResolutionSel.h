#pragma once
// DlgResolutionSel: picks one display of the display-mode catalog and one
// of its modes (every mode, the menu filter does not apply). After an OK
// end m_SelectedMonitor and m_SelectedResolution hold the catalog indexes,
// -1 where nothing was selected (a display without modes). Each item of
// the mode pop-up is the mode at the same position of the catalog list,
// even when two texts are alike. Main thread.

#include "MyModalDialog.h"

class QComboBox;

namespace screnvo {

class DlgResolutionSel : public MyModalDialog {
public:
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    // Refills the mode pop-up with the modes of catalog display d.
    void makeResolutions(int d);
    void OnMonitorChange();
    void onOk();
    void onCancel() { cancelEnd(); }

    int m_SelectedMonitor = -1;
    int m_SelectedResolution = -1;
    QComboBox* outletPopMonitor = nullptr;
    QComboBox* outletPopResolution = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void windowDidLoad() override;
    QString className() const override { return QStringLiteral("DlgResolutionSel"); }
};

}  // namespace screnvo
