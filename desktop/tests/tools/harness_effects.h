#pragma once
// The harness's mouse-effect verbs (see harness_effects.cpp).

#include <functional>
#include <string>

#include "AppDelegate.h"

namespace screnvo {
class IScrenvoHost;
}  // namespace screnvo

using namespace screnvo;

// Gives the controller about to launch the program's mouse tools over the
// process's input layer and the X display's pointer devices.
void AddHarnessEffectsCalls(AppCalls& calls, IScrenvoHost& host);
// Drops them (after the controller has gone).
void EndHarnessEffects();

// Runs an effects verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused.
bool RunEffectsVerb(const std::string& verb, const std::string& args,
                    const std::function<void(const std::string&)>& say, std::string& error);
