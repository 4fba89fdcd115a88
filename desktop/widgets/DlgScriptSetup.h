#pragma once
// DlgScriptSetup: the list of user scripts, with adding, editing and
// removing. The name dialog and the removal question run on dialog
// threads over the dialog; every change of the table is made on the main
// thread afterwards and is already in the table when the dialog ends (the
// next save of the settings writes it). Main thread.

#include <functional>

#include "MyModalDialog.h"
#include "ShortcutSetup.h"

class QComboBox;
class QPushButton;

namespace screnvo {

class DlgScriptSetup : public MyModalDialog {
public:
    // `calls`: the controller's hot-key registration (re-registered after a
    // removal); `updateMenu`: the status menu's rebuild.
    explicit DlgScriptSetup(ShortcutSetupCalls calls = ShortcutSetupCalls::Defaults(),
                            std::function<void()> updateMenu = {});

    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    void makeDialog();
    void OnAdd();
    void OnEdit();
    void OnDel();
    void OnOk() { okEnd(); }

    int m_CurScriptIndex = -1;
    QComboBox* outletScript = nullptr;
    QPushButton* outletAdd = nullptr;
    QPushButton* outletEdit = nullptr;
    QPushButton* outletDel = nullptr;

    // Questions and notes (text, flags); 1 OK. Replaced by tests.
    std::function<int(const char* text, uint32_t flags)> m_Ask;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override { makeDialog(); }
    QString className() const override { return QStringLiteral("DlgScriptSetup"); }

private:
    // Runs the name dialog on a dialog thread for a new script (index -1)
    // or script `index`, then applies it on the main thread.
    void nameInput(int index);
    void select(int index);

    ShortcutSetupCalls m_Calls;
    std::function<void()> m_UpdateMenu;
};

// The status menu's script settings: the dialog over no window, modal when
// the dialog style says so, reaching the running controller. 1 OK.
int RunScriptSetupDialog();

}  // namespace screnvo
