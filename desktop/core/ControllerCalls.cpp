// Stand-ins for the calls of ControllerCalls.h, replaced one by one as the
// recording, monitor, magnifier and menu code is added.

#include "ControllerCalls.h"

#include "AppDelegate.h"
#include "ScrenvoState.h"

namespace screnvo {

bool screenRec_IsRecording() { return g_Screnvo.Controller.App && g_Screnvo.Controller.App->isScreenRecording(); }

void screenRec_End()
{
    if (g_Screnvo.Controller.App) g_Screnvo.Controller.App->screenRec_End();
}

void endVideoMonitor() {}

void startVideoMonitor() {}

void updateMenu() {}

}  // namespace screnvo
