// The preferences and function enable dialogs of the harness: the
// controller's own dialog threads, with the settings they changed dumped
// for the checks.

#include "harness_prefs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "AppDelegate.h"
#include "DlgFuncEnable.h"
#include "DlgSetup.h"
#include "ScrenvoGlobals.h"
#include "StatusMenu.h"
#include "harness_dialogs.h"

using namespace screnvo;

namespace {

std::string Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

template <typename T, size_t N>
QJsonArray Array(const T (&values)[N])
{
    QJsonArray a;
    for (const T& v : values) a.append(int(v));
    return a;
}

}  // namespace

void AddHarnessPrefsCalls(AppCalls& calls, IDefaultsStore& store, std::function<void()> updateMenu,
                          const std::function<void(const std::string&)>& out)
{
    DlgSetupCalls setup = DlgSetupCalls::Defaults();
    setup.store = &store;
    setup.resolution.updateMenu = updateMenu;
    setup.updateMenu = updateMenu;
    setup.updateMirrorStyle = [out](bool on) { out(Compact({{"ev", "updateMyStyle"}, {"mirror", on ? 1 : 0}})); };
    setup.updateWorkspaceBehavior = [] {
        if (g_AppDelegate) g_AppDelegate->screenKeyboard().updateWorkspaceBehavior();
    };
    setup.wheelReversalAvailable = calls.wheelReversalAvailable;
    calls.setupDialog = [setup] { return RunSetupDialog(setup); };
    calls.funcEnableDialog = RunFuncEnableDialog;

    HarnessDialogClass prefs;
    prefs.make = [setup] { return std::make_shared<DlgSetup>(setup); };
    AddHarnessDialog("DlgSetup", std::move(prefs));
    HarnessDialogClass func;
    func.make = [] { return std::make_shared<DlgFuncEnable>(); };
    AddHarnessDialog("DlgFuncEnable", std::move(func));
}

bool RunPrefsVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                  const std::function<void(const std::string&)>& out, std::string& error)
{
    if (verb == "prefs-dump") {
        QJsonObject o{{"ev", "prefs"},
                      {"Basic_Setup", Basic_Setup},
                      {"Mirror_Ratio", Mirror_Ratio},
                      {"Mirror_FPSMode", Mirror_FPSMode},
                      {"Mirror_Mode", Mirror_Mode},
                      {"Mirror_Pointer", Mirror_Pointer},
                      {"Mirror_Top", Mirror_Top},
                      {"Mirror_Position", Mirror_Position},
                      {"Mirror_Shadow", Mirror_Shadow},
                      {"Mirror_HiDPICapture", Mirror_HiDPICapture},
                      {"Mirror_HiDPIDisp", Mirror_HiDPIDisp},
                      {"Mirror_WorkSpace", Mirror_WorkSpace},
                      {"Effect_On", Array(Effect_On)},
                      {"Effect_Color", Array(Effect_Color)},
                      {"Effect_Speed", Array(Effect_Speed)},
                      {"Effect_Size", Array(Effect_Size)},
                      {"Keyboard_Kana", Keyboard_Kana},
                      {"Keyboard_Option", Keyboard_Option},
                      {"Keyboard_Repeat", Keyboard_Repeat},
                      {"Keyboard_Hold", Keyboard_Hold},
                      {"Keyboard_Release", Keyboard_Release},
                      {"Keyboard_Workspace", Keyboard_Workspace},
                      {"Keyboard_Highlight", Keyboard_Highlight},
                      {"Basic_UseMouseButton", Basic_UseMouseButton},
                      {"Basic_ReverseWheel", Basic_ReverseWheel},
                      {"Basic_WheelSpeed", Basic_WheelSpeed},
                      {"Basic_Button4Flags", Basic_Button4Flags},
                      {"Basic_Button4Keycode", Basic_Button4Keycode},
                      {"Basic_Button5Flags", Basic_Button5Flags},
                      {"Basic_Button5Keycode", Basic_Button5Keycode},
                      {"Basic_Shortcut", Basic_Shortcut},
                      {"Basic_RecMon", Basic_RecMon},
                      {"Basic_ZEMServer", Basic_ZEMServer},
                      {"Basic_DeliveryServer", Basic_DeliveryServer}};
        out(Compact(o));
        return true;
    }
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
        if (int page = 0; in >> page) Basic_Setup = page;
        app->startDlgThread([app] { app->DlgThread_Setup(); });
        out(Compact({{"ev", "prefs-open"}, {"Basic_Setup", Basic_Setup}}));
        return true;
    }
    int funcNo = -1;
    if (!(in >> funcNo)) {
        error = "funcenable N";
        return true;
    }
    app->g_FuncEnableNo = funcNo;
    app->startDlgThread([app] { app->DlgThread_FuncEnable(); });
    out(Compact({{"ev", "funcenable"}, {"func", funcNo}}));
    return true;
}
