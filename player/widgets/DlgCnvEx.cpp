/*
 * Edits encoder qualities, the noise filter and the MP4 hardware switch on top of a shared
 * settings object. awakeFromNib copies the settings into the controls and doDialog1 copies them
 * back; in between, the edits live only in the controls. The filter pop-up also drives
 * updateEnable, which turns the strength and edge fields on or off.
 */
#include "DlgCnvEx.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include "CnvDlgParts.h"

namespace zemplayer {

void DlgCnvEx::loadNib(QDialog* window)
{
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;
    m_TextDCTP = cnvdlg::Field(grid, &row, QStringLiteral("ZEM-DCT+ の画質"), v);
    m_TextDCT = cnvdlg::Field(grid, &row, QStringLiteral("ZEM-DCT の画質"), v);
    m_TextMP4 = cnvdlg::Field(grid, &row, QStringLiteral("MP4 の画質"), v);
    QStringList radii{QStringLiteral("なし")};
    // The item index is the radius itself: index 1 reads "3 x 3" and index 5, the last, "11 x 11".
    // doDialog1 can therefore store the index directly as m_FilterType.
    for (int r = 1; r < kFilterRadii; ++r) radii << QString::asprintf("%d x %d", 2 * r + 1, 2 * r + 1);
    m_PopupType = cnvdlg::Popup(grid, &row, QStringLiteral("ノイズフィルタ"), radii, v);
    m_TextStrength = cnvdlg::Field(grid, &row, QStringLiteral("強さ"), v);
    m_TextEdge = cnvdlg::Field(grid, &row, QStringLiteral("エッジ"), v);
    m_CheckMP4HWEncode = new QCheckBox(QStringLiteral("MP4 をハードウェアでエンコードする"), v);
    grid->addWidget(m_CheckMP4HWEncode, row++, 0, 1, 2);
    m_ButtonDefault = cnvdlg::Button(QStringLiteral("標準に戻す"), v, window, [this] { onButtonDefault(); });
    grid->addWidget(m_ButtonDefault, row++, 0);
    cnvdlg::OkCancelRow(
        grid, row, v, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
    QObject::connect(m_PopupType, &QComboBox::currentIndexChanged, window, [this] { onPopupType(); });
}

void DlgCnvEx::awakeFromNib()
{
    cnvdlg::ShowNumber(m_TextDCTP, m_Config->m_QualityDCTP);
    cnvdlg::ShowNumber(m_TextDCT, m_Config->m_QualityDCT);
    cnvdlg::ShowNumber(m_TextMP4, m_Config->m_QualityMP4);
    cnvdlg::Select(m_PopupType, m_Config->m_FilterType);
    cnvdlg::ShowNumber(m_TextStrength, m_Config->m_FilterStrength);
    cnvdlg::ShowNumber(m_TextEdge, m_Config->m_FilterEdge);
    m_CheckMP4HWEncode->setChecked(m_Config->m_MP4HWEncode != 0);
    // Needed even though the pop-up is connected: currentIndexChanged is not emitted when the
    // selected index stays the same, as with a stored filter of 0.
    updateEnable();
}

// Changes the controls only. The settings keep their old values until doDialog1 runs, so Cancel
// still discards the defaults.
void DlgCnvEx::onButtonDefault()
{
    cnvdlg::ShowNumber(m_TextDCTP, kDefaultDCTP);
    cnvdlg::ShowNumber(m_TextDCT, kDefaultDCT);
    cnvdlg::ShowNumber(m_TextMP4, kDefaultMP4);
    m_PopupType->setCurrentIndex(0);
    cnvdlg::ShowNumber(m_TextStrength, kDefaultStrength);
    cnvdlg::ShowNumber(m_TextEdge, kDefaultEdge);
    m_CheckMP4HWEncode->setChecked(true);
    updateEnable();
}

void DlgCnvEx::updateEnable()
{
    const bool filter = m_PopupType->currentIndex() != 0;
    m_TextStrength->setEnabled(filter);
    m_TextEdge->setEnabled(filter);
}

int64_t DlgCnvEx::doDialog(QWidget* parent, bool useModal) { return cnvdlg::RunAndStore(this, parent, useModal); }

void DlgCnvEx::doDialog1()
{
    cnvdlg::ReadNumber(m_TextDCTP, &m_Config->m_QualityDCTP);
    cnvdlg::ReadNumber(m_TextDCT, &m_Config->m_QualityDCT);
    cnvdlg::ReadNumber(m_TextMP4, &m_Config->m_QualityMP4);
    m_Config->m_FilterType = m_PopupType->currentIndex();
    // Strength and edge are read even while their fields are disabled, so switching the filter off
    // does not lose them.
    cnvdlg::ReadNumber(m_TextStrength, &m_Config->m_FilterStrength);
    cnvdlg::ReadNumber(m_TextEdge, &m_Config->m_FilterEdge);
    m_Config->m_MP4HWEncode = m_CheckMP4HWEncode->isChecked() ? 1 : 0;
}

}  // namespace zemplayer
