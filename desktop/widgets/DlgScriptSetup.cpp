/*
 * Shows the script table in a pop-up and changes it through AddScript, EditScript and
 * delShortcutScript. Adding, editing and removing share one path: a handler on the main thread
 * captures the index and texts, a dialog thread waits for the user, and a posted follow-up changes
 * the table, refills the pop-up and rebuilds the menu. The lambdas hold the dialog by shared_ptr,
 * so it has to be created as one.
 */
#include "DlgScriptSetup.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <cstring>
#include <memory>

#include "AppDelegate.h"
#include "DialogCommon.h"
#include "DlgMessage.h"
#include "DlgNameInput.h"
#include "MainQueue.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "ScriptSetup.h"
#include "ShortcutWidgets.h"

namespace screnvo {

namespace {

using Buffer = std::array<char, kScriptDlgBuf>;

// The copy is shared between the dialog thread, which edits it, and the follow-up, which reads it
// after the name dialog has gone.
std::shared_ptr<Buffer> BufferOf(const char* text)
{
    auto buf = std::make_shared<Buffer>();
    CopyUtf8Cut(buf->data(), buf->size(), text);
    return buf;
}

}  // namespace

DlgScriptSetup::DlgScriptSetup(ShortcutSetupCalls calls, std::function<void()> updateMenu)
    : m_Calls(std::move(calls)), m_UpdateMenu(std::move(updateMenu))
{
    // The window style is looked up when the question is shown, not when the dialog is built.
    m_Ask = [](const char* text, uint32_t flags) {
        return ShowMessageBox(nullptr, text, flags, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType));
    };
}

void DlgScriptSetup::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("スクリプトの設定"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    outletScript = new QComboBox(view);
    outletScript->setObjectName(QStringLiteral("outletScript"));
    outletScript->setMinimumWidth(320);
    layout->addWidget(outletScript);
    auto* row = new QHBoxLayout;
    outletAdd = MakeActionButton(view, QStringLiteral("追加..."), QStringLiteral("OnAdd"), [this] { OnAdd(); });
    outletEdit = MakeActionButton(view, QStringLiteral("編集..."), QStringLiteral("outletEdit"), [this] { OnEdit(); });
    outletDel = MakeActionButton(view, QStringLiteral("削除"), QStringLiteral("outletDel"), [this] { OnDel(); });
    for (QPushButton* b : {outletAdd, outletEdit, outletDel}) row->addWidget(b);
    layout->addLayout(row);
    auto* end = new QHBoxLayout;
    end->addStretch(1);
    QPushButton* ok = MakeActionButton(view, QStringLiteral("OK"), QStringLiteral("OK"), [this] { OnOk(); });
    ok->setDefault(true);
    end->addWidget(ok);
    layout->addLayout(end);
}

// Rebuilds the pop-up from the table, which loses the selection; callers that want a certain row
// call select afterwards. With no scripts, the list and the edit and delete buttons are disabled
// while the add button stays usable.
void DlgScriptSetup::makeDialog()
{
    outletScript->clear();
    for (const std::string& item : ScriptMenuItems()) outletScript->addItem(QString::fromStdString(item));
    const bool any = outletScript->count() > 0;
    for (QWidget* w :
         {static_cast<QWidget*>(outletScript), static_cast<QWidget*>(outletEdit), static_cast<QWidget*>(outletDel)})
        w->setEnabled(any);
}

// An index outside the list is ignored, as when the list has become shorter or empty.
void DlgScriptSetup::select(int index)
{
    if (index >= 0 && index < outletScript->count()) outletScript->setCurrentIndex(index);
}

void DlgScriptSetup::OnAdd()
{
    if (g_Screnvo.Shortcut.ScriptNum >= kShortcutTableMax) {
        auto self = std::static_pointer_cast<DlgScriptSetup>(shared_from_this());
        // The note waits for the user, so it runs on a dialog thread as the other questions do.
        startDlgThread(m_MyBaseView, [self] { self->m_Ask(kShortcutListFull, 1); });
        return;
    }
    nameInput(-1);
}

