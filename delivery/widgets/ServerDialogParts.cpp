/*
 * Builds a dialog's controls row by row on a grid and fills a path field from a folder panel. The
 * Form constructor puts a base view into the window and the grid onto that view; the methods that
 * add a row then place it at m_Row and advance it, so the order of calls is the order on screen.
 * buttonBeside instead reuses the row of a control added before. The widgets are children of the
 * view and are deleted with it, so the returned pointers must not outlive it.
 */
#include "ServerDialogParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "FilePanels.h"
#include "MyBaseView.h"
#include "MyModalDialog.h"

namespace screnvo {

namespace srvdlg {

Form::Form(MyModalDialog* dlg, QDialog* window) : m_Window(window)
{
    auto* outer = new QVBoxLayout(window);
    dlg->m_MyBaseView = new MyBaseView(window);
    m_View = dlg->m_MyBaseView;
    outer->addWidget(m_View);
    m_Grid = new QGridLayout(m_View);
}

QLineEdit* Form::field(const char* name, const QString& label)
{
    // The label goes in without advancing m_Row; the increment comes with the edit field, which
    // keeps both in one row.
    m_Grid->addWidget(new QLabel(label, m_View), m_Row, 0);
    auto* f = new QLineEdit(m_View);
    f->setObjectName(QString::fromUtf8(name));
    f->setMinimumWidth(220);
    m_Grid->addWidget(f, m_Row++, 1);
    return f;
}

QComboBox* Form::popup(const char* name, const QString& label, const QStringList& items)
{
    m_Grid->addWidget(new QLabel(label, m_View), m_Row, 0);
    auto* box = new QComboBox(m_View);
    box->setObjectName(QString::fromUtf8(name));
    box->addItems(items);
    m_Grid->addWidget(box, m_Row++, 1);
    return box;
}

QCheckBox* Form::check(const char* name, const QString& title)
{
    auto* box = new QCheckBox(title, m_View);
    box->setObjectName(QString::fromUtf8(name));
    m_Grid->addWidget(box, m_Row++, 0, 1, 3);
    return box;
}

QLabel* Form::text(const char* name, const QString& label)
{
    m_Grid->addWidget(new QLabel(label, m_View), m_Row, 0);
    auto* t = new QLabel(m_View);
    t->setObjectName(QString::fromUtf8(name));
    t->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The value takes columns 1 and 2, since no button is expected beside it.
    m_Grid->addWidget(t, m_Row++, 1, 1, 2);
    return t;
}

QPushButton* Form::buttonBeside(QWidget* field, const char* name, const QString& title, std::function<void()> fn)
{
    int row = 0;
    int col = 0;
    int rowSpan = 0;
    int colSpan = 0;
    // The field must already be in the grid, because its cell is looked up there.
    m_Grid->getItemPosition(m_Grid->indexOf(field), &row, &col, &rowSpan, &colSpan);
    auto* b = new QPushButton(title, m_View);
    b->setObjectName(QString::fromUtf8(name));
    // With the window as context object, the connection ends when the window is destroyed.
    QObject::connect(b, &QPushButton::clicked, m_Window, std::move(fn));
    // The button goes into the first column after the field: a field in row 3, column 1 with a
    // span of 1 gets its button in row 3, column 2. m_Row stays as it is.
    m_Grid->addWidget(b, row, col + colSpan);
    return b;
}

QPushButton* Form::button(const char* name, const QString& title, std::function<void()> fn)
{
    auto* b = new QPushButton(title, m_View);
    b->setObjectName(QString::fromUtf8(name));
    QObject::connect(b, &QPushButton::clicked, m_Window, std::move(fn));
    m_Grid->addWidget(b, m_Row++, 0, 1, 2, Qt::AlignLeft);
    return b;
}

void Form::heading(const QString& title)
{
    // The tags make the label rich text, so a title holding "<" or "&" has to be escaped to show
    // as written.
    auto* l = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), m_View);
    m_Grid->addWidget(l, m_Row++, 0, 1, 3);
}

// The buttons are named "OK" and "Cancel", not after their outlets, and a search of the window by
// object name has to use these names.
void Form::okCancel(QPushButton** ok, QPushButton** cancel, std::function<void()> onOk, std::function<void()> onCancel)
{
    auto* row = new QHBoxLayout();
    // The stretch takes up the spare width and pushes both buttons to the right edge.
    row->addStretch(1);
    *cancel = new QPushButton(QStringLiteral("キャンセル"), m_View);
    *ok = new QPushButton(QStringLiteral("OK"), m_View);
    (*cancel)->setObjectName(QStringLiteral("Cancel"));
    (*ok)->setObjectName(QStringLiteral("OK"));
    (*ok)->setDefault(true);
    QObject::connect(*ok, &QPushButton::clicked, m_Window, std::move(onOk));
    QObject::connect(*cancel, &QPushButton::clicked, m_Window, std::move(onCancel));
    row->addWidget(*cancel);
    row->addWidget(*ok);
    m_Grid->addLayout(row, m_Row++, 0, 1, 3);
}

void ChooseFolder(QLineEdit* field, const char* title)
{
    char path[kPanelPathBytes] = {};
    // A zero result leaves the field's text as it was.
    if (OpenFolderPanel(title, "選択", path) != 0) field->setText(QString::fromUtf8(path));
}

}  // namespace srvdlg

}  // namespace screnvo
