#pragma once
// The harness's dialog verbs (see harness_shortcuts.cpp).

#include <functional>
#include <string>

// Runs a dialog verb. false when `verb` is not one of them; else `error` is
// empty or says why the arguments were refused. `messageBox` answers the
// dialogs' questions (the harness's scripted dialogs: 1 is OK).
bool RunDialogVerb(const std::string& verb, const std::string& args, const std::function<void(const std::string&)>& put,
                   const std::function<int(const char*, int)>& messageBox, std::string& error);
// Closes the dialogs left open at the end of the script.
void EndDialogVerbs();
