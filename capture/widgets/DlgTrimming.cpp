/*
 * Lets the user correct the recording area as numbers and pass it to the overlay view.
 * RunTrimmingDialog puts the starting rectangle into the m_Edit values, awakeFromNib shows them,
 * and both the update button and OK read the fields back and send them to the view. OK then saves
 * the area under a name if the box is checked, and ends the dialog only when that succeeds.
 */
#include "DlgTrimming.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AreaList.h"
#include "CnvDlgParts.h"
#include "DesktopWindow.h"
#include "DlgMessage.h"

namespace screnvo {

void DlgTrimming::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("収録領域の確認"));
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;
    m_TextX = cnvdlg::Field(grid, &row, QStringLiteral("左端(X)"), v);
    m_TextY = cnvdlg::Field(grid, &row, QStringLiteral("上端(Y)"), v);
    m_TextCX = cnvdlg::Field(grid, &row, QStringLiteral("幅"), v);
    m_TextCY = cnvdlg::Field(grid, &row, QStringLiteral("高さ"), v);
    m_ButtonUpdate = cnvdlg::Button(QStringLiteral("更新"), v, window, [this] { onUpdate(); });
    grid->addWidget(m_ButtonUpdate, row++, 1, Qt::AlignRight);
    m_CheckSave = new QCheckBox(QStringLiteral("名前を付けて保存する"), v);
    grid->addWidget(m_CheckSave, row++, 0, 1, 2);
    m_TextName = cnvdlg::Field(grid, &row, QStringLiteral("名前"), v);
    cnvdlg::OkCancelRow(
        grid, row, v, window, &m_ButtonOk, &m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
    // Object names let the controls be found by name; the buttons carry the name of their action
    // instead of their member.
    const std::pair<QWidget*, const char*> outlets[] = {
        {m_TextX, "m_TextX"},       {m_TextY, "m_TextY"},         {m_TextCX, "m_TextCX"},
        {m_TextCY, "m_TextCY"},     {m_ButtonUpdate, "onUpdate"}, {m_CheckSave, "m_CheckSave"},
        {m_TextName, "m_TextName"}, {m_ButtonOk, "onOk"},         {m_ButtonCancel, "onCancel"},
    };
    for (const auto& [widget, name] : outlets) widget->setObjectName(QString::fromUtf8(name));
    QObject::connect(m_CheckSave, &QCheckBox::toggled, window, [this](bool) { onCheckSave(); });
}

void DlgTrimming::awakeFromNib()
{
    cnvdlg::ShowNumber(m_TextX, m_EditStartX);
    cnvdlg::ShowNumber(m_TextY, m_EditStartY);
    cnvdlg::ShowNumber(m_TextCX, m_EditSizeX);
    cnvdlg::ShowNumber(m_TextCY, m_EditSizeY);
    m_CheckSave->setChecked(false);
    m_TextName->setText(m_PresetName ? QString::fromUtf8(m_PresetName) : QString());
    // Called directly because setChecked(false) on a box that is already unchecked emits no
    // toggled signal, and the name field would stay enabled.
    onCheckSave();
}

void DlgTrimming::windowDidLoad()
{
    MyModalDialog::windowDidLoad();
    // Above the overlay, which stays above ordinary windows.
    if (QDialog* w = m_MyWindow()) w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void DlgTrimming::onCheckSave() { m_TextName->setEnabled(m_CheckSave->isChecked()); }

void DlgTrimming::readFields()
{
    cnvdlg::ReadNumber(m_TextX, &m_EditStartX);
    cnvdlg::ReadNumber(m_TextY, &m_EditStartY);
    cnvdlg::ReadNumber(m_TextCX, &m_EditSizeX);
    cnvdlg::ReadNumber(m_TextCY, &m_EditSizeY);
}

// The QPointer turns null when the view is deleted, and is null from the start without a
// DesktopWindow; the numbers then stay in the dialog.
void DlgTrimming::sendRect()
{
    if (m_DesktopWindowView)
        m_DesktopWindowView->setSelectRect(QRectF(m_EditStartX, m_EditStartY, m_EditSizeX, m_EditSizeY));
}

void DlgTrimming::onUpdate()
{
    readFields();
    sendRect();
}

// Brings the dialog back to the front after the message box closes, so that the user can correct
// the entry.
void DlgTrimming::refuse(const char* text)
{
    ShowMessageBox(m_MyWindow(), text, 1, true);
    if (QDialog* w = m_MyWindow()) {
        w->raise();
        w->activateWindow();
    }
}

// The rectangle goes to the overlay before the name is checked, so it stays there even when the
// save is refused. Both refusals return before okEnd, which keeps the dialog open.
void DlgTrimming::onOk()
{
    readFields();
    sendRect();
    if (m_CheckSave->isChecked()) {
        // Held in a variable because constData points into it and must stay valid during the call
        // below.
        const QByteArray name = m_TextName->text().toUtf8();
        if (name.isEmpty()) return refuse(kNameText);
        // As typed: the overlay's clamping belongs to this display only.
        if (AreaList_Replace(name.constData(), m_EditStartX, m_EditStartY, m_EditSizeX, m_EditSizeY) ==
            AreaReplaceResult::Full)
            return refuse(kAreaListFull);
    }
    okEnd();
}

int RunTrimmingDialog(IRecAreaOverlay& overlay, const double rect[4], bool modal)
{
    auto dlg = std::make_shared<DlgTrimming>();
    // The view belongs to the main thread; the dialog uses it only there.
    if (auto* window = dynamic_cast<DesktopWindow*>(&overlay))
        dlg->exeMainThreadOperationWithWait([&] { dlg->m_DesktopWindowView = window->m_DesktopWindowView(); });
    // The cast cuts toward zero, so 100.9 becomes 100 and -0.5 becomes 0; the values must fit in
    // 32 bits.
    dlg->m_EditStartX = static_cast<int32_t>(rect[0]);
    dlg->m_EditStartY = static_cast<int32_t>(rect[1]);
    dlg->m_EditSizeX = static_cast<int32_t>(rect[2]);
    dlg->m_EditSizeY = static_cast<int32_t>(rect[3]);
    dlg->m_PresetName = nullptr;
    return dlg->doDialog(nullptr, modal) == 1 ? 1 : 0;
}

}  // namespace screnvo
