/*
 * Shows a list of windows and records the id of the chosen one: loading builds the table,
 * MakeWindowList fills it, and onOk uses the table row as an index into m_List.
 */
#include "DlgWindowList.h"

#include <QDialog>
#include <QGridLayout>
#include <QListWidget>

#include "CnvDlgParts.h"

namespace zemplayer {

void DlgWindowList::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("ウィンドウの選択"));
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    outletTable = new QListWidget(m_MyBaseView);
    outletTable->setMinimumSize(360, 240);
    grid->addWidget(outletTable, 0, 0, 1, 2);
    cnvdlg::OkCancelRow(
        grid, 1, m_MyBaseView, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgWindowList::MakeWindowList()
{
    outletTable->clearSelection();
    outletTable->clear();
    m_List = m_Source ? m_Source() : ::MakeWindowList();
    // Cut to size before the rows are added, so row n of the table stays entry n of m_List.
    if (m_List.size() > kMaxWindowEntries) m_List.resize(kMaxWindowEntries);
    for (const auto& e : m_List) outletTable->addItem(QString::fromUtf8(e.name));
}

void DlgWindowList::onOk()
{
    // Qt gives -1 when no row is current.
    const int row = outletTable->currentRow();
    // Nothing chosen: there is no window to record, so no OK.
    if (row < 0 || row >= static_cast<int>(m_List.size()) || outletTable->selectedItems().isEmpty()) {
        cancelEnd();
        return;
    }
    m_SelectedWindowID = m_List[static_cast<size_t>(row)].window;
    okEnd();
}

}  // namespace zemplayer
