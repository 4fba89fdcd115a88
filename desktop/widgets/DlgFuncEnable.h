#pragma once
// DlgFuncEnable: switches one function of the program on or off (0 the
// sound-input monitor, 1 the global shortcuts, 2 the ZEM server, 3 the
// delivery web server) with one check box, and opens that function's
// settings dialog from its set-up button. The dialog only reports the box;
// the controller applies it after OK (AppDelegate::DlgThread_FuncEnable).
// A settings dialog's own OK is applied and saved at once, so Cancel here
// keeps what it changed.
//
// The settings dialogs run on a dialog thread over m_MyBaseView, each with
// no parent and modal for the modal dialog style. The server dialogs come
// from the delivery widgets, registered with SetFuncSetupDialog at
// start-up; an unregistered function's set-up button does nothing.
//
// Threads: a run may start on any thread; the controls are the main
// thread's.

#include <QPointer>
#include <atomic>
#include <functional>

#include "MyModalDialog.h"

class QCheckBox;
class QLabel;

namespace screnvo {

constexpr int kFuncRecMon = 0;
constexpr int kFuncShortcut = 1;
constexpr int kFuncZEMServer = 2;
constexpr int kFuncDeliveryServer = 3;
constexpr int kFuncCount = 4;

// A function's settings dialog: runs it on the calling dialog thread and
// answers non-zero for OK. Empty: the built-in one (the sound-input
// monitor and the shortcuts) or none (the servers). Main thread, before
// the dialog opens.
void SetFuncSetupDialog(int funcNo, std::function<int()> run);

class DlgFuncEnable : public MyModalDialog {
public:
    DlgFuncEnable();

    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    int64_t doModeless(QWidget* parent) override { return MyModalDialog::doModeless(parent, className()); }

    void onOk() { okEnd(); }
    void onCancel() { cancelEnd(); }
    void onSetup();

    void DlgThread_AudioMonSetup();
    void DlgThread_ShortcutSetup();
    void DlgThread_ZEMServerSetup();
    void DlgThread_WebServerSetup();

    int m_FuncNo = 0;
    QCheckBox* m_CheckEnable = nullptr;
    QLabel* m_ImgView = nullptr;

    // After a settings dialog's OK, on the main thread: the delivery
    // server takes its new settings (function 3), then the settings are
    // saved. Tests replace it.
    std::function<void(int funcNo)> m_AfterSetup;
    // Finished set-up threads, for tests.
    std::atomic<int> m_SetupsDone{0};

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgFuncEnable"); }

private:
    void runSetup(int funcNo);
};

// The controller's run: a new dialog for `funcNo`, no parent, modal for
// the modal dialog style; on OK (1) `checked` is the box. Dialog thread.
int RunFuncEnableDialog(int funcNo, bool& checked);

}  // namespace screnvo
