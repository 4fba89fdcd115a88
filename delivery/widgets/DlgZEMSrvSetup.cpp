/*
 * Lets the user edit a server settings record in a dialog whose controls are built in code.
 * loadNib creates the controls, awakeFromNib fills them from the record through the outlets
 * loadNib has set, and onOk ends the dialog and copies the controls back with storeControls. Until
 * then edits live in the controls alone, so Cancel has nothing to undo.
 */
#include "DlgZEMSrvSetup.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "FilePanels.h"
#include "RemoteWire.h"
#include "ScrenvoZEMServer.h"
#include "ServerDialogParts.h"
#include "SettingsRecords.h"

namespace screnvo {

DlgZEMSrvSetup::DlgZEMSrvSetup() : m_Setting(DeliveryServer_GetLinks().settings) {}

int64_t DlgZEMSrvSetup::doDialog(QWidget* parent, bool useModal)
{
    // Without a record the dialog does not open and the result is 0, the same as Cancel.
    // awakeFromNib and storeControls rely on this, as they dereference m_Setting unchecked.
    return m_Setting != nullptr ? MyModalDialog::doDialog(parent, useModal) : 0;
}

void DlgZEMSrvSetup::onOk()
{
    okEnd();
    // Still on the main thread: a caller woken by the end posts its saving
    // block behind this.
    storeControls();
}

int DlgZEMSrvSetup::getIntValue(const char* text, int defaultVal)
{
    int value = 0;
    // The scan skips leading blanks and ignores what follows the digits, so " 8000 " gives 8000,
    // while "x" and "" convert nothing and give the default.
    if (text == nullptr || std::sscanf(text, "%d", &value) != 1) return defaultVal;
    return value >= 0 && value <= 65535 ? value : defaultVal;
}

void DlgZEMSrvSetup::loadNib(QDialog* window)
{
    using namespace srvdlg;
    window->setWindowTitle(QStringLiteral("ZEMサーバーの設定"));
    Form form(this, window);
    outletName = form.field("outletName", QStringLiteral("サーバー名:"));
    outletCommunity = form.field("outletCommunity", QStringLiteral("コミュニティ:"));
    outletPortNo = form.field("outletPortNo", QStringLiteral("ポート番号:"));
    outletLibFolder = form.field("outletLibFolder", QStringLiteral("ライブラリーフォルダ:"));
    outletRef = form.buttonBeside(outletLibFolder, "outletRef", QStringLiteral("参照..."), [this] { onRef(); });
    outletCheckDialog = form.check("outletCheckDialog", QStringLiteral("起動時に確認する"));
    outletCheckDisableRotate = form.check("outletCheckDisableRotate", QStringLiteral("動画の回転情報を使用しない"));
    form.okCancel(
        &outletOk, &outletCancel, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgZEMSrvSetup::awakeFromNib()
{
    const tagServerSetting& s = *m_Setting;
    outletName->setText(srvdlg::FieldText(s.zemservername));
    outletCommunity->setText(srvdlg::FieldText(s.zemservercommunity));
    outletPortNo->setText(QString::asprintf("%d", static_cast<int>(s.zemserverportno)));
    outletLibFolder->setText(srvdlg::FieldText(s.libfolderpath));
    outletCheckDialog->setChecked(s.usestartdlg != 0);
    outletCheckDisableRotate->setChecked(s.disablerotate != 0);
}

void DlgZEMSrvSetup::onRef() { srvdlg::ChooseFolder(outletLibFolder, "ライブラリーフォルダの選択"); }

void DlgZEMSrvSetup::storeControls()
{
    tagServerSetting& s = *m_Setting;
    // Cut at whole characters: a half character would show as garbage on
    // every peer's list.
    zemremote::CopyUtf8Cut(s.zemservername, kTextBytes + 1, outletName->text().toStdString());
    // The + 1 is room for the closing NUL: of 40 ASCII letters, 30 are stored.
    zemremote::CopyUtf8Cut(s.zemservercommunity, kTextBytes + 1, outletCommunity->text().toStdString());
    // A rejected text stores the default port, not the one stored before: "70000" becomes 55655.
    s.zemserverportno = getIntValue(outletPortNo->text().toUtf8().constData(), kDefaultPort);
    zemremote::CopyUtf8Cut(s.libfolderpath, kFolderBytes + 1, outletLibFolder->text().toStdString());
    s.usestartdlg = outletCheckDialog->isChecked() ? 1 : 0;
    s.disablerotate = outletCheckDisableRotate->isChecked() ? 1 : 0;
    ServedMovies_SetZEMRotation(s.disablerotate);
}

}  // namespace screnvo
