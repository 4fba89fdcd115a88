// The shortcut and display-mode dialogs that the harness's `dialog` verb
// opens. Their ends add what was chosen: the display-mode picker's display
// and mode indexes, the system-shortcut dialog's modifier mask, key code
// and name.

#include "harness_shortcuts.h"

#include <QJsonObject>
#include <memory>

#include "AppDelegate.h"
#include "DlgResMenuSetup.h"
#include "DlgResolutionSel.h"
#include "DlgSetupShortcut.h"
#include "DlgSysShortcut.h"
#include "HotKeys.h"
#include "ScrenvoState.h"
#include "harness_dialogs.h"
#include "harness_hotkeys.h"

using namespace screnvo;

namespace {

char g_SysName[kSysShortcutNameBuf];

}  // namespace

void AddShortcutDialogClasses(const std::function<int(const char*, int)>& messageBox)
{
    HarnessDialogClass setup;
    setup.make = [messageBox] {
        // The tables' hot keys: the controller's when it has them, else
        // those of the hot-key verbs.
        ShortcutSetupCalls calls = ShortcutSetupCalls::Defaults();
        if (!g_Screnvo.Controller.App || !g_Screnvo.Controller.App->hotKeys()) {
            calls.installHotkey = [] { HarnessHotKeys().installHotkey(); };
            calls.uninstallHotkey = [] { HarnessHotKeys().uninstallHotkey(); };
        }
        auto d = std::make_shared<DlgSetupShortcut>(std::move(calls));
        d->m_Ask = [messageBox](const char* text, uint32_t flags) { return messageBox(text, int(flags & 0xF)); };
        return d;
    };
    AddHarnessDialog("DlgSetupShortcut", std::move(setup));

    HarnessDialogClass sys;
    sys.make = [] {
        auto d = std::make_shared<DlgSysShortcut>();
        d->m_Name = g_SysName;
        return d;
    };
    sys.endFields = [](MyModalDialog& d, QJsonObject& o) {
        const auto& s = static_cast<const DlgSysShortcut&>(d);
        o["mask"] = s.m_ModeKey;
        o["keycode"] = s.m_KeyCode;
        o["name"] = QString::fromUtf8(g_SysName);
    };
    AddHarnessDialog("DlgSysShortcut", std::move(sys));

    HarnessDialogClass menu;
    menu.make = [] { return std::make_shared<DlgResMenuSetup>(); };
    AddHarnessDialog("DlgResMenuSetup", std::move(menu));

    HarnessDialogClass picker;
    picker.make = [] { return std::make_shared<DlgResolutionSel>(); };
    picker.endFields = [](MyModalDialog& d, QJsonObject& o) {
        const auto& sel = static_cast<const DlgResolutionSel&>(d);
        o["monitor"] = sel.m_SelectedMonitor;
        o["resolution"] = sel.m_SelectedResolution;
    };
    AddHarnessDialog("DlgResolutionSel", std::move(picker));
}
