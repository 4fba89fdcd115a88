/*
 * Runs the shared table and list buttons over hooks that a derived dialog fills in. buildWindow
 * has to come first, since the other helpers create their widgets on the view and window it
 * stores. Delete and move follow one pattern: change the list through a hook, reload the table,
 * put the selection back, then call onUpdate and updateEnable. The table holds only names; the
 * items stay behind the hooks and are addressed by row.
 */
#include "ListDialog.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "AppDelegate.h"
#include "DialogCommon.h"
#include "MyBaseView.h"

namespace zemcut {

int32_t ListDialog::selectedRow() const
{
    // Also covers a call before buildWindow has made the table.
    if (!m_TableViewList) return -1;
    const QList<QTableWidgetItem*> sel = m_TableViewList->selectedItems();
    return sel.isEmpty() ? -1 : sel.first()->row();
}

QGridLayout* ListDialog::buildWindow(QDialog* window, const QString& title, const QString& header, int minWidth,
                                     QGridLayout** listButtons)
{
    m_Window = window;
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    window->setWindowTitle(title);
    // The cast relies on InstallBaseView giving the view a vertical box layout.
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* top = new QHBoxLayout();
    layout->addLayout(top);

    auto* left = new QVBoxLayout();
    top->addLayout(left);
    m_TableViewList = new QTableWidget(0, 1, view);
    m_TableViewList->setObjectName("m_TableViewList");
    m_TableViewList->setHorizontalHeaderLabels({header});
    m_TableViewList->horizontalHeader()->setStretchLastSection(true);
    m_TableViewList->verticalHeader()->setVisible(false);
    m_TableViewList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_TableViewList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_TableViewList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_TableViewList->setMinimumWidth(minWidth);
    left->addWidget(m_TableViewList);
    QObject::connect(m_TableViewList, &QTableWidget::itemSelectionChanged, window, [this] {
        // Qt emits this signal for changes made by code too; those that come from reloadTable are
        // dropped while the rows are being rebuilt.
        if (!m_Reloading) selectionChanged();
    });

    auto* buttons = new QGridLayout();
    left->addLayout(buttons);
    buttons->addWidget(newButton(m_ButtonAdd, "m_ButtonAdd", "追加", [this] { onAdd(); }), 0, 0);
    buttons->addWidget(newButton(m_ButtonDel, "m_ButtonDel", "削除", [this] { onDel(); }), 0, 1);
    buttons->addWidget(newButton(m_ButtonMoveUp, "m_ButtonMoveUp", "上へ", [this] { onMoveUp(); }), 1, 0);
    buttons->addWidget(newButton(m_ButtonMoveDown, "m_ButtonMoveDown", "下へ", [this] { onMoveDown(); }), 1, 1);
    buttons->addWidget(newButton(m_ButtonSave, "m_ButtonSave", "保存", [this] { onSave(); }), 2, 0);
    buttons->addWidget(newButton(m_ButtonLoad, "m_ButtonLoad", "読込", [this] { onLoad(); }), 2, 1);
    buttons->addWidget(newButton(m_ButtonAllDel, "m_ButtonAllDel", "全て削除", [this] { onAllDel(); }), 3, 0, 1, 2);
    if (listButtons) *listButtons = buttons;

    auto* fields = new QGridLayout();
    top->addLayout(fields);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    layout->addLayout(bottom);
    bottom->addWidget(newButton(m_ButtonClose, "m_ButtonClose", "閉じる", [this] { onClose(); }));
    return fields;
}

QPushButton* ListDialog::newButton(QPushButton*& slot, const char* name, const char* label, std::function<void()> fn)
{
    auto* b = new QPushButton(QString::fromUtf8(label), m_MyBaseView);
    slot = b;
    b->setObjectName(name);
    // Qt makes buttons in a dialog auto-default, so Enter in a field would also press one of them.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, m_Window, std::move(fn));
    return b;
}

QLineEdit* ListDialog::addField(QGridLayout* grid, int row, const char* name, const char* label)
{
    auto* f = new QLineEdit(m_MyBaseView);
    f->setObjectName(name);
    grid->addWidget(new QLabel(QString::fromUtf8(label), m_MyBaseView), row, 0);
    grid->addWidget(f, row, 1);
    // Emitted on Enter and when the field loses the focus.
    QObject::connect(f, &QLineEdit::editingFinished, m_Window, [this] { onEndEditing(); });
    return f;
}

void ListDialog::addSeekButtons(QGridLayout* grid, int row, const char* label, const char* label1)
{
    grid->addWidget(newButton(m_ButtonSeek, "m_ButtonSeek", label, [this] { onSeek(); }), row, 0);
    grid->addWidget(newButton(m_ButtonSeek1, "m_ButtonSeek1", label1, [this] { onSeek1(); }), row, 1);
}

void ListDialog::reloadTable()
{
    m_Reloading = true;
    // The selection is kept by row number, not by item: after row 1 is erased, row 1 stays
    // selected and names the item that was in row 2. Callers that move items must select again.
    const int32_t selected = selectedRow();
    const int32_t num = listCount();
    m_TableViewList->setRowCount(num);
    for (int32_t i = 0; i < num; ++i) {
        const QString name = rowName(i);
        if (QTableWidgetItem* cell = m_TableViewList->item(i, 0))
            cell->setText(name);
        else
            m_TableViewList->setItem(i, 0, new QTableWidgetItem(name));
    }
    // A selection that survives the reload stays; a lost one is lost quietly.
    if (selected >= num) m_TableViewList->clearSelection();
    m_Reloading = false;
}

void ListDialog::selectRow(int32_t row)
{
    if (row < 0 || row >= m_TableViewList->rowCount()) {
        m_TableViewList->clearSelection();
        return;
    }
    m_TableViewList->selectRow(row);
}

void ListDialog::showFirstRow(bool focus)
{
    reloadTable();
    if (listCount() > 0) {
        // Called directly because selectRow(0) emits no signal when row 0 is still selected from
        // before the reload.
        showRow(0);
        selectRow(0);
        if (focus) m_TableViewList->setFocus();
    } else {
        m_TableViewList->clearSelection();
        showRow(-1);
    }
}

void ListDialog::onDel()
{
    const int32_t s = selectedRow();
    const int32_t num = listCount();
    if (s < 0 || s >= num || !eraseItem(s)) return;
    reloadTable();
    if (num == 1) {
        showRow(-1);
        m_TableViewList->clearSelection();
    } else {
        // num is the count before the deletion, so num - 2 is the new last row: of 4 items,
        // deleting row 3 selects row 2, and deleting row 1 selects row 1 again.
        const int32_t row = std::min(s, num - 2);
        selectRow(row);
        // When the row number is unchanged no selection signal comes, and the fields would still
        // show the deleted item; onUpdate would then store them into its successor.
        showRow(row);
    }
    onUpdate();
    updateEnable();
}

void ListDialog::moveSelected(int32_t step)
{
    const int32_t s = selectedRow();
    // A step above row 0 is stopped here; a step below the last row depends on swapItems returning
    // false.
    if (s < 0 || s + step < 0 || !swapItems(s, s + step)) return;
    reloadTable();
    // Must precede onUpdate: the reload left row s selected, which now holds the neighbour, and
    // the moved item's fields would be stored into it.
    selectRow(s + step);
    onUpdate();
    updateEnable();
}

void ListDialog::onAllDel()
{
    // The shared pointer keeps the dialog alive until the thread is done, so the dialog has to be
    // owned by a shared_ptr.
    auto self = std::static_pointer_cast<ListDialog>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] {
        IEditorHost* host = self->m_App.host();
        // Anything but the answer 1, or having no host to ask, leaves the list alone.
        if (!host || host->ShowMessage(self->askDeleteAllText(), 2) != 1) return;
        self->exeMainThreadOperationWithWait([self] { self->onAllDel1(); });
    });
}

void ListDialog::onAllDel1()
{
    clearItems();
    reloadTable();
    // With no row selected, onUpdate at the end finds no item to store the fields into.
    m_TableViewList->clearSelection();
    updateEnable();
    showRow(-1);
    onUpdate();
}

void ListDialog::seekTo(double target)
{
    m_App.exeSeek(target, false);
    // The bar gets the new position before the frame is drawn; without a bar the seek and the
    // drawing still take place.
    if (IControlBarModel* bar = m_App.controlBar()) bar->setCurPos(target);
    m_App.dispCurFrame();
}

void ListDialog::seekBetween(double a, double b, double lo, double hi)
{
    IControlBarModel* bar = m_App.controlBar();
    const double cur = bar ? bar->getCurPos() : 0.0;
    // With a = 2, b = 5 and limits 0 to 4, position 0 goes to 2, and position 2 goes to 5, cut to
    // 4. The comparison is exact, so a position just beside a goes to a first. As lo is applied
    // last, it wins if hi is below it.
    double target = cur == a ? b : a;
    if (target > hi) target = hi;
    if (target < lo) target = lo;
    seekTo(target);
}

}  // namespace zemcut
