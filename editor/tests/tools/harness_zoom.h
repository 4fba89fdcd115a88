#pragma once
// zemcut-harness verbs over the zoom list:
//   zoom add START END IN OUT RATIOS XS YS RATIOE XE YE
//                        (appends an item; the control bar gets its marks)
//   zoom clear           (empties the list)
//   zoom list            (the items' names, starts and ends)
//   zoom area N s|e|off  (the dialog's start or end rectangle of item N on
//                        the preview, or none; then the frame is redrawn)
//   zoom save PATH, zoom load PATH (the ".zezl" file)
//   zoom probe X Y ...   (the preview buffer's pixels at those points, 0xAARRGGBB)
// Answers the event line to print, or an empty string on a usage error.

#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
}  // namespace zemcut

using namespace zemcut;

std::string RunZoomVerb(AppDelegate& app, const std::vector<std::string>& words);
