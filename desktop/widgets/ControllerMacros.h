#pragma once
// The program's key macros and script runner as the controller reaches
// them: the playback timer is a precise 1 ms QTimer on the main
// thread, a running script counts in g_DialogCount, and status and menu
// changes go to the controller.

#include <memory>

#include <QTimer>

#include "AppDelegate.h"
#include "KeyMacro.h"
#include "UserScripts.h"

namespace screnvo {

class ControllerMacros final : public IAppMacros, public IAppScripts {
public:
    // `app` is read whenever a call runs (it may be null until the
    // controller exists); `input` and `host` must outlive this object.
    ControllerMacros(zem::input::IInputLayer& input, IScrenvoHost& host, AppDelegate* const& app);
    ~ControllerMacros() override;
    ControllerMacros(const ControllerMacros&) = delete;
    ControllerMacros& operator=(const ControllerMacros&) = delete;

    // IAppMacros
    bool isMacroRecording() override;
    bool isMacroPlaying() override;
    void endKeyRecord(int index, bool fromShortCut) override;
    void startKeyRecord(bool fromShortCut) override;
    void endKeyMacro() override;
    void startKeyMacro(int index) override;
    void rawKey(const zem::input::InputEvent& e) override;
    void initKeyMacro() override;
    void saveKeyMacro() override;
    void menuMacro(int k) override;
    std::string macroName(int index) override;

    // IAppScripts: the setup dialog on the caller's dialog thread.
    int scriptSetupDialog() override;
    void exeScript(int index) override;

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
