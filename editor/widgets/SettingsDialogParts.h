#pragma once
// Pieces of the editor's settings dialogs: the button row (extra buttons on
// the left, then Cancel "キャンセル" and the default button) and the 0.1 s
// poll of their sliders.

#include <functional>
#include <initializer_list>

class QDialog;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace zemcut {

QPushButton* MakeDialogButton(QWidget* view, const char* text, const char* objectName);
// Adds the row at the bottom of `layout` (the dialog's base view layout) and
// connects the two buttons on `window`.
void AddDialogButtonRow(QVBoxLayout* layout, QDialog* window, QPushButton*& ok, const char* okText, const char* okName,
                        QPushButton*& cancel, std::function<void()> onOk, std::function<void()> onCancel,
                        std::initializer_list<QPushButton*> left = {});

// A repeating 0.1 s timer owned by `window`, started; it fires also while
// a slider is dragged.
QTimer* StartDialogPoll(QDialog* window, std::function<void()> tick);

}  // namespace zemcut
