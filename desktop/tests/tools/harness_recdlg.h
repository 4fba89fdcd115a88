#pragma once
// The harness's recording dialog (see harness_recdlg.cpp).

#include <string>

#include "harness_dialogs.h"

namespace screnvo {
struct AppCalls;
class AppDelegate;
}  // namespace screnvo

using namespace screnvo;

// The controller's recording dialogs: the real DlgCapture once the script
// said `recdlg-show 1`, else answered OK with the stored settings (as the
// recorder verbs expect), its end printing "recdlg" with the code; the
// program's overlay and area dialogs (answered with the dialog verbs).
// `app` is read whenever a dialog runs.
void AddRecDialogCalls(AppCalls& calls, HarnessEmit out, AppDelegate* const& app);
// What the dialog asks of the launched controller.
void StartRecDialogLinks(AppDelegate& app);
void EndRecDialogVerbs();

// Registers DlgCapture and DlgCaptureEx for the dialog verbs: opened over
// the controller's recording settings; a dump gives the level meter's
// values ("meter" with left and right).
void AddRecDialogClasses();
// Runs `recdlg-show 0|1` (the recording path shows DlgCapture or not);
// false when `verb` is another.
bool RunRecDialogVerb(const std::string& verb, const std::string& args, const HarnessEmit& out, std::string& error);
