#pragma once
// Calls the display handlers make into parts of the program that are not
// built yet: recording, the sound-input monitor, the magnifier and the
// status menu. Until their owners define them, ControllerCalls.cpp holds
// stand-ins that answer failure (no recording runs, no output device is
// found) and do nothing else. Main thread.

#include <cstdint>

namespace screnvo {

// True while a screen recording runs.
bool screenRec_IsRecording();
// Ends the running screen recording.
void screenRec_End();
// Selects the sound-input monitor's output device by name; false when no
// such device is present.
bool RecMon_SelectOutDevByName(const char* name);
// Starts the sound-input monitor on the selected output device, recording
// from the input device `inDevName`. 0 on success, -1 otherwise.
int RecMon_Start(const char* inDevName);
// Stops the sound-input monitor (its setting stays on).
void RecMon_Stop();
// The magnifier's capture, stopped and started again over a new layout.
void endVideoMonitor();
void startVideoMonitor();
// Rebuilds the status menu.
void updateMenu();

}  // namespace screnvo
