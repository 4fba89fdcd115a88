#pragma once
// The harness's area-selection verbs (see harness_area.cpp).

#include <functional>
#include <string>

namespace screnvo {
class AppDelegate;
}  // namespace screnvo

using namespace screnvo;

// The area verbs (false when `verb` is not one of them):
//   overlay-state   "overlay-state": open, the selection and sub-area
//                   (x, y, w, h in the overlay's points), inSelect, mode,
//                   level, translucent, the window's frame and X id
//   areas           "areas": the presets file as read (count, items with
//                   name, x, y, w, h)
bool RunAreaVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                 const std::function<void(const std::string&)>& out, std::string& error);
