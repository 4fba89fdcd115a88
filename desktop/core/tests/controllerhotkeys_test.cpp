// The hot-key functions reach the controller: a press posted through the
// host, recording through the controller's calls, the setup dialog on a
// dialog thread (not while a dialog is shown), the menu rebuilt.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerHotKeys.h"
#include "FakeScrenvoHost.h"
#include "MemoryDefaultsStore.h"
#include "ScrenvoGlobals.h"

namespace {

TEST(ControllerHotKeys, FunctionsReachTheController)
{
    ScrenvoGlobalsInit();
    MemoryDefaultsStore store;
    FakeScrenvoHost host;
    std::vector<std::string> steps;
    AppCalls calls = AppCalls::Defaults();
    calls.screenRecStart = [&] { steps.push_back("screenRecStart"); };
    calls.isScreenRecording = [] { return false; };
    calls.setMouseClickMonitor = [&](bool on) { steps.push_back(on ? "monitor on" : "monitor off"); };
    AppDelegate app(store, host, calls);
    zem::input::SyntheticInput input;
    CHotKeys hot(ControllerHotKeyCalls(app, host, calls), input);
    hot.installHotkeyHandler();
    hot.installHotkey();

    zem::input::InputEvent press;
    press.id = 23;
    input.Inject(press);
    EXPECT_TRUE(steps.empty());
    host.runPosted();
    EXPECT_EQ(steps, (std::vector<std::string>{"screenRecStart"}));

    const int builds = host.menuBuilds;
    hot.exeNormalHotkeyFunc(6, true);
    EXPECT_EQ(steps.back(), "monitor on");
    EXPECT_GT(host.menuBuilds, builds);

    host.dialogs = 1;
    hot.exeNormalHotkeyFunc(29, true);
    EXPECT_TRUE(host.dialogThreads.empty());
    host.dialogs = 0;
    hot.exeNormalHotkeyFunc(29, true);
    EXPECT_EQ(host.dialogThreads.size(), 1u);
    hot.uninstallHotkey();
    ScrenvoGlobalsShutdown();
}

}  // namespace
