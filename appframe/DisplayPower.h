#pragma once
// Display power through the X server (DPMS), when a display is reachable.

// Forces the display's power level: on = true wakes it, false lets it go to
// stand-by. Never changes whether DPMS is enabled: with DPMS switched off (or
// missing) only the screen saver blanks and wakes the display. False when no
// X display is reachable.
bool DisplayPowerForce(bool on);
