#pragma once
// zemcut-harness verbs of the analysis files:
//   export ana-audio OUT   (sound peaks of the marked range; prints the four parts)
//   export ana-video OUT   (picture sums of the marked range; prints the four parts)
//   viewer FILE            (opens the viewer; prints its title, information
//                           lines and graph checksum, or that it refused)
// The export verbs register themselves; `viewer` is dispatched by the harness.

#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
}  // namespace zemcut

using namespace zemcut;
class QWidget;

// The event line of `viewer FILE`, or an empty string on a usage error.
std::string RunViewerVerb(AppDelegate& app, QWidget* mainWindow, const std::vector<std::string>& words);
