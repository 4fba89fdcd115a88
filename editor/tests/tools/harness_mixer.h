#pragma once
// zemcut-harness verbs over the editor's audio mixer:
//   mixer add PATH START VOL  (appends the file at START seconds, VOL percent)
//   mixer clear               (empties the list)
//   mixer list                (paths, starts, volumes, lengths and the end)
//   mixer save PATH, mixer load PATH (the ".zeal" file)
//   mixer use 0|1             (the mixed sound's switch the mixer dialog
//                             opens with)
//   mixer state               (the edit list's sound: switch, name, period)
// Answers the event line to print, or an empty string on a usage error.

#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
}  // namespace zemcut

using namespace zemcut;

std::string RunMixerVerb(AppDelegate& app, const std::vector<std::string>& words);
