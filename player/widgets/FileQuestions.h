#pragma once
// The file routines' questions as the player's dialogs: the unsupported-file
// warning with its "no more warnings" box (DlgButton2) and the four-answer
// overwrite question (DlgButton4), shown from the command thread on the
// main window, modal or modeless as the dialog style says.

#include <QPointer>
#include <QWidget>

#include "FileRoutines.h"

namespace zemplayer {

class FileQuestionDialogs final : public IFileQuestions {
public:
    explicit FileQuestionDialogs(QWidget* parent) : m_Parent(parent) {}
    bool WarnWithCheck(const char* text) override;
    int AskOverwriteAll(const char* text) override;

private:
    QPointer<QWidget> m_Parent;
};

}  // namespace zemplayer
