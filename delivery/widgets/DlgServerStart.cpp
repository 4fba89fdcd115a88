/*
 * Shows the web server's URL for each local address and hands the chosen one back to the caller.
 * awakeFromNib clears the results and posts the address lookup; fillAddresses then fills the box,
 * and setURLString builds m_URLStr from the selected row, as it does again on each change of row.
 * The QR code button and onOk both work from m_URLStr, so it has to be kept in step with the box.
 */
#include "DlgServerStart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <memory>

#include "DlgQRCode.h"
#include "MainQueue.h"
#include "ServerDialogParts.h"
#include "SettingsRecords.h"

namespace screnvo {

// Only a default: the caller may set other settings before the run, as DlgSetupServer::onURLDisp
// does.
DlgServerStart::DlgServerStart() : m_Setting(DeliveryServer_GetLinks().settings) {}

void DlgServerStart::MakeURL(const char* address, uint32_t port, char (&url)[kURLBytes])
{
    if (port == 80) {
        std::snprintf(url, sizeof url, "http://%s/", address);
    } else {
        std::snprintf(url, sizeof url, "http://%s:%u/", address, port);
    }
}

void DlgServerStart::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("配信サーバーのURL"));
    srvdlg::Form form(this, window);
    outletIPSel = form.popup("outletIPSel", QStringLiteral("アドレス:"), {});
    outletURLText = form.text("outletURLText", QStringLiteral("URL:"));
    outletQRCode = form.button("outletQRCode", QStringLiteral("QRコード..."), [this] { onQRCode(); });
    outletCheck = form.check("outletCheck", QStringLiteral("ブラウザで開く"));
    form.okCancel(
        &outletOk, &outletCancel, [this] { onOk(); }, [this] { onCancel(); });
    // activated reports only the user's choices, so fillAddresses has to call setURLString itself
    // after selecting a row.
    QObject::connect(outletIPSel, &QComboBox::activated, window, [this] { onIPChange(); });
}

void DlgServerStart::awakeFromNib()
{
    m_AddrNum = 0;
    m_CheckURL = false;
    m_SelectedURL = nullptr;
    m_URLStr[0] = 0;
    outletCheck->setChecked(false);
    outletURLText->clear();
    outletIPSel->clear();
    outletIPSel->setEnabled(false);
    // After the window is up: the address lookup may take a moment.
    std::weak_ptr<MyModalDialog> self = weak_from_this();
    // The dialog may be gone or its window closed when this runs. The weak pointer doesn't prolong
    // its life, and this is used only once the lock has succeeded.
    PostToMainThread([self, this] {
        if (const auto alive = self.lock(); alive && isWindowLoaded()) fillAddresses();
    });
}

void DlgServerStart::fillAddresses()
{
    m_AddrNum = GetLocalIPAddrList(m_AddrList);
    outletIPSel->clear();
    for (int i = 0; i < m_AddrNum; ++i) outletIPSel->addItem(QString::fromUtf8(m_AddrList[i]));
    if (m_AddrNum > 0) outletIPSel->setCurrentIndex(0);
    // Needs m_AddrNum and the current row, so it follows both; without addresses it clears the
    // URL.
    setURLString();
    outletIPSel->setEnabled(m_AddrNum > 0);
}

void DlgServerStart::setURLString()
{
    const int index = outletIPSel->currentIndex();
    if (m_AddrNum <= 0 || index < 0 || index >= m_AddrNum) {
        m_URLStr[0] = 0;
    } else {
        // The port comes from the stored settings, with 8080 when there are none, so a number
        // typed in the settings dialog but not yet confirmed doesn't appear here.
        MakeURL(m_AddrList[index], m_Setting != nullptr ? m_Setting->portno : 8080, m_URLStr);
    }
    outletURLText->setText(QString::fromUtf8(m_URLStr));
}

void DlgServerStart::onQRCode()
{
    if (m_URLStr[0] == 0) return;
    // The thread gets its own copies, as m_URLStr may change or the dialog end while the QR code
    // is open.
    std::string url = m_URLStr;
    QWidget* parent = m_MyWindow();
    const bool modal = m_UseModalSubDialogs;
    startDlgThread(m_MyBaseView, [url, parent, modal] {
        auto qr = std::make_shared<DlgQRCode>();
        qr->setURL(url.c_str());
        qr->doDialog(parent, modal);
    });
}

void DlgServerStart::onOk()
{
    if (m_AddrNum <= 0) {
        cancelEnd();
        return;
    }
    m_CheckURL = outletCheck->isChecked();
    // Points into this object, so the caller must copy the text before releasing the dialog.
    m_SelectedURL = m_CheckURL ? m_URLStr : nullptr;
    okEnd();
}

}  // namespace screnvo
