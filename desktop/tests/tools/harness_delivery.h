#pragma once
// The harness's delivery-server verbs (see harness_delivery.cpp).

#include <functional>
#include <string>

// Runs a delivery verb. false when `verb` is not one of them; else `error`
// is empty or says why the arguments were refused. `messageBox` answers the
// address check's question (the harness's scripted dialogs).
bool RunDeliveryVerb(const std::string& verb, const std::string& args,
                     const std::function<void(const std::string&)>& emit,
                     const std::function<int(const char*, int)>& messageBox, std::string& error);
// Stops a server left running at the end of the script.
void EndDeliveryVerbs();
