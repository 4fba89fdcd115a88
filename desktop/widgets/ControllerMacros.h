#pragma once
// The program's key macros and script runner, handed to the controller as
// its calls: the playback timer is a precise 1 ms QTimer on the main
// thread, a running script counts in g_DialogCount, and status and menu
// changes go to the controller.

#include <memory>

#include <QTimer>

#include "AppDelegate.h"
#include "KeyMacro.h"
#include "UserScripts.h"

namespace screnvo {

class ControllerMacros {
public:
    // `app` is read whenever a call runs (it may be null until the
    // controller exists); `input` and `host` must outlive this object.
    ControllerMacros(zem::input::IInputLayer& input, IScrenvoHost& host, AppDelegate* const& app);
    ~ControllerMacros();
    ControllerMacros(const ControllerMacros&) = delete;
    ControllerMacros& operator=(const ControllerMacros&) = delete;

    // Fills the controller's macro and script calls.
    void addTo(AppCalls& calls);

    CKeyMacro& macros() { return *m_Macros; }
    CScriptRunner& scripts() { return *m_Scripts; }
    // What the runner calls after a computer switch (the tool box's boxes).
    void setUpdateToolBox(std::function<void()> update) { m_UpdateToolBox = std::move(update); }

private:
    AppDelegate* const& m_App;
    QTimer m_Timer;
    std::unique_ptr<CKeyMacro> m_Macros;
    std::unique_ptr<CScriptRunner> m_Scripts;
    std::function<void()> m_UpdateToolBox;
};

}  // namespace screnvo
