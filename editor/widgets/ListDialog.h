#pragma once
// ListDialog: what the editor's list dialogs (zoom areas, composition)
// share: a one-column table of the items with a single selected row, the
// list buttons' handlers (delete, move, delete all behind a question on a
// dialog thread) and the seek buttons' toggle between two moments.
//
// A dialog supplies its list through the hooks below; every hook runs on
// the main thread, and the list behind them is the dialog's to protect.

#include <QString>
#include <cstdint>
#include <functional>

#include "MyModalDialog.h"

class QDialog;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace zemcut {

class AppDelegate;

class ListDialog : public MyModalDialog {
public:
    explicit ListDialog(AppDelegate& app) : m_App(app) {}

    QTableWidget* m_TableViewList = nullptr;
    QPushButton* m_ButtonAdd = nullptr;
    QPushButton* m_ButtonDel = nullptr;
    QPushButton* m_ButtonMoveUp = nullptr;
    QPushButton* m_ButtonMoveDown = nullptr;
    QPushButton* m_ButtonSeek = nullptr;
    QPushButton* m_ButtonSeek1 = nullptr;
    QPushButton* m_ButtonSave = nullptr;
    QPushButton* m_ButtonLoad = nullptr;
    QPushButton* m_ButtonAllDel = nullptr;
    QPushButton* m_ButtonClose = nullptr;

    // The selected row, -1 when none.
    int32_t selectedRow() const;
    virtual void updateEnable() = 0;
    virtual void selectionChanged() = 0;
    // Stores the fields, redraws and gives the control bar fresh marks.
    virtual void onUpdate() = 0;
    virtual void onEndEditing() = 0;
    virtual void onClose() = 0;
    virtual void onAdd() = 0;
    virtual void onSave() = 0;
    virtual void onLoad() = 0;
    virtual void onSeek() = 0;
    virtual void onSeek1() = 0;

    void onDel();
    void onMoveUp() { moveSelected(-1); }
    void onMoveDown() { moveSelected(1); }
    // Asks `askDeleteAllText()` on a dialog thread; OK empties the list on
    // the main thread (onAllDel1).
    void onAllDel();
    void onAllDel1();

protected:
    // ---- the list ----
    virtual int32_t listCount() const = 0;
    // The table's text of row i.
    virtual QString rowName(int32_t row) const = 0;
    virtual bool eraseItem(int32_t row) = 0;
    virtual bool swapItems(int32_t a, int32_t b) = 0;
    virtual void clearItems() = 0;
    // Shows row i's fields; the empty selection's for a row that is none.
    virtual void showRow(int32_t row) = 0;
    virtual const char* askDeleteAllText() const = 0;

    // Builds the window: the title, the table with the list buttons on the
    // left, the close button below. Returns the grid on the right that
    // takes the fields; `listButtons` gets the buttons' grid (rows 0 to 3
    // used).
    QGridLayout* buildWindow(QDialog* window, const QString& title, const QString& header, int minWidth,
                             QGridLayout** listButtons);
    // A labelled field in row `row` of the grid; the end of its editing runs onEndEditing.
    QLineEdit* addField(QGridLayout* grid, int row, const char* name, const char* label);
    // The two seek buttons in row `row` of the grid.
    void addSeekButtons(QGridLayout* grid, int row, const char* label, const char* label1);
    // A button of the window that runs fn on a click, kept in `slot`.
    QPushButton* newButton(QPushButton*& slot, const char* name, const char* label, std::function<void()> fn);
    void reloadTable();
    void selectRow(int32_t row);
    // Reloads the table and selects and shows its first row, or shows the
    // empty fields; `focus` puts the keyboard focus on the table.
    void showFirstRow(bool focus);
    // Seeks to a, or to b when the position is at a already, limited to
    // lo..hi (hi first).
    void seekBetween(double a, double b, double lo, double hi);
    void seekTo(double target);

    AppDelegate& m_App;

private:
    void moveSelected(int32_t step);
    QDialog* m_Window = nullptr;

    bool m_Reloading = false;  // the table is being rebuilt: no selection handling
};

}  // namespace zemcut
