#pragma once
// The harness's server settings dialogs (see harness_server.cpp).

#include <functional>

// Registers DlgSetupServer, DlgServerStart, DlgIPAllowSetup and
// DlgZEMSrvSetup for the dialog verbs, over the controller's server
// settings. `messageBox` answers the delivery dialog's questions (the
// harness's scripted dialogs: 1 is OK).
void AddServerDialogClasses(const std::function<int(const char*, int)>& messageBox);
