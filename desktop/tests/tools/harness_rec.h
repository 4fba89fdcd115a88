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
