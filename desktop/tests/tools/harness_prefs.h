#pragma once
// The harness's preferences and function enable dialogs (see
// harness_prefs.cpp).

#include <functional>
#include <string>

namespace screnvo {
struct AppCalls;
class AppDelegate;
class IDefaultsStore;
}  // namespace screnvo

using namespace screnvo;

// The controller runs both dialogs from its menu and hot keys; the
// magnifier's style update is reported as an "updateMyStyle" event. Both
// classes are registered for the `dialog` verb too.
void AddHarnessPrefsCalls(AppCalls& calls, IDefaultsStore& store, std::function<void()> updateMenu,
                          const std::function<void(const std::string&)>& out);

// Runs a preferences verb; false when `verb` is not one, else `error` is
// empty or says why it was refused:
//   prefs open [PAGE]  Basic_Setup = PAGE when given, then the controller's
//                      preferences dialog thread (the dialog verbs drive it)
//   prefs-dump         "prefs" with the settings of the Mirror, Effect,
//                      Keyboard and Mouse pages and Basic_Setup
//   funcenable N       the controller's function enable dialog thread for
//                      function N (0 monitor, 1 shortcuts, 2 ZEM, 3 delivery)
bool RunPrefsVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                  const std::function<void(const std::string&)>& out, std::string& error);
