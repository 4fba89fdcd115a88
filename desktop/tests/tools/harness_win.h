#pragma once
// The harness's window-recording verbs (see harness_win.cpp).

#include <functional>
#include <string>

namespace screnvo {
class AppDelegate;
}  // namespace screnvo

using namespace screnvo;
// The launched controller's window verbs (false when `verb` is not one of
// them or no controller runs):
//   pick-window          installs the click watcher, as after the recording
//                        dialog's prompt: "pick-window" with watching
//   pick-state           "pick-state" with picking and the picked window
//                        (id, name, display, rectangle) when there is one
//   windows              "windows" with the window list: id, client, name,
//                        pid, x, y, w, h (root coordinates)
//   rec-window ID [shift]
//                        takes window ID as a click on it would (Shift held
//                        with "shift"); the start question is answered by
//                        the script (`answer DlgMessage 1`); "rec-started"
//                        with ok and path once it runs (at most 5 s)
//   rec-window-area ID X Y W H
//                        records the area (points, relative to the window)
//                        of window ID without the area dialogs
//   own-window X Y W H RRGGBB
//                        shows a plain top-level window of this process
//                        (a stand-in for the recording monitor), its client
//                        area W x H at root (X, Y) in one colour, and runs
//                        the event loop until it is painted (at most 5 s):
//                        "own-window" with shown and its X id
//   own-window close     closes it: "own-window" with shown false
// `pump` runs the event loop for a moment.
bool RunWindowVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                   const std::function<void()>& pump, const std::function<void(const std::string&)>& emit,
                   std::string& error);
// Closes the window `own-window` left open (before the Qt application goes).
void EndWindowVerbs();
