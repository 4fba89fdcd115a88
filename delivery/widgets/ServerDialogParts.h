#pragma once
// Pieces the server dialogs share: a labelled form on the dialog's base
// view whose controls carry their outlet names (the harness finds them by
// name), the texts of fixed-size settings fields and the folder panels.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstring>
#include <functional>

class MyModalDialog;
class QCheckBox;
class QComboBox;
class QDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace screnvo {

namespace srvdlg {

class Form {
public:
    // Sets the dialog's m_MyBaseView on the window.
    Form(MyModalDialog* dlg, QDialog* window);

    QLineEdit* field(const char* name, const QString& label);
    QComboBox* popup(const char* name, const QString& label, const QStringList& items);
    QCheckBox* check(const char* name, const QString& title);
    QLabel* text(const char* name, const QString& label);
    // A button in the row of `field` (the last row).
    QPushButton* buttonBeside(QWidget* field, const char* name, const QString& title, std::function<void()> fn);
    // Buttons in a row of their own.
    QPushButton* button(const char* name, const QString& title, std::function<void()> fn);
    // A heading over the following rows.
    void heading(const QString& title);
    // Cancel and OK (the default button) at the end.
    void okCancel(QPushButton** ok, QPushButton** cancel, std::function<void()> onOk, std::function<void()> onCancel);

private:
    QDialog* m_Window;
    QWidget* m_View;
    QGridLayout* m_Grid;
    int m_Row = 0;
};

// The text of a NUL-terminated settings field of N bytes (an unterminated
// field is read to its end).
template <size_t N>
QString FieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, N)));
}

// A folder panel with `title` and the prompt "選択"; the chosen path
// replaces the field's text. Main thread.
void ChooseFolder(QLineEdit* field, const char* title);

}  // namespace srvdlg

}  // namespace screnvo
