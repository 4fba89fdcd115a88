#pragma once
// The harness's ZEM-server verbs (see harness_zem.cpp).

#include <functional>
#include <string>

// Runs a ZEM-server verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused. `suspendCommand` gives
// the sleep command of the harness's settings at each peer's sleep request.
bool RunZEMVerb(const std::string& verb, const std::string& args, const std::function<void(const std::string&)>& emit,
                const std::function<std::string()>& suspendCommand, std::string& error);
// Stops a server left running at the end of the script.
void EndZEMVerbs();
