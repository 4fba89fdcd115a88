#pragma once
// The harness's recorder verbs (see harness_rec.cpp).

#include <functional>
#include <string>

// Runs a recorder verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused. `onlyPreview` is the
// settings' only-preview switch now; the recording reads the latest value
// handed to any of these verbs.
bool RunRecVerb(const std::string& verb, const std::string& args, bool onlyPreview,
                const std::function<void(const std::string&)>& emit, std::string& error);
// Closes a recording left open at the end of the script.
void EndRecVerbs();

namespace screnvo {
class AppDelegate;
}  // namespace screnvo

using namespace screnvo;
// The launched controller's recording verbs (false when `verb` is not one of
// them or no controller runs):
//   rec-start        the status menu's start: the recording dialog counts as
//                    answered OK with the stored settings; runs the event
//                    loop until the recording runs (at most 5 s):
//                    "rec-started" with ok and path
//   rec-area X Y W H starts an area recording of the stored display:
//                    "rec-started" as above
//   rec-stop         ends it: "rec-stopped" with path and size
//   rec-run MS       runs the event loop (the recording's timers) for MS
//   rec-state        "rec-state": recording, kind, path, size, the four
//                    frame rates, dropped slots and the old-file list
//   xfer SOURCE FILE hands FILE's bytes (16-bit stereo PCM) to the sound
//                    router in 10 ms blocks: "xfer" with bytes
// `pump` runs the event loop for a moment.
bool RunRecControlVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                       const std::function<void()>& pump, const std::function<void(const std::string&)>& emit,
                       std::string& error);
