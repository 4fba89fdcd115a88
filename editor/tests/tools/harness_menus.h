#pragma once
// zemcut-harness verbs of the menu bar. The harness window gets the real
// menu bar over the menu actions (with the harness's dialog threads).
//   menu-state          every item's enabled state and check mark, as the
//                       bar shows them after validating every menu:
//                       {"ev":"menu-state","items":{"outletX":[enabled,checked],...}}
//   menu NAME           runs the item (outlet or action name) when enabled:
//                       {"ev":"menu","name":..,"ran":bool}
//   operation N         sets the running-operation flag (0 none, 1 export)
//   modeless 0|1        sets the open-modeless-dialog flag
//   clipboard           the clipboard's image: {"ev":"clipboard","w":..,"h":..,
//                       "opaque":bool,"left":0xRRGGBB,"right":0xRRGGBB}
//   clipboard-mark      puts a 1 x 1 marker image on the clipboard
//   unlink PATH         deletes a file (a clip whose file has gone)
// Answers false on a usage error.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
class DialogThreads;
class EditorMainWindow;
class MenuActions;
}  // namespace zemcut

using namespace zemcut;

class HarnessMenus {
public:
    HarnessMenus(AppDelegate& app, DialogThreads& threads, EditorMainWindow& window,
                 std::function<void(const std::string&)> emitLine,
                 std::function<std::string(const std::string&)> quote);
    ~HarnessMenus();
    bool Run(const std::vector<std::string>& words);

private:
    AppDelegate& m_App;
    EditorMainWindow& m_Window;
    std::function<void(const std::string&)> m_Emit;
    std::function<std::string(const std::string&)> m_Quote;
    std::unique_ptr<MenuActions> m_Actions;
};
