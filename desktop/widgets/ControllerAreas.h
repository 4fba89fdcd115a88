#pragma once
// The program's area selection, handed to the controller as its calls:
// overlays over the display table (translucent with a compositing manager,
// else over a still picture of the display), the saved-areas dialog and
// the trimming dialog in the dialog style of the settings.

#include "AppDelegate.h"
#include "DesktopWindow.h"

namespace screnvo {

// What an overlay of the program reads and reports; `app` is read whenever
// a call runs (null until the controller exists).
DesktopWindowLinks ProgramOverlayLinks(AppDelegate* const& app);

// Fills calls.makeOverlay, areaSelDialog and trimmingDialog.
void AddAreaSelectionCalls(AppCalls& calls, AppDelegate* const& app);

}  // namespace screnvo
