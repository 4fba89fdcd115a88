#pragma once
// The harness's recording-monitor verbs (see harness_recmon_window.cpp).

#include <functional>
#include <string>

namespace screnvo {
class AppDelegate;
class IScrenvoHost;
}  // namespace screnvo

using namespace screnvo;

// Makes the recording monitor the launched controller's tool and the
// recorder's frame sink (after the controller's setTools).
void AttachRecMonitor(AppDelegate& app, IScrenvoHost& host);
// Runs a monitor verb. false when `verb` is not one of them or no monitor
// is attached; else `error` is empty or says why the arguments were refused.
bool RunRecMonitorVerb(const std::string& verb, const std::string& args,
                       const std::function<void(const std::string&)>& out, std::string& error);
// Detaches the monitor from the controller (before the controller goes).
// A recording still running keeps drawing into it until the controller's
// end closes that recording, so the window itself goes in FreeRecMonitor.
void EndRecMonitorVerbs();
// Deletes the monitor window (after the controller went).
void FreeRecMonitor();
