/*
 * Shows three conversion choices as pop-ups and keeps them in the player settings as item indexes.
 * awakeFromNib selects the items from m_Config, and doDialog1 writes the selected indexes back.
 * The extended button runs DlgCnvEx on a dialog thread with the same m_Config, so both dialogs
 * edit one settings object.
 */
#include "DlgCnv.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QPushButton>
#include <memory>

#include "CnvDlgParts.h"
#include "DlgCnvEx.h"

namespace zemplayer {

void DlgCnv::loadNib(QDialog* window)
{
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;
    m_PopupType = cnvdlg::Popup(grid, &row, QStringLiteral("形式"),
                                {QStringLiteral("ZEM-DCT+"), QStringLiteral("ZEM-DCT"), QStringLiteral("MP4")}, v);
    m_PopupSize = cnvdlg::Popup(grid, &row, QStringLiteral("サイズ"),
                                {QStringLiteral("元のまま"), QStringLiteral("240"), QStringLiteral("360"),
                                 QStringLiteral("480"), QStringLiteral("720"), QStringLiteral("1080")},
                                v);
    m_PopupRate = cnvdlg::Popup(grid, &row, QStringLiteral("フレームレート"),
                                {QStringLiteral("元のまま"), QStringLiteral("30"), QStringLiteral("25"),
                                 QStringLiteral("20"), QStringLiteral("15"), QStringLiteral("10")},
                                v);
    m_ButtonEx = cnvdlg::Button(QStringLiteral("詳細設定..."), v, window, [this] { onButtonEx(); });
    grid->addWidget(m_ButtonEx, row++, 0);
    cnvdlg::OkCancelRow(
        grid, row, v, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgCnv::awakeFromNib()
{
    cnvdlg::Select(m_PopupType, m_Config->m_CnvType);
    cnvdlg::Select(m_PopupSize, m_Config->m_CnvSize);
    cnvdlg::Select(m_PopupRate, m_Config->m_CnvRate);
}

void DlgCnv::onButtonEx()
{
    // The thread keeps the dialog alive when it is owned by a shared pointer.
    std::shared_ptr<MyModalDialog> keep = weak_from_this().lock();
    // keep is null when no shared pointer owns the dialog; the owner must then keep it alive until
    // the thread ends.
    startDlgThread(m_MyBaseView, [this, keep] { DlgThread_Ex(); });
}

void DlgCnv::DlgThread_Ex()
{
    auto ex = std::make_shared<DlgCnvEx>(m_Config);
    ex->doDialog(m_MyWindow(), IsModalDialogStyle(m_DialogStyle));
}

int64_t DlgCnv::doDialog(QWidget* parent, bool useModal) { return cnvdlg::RunAndStore(this, parent, useModal); }

void DlgCnv::doDialog1()
{
    // Positions are stored, not the values shown: "480" is saved as 3 and "元のまま" as 0. Reordering
    // the lists in loadNib, or inserting an item before the end, would change what saved settings
    // mean.
    m_Config->m_CnvType = m_PopupType->currentIndex();
    m_Config->m_CnvSize = m_PopupSize->currentIndex();
    m_Config->m_CnvRate = m_PopupRate->currentIndex();
}

}  // namespace zemplayer
