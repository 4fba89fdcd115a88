#pragma once
// zemcut-harness verbs over the edit list and its playback:
//   open PATH | add PATH | del INDEX | seek SECONDS | play | stop
//   step next-frame|before-frame|next-sec|before-sec|next-line|before-line
//   timeline (prints the items, the current one, the play state and the
//   position)
// Answers the event line to print, or an empty string on a usage error.

#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
}  // namespace zemcut

using namespace zemcut;

std::string RunTimelineVerb(AppDelegate& app, const std::vector<std::string>& words);
