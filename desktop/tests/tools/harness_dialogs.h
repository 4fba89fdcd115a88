#pragma once
// The harness's dialog verbs, shared by every tool's dialogs (see
// harness_dialogs.cpp). Each tool's harness file registers the dialog
// classes that `dialog CLASS` may open.

#include <QJsonObject>
#include <functional>
#include <memory>
#include <string>

class MyModalDialog;
class QWidget;

using HarnessEmit = std::function<void(const std::string&)>;

struct HarnessDialogClass {
    // A new dialog of the class, ready for doModeless.
    std::function<std::shared_ptr<MyModalDialog>()> make;
    // Adds what the ended dialog holds (its chosen values) to its
    // "dialog-end" event; may be empty.
    std::function<void(MyModalDialog&, QJsonObject&)> endFields;
    // Describes a control of a kind of the class's own (a level meter)
    // into its "dlg-control" event; false when `control` is not one; may be
    // empty.
    std::function<bool(QWidget* control, QJsonObject&)> describe;
};

// Registers (or replaces) the class opened by `dialog NAME`.
void AddHarnessDialog(const std::string& name, HarnessDialogClass dialogClass);

// Runs a dialog verb; false when `verb` is not one of them, else `error`
// is empty or says why it was refused. Needs the Qt application. The verbs
// reach a control by object name (the outlet names) in the dialog windows
// shown whose view no dialog thread has locked (those the user could work
// now), a window opened over another first, waiting up to 5 s for it:
//   dialog CLASS           opens a registered dialog modeless; prints
//                          "dialog-open" with the class, and at its end
//                          "dialog-end" with class, code and the class's
//                          extra fields
//   dlg-set CONTROL VALUE  a text field's text, a check box's state 0/1
//                          (clicked, so its action runs), a pop-up's item by
//                          title, #N or N (chosen as by the user), a
//                          slider's value; prints "dlg-set"
//   dlg-press CONTROL      clicks a button (OK, Cancel or an action's name),
//                          then runs the event loop until its dialog thread
//                          is done or a dialog opened over it (at most 5 s);
//                          prints "dlg-press" with ok false for a disabled
//                          button
//   dlg-dump               "dlg-control" per named control of the dialog
//                          the user could work now (dialog, name, kind,
//                          text, state, enabled, visible, items), then
//                          "dlg-dump" with the dialog's class
bool RunDialogVerb(const std::string& verb, const std::string& args, const HarnessEmit& out, std::string& error);
// Closes the dialogs left open at the end of the script.
void EndDialogVerbs();
