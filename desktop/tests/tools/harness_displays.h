#pragma once
// The harness's display verbs (see harness_displays.cpp).

#include <functional>
#include <string>

// Runs a display verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused.
bool RunDisplayVerb(const std::string& verb, const std::string& args,
                    const std::function<void(const std::string&)>& emit, std::string& error);
