#pragma once
// The hot-key functions' calls taken from the controller: its main queue
// and dialog count (the host), its status item, menu, settings and setup
// dialog, its display modes, and the parts it reaches through AppCalls
// (recording, the magnifier, mouse effects, key macros, scripts). The
// tools the controller keeps to itself (recording monitor, camera, sound
// monitor, keyboard, clip viewer, tool box) are left empty for the
// controller to fill. Main thread.

#include "AppDelegate.h"
#include "HotKeys.h"

// `app` and `host` must outlive the calls.
HotKeyCalls ControllerHotKeyCalls(AppDelegate& app, IScrenvoHost& host, const AppCalls& calls);