void DlgScriptSetup::OnEdit()
{
    m_CurScriptIndex = outletScript->currentIndex();
    // The index is checked against the table as well as for -1, because nameInput reads
    // Script[index] without a check.
    if (m_CurScriptIndex < 0 || m_CurScriptIndex >= g_Screnvo.Shortcut.ScriptNum) return;
    nameInput(m_CurScriptIndex);
}

// A negative index means a new script: the name starts as kScriptNewName, the command is empty and
// the administrator flag is off.
void DlgScriptSetup::nameInput(int index)
{
    auto self = std::static_pointer_cast<DlgScriptSetup>(shared_from_this());
    // The texts are read here: the table belongs to the main thread.
    const bool edit = index >= 0;
    auto name = BufferOf(edit ? g_Screnvo.Shortcut.Script[index].def.name : kScriptNewName);
    auto text = BufferOf(edit ? g_Screnvo.Shortcut.Script[index].text : "");
    const bool admin = edit && g_Screnvo.Shortcut.Script[index].admin != 0;
    QWidget* over = m_MyWindow();
    startDlgThread(m_MyBaseView, [self, over, index, edit, name, text, admin] {
        auto dlg = std::make_shared<DlgNameInput>();
        dlg->m_ScriptNameBuf = name->data();
        dlg->m_ScriptTextBuf = text->data();
        dlg->m_NeedAdmin = admin;
        dlg->m_ForEdit = edit;
        const bool ok = dlg->doDialog(over, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType)) == 1;
        const bool needAdmin = dlg->m_NeedAdmin;
        PostToMainThread([self, ok, index, edit, name, text, needAdmin] {
            // A cancel or a dialog closed meanwhile drops the result, so nothing reaches the
            // table.
            if (!ok || !self->isWindowLoaded()) return;
            if (edit) {
                // A removal that ran meanwhile took the script away: nothing to write.
                EditScript(index, name->data(), text->data(), needAdmin);
                self->makeDialog();
                self->select(index);
            } else {
                AddScript(name->data(), text->data(), needAdmin);
                self->makeDialog();
                // The new script is taken to be the last row.
                self->select(self->outletScript->count() - 1);
            }
            if (self->m_UpdateMenu) self->m_UpdateMenu();
        });
    });
}

void DlgScriptSetup::OnDel()
{
    m_CurScriptIndex = outletScript->currentIndex();
    if (m_CurScriptIndex < 0) return;
    auto self = std::static_pointer_cast<DlgScriptSetup>(shared_from_this());
    // Copied by value, because m_CurScriptIndex can change while the question is open.
    const int index = m_CurScriptIndex;
    startDlgThread(m_MyBaseView, [self, index] {
        if (self->m_Ask(kScriptDelAsk, 2) != 1) return;
        PostToMainThread([self, index] {
            // Two removals racing through dialog threads: the second one's
            // entry may be gone already.
            if (index >= g_Screnvo.Shortcut.ScriptNum) return;
            delShortcutScript(index);
            // The hot keys are taken down and registered again, so that the registration follows
            // the shortened table.
            if (self->m_Calls.uninstallHotkey) self->m_Calls.uninstallHotkey();
            if (self->m_Calls.installHotkey) self->m_Calls.installHotkey();
            if (self->m_UpdateMenu) self->m_UpdateMenu();
            // Checked only after the table, the hot keys and the menu are done: a confirmed
            // removal counts even if the dialog has closed, and only the pop-up update is skipped.
            if (!self->isWindowLoaded()) return;
            self->makeDialog();
            self->select(SelectionAfterDelete(index, self->outletScript->count()));
        });
    });
}

int RunScriptSetupDialog()
{
    auto dlg = std::make_shared<DlgScriptSetup>(ShortcutSetupCalls::Defaults(), [] {
        // The controller is looked up at each menu update, so one that does not exist at that
        // moment is passed over.
        if (g_Screnvo.Controller.App) g_Screnvo.Controller.App->updateMenu();
    });
    return int(dlg->doDialog(nullptr, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType)));
}

}  // namespace screnvo
