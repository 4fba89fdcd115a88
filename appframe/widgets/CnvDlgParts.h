#pragma once
// Pieces the conversion dialogs share: labelled pop-ups, the OK and Cancel
// row, and number fields read as "%d".

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

#include "MyBaseView.h"
#include "MyModalDialog.h"

namespace cnvdlg {

// The window's base view (the dialog's m_MyBaseView) with a grid on it.
inline QGridLayout* BaseGrid(MyModalDialog* dlg, QDialog* window)
{
    auto* outer = new QVBoxLayout(window);
    dlg->m_MyBaseView = new MyBaseView(window);
    outer->addWidget(dlg->m_MyBaseView);
    return new QGridLayout(dlg->m_MyBaseView);
}

// The run of a dialog that stores its controls (doDialog1) on the main
// thread after OK.
template <class Dlg>
int64_t RunAndStore(Dlg* dlg, QWidget* parent, bool useModal)
{
    const int64_t r = dlg->MyModalDialog::doDialog(parent, useModal);
    if (r != 0) dlg->exeMainThreadOperationWithWait([dlg] { dlg->doDialog1(); });
    return r;
}

inline QPushButton* Button(const QString& title, QWidget* parent, QDialog* window, std::function<void()> fn)
{
    auto* b = new QPushButton(title, parent);
    QObject::connect(b, &QPushButton::clicked, window, std::move(fn));
    return b;
}

// A pop-up with its label in the next row of the grid.
inline QComboBox* Popup(QGridLayout* grid, int* row, const QString& label, const QStringList& items, QWidget* parent)
{
    grid->addWidget(new QLabel(label, parent), *row, 0);
    auto* box = new QComboBox(parent);
    box->addItems(items);
    grid->addWidget(box, (*row)++, 1);
    return box;
}

inline QLineEdit* Field(QGridLayout* grid, int* row, const QString& label, QWidget* parent)
{
    grid->addWidget(new QLabel(label, parent), *row, 0);
    auto* field = new QLineEdit(parent);
    grid->addWidget(field, (*row)++, 1);
    return field;
}

// Cancel and OK (the default button) at the end of the grid.
inline void OkCancelRow(QGridLayout* grid, int row, QWidget* parent, QDialog* window, QPushButton** ok,
                        QPushButton** cancel, std::function<void()> onOk, std::function<void()> onCancel)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    *cancel = Button(QStringLiteral("キャンセル"), parent, window, std::move(onCancel));
    *ok = Button(QStringLiteral("OK"), parent, window, std::move(onOk));
    (*ok)->setDefault(true);
    buttons->addWidget(*cancel);
    buttons->addWidget(*ok);
    grid->addLayout(buttons, row, 0, 1, 2);
}

// The index of a pop-up, or 0 for a setting outside its items.
inline void Select(QComboBox* box, int32_t index)
{
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : 0);
}

inline void ShowNumber(QLineEdit* field, int32_t value)
{
    field->setText(QString::asprintf("%d", static_cast<int>(value)));
}

// The field as "%d" into *value; a field that does not read leaves it.
inline void ReadNumber(const QLineEdit* field, int32_t* value)
{
    int v = 0;
    if (std::sscanf(field->text().toUtf8().constData(), "%d", &v) == 1) *value = v;
}

}  // namespace cnvdlg
