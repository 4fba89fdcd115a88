/*
 * Lets the user choose a stored capture area or the new-area entry, previews the choice on the
 * overlay and deletes stored areas. The area list is read before the popup is filled and freed
 * when doDialog returns, so a chosen name is copied out on OK. A null m_SelectedName stands for
 * the new-area entry. The overlay may be null; the previews are then skipped.
 */
#include "DlgAreaSel.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "CaptureState.h"
#include "CnvDlgParts.h"
#include "ScreenRecControl.h"
#include "StrUtil.h"

namespace screnvo {

DlgAreaSel::DlgAreaSel(IRecAreaOverlay* overlay) : m_Overlay(overlay) {}

DlgAreaSel::~DlgAreaSel() { AreaList_Free(m_AreaList); }

int64_t DlgAreaSel::doDialog(QWidget* parent, bool useModal)
{
    const int64_t r = MyModalDialog::doDialog(parent, useModal);
    // Clearing the pointer keeps the destructor from freeing the same list again.
    exeMainThreadOperationWithWait([this] {
        AreaList_Free(m_AreaList);
        m_AreaList = nullptr;
    });
    return r;
}

void DlgAreaSel::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("収録領域の選択"));
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;
    m_PopupSel = cnvdlg::Popup(grid, &row, QStringLiteral("収録領域"), {}, v);
    m_ButtonDel = cnvdlg::Button(QStringLiteral("削除"), v, window, [this] { onDel(); });
    grid->addWidget(m_ButtonDel, row++, 1, Qt::AlignRight);
    cnvdlg::OkCancelRow(
        grid, row, v, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
    m_PopupSel->setObjectName(QStringLiteral("m_PopupSel"));
    m_ButtonDel->setObjectName(QStringLiteral("onDel"));
    m_ButtonOk->setObjectName(QStringLiteral("onOk"));
    m_ButtonCancel->setObjectName(QStringLiteral("onCancel"));
    // Only the user's choice previews: the filling selects item 0 itself.
    QObject::connect(m_PopupSel, &QComboBox::activated, window, [this](int) { onSelChange(); });
}

void DlgAreaSel::awakeFromNib()
{
    AreaList_Free(m_AreaList);
    m_AreaList = AreaList_Read();
    // A copy is needed because DesktopWindow zeroes its own sub-area whenever createWindow or
    // killWindow closes the window.
    if (m_Overlay) {
        m_Overlay->getSubRect(m_SubRect);
        m_TargetDisplayNo = m_Overlay->displayNo();
    }
    fillPopup();
}

void DlgAreaSel::windowDidLoad()
{
    MyModalDialog::windowDidLoad();
    // Above the overlay, which stays above ordinary windows.
    if (QDialog* w = m_MyWindow()) w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

// Entry 0 is the new area, so popup index i stands for list item i - 1.
void DlgAreaSel::fillPopup()
{
    m_PopupSel->clear();
    m_PopupSel->addItem(QString::fromUtf8(kNewArea));
    for (int i = 0; i < m_AreaList->count; ++i) m_PopupSel->addItem(QString::fromUtf8(m_AreaList->item[i].name));
    m_PopupSel->setCurrentIndex(0);
    updateDelButton();
}

void DlgAreaSel::updateDelButton() { m_ButtonDel->setEnabled(m_PopupSel->currentIndex() > 0); }

// A width above 0 means a sub-area is set. setSubArea has to follow createWindow, which resets it.
void DlgAreaSel::showSubAreaOnly()
{
    if (!m_Overlay) return;
    if (m_SubRect[2] > 0) {
        m_Overlay->createWindow(m_TargetDisplayNo);
        m_Overlay->setSubArea(m_SubRect);
    } else {
        m_Overlay->killWindow();
    }
}

void DlgAreaSel::onSelChange()
{
    const int i = m_PopupSel->currentIndex();
    if (i > 0 && i <= m_AreaList->count) {
        const tagAreaListItem& item = m_AreaList->item[i - 1];
        m_SelectedRect[0] = item.x;
        m_SelectedRect[1] = item.y;
        m_SelectedRect[2] = item.width;
        m_SelectedRect[3] = item.height;
        // The sub-area goes in before the rectangle, because the view shifts the rectangle by the
        // sub-area's origin and clips it there. With a sub-area at (100, 50) sized 400 x 300, a
        // stored 200 x 100 area at (10, 20) appears at (110, 70).
        if (m_Overlay) {
            m_Overlay->createWindow(m_TargetDisplayNo);
            m_Overlay->setSubArea(m_SubRect);
            m_Overlay->setRect(m_SelectedRect);
        }
    } else {
        m_SelectedName = nullptr;
        showSubAreaOnly();
    }
    updateDelButton();
}

void DlgAreaSel::onDel()
{
    const int i = m_PopupSel->currentIndex();
    if (i <= 0 || i > m_AreaList->count) return;
    tagAreaList& list = *m_AreaList;
    // Closes the gap: with 5 items and i = 2, item[1] goes and the 3 items after it move down. For
    // the last item nothing moves.
    std::memmove(&list.item[i - 1], &list.item[i], sizeof(tagAreaListItem) * static_cast<size_t>(list.count - i));
    --list.count;
    AreaList_Write(&list);
    if (m_Overlay) m_Overlay->killWindow();
    showSubAreaOnly();
    fillPopup();
}

// m_SelectedRect is not touched here; it still holds what onSelChange stored for this entry.
void DlgAreaSel::onOk()
{
    const int i = m_PopupSel->currentIndex();
    if (i > 0 && i <= m_AreaList->count) {
        // The name is kept for the controller after the dialog is freed.
        auto& kept = CaptureState().m_Windows.m_SelectedAreaName;
        StrCopyN(kept, m_AreaList->item[i - 1].name, sizeof kept);
        m_SelectedName = kept;
    } else {
        m_SelectedName = nullptr;
    }
    okEnd();
}

RecAreaChoice RunAreaSelDialog(IRecAreaOverlay* overlay, bool modal)
{
    auto dlg = std::make_shared<DlgAreaSel>(overlay);
    RecAreaChoice choice;
    choice.ok = dlg->doDialog(nullptr, modal) == 1;
    // The rectangle is taken only with a name, since going back to the new-area entry leaves the
    // last previewed numbers in m_SelectedRect.
    if (choice.ok && dlg->m_SelectedName != nullptr) {
        choice.selectedName = dlg->m_SelectedName;
        std::copy(dlg->m_SelectedRect, dlg->m_SelectedRect + 4, choice.selectedRect);
    }
    return choice;
}

}  // namespace screnvo
