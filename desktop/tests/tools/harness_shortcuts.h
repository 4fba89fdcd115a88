#pragma once
// The harness's shortcut and display-mode dialogs (see
// harness_shortcuts.cpp).

#include <functional>

// Registers DlgSetupShortcut, DlgSysShortcut, DlgResMenuSetup and
// DlgResolutionSel for the dialog verbs. `messageBox` answers the shortcut
// dialog's questions (the harness's scripted dialogs: 1 is OK).
void AddShortcutDialogClasses(const std::function<int(const char*, int)>& messageBox);
