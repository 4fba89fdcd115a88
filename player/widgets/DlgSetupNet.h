#pragma once
// DlgSetupNet: the network setup dialog. Whether this computer serves its
// library (and under which name), whether other computers' libraries are
// used (and at which addresses), the community and the port of the peer
// protocol. Servers are found by a broadcast logon from a temporary
// endpoint of the dialog's own (SearchServers).
//
// Threads: the dialog's methods run on the main thread, except the manual
// add, which runs on a dialog thread and carries its changes to the main
// thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "MyModalDialog.h"
#include "PlayerConfig.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zemplayer {

class DlgSetupNet : public MyModalDialog {
public:
    static constexpr size_t kMaxAddr = 128;  // the size of tagNetConfig::m_Addr

    // `config` is edited by the search (the port, at once) and by doDialog1
    // after OK; it must outlive the dialog. The dialog style decides whether
    // the manual add's input and message boxes are modal.
    explicit DlgSetupNet(tagNetConfig* config, int dialogStyle = 0);

    // Runs the dialog; after OK doDialog1 runs on the main thread. Any thread.
    int64_t doDialog(QWidget* parent, bool useModal) override;
    // Modal, storing the settings itself after OK.
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }
    void doDialog1();

    // Button actions (main thread).
    void onCheckLib() { updateEnable(); }
    void onCheckMount() { updateEnable(); }
    void onButtonSearchAdd();
    void onButtonManualAdd();
    void onButtonDel();
    void onButtonTrans();
    void onButtonOk() { okEnd(); }
    void onButtonCancel() { cancelEnd(); }

    void updateEnable();
    void updateList();
    // Appends an address unless the list is full (no test for duplicates).
    void AddNewListItem(uint32_t addr);
    // The first of the interfaces 0..15 that has an IPv4 address, else 0.
    static uint32_t getMyIPAddress();

    // The host-name lookup of the manual add (tests replace it: no test may
    // ask a name server) and the transfer settings, opened on the dialog
    // thread (set by the program; none: the button does nothing).
    static void SetResolverForTest(std::function<bool(const char*, uint32_t*)> resolve);
    std::function<void()> m_OpenTransDialog;

    // Outlets.
    QLineEdit* m_TextCommunity = nullptr;
    QLineEdit* m_TextPort = nullptr;
    QLineEdit* m_TextName = nullptr;
    QLabel* m_TextMyAddr = nullptr;
    QCheckBox* m_CheckLib = nullptr;
    QCheckBox* m_CheckMount = nullptr;
    QPushButton* m_ButtonTrans = nullptr;
    QPushButton* m_ButtonSearch = nullptr;
    QPushButton* m_ButtonManual = nullptr;
    QPushButton* m_ButtonDel = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;
    QTableWidget* m_TableAddr = nullptr;

    // The address list (main thread).
    std::vector<uint32_t> m_Addr;
    int32_t m_ServerNum = 0;  // servers the last search found

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgSetupNet"); }

private:
    // The port typed in the dialog; false when it does not read as a number.
    bool ReadPort(int* port) const;
    void ManualAddOnDialogThread();

    tagNetConfig* m_Config;
    int m_DialogStyle;
};

}  // namespace zemplayer
