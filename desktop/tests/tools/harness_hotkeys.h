#pragma once
// The harness's hot-key verbs (see harness_hotkeys.cpp).

#include <functional>
#include <string>

namespace screnvo {
class CHotKeys;
}  // namespace screnvo

using namespace screnvo;

// Runs a hot-key verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused.
bool RunHotKeyVerb(const std::string& verb, const std::string& args,
                   const std::function<void(const std::string&)>& emit, std::string& error);
// The hot keys these verbs register (made on first use), for the other
// verbs that change the tables.
CHotKeys& HarnessHotKeys();
