#pragma once
// The hot-key functions' calls taken from the controller: its main queue
// and dialog count (the host), its status item, menu, settings and setup
// dialog, its display modes, and the parts it reaches through AppCalls
// (recording, the magnifier, mouse effects, key macros, scripts), and the
// tools it keeps to itself (recording monitor, camera, sound monitor,
// keyboard, clip viewer, tool box), reached through the controller at each
// call so that tools set after the hot keys are the ones used. Main thread.

#include "AppDelegate.h"
#include "HotKeys.h"

namespace screnvo {

// `app` and `host` must outlive the calls.
HotKeyCalls ControllerHotKeyCalls(AppDelegate& app, IScrenvoHost& host, const AppCalls& calls);

}  // namespace screnvo
