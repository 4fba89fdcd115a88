#pragma once
// DlgServerStart: the addresses under which other computers reach the
// delivery web server, the URL of the chosen one, that URL as a QR code,
// and a box asking the caller to open the URL in the browser. Without any
// address the list stays empty and disabled and OK acts as Cancel.
//
// Threads: a run may start on any thread; the controls belong to the main
// thread. m_CheckURL and m_SelectedURL are set before the run ends.

#include "DeliveryLinks.h"
#include "MyModalDialog.h"
#include "ServerGlue.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace screnvo {

class DlgServerStart : public MyModalDialog {
public:
    static constexpr int kURLBytes = 128;

    DlgServerStart();

    // ---- results ----
    bool m_CheckURL = false;
    // m_URLStr when the dialog ended with OK and the box on, else NULL.
    const char* m_SelectedURL = nullptr;
    char m_URLStr[kURLBytes] = {};

    // The settings whose port the URL carries (the delivery links at
    // construction), and whether the QR code dialog runs modal.
    tagServerSetting* m_Setting = nullptr;
    bool m_UseModalSubDialogs = false;

    // The URL of `address` with the port (none for 80), into `url`.
    static void MakeURL(const char* address, uint32_t port, char (&url)[kURLBytes]);

    // ---- actions (main thread) ----
    void setURLString();
    void onIPChange() { setURLString(); }
    void onPageChange() { setURLString(); }
    void onQRCode();
    void onOk();
    void onCancel() { cancelEnd(); }

    // ---- outlets ----
    QComboBox* outletIPSel = nullptr;
    QLabel* outletURLText = nullptr;
    QCheckBox* outletCheck = nullptr;
    QPushButton* outletQRCode = nullptr;
    QPushButton* outletOk = nullptr;
    QPushButton* outletCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgServerStart"); }

private:
    void fillAddresses();
    int m_AddrNum = 0;
    char m_AddrList[kLocalIPAddrMax][kLocalIPAddrChars] = {};
};

}  // namespace screnvo
