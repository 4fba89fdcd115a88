#pragma once
// zemcut-harness verbs that set the control bar's model directly, so a run
// can show and grab a bar with a length, marks and a position before the
// edit list can load movies:
//   bar len SECONDS | bar pos SECONDS | bar mark 0|1 SECONDS | bar play 0|1
//   bar mute 0|1 | bar text UTF8
// and that drive it with the left button as the window system would, each
// answering the drag mode, slider, volume and the seek preview's frame:
//   bar press X Y | bar move X Y | bar release X Y (points in the bar)
//   bar state
// Answers the event line to print, or an empty string on a usage error.

#include <string>
#include <vector>

namespace zemcut {
class ControlView;
}  // namespace zemcut

using namespace zemcut;

std::string RunBarVerb(ControlView& bar, const std::vector<std::string>& words);
