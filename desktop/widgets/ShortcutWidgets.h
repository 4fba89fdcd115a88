#pragma once
// Controls shared by the shortcut and resolution dialogs: the row of OK
// and Cancel buttons, and the key pop-up listing the key-name table.
// Main thread.

#include <functional>

class QBoxLayout;
class QComboBox;
class QPushButton;
class QString;
class QWidget;

namespace screnvo {

// Appends "キャンセル" and "OK" buttons (object names "Cancel" and "OK") at
// the right of a new row of `layout`; OK is the default button.
void AddOkCancelRow(QWidget* view, QBoxLayout* layout, std::function<void()> ok, std::function<void()> cancel);
// A pop-up with the 64 key names in the table's order; its index is the
// table's index.
QComboBox* MakeKeyNamePopup(QWidget* parent, const QString& objectName);
// A push button with an object name, running `action` when clicked.
QPushButton* MakeActionButton(QWidget* parent, const QString& title, const QString& objectName,
                              std::function<void()> action);

}  // namespace screnvo
