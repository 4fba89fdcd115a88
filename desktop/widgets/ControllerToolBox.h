#pragma once
// The tool box's links to the rest of the program: the controller's
// built-in functions and display modes, the script runner (scripts, the
// display sleep, the sleep lock), the input layer for system shortcuts,
// and the host's message boxes. Main thread.

#include "AppDelegate.h"
#include "SleepLock.h"
#include "UserScripts.h"
#include "WindowToolBox.h"

namespace screnvo {

// Every argument must outlive the links. `displaySleep` is what puts the
// displays to sleep on the runner's thread (DisplayPowerForce(false) in
// the program; a recorder in tests).
ToolBoxLinks ControllerToolBoxLinks(AppDelegate& app, IScrenvoHost& host, CScriptRunner& runner, SleepLock& lock,
                                    zem::input::IInputLayer& input, std::function<bool()> displaySleep);

// At start-up, with Basic_SleepOff on, takes the lock again on the
// runner's thread; when that fails the setting is turned off without a
// word, and the tool box and menu follow.
void RestoreSleepLock(AppDelegate& app, IScrenvoHost& host, CScriptRunner& runner, SleepLock& lock, IToolBox& toolBox);

}  // namespace screnvo
