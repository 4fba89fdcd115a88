/*
 * Moves one script's name, command and administrator flag between the caller's buffers and three
 * controls. windowDidLoad copies the buffers into the fields and OnOk copies the fields back; a
 * cancel leaves the buffers as they were. OnSample runs a second dialog on its own thread and
 * posts its result to the main thread, where the widgets may be touched. The dialog has to be
 * owned by a shared_ptr, because OnSample calls shared_from_this.
 */
#include "DlgNameInput.h"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <memory>

#include "DialogCommon.h"
#include "DlgScriptSample.h"
#include "MainQueue.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "ScriptSetup.h"
#include "ShortcutSetup.h"
#include "ShortcutWidgets.h"

namespace screnvo {

void DlgNameInput::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* form = new QFormLayout;
    outletInput = new QLineEdit(view);
    outletInput->setObjectName(QStringLiteral("outletInput"));
    outletScript = new QLineEdit(view);
    outletScript->setObjectName(QStringLiteral("outletScript"));
    outletScript->setMinimumWidth(420);
    form->addRow(QStringLiteral("名前"), outletInput);
    form->addRow(QStringLiteral("コマンド"), outletScript);
    layout->addLayout(form);
    outletAdmin = new QCheckBox(QStringLiteral("管理者権限で実行"), view);
    outletAdmin->setObjectName(QStringLiteral("outletAdmin"));
    layout->addWidget(outletAdmin);
    outletAddMenu = MakeActionButton(view, QStringLiteral("サンプル..."), QStringLiteral("outletAddMenu"),
                                     [this] { OnSample(); });
    layout->addWidget(outletAddMenu);
    AddOkCancelRow(
        view, layout, [this] { OnOk(); }, [this] { OnCancel(); });
}

// The fields are filled here, after loadNib has created them. A null buffer shows as empty text.
void DlgNameInput::windowDidLoad()
{
    MyModalDialog::windowDidLoad();
    m_MyWindow()->setWindowTitle(QString::fromUtf8(m_ForEdit ? kScriptTitleEdit : kScriptTitleAdd));
    outletInput->setText(QString::fromUtf8(m_ScriptNameBuf ? m_ScriptNameBuf : ""));
    outletScript->setText(QString::fromUtf8(m_ScriptTextBuf ? m_ScriptTextBuf : ""));
    outletAdmin->setChecked(m_NeedAdmin);
}

void DlgNameInput::OnSample()
{
    // The lambdas hold this pointer, so the dialog object outlives the sample run even if its
    // window closes first.
    auto self = std::static_pointer_cast<DlgNameInput>(shared_from_this());
    QWidget* over = m_MyWindow();
    startDlgThread(m_MyBaseView, [self, over] {
        // The buffers belong to this thread's run and go with the follow-up.
        auto name = std::make_shared<std::array<char, kScriptDlgBuf>>();
        auto text = std::make_shared<std::array<char, kScriptDlgBuf>>();
        (*name)[0] = (*text)[0] = '\0';
        auto sample = std::make_shared<DlgScriptSample>();
        sample->m_SampleName = name->data();
        sample->m_SampleText = text->data();
        // An end other than OK (1) leaves the fields untouched.
        if (sample->doDialog(over, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType)) != 1) return;
        // Copied out because the follow-up does not keep the sample dialog; the name and text live
        // in shared buffers that it does keep.
        const bool admin = sample->m_NeedAdmin;
        PostToMainThread([self, name, text, admin] {
            // The window may have closed while the sample was being picked, and then there are no
            // fields to fill.
            if (!self->isWindowLoaded()) return;
            self->outletInput->setText(QString::fromUtf8(name->data()));
            self->outletScript->setText(QString::fromUtf8(text->data()));
            self->outletAdmin->setChecked(admin);
        });
    });
}

// The buffers are written before okEnd, since the caller reads them once the run is over. Text
// longer than kScriptDlgBuf allows is cut.
void DlgNameInput::OnOk()
{
    m_NeedAdmin = outletAdmin->isChecked();
    if (m_ScriptNameBuf) CopyUtf8Cut(m_ScriptNameBuf, kScriptDlgBuf, outletInput->text().toUtf8().constData());
    if (m_ScriptTextBuf) CopyUtf8Cut(m_ScriptTextBuf, kScriptDlgBuf, outletScript->text().toUtf8().constData());
    okEnd();
}

}  // namespace screnvo
