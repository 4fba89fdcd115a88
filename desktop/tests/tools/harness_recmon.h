#pragma once
// The harness's sound-input monitor verbs (see harness_recmon.cpp).

#include <functional>
#include <string>

namespace screnvo {
class AppDelegate;
}  // namespace screnvo

using namespace screnvo;
// The launched controller's monitor verbs (false when `verb` is not one of
// them or no controller runs); each prints the monitor's state after it:
//   recmon-start       the controller's audioMonStart
//   recmon-end         audioMonEnd
//   recmon-select NAME stores NAME as the output (the rest of the line,
//                      spaces kept) and applies it as the dialog does:
//                      "found" says whether a device of that name exists
//   recmon-devices     the output devices: "recmon-devices" with names
// Sound enters through the recorder verbs' `xfer 2 FILE`.
bool RunRecMonVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                   const std::function<void(const std::string&)>& out, std::string& error);
