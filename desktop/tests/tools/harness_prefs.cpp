// The preferences and function enable dialogs of the harness: the
// controller's own dialog threads, with the settings they changed dumped
// for the checks.

#include "harness_prefs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "AppDelegate.h"
#include "ControllerAreas.h"
#include "DlgFuncEnable.h"
#include "DlgSetup.h"
#include "ScrenvoState.h"
#include "StatusMenu.h"
#include "harness_dialogs.h"

using namespace screnvo;

namespace {

// Connects the preferences and function enable dialogs to the controller and to the harness's
// dialog registry, then drives them by verb. One set of dialog calls is filled first and handed
// both to the controller's dialog object and to the registry's factory. The verbs write their
// argument into shared state before they start a dialog thread, and the dump reads the global
// settings back as one compact JSON line.
std::string Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// Taking the array by reference lets N be deduced from the setting itself, so a resized setting
// needs no change here. The cast to int makes every element a plain JSON number, whatever small
// integer type it is stored in.
template <typename T, size_t N>
QJsonArray Array(const T (&values)[N])
{
    QJsonArray a;
    for (const T& v : values) a.append(int(v));
    return a;
}

}  // namespace

// `calls.mouse` has to be filled in before this runs, and `store` has to outlive the dialogs,
// since only its address is kept.
void AddHarnessPrefsCalls(AppCalls& calls, IDefaultsStore& store, std::function<void()> updateMenu,
                          const std::function<void(const std::string&)>& out)
{
    // Starts from the defaults, so a call not replaced below keeps its default. All replacements
    // come before `setup` is handed on, because the factory below captures a copy and would miss
    // later changes.
    DlgSetupCalls setup = DlgSetupCalls::Defaults();
    setup.store = &store;
    setup.resolution.updateMenu = updateMenu;
    setup.updateMenu = updateMenu;
    // `out` is captured by value: the callback can run long after the caller's reference is gone.
    setup.updateMirrorStyle = [out](bool on) { out(Compact({{"ev", "updateMyStyle"}, {"mirror", on ? 1 : 0}})); };
    setup.updateWorkspaceBehavior = [] {
        // The controller is looked up at each call, not captured, so the call does nothing while
        // there is none.
        if (g_Screnvo.Controller.App) g_Screnvo.Controller.App->screenKeyboard().updateWorkspaceBehavior();
    };
    if (IAppMouse* mouse = calls.mouse)
        setup.wheelReversalAvailable = [mouse] { return mouse->wheelReversalAvailable(); };
    // `calls` gets raw pointers, so the static keeps the object alive after the return. A second
    // call replaces it, which ends the pointers given out by the first.
    static std::unique_ptr<ControllerDialogs> dialogs;
    dialogs = std::make_unique<ControllerDialogs>(setup);
    calls.preferences = dialogs.get();
    calls.functionSwitches = dialogs.get();

    HarnessDialogClass prefs;
    // Each dialog made for the registry gets the same calls as the controller's own.
    prefs.make = [setup] { return std::make_shared<DlgSetup>(setup); };
    AddHarnessDialog("DlgSetup", std::move(prefs));
    HarnessDialogClass func;
    func.make = [] { return std::make_shared<DlgFuncEnable>(); };
    AddHarnessDialog("DlgFuncEnable", std::move(func));
}

