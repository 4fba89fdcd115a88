/*
 * Lets the user pick a display ratio from a fixed list of percentages. Opening turns the current
 * ratio into a list entry, and OK turns the chosen entry back into a ratio in m_SelectedRatio,
 * which the caller reads; the viewer's setting is not written here.
 */
#include "DlgInputRatio.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "ShortcutWidgets.h"

namespace screnvo {

int InputRatioItemFor(float ratio)
{
    const float product = ratio * 100.0f;
    // Out of int's range (a damaged setting) matches nothing.
    if (!(product > -1.0e6f && product < 1.0e6f)) return kInputRatioDefaultItem;
    // For example 1.5 gives 150, item 6, while 0.855 gives 85, which is not listed, and so selects
    // item 9.
    const int percent = int(product);
    for (int i = 0; i < kInputRatioItems; ++i)
        if (kInputRatioPercents[i] == percent) return i;
    return kInputRatioDefaultItem;
}

void DlgInputRatio::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("表示倍率"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* form = new QFormLayout;
    outletSelect = new QComboBox(view);
    outletSelect->setObjectName(QStringLiteral("outletSelect"));
    for (int percent : kInputRatioPercents) outletSelect->addItem(QString::number(percent) + QStringLiteral("%"));
    form->addRow(QStringLiteral("表示倍率"), outletSelect);
    layout->addLayout(form);
    AddOkCancelRow(
        view, layout, [this] { OnOk(); }, [this] { OnCancel(); });
}

void DlgInputRatio::awakeFromNib() { outletSelect->setCurrentIndex(InputRatioItemFor(g_Screnvo.ClipViewer.DispRatio)); }

void DlgInputRatio::OnOk()
{
    const int item = outletSelect->currentIndex();
    // With no entry selected the index is -1 and the earlier ratio stays. Item 14, 50 %, gives
    // 0.5.
    if (item >= 0 && item < kInputRatioItems) m_SelectedRatio = float(double(kInputRatioPercents[item]) / 100.0);
    okEnd();
}

}  // namespace screnvo
