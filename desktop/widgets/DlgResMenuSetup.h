#pragma once
// DlgResMenuSetup: the resolution menu filter, the ranges of width, height
// and refresh rate of the modes the status menu lists (ordinary and HiDPI
// modes apart) and which colour depths it lists. The settings change only
// when the dialog ends with OK; a field without a usable number stores
// its default (0 for a low bound, 9999 for a high one). Main thread.

#include "MyModalDialog.h"
#include "ShortcutSetup.h"

class QComboBox;
class QLineEdit;

namespace screnvo {

class DlgResMenuSetup : public MyModalDialog {
public:
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    // Every low field "0", every high field "9999"; nothing stored yet.
    void onAllAllow();
    // Stores the fields and the depth choice, then ends with OK.
    void onOk();
    void onCancel() { cancelEnd(); }

    // In the order of g_ResMenuFields: m_EditWidthL, m_EditWidthH, ...
    QLineEdit* m_Edit[kResMenuFieldCount] = {};
    QComboBox* m_PopupColorDepth = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgResMenuSetup"); }
};

// Runs the filter dialog modal without a parent; true when it ended with
// OK (the settings are then stored). What the Resolution page's menu
// button runs.
bool RunResMenuSetup();

}  // namespace screnvo
