/*
 * Asks two questions through dialogs and hands back the answers: the tick of the check box from
 * one, the dialog's result code from the other.
 */
#include "FileQuestions.h"

#include <memory>

#include "PlayerConfig.h"
#include "PlayerState.h"
#include "SmallDialogs.h"

namespace zemplayer {

bool FileQuestionDialogs::WarnWithCheck(const char* text)
{
    auto dlg = std::make_shared<DlgButton2>();
    dlg->m_StringText = QString::fromUtf8(text);
    // The box starts unticked, and its state is returned however the dialog ended.
    dlg->m_BoolCheck = false;
    dlg->doDialog(m_Parent.data(), IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle));
    return dlg->m_BoolCheck;
}

int FileQuestionDialogs::AskOverwriteAll(const char* text)
{
    auto dlg = std::make_shared<DlgButton4>();
    dlg->m_StringText = QString::fromUtf8(text);
    return static_cast<int>(dlg->doDialog(m_Parent.data(), IsModalDialogStyle(PlayerState().m_Config.m_DlgStyle)));
}

}  // namespace zemplayer
