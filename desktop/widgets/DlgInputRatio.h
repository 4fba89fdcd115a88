#pragma once
// DlgInputRatio: picks the clip viewer's display ratio from a fixed list of
// percentages. Opening selects the entry of the viewer's current ratio
// (ClipViewer_DispRatio), or 100 % when the ratio is not in the list. After
// an OK end m_SelectedRatio holds the chosen ratio (1.0 = 100 %); Cancel
// leaves it as it was. Main thread.

#include "MyModalDialog.h"

class QComboBox;

namespace screnvo {

// The percentages of the pop-up, in item order.
constexpr int kInputRatioPercents[] = {500, 400, 300, 250, 200, 175, 150, 125, 110, 100, 90, 80, 75, 67, 50, 33, 25};
constexpr int kInputRatioItems = int(sizeof kInputRatioPercents / sizeof kInputRatioPercents[0]);
// The entry for 100 %, chosen when the ratio is not in the list.
constexpr int kInputRatioDefaultItem = 9;

// The pop-up entry that shows `ratio`: its percentage truncated in single
// precision (a stored 0.9 gives 90, where double precision would give 89).
int InputRatioItemFor(float ratio);

class DlgInputRatio : public MyModalDialog {
public:
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    void OnOk();
    void OnCancel() { cancelEnd(); }

    float m_SelectedRatio = 1.0f;
    QComboBox* outletSelect = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgInputRatio"); }
};

}  // namespace screnvo
