#pragma once
// The harness's key-macro and user-script verbs (see harness_macro.cpp).

#include <functional>
#include <string>

#include "AppDelegate.h"

namespace screnvo {
class IScrenvoHost;
}  // namespace screnvo

using namespace screnvo;

// Gives the controller about to launch the program's macros and script
// runner over the process's input layer; `app` is read when they run.
void AddHarnessMacroCalls(AppCalls& calls, IScrenvoHost& host, AppDelegate* const& app);
// The macros and script runner made for the launch (null before it).
namespace screnvo {
class ControllerMacros;
}  // namespace screnvo
ControllerMacros* HarnessMacros();
// Drops them (before the controller goes).
void EndHarnessMacros();

// Runs a macro or script verb. false when `verb` is not one of them; else
// `error` is empty or says why the arguments were refused.
bool RunMacroVerb(const std::string& verb, const std::string& args, const std::function<void(const std::string&)>& say,
                  std::string& error);
