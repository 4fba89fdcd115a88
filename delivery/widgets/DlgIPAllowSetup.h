#pragma once
// DlgIPAllowSetup: the delivery server's two address lists (allowed and
// refused) and how an address on neither is treated: 0 ask the user, 1
// accept it and allow it from then on, 2 refuse it and deny it from then on.
// The dialog edits a copy; OK writes the copy back while no connection
// check touches the lists, Cancel leaves them.
//
// Threads: a run may start on any thread; everything else is the main
// thread's.

#include <cstdint>

#include "DeliveryLinks.h"
#include "MyModalDialog.h"

class QComboBox;
class QPushButton;

namespace screnvo {

class DlgIPAllowSetup : public MyModalDialog {
public:
    static constexpr int kMaxAddresses = 256;

    DlgIPAllowSetup();

    // Non-zero for OK. Any thread.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }

    // Dotted text of an address whose first part is the low byte.
    static QString AddressText(uint32_t address);

    void copyVarFromGlobal();
    void copyVarToGlobal();

    // ---- actions (main thread) ----
    void makeDialog();
    void updateEnable();
    void OnAllowDel();
    void OnDenyDel();
    void OnAllowMove();
    void OnDenyMove();
    void OnDefault();
    void OnOk();
    void OnCancel() { cancelEnd(); }

    // Where the lists live (the delivery links at construction).
    DeliveryLinks m_Links;

    uint32_t m_AllowDenyMode = 0;
    int32_t m_AllowIpAddrNum = 0;
    uint32_t m_AllowIpAddr[kMaxAddresses] = {};
    int32_t m_DenyIpAddrNum = 0;
    uint32_t m_DenyIpAddr[kMaxAddresses] = {};

    // ---- outlets ----
    QComboBox* outletAllowSel = nullptr;
    QComboBox* outletDenySel = nullptr;
    QComboBox* outletOpSel = nullptr;
    QPushButton* outletAllowDel = nullptr;
    QPushButton* outletAllowMove = nullptr;
    QPushButton* outletDenyDel = nullptr;
    QPushButton* outletDenyMove = nullptr;
    QPushButton* outletAllDel = nullptr;
    QPushButton* outletOk = nullptr;
    QPushButton* outletCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override { makeDialog(); }
    QString className() const override { return QStringLiteral("DlgIPAllowSetup"); }
};

}  // namespace screnvo
