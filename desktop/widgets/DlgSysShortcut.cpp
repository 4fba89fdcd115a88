/*
 * Builds the shortcut form in loadNib and gives it its start values in windowDidLoad. OK turns the
 * controls into a modifier mask, a key code and a name, and only then ends the dialog, so the
 * results are in place when its run is over. Cancel stores nothing.
 */
#include "DlgSysShortcut.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "KeyCodeTables.h"
#include "MyBaseView.h"
#include "ShortcutSetup.h"
#include "ShortcutWidgets.h"

namespace screnvo {

namespace {

QCheckBox* ModifierBox(QWidget* parent, const char* title, const char* name)
{
    auto* box = new QCheckBox(QString::fromUtf8(title), parent);
    box->setObjectName(QString::fromUtf8(name));
    return box;
}

}  // namespace

void DlgSysShortcut::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("システムショートカットの追加"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    // InstallBaseView must have given the view a QVBoxLayout, since static_cast checks nothing at
    // run time.
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* form = new QFormLayout;
    m_TextName = new QLineEdit(view);
    m_TextName->setObjectName(QStringLiteral("m_TextName"));
    form->addRow(QStringLiteral("名前"), m_TextName);
    auto* keys = new QHBoxLayout;
    m_CheckCtrl = ModifierBox(view, "control", "m_CheckCtrl");
    m_CheckAlt = ModifierBox(view, "option", "m_CheckAlt");
    m_CheckShift = ModifierBox(view, "shift", "m_CheckShift");
    m_CheckCmd = ModifierBox(view, "command", "m_CheckCmd");
    m_PopupShortcutKey = MakeKeyNamePopup(view, QStringLiteral("m_PopupShortcutKey"));
    for (QWidget* w :
         {static_cast<QWidget*>(m_CheckCtrl), static_cast<QWidget*>(m_CheckAlt), static_cast<QWidget*>(m_CheckShift),
          static_cast<QWidget*>(m_CheckCmd), static_cast<QWidget*>(m_PopupShortcutKey)})
        keys->addWidget(w);
    form->addRow(QStringLiteral("キー"), keys);
    layout->addLayout(form);
    AddOkCancelRow(
        view, layout, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgSysShortcut::windowDidLoad()
{
    MyModalDialog::windowDidLoad();
    for (QCheckBox* box : {m_CheckCtrl, m_CheckAlt, m_CheckShift, m_CheckCmd}) box->setChecked(false);
    m_TextName->setText(QString::fromUtf8(kSysShortcutNewName));
}

void DlgSysShortcut::onOk()
{
    m_ModeKey = int(ShortcutMask(m_CheckCtrl->isChecked(), m_CheckAlt->isChecked(), m_CheckShift->isChecked(),
                                 m_CheckCmd->isChecked()));
    const int key = m_PopupShortcutKey->currentIndex();
    // The popup's row indexes g_KeyCodeNameTable directly, so both must keep the same order. With
    // nothing selected currentIndex is -1, and the range test keeps that from reading outside the
    // table.
    m_KeyCode = key >= 0 && key < kKeyCodeNameCount ? g_KeyCodeNameTable[key].keycode : 0;
    // A caller that left m_Name null gets only the mask and the key code.
    if (m_Name) CopyUtf8Cut(m_Name, kSysShortcutNameBuf, m_TextName->text().toUtf8().constData());
    okEnd();
}

}  // namespace screnvo
