#include "DisplayPower.h"

// Built without the X client library: there is never a display to reach.
bool DisplayPowerForce(bool) { return false; }
