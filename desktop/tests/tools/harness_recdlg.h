#pragma once
// The harness's recording dialog and its dialog verbs (see
// harness_recdlg.cpp).

#include <functional>
#include <string>

struct AppCalls;
class AppDelegate;

using HarnessEmit = std::function<void(const std::string&)>;

// The controller's recording dialog: the real DlgCapture once the script
// said `recdlg-show 1`, else answered OK with the stored settings (as the
// recorder verbs expect). Its end prints "recdlg" with the code.
void AddRecDialogCalls(AppCalls& calls, HarnessEmit out);
// What the dialog asks of the launched controller.
void StartRecDialogLinks(AppDelegate& app);
void EndRecDialogVerbs();

// Runs a dialog verb; false when `verb` is not one of them, else `error`
// is empty or says why it was refused. Needs the Qt application:
//   recdlg-show 0|1        the recording path shows DlgCapture or not
//   dialog CLASS           shows DlgCapture or DlgCaptureEx over the
//                          controller's recording settings (modeless);
//                          its end prints "dialog-end" with class and code
//   dlg-set CONTROL VALUE  sets a control of the dialog on top, waiting up
//                          to 5 s for it: a text, a check box's state 0/1
//                          (clicked, so its action runs), a pop-up's item by
//                          title or index (chosen as by the user), a slider
//   dlg-press ACTION       presses the button of that action (onRec, onOk..)
//   dlg-dump               "dlg-control" per named control (name, kind,
//                          text, state, enabled, visible, items), then
//                          "dlg-dump" with the dialog's class
bool RunDialogVerb(const std::string& verb, const std::string& args, const HarnessEmit& out, std::string& error);
