#pragma once
// The harness's tool box verbs (see harness_toolbox.cpp).

#include <functional>
#include <string>

namespace screnvo {
class AppDelegate;
class IScrenvoHost;
class IToolBox;
class ControllerMacros;
}  // namespace screnvo

using namespace screnvo;

// The tool box the launched controller is given, over the harness's script
// runner; made on the first call. After the launch, RestoreHarnessSleepLock
// takes the sleep lock again when the settings ask for it.
IToolBox* HarnessToolBox(AppDelegate& app, IScrenvoHost& host, ControllerMacros& macros,
                         std::function<void(const std::string&)> report);
void RestoreHarnessSleepLock(AppDelegate& app, IScrenvoHost& host, ControllerMacros& macros);
// Runs a tool box verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused.
bool RunToolBoxVerb(const std::string& verb, const std::string& args,
                    const std::function<void(const std::string&)>& report, std::string& error);
// Destroys the tool box (before the controller goes).
void EndToolBoxVerbs(ControllerMacros* macros);
// Registers the script dialogs with the dialog verbs (DlgScriptSetup,
// DlgNameInput, DlgScriptSample).
void AddScriptDialogClasses();
