/*
 * Runs the dialog that shows one function's on/off setting and opens that function's own settings
 * dialog. RunFuncEnableDialog creates it and hands back the box after OK; the setting itself is
 * only read here. The set-up button starts a dialog thread that ends in runSetup, which picks a
 * registered or built-in dialog and, after its OK, has the main thread apply and save the result.
 * SetFuncSetupDialog fills the shared table of registered dialogs.
 */
#include "DlgFuncEnable.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "AppDelegate.h"
#include "DialogCommon.h"
#include "DlgMessage.h"
#include "DlgRecMon.h"
#include "DlgSetupShortcut.h"
#include "MainQueue.h"
#include "MyBaseView.h"
#include "RecMon.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"
#include "ShortcutWidgets.h"

namespace screnvo {

namespace {

struct FuncRow {
    const char* title;
    uint8_t* setting;
};

// Indexed by function number, so the rows must stay in the order of the kFunc constants.
const std::array<FuncRow, kFuncCount> kFuncRows = {{
    {"「サウンド入力モニター」を有効化", &g_Screnvo.Basic.RecMon},
    {"「ショートカット」を有効化", &g_Screnvo.Basic.Shortcut},
    {"「ZEMサーバー」を有効化", &g_Screnvo.Basic.ZEMServer},
    {"「配信Webサーバー」を有効化", &g_Screnvo.Basic.DeliveryServer},
}};

std::array<std::function<int()>, kFuncCount>& SetupDialogs()
{
    // Built on first use with one empty entry per function, so registration does not depend on the
    // order in which static objects are initialised.
    static std::array<std::function<int()>, kFuncCount> dialogs;
    return dialogs;
}

}  // namespace

void SetFuncSetupDialog(int funcNo, std::function<int()> run)
{
    // Numbers out of range are ignored. Registering an empty function brings back the built-in
    // dialog, if there is one.
    if (funcNo >= 0 && funcNo < kFuncCount) SetupDialogs()[size_t(funcNo)] = std::move(run);
}

DlgFuncEnable::DlgFuncEnable()
{
    m_AfterSetup = [](int funcNo) {
        if (funcNo == kFuncDeliveryServer) DeliveryServer_ApplySetting();
        // Without a controller nothing is saved.
        if (g_Screnvo.Controller.App) g_Screnvo.Controller.App->saveConfig();
    };
}

void DlgFuncEnable::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("機能の有効化"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    // The cast is unchecked and relies on InstallBaseView giving the view a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* row = new QHBoxLayout;
    m_ImgView = new QLabel(view);
    m_ImgView->setObjectName(QStringLiteral("m_ImgView"));
    row->addWidget(m_ImgView);
    auto* column = new QVBoxLayout;
    m_CheckEnable = new QCheckBox(QStringLiteral("有効化"), view);
    m_CheckEnable->setObjectName(QStringLiteral("m_CheckEnable"));
    column->addWidget(m_CheckEnable);
    column->addWidget(MakeActionButton(view, QStringLiteral("設定..."), QStringLiteral("onSetup"),
                                       [this] { onSetup(); }),
                      0, Qt::AlignLeft);
    row->addLayout(column, 1);
    layout->addLayout(row);
    AddOkCancelRow(
        view, layout, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgFuncEnable::awakeFromNib()
{
    const QPixmap image = dialogs::AppImage();
    m_ImgView->setPixmap(image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // An unknown function number leaves the general label and the box as loadNib made them.
    if (m_FuncNo < 0 || m_FuncNo >= kFuncCount) return;
    const FuncRow& f = kFuncRows[size_t(m_FuncNo)];
    m_CheckEnable->setText(QString::fromUtf8(f.title));
    m_CheckEnable->setChecked(*f.setting != 0);
}

void DlgFuncEnable::onSetup()
{
    if (m_FuncNo < 0 || m_FuncNo >= kFuncCount) return;
    // The thread holds its own reference, so the dialog object stays alive until the set-up has
    // finished, even if its window closes first. This needs a dialog owned by a shared_ptr, as
    // RunFuncEnableDialog makes it.
    auto self = std::static_pointer_cast<DlgFuncEnable>(shared_from_this());
    const int funcNo = m_FuncNo;
    if (!startDlgThread(m_MyBaseView, [self, funcNo] {
            switch (funcNo) {
            case kFuncRecMon: self->DlgThread_AudioMonSetup(); break;
            case kFuncShortcut: self->DlgThread_ShortcutSetup(); break;
            case kFuncZEMServer: self->DlgThread_ZEMServerSetup(); break;
            // The range check above leaves only the delivery server for this case.
            default: self->DlgThread_WebServerSetup(); break;
            }
            // Counted once the set-up has returned, whether it ended with OK, with Cancel or
            // without a dialog.
            ++self->m_SetupsDone;
        }))
        ShowMessageBox(m_MyWindow(), "設定画面を開けませんでした", 1, true);
}

// Runs on the dialog thread and expects a function number already checked by onSetup. A registered
// dialog takes precedence over a built-in one. A server without a registered dialog matches no
// branch, so the result stays 0 and nothing is applied.
void DlgFuncEnable::runSetup(int funcNo)
{
    const std::function<int()>& registered = SetupDialogs()[size_t(funcNo)];
    int result = 0;
    if (registered) {
        result = registered();
    } else if (funcNo == kFuncRecMon) {
        auto dlg = std::make_shared<DlgRecMon>();
        tagAudioDevListItem* list = nullptr;
        // The list belongs to this function, while the dialog only gets a pointer to it.
        dlg->m_OutDevNum = RecMon_GetOutDevList(&list);
        dlg->m_OutDevList = list;
        dlg->m_CurOutDev = RecMon_GetCurOutDev();
        // The dialog receives the addresses of the live equalizer and device settings, so what it
        // writes there takes effect in g_Screnvo directly.
        dlg->m_EqualizerDB = g_Screnvo.Equalizer.DB;
        dlg->m_EqualizerSel = &g_Screnvo.Equalizer.Sel;
        dlg->m_EqualizerAutoVol = &g_Screnvo.Equalizer.AutoVol;
        dlg->m_EqualizerStereo = &g_Screnvo.Equalizer.Stereo;
        dlg->m_EqualizerChanged = [] { PublishEqualizer(); };
        dlg->m_InDevName = &g_Screnvo.Basic.RecMonInDevName;
        dlg->m_OutDevName = &g_Screnvo.Basic.RecMonDevName;
        // A running monitor restarts on the devices just chosen.
        dlg->m_RecMonChange = [] {
            // A monitor that is switched off stays off; the new devices are used when it is next
            // started.
            if (!g_Screnvo.Controller.App || !g_Screnvo.Basic.RecMon) return;
            g_Screnvo.Controller.App->audioMonEnd();
            g_Screnvo.Controller.App->audioMonStart();
        };
        result = int(dlg->doDialog(nullptr, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType)));
        // The dialog is let go before the list it points to is freed.
        dlg.reset();
        RecMon_FreeOutDevList(list);
    } else if (funcNo == kFuncShortcut) {
        auto dlg = std::make_shared<DlgSetupShortcut>();
        result = int(dlg->doDialog(nullptr, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType)));
    }
    if (result == 0) return;
    auto self = std::static_pointer_cast<DlgFuncEnable>(shared_from_this());
    // The dialog thread waits here, so applying and saving are complete before onSetup's thread
    // counts the set-up as done.
    exeMainThreadOperationWithWait([self, funcNo] {
        if (self->m_AfterSetup) self->m_AfterSetup(funcNo);
    });
}

void DlgFuncEnable::DlgThread_AudioMonSetup() { runSetup(kFuncRecMon); }
void DlgFuncEnable::DlgThread_ShortcutSetup() { runSetup(kFuncShortcut); }
void DlgFuncEnable::DlgThread_ZEMServerSetup() { runSetup(kFuncZEMServer); }
void DlgFuncEnable::DlgThread_WebServerSetup() { runSetup(kFuncDeliveryServer); }

int RunFuncEnableDialog(int funcNo, bool& checked)
{
    auto dlg = std::make_shared<DlgFuncEnable>();
    dlg->m_FuncNo = funcNo;
    const int result = int(dlg->doDialog(nullptr, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType)));
    // With any other result `checked` keeps the caller's value.
    if (result == 1) {
        // The box is the main thread's; the window stays loaded after the run.
        dlg->exeMainThreadOperationWithWait([&] { checked = dlg->m_CheckEnable && dlg->m_CheckEnable->isChecked(); });
    }
    return result;
}

}  // namespace screnvo
