#pragma once
// The harness's on-screen keyboard verbs (see harness_keyboard.cpp).

#include <functional>
#include <string>

namespace screnvo {
class IScreenKeyboard;
}  // namespace screnvo

using namespace screnvo;

// The keyboard the launched controller is given; `updateMenu` rebuilds
// the controller's menu. Made on the first call.
IScreenKeyboard* HarnessScreenKeyboard(std::function<void()> updateMenu);
// Runs a keyboard verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused.
bool RunKeyboardVerb(const std::string& verb, const std::string& args,
                     const std::function<void(const std::string&)>& report, std::string& error);
// Destroys the keyboard (before the controller goes).
void EndKeyboardVerbs();
