// Stand-ins for the calls of ControllerCalls.h, replaced one by one as the
// recording, monitor, magnifier and menu code is added.

#include "ControllerCalls.h"

#include "AppDelegate.h"
#include "ScrenvoGlobals.h"

namespace screnvo {

bool screenRec_IsRecording() { return g_AppDelegate && g_AppDelegate->isScreenRecording(); }

void screenRec_End()
{
    if (g_AppDelegate) g_AppDelegate->screenRec_End();
}

void endVideoMonitor() {}

void startVideoMonitor() {}

void updateMenu() {}

}  // namespace screnvo
