#pragma once
// The harness's magnifier verbs (see harness_mirror.cpp).

#include <functional>
#include <string>

namespace screnvo {
struct AppCalls;
}  // namespace screnvo

using namespace screnvo;

// Makes the magnifier and puts its calls into the controller's `calls`;
// `saveConfig` and `updateMenu` reach the launched controller, `report`
// prints the delivery events.
void AddHarnessMirrorCalls(AppCalls& calls, std::function<void()> saveConfig, std::function<void()> updateMenu,
                           std::function<void(const std::string&)> report);
// Runs a magnifier verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused.
bool RunMirrorVerb(const std::string& verb, const std::string& args,
                   const std::function<void(const std::string&)>& report, std::string& error);
// Destroys the magnifier (before the controller goes).
void EndMirrorVerbs();