bool RunPrefsVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                  const std::function<void(const std::string&)>& out, std::string& error)
{
    // Handled ahead of the check for a controller, as it reads only the global settings and so
    // works before a launch.
    if (verb == "prefs-dump") {
        QJsonObject o{{"ev", "prefs"},
                      {"Basic_Setup", g_Screnvo.Basic.Setup},
                      {"Mirror_Ratio", g_Screnvo.Mirror.Ratio},
                      {"Mirror_FPSMode", g_Screnvo.Mirror.FPSMode},
                      {"Mirror_Mode", g_Screnvo.Mirror.Mode},
                      {"Mirror_Pointer", g_Screnvo.Mirror.Pointer},
                      {"Mirror_Top", g_Screnvo.Mirror.Top},
                      {"Mirror_Position", g_Screnvo.Mirror.Position},
                      {"Mirror_Shadow", g_Screnvo.Mirror.Shadow},
                      {"Mirror_HiDPICapture", g_Screnvo.Mirror.HiDPICapture},
                      {"Mirror_HiDPIDisp", g_Screnvo.Mirror.HiDPIDisp},
                      {"Mirror_WorkSpace", g_Screnvo.Mirror.WorkSpace},
                      {"Effect_On", Array(g_Screnvo.Effect.On)},
                      {"Effect_Color", Array(g_Screnvo.Effect.Color)},
                      {"Effect_Speed", Array(g_Screnvo.Effect.Speed)},
                      {"Effect_Size", Array(g_Screnvo.Effect.Size)},
                      {"Keyboard_Kana", g_Screnvo.Keyboard.Kana},
                      {"Keyboard_Option", g_Screnvo.Keyboard.Option},
                      {"Keyboard_Repeat", g_Screnvo.Keyboard.Repeat},
                      {"Keyboard_Hold", g_Screnvo.Keyboard.Hold},
                      {"Keyboard_Release", g_Screnvo.Keyboard.Release},
                      {"Keyboard_Workspace", g_Screnvo.Keyboard.Workspace},
                      {"Keyboard_Highlight", g_Screnvo.Keyboard.Highlight},
                      {"Basic_UseMouseButton", g_Screnvo.Basic.UseMouseButton},
                      {"Basic_ReverseWheel", g_Screnvo.Basic.ReverseWheel},
                      {"Basic_WheelSpeed", g_Screnvo.Basic.WheelSpeed},
                      {"Basic_Button4Flags", g_Screnvo.Basic.Button4Flags},
                      {"Basic_Button4Keycode", g_Screnvo.Basic.Button4Keycode},
                      {"Basic_Button5Flags", g_Screnvo.Basic.Button5Flags},
                      {"Basic_Button5Keycode", g_Screnvo.Basic.Button5Keycode},
                      {"Basic_Shortcut", g_Screnvo.Basic.Shortcut},
                      {"Basic_RecMon", g_Screnvo.Basic.RecMon},
                      {"Basic_ZEMServer", g_Screnvo.Basic.ZEMServer},
                      {"Basic_DeliveryServer", g_Screnvo.Basic.DeliveryServer}};
        out(Compact(o));
        return true;
    }
    // Foreign verbs are turned down before `app` is looked at, so they give false and no error
    // even before a launch.
    if (verb != "prefs" && verb != "funcenable") return false;
    if (!app) {
        error = "launch first";
        return true;
    }
    std::istringstream in(args);
    if (verb == "prefs") {
        std::string what;
        in >> what;
        if (what != "open") {
            error = "prefs open [PAGE]";
            return true;
        }
        // "open 3" stores page 3; with plain "open", or a page that is not a number, the read
        // fails and the stored page stays as it was.
        if (int page = 0; in >> page) g_Screnvo.Basic.Setup = page;
        app->startDlgThread([app] { app->DlgThread_Setup(); });
        out(Compact({{"ev", "prefs-open"}, {"Basic_Setup", g_Screnvo.Basic.Setup}}));
        return true;
    }
    int funcNo = -1;
    // A missing or non-numeric N is refused here, before any state changes.
    if (!(in >> funcNo)) {
        error = "funcenable N";
        return true;
    }
    // The thread function takes no argument, so the number travels through this field and must be
    // set before the thread starts.
    app->g_FuncEnableNo = funcNo;
    app->startDlgThread([app] { app->DlgThread_FuncEnable(); });
    out(Compact({{"ev", "funcenable"}, {"func", funcNo}}));
    return true;
}
