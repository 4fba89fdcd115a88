/*
 * Shows the stream format settings as three popups and a check box, and stores them in the
 * tagNetConfig it was given. The popup indexes are the stored values themselves, with no table
 * between them, so the order of the items is part of the data: picking "480" as the size stores 3.
 * RunAndStore drives the run, and doDialog1 does the copying back.
 */
#include "DlgTrans.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QPushButton>

#include "CnvDlgParts.h"

namespace zemplayer {

void DlgTrans::loadNib(QDialog* window)
{
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    // Read after BaseGrid, which is handed this dialog to set up; the controls need the view as
    // their parent.
    QWidget* v = m_MyBaseView;
    int row = 0;
    // Titles follow the serving peer's meaning of each index.
    m_PopupCode = cnvdlg::Popup(grid, &row, QStringLiteral("圧縮形式"),
                                {QStringLiteral("DCT+ (音声 ZE-ADPCM)"), QStringLiteral("DCT (音声 ZE-ADPCM)"),
                                 QStringLiteral("DCT+ (音声 PCM)"), QStringLiteral("DCT (音声 PCM)")},
                                v);
    m_PopupSize = cnvdlg::Popup(grid, &row, QStringLiteral("サイズ"),
                                {QStringLiteral("元のまま"), QStringLiteral("240"), QStringLiteral("360"),
                                 QStringLiteral("480"), QStringLiteral("720"), QStringLiteral("1080")},
                                v);
    m_PopupRate = cnvdlg::Popup(grid, &row, QStringLiteral("フレームレート"),
                                {QStringLiteral("元のまま"), QStringLiteral("25"), QStringLiteral("20"),
                                 QStringLiteral("15"), QStringLiteral("10"), QStringLiteral("5")},
                                v);
    // row has been moved on by the three Popup calls, so the box goes under the last popup.
    m_CheckZEM = new QCheckBox(QStringLiteral("ZEM ファイルはそのまま送る"), v);
    grid->addWidget(m_CheckZEM, row++, 0, 1, 2);
    cnvdlg::OkCancelRow(
        grid, row, v, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgTrans::awakeFromNib()
{
    // The reverse of doDialog1: each stored index selects the item at that position.
    cnvdlg::Select(m_PopupCode, m_Config->m_TransCode);
    cnvdlg::Select(m_PopupSize, m_Config->m_TransSize);
    cnvdlg::Select(m_PopupRate, m_Config->m_TransRate);
    m_CheckZEM->setChecked(m_Config->m_TransZEM != 0);
}

int64_t DlgTrans::doDialog(QWidget* parent, bool useModal) { return cnvdlg::RunAndStore(this, parent, useModal); }

// Touches only these four fields, so the rest of the network settings stay as the network dialog
// left them.
void DlgTrans::doDialog1()
{
    m_Config->m_TransCode = m_PopupCode->currentIndex();
    m_Config->m_TransSize = m_PopupSize->currentIndex();
    m_Config->m_TransRate = m_PopupRate->currentIndex();
    m_Config->m_TransZEM = m_CheckZEM->isChecked() ? 1 : 0;
}

}  // namespace zemplayer
