/*
 * Fills a pop-up with the default output followed by the device list, and turns the choice into
 * m_SelectedNo after OK. OK first passes through MessageDelivery, which asks about starting or
 * ending the web transfer and ends the dialog only when the answer is 1. The web flag in
 * PlayerState changes during that confirmation, while the device itself is only reported as an
 * index. The device count has to be set before the list, because the list is copied by that count.
 */
#include "DlgAudioOutSel.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QPushButton>

#include "CnvDlgParts.h"
#include "PlayerState.h"
#include "SmallDialogs.h"
#include "WebServer.h"

namespace zemplayer {

namespace {

constexpr char kStartMessage[] = "配信Webページに音声を転送します。";
constexpr char kEndMessage[] = "配信Webページへの音声転送を終了します。";

int64_t AskWebStart(QWidget* parent, const char* message)
{
    auto web = std::make_shared<DlgWebStart>();
    web->setURL(0, "", message);
    return web->doModal(parent);
}

void BringToFront(QDialog* window)
{
    if (window == nullptr) return;
    window->raise();
    window->activateWindow();
}

}  // namespace

void DlgAudioOutSel::setM_DevList(const tagAudioDev* list)
{
    m_DevList.clear();
    // Copies m_DevNum entries, so setM_DevNum must come first; with a count of 0 the list stays
    // empty.
    if (list != nullptr && m_DevNum > 0) m_DevList.assign(list, list + m_DevNum);
}

void DlgAudioOutSel::setM_CurDev(const tagAudioDev* current)
{
    m_CurDev = current != nullptr ? std::make_unique<tagAudioDev>(*current) : nullptr;
}

void DlgAudioOutSel::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("出力デバイス"));
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    int row = 0;
    m_PopupSel = cnvdlg::Popup(grid, &row, QStringLiteral("出力デバイス:"), {}, m_MyBaseView);
    m_PopupSel->setMinimumWidth(280);
    cnvdlg::OkCancelRow(
        grid, row, m_MyBaseView, window, &m_ButtonOk, &m_ButtonCancel, [this] { onButtonOk(); },
        [this] { onButtonCancel(); });
}

void DlgAudioOutSel::awakeFromNib()
{
    m_PopupSel->clear();
    m_PopupSel->addItem(QStringLiteral("規定の再生デバイス"));
    int selected = 0;
    for (size_t i = 0; i < m_DevList.size(); i++) {
        m_PopupSel->addItem(QString::fromUtf8(m_DevList[i].m_Name));
        // Item 0 is the default output, so entry 1 becomes item 2. With no match, item 0 stays
        // selected.
        if (m_CurDev != nullptr && m_DevList[i].m_Id == m_CurDev->m_Id) selected = static_cast<int>(i) + 1;
    }
    m_PopupSel->setCurrentIndex(selected);
}

int64_t DlgAudioOutSel::doDialog(QWidget* parent, bool useModal) { return cnvdlg::RunAndStore(this, parent, useModal); }

int64_t DlgAudioOutSel::doModal(QWidget* parent)
{
    const int64_t r = MyModalDialog::doModal(parent, className());
    // The wait makes m_SelectedNo ready before this returns; Cancel leaves it untouched.
    if (r != 0) exeMainThreadOperationWithWait([this] { doDialog1(); });
    return r;
}

void DlgAudioOutSel::doDialog1() { m_SelectedNo = m_PopupSel != nullptr ? m_PopupSel->currentIndex() : 0; }

void DlgAudioOutSel::onButtonOk()
{
    const int32_t chosen = m_PopupSel->currentIndex();
    // With m_DevNum 3 the items run from 0 to 3, and item 3 is the web page. The second test
    // matters for an empty list, where item 0 would otherwise equal the count and pass for the web
    // page.
    const int32_t newDev = chosen == m_DevNum && m_DevNum > 0 ? kWebDevice : 0;
    const int32_t curDev = m_CurDev != nullptr && m_CurDev->m_Id == kWebAudioDeviceId ? kWebDevice : 0;
    if (MessageDelivery(newDev, curDev) == 1) okEnd();
}

int DlgAudioOutSel::MessageDelivery(int32_t newDev, int32_t curDev)
{
    const auto ask = m_AskWebStart ? m_AskWebStart : AskWebStart;
    // The new device is tested first, so choosing the web page while it is already in use asks the
    // start question.
    if (newDev == kWebDevice) {
        if (ask(m_MyWindow(), kStartMessage) != 1) {
            BringToFront(m_MyWindow());
            return 0;
        }
        PlayerState().m_WebAudioOn = 1;
    } else if (curDev == kWebDevice) {
        if (ask(m_MyWindow(), kEndMessage) != 1) {
            BringToFront(m_MyWindow());
            return 0;
        }
        PlayerState().m_WebAudioOn = 0;
    }
    BringToFront(m_MyWindow());
    return 1;
}

}  // namespace zemplayer
