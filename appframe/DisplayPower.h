#pragma once
// Display power through the X server (DPMS), when a display is reachable.

// Forces the display's power level: on = true wakes it, false lets it go to
// stand-by. False when no X display (or no DPMS on it) is reachable.
bool DisplayPowerForce(bool on);
