/*
 * Connects the tool box to the controller, the script runner, the input layer and the sleep lock.
 * Quick actions are called directly, while the display sleep and the sleep lock are wrapped as
 * ScriptWork and run on the runner's thread. The lambdas hold references, also inside work already
 * handed to the runner.
 */
#include "ControllerToolBox.h"

#include <cstring>

#include "DisplayModes.h"
#include "HotKeys.h"
#include "KeyMacro.h"
#include "ScrenvoState.h"

namespace screnvo {

ToolBoxLinks ControllerToolBoxLinks(AppDelegate& app, IScrenvoHost& host, CScriptRunner& runner, SleepLock& lock,
                                    zem::input::IInputLayer& input, std::function<bool()> displaySleep)
{
    ToolBoxLinks links;
    links.run.exeNormalHotkeyFunc = [&app](int no) {
        if (CHotKeys* keys = app.hotKeys()) keys->exeNormalHotkeyFunc(no, false);
    };
    links.run.changeDisplayMode = [&app](const tagShortCutResDef* r) { app.displayModes().ChangeDisplayMode(r); };
    links.run.exeScript = [&runner](const tagShortCutScript* s) { runner.exeScript(s); };
    links.run.exeShortCut = [&input](uint32_t key, uint32_t mask) { exeShortCut(input, key, mask); };
    links.macroName = [](int k) {
        if (k < 0 || k >= kKeyMacroCount) return std::string();
        // The length is bounded by the array, so a name that fills it without a terminating zero
        // is still read only to its end.
        return std::string(g_Screnvo.KeyMacro[k].name,
                           strnlen(g_Screnvo.KeyMacro[k].name, sizeof g_Screnvo.KeyMacro[k].name));
    };
    links.ask = [&host](const char* text, int buttons) { return host.messageBox(text, buttons); };
    links.updateMenu = [&app] { app.updateMenu(); };
    links.displaySleep = [&runner, displaySleep = std::move(displaySleep)] {
        ScriptWork work;
        // Copied, not moved, because the link can be called again.
        work.fn = displaySleep;
        runner.RunAppleScript(std::move(work), kScriptKindNone);
    };
    links.sleepSwitch = [&runner, &lock](bool on) {
        ScriptWork work;
        work.fn = [&lock, on] { return on ? lock.take() : lock.release(); };
        runner.RunAppleScript(std::move(work), kScriptKindSleepSwitch);
    };
    return links;
}

void RestoreSleepLock(AppDelegate& app, IScrenvoHost& host, CScriptRunner& runner, SleepLock& lock, IToolBox& toolBox)
{
    if (!g_Screnvo.Basic.SleepOff) return;
    ScriptWork work;
    work.fn = [&app, &host, &lock, &toolBox] {
        // This runs on the runner's thread, so the setting, the tool box and the menu are changed
        // by a call posted to the main thread.
        if (!lock.take())
            host.postToMainThread([&app, &toolBox] {
                g_Screnvo.Basic.SleepOff = 0;
                toolBox.updateDialog();
                app.updateMenu();
            });
        // True is returned even when the lock was not taken; the failure shows only in the setting
        // going back to 0.
        return true;
    };
    runner.RunAppleScript(std::move(work), kScriptKindNone);
}

}  // namespace screnvo
