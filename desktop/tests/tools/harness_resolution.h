#pragma once
// The harness's custom-resolution verbs (see harness_resolution.cpp).

#include <functional>
#include <string>

namespace screnvo {
class IDefaultsStore;
}  // namespace screnvo

using namespace screnvo;

// Runs a custom-resolution verb. false when `verb` is not one of them; else
// `error` is empty or says why the arguments were refused. `messageBox`
// answers the page's alerts (the harness's scripted dialogs: 1 is "Ok");
// `updateMenu` is the launched controller's, null before a launch.
bool RunResolutionVerb(const std::string& verb, const std::string& args, IDefaultsStore& store,
                       const std::function<void()>& updateMenu, const std::function<void(const std::string&)>& put,
                       const std::function<int(const char*, int)>& messageBox, std::string& error);
// Closes the page left open at the end of the script.
void EndResolutionVerbs();
