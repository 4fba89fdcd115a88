/*
 * Lists the names of g_ScriptSampleTable in table order, so that the selected row is also the
 * table index. OnOk copies that entry into the caller's buffers before it ends the run.
 */
#include "DlgScriptSample.h"

#include <QComboBox>
#include <QDialog>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "MyBaseView.h"
#include "ScriptSetup.h"
#include "ShortcutSetup.h"
#include "ShortcutWidgets.h"

namespace screnvo {

void DlgScriptSample::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("サンプルスクリプト"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    outletSelect = new QComboBox(view);
    outletSelect->setObjectName(QStringLiteral("outletSelect"));
    layout->addWidget(outletSelect);
    AddOkCancelRow(
        view, layout, [this] { OnOk(); }, [this] { OnCancel(); });
}

void DlgScriptSample::awakeFromNib()
{
    // Cleared first, so filling the pop-up again does not double the entries.
    outletSelect->clear();
    for (const tagScriptSample& s : g_ScriptSampleTable) outletSelect->addItem(QString::fromUtf8(s.name));
    outletSelect->setCurrentIndex(0);
}

void DlgScriptSample::OnOk()
{
    const int row = outletSelect->currentIndex();
    // With no row selected (-1) the dialog still ends with OK, but the caller's buffers and
    // m_NeedAdmin keep their values.
    if (row >= 0 && row < kScriptSampleCount) {
        const tagScriptSample& s = g_ScriptSampleTable[row];
        if (m_SampleName) CopyUtf8Cut(m_SampleName, kScriptDlgBuf, s.name);
        if (m_SampleText) CopyUtf8Cut(m_SampleText, kScriptDlgBuf, s.text);
        m_NeedAdmin = s.admin != 0;
    }
    okEnd();
}

}  // namespace screnvo
